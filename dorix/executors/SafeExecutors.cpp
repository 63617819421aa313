// The executors of the safe commands: SAFESLIST, SAFESLOG, ADDSAFE, UPDATESAFE, DELETESAFE,
// OPENSAFE, CLOSESAFE and SAFEDETAILS.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_kdf.h"
#include "crypto/tscrypto_keyfile.h"
#include "dorix/ClientSessionHolder.h"
#include "dorix/MessageText.h"
#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Field.h"
#include "dorix/printers/PrintableSNBG.h"
#include "dorix/printers/Printers.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "records/SNBGSafeRequestRecords.h"

namespace {

// The option bits of a safe that one YES/NO parameter of ADDSAFE and UPDATESAFE sets or clears
// (the same bits the safe printers read).
struct OptionBit {
  const char* parameter;
  uint32_t bit;
};
constexpr OptionBit kOptionBits[] = {
    {"SUPPORTOLAC", 0x0001},          {"VIRUSFREE", 0x0002},
    {"USEFILECATEGORIES", 0x0010},    {"READONLYBYDEFAULT", 0x0020},
    {"TEXTONLY", 0x1000},             {"REQUIREREASON", 0x2000},
    {"REQUIRECONTENTVALIDATION", 0x4000}, {"ENFORCEEXCLUSIVEPASSWORDS", 0x8000},
};
// SHAREOPTIONS is a small number held in these bits.
constexpr uint32_t kShareOptionsMask = 0x3C0;
constexpr int kShareOptionsShift = 6;
// Every safe that ADDSAFE makes carries this option bit.
constexpr uint32_t kNewSafeOption = 0x0004;
// Direct access, which a safe cannot be given through SAFEOPTIONS.
constexpr uint32_t kDirectAccessOption = 0x0400;

// The confirmation rule of a safe by its CONFIRMATIONTYPE: 1 none, 2 opening the safe, 3
// retrieving an object, 4 every action needs a confirmation.
constexpr int16_t kConfirmationFlags[] = {0x0001, 0x0002, 0x0040, 0x0004};

// The access marks a safe shows on files by default, one YES/NO parameter each.
constexpr OptionBit kAccessMarks[] = {
    {"GETNEWFILEACCESSMARK", 0x4},
    {"GETMODIFIEDFILEACCESSMARK", 0x1},
    {"GETRETRIEVEDFILEACCESSMARK", 0x2},
};

// One parameter of ADDSAFE and UPDATESAFE and the member of the safe's details it sets; a
// parameter the statement does not give leaves the member as it is.
struct SafeParameter {
  const char* parameter;
  void (*apply)(const ExecutionContext& context, const char* name, SNBGSafeDetails& details);
};
constexpr SafeParameter kSafeParameters[] = {
    {"DESCRIPTION", [](const ExecutionContext& c, const char* n,
                       SNBGSafeDetails& d) { d.SafeDesc = param_text(c, n); }},
    {"DELAY", [](const ExecutionContext& c, const char* n,
                 SNBGSafeDetails& d) { d.SafeDelay = param_int(c, n, 0); }},
    {"LOGRETENTION", [](const ExecutionContext& c, const char* n,
                        SNBGSafeDetails& d) { d.SafeLogRetPd = param_int(c, n, 0); }},
    {"SAFEKEYTYPE", [](const ExecutionContext& c, const char* n,
                       SNBGSafeDetails& d) { d.SafeKeyType = param_int(c, n, 1); }},
    {"SIZE", [](const ExecutionContext& c, const char* n,
                SNBGSafeDetails& d) { d.MaxSafeSize = param_int(c, n, 50); }},
    {"FROMHOUR", [](const ExecutionContext& c, const char* n,
                    SNBGSafeDetails& d) { d.FromHour = static_cast<char>(param_int(c, n, 0)); }},
    {"TOHOUR", [](const ExecutionContext& c, const char* n,
                  SNBGSafeDetails& d) { d.ToHour = static_cast<char>(param_int(c, n, 24)); }},
    {"DAILYVERSIONS", [](const ExecutionContext& c, const char* n, SNBGSafeDetails& d) {
       d.DailyVersions = static_cast<char>(param_int(c, n, 0));
     }},
    {"MONTHLYVERSIONS", [](const ExecutionContext& c, const char* n, SNBGSafeDetails& d) {
       d.MonthlyVersions = static_cast<char>(param_int(c, n, 0));
     }},
    {"YEARLYVERSIONS", [](const ExecutionContext& c, const char* n, SNBGSafeDetails& d) {
       d.YearlyVersions = static_cast<char>(param_int(c, n, 0));
     }},
    {"SECURITYLEVELPARM", [](const ExecutionContext& c, const char* n, SNBGSafeDetails& d) {
       d.WSSecurityLevel = static_cast<int16_t>(param_int(c, n, 0));
     }},
    {"QUOTAOWNER", [](const ExecutionContext& c, const char* n,
                      SNBGSafeDetails& d) { d.QuotaOwner = param_text(c, n); }},
    {"FILERETENTION", [](const ExecutionContext& c, const char* n,
                         SNBGSafeDetails& d) { d.SafeObjectsRetPd = param_int(c, n, 0); }},
    {"CONFIRMATIONCOUNT", [](const ExecutionContext& c, const char* n, SNBGSafeDetails& d) {
       d.ConfirmSupervisorsCount = static_cast<uint32_t>(param_int(c, n, 0));
     }},
    {"LOCATION", [](const ExecutionContext& c, const char* n,
                    SNBGSafeDetails& d) { d.Location = param_text(c, n); }},
    {"REQUESTSRETENTION", [](const ExecutionContext& c, const char* n,
                             SNBGSafeDetails& d) { d.lRequestRetentionPeriod = param_int(c, n, 0); }},
    {"MAXFILESIZE", [](const ExecutionContext& c, const char* n,
                       SNBGSafeDetails& d) { d.MaxFileSize = param_int64(c, n, 0); }},
    {"ALLOWEDFILETYPES", [](const ExecutionContext& c, const char* n,
                            SNBGSafeDetails& d) { d.AllowedFileTypes = param_text(c, n); }},
};

// The key types of a safe keyed by a password: the request that adds one carries the password
// in the Unicode half of the key-file pair (the keyword of a key file name).
constexpr int32_t kPasswordKeyTypes[] = {2, 3};
// The most versions a safe keeps per day, month or year: what one byte carries.
constexpr int32_t kMostVersions = 127;
// The key types a safe can have.
constexpr int32_t kFirstKeyType = 1;
constexpr int32_t kLastKeyType = 4;
bool IsPasswordKeyType(int32_t key_type) {
  return std::find(std::begin(kPasswordKeyTypes), std::end(kPasswordKeyTypes), key_type) !=
         std::end(kPasswordKeyTypes);
}

// Fills |request| for ADDSAFE (|add|) or UPDATESAFE over |details|, the safe's details as they
// are (an update) or the defaults (an add): each given parameter replaces its member, and
// SAFEOPTIONS adds its bits to the option word the other parameters made, so that no bit the
// statement does not name is lost. The mask beside the extended options stays 0: it is the
// session layer's to set, no statement's.
void FillSafeRequest(const ExecutionContext& context, bool add, const SNBGSafeDetails& details,
                     SNBGSafeAddUpdateParms& request) {
  request.SafeName = param_text_or_empty(context, "SAFE");
  request.bAddSafe = add;
  request.SafeDetails = details;
  request.SafeDetails.SafeName = request.SafeName;
  for (const SafeParameter& row : kSafeParameters) {
    if (has_param(context, row.parameter)) {
      row.apply(context, row.parameter, request.SafeDetails);
    }
  }
  for (const OptionBit& option : kOptionBits) {
    if (has_param(context, option.parameter)) {
      if (param_yes(context, option.parameter, false)) {
        request.SafeDetails.Options |= option.bit;
      } else {
        request.SafeDetails.Options &= ~option.bit;
      }
    }
  }
  if (has_param(context, "SHAREOPTIONS")) {
    request.SafeDetails.Options =
        (request.SafeDetails.Options & ~kShareOptionsMask) |
        ((static_cast<uint32_t>(param_int(context, "SHAREOPTIONS", 0)) << kShareOptionsShift) &
         kShareOptionsMask);
  }
  if (has_param(context, "SAFEOPTIONS")) {
    request.SafeDetails.Options |= static_cast<uint32_t>(param_int(context, "SAFEOPTIONS", 0));
  }
  if (add) {
    request.SafeDetails.Options |= kNewSafeOption;
  }
  if (const char* password = param_text(context, "PASSWORD");
      add && password != nullptr && IsPasswordKeyType(request.SafeDetails.SafeKeyType)) {
    request.SafeDetails.i18nSafeKeyFile.AssignUTF8(password);
  }
  if (has_param(context, "CONFIRMATIONTYPE")) {
    request.SafeDetails.Flags = kConfirmationFlags[param_int(context, "CONFIRMATIONTYPE", 1) - 1];
  }
  uint16_t& marks = request.SafeDetails.DefaultDisplayAccessFlagsMask;
  for (const OptionBit& mark : kAccessMarks) {
    if (has_param(context, mark.parameter)) {
      marks = static_cast<uint16_t>(param_yes(context, mark.parameter, false) ? marks | mark.bit
                                                                              : marks & ~mark.bit);
    }
  }
  // A new safe's quota is the logged-on user's unless the statement names another owner.
  if (add && !has_param(context, "QUOTAOWNER")) {
    request.SafeDetails.QuotaOwner = ClientSessionHolder::Instance().user().c_str();
  }
}

// The values of ADDSAFE and UPDATESAFE that no safe can take, refused before anything is sent:
// a CONFIRMATIONTYPE other than 1 to 4, a SECURITYLEVELPARM outside 0 to 63, a SAFEKEYTYPE
// outside 1 to 4, hours outside 0 to 24, version counts outside 0 to 127, SHAREOPTIONS outside
// 0 to 15, a negative CONFIRMATIONCOUNT, and SAFEOPTIONS asking for direct access. 0, or
// executor_failure's -1.
int CheckSafeParameters(const ExecutionContext& context) {
  if (const int rc = check_param_range(context, "SECURITYLEVELPARM", 0, kSecurityLevelMax);
      rc != 0) {
    return rc;
  }
  if (const int rc = check_param_range(context, "SAFEKEYTYPE", kFirstKeyType, kLastKeyType);
      rc != 0) {
    return rc;
  }
  // The hours and the version counts travel in one byte each.
  if (const int rc = check_hours(context); rc != 0) {
    return rc;
  }
  for (const char* name : {"DAILYVERSIONS", "MONTHLYVERSIONS", "YEARLYVERSIONS"}) {
    if (const int rc = check_param_range(context, name, 0, kMostVersions); rc != 0) {
      return rc;
    }
  }
  // The share options are four bits of the option word; a confirmation count is not negative.
  if (const int rc =
          check_param_range(context, "SHAREOPTIONS", 0,
                            static_cast<int32_t>(kShareOptionsMask >> kShareOptionsShift));
      rc != 0) {
    return rc;
  }
  if (const int rc =
          check_param_range(context, "CONFIRMATIONCOUNT", 0, std::numeric_limits<int32_t>::max());
      rc != 0) {
    return rc;
  }
  if (has_param(context, "CONFIRMATIONTYPE")) {
    const int type = param_int(context, "CONFIRMATIONTYPE", 1);
    if (type < 1 || type > 4) {
      return executor_failure(
          "The value of the parameter CONFIRMATIONTYPE must be 1 (none), 2 (open the safe), 3 "
          "(retrieve an object) or 4 (every action).");
    }
  }
  if (has_param(context, "SAFEOPTIONS") &&
      (static_cast<uint32_t>(param_int(context, "SAFEOPTIONS", 0)) & kDirectAccessOption) != 0) {
    return executor_failure(
        "The value of the parameter SAFEOPTIONS sets 0x400 (direct access), which a safe cannot "
        "be given.");
  }
  return 0;
}

// The request-usage bits of an open (1 use an existing request, 2 send one, 4 execute it):
// those REQUESTUSAGETYPE names, else those of USEREQUEST, SENDREQUEST and EXECUTEREQUEST, and
// all three when the statement gives none of them.
int32_t OpenSafeConfirmationHandling(const ExecutionContext& c) {
  if (const char* usage = param_text(c, "REQUESTUSAGETYPE"); usage != nullptr) {
    const std::string_view word(usage);
    return word == "USEORSEND" ? 7 : word == "USEEXISTING" ? 5 : 4;
  }
  if (!has_param(c, "USEREQUEST") && !has_param(c, "SENDREQUEST") &&
      !has_param(c, "EXECUTEREQUEST")) {
    return 7;
  }
  return (param_yes(c, "USEREQUEST", false) ? 1 : 0) |
         (param_yes(c, "SENDREQUEST", false) ? 2 : 0) |
         (param_yes(c, "EXECUTEREQUEST", false) ? 4 : 0);
}

// A safe added with a PASSWORD and a KEYFILEPATH: the safe key made from the password (the
// preferred cipher's key, from the preferred digest) is written to the key file. It is written
// before the safe is asked for, so that a key file that cannot be written fails the statement
// with the vault unchanged. 0 (also when the statement gives no key file), or
// executor_failure's -1.
int WriteSafeKeyFile(const ExecutionContext& context) {
  const char* path = param_text(context, "KEYFILEPATH");
  const char* password = param_text(context, "PASSWORD");
  if (path == nullptr || *path == '\0' || password == nullptr || *password == '\0') {
    return 0;
  }
  if (NBGBoundary([] { return CNBGCryptoSvcs::GetInstance() != nullptr ? 0 : -1; }) != 0) {
    return executor_failure("Cannot write the safe key file " + printable_text(path) +
                            ": the cryptography library is not available.");
  }
  tscrypto_symkey* key = nullptr;
  int rc = tscrypto_symkey_from_data(
      tscrypto_get_preferred_alg(TSCRYPTO_CLASS_SYMMETRIC),
      tscrypto_get_preferred_alg(TSCRYPTO_CLASS_HASH), std::strlen(password),
      reinterpret_cast<const unsigned char*>(password), &key);
  if (rc == 0) {
    rc = tscrypto_keyfile_write(key, path);
  }
  tscrypto_symkey_free(&key);
  if (rc != 0) {
    const std::string why = replaced_file_refusal(path);
    return executor_failure("Cannot write the safe key file " + printable_text(path) +
                            (why.empty() ? " (Code: " + std::to_string(rc) + ")"
                                         : ": " + printable_text(why)) +
                            ".");
  }
  return 0;
}

}  // namespace

// Each safe is printed while the reply is read; none is held (unless the session server's
// safes cache takes the list).
int execute_safes_list(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGSafesListParms, SNBGSafesList, PrintableSNBGSafesList,
                                    PrintableSNBGSafe>(
      context,
      [](const ExecutionContext& c, SNBGSafesListParms& request) {
        if (const char* location = param_text(c, "LOCATION"); location != nullptr) {
          request.i18nLocation.AssignUTF8(location);
        }
        request.bIncludeSubLocations = param_yes(c, "INCLUDESUBLOCATIONS", true);
      },
      &CNBCSession::SafesList, &SNBGSafesList::Safes);
}

// The log of the safes that the session's user holds open: one line per open safe, with the time
// it was opened (OpenDate), in the order of the safes list. The values are the command's own
// fields over each safe's time (no record behind them), printed under the output clause.
int execute_safes_log(ExecutionContext& context) {
  return run_session_executor<SNBGSafesListParms, SNBGSafesList>(
      context, CacheUse::kOff,
      [](const ExecutionContext&, SNBGSafesListParms& request) {
        request.bIncludeSubLocations = true;
      },
      &CNBCSession::SafesList,
      [](ExecutionContext& c, const SNBGSafesList& result) {
        const CommandTableEntry& entry = statement_entry(c);
        std::string text;
        for (const SNBGSafe* safe : result.Safes) {
          if (safe == nullptr || safe->Opened == 0) {
            continue;
          }
          const int64_t opened_at = safe->OpenDate;
          const Field<int64_t> field("OpenDate", &opened_at, &c, nullptr);
          FieldMap fields{{"OpenDate", &field}};
          const FieldMapPrinter printer(fields, entry.name, entry, c);
          const PrintedText line = printer.Str();
          text.append(line.data(), line.size());
          text += '\n';
          fields.clear();
        }
        put_output_text(c, text);
      });
}

int execute_add_safe(ExecutionContext& context) {
  if (const int rc = CheckSafeParameters(context); rc != 0) {
    return rc;
  }
  if (const char* password = param_text(context, "PASSWORD");
      IsPasswordKeyType(param_int(context, "SAFEKEYTYPE", 1)) &&
      (password == nullptr || *password == '\0')) {
    return executor_failure(
        "A safe of SAFEKEYTYPE 2 or 3 is keyed by a password: give it with PASSWORD.");
  }
  // Another key type takes no password: one given would be dropped unless it makes the key file.
  if (const int32_t key_type = param_int(context, "SAFEKEYTYPE", kFirstKeyType);
      !IsPasswordKeyType(key_type) && has_param(context, "PASSWORD") &&
      param_text_or_empty(context, "KEYFILEPATH")[0] == '\0') {
    return executor_failure("A safe of SAFEKEYTYPE " + std::to_string(key_type) +
                            " takes no password (only SAFEKEYTYPE 2 and 3 are keyed by one): "
                            "leave PASSWORD out, or give KEYFILEPATH to write the safe key made "
                            "from it.");
  }
  // KEYFILEPATH names where the safe key made from PASSWORD goes: without a password there is
  // no key to write, and the statement would succeed without the file it names.
  if (param_text_or_empty(context, "KEYFILEPATH")[0] != '\0' &&
      param_text_or_empty(context, "PASSWORD")[0] == '\0') {
    return executor_failure(
        "KEYFILEPATH is the file to which the safe key made from PASSWORD is written: give "
        "PASSWORD too, or leave KEYFILEPATH out. Nothing was sent.");
  }
  if (const int rc = WriteSafeKeyFile(context); rc != 0) {
    return rc;
  }
  return run_session_executor<SNBGSafeAddUpdateParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeAddUpdateParms& request) {
        FillSafeRequest(c, true, SNBGSafeDetails(), request);
      },
      &CNBCSession::SafeAddUpdate,
      nullptr);
}

int execute_update_safe(ExecutionContext& context) {
  // An update sends the whole definition: what the statement does not change is taken from the
  // safe as it is now, never from the defaults.
  if (const int rc = CheckSafeParameters(context); rc != 0) {
    return rc;
  }
  // The request carries a safe's password only when it adds the safe: an update sends the key
  // file the vault names, and the safe keeps the password it has. A PASSWORD would be dropped.
  if (has_param(context, "PASSWORD")) {
    return executor_failure(
        "UPDATESAFE cannot set a safe's password: a safe of SAFEKEYTYPE 2 or 3 is given its "
        "password only when ADDSAFE adds it, and an update keeps the password the safe has. "
        "Leave PASSWORD out. Nothing was sent.");
  }
  SNBGSafeDetails current;
  return run_session_executor<SNBGSafeAddUpdateParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff, [](const ExecutionContext&, SNBGSafeAddUpdateParms&) {},
      [&](CNBCSession& session, SNBGSafeAddUpdateParms& request,
          SNBGSessionTransactionGenericResult& result) {
        SNBGSafeDetailsParms which;
        which.SafeName = param_text_or_empty(context, "SAFE");
        if (const int rc = session.GetSafeDetails(which, current); rc < 0) {
          return rc;
        }
        FillSafeRequest(context, false, current, request);
        session.DisableMDCOnce();
        return session.SafeAddUpdate(request, result);
      },
      nullptr);
}

int execute_delete_safe(ExecutionContext& context) {
  return run_session_executor<SNBGSafeDelParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeDelParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
      },
      [](CNBCSession& session, SNBGSafeDelParms& request,
         SNBGSessionTransactionGenericResult& result) { return session.SafeDel(request, result); },
      nullptr);
}

int execute_open_safe(ExecutionContext& context) {
  return run_session_executor<SNBGSafeOpenParms, SNBGSafe>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeOpenParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
        request.RequestID = -1;
        request.ConfirmationHandling = OpenSafeConfirmationHandling(c);
        if (const char* reason = param_text(c, "REQUESTREASON"); reason != nullptr) {
          request.OperationReason.AssignUTF8(reason);
        }
        const char* access = param_text(c, "REQUESTACCESSTYPE");
        request.RequestAccessType = access != nullptr && std::string_view(access) == "MULTIPLE";
        request.RequestPeriodFrom = param_date(c, "USABLEFROM");
        // The period ends with the last second of its day.
        const int64_t to = param_date(c, "USABLETO");
        request.RequestPeriodTo = to != 0 ? to + 86399 : 0;
      },
      &CNBCSession::SafeOpen,
      print_with<PrintableSNBGSafe>);
}

int execute_close_safe(ExecutionContext& context) {
  return run_session_executor<SNBGSafeCloseParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeCloseParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
      },
      &CNBCSession::SafeClose,
      nullptr);
}

int execute_safe_details(ExecutionContext& context) {
  return run_session_executor<SNBGSafeDetailsParms, SNBGSafeDetails>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGSafeDetailsParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
      },
      &CNBCSession::GetSafeDetails,
      print_with<PrintableSNBGSafeDetails>);
}
