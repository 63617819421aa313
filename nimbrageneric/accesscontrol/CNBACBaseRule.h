// CNBACBaseRule: an access rule: its ids, its effect and its four parts. CNBACRuleAccess is
// the rule kind the system reads (rule type 0).
//
// The rule document it loads from (root "RuleSpec"):
//
//   <RuleSpec>
//     <AttrBag Name="ResourceBag" Operator="eq">
//       <AttrNumeric Name="access-level" Operator="bitand" Value="31"/>
//     </AttrBag>
//   </RuleSpec>
//
// Each element child of the root whose "Name" is a part's bag name ("SubjectBag",
// "ResourceBag", "EnvBag", "ObligationsBag") loads into that part's bag, if it has one; an
// element that names no such part is skipped. The element's own name plays no part.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBACBASERULE_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBACBASERULE_H_

#include <cstdint>
#include <memory>

#include "nimbrageneric/accesscontrol/CNBACBaseRulePart.h"
#include "nimbrageneric/xml/CNBXMLDomDocument.h"

class CNBACBaseRule {
 public:
  // The subject part is about (type 1, container -1, |subject_id|), the resource part about
  // |object_id|, the environment and obligations parts about (type 0, -1, -1). Every part owns
  // its bag unless |bag_not_owned|.
  CNBACBaseRule(int64_t rule_id, int64_t subject_id, const CNBACObjectId& object_id,
                int32_t effect, int32_t rule_type, bool bag_not_owned);
  CNBACBaseRule(const CNBACBaseRule&) = delete;
  CNBACBaseRule& operator=(const CNBACBaseRule&) = delete;
  virtual ~CNBACBaseRule();

  // "m_i64RuleId:", "m_Type:", "m_Effect:" and the blocks of the subject, resource and
  // environment parts, in a block.
  virtual MuscleString Dump() const;
  // A rule with the same ids and clones of the four parts (which own their bags).
  virtual std::unique_ptr<CNBACBaseRule> Clone() const;

  // CreateBag of the subject, resource and environment parts; the obligations part stays
  // without a bag. For parts that do not own their bags the new bags go to the caller.
  void CreateBags(std::unique_ptr<CNBACAttrBag>* out_subject,
                  std::unique_ptr<CNBACAttrBag>* out_resource,
                  std::unique_ptr<CNBACAttrBag>* out_environment);
  // Fills the parts' bags from |document|. Code 6 "Missing XML rule element" (class "STATIC")
  // when the root is not "RuleSpec"; the attributes' and the XML layer's codes otherwise. A
  // second element for the same part adds to the same bag and replaces the bag's name and
  // operator.
  void LoadFromXml(const CNBXMLDomDocument& document);

  int64_t GetRuleId() const { return m_i64RuleId; }
  int32_t GetType() const { return m_Type; }
  int32_t GetEffect() const { return m_Effect; }
  CNBACBaseRulePart& GetPart(int32_t part_type) const { return *m_Parts[part_type]; }

 protected:
  // For Clone.
  CNBACBaseRule(int64_t rule_id, int32_t rule_type, int32_t effect,
                std::unique_ptr<CNBACBaseRulePart> parts[4]);

 private:
  int64_t m_i64RuleId;
  int32_t m_Type;
  int32_t m_Effect;
  // Indexed by part type: subject, resource, environment, obligations.
  std::unique_ptr<CNBACBaseRulePart> m_Parts[4];
};

class CNBACRuleAccess : public CNBACBaseRule {
 public:
  CNBACRuleAccess(int64_t rule_id, int64_t subject_id, const CNBACObjectId& object_id,
                  int32_t effect, bool bag_not_owned)
      : CNBACBaseRule(rule_id, subject_id, object_id, effect, /*rule_type=*/0, bag_not_owned) {}
  ~CNBACRuleAccess() override;

  // The rule's block in a block of its own.
  MuscleString Dump() const override;
};

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBACBASERULE_H_
