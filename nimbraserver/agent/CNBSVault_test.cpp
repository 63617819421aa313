#include "nimbraserver/agent/CNBSVault.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGErrorTestLog.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/AgentTestFiles.h"

namespace {

// The lines every case below starts from.
const std::string kBase = "Vault=Prod\nAddress=10.0.0.1\n";

bool HasEntry(const char* code) {
  for (const CNBGError::Entry& entry : CNBGError::Current().GetEntries()) {
    if (std::string(entry.code) == code) {
      return true;
    }
  }
  return false;
}

std::string ThirtyThreeAddresses() {
  std::string list = "Address=";
  for (int i = 1; i <= 33; ++i) {
    list += (i > 1 ? "," : "") + std::string("10.0.0.") + std::to_string(i);
  }
  return list + "\n";
}

struct ConfCase {
  const char* why;
  std::string text;
  // The status's message code; empty for 0.
  const char* code;
  // For a file that does not read or does not match the schema: part of the reason that names
  // the line and the fault.
  const char* detail;
  // The proxy password given with the definition command.
  const char* command_password = "";
  // For a file that does not read or does not match the schema: what is recorded about the
  // file, the warnings of its reading for one that read (NBSVM003W), a syntax error for one
  // that did not (NBSVM004E).
  const char* file_message = "NBSVM003W";
};

class CNBSVaultConfTest : public ::testing::Test {
 protected:
  void SetUp() override { CNBGError::Current().Clear(); }
  void TearDown() override { CNBGError::Current().Clear(); }

  int Load(const std::string& text, const char* command_password = "",
           std::unique_ptr<CNBSVault>* out_vault = nullptr) {
    const std::string path = files.Write("vault.conf", text);
    auto vault = std::make_unique<CNBSVault>(Stringic("Prod"), CNBGWinFSFileName(path.c_str()));
    const int rc = vault->LoadConfFile(destructablestring(command_password));
    if (out_vault != nullptr) {
      *out_vault = std::move(vault);
    }
    return rc;
  }

  AgentTestFiles files;
};

TEST_F(CNBSVaultConfTest, EachFileGivesItsCode) {
  const std::string http_proxy = "ProxyType=HTTP\nProxyAddress=proxy.corp\n";
  const ConfCase cases[] = {
      {"the two mandatory keys", kBase, "", nullptr},
      {"CR LF line ends", "Vault=Prod\r\nAddress=10.0.0.1\r\nPort=1999\r\n", "", nullptr},
      {"a quoted value keeps its blanks", kBase + "NTAuthAgentName=\"agent one\"\n", "", nullptr},
      {"comments and blank lines", "# vault\n\n" + kBase + "  # end\n", "", nullptr},
      {"an explicit TLSPort=0 is no tunnel", kBase + "TLSPort=0\n", "", nullptr},
      {"the API section is checked and accepted",
       kBase + "[API]\nAddresses=\"a b, c\", d\nApiKeyPath=\"/k/a b\"\n", "", nullptr},
      {"the name differs only in case", "Vault=PROD\nAddress=10.0.0.1\n", "", nullptr},
      {"the name differs", "Vault=Other\nAddress=10.0.0.1\n", "NBSVM001W", nullptr},
      // Each kind of value out of its limits.
      {"numeric below range", kBase + "Port=0\n", "NBSPR001E",
       "line [3]: Parameter <Port> 1st value must be in range (1 - 65535)"},
      {"numeric above range", kBase + "Timeout=32768\n", "NBSPR001E",
       "Parameter <Timeout> 1st value must be in range (0 - 32767)"},
      {"numeric not a number", kBase + "NumOfRecordsPerSend=many\n", "NBSPR001E",
       "Parameter <NumOfRecordsPerSend> 1st value must be numeric"},
      {"failback below 30 seconds", kBase + "FailbackInterval=29\n", "NBSPR001E",
       "Parameter <FailbackInterval> 1st value must be in range (30 - 65535)"},
      {"yes/no not a word of it", kBase + "BehindFirewall=maybe\n", "NBSPR001E",
       "Parameter <BehindFirewall> 1st value must be one of the following"},
      {"choice not a word of it", kBase + "ProxyType=FTP\n", "NBSPR001E",
       "Parameter <ProxyType> 1st value must be one of the following: "
       "SOCKS4,SOCKS5,HTTPS,HTTP,NOPROXY"},
      {"IP address with a port", "Vault=Prod\nAddress=10.0.0.1:1858\n", "NBSPR001E",
       "line [2]: Parameter <Address> 1st IP address is illegal"},
      {"refused character in the name", "Vault=Prod.1\nAddress=10.0.0.1\n", "NBSPR001E",
       "line [1]: Parameter <Vault> 1st value contains illegal characters"},
      {"name too long", "Vault=" + std::string(256, 'v') + "\nAddress=10.0.0.1\n", "NBSPR001E",
       "Parameter <Vault> 1st value mustn't contain more than 255 characters"},
      {"blank in a password", kBase + "ProxyPassword=\"a b\"\n", "NBSPR001E",
       "Parameter <ProxyPassword> 1st value mustn't contain blanks"},
      {"a list where one value is allowed", kBase + "ProxyUser=a,b\n", "NBSPR001E",
       "Parameter <ProxyUser> mustn't contain more than one value"},
      {"33 addresses", "Vault=Prod\n" + ThirtyThreeAddresses(), "NBSPR001E",
       "Parameter <Address> mustn't contain more than 32 values"},
      {"an unknown key", kBase + "Colour=blue\n", "NBSPR001E",
       "line [3]: Parameter <Colour> is unknown or obsolete"},
      {"an unknown section", kBase + "[Proxy]\nType=HTTP\n", "NBSPR001E",
       "Section [Proxy] is not recognized"},
      {"the mandatory address missing", "Vault=Prod\nPort=1858\n", "NBSPR001E",
       "Mandatory parameter <Address> is missing"},
      {"an unclosed quote", "Vault=\"Prod\nAddress=10.0.0.1\n", "NBSPR001E",
       "line [1]: Missing quotes closing", "", "NBSVM004E"},
      {"a key without a value", kBase + "Port=\n", "NBSPR001E",
       "line [3]: Missing parameter value", "", "NBSVM004E"},
      // Checks after reading, first match wins.
      {"TrustSSC without a pre-authenticated session",
       kBase + "TrustSSC=Yes\nProxyType=HTTP\nBehindFirewall=Yes\n", "NBSVM042E", nullptr},
      {"AllowSSCFor3PartyAuth without TrustSSC",
       kBase + "PreAuthSecuredSession=Yes\nAllowSSCFor3PartyAuth=Yes\n", "NBSVM041E", nullptr},
      {"a proxy behind a firewall", kBase + http_proxy + "BehindFirewall=Yes\n", "NBSVM031E",
       nullptr},
      {"a proxy without an address", kBase + "ProxyType=SOCKS5\n", "NBSVM032E", nullptr},
      {"a proxy credential file that does not exist",
       kBase + http_proxy + "ProxyCredentials=/nonexistent/proxy.cred\n", "NBSVM024E", nullptr},
      // A proxy password given with the command.
      {"command password without a proxy", kBase, "NBSVM038E", nullptr, "pw"},
      {"command password and one in the file",
       kBase + http_proxy + "ProxyUser=u\nProxyPassword=filepw\nProxyCredentials=/x.cred\n",
       "NBSVM036E", nullptr, "pw"},
      {"command password and a credential file",
       kBase + http_proxy + "ProxyUser=u\nProxyCredentials=/x.cred\n", "NBSVM037E", nullptr, "pw"},
      {"command password without a proxy user", kBase + http_proxy, "NBSVM039E", nullptr, "pw"},
      {"command password with a proxy user", kBase + http_proxy + "ProxyUser=u\n", "", nullptr,
       "pw"},
  };
  for (const ConfCase& c : cases) {
    SCOPED_TRACE(c.why);
    CNBGError::Current().Clear();
    const int rc = Load(c.text, c.command_password);
    const int expected = c.code[0] == '\0' ? 0 : CNBGMessages::CodeToNumber(c.code);
    EXPECT_EQ(rc, expected) << CNBGError::Current().GetLastErrorText().Cstr();
    if (c.detail != nullptr) {
      // A failed read names the file, with the parser's reason as detail.
      const bool syntax = std::string(c.file_message) == "NBSVM004E";
      EXPECT_TRUE(HasEntry(c.file_message));
      EXPECT_FALSE(HasEntry(syntax ? "NBSVM003W" : "NBSVM004E"));
      const std::string reason = CNBGError::Current().GetLastErrorText().Cstr();
      EXPECT_NE(reason.find(files.Path("vault.conf")), std::string::npos) << reason;
      EXPECT_NE(reason.find(c.detail), std::string::npos) << reason;
    }
  }
}

TEST_F(CNBSVaultConfTest, AFileThatCannotBeOpenedFails) {
  CNBSVault vault(Stringic("Prod"), CNBGWinFSFileName(files.Path("missing.conf").c_str()));
  EXPECT_EQ(vault.LoadConfFile(destructablestring()), CNBGMessages::CodeToNumber("NBSPR001E"));
  EXPECT_TRUE(HasEntry("NBSVM004E"));
  EXPECT_EQ(vault.GetAddressCount(), 0);
}

TEST_F(CNBSVaultConfTest, AbsentKeysTakeTheirDefaults) {
  std::unique_ptr<CNBSVault> vault;
  ASSERT_EQ(Load(kBase, "", &vault), 0);
  const SNBGVaultDetails& d = vault->GetDetails();
  EXPECT_STREQ(d.VaultName.Cstr(), "Prod");
  EXPECT_EQ(d.Port, 1858u);
  EXPECT_EQ(d.Timeout, 30u);
  EXPECT_EQ(d.SwitchVaultAddressTimeout, 3u);
  EXPECT_EQ(d.ProxyType, 4);
  EXPECT_EQ(d.ProxyPort, 8080u);
  EXPECT_EQ(d.NumOfRecordsPerSend, 300u);
  EXPECT_EQ(d.NumOfRecordsPerChunk, 60u);
  EXPECT_EQ(d.ReconnectPeriod, -1);
  EXPECT_EQ(d.TLSPort, 0u);
  EXPECT_FALSE(vault->HasTlsPort());
  EXPECT_EQ(vault->GetFailbackInterval(), 1800);
  EXPECT_FALSE(vault->IsDistributedVaults());
  EXPECT_FALSE(d.ProxyAddress.IsValid());
  EXPECT_EQ(d.ProxyPwd.Length(), 0u);
}

TEST_F(CNBSVaultConfTest, EveryKeyReachesItsTarget) {
  std::unique_ptr<CNBSVault> vault;
  const std::string text =
      "Vault=\"Prod Vault\"\r\n"
      "Address=10.0.0.1, vault2.corp;10.0.0.3\r\n"
      "Port=2000\nTimeout=5\nSwitchVaultAddressTimeout=7\nVaultDN=\"CN=Prod Vault\"\n"
      "NTAuthAgentName=agent\nNTAuthAgentKeyFile=/keys/agent.key\n"
      "ProxyType=socks5\nProxyAddress=10.9.9.9\nProxyPort=1080\nProxyUser=\"proxy user\"\n"
      "ProxyPassword=pw1\nProxyAuthDomain=CORP\nUseOnlyHTTP1=yes\n"
      "NumOfRecordsPerSend=15\nNumOfRecordsPerChunk=65535\nReconnectPeriod=0\n"
      "EnhancedSSL=Yes\nPreAuthSecuredSession=Yes\nTrustSSC=Yes\nAllowSSCFor3PartyAuth=Yes\n"
      "CTLFileName=/etc/dorix/ctl.pem\nDistributedVaults=static\nFailbackInterval=60\n"
      "TLSPort=1859\n";
  const std::string path = files.Write("full.conf", text);
  vault = std::make_unique<CNBSVault>(Stringic("prod vault"), CNBGWinFSFileName(path.c_str()));
  ASSERT_EQ(vault->LoadConfFile(destructablestring()), 0)
      << CNBGError::Current().GetLastErrorText().Cstr();
  const SNBGVaultDetails& d = vault->GetDetails();
  EXPECT_STREQ(d.VaultName.Cstr(), "Prod Vault") << "the file's spelling";
  EXPECT_EQ(d.Port, 2000u);
  EXPECT_EQ(d.Timeout, 5u);
  EXPECT_EQ(d.SwitchVaultAddressTimeout, 7u);
  EXPECT_STREQ(d.VaultDN.Cstr(), "CN=Prod Vault");
  EXPECT_STREQ(d.NTAuthAgentName.Cstr(), "agent");
  EXPECT_STREQ(d.NTAuthAgentKeyFile.Cstr(), "/keys/agent.key");
  EXPECT_EQ(d.ProxyType, 1) << "SOCKS5, the word read without case";
  EXPECT_STREQ(d.ProxyAddress.GetAddress().Cstr(), "10.9.9.9");
  EXPECT_EQ(d.ProxyPort, 1080u);
  EXPECT_STREQ(d.ProxyUser.Cstr(), "proxy user");
  EXPECT_STREQ(d.ProxyPwd.Cstr(), "pw1");
  EXPECT_STREQ(d.ProxyDomainName.Cstr(), "CORP");
  EXPECT_FALSE(d.bBehindFirewall);
  EXPECT_TRUE(d.bUseOnlyHTTP1_0);
  EXPECT_EQ(d.NumOfRecordsPerSend, 15u);
  EXPECT_EQ(d.NumOfRecordsPerChunk, 65535u);
  EXPECT_EQ(d.ReconnectPeriod, 0);
  EXPECT_TRUE(d.bEnhancedSSL && d.bPreAuthSecuredSession && d.bTrustSSC &&
              d.bAllowSSCFor3PartyAuth);
  EXPECT_STREQ(d.CTLFileName.Cstr(), "/etc/dorix/ctl.pem");
  EXPECT_EQ(vault->GetDistributedMode(), CNBSVault::kDistributedStatic);
  EXPECT_TRUE(vault->IsDistributedVaults());
  EXPECT_EQ(vault->GetFailbackInterval(), 60);
  EXPECT_EQ(d.TLSPort, 1859u);
  EXPECT_TRUE(vault->HasTlsPort());

  std::vector<CNBGIP*> addresses;
  ASSERT_EQ(vault->GetAddresses(addresses), 0);
  std::vector<std::string> texts;
  for (CNBGIP* address : addresses) {
    texts.emplace_back(address->GetAddress().Cstr());
    delete address;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.1", "vault2.corp", "10.0.0.3"}));
  EXPECT_TRUE(vault->HasAddress(MuscleString("VAULT2.corp")));
  CNBGIP connect;
  ASSERT_EQ(vault->GetConnectAddress(connect), 0);
  EXPECT_STREQ(connect.GetAddress().Cstr(), "10.0.0.1");
}

// The proxy password is kept in the wiping ProxyPwd only and never written to a log line,
// also when the file fails on the password's own line.
TEST_F(CNBSVaultConfTest, TheProxyPasswordNeverReachesALog) {
  const std::string proxy = "ProxyType=HTTP\nProxyAddress=proxy.corp\nProxyUser=u\n";
  const std::string texts[] = {
      kBase + proxy + "ProxyPassword=S3cretPw\n",
      kBase + proxy + "ProxyPassword=S3cretPw\nTrustSSC=Yes\n",  // a failed check
      kBase + proxy + "ProxyPassword=\"S3cretPw " + std::string(300, 'x') + "\"\n",  // too long
  };
  for (const std::string& text : texts) {
    CapturedLog log;
    std::unique_ptr<CNBSVault> vault;
    Load(text, "", &vault);
    for (const LoggedLine& line : CapturedLog::Lines()) {
      EXPECT_EQ(line.text.find("S3cretPw"), std::string::npos) << line.text;
    }
    for (const CNBGError::Entry& entry : CNBGError::Current().GetEntries()) {
      EXPECT_EQ(std::string(entry.text.Cstr()).find("S3cretPw"), std::string::npos);
    }
  }
  std::unique_ptr<CNBSVault> vault;
  ASSERT_EQ(Load(kBase + proxy + "ProxyPassword=S3cretPw\n", "", &vault), 0);
  EXPECT_STREQ(vault->GetDetails().ProxyPwd.Cstr(), "S3cretPw");
}

TEST(CNBSVaultTest, AVaultDefinedFromItsDetailsReadsNoFile) {
  SNBGVaultDetails details;
  details.VaultName = Stringic("Direct");
  details.TLSPort = 1859;
  CNBSVault vault(details);
  EXPECT_EQ(vault.LoadConfFile(destructablestring()), 0);
  EXPECT_EQ(vault.GetAddressCount(), 0);
  EXPECT_TRUE(vault.HasTlsPort());
  EXPECT_FALSE(vault.IsDistributedVaults());
  std::vector<CNBGIP*> addresses;
  EXPECT_EQ(vault.GetAddresses(addresses), CNBGMessages::CodeToNumber("NBSVM033E"));
  EXPECT_TRUE(addresses.empty());
}

}  // namespace
