// The executors of the audit-log commands: INSPECTFILE (the log of one file), INSPECTUSER (of
// one user) and INSPECTSAFE (the summary log of the safes and users that match). INSPECTFILE
// and INSPECTSAFE print each audit record once the record after it is read (a paired event is
// joined into one line) and hold none; the user's log is held (its reply must come indexed).
#include <string>
#include <string_view>

#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Printers.h"
#include "records/SNBGLogRecords.h"

namespace {

// LOGDAYS as the vault reads it: the number of days, or "" for every record.
Stringic LogDays(const ExecutionContext& c) {
  return has_param(c, "LOGDAYS") ? Stringic(std::to_string(param_int(c, "LOGDAYS", 0)).c_str())
                                 : Stringic();
}

}  // namespace

int execute_inspect_file(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGFileLogParms, SNBGLogOutputList, PrintableSNBGLogOutputList,
                                    PrintableSNBGLogOutput>(
      context,
      [](const ExecutionContext& c, SNBGFileLogParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
        const std::string path =
            std::string(param_text_or_empty(c, "FOLDER")) + "\\" + param_text_or_empty(c, "FILE");
        request.FileName = CNBGVaultFileName(path.c_str());
        request.LogDays = LogDays(c);
      },
      &CNBCSession::FileLog, &SNBGLogOutputList::LogOutputs);
}

int execute_inspect_user(ExecutionContext& context) {
  return run_session_executor<SNBGUserLogParms, SNBGLogOutputList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGUserLogParms& request) {
        request.UserName = param_text_or_empty(c, "USER");
        request.i18nUserName.AssignUTF8(param_text_or_empty(c, "USER"));
        request.LogDays = LogDays(c);
      },
      &CNBCSession::UserLog,
      print_with<PrintableSNBGLogOutputList>);
}

namespace {

// |text| with every occurrence of |separator| replaced by 0x1E, the separator the vault reads.
void SeparatedInto(CNBGI18NString& to, const char* text, const char* separator) {
  const std::string_view value(text != nullptr ? text : "");
  const std::string_view from(separator != nullptr ? separator : "");
  std::string out;
  size_t at = 0;
  while (at < value.size()) {
    if (!from.empty() && value.substr(at, from.size()) == from) {
      out += '\x1e';
      at += from.size();
    } else {
      out += value[at++];
    }
  }
  to.AssignUTF8(out.c_str());
}

}  // namespace

int execute_inspect_safe(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGSumLogParms, SNBGLogOutputList, PrintableSNBGLogOutputList,
                                    PrintableSNBGLogOutput>(
      context,
      [](const ExecutionContext& c, SNBGSumLogParms& request) {
        request.LogDays = param_int(c, "LOGDAYS", 0);
        request.LogAlert = param_yes(c, "ALERTSONLY", false);
        request.Refresh = true;
        request.SafePattern.AssignUTF8(param_text_or_empty(c, "SAFEPATTERN"));
        request.UserPattern.AssignUTF8(param_text_or_empty(c, "USERPATTERN"));
        request.FromDate = param_date(c, "FROMDATE");
        request.ToDate = param_date(c, "TODATE");
        request.FileName.AssignUTF8(param_text_or_empty(c, "FILENAME"));
        request.LogSumOptions = param_int(c, "OPTIONS", 0);
        request.LogSumFilterMsgCodes.AssignUTF8(param_text_or_empty(c, "CODES"));
        request.MaxRecordsToOutput = param_int(c, "MAXRECORDS", -1);
        request.UserTypesRegExp.AssignUTF8(param_text_or_empty(c, "USERTYPE"));
        const char* separator = param_text(c, "CATEGORIESSEPERATOR");
        SeparatedInto(request.VaultFileCategoriesNamesFilter, param_text(c, "CATEGORIESNAMES"),
                      separator);
        SeparatedInto(request.VaultFileCategoriesValuesFilter, param_text(c, "CATEGORIESVALUES"),
                      separator);
        if (const char* type = param_text(c, "CATEGORYFILTERTYPE"); type != nullptr) {
          request.VaultFileCategoriesFilterType = std::string(type) == "OR" ? 0 : 1;
        }
        request.RequestID = param_int(c, "REQUESTID", -1);
      },
      &CNBCSession::SumLog, &SNBGLogOutputList::LogOutputs);
}
