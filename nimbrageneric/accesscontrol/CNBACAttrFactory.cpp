#include "nimbrageneric/accesscontrol/CNBACAttrFactory.h"

#include "nimbrageneric/accesscontrol/CNBACException.h"

namespace {
std::unique_ptr<CNBACAttrFactory> g_factory;
}  // namespace

CNBACAttrFactory* CNBACAttrFactory::GetInstance() {
  if (g_factory == nullptr) {
    g_factory.reset(new CNBACAttrFactory());
  }
  return g_factory.get();
}

void CNBACAttrFactory::DestroyInstance() { g_factory.reset(); }

CNBACAttrFactory::~CNBACAttrFactory() = default;

void CNBACAttrFactory::Register(std::unique_ptr<CNBACBaseAttr> prototype) {
  const int32_t type = prototype->GetType();
  m_Prototypes[type] = std::move(prototype);
}

std::unique_ptr<CNBACBaseAttr> CNBACAttrFactory::Create(int32_t type) const {
  const auto found = m_Prototypes.find(type);
  if (found == m_Prototypes.end()) {
    NBAC_RAISE("CNBACAttrFactory", kNBACErrInvalidType, type, type);
  }
  return found->second->Clone();
}

std::unique_ptr<CNBACBaseAttr> NBACCreateAttrFromXml(const CNBXMLDomNode& element) {
  const int32_t type = NBACTypeCode(element.GetNodeName());
  std::unique_ptr<CNBACBaseAttr> attr = CNBACAttrFactory::GetInstance()->Create(type);
  attr->LoadFromXml(element);
  return attr;
}
