#include "dorix/FailureAdvice.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "nimbrageneric/core/CNBGMessages.h"

namespace {

struct RiskRow {
  const char* command;
  LostReplyRisk risk;
  const char* check;  // the statement that shows what a changing command did
};

constexpr LostReplyRisk kNone = LostReplyRisk::kNone;
constexpr LostReplyRisk kChanges = LostReplyRisk::kChanges;

// Every command that runs in the session server, in the order of the command table. A command
// that only reads, or works on local files and the session's own state, is kNone.
constexpr RiskRow kRisks[] = {
    {"ACTIVATETRUSTEDNETWORKAREA", kChanges, "TRUSTEDNETWORKAREASLIST"},
    {"ADDAREAADDRESS", kChanges, "NETWORKAREASLIST"},
    {"ADDEVENT", kChanges, "SAFEEVENTSLIST"},
    {"ADDFILECATEGORY", kChanges, "LISTFILECATEGORIES"},
    {"ADDGROUP", kChanges, "GROUPDETAILS"},
    {"ADDGROUPMEMBER", kChanges, "GROUPMEMBERS"},
    {"ADDLOCATION", kChanges, "LOCATIONSLIST"},
    {"ADDNETWORKAREA", kChanges, "NETWORKAREASLIST"},
    {"ADDOWNER", kChanges, "OWNERSLIST"},
    {"ADDRULE", kChanges, "RULESLIST"},
    {"ADDSAFE", kChanges, "SAFEDETAILS"},
    {"ADDSAFEFILECATEGORY", kChanges, "LISTSAFEFILECATEGORIES"},
    {"ADDSAFESHARE", kChanges, "SAFEDETAILS"},
    {"ADDTRUSTEDNETWORKAREA", kChanges, "TRUSTEDNETWORKAREASLIST"},
    {"ADDUPDATEEXTERNALUSERENTITY", kChanges, "USERDETAILS"},
    {"ADDUSER", kChanges, "USERDETAILS"},
    {"CLEARSAFEHISTORY", kChanges, "FILEVERSIONSLIST"},
    {"CLOSESAFE", kNone, ""},
    {"CONFIRMREQUEST", kChanges, "REQUESTSLIST"},
    {"CREATELOGONFILE", kNone, ""},
    {"CTLADDCERT", kNone, ""},
    {"CTLGETFILENAME", kNone, ""},
    {"CTLLIST", kNone, ""},
    {"CTLREMOVECERT", kNone, ""},
    {"DEACTIVATETRUSTEDNETWORKAREA", kChanges, "TRUSTEDNETWORKAREASLIST"},
    {"DEFINE", kNone, ""},
    {"DEFINEFROMFILE", kNone, ""},
    {"DELETEFILE", kChanges, "FILESLIST"},
    {"DELETEFILECATEGORY", kChanges, "LISTFILECATEGORIES"},
    {"DELETEGROUP", kChanges, "GROUPDETAILS"},
    {"DELETEGROUPMEMBER", kChanges, "GROUPMEMBERS"},
    {"DELETELOCATION", kChanges, "LOCATIONSLIST"},
    {"DELETENETWORKAREA", kChanges, "NETWORKAREASLIST"},
    {"DELETEOWNER", kChanges, "OWNERSLIST"},
    {"DELETEREQUEST", kChanges, "REQUESTSLIST"},
    {"DELETERULE", kChanges, "RULESLIST"},
    {"DELETESAFE", kChanges, "SAFESLIST"},
    {"DELETESAFEFILECATEGORY", kChanges, "LISTSAFEFILECATEGORIES"},
    {"DELETESAFESHARE", kChanges, "SAFEDETAILS"},
    {"DELETETRUSTEDNETWORKAREA", kChanges, "TRUSTEDNETWORKAREASLIST"},
    {"DELETEUSER", kChanges, "USERSLIST"},
    {"ENABLEVAULTFILECATEGORIES", kChanges, "LISTFILECATEGORIES"},
    {"FILESLIST", kNone, ""},
    {"FILEVERSIONSLIST", kNone, ""},
    {"FINDCOUNTERSBYCATEGORY", kNone, ""},
    {"FINDCOUNTERSBYSAFE", kNone, ""},
    {"FINDFILES", kNone, ""},
    {"FOLDERSLIST", kNone, ""},
    {"GENERATEPASSWORD", kNone, ""},
    {"GROUPDETAILS", kNone, ""},
    {"GROUPMEMBERS", kNone, ""},
    {"INSPECTFILE", kNone, ""},
    {"INSPECTSAFE", kNone, ""},
    {"INSPECTUSER", kNone, ""},
    {"LDAPBRANCHADD", kChanges, "LDAPBRANCHESLIST"},
    {"LDAPBRANCHDELETE", kChanges, "LDAPBRANCHESLIST"},
    {"LDAPBRANCHESLIST", kNone, ""},
    {"LDAPBRANCHUPDATE", kChanges, "LDAPBRANCHESLIST"},
    {"LISTFILECATEGORIES", kNone, ""},
    {"LISTSAFEFILECATEGORIES", kNone, ""},
    {"LOCATIONSLIST", kNone, ""},
    {"LOCK", kChanges, "USERDETAILS"},
    {"LOCKFILE", kChanges, "FILESLIST"},
    {"LOGOFF", kNone, ""},
    {"LOGON", kNone, ""},
    {"MAILUSER", kChanges, ""},
    {"MOVEFILE", kChanges, "FILESLIST"},
    {"NETWORKAREASLIST", kNone, ""},
    {"OPENSAFE", kNone, ""},
    {"OWNERSAFESLIST", kNone, ""},
    {"OWNERSLIST", kNone, ""},
    {"RENAMELOCATION", kChanges, "LOCATIONSLIST"},
    {"RENAMESAFE", kChanges, "SAFESLIST"},
    {"RENAMEUSER", kChanges, "USERSLIST"},
    {"REQUESTCONFIRMATIONSTATUS", kNone, ""},
    {"REQUESTSLIST", kNone, ""},
    {"RETRIEVEFILE", kNone, ""},
    {"RETRIEVEPASSWORDOBJECT", kNone, ""},
    {"RULESLIST", kNone, ""},
    {"SAFEDETAILS", kNone, ""},
    {"SAFEEVENTSLIST", kNone, ""},
    {"SAFESLIST", kNone, ""},
    {"SAFESLOG", kNone, ""},
    {"SETPASSWORD", kChanges, "a LOGON with the new password"},
    {"STOREFILE", kChanges, "FILEVERSIONSLIST"},
    {"STOREPASSWORDOBJECT", kChanges, "FILEVERSIONSLIST"},
    {"TIME", kNone, ""},
    {"TRUSTEDNETWORKAREASLIST", kNone, ""},
    {"UNDELETEFILE", kChanges, "FILESLIST"},
    {"UNLOCK", kChanges, "USERDETAILS"},
    {"UNLOCKFILE", kChanges, "FILESLIST"},
    {"UPDATEFILECATEGORY", kChanges, "LISTFILECATEGORIES"},
    {"UPDATEGROUP", kChanges, "GROUPDETAILS"},
    {"UPDATELOCATION", kChanges, "LOCATIONSLIST"},
    {"UPDATEOWNER", kChanges, "OWNERSLIST"},
    {"UPDATESAFE", kChanges, "SAFEDETAILS"},
    {"UPDATESAFEFILECATEGORY", kChanges, "LISTSAFEFILECATEGORIES"},
    {"UPDATEUSER", kChanges, "USERDETAILS"},
    {"USERDETAILS", kNone, ""},
    {"USERSLIST", kNone, ""},
};

// The vault protocol's codes of a reply that did not come back whole after the request went
// out: the receive failed, timed out or broke off, or the tunnel's response broke. A refused
// connection (QELCM022S, QELCM043S) sent nothing. A connection reset under the reply and a
// session the vault forgot look alike (QELCM040S, below).
constexpr const char* kLostReplyCodes[] = {"QELCM020S", "QELCM012S", "QELCM024S", "QELCM062S",
                                           "QELCM087E"};

// The advice of the transport's texts to log off and on again, which a session that logs on
// again by itself does not need, and what it reads instead.
constexpr std::pair<std::string_view, std::string_view> kLogOnAgainAdvice[] = {
    {"\n\nIf this error recurs, please logoff from the vault, logon again and retry the "
     "operation.",
     ""},
    {"\n\nLogoff from the Vault and logon again.",
     "\n\nThe next statement logs on again from the session's credential file."},
};

// What ends the vault session of the user that refuses a logon with QELTS515E. The way out
// comes first: the channel carries a message of limited length, and a long user name leaves
// less room for the reason behind it.
constexpr char kUserSessionHeldAdvice[] =
    "\n\nLOGON with FAILIFCONNECTED=NO ends the session of this user that the vault still holds "
    "(another program's, or one whose server ended without logging off) and logs on.\n";

const char* LostReplyCode(int vault_code) {
  if (vault_code == 0) {
    return nullptr;
  }
  for (const char* code : kLostReplyCodes) {
    if (CNBGMessages::CodeToNumber(code) == vault_code) {
      return code;
    }
  }
  return nullptr;
}

// QELCM027S at step 4: the vault's reply came but its seal did not open (it was damaged on the
// way). The same code at other steps is a failure of this side's own cryptography.
bool ReplyDidNotOpen(int vault_code, const std::string& text) {
  if (vault_code == 0 || vault_code != CNBGMessages::CodeToNumber("QELCM027S")) {
    return false;
  }
  constexpr std::string_view kDiagnostic = "(Diagnostic information: 527, ";
  const size_t at = text.find(kDiagnostic);
  if (at == std::string::npos) {
    return false;
  }
  const size_t step = text.find(", ", at + kDiagnostic.size());
  return step != std::string::npos && text.compare(step, 4, ", 4)") == 0;
}

// The reason a tunnel's failure gives after its code (a web server's refusal, with what to change
// for it), on one line; "" when it gives none. It follows an open outcome, which would otherwise
// hide the one thing the user can act on.
std::string TunnelReason(const std::string& text) {
  constexpr std::string_view kReason = "\nReason: ";
  const size_t code = text.find("QELCM087E");
  const size_t at = code == std::string::npos ? code : text.find(kReason, code);
  if (at == std::string::npos) {
    return "";
  }
  std::string reason = text.substr(at + kReason.size());
  for (char& c : reason) {
    if (c == '\n') {
      c = ' ';
    }
  }
  while (!reason.empty() && reason.back() == ' ') {
    reason.pop_back();
  }
  return reason;
}

// What to do after a change whose outcome is open: the statement that shows it, or the vault's
// state when none does; |end| closes the sentence.
std::string CheckAdvice(const char* check, const char* end = ".") {
  std::string out = check[0] != '\0' ? std::string(check) + " shows whether it did; "
                                      : std::string("Look at the vault's state to see whether it did; ");
  return out + "run the statement again only if it did not" + end;
}

}  // namespace

bool find_lost_reply_risk(const char* command, LostReplyRisk* out_risk, const char** out_check) {
  *out_risk = LostReplyRisk::kNone;
  if (out_check != nullptr) {
    *out_check = "";
  }
  if (command == nullptr) {
    return false;
  }
  for (const RiskRow& row : kRisks) {
    if (std::strcmp(row.command, command) == 0) {
      *out_risk = row.risk;
      if (out_check != nullptr) {
        *out_check = row.check;
      }
      return true;
    }
  }
  return false;
}

std::string failure_text(const char* command, int vault_code, const std::string& text,
                         bool relogs_on_itself) {
  const char* check = "";
  LostReplyRisk risk = LostReplyRisk::kNone;
  // A file statement whose first request, the safe's details, failed sent no change: its text
  // names that failure and its cause.
  const bool changes = find_lost_reply_risk(command, &risk, &check) &&
                       risk == LostReplyRisk::kChanges && text.rfind("NBSPS024E", 0) != 0;
  if (const char* code = LostReplyCode(vault_code); code != nullptr && changes) {
    std::string out = std::string("The connection to the vault broke before its answer to ") +
                      command + " came (" + code +
                      "): whether the vault carried the statement out is not known. " +
                      CheckAdvice(check);
    if (const std::string reason = TunnelReason(text); !reason.empty()) {
      out += "\nReason: " + reason;
    }
    return out;
  }
  if (changes && ReplyDidNotOpen(vault_code, text)) {
    return std::string("The vault's answer to ") + command +
           " came damaged and could not be read (QELCM027S): whether the vault carried the "
           "statement out is not known. " +
           CheckAdvice(check);
  }
  if (changes && vault_code != 0 && vault_code == CNBGMessages::CodeToNumber("QELCM040S")) {
    // A connection reset under the reply reads as a session the vault logged off: the vault may
    // have carried the request out first. The whole text fits the channel's reply message
    // (263 bytes) for every command of the table.
    return std::string("The session was logged off before the answer to ") + command +
           " came (QELCM040S): whether the vault carried the statement out is not known. " +
           CheckAdvice(check, relogs_on_itself ? "." : ", after a new LOGON.");
  }
  std::string out = text;
  if (changes && vault_code == CNBGMessages::CodeToNumber("NBSTM066E")) {
    // The routed connection failed: the master may have had the request before it broke.
    while (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    out += std::string("\n\nWhether the master vault carried ") + command + " out is not known. " +
           CheckAdvice(check) + "\n";
  }
  if (vault_code == CNBGMessages::CodeToNumber("QELTS515E")) {
    // The vault keeps one session per user: one that no session server ends any more (its
    // server was killed, or its logon's reply was lost) refuses every logon of the user until
    // the vault forgets it, unless the logon asks to end it.
    while (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    out += kUserSessionHeldAdvice;
  }
  if (relogs_on_itself) {
    for (const auto& [advice, instead] : kLogOnAgainAdvice) {
      for (size_t at = out.find(advice); at != std::string::npos;
           at = out.find(advice, at + instead.size())) {
        out.replace(at, advice.size(), instead);
      }
    }
  }
  return out;
}

std::string name_logged_off_vault(const std::string& text, const std::string& vault) {
  static constexpr std::string_view kGap = "logged off from Vault  (";
  std::string out = text;
  if (vault.empty()) {
    return out;
  }
  const size_t at = out.find(kGap);
  if (at != std::string::npos) {
    out.insert(at + kGap.size() - 2, vault);
  }
  return out;
}
