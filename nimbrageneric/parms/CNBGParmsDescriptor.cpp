#include "nimbrageneric/parms/CNBGParmsDescriptor.h"

CNBGParmsDescriptor::CNBGParmsDescriptor(const Stringic& name)
    : m_name(name), m_sectionKind(kParmsSectionFile) {}

CNBGParmsDescriptor::CNBGParmsDescriptor(const Stringic& name, const Stringic& section_name,
                                         CNBGParmsSectionKind section_kind)
    : m_name(name), m_sectionName(section_name), m_sectionKind(section_kind) {}

CNBGParmsDescriptor::~CNBGParmsDescriptor() = default;

template <typename Attr>
Attr* CNBGParmsDescriptor::Append(Attr* attr) {
  m_attributes.emplace_back(attr);
  if (attr->IsMandatory()) {
    m_mandatory = true;
  }
  return attr;
}

CNBGParmStringAttr* CNBGParmsDescriptor::AddStringParm(const Stringic& name, bool mandatory) {
  return Append(new CNBGParmStringAttr(name, ++m_attributeCounter, mandatory));
}

CNBGParmStringAttr* CNBGParmsDescriptor::AddStringParm(const Stringic& name, bool mandatory,
                                                       const MuscleString& default_text) {
  return Append(new CNBGParmStringAttr(name, ++m_attributeCounter, mandatory, default_text));
}

CNBGParmIPAttr* CNBGParmsDescriptor::AddIPParm(const Stringic& name, bool mandatory,
                                               bool host_names_allowed) {
  return Append(new CNBGParmIPAttr(name, ++m_attributeCounter, mandatory, host_names_allowed));
}

CNBGParmChoiceAttr* CNBGParmsDescriptor::AddChoiceParm(const Stringic& name, bool mandatory,
                                                       const MuscleString& choices) {
  return Append(new CNBGParmChoiceAttr(name, ++m_attributeCounter, mandatory, choices));
}

CNBGParmChoiceAttr* CNBGParmsDescriptor::AddChoiceParm(const Stringic& name, bool mandatory,
                                                       const MuscleString& choices,
                                                       const MuscleString& default_text) {
  return Append(
      new CNBGParmChoiceAttr(name, ++m_attributeCounter, mandatory, choices, default_text));
}

CNBGParmYesNoAttr* CNBGParmsDescriptor::AddYesNoParm(const Stringic& name, bool mandatory,
                                                     bool default_flag) {
  return Append(new CNBGParmYesNoAttr(name, ++m_attributeCounter, mandatory, default_flag));
}

CNBGParmNumericAttr* CNBGParmsDescriptor::AddNumericParm(const Stringic& name, bool mandatory,
                                                         int32_t minimum, int32_t maximum) {
  return Append(new CNBGParmNumericAttr(name, ++m_attributeCounter, mandatory, minimum, maximum));
}

CNBGParmNumericAttr* CNBGParmsDescriptor::AddNumericParm(const Stringic& name, bool mandatory,
                                                         int32_t minimum, int32_t maximum,
                                                         int32_t default_number) {
  return Append(new CNBGParmNumericAttr(name, ++m_attributeCounter, mandatory, minimum, maximum,
                                        default_number));
}

void CNBGParmsDescriptor::AddSection(CNBGParmsDescriptor* node) {
  m_subNodes.emplace_back(node);
  if (node->IsMandatory()) {
    m_mandatory = true;
  }
}

const CNBGParmAttribute* CNBGParmsDescriptor::FindParmAttr(const MuscleString& name) const {
  for (const auto& attr : m_attributes) {
    if (attr->GetName().EqualsNoCase(name)) {
      return attr.get();
    }
  }
  return nullptr;
}

const CNBGParmsDescriptor* CNBGParmsDescriptor::FindSection(
    const MuscleString& section_name) const {
  for (const auto& node : m_subNodes) {
    switch (node->GetSectionKind()) {
      case kParmsSectionNamed:
      case kParmsSectionNamedAlt:
        if (node->GetSectionName().EqualsNoCase(section_name)) {
          return node.get();
        }
        break;
      case kParmsSectionAny:
        return node.get();
      case kParmsSectionFile:
        break;
    }
  }
  return nullptr;
}
