#include "nimbrageneric/parms/CNBGParmsSection.h"

#include "nimbrageneric/parms/CNBGParmVals.h"
#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/parms/CNBGParmsException.h"
#include "nimbrageneric/parms/CNBGParmsStream.h"

namespace {

const char kClassName[] = "class CNBGParmsSection";

}  // namespace

CNBGParmsSection::CNBGParmsSection(CNBGParmsStream* stream, CNBGParmsSection* parent,
                                   int32_t ordinal)
    : m_stream(stream), m_ordinal(ordinal), m_parent(parent) {}

CNBGParmsSection::~CNBGParmsSection() = default;

CNBGParmsSection* CNBGParmsSection::AddSubSection(const Stringic& name) {
  if (FindSubSection(name) != nullptr) {
    NBG_PARMS_RAISE(kClassName, kParmsErrDuplicateSection, 0,
                    {GetFileName().Cstr(), m_stream->GetLineCounter(), name});
  }
  auto section = std::make_unique<CNBGParmsSection>(m_stream, this, ++m_entryCounter);
  section->m_name = name;
  section->m_descriptor = m_descriptor != nullptr ? m_descriptor->FindSection(name) : nullptr;
  m_subSections.push_back(std::move(section));
  return m_subSections.back().get();
}

CNBGParmValue* CNBGParmsSection::Append(std::unique_ptr<CNBGParmValue> entry, int32_t ordinal) {
  entry->SetOrdinal(ordinal);
  m_entries.push_back(std::move(entry));
  return m_entries.back().get();
}

CNBGParmValue* CNBGParmsSection::AddValue(const Stringic& name) {
  const CNBGParmAttribute* attribute =
      m_descriptor != nullptr ? m_descriptor->FindParmAttr(name) : nullptr;
  // Known and unknown parameters are numbered apart, so that the known entries keep their
  // numbers whatever unknown keys a file carries.
  const int32_t ordinal = attribute != nullptr ? ++m_entryCounter : ++m_unknownEntryCounter;
  return Append(MakeParmValue(m_stream, name, attribute), ordinal);
}

CNBGParmValue* CNBGParmsSection::AddComment(const Stringic& name) {
  CNBGParmValue* entry =
      Append(std::make_unique<CNBGParmStringValue>(m_stream, name, nullptr), ++m_entryCounter);
  entry->SetComment(true);
  return entry;
}

bool CNBGParmsSection::RemoveValueAt(uint32_t index) {
  if (index >= m_entries.size()) {
    return false;
  }
  m_entries.erase(m_entries.begin() + index);
  return true;
}

CNBGParmValue* CNBGParmsSection::FindValue(const MuscleString& name, uint32_t& out_index) const {
  for (uint32_t i = 0; i < m_entries.size(); ++i) {
    const CNBGParmValue& entry = *m_entries[i];
    if (!entry.IsComment() && entry.GetName().EqualsNoCase(name)) {
      out_index = i;
      return m_entries[i].get();
    }
  }
  return nullptr;
}

CNBGParmsSection* CNBGParmsSection::FindSubSection(const MuscleString& name) const {
  for (const auto& section : m_subSections) {
    if (section->m_name.EqualsNoCase(name)) {
      return section.get();
    }
  }
  return nullptr;
}

int CNBGParmsSection::Validate() {
  if (m_descriptor == nullptr) {
    NBG_PARMS_RAISE(kClassName, kParmsErrUnknownSection, 0,
                    {GetFileName().Cstr(), m_startLineNumber, m_name});
  }
  for (const auto& entry : m_entries) {
    entry->Validate();
  }
  for (const auto& section : m_subSections) {
    section->Validate();
  }
  return 0;
}

void CNBGParmsSection::SetStartLine(const MuscleString& text, int32_t number) {
  m_startLine = text;
  m_startLineNumber = number;
}

void CNBGParmsSection::SetEndLine(const MuscleString& text, int32_t number) {
  m_endLine = text;
  m_endLineNumber = number;
}

void CNBGParmsSection::SetName(const Stringic& name, const Stringic& rest) {
  m_name = name;
  m_rest = rest;
  if (m_parent != nullptr) {
    const CNBGParmsDescriptor* parent_node = m_parent->GetDescriptor();
    m_descriptor = parent_node != nullptr ? parent_node->FindSection(name) : nullptr;
  }
}

const CNBGWinFSFileName& CNBGParmsSection::GetFileName() const { return m_stream->GetFileName(); }
