#include "nimbrageneric/accesscontrol/CNBACBaseAttr.h"

#include <string>

#include "nimbrageneric/accesscontrol/CNBACException.h"
#include "nimbrageneric/strings/Stringic.h"

namespace {

const MuscleString& Rule() {
  static const MuscleString line(std::string(37, '-').append("\n").c_str());
  return line;
}

MuscleString Line(const char* label, const MuscleString& value) {
  return MuscleString(label) + value + "\n";
}

}  // namespace

MuscleString NBACDumpBlock(const char* class_name, const MuscleString& body) {
  return Rule() + "Object type:" + class_name + "\n" + body + Rule();
}

CNBACBaseAttrHeader::~CNBACBaseAttrHeader() = default;

bool CNBACBaseAttrHeader::IsSameType(const CNBACBaseAttrHeader& other) const {
  return m_Type == other.m_Type;
}

bool CNBACBaseAttrHeader::IsSameName(const CNBACBaseAttrHeader& other) const {
  return Stringic::CompareNoCase(m_stName, other.m_stName) == 0;
}

MuscleString CNBACBaseAttrHeader::Dump() const {
  return NBACDumpBlock("CNBACBaseAttrHeader",
                       Line("m_Type: ", std::to_string(m_Type).c_str()) +
                           Line("m_stName: ", m_stName));
}

bool NBACNameLess::operator()(const std::unique_ptr<CNBACBaseAttr>& a,
                              const std::unique_ptr<CNBACBaseAttr>& b) const {
  return Stringic::CompareNoCase(a->GetName(), b->GetName()) < 0;
}

CNBACBaseAttr::~CNBACBaseAttr() = default;

MuscleString CNBACBaseAttr::Dump() const {
  return NBACDumpBlock("CNBACBaseAttr", CNBACBaseAttrHeader::Dump() +
                                            Line("Operator: ", std::to_string(m_Operator).c_str()));
}

void CNBACBaseAttr::ToXml(CNBXMLDomDocument& document, CNBXMLDomNode& parent) const {
  CNBXMLDomNode element = document.CreateElement(NBACTypeName(m_Type));
  element.SetAttribute("Operator", NBACOperatorName(m_Operator));
  element.SetAttribute("Name", m_stName);
  WriteValueToXml(document, element);
  parent.AppendChild(element);
}

void CNBACBaseAttr::LoadFromXml(const CNBXMLDomNode& element) {
  const MuscleString name = element.GetAttribute("Name");
  const int32_t op = NBACOperatorCode(element.GetAttribute("Operator"));
  m_stName = name;
  m_Operator = op;
  ReadValueFromXml(element);
}

bool CNBACBaseAttr::GetNumber(int64_t* /*out_value*/) const { return false; }

bool CNBACBaseAttr::MatchesValue(const CNBACBaseAttr& value) const {
  return IsSameType(value) && IsSameName(value) && Match(value);
}

void CNBACBaseAttr::RequireSameType(const CNBACBaseAttrHeader& other,
                                    const char* class_name) const {
  if (!IsSameType(other)) {
    NBAC_RAISE(class_name, kNBACErrTypeMismatch, other.GetType());
  }
}
