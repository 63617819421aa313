// CNBGParmsSection: one section of a parameter-file tree; the root holds what precedes the first
// section header.
//
// A section owns its entries (in file order) and its sub-sections (in order of creation); names
// are compared without case. Sections are made by the stream while it loads or validates, and
// by AddSubSection:
//
//   CNBGParmsSection& root = stream.GetRoot();
//   CNBGParmsSection* proxy = root.FindSubSection("Proxy");
//   uint32_t index = 0;
//   CNBGParmValue* address = proxy != nullptr ? proxy->FindValue("Address", index) : nullptr;
#ifndef NIMBRAGENERIC_CNBGPARMSSECTION_H_
#define NIMBRAGENERIC_CNBGPARMSSECTION_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrageneric/parms/CNBGParmValue.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

class CNBGParmsDescriptor;
class CNBGParmsStream;

class CNBGParmsSection {
 public:
  // |stream| (not owned) must outlive the section; |parent| is null for the root.
  CNBGParmsSection(CNBGParmsStream* stream, CNBGParmsSection* parent, int32_t ordinal);
  CNBGParmsSection(const CNBGParmsSection&) = delete;
  CNBGParmsSection& operator=(const CNBGParmsSection&) = delete;
  virtual ~CNBGParmsSection();

  // Appends a new sub-section named |name|, its schema node looked up in this section's. A
  // sub-section of the same name (without case) raises code 37 with the stream's line counter.
  CNBGParmsSection* AddSubSection(const Stringic& name);
  // Appends a new entry: of the kind of this section's schema attribute for |name|, or an
  // untyped entry without attribute when the schema does not know it.
  CNBGParmValue* AddValue(const Stringic& name);
  // Appends a comment entry (the name given is expected empty).
  CNBGParmValue* AddComment(const Stringic& name);
  // Removes and destroys the entry at |index|; false when there is none.
  bool RemoveValueAt(uint32_t index);

  // The first entry whose name is equal without case and its position, or null.
  CNBGParmValue* FindValue(const MuscleString& name, uint32_t& out_index) const;
  CNBGParmsSection* FindSubSection(const MuscleString& name) const;

  // Checks each entry, then each sub-section, against the schema (code 36 for a section that
  // has no schema node).
  int Validate();

  // Attaches |node| as this section's schema node (not owned; null for none).
  void SetDescriptor(const CNBGParmsDescriptor* node) { m_descriptor = node; }
  void SetStartLine(const MuscleString& text, int32_t number);
  void SetEndLine(const MuscleString& text, int32_t number);
  // Also looks the schema node up again in the parent's.
  void SetName(const Stringic& name, const Stringic& rest);

  const Stringic& GetStartLine() const { return m_startLine; }
  int32_t GetStartLineNumber() const { return m_startLineNumber; }
  const Stringic& GetName() const { return m_name; }
  const CNBGWinFSFileName& GetFileName() const;
  const CNBGParmsDescriptor* GetDescriptor() const { return m_descriptor; }
  CNBGParmsSection* GetParent() const { return m_parent; }
  int32_t GetOrdinal() const { return m_ordinal; }
  const std::vector<std::unique_ptr<CNBGParmValue>>& GetEntries() const { return m_entries; }
  const std::vector<std::unique_ptr<CNBGParmsSection>>& GetSubSections() const {
    return m_subSections;
  }

 private:
  CNBGParmValue* Append(std::unique_ptr<CNBGParmValue> entry, int32_t ordinal);

  CNBGParmsStream* m_stream;
  Stringic m_startLine;
  int32_t m_startLineNumber = 0;
  Stringic m_endLine;
  int32_t m_endLineNumber = 0;
  int32_t m_ordinal;
  Stringic m_name;
  const CNBGParmsDescriptor* m_descriptor = nullptr;
  Stringic m_rest;
  int32_t m_entryCounter = 0;
  std::vector<std::unique_ptr<CNBGParmsSection>> m_subSections;
  CNBGParmsSection* m_parent;
  int32_t m_unknownEntryCounter = 0;
  std::vector<std::unique_ptr<CNBGParmValue>> m_entries;
};

#endif  // NIMBRAGENERIC_CNBGPARMSSECTION_H_
