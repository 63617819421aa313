#include "nimbrageneric/accesscontrol/CNBACAttrNumber.h"

#include <cinttypes>
#include <cstdlib>
#include <string>

namespace {
constexpr char kClassName[] = "CNBACAttrNumber";
}  // namespace

CNBACAttrNumber::~CNBACAttrNumber() = default;

MuscleString CNBACAttrNumber::Dump() const {
  return NBACDumpBlock(kClassName, CNBACBaseAttr::Dump() + "m_i64Value: " +
                                       std::to_string(m_i64Value).c_str() + "\n");
}

std::unique_ptr<CNBACBaseAttr> CNBACAttrNumber::Clone() const {
  return std::unique_ptr<CNBACBaseAttr>(new CNBACAttrNumber(*this));
}

bool CNBACAttrNumber::GetNumber(int64_t* out_value) const {
  *out_value = m_i64Value;
  return true;
}

bool CNBACAttrNumber::Match(const CNBACBaseAttr& value) const {
  RequireSameType(value, kClassName);
  int64_t v = 0;
  if (!value.GetNumber(&v)) {
    return false;  // a header of the numeric type without a number: nothing to compare
  }
  const int64_t r = m_i64Value;
  switch (m_Operator) {
    case kNBACOpEq:
      return v == r;
    case kNBACOpNe:
      return v != r;
    case kNBACOpGt:
      return v > r;
    case kNBACOpGte:
      return v >= r;
    case kNBACOpLt:
      return v < r;
    case kNBACOpLte:
      return v <= r;
    case kNBACOpBitAnd:
      return (r & v) == v;
    default:
      return false;
  }
}

void CNBACAttrNumber::Merge(const CNBACBaseAttr* other) {
  if (other == nullptr) {
    return;
  }
  RequireSameType(*other, kClassName);
  int64_t x = 0;
  if (m_Operator != kNBACOpYesNoDeny || !other->GetNumber(&x)) {
    return;
  }
  if (m_i64Value == 1 || x == 1) {
    m_i64Value = 1;
  } else if (m_i64Value == 2 || x == 2) {
    m_i64Value = 2;
  }
}

void CNBACAttrNumber::WriteValueToXml(CNBXMLDomDocument& /*document*/,
                                      CNBXMLDomNode& element) const {
  char text[24];
  snprintf(text, sizeof text, "%" PRId64, m_i64Value);
  element.SetAttribute("Value", text);
}

void CNBACAttrNumber::ReadValueFromXml(const CNBXMLDomNode& element) {
  // Base 10 only: "0x10" reads as 0, as the digits stop at the "x". Out of range saturates.
  m_i64Value = strtoll(element.GetAttribute("Value").Cstr(), nullptr, 10);
}
