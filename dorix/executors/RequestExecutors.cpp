// The executors of the commands on requests for confirmation and on object-level access rules:
// REQUESTSLIST, CONFIRMREQUEST, DELETEREQUEST, REQUESTCONFIRMATIONSTATUS, ADDRULE, DELETERULE
// and RULESLIST.
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "dorix/ClientSessionHolder.h"
#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Printers.h"
#include "nimbrageneric/xml/NBXMLLib.h"
#include "nimbrageneric/accesscontrol/CNBACRulesXmlParser.h"
#include "records/SNBGRequestRecords.h"
#include "records/SNBGRuleRecords.h"

namespace {

// A word of an enumeration parameter and the number the request carries for it.
struct Word {
  const char* word;
  int32_t value;
};
constexpr Word kRequestsTypes[] = {
    {"ALL_REQUESTS", 0}, {"MY_REQUESTS", 1}, {"INCOMING_REQUESTS", 2}};
constexpr Word kDisplayInvalid[] = {{"ALL_REQUESTS", 0}, {"ONLY_VALID", 1}, {"ONLY_INVALID", 2}};
constexpr Word kObjectsTypes[] = {
    {"OPEN_SAFE", 1}, {"GET_FILE", 2}, {"GET_PASSWORD", 4}, {"ALL_OBJECTS", 7}};
constexpr Word kRuleEffects[] = {{"ALLOW", 1}, {"DENY", 0}, {"OBLIGATIONS", 2}};

// The vault version from which requests can be rejected and hidden.
constexpr BINVERSIONINFO kVault350 = {3, 50, kBinVersionAnyPart, kBinVersionAnyPart};

// The value of the word the statement gives for |name| (its default when absent); false for a
// word of none of the rows.
template <size_t N>
bool WordValue(const ExecutionContext& context, const char* name, const Word (&words)[N],
               int32_t& out_value) {
  const char* text = param_text(context, name);
  if (text == nullptr) {
    return false;
  }
  for (const Word& w : words) {
    if (std::strcmp(w.word, text) == 0) {
      out_value = w.value;
      return true;
    }
  }
  return false;
}

// ADDRULE's permission flags set the safe permission bits of the rule's access level.
int64_t RuleAccessLevel(const ExecutionContext& context) {
  int64_t level = 0;
  for (const auto& flag : kSafePermissionParameters) {
    if (param_yes(context, flag.parameter, false)) {
      level |= flag.bit;
    }
  }
  return level;
}

// Fills the selection of REQUESTSLIST; the command's message for a selection it refuses, else
// the empty text.
std::string FillRequestList(const ExecutionContext& c, SNBGRequestListParms& r) {
  int32_t value = 0;
  if (!WordValue(c, "REQUESTSTYPE", kRequestsTypes, value)) {
    return std::string("Invalid REQUESTTYPE parameter.");
  }
  r.RequestMyOrIncoming = value;
  const bool mine = value == 1;
  r.SafePattern = param_text_or_empty(c, "SAFEPATTERN");
  r.ObjectsPattern = param_text_or_empty(c, "OBJECTPATTERN");
  const char* requester = param_text_or_empty(c, "REQUESTORPATTERN");
  if (mine && requester[0] != '\0' &&
      !Stringic(requester).EqualsNoCase(MuscleString(ClientSessionHolder::Instance().user().c_str()))) {
    return std::string(
        "REQUESTORPATTERN parameter cannot be specified with MY_REQUESTS request type.");
  }
  r.RequestorName = requester;
  r.RequestStateMask = (param_yes(c, "WAITING", true) ? 1 : 0) | (param_yes(c, "CONFIRMED", false) ? 2 : 0);
  if (has_param(c, "INCLUDEALREADYHANDLED")) {
    if (mine) {
      return std::string(
          "INCLUDEALREADYHANDLED parameter cannot be specified with MY_REQUESTS request type.");
    }
    r.bShowOnlyRequestsUserShouldHandle = !param_yes(c, "INCLUDEALREADYHANDLED", false);
  }
  if (!WordValue(c, "DISPLAYINVALID", kDisplayInvalid, value)) {
    return std::string("Invalid DISPLAYINVALID parameter.");
  }
  r.ShowInvalidRequests = value;
  r.i64RequestID = param_int64(c, "REQUESTID", 0);
  if (!WordValue(c, "OBJECTSTYPE", kObjectsTypes, value)) {
    return std::string("Invalid OBJECTSTYPE parameter.");
  }
  r.ReqObjectType = value;
  return std::string();
}

// The vault names its requests by 32-bit ids, and the requests carry REQUESTID as one: a
// value beyond them would name another request (its low 32 bits), so it is refused before
// anything is sent. 0, or executor_failure's -1.
int CheckRequestId(const ExecutionContext& context) {
  if (!has_param(context, "REQUESTID")) {
    return 0;
  }
  const int64_t id = param_int64(context, "REQUESTID", 0);
  if (id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return executor_failure(
      "The value of the parameter REQUESTID must be from -2147483648 to 2147483647 (a vault "
      "names its requests by 32-bit ids). Nothing was sent.");
}

}  // namespace

// A selection the command refuses fails before anything is sent. Each request is printed while
// the reply is read; none is held.
int execute_requests_list(ExecutionContext& context) {
  if (const int refused = CheckRequestId(context); refused != 0) {
    return refused;
  }
  std::string refused;
  return run_streamed_list_executor<SNBGRequestListParms, SNBGRequestList,
                                    PrintableSNBGRequestList, PrintableSNBGRequest>(
      context,
      [&](const ExecutionContext& c, SNBGRequestListParms& request) {
        refused = FillRequestList(c, request);
      },
      [&](CNBCSession& session, SNBGRequestListParms& request, SNBGRequestList& result) {
        return refused.empty() ? session.RequestList(request, result) : executor_failure(refused);
      },
      &SNBGRequestList::Requests);
}

// A vault older than 3.50 takes no rejection: it is refused before anything is sent.
int execute_confirm_request(ExecutionContext& context) {
  if (const int refused = CheckRequestId(context); refused != 0) {
    return refused;
  }
  return run_session_executor<SNBGRequestConfirmRejectParms, SNBGRequest>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGRequestConfirmRejectParms& request) {
        request.i18nSafeName.AssignUTF8(param_text_or_empty(c, "SAFE"));
        request.i64RequestID = param_int64(c, "REQUESTID", 0);
        request.bConfirm = param_yes(c, "CONFIRM", false);
        request.Reason.AssignUTF8(param_text_or_empty(c, "REASON"));
      },
      [](CNBCSession& session, SNBGRequestConfirmRejectParms& request, SNBGRequest& result) {
        if (!request.bConfirm && ClientSessionHolder::Instance().vault_older_than(kVault350)) {
          return executor_failure("This option is not supported in this version of the server");
        }
        return session.RequestConfirmReject(request, result);
      },
      print_with<PrintableSNBGRequest>);
}

// A request of the user's own is deleted; another user's request is hidden from the user's
// lists. Which one it is, the request's listing tells. A vault older than 3.50 names no
// requester in its listing and hides nothing: the request is deleted at once.
int execute_delete_request(ExecutionContext& context) {
  if (const int refused = CheckRequestId(context); refused != 0) {
    return refused;
  }
  return run_session_executor<SNBGRequestDeleteParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGRequestDeleteParms& request) {
        request.i18nSafeName.AssignUTF8(param_text_or_empty(c, "SAFE"));
        request.i64RequestID = static_cast<int32_t>(param_int64(c, "REQUESTID", 0));
      },
      [](CNBCSession& session, SNBGRequestDeleteParms& request,
         SNBGSessionTransactionGenericResult& result) {
        if (ClientSessionHolder::Instance().vault_older_than(kVault350)) {
          return session.RequestDelete(request, result);
        }
        SNBGRequestListParms which;
        which.i18nSafePattern = request.i18nSafeName;
        which.i64RequestID = request.i64RequestID;
        which.RequestMyOrIncoming = 0;
        which.RequestStateMask = 15;
        which.ShowInvalidRequests = 0;
        which.ReqObjectType = 7;
        SNBGRequestList listed;
        if (const int rc = session.RequestList(which, listed); rc < 0) {
          return rc;
        }
        if (listed.Requests.empty()) {
          return executor_failure("The required request doesn't exist.");
        }
        const std::string& me = ClientSessionHolder::Instance().user();
        if (listed.Requests.front()->UserName.EqualsNoCase(MuscleString(me.c_str()))) {
          return session.RequestDelete(request, result);
        }
        SNBGRequestHideParms hide;
        hide.i18nSafeName = request.i18nSafeName;
        hide.i64RequestID = request.i64RequestID;
        return session.RequestHide(hide, result);
      },
      nullptr);
}

// Each confirmation is printed while the reply is read; none is held.
int execute_request_confirmation_status(ExecutionContext& context) {
  if (const int refused = CheckRequestId(context); refused != 0) {
    return refused;
  }
  return run_streamed_list_executor<SNBGConfirmationStatusParms, SNBGConfirmationStatusList,
                                    PrintableSNBGConfirmationStatusList,
                                    PrintableSNBGConfirmationStatus>(
      context,
      [](const ExecutionContext& c, SNBGConfirmationStatusParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFE");
        request.i64RequestID = param_int64(c, "REQUESTID", 0);
      },
      &CNBCSession::ConfirmationStatusList, &SNBGConfirmationStatusList::ConfirmationStatuss);
}

// The rule's attribute document carries the access level that the permission flags make.
int execute_add_rule(ExecutionContext& context) {
  // The added rule is printed from its document, which the XML module reads: without the module
  // the statement fails before the vault adds a rule (a script that tries again would add a
  // second one). Throws the module's error, which the server reports as the statement's.
  NBXMLLibEnsureStarted();
  return run_session_executor<SNBGOlacObjectRuleAddParms, SNBGOlacObjectRuleDetails>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGOlacObjectRuleAddParms& request) {
        request.i18nUserName.AssignUTF8(param_text_or_empty(c, "USERNAME"));
        request.SafeName = param_text_or_empty(c, "SAFENAME");
        request.FullObjectName = CNBGVaultFileName(param_text_or_empty(c, "FULLOBJECTNAME"));
        request.bIsFolder = param_yes(c, "ISFOLDER", false);
        int32_t effect = 0;
        (void)WordValue(c, "EFFECT", kRuleEffects, effect);  // validation admits the three words
        request.Effect = static_cast<EnumRuleEffect>(effect);
        request.RuleAttributesXmlStream = BuildAccessLevelRuleXml(RuleAccessLevel(c));
      },
      [](CNBCSession& session, SNBGOlacObjectRuleAddParms& request,
         SNBGOlacObjectRuleDetails& result) { return session.OlacObjectRuleAdd(request, result); },
      print_with<PrintableSNBGOlacObjectRuleDetails>);
}

int execute_delete_rule(ExecutionContext& context) {
  return run_session_executor<SNBGOlacObjectRuleParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGOlacObjectRuleParms& request) {
        request.i64RuleId = param_int64(c, "RULEID", 0);
        request.i18nUserName.AssignUTF8(param_text_or_empty(c, "USERNAME"));
        request.SafeName = param_text_or_empty(c, "SAFENAME");
        request.FullObjectName = CNBGVaultFileName(param_text_or_empty(c, "FULLOBJECTNAME"));
        request.bIsFolder = param_yes(c, "ISFOLDER", false);
      },
      &CNBCSession::OlacObjectRuleDelete,
      nullptr);
}

int execute_rules_list(ExecutionContext& context) {
  return run_session_executor<SNBGOlacGetObjectRulesParms, SNBGOlacObjectRulesList>(
      context, CacheUse::kOff,
      [](const ExecutionContext& c, SNBGOlacGetObjectRulesParms& request) {
        request.SafeName = param_text_or_empty(c, "SAFENAME");
        request.FullObjectName = CNBGVaultFileName(param_text_or_empty(c, "FULLOBJECTNAME"));
        request.bIsFolder = param_yes(c, "ISFOLDER", false);
      },
      [](CNBCSession& session, SNBGOlacGetObjectRulesParms& request,
         SNBGOlacObjectRulesList& result) { return session.OlacGetObjectRules(request, result); },
      print_with<PrintableSNBGOlacObjectRulesList>);
}
