// The printers' constructors, expanded from dorix/printers/Printers.def. Every row becomes a
// value field of the constructor's own storage (named by __COUNTER__, unique in this file) that
// is registered under its key; the rows of element lists print their lines in place, and the
// output walk runs last. The fields die with the constructor, so the map is forgotten first.
#include "dorix/printers/Printers.h"

#include <type_traits>

#include "nimbrageneric/accesscontrol/CNBACRulesXmlParser.h"

#define NB_CAT2_(A, B) A##B
#define NB_CAT_(A, B) NB_CAT2_(A, B)
#define NB_UNIQUE_(BASE) NB_CAT_(BASE, __COUNTER__)

#define NB_PRINTER(NAME, RECORD)                                              \
  NAME::NAME(const RECORD& record, const std::string& command_name,           \
             const CommandTableEntry& entry, const ExecutionContext& context, \
             PrintedText* into)                                               \
      : PrinterFrame(entry, context, into) {                                  \
    /* The rows below register every field, always in their order. */        \
    static constexpr char kRegistrationClass = 0;                             \
    SetRegistrationClass(&kRegistrationClass);                                \
    (void)record;                                                             \
    (void)command_name;
#define NB_PRINTED_BY(COMMAND)
#define NB_REGISTER_(VAR, KEY, VALUE, OWNER)                                                \
  const Field<std::remove_cvref_t<decltype(VALUE)>> VAR(KEY, &(VALUE), &context, &(OWNER)); \
  RegisterField(KEY, &VAR);
#define NB_PRINT(KEY, MEMBER) NB_REGISTER_(NB_UNIQUE_(field_), KEY, record.MEMBER, record)
#define NB_PRINT_SECRET(KEY, MEMBER) NB_PRINT(KEY, MEMBER)
#define NB_PRINT_EMBEDDED(KEY, EMBEDDED, MEMBER) \
  NB_REGISTER_(NB_UNIQUE_(field_), KEY, record.EMBEDDED.MEMBER, record.EMBEDDED)
#define NB_COMPUTE_(VALUE, VAR, KEY, TYPE, COMPUTE) \
  const TYPE VALUE = COMPUTE(record);               \
  NB_REGISTER_(VAR, KEY, VALUE, record)
#define NB_PRINT_VALUE(KEY, TYPE, COMPUTE) \
  NB_COMPUTE_(NB_UNIQUE_(value_), NB_UNIQUE_(field_), KEY, TYPE, COMPUTE)
#define NB_PRINT_ELEMENTS(LIST, PRINTER) PrintElementLines<PRINTER>(record.LIST, command_name);
#define NB_PRINTER_END()    \
  PrintRegisteredOutputs(); \
  ForgetFields();           \
  }
#include "dorix/printers/Printers.def"

Stringic FileFullPath(const SNBGFile& file) {
  Stringic path;
  if (file.Path.Length() > 0) {
    path = Stringic(file.Path.Cstr());
    path.AppendChar('\\');
  }
  if (file.FileNameNarrow.Length() > 0) {
    path.Append(file.FileNameNarrow);
  }
  return path;
}

std::vector<int64_t> RelatedObjectIdsOf(const SNBGLogOutput& log) {
  return std::vector<int64_t>(log.TempIDsVec.begin(), log.TempIDsVec.end());
}

int64_t RuleAccessLevelOf(const SNBGOlacObjectRuleDetails& rule) {
  int64_t level = -1;
  CNBACRulesXmlParser* parser = CNBACRulesXmlParser::GetInstance();
  if (parser == nullptr) {
    return level;
  }
  // The lookup's own failure text is not wanted: every outcome leaves a value to print, but for
  // a missing XML module, which the lookup throws and which fails the statement.
  char message[261] = {};
  (void)parser->GetAccessLevel(rule.AttributesXmlStream.Cstr(), &level, message,
                               static_cast<int>(sizeof message));
  return level;
}

std::vector<int16_t> VersionElementsOf(const SNBGBinVersionInfo& version) {
  std::vector<int16_t> elements;
  elements.reserve(version.ElementsArray.size());
  for (const uint16_t part : version.ElementsArray) {
    elements.push_back(static_cast<int16_t>(part));
  }
  return elements;
}

std::vector<uint16_t> LicenseVersionOf(const SNBGLicenseInformationOutput& license) {
  return std::vector<uint16_t>(license.LicenseVersion.begin(), license.LicenseVersion.end());
}

std::vector<uint16_t> LicenseVersionOf(const SNBGGetLicenseInformationOutput& report) {
  return LicenseVersionOf(report.LicenseInformation);
}
