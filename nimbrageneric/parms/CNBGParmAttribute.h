// CNBGParmAttribute: one parameter of a parameter-file schema.
//
// Attributes are made by CNBGParmsDescriptor (AddStringParm, AddNumericParm, ...), which owns
// them; the caller keeps the returned pointer only to set limits:
//
//   CNBGParmsDescriptor schema("Vault.conf");
//   schema.AddStringParm("Address", true)->SetMaxValues(32);
//
// The kinds (CNBGParmAttrs.h) add their own limits; the entry that a file line becomes is of the
// attribute's kind (CNBGParmVals.h).
#ifndef NIMBRAGENERIC_CNBGPARMATTRIBUTE_H_
#define NIMBRAGENERIC_CNBGPARMATTRIBUTE_H_

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

// The kinds of parameters; these numbers are the attribute's kind field.
enum CNBGParmKind : int32_t {
  kParmKindString = 0,
  kParmKindIP = 1,
  kParmKindChoice = 2,
  kParmKindYesNo = 3,
  kParmKindNumeric = 4,
};

class CNBGParmAttribute {
 public:
  CNBGParmAttribute(CNBGParmKind kind, const Stringic& name, int32_t ordinal, bool mandatory);
  CNBGParmAttribute(const CNBGParmAttribute&) = delete;
  CNBGParmAttribute& operator=(const CNBGParmAttribute&) = delete;
  virtual ~CNBGParmAttribute();

  // The most values a list of this parameter may hold (1 unless set).
  void SetMaxValues(int32_t count) { m_maxValues = count; }

  // The default text and 0; raises CNBGParmsException code 0 without a default.
  int GetDefaultText(MuscleString& out_text) const;

  CNBGParmKind GetKind() const { return m_kind; }
  const Stringic& GetName() const { return m_name; }
  int32_t GetOrdinal() const { return m_ordinal; }
  bool IsMandatory() const { return m_mandatory; }
  bool HasDefault() const { return m_hasDefault; }
  int32_t GetMaxValues() const { return m_maxValues; }

 protected:
  // Gives the attribute |text| as its default.
  void SetDefaultText(const MuscleString& text);

 private:
  Stringic m_defaultText;
  CNBGParmKind m_kind;
  Stringic m_name;
  int32_t m_ordinal;
  bool m_mandatory;
  bool m_hasDefault = false;
  int32_t m_maxValues = 1;
};

#endif  // NIMBRAGENERIC_CNBGPARMATTRIBUTE_H_
