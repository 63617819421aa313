// CNBGParmValue: one entry of a parameter-file section, a parameter line or a comment line.
//
// Entries are made and owned by their CNBGParmsSection (AddValue, AddComment); the entry kind
// follows the schema attribute of its name (CNBGParmVals.h). Values are texts numbered from 1:
//
//   CNBGParmValue* entry = stream.FindParm("\\Proxy\\Address");
//   MuscleString first;
//   if (entry != nullptr && entry->GetValidText(1, first) == 0) { ... }
//
// Flags: set (texts from the file or an assignment), defaulted (texts from the attribute's
// default), examined (validation ran), valid (the last validation passed). A save writes only
// entries that are set and valid, and comments.
#ifndef NIMBRAGENERIC_CNBGPARMVALUE_H_
#define NIMBRAGENERIC_CNBGPARMVALUE_H_

#include <cstdint>
#include <vector>

#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

class CNBGParmAttribute;
class CNBGParmsStream;

// Overwrites the text of |text| where it lies (a heap block is wiped as it is released, the
// bytes inside the object are overwritten) and empties it. Parameter files may hold secrets.
void WipeParmText(MuscleString& text);

// The texts of an entry (its line, its raw value, its values) may be secrets: they are wiped
// when the entry dies or is cleared, and before a new list replaces them.
class CNBGParmValue {
 public:
  // Results of the reads.
  static constexpr int kNoUsableValue = -4;  // neither set and valid, nor defaulted
  static constexpr int kNoSuchIndex = -16;   // no value at the index

  // |stream| and |attribute| are not owned and must outlive the entry; either may be null.
  CNBGParmValue(CNBGParmsStream* stream, const Stringic& name, const CNBGParmAttribute* attribute);
  CNBGParmValue(const CNBGParmValue&) = delete;
  CNBGParmValue& operator=(const CNBGParmValue&) = delete;
  virtual ~CNBGParmValue();

  // Replaces the values with the attribute's default; 0 (raises code 0 when the attribute says
  // it has a default but holds none).
  virtual int SetDefault();
  // Checks the values against the attribute and rebuilds the parsed values; 0, or raises
  // CNBGParmsException. An unknown parameter raises code 23 in a strict stream and only logs
  // "NBSPR002W" otherwise.
  virtual int Validate();
  // Back to the created state: no texts, no flags.
  virtual void Clear();

  // Appends a value; sets set, clears comment.
  void AddText(const MuscleString& text);
  // Replaces the value at |index| (from 1), sets set and validates (raising as Validate does).
  // Returns the validation's result, or -1 when |index| is 0 or beyond the values.
  int SetTextAt(int32_t index, const MuscleString& text);
  // The value at |index| (from 1) and 0; an empty text and kNoSuchIndex when there is none.
  int GetText(int32_t index, MuscleString& out_text) const;
  // kNoUsableValue unless the entry is defaulted or both set and valid; else as GetText.
  int GetValidText(int32_t index, MuscleString& out_text) const;

  // Splits |value_text| into the values at |separators| (each byte is one), replacing the
  // texts; an empty |separators| keeps the whole text as the only value. Raises codes 14, 20,
  // 21, 22 or 38 (with the entry's line) on a malformed list. Sets set and the quoted flag
  // (the last element was quoted).
  void ParseList(const MuscleString& value_text, const MuscleString& separators);

  void SetLine(const MuscleString& raw_line, int32_t number);
  void SetRawValue(const MuscleString& text) {
    if (&text != &m_rawValue) {
      WipeParmText(m_rawValue);
      m_rawValue.AssignRange(text);
    }
  }
  void SetComment(bool flag) { m_comment = flag; }
  void SetOrdinal(int32_t ordinal) { m_ordinal = ordinal; }

  const Stringic& GetName() const { return m_name; }
  const CNBGParmAttribute* GetAttribute() const { return m_attribute; }
  const Stringic& GetLine() const { return m_rawLine; }
  int32_t GetLineNumber() const { return m_lineNumber; }
  int32_t GetOrdinal() const { return m_ordinal; }
  const Stringic& GetRawValue() const { return m_rawValue; }
  // The path of the owning stream's file; empty without a stream.
  const CNBGWinFSFileName& GetFileName() const;
  uint32_t GetCount() const { return static_cast<uint32_t>(m_texts.size()); }
  const std::vector<Stringic>& GetTexts() const { return m_texts; }
  bool IsSet() const { return m_set; }
  bool IsDefaulted() const { return m_defaulted; }
  bool IsExamined() const { return m_examined; }
  bool IsValid() const { return m_valid; }
  bool IsComment() const { return m_comment; }
  bool IsQuoted() const { return m_quoted; }
  // Defaulted, or both set and valid: what the typed reads answer from.
  bool HasUsableValue() const { return m_defaulted || (m_set && m_valid); }

 protected:
  // The part of validation every kind runs first: clears valid, checks the number of values,
  // deals with an unknown parameter, sets examined.
  void ValidateCommon();
  // Raises a value message (codes 26 to 33 and 54) for the value at |position| (from 1):
  // file path, line, name and the position's ordinal text, then |extra| arguments.
  [[noreturn]] void RaiseValueError(int32_t code, uint32_t position, int64_t extra1 = 0,
                                    int64_t extra2 = 0) const;
  [[noreturn]] void RaiseValueError(int32_t code, uint32_t position,
                                    const MuscleString& extra) const;
  void SetValid(bool flag) { m_valid = flag; }
  void SetDefaulted(bool flag) { m_defaulted = flag; }
  void SetSet(bool flag) { m_set = flag; }
  std::vector<Stringic>& MutableTexts() { return m_texts; }
  CNBGParmsStream* GetStream() const { return m_stream; }

 private:
  Stringic m_name;
  const CNBGParmAttribute* m_attribute;
  std::vector<Stringic> m_texts;
  bool m_set = false;
  bool m_defaulted = false;
  bool m_examined = false;
  bool m_valid = false;
  bool m_comment = false;
  bool m_quoted = false;
  CNBGParmsStream* m_stream;
  Stringic m_rawLine;
  int32_t m_lineNumber = 0;
  int32_t m_ordinal = 0;
  Stringic m_rawValue;
};

// "1st", "2nd", "3rd", then "4th", "11th", "21th": the position of a value in messages.
MuscleString ParmsOrdinalText(uint32_t position);

#endif  // NIMBRAGENERIC_CNBGPARMVALUE_H_
