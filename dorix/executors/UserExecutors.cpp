// The executors of the user commands: ADDUSER, UPDATEUSER, DELETEUSER, USERDETAILS, USERSLIST,
// RENAMEUSER, SETPASSWORD, LOCK and UNLOCK.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "dorix/ClientSessionHolder.h"
#include "dorix/MessageText.h"
#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Printers.h"
#include "records/SNBGLogRecords.h"
#include "records/SNBGUserDetailsRecords.h"
#include "records/SNBGUserRecords.h"

namespace {

// One parameter of ADDUSER and UPDATEUSER and the member of the user's details it sets; a
// parameter the statement does not give leaves the member as it is.
struct UserParameter {
  const char* parameter;
  void (*apply)(const ExecutionContext& context, const char* name, SNBGUserDetails& details);
};

#define NB_USER_TEXT(PARAMETER, MEMBER)                                           \
  {                                                                               \
    PARAMETER, [](const ExecutionContext& c, const char* n, SNBGUserDetails& d) { \
      d.MEMBER = param_text_or_empty(c, n);                                       \
    }                                                                             \
  }
#define NB_USER_FLAG(PARAMETER, MEMBER)                                           \
  {                                                                               \
    PARAMETER, [](const ExecutionContext& c, const char* n, SNBGUserDetails& d) { \
      d.MEMBER = param_yes(c, n, false);                                          \
    }                                                                             \
  }
constexpr UserParameter kUserParameters[] = {
    {"RETENTION", [](const ExecutionContext& c, const char* n,
                     SNBGUserDetails& d) { d.UserRetPd = param_int(c, n, 0); }},
    NB_USER_FLAG("USERSADMIN", bUsersAdmin),
    NB_USER_FLAG("SAFESADMIN", bSafesAdmin),
    NB_USER_FLAG("NETWORKSADMIN", bStationsAdmin),
    NB_USER_FLAG("RULESADMIN", bRulesAdmin),
    NB_USER_TEXT("KEYFILENAME", KeyFileName),
    {"FROMHOUR", [](const ExecutionContext& c, const char* n,
                    SNBGUserDetails& d) { d.FromHour = static_cast<char>(param_int(c, n, 0)); }},
    {"TOHOUR", [](const ExecutionContext& c, const char* n,
                  SNBGUserDetails& d) { d.ToHour = static_cast<char>(param_int(c, n, 24)); }},
    {"EXPIRATIONDATE", [](const ExecutionContext& c, const char* n,
                          SNBGUserDetails& d) { d.Expdt = param_date(c, n); }},
    {"QUOTA", [](const ExecutionContext& c, const char* n,
                 SNBGUserDetails& d) { d.nQuota = param_int(c, n, -1); }},
    NB_USER_TEXT("FIRSTNAME", PersonalDetails.FirstName),
    NB_USER_TEXT("MIDDLENAME", PersonalDetails.MiddleName),
    NB_USER_TEXT("LASTNAME", PersonalDetails.LastName),
    NB_USER_TEXT("WORKPHONE", PersonalDetails.WorkPhone),
    NB_USER_TEXT("HOMEPHONE", PersonalDetails.HomePhone),
    NB_USER_TEXT("CELLULAR", PersonalDetails.Cellular),
    NB_USER_TEXT("FAX", PersonalDetails.Fax),
    NB_USER_TEXT("PAGER", PersonalDetails.Pager),
    NB_USER_TEXT("HEMAIL", PersonalDetails.Email1),
    NB_USER_TEXT("BEMAIL", PersonalDetails.Email2),
    NB_USER_TEXT("OEMAIL", PersonalDetails.Email3),
    NB_USER_TEXT("HOMEPAGE", PersonalDetails.HomePage),
    NB_USER_TEXT("JOBTITLE", PersonalDetails.JobTitle),
    NB_USER_TEXT("ORGANIZATION", PersonalDetails.Organization),
    NB_USER_TEXT("DEPARTMENT", PersonalDetails.Department),
    NB_USER_TEXT("PROFESSION", PersonalDetails.Profession),
    NB_USER_TEXT("HOMESTREET", PersonalDetails.HomeStreet),
    NB_USER_TEXT("HOMECITY", PersonalDetails.HomeCity),
    NB_USER_TEXT("HOMESTATE", PersonalDetails.HomeState),
    NB_USER_TEXT("HOMECOUNTRY", PersonalDetails.HomeCountry),
    NB_USER_TEXT("HOMEZIP", PersonalDetails.HomeZip),
    NB_USER_TEXT("WORKSTREET", PersonalDetails.JobStreet),
    NB_USER_TEXT("WORKCITY", PersonalDetails.JobCity),
    NB_USER_TEXT("WORKSTATE", PersonalDetails.JobState),
    NB_USER_TEXT("WORKCOUNTRY", PersonalDetails.JobCountry),
    NB_USER_TEXT("WORKZIP", PersonalDetails.JobZip),
    NB_USER_TEXT("NOTES", PersonalDetails.Notes),
};
#undef NB_USER_TEXT
#undef NB_USER_FLAG

// The YES/NO parameters that set or clear one bit of a word of the user's details.
struct UserBit {
  const char* parameter;
  uint32_t bit;
};
// Of UserAuths (the four administrator rights travel in their own flags).
constexpr UserBit kAuthorizationBits[] = {
    {"CATEGORIESADMIN", 0x10}, {"AUDITADMIN", 0x20},        {"BACKUPADMIN", 0x200},
    {"RESTOREADMIN", 0x400},   {"RESETPASSWORD", 0x800000}, {"ACTIVATEUSERS", 0x1000000},
};
// Of Options.
constexpr UserBit kOptionBits[] = {
    {"PASSWORDNEVEREXPIRES", 0x1},
    {"CHANGEPASSWORD", 0x2},
    {"GATEWAYACCOUNT", 0x80},
    {"DISABLED", 0x400},
    {"ENABLECOMPONENTMONITORING", 0x4000000},
};
// The option bit that ADDUSER takes over from its OPTIONS parameter.
constexpr uint32_t kOptionsTakenOver = 0x2000000;
// The words of AUTHTYPE and their method bits of AuthType; 0x8 asks for the SecurID step.
struct AuthWord {
  const char* word;
  uint16_t bit;
};
constexpr AuthWord kAuthWords[] = {
    {"PASSAUTH", 0x1}, {"PKIAUTH", 0x4}, {"NTAUTH", 0x80}, {"RADIUSAUTH", 0x100}};
constexpr uint16_t kAuthMethods = 0x1 | 0x4 | 0x80 | 0x100;
constexpr uint16_t kAuthSecurId = 0x8;

template <typename Word>
void ApplyBits(const ExecutionContext& context, const UserBit* bits, size_t count, Word& word) {
  for (size_t i = 0; i < count; ++i) {
    if (has_param(context, bits[i].parameter)) {
      if (param_yes(context, bits[i].parameter, false)) {
        word |= static_cast<Word>(bits[i].bit);
      } else {
        word &= static_cast<Word>(~bits[i].bit);
      }
    }
  }
}

// Fills |request| for ADDUSER (|add|) or UPDATEUSER over |details|, the user's details as they
// are (an update) or the defaults (an add).
void FillUserRequest(const ExecutionContext& context, bool add, const SNBGUserDetails& details,
                     SNBGUserAddUpdParms& request) {
  request.UserDetails = details;
  SNBGUserDetails& d = request.UserDetails;
  d.UserName = param_text_or_empty(context, "DESTUSER");
  for (const UserParameter& row : kUserParameters) {
    if (has_param(context, row.parameter)) {
      row.apply(context, row.parameter, d);
    }
  }
  ApplyBits(context, kAuthorizationBits, std::size(kAuthorizationBits), d.UserAuths);
  ApplyBits(context, kOptionBits, std::size(kOptionBits), d.Options);
  if (add && has_param(context, "OPTIONS")) {
    d.Options |= static_cast<int32_t>(static_cast<uint32_t>(param_int(context, "OPTIONS", 0)) &
                                      kOptionsTakenOver);
  }
  uint16_t auth = static_cast<uint16_t>(d.AuthType);
  if (const char* word = param_text(context, "AUTHTYPE"); word != nullptr) {
    auth &= static_cast<uint16_t>(~kAuthMethods);
    for (const AuthWord& w : kAuthWords) {
      if (std::strcmp(word, w.word) == 0) {
        auth |= w.bit;
      }
    }
  } else if (add) {
    auth |= kAuthWords[0].bit;  // a new user logs on with a password unless told otherwise
  }
  if (has_param(context, "REQUIRESECURIDAUTH")) {
    auth = param_yes(context, "REQUIRESECURIDAUTH", false)
               ? static_cast<uint16_t>(auth | kAuthSecurId)
               : static_cast<uint16_t>(auth & ~kAuthSecurId);
  }
  d.AuthType = static_cast<int16_t>(auth);
  // The location travels beside the details; an update keeps the user where it is.
  if (const char* location = param_text(context, "LOCATION"); location != nullptr) {
    request.LocationI18N.AssignUTF8(location);
  } else {
    request.Location = details.Location;
    request.LocationI18N = details.i18nLocation;
  }
  if (const char* password = param_text(context, "PASSWORD"); password != nullptr) {
    request.Password = destructablestring(password);
  }
}

// The client interfaces of a list: a type's AllowedClients separates them by 0x1E, an
// AUTHORIZEDINTERFACES by commas (0x1E taken too); blanks around a name are dropped, empty
// names are none.
std::vector<std::string> InterfaceNames(std::string_view list) {
  std::vector<std::string> names;
  size_t from = 0;
  while (from <= list.size()) {
    const size_t end = std::min(list.find_first_of(",\x1E", from), list.size());
    std::string_view name = list.substr(from, end - from);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) {
      names.emplace_back(name);
    }
    from = end + 1;
  }
  return names;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

// Bit 0 of a licensed type's option flag marks the vault's default user type.
constexpr int64_t kDefaultUserType = 0x1;

// The user type of ADDUSER and UPDATEUSER checked against the vault's licence report, before the
// user is added or changed: USERTYPENAME names a type of the report (compared without regard to
// case), whose id the user gets; without it the user's own type stands (an update's current
// type, else the vault's default type). AUTHORIZEDINTERFACES names the interfaces the user may
// use, each one the type allows; the user's forbidden interfaces (NonAllowedClients) are then
// the type's other interfaces, comma-separated, in the report's order. A statement with neither
// parameter asks nothing and leaves the type and the forbidden interfaces as they are (0 for a
// new user: the vault's default type, with every interface of it). An update that moves the
// user to another type without AUTHORIZEDINTERFACES keeps the interfaces the user was allowed
// that the new type has, and forbids the new type's others: a move never opens an interface
// that nothing authorised. It is refused when none of them is left, or when the user's current
// type is not in the report (what it allowed is then unknown). 0, the transaction's negative
// result, or executor_failure's -1.
int ApplyUserType(CNBCSession& session, const ExecutionContext& context, bool update,
                  SNBGUserDetails& d) {
  const char* type_name = param_text(context, "USERTYPENAME");
  const char* authorized = param_text(context, "AUTHORIZEDINTERFACES");
  if (type_name == nullptr && authorized == nullptr) {
    return 0;
  }
  SNBGGetLicenseInformationParms parms;
  SNBGGetLicenseInformationOutput report;
  if (const int rc = session.GetLicenseInformation(parms, report); rc < 0) {
    return rc;
  }
  std::vector<std::string> types;
  const SNBGLicensedUserTypeInformationOutput* type = nullptr;
  const SNBGLicensedUserTypeInformationOutput* fallback = nullptr;
  const SNBGLicensedUserTypeInformationOutput* current = nullptr;
  for (const SNBGLicensedUserTypeInformationOutput* t : report.LicensedUserTypeInformations) {
    if (t == nullptr) {
      continue;
    }
    types.emplace_back(t->UserTypeName.Cstr());
    if (d.UserTypeId != 0 && t->UserTypeID == d.UserTypeId) {
      current = t;
    }
    if (type_name != nullptr ? SameName(t->UserTypeName.Cstr(), type_name)
                             : d.UserTypeId != 0 && t->UserTypeID == d.UserTypeId) {
      type = t;
    }
    if (fallback == nullptr && (t->UserTypeOptionFlag & kDefaultUserType) != 0) {
      fallback = t;
    }
  }
  if (type == nullptr && type_name != nullptr) {
    return executor_failure(std::string("The vault knows no user type ") + type_name +
                            " (its user types: " + Joined(types) + ").");
  }
  if (type == nullptr && d.UserTypeId != 0) {
    return executor_failure("The user's type (id " + std::to_string(d.UserTypeId) +
                            ") is not in the vault's licence report (its user types: " +
                            Joined(types) + "): name one with USERTYPENAME.");
  }
  if (type == nullptr) {
    type = fallback;
  }
  if (type == nullptr) {
    return executor_failure(
        "The vault's licence report names no default user type (its user types: " +
        Joined(types) + "): name one with USERTYPENAME.");
  }
  if (d.UserTypeId == 0) {
    current = fallback;
  }
  const bool moved = update && current != type;
  const int32_t from_id = d.UserTypeId;
  d.UserTypeId = type->UserTypeID;
  const auto has = [](const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return SameName(n, name); });
  };
  const std::vector<std::string> allowed = InterfaceNames(type->AllowedClients.Cstr());
  std::vector<std::string> given;
  if (authorized != nullptr) {
    given = InterfaceNames(authorized);
  } else if (!moved) {
    return 0;
  } else if (current == nullptr) {
    return executor_failure("The user's type (id " + std::to_string(from_id) +
                            ") is not in the vault's licence report, so the interfaces it "
                            "allowed the user cannot be carried to the user type " +
                            std::string(type->UserTypeName.Cstr()) +
                            ": name them with AUTHORIZEDINTERFACES.");
  } else {
    // The interfaces the user may use now are its type's that are not forbidden to it.
    const std::vector<std::string> forbidden_now =
        InterfaceNames(d.GetNonAllowedClientsI18N().GetUTF8());
    std::vector<std::string> kept;
    for (const std::string& name : InterfaceNames(current->AllowedClients.Cstr())) {
      if (!has(forbidden_now, name)) {
        (has(allowed, name) ? given : kept).push_back(name);
      }
    }
    if (given.empty()) {
      return executor_failure("The user type " + std::string(type->UserTypeName.Cstr()) +
                              " has none of the interfaces the user may use now (" + Joined(kept) +
                              "; it allows: " + Joined(allowed) +
                              "): name the user's interfaces with AUTHORIZEDINTERFACES.");
    }
  }
  for (const std::string& name : given) {
    if (!has(allowed, name)) {
      return executor_failure("The user type " + std::string(type->UserTypeName.Cstr()) +
                              " does not allow the interface " + name +
                              " (it allows: " + Joined(allowed) + ").");
    }
  }
  std::string forbidden;
  for (const std::string& name : allowed) {
    if (!has(given, name)) {
      forbidden += (forbidden.empty() ? "" : ",") + name;
    }
  }
  d.NonAllowedClients = forbidden.c_str();
  d.i18nNonAllowedClients.Clear();
  return 0;
}

void PrintUserDetails(ExecutionContext& context, const SNBGUserDetailsEX& result) {
  print_with<PrintableSNBGUserDetails>(context, result.Details);
}

}  // namespace

int execute_add_user(ExecutionContext& context) {
  if (const int rc = check_hours(context); rc != 0) {
    return rc;
  }
  return run_session_executor<SNBGUserAddUpdParms, SNBGUserDetailsEX>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGUserAddUpdParms& request) {
        FillUserRequest(c, true, SNBGUserDetails(), request);
      },
      [&](CNBCSession& session, SNBGUserAddUpdParms& request, SNBGUserDetailsEX& result) {
        if (const int rc = ApplyUserType(session, context, false, request.UserDetails); rc < 0) {
          return rc;
        }
        return session.UserAdd(request, result);
      },
      nullptr);
}

int execute_update_user(ExecutionContext& context) {
  if (const int rc = check_hours(context); rc != 0) {
    return rc;
  }
  // An update sends the whole account: what the statement does not change is taken from the
  // user as it is now, never from the defaults.
  return run_session_executor<SNBGUserAddUpdParms, SNBGUserDetailsEX>(
      context, CacheUse::kOff, [](const ExecutionContext&, SNBGUserAddUpdParms&) {},
      [&](CNBCSession& session, SNBGUserAddUpdParms& request, SNBGUserDetailsEX& result) {
        SNBGUserParms which;
        which.Name = param_text_or_empty(context, "DESTUSER");
        SNBGUserDetailsEX current;
        if (const int rc = session.UserDetails(which, current); rc < 0) {
          return rc;
        }
        FillUserRequest(context, false, current.Details, request);
        if (const int rc = ApplyUserType(session, context, true, request.UserDetails); rc < 0) {
          return rc;
        }
        return session.UserUpdate(request, result);
      },
      nullptr);
}

int execute_delete_user(ExecutionContext& context) {
  return run_session_executor<SNBGUserParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGUserParms& request) {
        request.Name = param_text_or_empty(c, "DESTUSER");
      },
      &CNBCSession::UserDelete,
      nullptr);
}

int execute_user_details(ExecutionContext& context) {
  return run_session_executor<SNBGUserParms, SNBGUserDetailsEX>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGUserParms& request) {
        request.Name = param_text_or_empty(c, "DESTUSER");
      },
      &CNBCSession::UserDetails,
      PrintUserDetails);
}

// Each user is printed while the reply is read; none is held.
int execute_users_list(ExecutionContext& context) {
  return run_streamed_list_executor<SNBGUsersListParms, SNBGUsersList, PrintableSNBGUsersList,
                                    PrintableSNBGUser>(
      context,
      [](const ExecutionContext& c, SNBGUsersListParms& request) {
        if (const char* location = param_text(c, "LOCATION"); location != nullptr) {
          request.Location = location;
        }
        request.UserPattern = param_text_or_empty(c, "USERPATTERN");
        request.IncludeSubLocations = param_yes(c, "INCLUDESUBLOCATIONS", false);
        request.ExcludeDisabledUsers = !param_yes(c, "INCLUDEDISABLEDUSERS", true);
        request.OnlyKnownUsers = param_yes(c, "ONLYKNOWNUSERS", false);
      },
      &CNBCSession::UsersList, &SNBGUsersList::Users);
}

int execute_rename_user(ExecutionContext& context) {
  return run_session_executor<SNBGUserRenameParms, SNBGUserDetailsEX>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGUserRenameParms& request) {
        request.UserName = param_text_or_empty(c, "DESTUSER");
        request.NewUserName = param_text_or_empty(c, "NEWNAME");
      },
      &CNBCSession::UserRename,
      PrintUserDetails);
}

// The session's own user changes its password; the request names no user, so the vault takes
// the session's.
int execute_set_password(ExecutionContext& context) {
  return run_session_executor<SNBGUserSetPasswordParms, SNBGUserSecuiryQuestionsList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGUserSetPasswordParms& request) {
        request.Password = destructablestring(param_text_or_empty(c, "PASSWORD"));
        request.NewPassword = destructablestring(param_text_or_empty(c, "NEWPASSWORD"));
      },
      [](CNBCSession& session, SNBGUserSetPasswordParms& request,
         SNBGUserSecuiryQuestionsList& result) { return session.UserSetPassword(request, result); },
      nullptr);
}

// LOCK and UNLOCK act on the session's own user: their requests name the user under which the
// session logged on, whatever the statement says. A USER that names another user is refused
// before anything is sent (names compare as the session's selectors do), so that a statement
// never reports a lock or an unlock of a user it did not touch.
int refuse_other_user(const ExecutionContext& context) {
  const ClientSessionHolder& sessions = ClientSessionHolder::Instance();
  const char* user = param_text(context, "USER");
  if (sessions.NamesOwnUser(user)) {
    return 0;
  }
  const char* command = statement_entry(context).name;
  return executor_failure(std::string(command) + " acts on the session's own user [" +
                          printable_text(sessions.user()) + "], not on user [" +
                          printable_text(user) + "]; nothing was sent. To " +
                          (std::strcmp(command, "LOCK") == 0 ? "lock" : "unlock") +
                          " another user, log on as that user.");
}

int execute_lock(ExecutionContext& context) {
  if (const int refused = refuse_other_user(context); refused != 0) {
    return refused;
  }
  return run_session_executor<SNBGUserParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGUserParms& request) {
        request.Name = param_text_or_empty(c, "USER");
      },
      [](CNBCSession& session, SNBGUserParms& request,
         SNBGSessionTransactionGenericResult& result) { return session.UserLock(request, result); },
      nullptr);
}

// The unlock of the session's own user: the statement gives no password, so the session's
// credential file (LOGON LOGONFILE=...) proves the user's identity again (a Windows-authentication
// session proves it with a new ticket); a session logged on with a typed password has nothing to
// prove it with, and its failure says so and what to do.
int execute_unlock(ExecutionContext& context) {
  if (const int refused = refuse_other_user(context); refused != 0) {
    return refused;
  }
  const int rc = run_session_executor<SNBGUserUnlockParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff, [](const ExecutionContext&, SNBGUserUnlockParms&) {},
      &CNBCSession::UserUnlock, nullptr);
  ClientSessionHolder& sessions = ClientSessionHolder::Instance();
  if (rc < 0 && CNBGError::Current().GetCount() == 0 && sessions.Current() != nullptr &&
      !sessions.from_credential_file()) {
    return executor_failure(
        "UNLOCK cannot unlock user [" + printable_text(sessions.user()) +
        "]: the session was logged on with a typed password, and only a session logged on from "
        "a credential file (LOGON LOGONFILE=...) keeps the password that proves the user again. "
        "Log off and log on again with the password, or log on with LOGONFILE.");
  }
  return rc;
}
