// The manager's failure road without a vault: a failed reply turned into the thread's error,
// and the classifications that recovery and the control operations read.
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "testsupport/TestText.h"

namespace {

using testsupport::Number;

class CNBSSessionTransactionsMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
    CNBGError::Current().Clear();
  }
  void TearDown() override { CNBGError::Current().Clear(); }

  // A manager without instance serves the routines that read no session.
  CNBSSessionTransactionsMgr manager_{std::shared_ptr<CNBSSessionInstance>()};
};

TEST_F(CNBSSessionTransactionsMgrTest, AFailedReplyBecomesTheThreadsError) {
  EXPECT_EQ(manager_.SetErrorFromReply(nullptr, false), -1);

  Comm_server_block block;
  // No failure text: NBSTM003E, unlogged, and -1.
  EXPECT_EQ(manager_.SetErrorFromReply(&block, true), -1);
  EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), Number("NBSTM003E"));

  // A vault code: its number, its whole text under "QEL", then NBSTM003E with that text.
  std::strcpy(block.szErrorText, "QELTS821E Safe Nope was not found.");
  EXPECT_EQ(manager_.SetErrorFromReply(&block, true), Number("QELTS821E"));
  EXPECT_EQ(CNBGError::Current().GetLastErrorNumberOf("QEL"), Number("QELTS821E"));
  EXPECT_STREQ(CNBGError::Current().GetLastErrorTextOf("QEL").Cstr(),
               "QELTS821E Safe Nope was not found.");
  EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), Number("NBSTM003E"));
  // The reason's own full stop is the catalogue text's: not doubled.
  EXPECT_STREQ(CNBGError::Current().GetLastErrorText().Cstr(),
               "NBSTM003E Vault transaction failed. Reason: QELTS821E Safe Nope was not found.");
  // A protocol text ends with a line end: the user reads one line, its "." at the end.
  std::strcpy(block.szErrorText, "QELCM022S Unable to connect to the vault (Code: 516,10061)\n");
  EXPECT_EQ(manager_.SetErrorFromReply(&block, true), Number("QELCM022S"));
  EXPECT_STREQ(CNBGError::Current().GetLastErrorText().Cstr(),
               "NBSTM003E Vault transaction failed. Reason: QELCM022S Unable to connect to the "
               "vault (Code: 516,10061).");

  // A code that is not the vault's: the client-side failure, the reply's text after it.
  CNBGError::Current().Clear();
  std::strcpy(block.szErrorText, "NBSGN002E No free socket in the Sockets Pool.");
  EXPECT_EQ(manager_.SetErrorFromReply(&block, true), Number("NBSTM000S"));
  EXPECT_STREQ(CNBGError::Current().GetLastErrorTextOf("QEL").Cstr(),
               "NBSTM000S Transaction failed in the client side: NBSGN002E No free socket in the "
               "Sockets Pool.");
}

TEST_F(CNBSSessionTransactionsMgrTest, TheClassificationsOfMessageNumbers) {
  const struct {
    const char* code;
    bool comm;
    bool comm_session;
    bool listed;
    bool socket_reset;
  } kCases[] = {
      {"QELCM020S", true, false, false, false},  {"QELTS134I", true, true, false, false},
      {"QELCM040S", true, true, false, false},   {"QELCM024S", true, false, false, false},
      {"QELCM062S", true, false, false, false},  {"QELTS098I", true, true, false, false},
      {"QELCM012S", true, false, false, false},  {"QELCM022S", true, false, false, false},
      {"QELCM087E", true, false, false, false},  {"QELCM027S", false, false, false, true},
      {"QELTS004E", false, false, true, false},  {"QELDB352S", false, false, true, false},
      {"QELTS005E", false, false, true, false},  {"QELTS821E", false, false, false, false},
      // A client-side code is no communication error, even with a similar text.
      {"NBSTM031E", false, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    const int number = Number(c.code);
    EXPECT_EQ(CNBSSessionTransactionsMgr::IsCommError(number), c.comm);
    EXPECT_EQ(CNBSSessionTransactionsMgr::IsCommSessionError(number), c.comm_session);
    EXPECT_EQ(CNBSSessionTransactionsMgr::IsListedVaultError(number), c.listed);
    EXPECT_EQ(CNBSSessionTransactionsMgr::RequiresSocketReset(number), c.socket_reset);
  }
  EXPECT_TRUE(manager_.IsMasterRoutingError(Number("NBSTM066E")));
  EXPECT_TRUE(manager_.IsMasterRoutingError(Number("QELTS372E")));
  EXPECT_FALSE(manager_.IsMasterRoutingError(Number("NBSTM067E")));
  EXPECT_TRUE(CNBSSessionTransactionsMgr::IsUI429Code(Number("QELUI429E")));
}

}  // namespace
