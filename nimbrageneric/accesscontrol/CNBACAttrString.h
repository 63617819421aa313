// CNBACAttrString: a text attribute (element "AttrString").
//
// Matching compares the request value v with this value r: "eq" and "ne" byte for byte,
// lengths included; "ieq" and "ine" ignoring the case of ASCII letters; "regexp" when the
// pattern r (compiled once, through the attribute factory's cache) is found anywhere in v;
// every other operator never matches. Merging is defined for "Concat" only: the other's value
// is joined on with "|".
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRSTRING_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRSTRING_H_

#include "nimbrageneric/accesscontrol/CNBACBaseAttr.h"

class CNBACAttrString : public CNBACBaseAttr {
 public:
  // Type 1, operator "eq", empty name and value.
  CNBACAttrString() : CNBACAttrString(MuscleString(), kNBACOpEq, MuscleString()) {}
  CNBACAttrString(const MuscleString& name, int32_t op, const MuscleString& value)
      : CNBACBaseAttr(kNBACTypeString, name, op), m_stValue(value) {}
  ~CNBACAttrString() override;

  // The base block and "m_stValue: <value>".
  MuscleString Dump() const override;
  std::unique_ptr<CNBACBaseAttr> Clone() const override;
  // "regexp": a pattern that does not compile throws the cache's CNBRegExpCacheException; a
  // match that fails (its limits exceeded among others) throws code 2, code ex the result.
  bool Match(const CNBACBaseAttr& value) const override;
  // "Concat" only, and only when the other's value is not empty: this value + "|" + the other's.
  void Merge(const CNBACBaseAttr* other) override;
  // "Value" as it is, and back (empty without the attribute).
  void WriteValueToXml(CNBXMLDomDocument& document, CNBXMLDomNode& element) const override;
  void ReadValueFromXml(const CNBXMLDomNode& element) override;

  MuscleString GetValue() const { return m_stValue; }

 protected:
  CNBACAttrString(const CNBACAttrString&) = default;

 private:
  MuscleString m_stValue;
};

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRSTRING_H_
