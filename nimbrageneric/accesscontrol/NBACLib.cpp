#include "nimbrageneric/accesscontrol/NBACLib.h"

#include "nimbrageneric/accesscontrol/CNBACAttrBag.h"
#include "nimbrageneric/accesscontrol/CNBACAttrFactory.h"
#include "nimbrageneric/accesscontrol/CNBACAttrNumber.h"
#include "nimbrageneric/accesscontrol/CNBACAttrString.h"
#include "nimbrageneric/accesscontrol/CNBACRulesXmlParser.h"

void NBACLibInitialize() {
  CNBACAttrFactory* factory = CNBACAttrFactory::GetInstance();
  factory->Register(std::make_unique<CNBACAttrBag>());
  factory->Register(std::make_unique<CNBACAttrNumber>());
  factory->Register(std::make_unique<CNBACAttrString>());
  CNBACRulesXmlParser::CreateInstance();
}

void NBACLibTerminate() {
  CNBACRulesXmlParser::DestroyInstance();
  CNBACAttrFactory::DestroyInstance();
}
