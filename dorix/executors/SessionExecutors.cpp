// The executors of "LOGON" and "LOGOFF": the client session's logon and its end.
#include <string>

#include "client/CNBCSession.h"
#include "dorix/ClientSessionHolder.h"
#include "dorix/ExecutorFrame.h"
#include "dorix/MessageText.h"
#include "dorix/executors/ExecutorParameters.h"
#include "dorix/executors/SessionExecutor.h"
#include "dorix/printers/Printers.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGLogonRecords.h"

namespace {

// "FAILIFCONNECTED", when given, decides whether the user's other vault session is ended.
bool Disconnect(const ExecutionContext& context) {
  return has_param(context, "FAILIFCONNECTED") && !param_yes(context, "FAILIFCONNECTED", true);
}

}  // namespace

int execute_logon(ExecutionContext& context) {
  CNBGError::Current().Clear();
  ClientSessionHolder& sessions = ClientSessionHolder::Instance();
  const char* logon_file = param_text(context, "LOGONFILE");
  // Every LOGON starts a session of its own; the session of an earlier logon serves on until
  // this one has logged on, and stays as it was when this one fails.
  const char* vault = param_text_or_empty(context, "VAULT");
  const char* user = param_text_or_empty(context, "USER");
  // The session holds the user as Unicode text, in which each malformed byte would become
  // U+FFFD: such a name is refused here, as every record refuses it.
  if (const int refused = CheckUserNameCharacters(MuscleString(user)); refused != 0) {
    return refused;
  }
  // A logon from a credential file logs on with the file's password and changes it only to a
  // new random one that the file keeps (AUTOCHANGEPASSWORD): its request has no new password,
  // so a NEWPASSWORD would be dropped. Refused before anything is sent.
  if (const char* new_password = param_text(context, "NEWPASSWORD");
      new_password != nullptr && new_password[0] != '\0' && logon_file != nullptr &&
      logon_file[0] != '\0') {
    return executor_failure(
        "A LOGON with LOGONFILE takes no NEWPASSWORD: it logs on with the credential file's "
        "password, which only AUTOCHANGEPASSWORD=YES changes (to a new random one that the file "
        "keeps). Nothing was sent. To set a password of your choice, log on with PASSWORD and "
        "NEWPASSWORD, then write a new file with CREATELOGONFILE.");
  }
  // The credential file says how a logon from it authenticates (a password file's external
  // authentication chooses RADIUS): a RADIUS=YES or NTAUTH=YES beside it would be dropped.
  if (logon_file != nullptr && logon_file[0] != '\0') {
    for (const char* method : {"RADIUS", "NTAUTH"}) {
      if (param_yes(context, method, false)) {
        return executor_failure(std::string("A LOGON with LOGONFILE takes no ") + method +
                                "=YES: it logs on the way its credential file says. Nothing was "
                                "sent. Leave LOGONFILE out to log on with " +
                                method + ".");
      }
    }
  }
  // A logon with a password of the session's own user joins that user's session of a password
  // logon, without a logon of its own: a NEWPASSWORD would never be set. Refused before anything
  // is sent, with what to do. (A session from a credential file is ended first and the logon
  // made anew.)
  if (const char* new_password = param_text(context, "NEWPASSWORD");
      new_password != nullptr && new_password[0] != '\0' &&
      (logon_file == nullptr || logon_file[0] == '\0') && !sessions.from_credential_file() &&
      sessions.IsSessionOf(vault, user)) {
    return executor_failure(
        "The session is already logged on to Vault [" + printable_text(sessions.vault()) +
        "] as user [" + printable_text(sessions.user()) +
        "]: a LOGON with NEWPASSWORD changes the password as it logs on, and this one would "
        "join the session without logging on. Nothing was sent. LOGOFF first, then LOGON with "
        "NEWPASSWORD (or change the password with SETPASSWORD).");
  }
  // A RADIUS logon after one that stopped at a challenge answers it on that logon's session,
  // which kept the challenge's state; its PASSWORD is the answer.
  const bool radius = (logon_file == nullptr || logon_file[0] == '\0') &&
                      param_yes(context, "RADIUS", false);
  const bool resumed = radius && sessions.ResumeChallenged(vault, user);
  if (!resumed) {
    if (const int rc = sessions.Open(vault, user, logon_file); rc < 0) {
      if (rc == CNBGMessages::CodeToNumber("NBSVM006E")) {
        return executor_failure(std::string("Vault doesn't exist. Define vault ") + vault + ".");
      }
      return rc;
    }
  }
  CNBCSession& session = *sessions.Current();
  int rc = 0;
  int logon_status = 0;
  if (logon_file != nullptr && logon_file[0] != '\0') {
    rc = run_executor_frame<SNBGLogonFromCredFileParms, SNBGLogonInfo>(
        context,
        [](const ExecutionContext& c, SNBGLogonFromCredFileParms& request) {
          request.bDisconnect = Disconnect(c);
          request.bAutoChangePassword = param_yes(c, "AUTOCHANGEPASSWORD", true);
          request.ClientID = param_text_or_empty(c, "CLIENTID");
        },
        [&](SNBGLogonFromCredFileParms& request, SNBGLogonInfo& info) {
          const int status = session.LogonFromCredFile(request, info);
          if (status >= 0) {
            sessions.set_vault_version(info.ServerVersion.GetUTF8());
          }
          return status;
        },
        print_with<PrintableSNBGLogonInfo>);
  } else {
    rc = run_executor_frame<SNBGLogonParms, SNBGLogonInfo>(
        context,
        [](const ExecutionContext& c, SNBGLogonParms& request) {
          request.Password = param_text_or_empty(c, "PASSWORD");
          request.NewPassword = param_text_or_empty(c, "NEWPASSWORD");
          request.bChangePassword = request.NewPassword.Length() > 0;
          request.bDisconnect = Disconnect(c);
          request.bRadius = param_yes(c, "RADIUS", false);
          request.bNTAuth = param_yes(c, "NTAUTH", false);
          request.ClientID = param_text_or_empty(c, "CLIENTID");
        },
        [&](SNBGLogonParms& request, SNBGLogonInfo& info) {
          logon_status = session.Logon(request, info);
          if (logon_status >= 0) {
            sessions.set_vault_version(info.ServerVersion.GetUTF8());
          }
          return logon_status;
        },
        print_with<PrintableSNBGLogonInfo>);
  }
  if (rc == 0 && radius && logon_status == CNBGMessages::CodeToNumber("QELTS542I")) {
    // The vault asks a RADIUS challenge: the statement fails with the challenge's message, and
    // the next RADIUS logon of this user answers it.
    CNBGError saved = CNBGError::Current();
    sessions.KeepChallenged();
    CNBGError::Current() = saved;
    context.reply.reset();
    rc = executor_failure(saved.GetLastErrorText().Cstr());
  } else if (rc < 0) {
    // A session that is not logged on serves no later statement; the error stays the logon's.
    CNBGError saved = CNBGError::Current();
    sessions.RestorePrevious();
    CNBGError::Current() = saved;
  } else {
    sessions.KeepNew();
  }
  return rc;
}

int execute_logoff(ExecutionContext& context) {
  ClientSessionHolder& sessions = ClientSessionHolder::Instance();
  const int rc = run_session_executor<SNBGLogoffParms, SNBGSessionTransactionGenericResult>(
      context, CacheUse::kAllowed, [](const ExecutionContext&, SNBGLogoffParms&) {},
      [](CNBCSession& session, SNBGLogoffParms& request,
         SNBGSessionTransactionGenericResult& result) { return session.Logoff(request, result); },
      nullptr);
  if (sessions.Current() != nullptr) {
    // The session ends whatever the vault answered: a later LOGON starts afresh.
    CNBGError saved = CNBGError::Current();
    sessions.End();
    CNBGError::Current() = saved;
  }
  return rc;
}
