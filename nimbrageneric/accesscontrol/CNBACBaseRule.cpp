#include "nimbrageneric/accesscontrol/CNBACBaseRule.h"

#include <string>

#include "nimbrageneric/accesscontrol/CNBACException.h"

static_assert(std::size(kNBACRuleParts) == 4, "a rule has four parts");

CNBACBaseRule::CNBACBaseRule(int64_t rule_id, int64_t subject_id, const CNBACObjectId& object_id,
                             int32_t effect, int32_t rule_type, bool bag_not_owned)
    : m_i64RuleId(rule_id), m_Type(rule_type), m_Effect(effect) {
  const CNBACObjectId nothing(0, -1, -1, MuscleString());
  m_Parts[kNBACPartSubject] = std::make_unique<CNBACRulePartSubject>(
      CNBACObjectId(1, -1, subject_id, MuscleString()), bag_not_owned);
  m_Parts[kNBACPartResource] = std::make_unique<CNBACRulePartResource>(object_id, bag_not_owned);
  m_Parts[kNBACPartEnvironment] =
      std::make_unique<CNBACRulePartEnvironment>(nothing, bag_not_owned);
  m_Parts[kNBACPartObligations] =
      std::make_unique<CNBACRulePartObligations>(nothing, bag_not_owned);
}

CNBACBaseRule::CNBACBaseRule(int64_t rule_id, int32_t rule_type, int32_t effect,
                             std::unique_ptr<CNBACBaseRulePart> parts[4])
    : m_i64RuleId(rule_id), m_Type(rule_type), m_Effect(effect) {
  for (int i = 0; i < 4; ++i) {
    m_Parts[i] = std::move(parts[i]);
  }
}

CNBACBaseRule::~CNBACBaseRule() = default;

MuscleString CNBACBaseRule::Dump() const {
  const std::string ids = "m_i64RuleId:" + std::to_string(m_i64RuleId) + "\n" + "m_Type:" +
                          std::to_string(m_Type) + "\n" + "m_Effect:" + std::to_string(m_Effect) +
                          "\n";
  MuscleString body(ids.c_str());
  for (int32_t part : {kNBACPartSubject, kNBACPartResource, kNBACPartEnvironment}) {
    body += m_Parts[part]->Dump();
  }
  return NBACDumpBlock("CNBACBaseRule", body);
}

std::unique_ptr<CNBACBaseRule> CNBACBaseRule::Clone() const {
  std::unique_ptr<CNBACBaseRulePart> parts[4];
  for (int i = 0; i < 4; ++i) {
    parts[i] = m_Parts[i]->Clone();
  }
  return std::unique_ptr<CNBACBaseRule>(new CNBACBaseRule(m_i64RuleId, m_Type, m_Effect, parts));
}

void CNBACBaseRule::CreateBags(std::unique_ptr<CNBACAttrBag>* out_subject,
                               std::unique_ptr<CNBACAttrBag>* out_resource,
                               std::unique_ptr<CNBACAttrBag>* out_environment) {
  *out_subject = m_Parts[kNBACPartSubject]->CreateBag();
  *out_resource = m_Parts[kNBACPartResource]->CreateBag();
  *out_environment = m_Parts[kNBACPartEnvironment]->CreateBag();
}

void CNBACBaseRule::LoadFromXml(const CNBXMLDomDocument& document) {
  const CNBXMLDomNode root = document.GetDocumentElement();
  if (root.IsNull() || !root.GetNodeName().Equals("RuleSpec")) {
    NBAC_RAISE("STATIC", kNBACErrMissingRule, 0);
  }
  for (CNBXMLDomNode child = root.GetFirstChild(CNBXMLDomNode::kElement, MuscleString());
       !child.IsNull(); child = child.GetNextSibling(CNBXMLDomNode::kElement, MuscleString())) {
    const MuscleString name = child.GetAttribute("Name");
    for (const auto& part : m_Parts) {
      if (part->GetBag() != nullptr && name.Equals(part->GetBagName())) {
        part->LoadBag(child);
        break;
      }
    }
  }
}

CNBACRuleAccess::~CNBACRuleAccess() = default;

MuscleString CNBACRuleAccess::Dump() const {
  return NBACDumpBlock("CNBACRuleAccess", CNBACBaseRule::Dump());
}
