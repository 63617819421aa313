#include "nimbrageneric/accesscontrol/CNBACAttrString.h"

#include "nimbrageneric/accesscontrol/CNBACAttrFactory.h"
#include "nimbrageneric/accesscontrol/CNBACException.h"
#include "nimbrageneric/accesscontrol/NBRegExp.h"
#include "nimbrageneric/strings/Stringic.h"

namespace {

constexpr char kClassName[] = "CNBACAttrString";

bool Found(const MuscleString& pattern, const MuscleString& subject) {
  NBRegExpData* compiled = CNBACAttrFactory::GetInstance()->GetRegExpCache().GetCompiled(pattern);
  int found = 0;
  const int result = NBRegExpMatch(compiled, subject.Cstr(), &found);
  if (result != 0) {
    NBAC_RAISE(kClassName, kNBACErrRegExp, result);
  }
  return found == 1;
}

}  // namespace

CNBACAttrString::~CNBACAttrString() = default;

MuscleString CNBACAttrString::Dump() const {
  return NBACDumpBlock(kClassName, CNBACBaseAttr::Dump() + "m_stValue: " + m_stValue + "\n");
}

std::unique_ptr<CNBACBaseAttr> CNBACAttrString::Clone() const {
  return std::unique_ptr<CNBACBaseAttr>(new CNBACAttrString(*this));
}

bool CNBACAttrString::Match(const CNBACBaseAttr& value) const {
  RequireSameType(value, kClassName);
  const auto* other = dynamic_cast<const CNBACAttrString*>(&value);
  if (other == nullptr) {
    return false;  // a header of the string type without a text: nothing to compare
  }
  const MuscleString& v = other->m_stValue;
  const MuscleString& r = m_stValue;
  switch (m_Operator) {
    case kNBACOpEq:
      return v.Equals(r);
    case kNBACOpNe:
      return !v.Equals(r);
    case kNBACOpIEq:
      return Stringic::CompareNoCase(v, r) == 0;
    case kNBACOpINe:
      return Stringic::CompareNoCase(v, r) != 0;
    case kNBACOpRegExp:
      return Found(r, v);
    default:
      return false;
  }
}

void CNBACAttrString::Merge(const CNBACBaseAttr* other) {
  if (other == nullptr) {
    return;
  }
  RequireSameType(*other, kClassName);
  const auto* text = dynamic_cast<const CNBACAttrString*>(other);
  if (m_Operator != kNBACOpConcat || text == nullptr || text->m_stValue.Length() == 0) {
    return;
  }
  m_stValue = m_stValue + "|" + text->m_stValue;
}

void CNBACAttrString::WriteValueToXml(CNBXMLDomDocument& /*document*/,
                                      CNBXMLDomNode& element) const {
  element.SetAttribute("Value", m_stValue);
}

void CNBACAttrString::ReadValueFromXml(const CNBXMLDomNode& element) {
  m_stValue = element.GetAttribute("Value");
}
