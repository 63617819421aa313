#include "nimbrageneric/accesscontrol/CNBACRulesXmlParser.h"

#include <cinttypes>
#include <cstring>

#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/xml/CNBXMLDomParser.h"
#include "nimbrageneric/xml/CNBXMLException.h"
#include "platform/nbos_text.h"

namespace {

std::unique_ptr<CNBACRulesXmlParser> g_parser;

constexpr char kAccessLevelName[] = "access-level";

void WriteError(char* error, int error_size, const char* text) {
  if (error != nullptr && error_size > 0) {
    nbos_strncpy(error, text, static_cast<size_t>(error_size));
  }
}

void WriteParseError(const CNBGException& e, char* error, int error_size) {
  if (error != nullptr && error_size > 0) {
    nbos_sized_sprintf(static_cast<size_t>(error_size), error,
                       "Failed to parse rule attributes Xml stream. Code=%d. CodeEx=%d. "
                       "Reason: %s.",
                       e.GetCode(), e.GetCodeEx(), e.Reason().c_str());
  }
}

}  // namespace

CNBACParsedXml::CNBACParsedXml(const char* text) {
  nbos_strncpy(m_Text, text, sizeof m_Text);
}

CNBACParsedXml::~CNBACParsedXml() = default;

int CNBACParsedXml::Parse(char* error, int error_size) {
  try {
    CNBXMLDomParser parser;
    parser.ParseMemory("NBVOLACRule", m_Text, /*strip_bom=*/false);
    m_Rule = std::make_unique<CNBACRuleAccess>(-1, -1, CNBACObjectId(0, -1, -1, MuscleString()),
                                               0, /*bag_not_owned=*/true);
    m_Rule->CreateBags(&m_SubjectBag, &m_ResourceBag, &m_EnvironmentBag);
    m_Rule->LoadFromXml(parser.GetDocument());
    return 0;
  } catch (const CNBXMLException& e) {
    if (e.GetCode() == kNBXMLErrNoModule) {
      throw;  // no fault of the text: the statement that needed the parse fails
    }
    WriteParseError(e, error, error_size);
    return -1;
  } catch (const CNBGException& e) {
    WriteParseError(e, error, error_size);
    return -1;
  }
}

CNBACRulesXmlParser* CNBACRulesXmlParser::GetInstance() { return g_parser.get(); }

void CNBACRulesXmlParser::CreateInstance() {
  if (g_parser == nullptr) {
    g_parser.reset(new CNBACRulesXmlParser());
  }
}

void CNBACRulesXmlParser::DestroyInstance() { g_parser.reset(); }

CNBACRulesXmlParser::~CNBACRulesXmlParser() = default;

int CNBACRulesXmlParser::GetAccessLevel(const char* text, int64_t* out_level, char* error,
                                        int error_size) {
  const CNBACParsedXml* entry = GetParsedXml(text, error, error_size);
  if (entry == nullptr) {
    return -1;
  }
  if (entry->GetResourceBag() != nullptr &&
      entry->GetResourceBag()->FindNumber(kAccessLevelName, out_level)) {
    return 0;
  }
  *out_level = 0;
  WriteError(error, error_size, "Rule doesn't contain access level attributes.");
  return -2;
}

CNBACParsedXml* CNBACRulesXmlParser::GetParsedXml(const char* text, char* error,
                                                  int error_size) {
  const std::string key = text == nullptr ? std::string() : std::string(text);
  const auto found = m_Cache.find(key);
  if (found != m_Cache.end()) {
    return found->second.get();
  }
  auto entry = std::make_unique<CNBACParsedXml>(key.c_str());
  if (entry->Parse(error, error_size) != 0) {
    return nullptr;
  }
  return m_Cache.emplace(key, std::move(entry)).first->second.get();
}

MuscleString BuildAccessLevelRuleXml(int64_t access_level) {
  char number[22];
  nbos_sized_sprintf(sizeof number, number, "%" PRId64, access_level);
  return MuscleString(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><RuleSpec>   "
             "<AttrBag Name=\"ResourceBag\" Operator=\"eq\">      "
             "<AttrNumeric Name=\"access-level\" Operator=\"bitand\" Value=\"") +
         number + "\"/>   </AttrBag></RuleSpec>";
}
