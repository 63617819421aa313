// The four parts of an access rule (subject, resource, environment, obligations), each holding
// a bag of attributes and the id of what it is about.
//
// A part made to own its bag makes it at once and destroys it with itself. A part made not to
// own its bag has none until CreateBag or SetBag, and never destroys the bag it points to: the
// rules parser keeps the bags of its parsed rules itself.
//
// The parts differ only in their row of kNBACRuleParts, so the four classes are one template.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBACBASERULEPART_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBACBASERULEPART_H_

#include <cstdint>
#include <memory>

#include "nimbrageneric/accesscontrol/CNBACAttrBag.h"
#include "nimbrageneric/accesscontrol/CNBACObjectId.h"
#include "nimbrageneric/xml/CNBXMLDomNode.h"

// Part types.
enum NBACRulePartType : int32_t {
  kNBACPartSubject = 0,
  kNBACPartResource = 1,
  kNBACPartEnvironment = 2,
  kNBACPartObligations = 3,
};

struct NBACRulePartKind {
  int32_t part_type;
  const char* class_name;
  // The "Name" of the element of a rule document that holds the part's bag.
  const char* bag_name;
  int32_t bag_type;
};

// Indexed by part type.
inline constexpr NBACRulePartKind kNBACRuleParts[] = {
    {kNBACPartSubject, "CNBACRulePartSubject", "SubjectBag", kNBACTypeSubjectBag},
    {kNBACPartResource, "CNBACRulePartResource", "ResourceBag", kNBACTypeResourceBag},
    {kNBACPartEnvironment, "CNBACRulePartEnvironment", "EnvBag", kNBACTypeEnvBag},
    {kNBACPartObligations, "CNBACRulePartObligations", "ObligationsBag", kNBACTypeObligationsBag},
};

class CNBACBaseRulePart {
 public:
  CNBACBaseRulePart(int32_t part_type, const CNBACObjectId& object_id, bool bag_not_owned);
  CNBACBaseRulePart(const CNBACBaseRulePart&) = delete;
  CNBACBaseRulePart& operator=(const CNBACBaseRulePart&) = delete;
  virtual ~CNBACBaseRulePart();

  // A copy with the same object id and a clone of the bag, which the copy owns.
  virtual std::unique_ptr<CNBACBaseRulePart> Clone() const = 0;
  // "m_Type:" and the part type, the object id's block and the bag's (if any), in a block.
  virtual MuscleString Dump() const;
  // Makes a new bag (the part's bag name and type, operator "eq") and points the part at it. A
  // part that owns its bag keeps the new one, destroying the old, and returns null; a part that
  // does not own its bag returns the new bag to the caller, who keeps it while the part uses it.
  virtual std::unique_ptr<CNBACAttrBag> CreateBag();
  // Points the part at |bag|. A part that owns its bag takes |bag| and destroys the old one; one
  // that does not own its bag leaves |bag| to the caller.
  virtual void SetBag(CNBACAttrBag* bag);
  // The bag's FindNumber; false without a bag.
  virtual bool FindNumber(const MuscleString& name, int64_t* out_value) const;

  // LoadFromXml of the bag from |element|. Nothing without a bag.
  void LoadBag(const CNBXMLDomNode& element);
  const char* GetBagName() const { return kNBACRuleParts[m_Type].bag_name; }
  int32_t GetBagType() const { return kNBACRuleParts[m_Type].bag_type; }
  int32_t GetType() const { return m_Type; }
  const CNBACObjectId& GetObjectId() const { return m_ObjectId; }
  bool IsBagNotOwned() const { return m_BagNotOwned; }
  // Null when the part has no bag.
  CNBACAttrBag* GetBag() const { return m_Bag; }

 protected:
  // For Clone: |bag|'s clone, owned.
  void AdoptClone(const CNBACAttrBag* bag);

 private:
  std::unique_ptr<CNBACAttrBag> MakeBag();

  int32_t m_Type;
  CNBACObjectId m_ObjectId;
  bool m_BagNotOwned;
  CNBACAttrBag* m_Bag = nullptr;
  std::unique_ptr<CNBACAttrBag> m_OwnedBag;  // holds m_Bag when the part owns it
};

template <int32_t kPartType>
class CNBACRulePart final : public CNBACBaseRulePart {
 public:
  static_assert(kPartType >= kNBACPartSubject && kPartType <= kNBACPartObligations);

  CNBACRulePart(const CNBACObjectId& object_id, bool bag_not_owned)
      : CNBACBaseRulePart(kPartType, object_id, bag_not_owned) {}
  ~CNBACRulePart() override = default;

  std::unique_ptr<CNBACBaseRulePart> Clone() const override {
    auto copy = std::make_unique<CNBACRulePart>(GetObjectId(), /*bag_not_owned=*/false);
    copy->AdoptClone(GetBag());
    return copy;
  }
  // The part's block in a block of its own class.
  MuscleString Dump() const override {
    return NBACDumpBlock(kNBACRuleParts[kPartType].class_name, CNBACBaseRulePart::Dump());
  }
};

using CNBACRulePartSubject = CNBACRulePart<kNBACPartSubject>;
using CNBACRulePartResource = CNBACRulePart<kNBACPartResource>;
using CNBACRulePartEnvironment = CNBACRulePart<kNBACPartEnvironment>;
using CNBACRulePartObligations = CNBACRulePart<kNBACPartObligations>;

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBACBASERULEPART_H_
