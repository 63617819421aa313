// CNBACAttrNumber: a signed 64-bit numeric attribute (element "AttrNumeric").
//
// Matching compares the request value v with this value r: "eq", "ne", "gt", "gte", "lt",
// "lte" as signed numbers, and "bitand" when every bit set in v is set in r; every other
// operator never matches. Merging is defined for "YesNoDeny" only: 1 (allow) wins over 2 (deny),
// which wins over anything else.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRNUMBER_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRNUMBER_H_

#include "nimbrageneric/accesscontrol/CNBACBaseAttr.h"

class CNBACAttrNumber : public CNBACBaseAttr {
 public:
  // Type 2, operator "eq", empty name, value -1.
  CNBACAttrNumber() : CNBACAttrNumber(MuscleString(), kNBACOpEq, -1) {}
  CNBACAttrNumber(const MuscleString& name, int32_t op, int64_t value)
      : CNBACBaseAttr(kNBACTypeNumeric, name, op), m_i64Value(value) {}
  ~CNBACAttrNumber() override;

  // The base block and "m_i64Value: <value>".
  MuscleString Dump() const override;
  std::unique_ptr<CNBACBaseAttr> Clone() const override;
  bool GetNumber(int64_t* out_value) const override;
  bool Match(const CNBACBaseAttr& value) const override;
  // "YesNoDeny" only: with v this value and x the other's, v becomes 1 when either is 1, else 2
  // when either is 2, else stays.
  void Merge(const CNBACBaseAttr* other) override;
  // "Value" in decimal.
  void WriteValueToXml(CNBXMLDomDocument& document, CNBXMLDomNode& element) const override;
  // "Value" read as a signed decimal number: leading blanks skipped, an optional sign, the
  // digits up to the first other character; 0 without digits or without the attribute.
  void ReadValueFromXml(const CNBXMLDomNode& element) override;

  int64_t GetValue() const { return m_i64Value; }

 protected:
  CNBACAttrNumber(const CNBACAttrNumber&) = default;

 private:
  int64_t m_i64Value;
};

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRNUMBER_H_
