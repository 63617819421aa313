// ExecutorParameters: how an executor reads the validated parameters of its statement, and how
// it fails with a text of its own.
//
//   const char* safe = param_text(context, "SAFE");          // null when not given
//   const int32_t port = param_int(context, "PORT", 1858);
//   const bool trust = param_yes(context, "TRUSTSSC", false);
//   if (too_long) return executor_failure("The value of the parameter VAULT is too long. ...");
//
// Validation has typed every parameter and added the defaults of the command table, so an
// executor reads values, it does not check their syntax again.
#ifndef DORIX_EXECUTORS_EXECUTORPARAMETERS_H_
#define DORIX_EXECUTORS_EXECUTORPARAMETERS_H_

#include <cstdint>
#include <string>

#include "dorix/CommandTable.h"
#include "dorix/ExecutionContext.h"

// The zero-terminated text of parameter |name|, or null when the statement has none.
[[nodiscard]] const char* param_text(const ExecutionContext& context, const char* name);
// The text, or "" when the statement has none.
[[nodiscard]] const char* param_text_or_empty(const ExecutionContext& context, const char* name);

// The file a statement names: SAFE, FOLDER and FILE into the request's SafeName, Folder and
// FileName, each empty when not given.
template <typename Request>
void read_file_location(const ExecutionContext& context, Request& request) {
  request.SafeName = param_text_or_empty(context, "SAFE");
  request.Folder = param_text_or_empty(context, "FOLDER");
  request.FileName = param_text_or_empty(context, "FILE");
}
[[nodiscard]] bool has_param(const ExecutionContext& context, const char* name);
// A kInt parameter's value, or |fallback| when it is absent.
[[nodiscard]] int32_t param_int(const ExecutionContext& context, const char* name,
                                int32_t fallback);
[[nodiscard]] int64_t param_int64(const ExecutionContext& context, const char* name,
                                  int64_t fallback);
// A kYesNo parameter: true for YES, |fallback| when it is absent.
[[nodiscard]] bool param_yes(const ExecutionContext& context, const char* name, bool fallback);

// A kDate parameter (dd/mm/yyyy) as the local time of that day's start, in seconds since 1970;
// 0 when it is absent.
[[nodiscard]] int64_t param_date(const ExecutionContext& context, const char* name);

// The command table entry of the running statement.
[[nodiscard]] const CommandTableEntry& statement_entry(const ExecutionContext& context);

// Records |text| as the thread's newest error (component "DORX", not logged: it may name what
// the user typed) and returns -1, which the session server turns into a failed reply with the
// text as its message.
int executor_failure(const std::string& text);

// Why a file that is written whole (into a new file beside it, renamed over it) cannot be put at
// |path|, for the message of a refused write: "it is a symbolic link", "it is a folder", "it is
// not a regular file" (links and other non-files are refused, never written through), "the
// folder F does not exist", "F is not a folder", or the system's reason why F takes no new file.
// "" when none of these is seen.
[[nodiscard]] std::string replaced_file_refusal(const char* path);

// "The value of the parameter NAME is too long. The maximum allowed length is N." when the
// text of parameter |name| is longer than |max_chars| characters (UTF-8 characters are counted,
// not bytes): executor_failure's -1. 0 otherwise, also when the parameter is absent.
[[nodiscard]] int check_param_length(const ExecutionContext& context, const char* name,
                                     size_t max_chars);

// "The value of the parameter NAME must be from LOW to HIGH." when the kInt parameter |name| is
// given outside |low| to |high|: executor_failure's -1. 0 otherwise, also when it is absent.
[[nodiscard]] int check_param_range(const ExecutionContext& context, const char* name, int32_t low,
                                    int32_t high);

// FROMHOUR and TOHOUR bound a daily period by hours of the day, 0 to 24; the period travels in
// one byte each, which would carry another value as some other hour. check_param_range of both:
// 0, or executor_failure's -1.
[[nodiscard]] int check_hours(const ExecutionContext& context);

// SECURITYLEVELPARM of ADDSAFE, UPDATESAFE and ADDNETWORKAREA names network areas by their six
// bits (internal, external, public, highly secured, secured, unsecured): 0 to this.
inline constexpr int32_t kSecurityLevelMax = 63;

// The safe permission parameters of ADDOWNER, UPDATEOWNER and ADDRULE, and the bit of a safe
// owner's permissions (its AuthsMask, a rule's access level) that each one stands for.
struct SafePermissionParameter {
  const char* parameter;
  int32_t bit;
};
inline constexpr SafePermissionParameter kSafePermissionParameters[] = {
    {"RETRIEVE", 0x2},
    {"STORE", 0x4},
    {"DELETE", 0x8},
    {"ADMINISTER", 0x10},
    {"SUPERVISE", 0x20},
    {"BACKUP", 0x40},
    {"MANAGEOWNERS", 0x80},
    {"ACCESSNOCONFIRMATION", 0x100},
    {"VALIDATESAFECONTENT", 0x200},
    {"LIST", 0x400},
    {"USEPASSWORD", 0x800},
    {"UPDATEOBJECTPROPERTIES", 0x1000},
    {"INITIATERKVCHANGE", 0x2000},
    {"INITIATERKVCHANGEWITHMANUALPASSWORD", 0x4000},
    {"CREATEFOLDER", 0x8000},
    {"DELETEFOLDER", 0x10000},
    {"MOVEFROM", 0x20000},
    {"MOVEINTO", 0x40000},
    {"VIEWAUDIT", 0x80000},
    {"VIEWPERMISSIONS", 0x100000},
    {"EVENTSLIST", 0x200000},
    {"ADDEVENTS", 0x400000},
    {"CREATEOBJECT", 0x800000},
    {"UNLOCKOBJECT", 0x1000000},
    {"RENAMEOBJECT", 0x2000000},
};

#endif  // DORIX_EXECUTORS_EXECUTORPARAMETERS_H_
