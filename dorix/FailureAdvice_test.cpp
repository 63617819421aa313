#include "dorix/FailureAdvice.h"

#include <gtest/gtest.h>

#include <string>

#include "dorix/CommandTable.h"
#include "dorix/ServerRecords.h"
#include "nimbrageneric/core/CNBGMessages.h"

namespace {

constexpr char kReceiveFailed[] =
    "NBSTM003E Vault transaction failed. Reason: QELCM020S The server could not complete the "
    "operation because the vault was temporarily unavailable.\n\nIf this error recurs, please "
    "logoff from the vault, logon again and retry the operation.\n(Diagnostic information: "
    "520,-1,104)\n";
constexpr char kLoggedOff[] =
    "NBSTM003E Vault transaction failed. Reason: QELCM040S User was automatically logged off "
    "from Vault Demo (Diagnostic information: 540).\n\nLogoff from the Vault and logon again.\n";

constexpr char kRoutingFailed[] =
    "NBSTM066E Failed routing transaction to the master vault. Reason: communication error.\n";

int Code(const char* code) { return CNBGMessages::CodeToNumber(code); }

TEST(FailureAdviceTest, ALostReplyOfAChangeLeavesItsOutcomeOpen) {
  const std::string forgotten_add_group =
      "The session was logged off before the answer to ADDGROUP came (QELCM040S): whether the "
      "vault carried the statement out is not known. GROUPDETAILS shows whether it did; run the "
      "statement again only if it did not";
  const struct {
    const char* what;
    const char* command;
    const char* code;  // the vault protocol's code of the failure; "" none
    const char* text;
    bool relogs;
    std::string expected;  // "" the text as it came
  } kCases[] = {
      {"a group added, its reply lost", "ADDGROUP", "QELCM020S", kReceiveFailed, false,
       "The connection to the vault broke before its answer to ADDGROUP came (QELCM020S): "
       "whether the vault carried the statement out is not known. GROUPDETAILS shows whether it "
       "did; run the statement again only if it did not."},
      {"a store timed out waiting for its reply", "STOREFILE", "QELCM012S",
       "QELCM012S Timeout has expired.\n", false,
       "The connection to the vault broke before its answer to STOREFILE came (QELCM012S): "
       "whether the vault carried the statement out is not known. FILEVERSIONSLIST shows whether "
       "it did; run the statement again only if it did not."},
      {"a change that no list shows", "MAILUSER", "QELCM087E", "QELCM087E Proxy", false,
       "The connection to the vault broke before its answer to MAILUSER came (QELCM087E): "
       "whether the vault carried the statement out is not known. Look at the vault's state to "
       "see whether it did; run the statement again only if it did not."},
      // The tunnel's reason follows the open outcome: what to change for it is all a user can
      // act on.
      {"a store whose marker a web server refused", "STOREFILE", "QELCM087E",
       "NBSTM003E Vault transaction failed. Reason: QELCM087E Proxy communication error (Code "
       "400).\nReason: HTTP/1.1 400 Bad Request. Behind a web server that spreads one "
       "connection's requests over several, the tunnel needs USEONLYHTTP1=YES\n",
       false,
       "The connection to the vault broke before its answer to STOREFILE came (QELCM087E): "
       "whether the vault carried the statement out is not known. FILEVERSIONSLIST shows whether "
       "it did; run the statement again only if it did not.\nReason: HTTP/1.1 400 Bad Request. "
       "Behind a web server that spreads one connection's requests over several, the tunnel "
       "needs USEONLYHTTP1=YES"},
      // A read can simply run again: its text stays the transport's.
      {"a list whose reply was lost", "SAFESLIST", "QELCM020S", kReceiveFailed, false, ""},
      // Nothing went out: the vault did not carry it out.
      {"a connection that was refused", "ADDGROUP", "QELCM022S",
       "QELCM022S Unable to connect to the vault (Code: 111,0)\n", false, ""},
      {"a refusal of the vault", "DELETEFILE", "QELTS860E", "QELTS860E no such file.", false, ""},
      // A session that logs on again by itself is not sent to log off and on.
      {"a read of a credential-file session", "SAFESLIST", "QELCM020S", kReceiveFailed, true,
       "NBSTM003E Vault transaction failed. Reason: QELCM020S The server could not complete the "
       "operation because the vault was temporarily unavailable.\n(Diagnostic information: "
       "520,-1,104)\n"},
      // A reset under the reply and a forgotten session look alike: the outcome is open, and a
      // session that does not log on again by itself needs a new LOGON.
      {"a forgotten credential-file session", "ADDGROUP", "QELCM040S", kLoggedOff, true,
       forgotten_add_group + "."},
      {"a forgotten password session", "ADDGROUP", "QELCM040S", kLoggedOff, false,
       forgotten_add_group + ", after a new LOGON."},
      {"a read of a forgotten session", "SAFESLIST", "QELCM040S", kLoggedOff, false, ""},
      // A reply whose seal did not open came damaged: the outcome is open. The same code at
      // another step is this side's own failure before anything went out.
      {"a store whose reply came damaged", "STOREFILE", "QELCM027S",
       "NBSTM003E Vault transaction failed. Reason: QELCM027S Communication error.\n"
       "(Diagnostic information: 527, 1002, 4).\n",
       false,
       "The vault's answer to STOREFILE came damaged and could not be read (QELCM027S): whether "
       "the vault carried the statement out is not known. FILEVERSIONSLIST shows whether it "
       "did; run the statement again only if it did not."},
      {"a key digest that failed here", "STOREFILE", "QELCM027S",
       "QELCM027S Communication error.\n(Diagnostic information: 527, 12, 5)\n", false, ""},
      // A change routed to the master whose routed connection failed: the routing failure's
      // own text, and the outcome is open.
      {"a routed change", "ADDSAFE", "NBSTM066E", kRoutingFailed, false,
       "NBSTM066E Failed routing transaction to the master vault. Reason: communication error."
       "\n\nWhether the master vault carried ADDSAFE out is not known. SAFEDETAILS shows whether "
       "it did; run the statement again only if it did not.\n"},
      {"a routed read", "SAFESLIST", "NBSTM066E", kRoutingFailed, false, ""},
      {"a master that restarted refuses it", "ADDSAFE", "NBSTM068E",
       "NBSTM068E The action cannot be performed because Master is available but the system is "
       "currently in read-only mode. Please sign out and re logon\n",
       false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const int code = c.code[0] != '\0' ? Code(c.code) : 0;
    EXPECT_EQ(failure_text(c.command, code, c.text, c.relogs),
              c.expected.empty() ? std::string(c.text) : c.expected);
  }
}

TEST(FailureAdviceTest, EveryServerCommandSaysWhetherItChangesTheVault) {
  // A command added to the table without a row would lose the outcome warning unnoticed.
  for (int i = 0; i < kCommandCount; ++i) {
    const CommandTableEntry& entry = kCommandTable[i];
    if (entry.executor == ExecutorId::ExecClient) {
      continue;
    }
    SCOPED_TRACE(entry.name);
    LostReplyRisk risk = LostReplyRisk::kNone;
    const char* check = nullptr;
    ASSERT_TRUE(find_lost_reply_risk(entry.name, &risk, &check));
    if (risk == LostReplyRisk::kChanges && check[0] >= 'A' && check[0] <= 'Z') {
      // The statement named to check with is a command of the table that only reads.
      LostReplyRisk check_risk = LostReplyRisk::kChanges;
      EXPECT_TRUE(find_lost_reply_risk(check, &check_risk, nullptr)) << check;
      EXPECT_EQ(check_risk, LostReplyRisk::kNone) << check;
    }
  }
  LostReplyRisk risk = LostReplyRisk::kChanges;
  EXPECT_FALSE(find_lost_reply_risk("NOSUCHCOMMAND", &risk, nullptr));
  EXPECT_EQ(risk, LostReplyRisk::kNone);
}

// The session server's reply carries at most kReplyMessageSize - 1 bytes of text: an open
// outcome that it cut would lose the statement to check with.
TEST(FailureAdviceTest, EveryOpenOutcomeFitsTheServersReply) {
  const struct {
    const char* code;
    const char* text;
  } kFailures[] = {
      {"QELCM020S", kReceiveFailed},
      {"QELCM040S", kLoggedOff},
      {"QELCM027S", "QELCM027S Communication error.\n(Diagnostic information: 527, 1002, 4)\n"},
  };
  for (int i = 0; i < kCommandCount; ++i) {
    const char* command = kCommandTable[i].name;
    LostReplyRisk risk = LostReplyRisk::kNone;
    if (!find_lost_reply_risk(command, &risk, nullptr) || risk != LostReplyRisk::kChanges) {
      continue;
    }
    for (const auto& f : kFailures) {
      for (const bool relogs : {false, true}) {
        SCOPED_TRACE(std::string(command) + " " + f.code);
        const std::string text = failure_text(command, Code(f.code), f.text, relogs);
        EXPECT_NE(text.find("is not known"), std::string::npos) << text;
        EXPECT_LT(text.size(), kReplyMessageSize) << text;
      }
    }
  }
}

}  // namespace

// The transport's automatic-logoff text leaves the vault's name out; the session's vault goes
// into its gap, and a text without the gap, or a session without a vault, stays as it is.
TEST(FailureAdviceTest, TheAutomaticLogoffNamesTheSessionsVault) {
  const std::string text =
      "NBSTM003E Vault transaction failed. Reason: QELCM040S User was automatically logged off "
      "from Vault  (Diagnostic information: 540).\n\nLogoff from the Vault and logon again.\n";
  EXPECT_EQ(name_logged_off_vault(text, "Main"),
            "NBSTM003E Vault transaction failed. Reason: QELCM040S User was automatically logged "
            "off from Vault Main (Diagnostic information: 540).\n\nLogoff from the Vault and logon "
            "again.\n");
  EXPECT_EQ(name_logged_off_vault(text, ""), text);
  const std::string other = "QELTS004E Wrong password.\n";
  EXPECT_EQ(name_logged_off_vault(other, "Main"), other);
}
