// The RADIUS logon of the session transactions manager against an emulator: a challenge of the
// vault ends the logon with the informational QELTS542I carrying the vault's message, the
// instance keeps the challenge's state, and the next RADIUS logon of the instance sends that
// state with the answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TSPKI/TestPki.h"
#include "client/CNBCSession.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGVaultRecords.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {

using testsupport::Number;
using testsupport::LastText;

class RadiusLogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    VaultEmulatorOptions options;
    options.state_dir = state_.Path();
    vault_ = &harness_.AddVault("Plain", options);
    std::string why;
    ASSERT_TRUE(harness_.AddUsersLine(*vault_, "users.txt",
                                      "@radius rita Radius-Pw First-Code Second-Code", &why))
        << why;
    // RADIUS sends its password only on a pre-authenticated session.
    ASSERT_EQ(harness_.DefinePreAuthenticatedVault("Main", vault_->port()), 0)
        << SessionHarness::LastError();
    SessionHarness::Session created = harness_.CreateSession("Main", "rita");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    token_ = created.token;
    session_ = std::make_unique<CNBCSession>(token_);
  }

  // |auto_radius| asks for the automatic method that admits RADIUS too: RADIUS still wins.
  int Radius(const char* password, SNBGLogonInfo& info, bool auto_radius = false) {
    SNBGLogonParms parms;
    parms.Password.AssignChars(password);
    parms.bRadius = true;
    parms.bAutoAuthRadius = auto_radius;
    parms.ClientID = Stringic("DORIX");
    return session_->Logon(parms, info);
  }

  testpki::TempFolder state_;
  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  CNBGToken token_;
  std::unique_ptr<CNBCSession> session_;
};

TEST_F(RadiusLogonTest, EachChallengeIsAnsweredByTheNextLogon) {
  // In order on the one instance: the secret sent, the message the vault answers with ("" when
  // the logon succeeds), and whether the automatic RADIUS method is asked for as well (the
  // RADIUS logon goes all the same, with the challenge's state).
  const struct {
    const char* secret;
    const char* challenge;
    bool auto_radius;
  } kRounds[] = {
      {"Radius-Pw", "Code 1 of 2", false},
      {"First-Code", "Code 2 of 2", true},
      {"Wrong-Code", "Wrong answer. Code 2 of 2", false},
      {"Second-Code", "", true},
  };
  std::string previous_state;
  for (const auto& round : kRounds) {
    SCOPED_TRACE(round.challenge);
    SNBGLogonInfo info;
    const int rc = Radius(round.secret, info, round.auto_radius);
    const std::string state =
        harness_.Instance(token_)->GetRadiusChallengeState().Cstr();
    if (round.challenge[0] == '\0') {
      EXPECT_EQ(rc, 0) << LastText();
      EXPECT_TRUE(harness_.Instance(token_)->IsLoggedOn());
      EXPECT_EQ(state, "") << "an answered challenge is forgotten";
      // The vault serves the session's requests as rita's.
      const CallResult call = harness_.Call(token_, "0=HarnessWhoAmIServ\xFD");
      ASSERT_EQ(call.rc, 0) << call.error;
      const std::vector<std::string> served = harness_.ServedUsers("Plain");
      ASSERT_FALSE(served.empty());
      EXPECT_EQ(served.back(), "rita");
      continue;
    }
    // Not a failure: the positive number of the informational code, its text the vault's.
    EXPECT_EQ(rc, Number("QELTS542I"));
    EXPECT_GT(rc, 0);
    EXPECT_EQ(LastText(), std::string("QELTS542I ") + round.challenge);
    EXPECT_EQ(std::string(info.RadiusChallangeMsg.Cstr()), round.challenge);
    EXPECT_FALSE(harness_.Instance(token_)->IsLoggedOn());
    EXPECT_EQ(state.rfind("emu-radius-", 0), 0u) << state;
    EXPECT_NE(state, previous_state) << "each challenge has a state of its own";
    EXPECT_EQ(LastText().find(round.secret), std::string::npos);
    previous_state = state;
  }
  // No password or answer reaches the agent's logs.
  std::string logs;
  for (const char* name : {"Nimbra.Activity.log", "Nimbra.Error.log", "Nimbra.Debug.log",
                           "Nimbra.Trace.log"}) {
    logs += harness_.ReadLog(name);
  }
  EXPECT_FALSE(logs.empty());
  for (const auto& round : kRounds) {
    EXPECT_EQ(logs.find(round.secret), std::string::npos) << round.secret;
  }
}

// A wrong RADIUS password is a plain failure: no challenge, nothing kept.
TEST_F(RadiusLogonTest, AWrongPasswordIsRefusedWithoutAChallenge) {
  SNBGLogonInfo info;
  const int rc = Radius("Not-The-Pw", info);
  EXPECT_LT(rc, 0);
  EXPECT_NE(LastText().find("QELTS004E"), std::string::npos) << LastText();
  EXPECT_TRUE(std::string(info.RadiusChallangeMsg.Cstr()).empty());
  EXPECT_EQ(harness_.Instance(token_)->GetRadiusChallengeState().Length(), 0u);
  // Nor is the pre-authenticated session of the refused logon left at the vault.
  EXPECT_EQ(vault_->SessionCount(), 0u);
}

}  // namespace
