#include "nimbrageneric/parms/CNBGParmsStream.h"

#include "nimbrageneric/parms/CNBGParmVals.h"
#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/parms/CNBGParmsException.h"

namespace {

const char kClassName[] = "class CNBGParmsStream";

}  // namespace

CNBGParmsStream::CNBGParmsStream(const Stringic& stream_name, const CNBGWinFSFileName& file_name,
                                 const Stringic& list_separators, bool nesting, bool strict)
    : m_fileName(file_name),
      m_nesting(nesting),
      m_strict(strict),
      m_listSeparators(list_separators),
      m_root(std::make_unique<CNBGParmsSection>(this, nullptr, 1)),
      m_streamName(stream_name) {}

CNBGParmsStream::~CNBGParmsStream() = default;

void CNBGParmsStream::SetDescriptor(const CNBGParmsDescriptor* descriptor) {
  m_descriptor = descriptor;
  m_root->SetDescriptor(descriptor);
}

void CNBGParmsStream::ResetData() {
  m_root = std::make_unique<CNBGParmsSection>(this, nullptr, 1);
  m_root->SetDescriptor(m_descriptor);
}

CNBGParmValue* CNBGParmsStream::LocateParm(const MuscleString& path, CNBGParmsSection*& out_section,
                                           Stringic& out_last_name, uint32_t& out_index) const {
  out_section = nullptr;
  out_last_name = Stringic();
  out_index = 0;
  const char* text = path.Cstr();
  const uint32_t length = path.Length();
  if (length < 2 || text[0] != '\\') {
    return nullptr;
  }
  CNBGParmsSection* section = m_root.get();
  uint32_t start = 1;
  while (true) {
    int slash = path.IndexOfChar('\\', start);
    const uint32_t end = slash < 0 ? length : static_cast<uint32_t>(slash);
    if (end == start) {
      return nullptr;  // an empty component ("\\Sec\\", "\\\\Key") names nothing
    }
    Stringic component(MuscleString(path, start, end));
    if (slash < 0) {
      out_section = section;
      out_last_name = component;
      return section->FindValue(component, out_index);
    }
    section = section->FindSubSection(component);
    if (section == nullptr) {
      return nullptr;
    }
    start = end + 1;
  }
}

CNBGParmValue* CNBGParmsStream::FindParm(const MuscleString& path) const {
  CNBGParmsSection* section = nullptr;
  Stringic last_name;
  uint32_t index = 0;
  return LocateParm(path, section, last_name, index);
}

int CNBGParmsStream::GetStringValue(const MuscleString& path, MuscleString& out_text) const {
  const CNBGParmValue* entry = FindParm(path);
  if (entry == nullptr) {
    return kNoSuchParm;
  }
  return entry->GetValidText(1, out_text);
}

int CNBGParmsStream::GetNumericValue(const MuscleString& path, int32_t& out_number) const {
  const CNBGParmValue* entry = FindParm(path);
  if (entry == nullptr) {
    return kNoSuchParm;
  }
  const auto* numeric = dynamic_cast<const CNBGParmNumericValue*>(entry);
  return numeric != nullptr ? numeric->GetNumber(1, out_number) : CNBGParmValue::kNoUsableValue;
}

int CNBGParmsStream::GetYesNoValue(const MuscleString& path, bool& out_flag) const {
  const CNBGParmValue* entry = FindParm(path);
  if (entry == nullptr) {
    return kNoSuchParm;
  }
  const auto* yes_no = dynamic_cast<const CNBGParmYesNoValue*>(entry);
  return yes_no != nullptr ? yes_no->GetYesNo(1, out_flag) : CNBGParmValue::kNoUsableValue;
}

int CNBGParmsStream::GetIPValue(const MuscleString& path, CNBGIP& out_ip) const {
  const CNBGParmValue* entry = FindParm(path);
  if (entry == nullptr) {
    return kNoSuchParm;
  }
  const auto* ip = dynamic_cast<const CNBGParmIPValue*>(entry);
  return ip != nullptr ? ip->GetIP(1, out_ip) : CNBGParmValue::kNoUsableValue;
}

void CNBGParmsStream::SetStringValue(const MuscleString& path, int32_t index,
                                     const MuscleString& text, bool create) {
  CNBGParmsSection* section = nullptr;
  Stringic last_name;
  uint32_t position = 0;
  CNBGParmValue* entry = LocateParm(path, section, last_name, position);
  if (entry != nullptr) {
    if (entry->SetTextAt(index, text) != 0) {
      // A value cannot be appended this way: the index must name an existing value.
      NBG_PARMS_RAISE(kClassName, kParmsErrUnknown, 0);
    }
    return;
  }
  if (!create) {
    NBG_PARMS_RAISE(kClassName, kParmsErrUpdateNoParm, 0, {path, m_fileName});
  }
  if (section == nullptr) {
    NBG_PARMS_RAISE(kClassName, kParmsErrUpdateNoSection, 0, {path, m_fileName});
  }
  entry = section->AddValue(last_name);
  if (entry == nullptr) {
    NBG_PARMS_RAISE(kClassName, kParmsErrUnknown, 0);
  }
  entry->AddText(text);
  entry->Validate();
}

void CNBGParmsStream::SetYesNoValue(const MuscleString& path, int32_t index, bool flag,
                                    bool create) {
  SetStringValue(path, index, flag ? CNBGParmYesNoValue::YesText() : CNBGParmYesNoValue::NoText(),
                 create);
}

int CNBGParmsStream::RemoveParm(const MuscleString& path) {
  CNBGParmsSection* section = nullptr;
  Stringic last_name;
  uint32_t index = 0;
  if (LocateParm(path, section, last_name, index) == nullptr) {
    return -1;
  }
  section->RemoveValueAt(index);
  return 0;
}

int CNBGParmsStream::Validate() {
  m_root->Validate();
  CheckMandatory(m_descriptor, m_root.get());
  m_validated = true;
  AddDefaults(m_descriptor, *m_root);
  return 0;
}

void CNBGParmsStream::CheckMandatory(const CNBGParmsDescriptor* node,
                                     const CNBGParmsSection* section) const {
  if (node == nullptr) {
    return;
  }
  const char* path = m_fileName.Cstr();
  if (node->IsMandatory() && section == nullptr) {
    NBG_PARMS_RAISE(kClassName, kParmsErrMandatorySectionMissing, 0,
                    {path, m_lineCounter, node->GetSectionName()});
  }
  for (const auto& attr : node->GetAttributes()) {
    if (!attr->IsMandatory()) {
      continue;
    }
    uint32_t index = 0;
    if (section == nullptr || section->FindValue(attr->GetName(), index) == nullptr) {
      NBG_PARMS_RAISE(kClassName, kParmsErrMandatoryParmMissing, 0,
                      {path, m_lineCounter, node->GetSectionName(), attr->GetName()});
    }
  }
  for (const auto& sub_node : node->GetSubNodes()) {
    const CNBGParmsSection* sub_section =
        section != nullptr ? section->FindSubSection(sub_node->GetSectionName()) : nullptr;
    CheckMandatory(sub_node.get(), sub_section);
  }
}

void CNBGParmsStream::AddDefaults(const CNBGParmsDescriptor* node, CNBGParmsSection& section) {
  if (node == nullptr) {
    return;
  }
  for (const auto& attr : node->GetAttributes()) {
    uint32_t index = 0;
    if (attr->IsMandatory() || !attr->HasDefault() ||
        section.FindValue(attr->GetName(), index) != nullptr) {
      continue;
    }
    section.AddValue(attr->GetName())->SetDefault();
  }
  for (const auto& sub_node : node->GetSubNodes()) {
    CNBGParmsSection* sub_section = section.FindSubSection(sub_node->GetSectionName());
    if (sub_section == nullptr && !sub_node->IsMandatory()) {
      sub_section = section.AddSubSection(sub_node->GetSectionName());
    }
    if (sub_section != nullptr) {
      AddDefaults(sub_node.get(), *sub_section);
    }
  }
}
