// CNBACRulesXmlParser: the access levels of object rule documents, each text parsed once.
//
//   int64_t level = -1;
//   char error[261];
//   const int result = CNBACRulesXmlParser::GetInstance()->GetAccessLevel(text, &level, error,
//                                                                         sizeof error);
//   // 0: |level| is the rule's; -1: the rule does not parse (|level| untouched, |error| says
//   // why); -2: no access level in it (|level| 0).
//
// When the XML module cannot be loaded no text can be parsed, whatever it holds: the lookups
// throw that CNBXMLException (code kNBXMLErrNoModule), and nothing is kept for the text.
//
// Every text that parses stays in the cache, keyed by the full text, until the parser is
// destroyed; later requests for it never reach the XML library. A text that fails is not kept.
// Rule documents are parsed by the locked-down CNBXMLDomParser. Texts written into an error
// buffer are cut to its size less one and always terminated. Process-wide, made and destroyed
// by NBACLibInitialize and NBACLibTerminate; no lock: main thread only.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_CNBACRULESXMLPARSER_H_
#define NIMBRAGENERIC_ACCESSCONTROL_CNBACRULESXMLPARSER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "nimbrageneric/accesscontrol/CNBACAttrBag.h"
#include "nimbrageneric/accesscontrol/CNBACBaseRule.h"
#include "nimbrageneric/strings/MuscleString.h"

class CNBACRulesXmlParser {
 public:
  // One parsed rule text: the rule and the bags its parts point at.
  class CNBACParsedXml {
   public:
    // Longest text kept for parsing; a longer one is cut (and so, as a rule, fails to parse).
    static constexpr size_t kMaxTextLength = 3999;

    explicit CNBACParsedXml(const char* text);
    CNBACParsedXml(const CNBACParsedXml&) = delete;
    CNBACParsedXml& operator=(const CNBACParsedXml&) = delete;
    virtual ~CNBACParsedXml();

    // Parses the text into the rule (buffer id "NBVOLACRule", no byte-order mark removed). 0, or
    // -1 with "Failed to parse rule attributes Xml stream. Code=<code>. CodeEx=<code ex>.
    // Reason: <reason>." in |error| (may be null) for any exception of the CNBGException family
    // but the XML module's absence, which it throws.
    int Parse(char* error, int error_size);

    const char* GetText() const { return m_Text; }
    const CNBACRuleAccess* GetRule() const { return m_Rule.get(); }
    const CNBACAttrBag* GetSubjectBag() const { return m_SubjectBag.get(); }
    const CNBACAttrBag* GetResourceBag() const { return m_ResourceBag.get(); }
    const CNBACAttrBag* GetEnvironmentBag() const { return m_EnvironmentBag.get(); }

   private:
    char m_Text[kMaxTextLength + 1];
    // The bags are destroyed before the rule whose parts point at them.
    std::unique_ptr<CNBACRuleAccess> m_Rule;
    std::unique_ptr<CNBACAttrBag> m_SubjectBag;
    std::unique_ptr<CNBACAttrBag> m_ResourceBag;
    std::unique_ptr<CNBACAttrBag> m_EnvironmentBag;
  };

  // The process-wide parser; null before NBACLibInitialize and after NBACLibTerminate.
  static CNBACRulesXmlParser* GetInstance();
  // For NBACLibInitialize and NBACLibTerminate: makes the parser with an empty cache (keeping
  // one that exists), and destroys it with every cached rule.
  static void CreateInstance();
  static void DestroyInstance();

  CNBACRulesXmlParser(const CNBACRulesXmlParser&) = delete;
  CNBACRulesXmlParser& operator=(const CNBACRulesXmlParser&) = delete;
  virtual ~CNBACRulesXmlParser();

  // The access level: the number "access-level" in the rule's resource bag (its first direct
  // child of exactly that name decides). 0 found; -1 the rule does not parse (|*out_level|
  // untouched); -2 no such number, |*out_level| 0 and "Rule doesn't contain access level
  // attributes." in |error|. A null |text| reads as the empty text.
  int GetAccessLevel(const char* text, int64_t* out_level, char* error, int error_size);
  // The cached entry of |text|, parsing it first when it is new; null when it does not parse.
  // The entry stays owned by the parser.
  CNBACParsedXml* GetParsedXml(const char* text, char* error, int error_size);

  size_t CachedCount() const { return m_Cache.size(); }

 private:
  CNBACRulesXmlParser() = default;

  std::map<std::string, std::unique_ptr<CNBACParsedXml>> m_Cache;
};

using CNBACParsedXml = CNBACRulesXmlParser::CNBACParsedXml;

// The default rule document of |access_level|: a resource bag holding the number
// "access-level" with the operator "bitand", on one line.
MuscleString BuildAccessLevelRuleXml(int64_t access_level);

#endif  // NIMBRAGENERIC_ACCESSCONTROL_CNBACRULESXMLPARSER_H_
