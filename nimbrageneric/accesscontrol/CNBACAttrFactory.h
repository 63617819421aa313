// CNBACAttrFactory: the process-wide maker of attributes, by type code, from registered
// prototypes; it also owns the process's regular-expression cache.
//
//   std::unique_ptr<CNBACBaseAttr> attr = NBACCreateAttrFromXml(element);
//
// The access-control library's start registers a bag, a number and a string prototype (types 3,
// 2 and 1) and its stop destroys the factory with its prototypes and its cache. No lock: main
// thread only.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRFACTORY_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRFACTORY_H_

#include <cstdint>
#include <map>
#include <memory>

#include "nimbrageneric/accesscontrol/CNBACBaseAttr.h"
#include "nimbrageneric/accesscontrol/CNBRegExpCache.h"
#include "nimbrageneric/xml/CNBXMLDomNode.h"

class CNBACAttrFactory {
 public:
  // The factory, made on first use.
  static CNBACAttrFactory* GetInstance();
  // Destroys the factory, if any; the next GetInstance makes a new, empty one.
  static void DestroyInstance();

  CNBACAttrFactory(const CNBACAttrFactory&) = delete;
  CNBACAttrFactory& operator=(const CNBACAttrFactory&) = delete;
  virtual ~CNBACAttrFactory();

  // Keeps |prototype| for its type code, replacing the one kept before.
  void Register(std::unique_ptr<CNBACBaseAttr> prototype);
  // A clone of the prototype of |type|, for the caller. Code 3 "Invalid type (code: <type>)"
  // when there is none.
  std::unique_ptr<CNBACBaseAttr> Create(int32_t type) const;
  CNBRegExpCache& GetRegExpCache() { return m_RegExps; }

 private:
  CNBACAttrFactory() = default;

  std::map<int32_t, std::unique_ptr<CNBACBaseAttr>> m_Prototypes;
  CNBRegExpCache m_RegExps;
};

// The attribute that |element| describes, loaded from it, for the caller: its type from the
// element's name (code 5 for a name not in the type table), made by the factory (code 3 for a
// type without prototype), then LoadFromXml.
std::unique_ptr<CNBACBaseAttr> NBACCreateAttrFromXml(const CNBXMLDomNode& element);

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBACATTRFACTORY_H_
