#include "nimbrageneric/accesscontrol/CNBACBaseRulePart.h"

#include <string>

CNBACBaseRulePart::CNBACBaseRulePart(int32_t part_type, const CNBACObjectId& object_id,
                                     bool bag_not_owned)
    : m_Type(part_type), m_ObjectId(object_id), m_BagNotOwned(bag_not_owned) {
  if (!m_BagNotOwned) {
    MakeBag();  // not the virtual CreateBag: this part is not fully made yet
  }
}

CNBACBaseRulePart::~CNBACBaseRulePart() = default;

MuscleString CNBACBaseRulePart::Dump() const {
  MuscleString body = MuscleString("m_Type:") + std::to_string(m_Type).c_str() + "\n";
  body += m_ObjectId.Dump();
  if (m_Bag != nullptr) {
    body += m_Bag->Dump();
  }
  return NBACDumpBlock("CNBACBaseRulePart", body);
}

std::unique_ptr<CNBACAttrBag> CNBACBaseRulePart::CreateBag() { return MakeBag(); }

std::unique_ptr<CNBACAttrBag> CNBACBaseRulePart::MakeBag() {
  auto bag = std::make_unique<CNBACAttrBag>(GetBagName(), GetBagType());
  m_Bag = bag.get();
  if (m_BagNotOwned) {
    return bag;
  }
  m_OwnedBag = std::move(bag);
  return nullptr;
}

void CNBACBaseRulePart::SetBag(CNBACAttrBag* bag) {
  if (!m_BagNotOwned && bag != m_OwnedBag.get()) {
    m_OwnedBag.reset(bag);
  }
  m_Bag = bag;
}

bool CNBACBaseRulePart::FindNumber(const MuscleString& name, int64_t* out_value) const {
  return m_Bag != nullptr && m_Bag->FindNumber(name, out_value);
}

void CNBACBaseRulePart::LoadBag(const CNBXMLDomNode& element) {
  if (m_Bag != nullptr) {
    m_Bag->LoadFromXml(element);
  }
}

void CNBACBaseRulePart::AdoptClone(const CNBACAttrBag* bag) {
  if (bag == nullptr) {
    m_OwnedBag.reset();
    m_Bag = nullptr;
    return;
  }
  m_OwnedBag = std::make_unique<CNBACAttrBag>(*bag);
  m_Bag = m_OwnedBag.get();
}
