// Fuzzes the reading of object rule documents: the locked-down XML parse, the rule and its
// bags, the access level, and then what a parsed rule offers: its dump and clone, and matching
// and merging its resource bag with a copy of itself (which compiles and runs the patterns of
// its "regexp" attributes under the match limits).
//
// Input: the rule text (up to its first NUL, as the callers pass it).
#include <cstddef>
#include <cstdint>
#include <string>

#include "nimbrageneric/accesscontrol/CNBACRulesXmlParser.h"
#include "nimbrageneric/accesscontrol/NBACLib.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/xml/NBXMLLib.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  NBXMLSetModulePath(NB_XML_MODULE);
  NBXMLLibInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A fresh library per input: the caches keep every text and pattern for the process's life.
  NBACLibInitialize();
  CNBACRulesXmlParser* parser = CNBACRulesXmlParser::GetInstance();
  int64_t level = -1;
  char error[261];
  const int result = parser->GetAccessLevel(text.c_str(), &level, error, sizeof error);
  if (result != 0 && result != -1 && result != -2) {
    __builtin_trap();
  }
  const CNBACParsedXml* entry = parser->GetParsedXml(text.c_str(), error, sizeof error);
  if ((entry == nullptr) != (result == -1)) {
    __builtin_trap();  // a text parses the same way every time it is asked
  }
  if (entry != nullptr) {
    (void)entry->GetRule()->Dump();
    std::unique_ptr<CNBACBaseRule> clone = entry->GetRule()->Clone();
    CNBACAttrBag* copy = clone->GetPart(kNBACPartResource).GetBag();
    try {
      (void)entry->GetResourceBag()->Match(*copy);
      copy->Merge(entry->GetResourceBag());
    } catch (const CNBGException&) {
      // Mismatched types, patterns that do not compile or run away: coded failures.
    }
  }
  NBACLibTerminate();
  return 0;
}
