#include "records/SNBGVaultRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGIpAddressesList.h"

namespace {

class VaultRecordsTest : public records_test::RecordsTest {};

std::string Dump(SNBGBase& record, bool brief = false) {
  MuscleString text;
  uint64_t len = 0;
  EXPECT_EQ(record.DumpXml(text, len, 0, 0, brief, false), 0);
  return std::string(text.Cstr(), text.Length());
}

TEST_F(VaultRecordsTest, DefaultsAndResetBackToThem) {
  SNBGVaultDetails details;
  EXPECT_EQ(details.Timeout, 30u);
  EXPECT_EQ(details.SwitchVaultAddressTimeout, 3u);
  EXPECT_EQ(details.ProxyType, 4);
  EXPECT_EQ(details.NumOfRecordsPerSend, 300u);
  EXPECT_EQ(details.NumOfRecordsPerChunk, 60u);
  EXPECT_EQ(details.ReconnectPeriod, -1);
  EXPECT_FALSE(details.bTrustSSC) << "a self-signed certificate is not trusted by default";
  EXPECT_FALSE(details.bPreAuthSecuredSession);
  EXPECT_EQ(details.Port, 0u);
  EXPECT_EQ(details.TLSPort, 0u);
  EXPECT_EQ(details.VaultName.Length(), 0u);
  EXPECT_EQ(details.GetStructVersion(), 1);

  details.VaultName.AssignChars("Vault1");
  details.Timeout = 5;
  details.ProxyType = 1;
  details.ProxyAddress.SetAddress("10.0.0.1");
  details.ProxyPwd.AssignChars("proxy-secret");
  details.bTrustSSC = true;
  details.ReconnectPeriod = 60;
  EXPECT_FALSE(details.IsEqual(SNBGVaultDetails()));
  details.Reset();
  EXPECT_TRUE(details.IsEqual(SNBGVaultDetails()));
  EXPECT_EQ(details.ProxyPwd.Length(), 0u);
}

TEST_F(VaultRecordsTest, EqualityRules) {
  SNBGVaultDetails a;
  SNBGVaultDetails b;
  a.VaultName.AssignChars("Vault");
  b.VaultName.AssignChars("VAULT");
  a.ProxyUser.AssignChars("Bob");
  b.ProxyUser.AssignChars("bob");
  EXPECT_TRUE(a.IsEqual(b)) << "names compare without regard to case";
  a.ProxyPwd.AssignChars("Secret");
  b.ProxyPwd.AssignChars("secret");
  EXPECT_FALSE(a.IsEqual(b)) << "the proxy password compares byte for byte";

  SNBGAddVaultParms add1;
  SNBGAddVaultParms add2;
  add1.Address.SetAddress("10.1.2.3");
  EXPECT_FALSE(add1.IsEqual(add2));
  add2.Address.SetAddress("10.1.2.3");
  EXPECT_TRUE(add1.IsEqual(add2));

  SNBGGetVaultFromConfFileParms f1;
  SNBGGetVaultFromConfFileParms f2;
  f1.ParmFile.AssignChars("/etc/Vault.ini");
  f2.ParmFile.AssignChars("/etc/vault.ini");
  EXPECT_FALSE(f1.IsEqual(f2)) << "local paths are case-sensitive";
  f2.ParmFile.AssignChars("/etc/Vault.ini");
  EXPECT_TRUE(f1.IsEqual(f2));

  SNBGLoadVaultParms l1;
  SNBGLoadVaultParms l2;
  l1.ProxyPassword.AssignChars("x");
  EXPECT_FALSE(l1.IsEqual(l2));
  l1.Reset();
  EXPECT_TRUE(l1.IsEqual(l2));
}

TEST_F(VaultRecordsTest, ProxyUserCheck) {
  const struct {
    std::string user;
    bool ok;
  } cases[] = {
      {"", true},  // not mandatory
      {std::string(128, 'u'), true},
      {std::string(129, 'u'), false},  // too long
      {"a*b", false},                  // no wildcards
      {" bob", false},                 // leading blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    CNBGError::Current().Clear();
    SNBGAddVaultParms parms;
    parms.VaultDetails.ProxyUser.AssignChars(c.user.c_str());
    const int rc = parms.CheckParms();
    EXPECT_EQ(rc == 0, c.ok);
    if (!c.ok) {
      EXPECT_LT(rc, 0);
      EXPECT_EQ(CNBGError::Current().GetEntries().front().number, rc);
    }
  }
}

TEST_F(VaultRecordsTest, DumpMasksThePasswordAndNamesTheProxyType) {
  SNBGVaultDetails details;
  details.VaultName.AssignChars("Vault1");
  details.ProxyPwd.AssignChars("proxy-secret");
  const std::string text = Dump(details);
  EXPECT_NE(text.find("\"VaultDetails\""), std::string::npos);
  EXPECT_EQ(text.find("proxy-secret"), std::string::npos);
  EXPECT_NE(text.find("<Field Name=\"ProxyPwd\" Type=\"Password\">...</Field>"), std::string::npos);
  EXPECT_NE(text.find("<Field Name=\"ProxyType\" Type=\"ProxyType\">NOPROXY</Field>"),
            std::string::npos);
  EXPECT_NE(text.find("<Field Name=\"ReconnectPeriod\" Type=\"long\">-1</Field>"),
            std::string::npos);
  EXPECT_EQ(text, Dump(details, /*brief=*/true)) << "brief mode writes the same text";
}

TEST_F(VaultRecordsTest, AddressListOwnsCopiesAndDumpsOneLineEach) {
  SNBGIpAddressesList list;
  EXPECT_EQ(list.GetStructVersion(), 0);
  list.IPs.push_back(new CNBGIP(Stringic("10.0.0.1"), false));
  SNBGIpAddressesList more;
  more.IPs.push_back(new CNBGIP(Stringic("10.0.0.2"), false));
  more.IPs.push_back(new CNBGIP(Stringic("vault.example"), true));
  list.CopyFrom(more, /*append=*/true);
  ASSERT_EQ(list.IPs.size(), 3u);
  EXPECT_NE(list.IPs[1], more.IPs[0]) << "a copy of its own";
  EXPECT_TRUE(list.IPs[2]->Equals(*more.IPs[1]));

  SNBGIpAddressesList copy(list);
  EXPECT_FALSE(copy.IsEqual(list)) << "lists compare by element pointers";

  const std::string text = Dump(list);
  EXPECT_NE(text.find("\"IpAddressesList\""), std::string::npos);
  EXPECT_NE(text.find("<Field Name=\"IP\" Type=\"IP\">vault.example</Field>"), std::string::npos);

  MuscleString sorted;
  uint64_t len = 0;
  EXPECT_THROW(list.DumpXml(sorted, len, 0, 0, true, /*sort_lists=*/true), CNBGExceptionAssertion);

  list.Reset();
  EXPECT_TRUE(list.IPs.empty());
}

}  // namespace
