#include <gtest/gtest.h>

#include <string>

#include "dorix/SessionServerState.h"
#include "dorix/executors/ExecutorTestSupport.h"
#include "dorix/executors/VaultDefinition.h"
#include "nimbraserver/agent/AgentTestFiles.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "tests/harness/SessionHarness.h"

int execute_define(ExecutionContext& context);
int execute_define_from_file(ExecutionContext& context);

namespace {

// The agent runs for the whole suite: a vault, once defined, stays, so each test names its own.
class VaultExecutorsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harness_ = new SessionHarness();
    ASSERT_EQ(harness_->StartAgent(), 1);
  }
  static void TearDownTestSuite() {
    harness_->StopAgent();
    delete harness_;
    harness_ = nullptr;
  }

  static SNBGVaultDetails Details(const char* vault) {
    SNBGVaultDetails details;
    EXPECT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->GetVaultDetails(
                  MuscleString(vault), details),
              0);
    return details;
  }
  static int Run(int (*executor)(ExecutionContext&), std::vector<const char*> args) {
    TestStatement statement(std::move(args));
    EXPECT_TRUE(statement.ok()) << statement.error();
    CNBGError::Current().Clear();
    return executor(statement.context());
  }

  static SessionHarness* harness_;
};
SessionHarness* VaultExecutorsTest::harness_ = nullptr;

TEST_F(VaultExecutorsTest, DefineFillsTheDefinitionFromItsParameters) {
  set_process_ctl_file_name("/etc/dorix/trust.ctl");
  ASSERT_EQ(Run(execute_define, {"DEFINE", "VAULT=Plain", "ADDRESS=127.0.0.1"}), 0)
      << LastErrorText();
  const SNBGVaultDetails plain = Details("Plain");
  EXPECT_EQ(plain.Port, 1858u);
  EXPECT_EQ(plain.Timeout, 30u);
  EXPECT_EQ(plain.ProxyType, 4);
  EXPECT_EQ(plain.ReconnectPeriod, 60);  // -1 is stored as 60
  EXPECT_FALSE(plain.bTrustSSC);
  EXPECT_STREQ(plain.CTLFileName.Cstr(), "/etc/dorix/trust.ctl");
  set_process_ctl_file_name("");

  ASSERT_EQ(Run(execute_define, {"DEFINE", "VAULT=Secured", "ADDRESS=localhost", "PORT=2000",
                                 "RECONNECTPERIOD=0", "PREAUTHSECUREDSESSION=YES"}),
            0)
      << LastErrorText();
  const SNBGVaultDetails secured = Details("Secured");
  EXPECT_EQ(secured.Port, 2000u);
  EXPECT_EQ(secured.ReconnectPeriod, 0);
  EXPECT_TRUE(secured.bTrustSSC);  // falls back on PREAUTHSECUREDSESSION

  ASSERT_EQ(Run(execute_define, {"DEFINE", "VAULT=Untrusted", "ADDRESS=127.0.0.1",
                                 "PREAUTHSECUREDSESSION=YES", "TRUSTSSC=NO"}),
            0);
  EXPECT_FALSE(Details("Untrusted").bTrustSSC);

  // NOPROXY leaves the proxy settings alone; USEONLYHTTP1 counts only with HTTP or a firewall.
  ASSERT_EQ(Run(execute_define, {"DEFINE", "VAULT=NoProxy", "ADDRESS=127.0.0.1",
                                 "PROXYADDRESS=10.1.1.1", "PROXYUSER=p"}),
            0);
  EXPECT_TRUE(Details("NoProxy").ProxyUser.Length() == 0);
  ASSERT_EQ(Run(execute_define, {"DEFINE", "VAULT=Http", "ADDRESS=127.0.0.1", "PROXYTYPE=http",
                                 "PROXYADDRESS=10.1.1.1", "PROXYUSER=p", "USEONLYHTTP1=YES"}),
            0)
      << LastErrorText();
  const SNBGVaultDetails http = Details("Http");
  EXPECT_EQ(http.ProxyType, 3);
  EXPECT_EQ(http.ProxyPort, 8080u);
  EXPECT_STREQ(http.ProxyUser.Cstr(), "p");
  EXPECT_TRUE(http.bUseOnlyHTTP1_0);
}

TEST_F(VaultExecutorsTest, DefineRefusals) {
  const std::string long_name = "VAULT=" + std::string(256, 'v');
  const std::string long_password = "PROXYPASSWORD=" + std::string(50, 'p');
  const struct {
    const char* why;
    std::vector<const char*> args;
    const char* text;
  } kCases[] = {
      {"a name too long", {"DEFINE", long_name.c_str(), "ADDRESS=1.2.3.4"},
       "The value of the parameter VAULT is too long. The maximum allowed length is 255."},
      {"a proxy password too long", {"DEFINE", "VAULT=L", "ADDRESS=1.2.3.4",
                                     long_password.c_str()},
       "The value of the parameter PROXYPASSWORD is too long. The maximum allowed length is 49."},
      {"an address that does not parse", {"DEFINE", "VAULT=B", "ADDRESS=1.2.3.4.5.*"}, "NBSIP00"},
      {"trust without a secured session",
       {"DEFINE", "VAULT=T", "ADDRESS=1.2.3.4", "TRUSTSSC=YES"}, "TRUSTSSC=YES needs"},
      {"a firewall with a proxy",
       {"DEFINE", "VAULT=F", "ADDRESS=1.2.3.4", "PROXYTYPE=SOCKS5", "BEHINDFIREWALL=YES"},
       "BEHINDFIREWALL=YES cannot"},
      // No port below 1 or above 65535, which the unsigned port field would wrap.
      {"a negative port", {"DEFINE", "VAULT=N", "ADDRESS=1.2.3.4", "PORT=-5"},
       "The value of PORT is not a port: give a number from 1 to 65535."},
      {"port 0", {"DEFINE", "VAULT=Z", "ADDRESS=1.2.3.4", "PORT=0"}, "PORT is not a port"},
      {"a port past 65535", {"DEFINE", "VAULT=P", "ADDRESS=1.2.3.4", "PORT=65536"},
       "PORT is not a port"},
      {"a proxy port past 65535",
       {"DEFINE", "VAULT=X", "ADDRESS=1.2.3.4", "PROXYTYPE=HTTP", "PROXYADDRESS=1.2.3.5",
        "PROXYPORT=70000"},
       "PROXYPORT is not a port"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_LT(Run(execute_define, c.args), 0);
    EXPECT_NE(LastErrorText().find(c.text), std::string::npos) << LastErrorText();
    if (c.args[1][6] != 'v') {
      SNBGVaultDetails none;
      EXPECT_LT(CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->GetVaultDetails(
                    MuscleString(c.args[1] + 6), none),
                0);  // nothing was defined
    }
  }
  ASSERT_EQ(Run(execute_define, {"DEFINE", "VAULT=Twice", "ADDRESS=1.2.3.4"}), 0);
  EXPECT_LT(Run(execute_define, {"DEFINE", "VAULT=twice", "ADDRESS=1.2.3.5"}), 0);
  EXPECT_EQ(LastErrorText(), "Vault already exists. Cannot define vault twice.");
}

TEST_F(VaultExecutorsTest, DefineFromFileTakesTheNameAndTheTrustListFromTheFile) {
  AgentTestFiles files;
  const std::string path =
      files.Write("main.conf",
                  "Vault=FromFile\nAddress=127.0.0.1\nPort=1999\nCTLFileName=/etc/ctl.pem\n");
  const std::string parm = "PARMFILE=" + path;
  set_process_ctl_file_name("");
  ASSERT_EQ(Run(execute_define_from_file, {"DEFINEFROMFILE", parm.c_str()}), 0) << LastErrorText();
  EXPECT_EQ(Details("FromFile").Port, 1999u);
  EXPECT_EQ(process_ctl_file_name(), "/etc/ctl.pem");

  const std::string other = files.Write("other.conf", "Vault=Other\nAddress=127.0.0.1\n");
  const std::string other_parm = "PARMFILE=" + other;
  // A file that names another vault: the statement fails with the reader's warning in front of
  // its reason, and nothing is registered.
  EXPECT_LT(Run(execute_define_from_file, {"DEFINEFROMFILE", "VAULT=Named", other_parm.c_str()}),
            0);
  EXPECT_EQ(LastErrorText(),
            "NBSVM001W Vault name [Named] differs from the Vault name in the "
            "Vault configuration file (" +
                other +
                ")\nGiven vault name must "
                "match vault name in parm file.\n");
  EXPECT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->FindVault(MuscleString("Named")),
            nullptr);
  EXPECT_LT(Run(execute_define_from_file, {"DEFINEFROMFILE", parm.c_str()}), 0);
  EXPECT_EQ(LastErrorText(), "Vault already exists. Cannot define vault FromFile.");
  // A prompt that got no answer.
  EXPECT_LT(Run(execute_define_from_file,
                {"DEFINEFROMFILE", other_parm.c_str(), "PROMPTFORPROXYPASSWORD=YES"}),
            0);
  EXPECT_EQ(LastErrorText(), "Missing PROXYPASSWORD parameter");
  set_process_ctl_file_name("");
}

TEST(VaultDefinitionTest, ConsistencyRules) {
  SNBGVaultDetails details;
  EXPECT_EQ(definition_inconsistency(details), "");
  details.bUseOnlyHTTP1_0 = true;
  EXPECT_NE(definition_inconsistency(details), "");
  details.bBehindFirewall = true;
  EXPECT_EQ(definition_inconsistency(details), "");
  details.bAllowSSCFor3PartyAuth = true;
  EXPECT_NE(definition_inconsistency(details).find("ALLOWSSCFOR3PARTYAUTH"), std::string::npos);
  EXPECT_EQ(proxy_type_code("https"), 2);
  EXPECT_EQ(proxy_type_code("nothing"), 4);
}

}  // namespace
