// The impersonation transactions through the client session, its local bridge and the session
// transactions manager, against an emulator: the ticket and the token a user's session gets for
// itself, which never reach the session's logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"

namespace {

constexpr char kAgentPassword[] = "Ag3nt-Pw-harness";
constexpr char kAlicePassword[] = "Al1ce-Pw-harness";

std::string Bytes(const CNBGDestructableBuffer& buffer) {
  return buffer.GetSize() == 0
             ? std::string()
             : std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    text += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    text += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return text;
}

class ImpersonationTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user agent users-admin password=") +
                                      kAgentPassword + "\nuser alice password=" + kAlicePassword +
                                      "\n",
                                  &why))
        << why;
  }

  std::unique_ptr<CNBCSession> LogOn(const char* user, const char* password) {
    SessionHarness::Session created = harness_.CreateSession("Main", user);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    auto session = std::make_unique<CNBCSession>(created.token);
    EXPECT_EQ(LogOnAndOpen(*session, password, {}), 0) << LastErrorText();
    return session;
  }

  // Every log file of the agent, one after the other.
  std::string AllLogs() const {
    std::string text;
    for (const char* name : {"Nimbra.Activity.log", "Nimbra.Error.log", "Nimbra.Debug.log",
                             "Nimbra.Trace.log"}) {
      text += harness_.ReadLog(name);
    }
    return text;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
};

// The vault issues a fresh ticket (16 bytes) and a token (a signed text for the session's user)
// with a 32-byte key each time it is asked; neither reaches a log of the session server.
TEST_F(ImpersonationTransactionsTest, TicketAndTokenForTheSessionsOwnUser) {
  std::unique_ptr<CNBCSession> alice = LogOn("alice", kAlicePassword);
  SNBGUserGetImpersonationTicketParms none;
  SNBGImpersonationTicket first;
  SNBGImpersonationTicket second;
  ASSERT_EQ(alice->UserGetImpersonationTicket(none, first), 0) << LastErrorText();
  ASSERT_EQ(alice->UserGetImpersonationTicket(none, second), 0) << LastErrorText();
  EXPECT_EQ(first.Ticket.GetSize(), 16u);
  EXPECT_EQ(first.SymEncryptionKey.GetSize(), 32u);
  EXPECT_NE(Bytes(first.Ticket), Bytes(second.Ticket));

  SNBGImpersonationToken token;
  ASSERT_EQ(alice->UserGetImpersonationToken(none, token), 0) << LastErrorText();
  const std::string text(reinterpret_cast<const char*>(token.AuthenticationToken.GetData()));
  // A JSON Web Token: header, payload and signature.
  ASSERT_EQ(std::count(text.begin(), text.end(), '.'), 2) << text;
  EXPECT_EQ(token.SymEncryptionKey.GetSize(), 32u);

  const std::string logs = AllLogs();
  ASSERT_NE(logs.find("GetImpersonationTokenServ"), std::string::npos) << logs.substr(0, 2000);
  EXPECT_EQ(logs.find(text.substr(text.rfind('.') + 1)), std::string::npos);
  EXPECT_EQ(logs.find(Hex(Bytes(first.Ticket))), std::string::npos);
}

}  // namespace
