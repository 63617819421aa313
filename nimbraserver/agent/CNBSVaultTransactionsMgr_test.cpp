#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/AgentSessionTestSupport.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"

namespace {

int Number(const char* code) { return CNBGMessages::CodeToNumber(code); }

class CNBSVaultTransactionsMgrTest : public AgentSessionTest {
 protected:
  SNBGCreateSessionParms Parms(const char* user) {
    SNBGCreateSessionParms parms;
    parms.VaultName = Vault();
    parms.i18nUserIdentifier = User(user);
    return parms;
  }
};

TEST_F(CNBSVaultTransactionsMgrTest, CreateTakesTheAgentsCharacteristicsUnlessGivenOwn) {
  SNBGSessionFactoryResult result;
  ASSERT_EQ(scope_.Factory().CreateSession(Parms("alice"), result), 0) << LastText();
  EXPECT_EQ(result.SessionCharacters.SessionOptions, 32u) << "the agent's default";
  SNBGCreateSessionParms own = Parms("bob");
  own.bUseSessionCharacters = true;
  own.SessionCharacters = Characters(kNBSUseSocketPool | kNBSCollectWhenIdle);
  ASSERT_EQ(scope_.Factory().CreateSession(own, result), 0) << LastText();
  EXPECT_EQ(result.SessionCharacters.SessionOptions, kNBSUseSocketPool | kNBSCollectWhenIdle);
  EXPECT_EQ(scope_.Factory().Reserved(), -1);
}

// With NT authentication the session is the operating-system user's; a request that names a
// user as well is refused.
TEST_F(CNBSVaultTransactionsMgrTest, NtAuthenticationTakesTheSystemUser) {
  SNBGCreateSessionParms named = Parms("alice");
  named.bNTAuth = true;
  SNBGSessionFactoryResult result;
  EXPECT_EQ(scope_.Factory().CreateSession(named, result), Number("NBSTM064E"));
  SNBGCreateSessionParms plain;
  plain.VaultName = Vault();
  plain.UserIdentifier = Stringic("alice");  // the narrow name counts as given too
  plain.bNTAuth = true;
  EXPECT_EQ(scope_.Factory().CreateSession(plain, result), Number("NBSTM064E"));
  SNBGCreateSessionParms system;
  system.VaultName = Vault();
  system.bNTAuth = true;
  ASSERT_EQ(scope_.Factory().CreateSession(system, result), 0) << LastText();
  CNBGI18NString user(result.UserIdentifier);
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(user.GetAscii(), pw->pw_name);
}

TEST_F(CNBSVaultTransactionsMgrTest, EndSessionClearsTheResultWhateverTheOutcome) {
  SNBGSessionFactoryResult result;
  ASSERT_EQ(scope_.Factory().CreateSession(Parms("alice"), result), 0);
  // The session to end is named by the session token of an existing-session record.
  SNBGExistingSession end;
  end.SessionToken = CNBGSessionToken(result.Token);
  SNBGExistingSession no_token;
  EXPECT_EQ(scope_.Factory().EndSession(no_token, result), Number("NBSSM005E"));
  EXPECT_EQ(scope_.Sessions().SessionCount(), 1u);
  ASSERT_EQ(scope_.Factory().EndSession(end, result), 0);
  EXPECT_TRUE(result.Token.IsZero());
  EXPECT_EQ(scope_.Sessions().SessionCount(), 0u);
  result.VaultName = Stringic("left over");
  result.bLoggedOn = true;
  EXPECT_EQ(scope_.Factory().EndSession(end, result), Number("NBSSM005E"));
  EXPECT_EQ(result.VaultName.Length(), 0u);
  EXPECT_FALSE(result.bLoggedOn);
}

TEST_F(CNBSVaultTransactionsMgrTest, AMissingCredentialFileCannotBeLocked) {
  SNBGCreateSessionFromFileParms parms;
  parms.VaultName = Vault();
  parms.FileName = CNBGWinFSFileName(files_.Path("missing.cred").c_str());
  SNBGSessionFactoryResult result;
  EXPECT_EQ(scope_.Factory().CreateSessionFromFile(parms, result), Number("NBSTM058E"));
  EXPECT_EQ(scope_.Sessions().SessionCount(), 0u);
}

}  // namespace
