// The result printers: one class per printed record type, PrintableSNBG<Name> over SNBG<Name>,
// each declared from its definition in dorix/printers/Printers.def.
//
//   const CommandTableEntry& entry = kCommandTable[context.command_index];
//   PrintableSNBGLogonInfo printer(logon_info, entry.name, entry, context);  // prints here
//   put_printed_output(context, printer);
//
// A printer prints while it is constructed (dorix/printers/PrintableSNBG.h says how) and keeps
// only its text; the record, the entry and the context must stay valid until the constructor
// returns. The command name is passed on to element printers and otherwise not read. A printer
// given |into| appends its text there (PrinterFrame says how).
#ifndef DORIX_PRINTERS_PRINTERS_H_
#define DORIX_PRINTERS_PRINTERS_H_

#include <string>
#include <vector>

#include "dorix/printers/PrintableSNBG.h"
#include "records/SNBGBackupRecords.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGCredFileInfoRecords.h"
#include "records/SNBGFileBlockRecords.h"
#include "records/SNBGFileRecords.h"
#include "records/SNBGFindUserRecords.h"
#include "records/SNBGGroupRecords.h"
#include "records/SNBGIpAddressesList.h"
#include "records/SNBGLdapRecords.h"
#include "records/SNBGLogRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGNotificationRecords.h"
#include "records/SNBGRequestRecords.h"
#include "records/SNBGRuleRecords.h"
#include "records/SNBGSafeAreaRecords.h"
#include "records/SNBGSafeResultRecords.h"
#include "records/SNBGSessionControlRecords.h"
#include "records/SNBGSessionRecords.h"
#include "records/SNBGProvisioningRecords.h"
#include "records/SNBGUserDetailsRecords.h"
#include "records/SNBGVaultRecords.h"

#define NB_PRINTER(NAME, RECORD)                                                                \
  class NAME final : public PrinterFrame {                                                      \
   public:                                                                                      \
    using Record = RECORD;                                                                      \
    NAME(const RECORD& record, const std::string& command_name, const CommandTableEntry& entry, \
         const ExecutionContext& context, PrintedText* into = nullptr);                         \
  };
#define NB_PRINTED_BY(COMMAND)
#define NB_PRINT(KEY, MEMBER)
#define NB_PRINT_EMBEDDED(KEY, EMBEDDED, MEMBER)
#define NB_PRINT_VALUE(KEY, TYPE, COMPUTE)
#define NB_PRINT_SECRET(KEY, MEMBER)
#define NB_PRINT_ELEMENTS(LIST, PRINTER)
#define NB_PRINTER_END()
#include "dorix/printers/Printers.def"

// The full path of a file entry: its folder and a backslash when the folder is not empty, then
// its name; the empty text when both are empty.
Stringic FileFullPath(const SNBGFile& file);

// The access level of a rule: the number "access-level" of its attribute document's resource
// bag; 0 when the document parses without one; -1 when it does not parse (an empty document
// included) or the rules parser is not there.
int64_t RuleAccessLevelOf(const SNBGOlacObjectRuleDetails& rule);

// The five related object ids of an audit record, in their order.
std::vector<int64_t> RelatedObjectIdsOf(const SNBGLogOutput& log);

// The issuer's client version of a safe event, its four parts as the reply brought them; and
// the four parts of its embedded version record (dorix/printers/SafeAreaPrinterValues.cpp).
std::vector<uint16_t> IssuerClientVersionOf(const SNBGSafeEvent& event);
std::vector<int16_t> EventVersionElementsOf(const SNBGSafeEvent& event);

// The four parts of a version record, in the record's order, as signed 16-bit numbers.
std::vector<int16_t> VersionElementsOf(const SNBGBinVersionInfo& version);

// The four parts of a licence's version, in the record's order; of a licence report, those of
// its licence summary.
std::vector<uint16_t> LicenseVersionOf(const SNBGLicenseInformationOutput& license);
std::vector<uint16_t> LicenseVersionOf(const SNBGGetLicenseInformationOutput& report);

// A copy of every byte of a record's fixed byte array, zero bytes included, for a printer that
// registers the array; the file keys go into a buffer that wipes itself.
template <auto Member, typename Record>
std::vector<char> ByteCopyOf(const Record& record) {
  const auto& bytes = (record.*Member).bytes;
  return std::vector<char>(bytes.begin(), bytes.end());
}
template <auto Member, typename Record>
CNBGDestructableBuffer WipedCopyOf(const Record& record) {
  const auto& bytes = (record.*Member).bytes;
  return CNBGDestructableBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

#endif  // DORIX_PRINTERS_PRINTERS_H_
