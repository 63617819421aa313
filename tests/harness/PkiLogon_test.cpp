// The certificate logon of the session transactions manager against an emulator: the
// certificate and key found in the user's "MY" store by issuer and serial number, a wrong PIN,
// a certificate the store does not hold, and one the vault does not trust.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "TSPKI/TestPki.h"
#include "TSPKI/tspki_store_folders.h"
#include "client/CNBCBridgeLocalSession.h"
#include "client/CNBCSession.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/PKICertificateReference.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {

using testpki::CertProfile;
using testpki::TestPki;

constexpr char kPin[] = "0000-pin";

using testsupport::Number;
using testsupport::LastText;

// The identifier of |cert| as a credential file holds it: the issuer's DER name and the serial
// number least significant byte first.
struct CertificateId {
  explicit CertificateId(X509* cert) {
    unsigned char* der = nullptr;
    const int der_len = i2d_X509_NAME(X509_get_issuer_name(cert), &der);
    issuer.assign(der, der + der_len);
    OPENSSL_free(der);
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    serial.resize(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2lebinpad(bn, serial.data(), static_cast<int>(serial.size()));
    BN_free(bn);
    info.Issuer = {static_cast<uint32_t>(issuer.size()), issuer.data()};
    info.SerialNumber = {static_cast<uint32_t>(serial.size()), serial.data()};
  }
  std::vector<uint8_t> issuer;
  std::vector<uint8_t> serial;
  CERT_INFO info{};
};

class PkiLogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestPki& pki = TestPki::Shared();
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    VaultEmulatorOptions options;
    options.state_dir = state_.Path();
    options.pki_trust_file = state_.File("trusted.pem");
    ASSERT_TRUE(TestPki::WriteKey(state_.File("vault.key"), pki.ServerKey()));
    ASSERT_TRUE(TestPki::WritePem(state_.File("vault.crt"), {pki.Server()}));
    ASSERT_TRUE(TestPki::WritePem(options.pki_trust_file, {pki.Ca()}));
    vault_ = &harness_.AddVault("Main", options);
    std::string why;
    ASSERT_TRUE(harness_.AddUsersLine(*vault_, "users.txt", "@pki alice CN=alice,O=Orvane,C=US",
                                      &why))
        << why;

    ASSERT_EQ(mkdir(stores_.File("user").c_str(), 0700), 0);
    TSPKI_SetStoreFolders(stores_.File("user").c_str(), stores_.File("machine").c_str());
    ASSERT_TRUE(TestPki::AddToStoreFolder(stores_.File("user/ROOT"), "ca", pki.Ca()));
    alice_key_ = TestPki::NewRsaKey(2048);
    CertProfile alice;
    alice.subject = "C=US,O=Orvane,CN=alice";
    alice.serial = 0xA11CE5;
    alice_ = pki.Issue(alice, alice_key_.get());
    ASSERT_TRUE(TestPki::AddToStoreFolder(stores_.File("user/MY"), "alice", alice_.get(),
                                          alice_key_.get(), kPin));
    stranger_key_ = TestPki::NewRsaKey(2048);
    CertProfile stranger;
    stranger.subject = "C=US,O=Orvane,CN=alice";
    stranger.serial = 0x5;
    stranger_ = TestPki::MakeCert(stranger, stranger_key_.get(), nullptr, stranger_key_.get());
    ASSERT_TRUE(TestPki::AddToStoreFolder(stores_.File("user/MY"), "stranger", stranger_.get(),
                                          stranger_key_.get()));

    SessionHarness::Session created = harness_.CreateSession("Main", "alice");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    token_ = created.token;
    session_ = std::make_unique<CNBCSession>(token_);
  }
  void TearDown() override { TSPKI_SetStoreFolders(nullptr, nullptr); }

  int PkiLogon(X509* cert, const char* pin, SNBGLogonInfo& info) {
    const CertificateId id(cert);
    const PKICertificateReference reference(id.info);
    SNBGLogonParms parms;
    parms.ClientID = Stringic("DORIX");
    return session_->GetBridge().GetManager().PkiLogon(reference, pin, parms, info);
  }

  testpki::TempFolder state_;
  testpki::TempFolder stores_;
  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  CNBGToken token_;
  std::unique_ptr<CNBCSession> session_;
  testpki::KeyPtr alice_key_{nullptr, EVP_PKEY_free};
  testpki::X509Ptr alice_{nullptr, X509_free};
  testpki::KeyPtr stranger_key_{nullptr, EVP_PKEY_free};
  testpki::X509Ptr stranger_{nullptr, X509_free};
};

TEST_F(PkiLogonTest, CertificateLogonRecordsAPkiSession) {
  SNBGLogonInfo info;
  ASSERT_EQ(PkiLogon(alice_.get(), kPin, info), 0) << LastText();
  EXPECT_TRUE(harness_.Instance(token_)->IsLoggedOn());
  EXPECT_EQ(session_->GetSessionState(), 1) << "a certificate logon";
  EXPECT_FALSE(CNBGI18NString(info.ServerVersion).IsEmpty());
  EXPECT_EQ(vault_->SessionCount(), 1u);
  SNBGLogoffParms logoff;
  logoff.bForceLogoff = true;
  SNBGSessionTransactionGenericResult generic;
  EXPECT_EQ(session_->Logoff(logoff, generic), 0) << LastText();
}

// A certificate that cannot be had from the store makes no connection.
// The certificate logon transaction names the certificate by the texts a user reads off it:
// the issuer as certificates show it and the serial number in hexadecimal.
TEST_F(PkiLogonTest, TheLogonTransactionFindsTheCertificateByItsTexts) {
  std::string issuer;
  {
    BIO* out = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(out, X509_get_issuer_name(alice_.get()), 0, XN_FLAG_RFC2253);
    char* text = nullptr;
    const long n = BIO_get_mem_data(out, &text);
    issuer.assign(text, static_cast<size_t>(n));
    BIO_free(out);
  }
  const struct {
    const char* what;
    const char* serial;
    const char* pin;
    const char* code;  // null: logged on
  } cases[] = {
      {"a wrong PIN", "A11CE5", "9999-pin", "NBSPK011E"},
      {"a serial number the store does not hold", "0A11CE", kPin, "NBSPK011E"},
      {"alice's certificate", "a11ce5", kPin, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CNBGError::Current().Clear();
    SNBGLogonPKIParms parms;
    parms.CertificateIssuer = Stringic(issuer.c_str());
    parms.CertificateSerialNumber = Stringic(c.serial);
    parms.Pin = destructablestring(c.pin);
    parms.ClientID = Stringic("DORIX");
    SNBGLogonInfo info;
    const int rc = session_->LogonPKI(parms, info);
    if (c.code == nullptr) {
      ASSERT_EQ(rc, 0) << LastText();
      EXPECT_TRUE(harness_.Instance(token_)->IsLoggedOn());
      EXPECT_EQ(session_->GetSessionState(), 1) << "a certificate logon";
      EXPECT_EQ(vault_->SessionCount(), 1u);
    } else {
      EXPECT_EQ(rc, Number(c.code)) << LastText();
      EXPECT_FALSE(harness_.Instance(token_)->IsLoggedOn());
      EXPECT_EQ(vault_->SessionCount(), 0u);
    }
  }
}

TEST_F(PkiLogonTest, CertificateOrKeyNotInTheStore) {
  testpki::KeyPtr key = TestPki::NewRsaKey(2048);
  CertProfile absent;
  absent.serial = 0x77;
  testpki::X509Ptr elsewhere = TestPki::Shared().Issue(absent, key.get());
  const struct {
    const char* what;
    X509* cert;
    const char* pin;
    const char* code;
  } cases[] = {
      {"a wrong PIN", alice_.get(), "9999-pin", "code = -4"},
      {"an empty PIN counts as none", alice_.get(), "", "code = -3"},
      {"a certificate the store does not hold", elsewhere.get(), kPin, "code = -2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CNBGError::Current().Clear();
    SNBGLogonInfo info;
    EXPECT_EQ(PkiLogon(c.cert, c.pin, info), Number("NBSPK011E"));
    EXPECT_NE(LastText().find(c.code), std::string::npos) << LastText();
    EXPECT_FALSE(harness_.Instance(token_)->IsLoggedOn());
  }
  EXPECT_EQ(vault_->SessionCount(), 0u);
}

// A "MY" store folder that is refused names itself and why in the logon's failure: the user's
// ends the look-up, the machine's is gone past (and named when the certificate is then not
// found in the user's).
TEST_F(PkiLogonTest, ARefusedStoreFolderIsNamedWithItsReason) {
  testpki::KeyPtr key = TestPki::NewRsaKey(2048);
  CertProfile absent;
  absent.serial = 0x78;
  testpki::X509Ptr elsewhere = TestPki::Shared().Issue(absent, key.get());
  const std::string user_my = stores_.File("user/MY");
  const std::string machine_my = stores_.File("machine/MY");
  ASSERT_EQ(mkdir(stores_.File("machine").c_str(), 0755), 0);
  const struct {
    const char* what;
    void (*make)(const std::string& user_my, const std::string& machine_my);
    X509* cert;
    std::string said;  // empty: logged on
  } cases[] = {
      {"the user's open to others",
       [](const std::string& at, const std::string&) { chmod(at.c_str(), 0755); }, alice_.get(),
       "code = -1 Reason: The certificate store folder [" + user_my +
           "] is not used: its mode 0755 gives others than its owner access; it must be 0700."},
      {"the user's a symbolic link",
       [](const std::string& at, const std::string&) {
         rename(at.c_str(), (at + ".real").c_str());
         symlink((at + ".real").c_str(), at.c_str());
       },
       alice_.get(),
       "code = -1 Reason: The certificate store folder [" + user_my +
           "] is not used: it is a symbolic link, which is not followed."},
      {"the machine's writable by others, the certificate not in the user's",
       [](const std::string&, const std::string& at) {
         mkdir(at.c_str(), 0777);
         chmod(at.c_str(), 0777);
       },
       elsewhere.get(),
       "code = -2 Reason: The certificate store folder [" + machine_my +
           "] is not used: its mode 0777 lets others than its owner change it."},
      {"the machine's gone past, the certificate in the user's",
       [](const std::string&, const std::string& at) {
         mkdir(at.c_str(), 0777);
         chmod(at.c_str(), 0777);
       },
       alice_.get(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(user_my, machine_my);
    CNBGError::Current().Clear();
    SNBGLogonInfo info;
    const int rc = PkiLogon(c.cert, kPin, info);
    if (c.said.empty()) {
      EXPECT_EQ(rc, 0) << LastText();
      SNBGLogoffParms logoff;
      logoff.bForceLogoff = true;
      SNBGSessionTransactionGenericResult generic;
      EXPECT_EQ(session_->Logoff(logoff, generic), 0) << LastText();
    } else {
      EXPECT_EQ(rc, Number("NBSPK011E"));
      EXPECT_NE(LastText().find(c.said), std::string::npos) << LastText();
    }
    // Back to a usable user's store and no machine store.
    std::error_code ignored;
    if (std::filesystem::is_symlink(user_my)) {
      std::filesystem::remove(user_my);
      std::filesystem::rename(user_my + ".real", user_my);
    }
    chmod(user_my.c_str(), 0700);
    std::filesystem::remove_all(machine_my, ignored);
  }
}

TEST_F(PkiLogonTest, CertificateTheVaultDoesNotTrust) {
  SNBGLogonInfo info;
  EXPECT_LT(PkiLogon(stranger_.get(), nullptr, info), 0);
  EXPECT_NE(LastText().find("QELCM086E PKI authentication failed"), std::string::npos)
      << LastText();
  EXPECT_FALSE(harness_.Instance(token_)->IsLoggedOn());
  EXPECT_EQ(vault_->SessionCount(), 0u);
}

}  // namespace
