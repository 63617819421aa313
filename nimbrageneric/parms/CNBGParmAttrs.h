// The five kinds of parameter attributes: string, IP address, choice, yes/no and numeric.
//
// Made by CNBGParmsDescriptor, which owns them; set limits on the returned pointer:
//
//   CNBGParmStringAttr* name = schema.AddStringParm("VaultName", true);
//   name->SetMaxLength(28);
//   name->SetIllegalChars("\\/:*?\"<>|");
//   name->AllowBlanks();
//
// The checks that use these limits are in the entries (CNBGParmVals.h).
#ifndef NIMBRAGENERIC_CNBGPARMATTRS_H_
#define NIMBRAGENERIC_CNBGPARMATTRS_H_

#include <cstdint>
#include <vector>

#include "nimbrageneric/parms/CNBGParmAttribute.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

class CNBGParmStringAttr : public CNBGParmAttribute {
 public:
  CNBGParmStringAttr(const Stringic& name, int32_t ordinal, bool mandatory);
  // The same with a default text.
  CNBGParmStringAttr(const Stringic& name, int32_t ordinal, bool mandatory,
                     const MuscleString& default_text);
  ~CNBGParmStringAttr() override;

  // 0 means no limit.
  void SetMaxLength(int32_t length) { m_maxLength = length; }
  // Every byte of |chars| is refused in a value; empty means none.
  void SetIllegalChars(const MuscleString& chars) { m_illegalChars = chars; }
  void AllowBlanks() { m_blanksAllowed = true; }
  void AllowCommas() { m_commasAllowed = true; }

  int32_t GetMaxLength() const { return m_maxLength; }
  const Stringic& GetIllegalChars() const { return m_illegalChars; }
  bool AreBlanksAllowed() const { return m_blanksAllowed; }
  bool AreCommasAllowed() const { return m_commasAllowed; }

 private:
  int32_t m_maxLength = 0;
  Stringic m_illegalChars;
  bool m_blanksAllowed = false;
  bool m_commasAllowed = false;
};

class CNBGParmIPAttr : public CNBGParmAttribute {
 public:
  CNBGParmIPAttr(const Stringic& name, int32_t ordinal, bool mandatory, bool host_names_allowed);
  ~CNBGParmIPAttr() override;

  bool AreHostNamesAllowed() const { return m_hostNamesAllowed; }

 private:
  bool m_hostNamesAllowed;
};

class CNBGParmNumericAttr : public CNBGParmAttribute {
 public:
  // Limits are inclusive. With |is_signed| a value may begin with a minus sign; schemas leave
  // it off, so a file value is a plain digit string even where the range admits negatives.
  CNBGParmNumericAttr(const Stringic& name, int32_t ordinal, bool mandatory, int32_t minimum,
                      int32_t maximum, bool is_signed = false);
  // The same with a default number (its decimal text is the default text).
  CNBGParmNumericAttr(const Stringic& name, int32_t ordinal, bool mandatory, int32_t minimum,
                      int32_t maximum, int32_t default_number, bool is_signed = false);
  ~CNBGParmNumericAttr() override;

  // The default number and 0; raises CNBGParmsException code 0 without a default.
  int GetDefault(int32_t& out_number) const;

  int32_t GetMinimum() const { return m_minimum; }
  int32_t GetMaximum() const { return m_maximum; }
  bool IsSigned() const { return m_signed; }

 private:
  int32_t m_minimum;
  int32_t m_maximum;
  int32_t m_defaultNumber = 0;
  bool m_signed;
};

class CNBGParmChoiceAttr : public CNBGParmAttribute {
 public:
  // |choices| holds the choices separated by commas; blanks are part of a choice.
  CNBGParmChoiceAttr(const Stringic& name, int32_t ordinal, bool mandatory,
                     const MuscleString& choices);
  // The same with a default text.
  CNBGParmChoiceAttr(const Stringic& name, int32_t ordinal, bool mandatory,
                     const MuscleString& choices, const MuscleString& default_text);
  ~CNBGParmChoiceAttr() override;

  // True when |text| is not empty and equal, without case, to one of the choices.
  bool IsChoice(const MuscleString& text) const;

  // The choices as given, quoted unchanged in messages.
  const Stringic& GetChoicesText() const { return m_choicesText; }

 protected:
  // For CNBGParmYesNoAttr, whose kind differs.
  CNBGParmChoiceAttr(CNBGParmKind kind, const Stringic& name, int32_t ordinal, bool mandatory,
                     const MuscleString& choices);

 private:
  void SplitChoices();

  Stringic m_choicesText;
  std::vector<Stringic> m_choices;
};

class CNBGParmYesNoAttr : public CNBGParmChoiceAttr {
 public:
  // Always has a default: "Yes" when |default_flag|, else "No".
  CNBGParmYesNoAttr(const Stringic& name, int32_t ordinal, bool mandatory, bool default_flag);
  ~CNBGParmYesNoAttr() override;

  // The default flag and 0.
  int GetDefault(bool& out_flag) const;

 private:
  bool m_defaultFlag;
};

#endif  // NIMBRAGENERIC_CNBGPARMATTRS_H_
