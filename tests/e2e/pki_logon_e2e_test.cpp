// The certificate logon through the client library against the vault emulator on loopback:
// the user's certificate and key found in the "MY" store by issuer and serial number (an
// encrypted key opened with its PIN), the TLS handshake on the data connection, the session
// that follows; and the refusals: a certificate the vault does not trust, a wrong PIN, a
// certificate that is no user's.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "Qelui/Authentication/PKIAuth.h"
#include "emulator/frontends/HttpTunnelFrontEnd.h"
#include "TSPKI/TestPki.h"
#include "TSPKI/tspki_select.h"
#include "TSPKI/tspki_store_folders.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "records/SNBGLogonResultRecords.h"
#include "tests/e2e/FrameExchangeTestSupport.h"

namespace {

using testpki::CertProfile;
using testpki::TestPki;

// The client names its version (Version, 115), as every certificate request does.
constexpr char kCertificateRequest[] = "0=GetServerCertificateServ\xFD" "115=12.1.0.0\xFD";
constexpr char kPin[] = "1234-pin";

// The identity a selection looks a certificate up by: its issuer's DER name and its serial
// number, least significant byte first, behind a CERT_INFO.
std::vector<uint8_t> IdentityOf(X509* cert) {
  std::vector<uint8_t> bytes(500);
  unsigned char* der = nullptr;
  const int der_len = i2d_X509_NAME(X509_get_issuer_name(cert), &der);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  const int serial_len = BN_num_bytes(serial);
  CERT_INFO info{};
  info.Issuer.cbData = static_cast<uint32_t>(der_len);
  info.SerialNumber.cbData = static_cast<uint32_t>(serial_len);
  info.SerialNumber.pbData = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(der_len));
  std::memcpy(bytes.data(), &info, sizeof(info));
  std::memcpy(bytes.data() + sizeof(CERT_INFO), der, static_cast<size_t>(der_len));
  BN_bn2lebinpad(serial, bytes.data() + sizeof(CERT_INFO) + der_len, serial_len);
  BN_free(serial);
  OPENSSL_free(der);
  return bytes;
}

struct Outcome {
  int select = 0;  // the certificate selection's result
  int rc = 0;      // the logon's
  std::string error;
};

class PkiLogonTest : public FrameExchangeFixture {
 protected:
  void SetUp() override {
    FrameExchangeFixture::SetUp();
    SetProtocolRandomGenerator(rng_);
    const TestPki& pki = TestPki::Shared();
    // The vault: the test CA's server certificate (127.0.0.1), the CA as its trust list.
    VaultEmulatorOptions options;
    options.state_dir = state_.Path();
    options.pki_trust_file = state_.File("trusted.pem");
    ASSERT_TRUE(TestPki::WriteKey(state_.File("vault.key"), pki.ServerKey()));
    ASSERT_TRUE(TestPki::WritePem(state_.File("vault.crt"), {pki.Server()}));
    ASSERT_TRUE(TestPki::WritePem(options.pki_trust_file, {pki.Ca()}));
    StartVault(options);
    // The client: the CA in "ROOT"; alice's certificate in "MY" with her key under a PIN;
    // mallory's certificate of a CA the vault does not know.
    ASSERT_EQ(mkdir(stores_.File("user").c_str(), 0700), 0);
    TSPKI_SetStoreFolders(stores_.File("user").c_str(), stores_.File("machine").c_str());
    ASSERT_TRUE(TestPki::AddToStoreFolder(stores_.File("user/ROOT"), "ca", pki.Ca()));
    alice_key_ = TestPki::NewRsaKey(2048);
    CertProfile alice;
    alice.subject = "C=US,O=Orvane,CN=alice";
    alice.serial = 0xA11CE;
    alice_ = pki.Issue(alice, alice_key_.get());
    ASSERT_TRUE(TestPki::AddToStoreFolder(stores_.File("user/MY"), "alice", alice_.get(),
                                          alice_key_.get(), kPin));
    mallory_key_ = TestPki::NewRsaKey(2048);
    CertProfile mallory;
    mallory.subject = "C=US,O=Orvane,CN=alice";
    mallory.serial = 0x3A1;
    mallory_ = TestPki::MakeCert(mallory, mallory_key_.get(), nullptr, mallory_key_.get());
    ASSERT_TRUE(TestPki::AddToStoreFolder(stores_.File("user/MY"), "mallory", mallory_.get(),
                                          mallory_key_.get()));
    bob_key_ = TestPki::NewRsaKey(2048);
    CertProfile bob;
    bob.subject = "C=US,O=Orvane,CN=bob";
    bob.serial = 0xB0B;
    bob_ = pki.Issue(bob, bob_key_.get());
    ASSERT_TRUE(TestPki::AddToStoreFolder(stores_.File("user/MY"), "bob", bob_.get(),
                                          bob_key_.get()));
    const std::string users = state_.File("users.txt");
    {
      std::ofstream out(users);
      out << "@pki alice CN=alice,O=Orvane,C=US\n";
    }
    ASSERT_EQ(chmod(users.c_str(), 0600), 0);
    std::string why;
    ASSERT_TRUE(vault_->users().AddFromUsersFile(users, &why)) << why;
  }
  void TearDown() override {
    TSPKI_SetStoreFolders(nullptr, nullptr);
    SetProtocolRandomGenerator(nullptr);
    FrameExchangeFixture::TearDown();
  }

  // Finds |cert| in "MY" with its key under |pin| and logs on with them, through the HTTP tunnel
  // to |web_port| when it is not 0.
  Outcome Logon(X509* cert, const char* pin, uint16_t web_port = 0) {
    Outcome out;
    std::vector<uint8_t> identity = IdentityOf(cert);
    X509* chosen = nullptr;
    TSPKI_ExtKey* key = nullptr;
    TSPKI_CertSelectRequest request{sizeof(request), TSPKI_SELECT_LOOKUP,
                                    static_cast<uint32_t>(identity.size()), identity.data(),
                                    &chosen, &key, pin, 0, 0};
    out.select = TSPKI_SelectCertificate(nullptr, nullptr, &request);
    if (out.select != 1) {
      return out;
    }
    auto block = NewBlock();
    if (web_port != 0) {
      block->usVaultPort = web_port;
      block->bHttpTunnel = 1;
      block->iTimeoutMs = 20000;  // far from a failure at once
      EXPECT_EQ(block->ResolveAddresses(), 0);
    }
    TSSSL_Ctx holder{};
    PKICredentials pki;
    pki.pContextHolder = &holder;
    pki.pCertificate = chosen;
    pki.pKey = key;
    LogonCredentials credentials;
    credentials.UserName.AssignAscii("Unknown");
    credentials.iKind = kAuthKindPKI;
    credentials.pMethodRecord = &pki;
    SNBGLogonInfo info;
    out.rc = UXRSLogon(block.get(), "Vault", nullptr, &credentials, &info, 0, "TESTS");
    out.error = block->szErrorText;
    if (out.rc == 0) {
      // Both ends hold the session seal: a sealed call, then logoff.
      const CallResult call = Call(*block, kCertificateRequest, 217);
      EXPECT_EQ(call.rc, 0) << call.error;
      EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0) << block->szErrorText;
    }
    CloseAndSettle(*block);
    EXPECT_EQ(vault_->SessionCount(), 0u);
    TSPKI_ExtKeyRelease(&key);
    X509_free(chosen);
    return out;
  }

  testpki::TempFolder state_;
  testpki::TempFolder stores_;
  testpki::KeyPtr alice_key_{nullptr, EVP_PKEY_free};
  testpki::X509Ptr alice_{nullptr, X509_free};
  testpki::KeyPtr mallory_key_{nullptr, EVP_PKEY_free};
  testpki::X509Ptr mallory_{nullptr, X509_free};
  testpki::KeyPtr bob_key_{nullptr, EVP_PKEY_free};
  testpki::X509Ptr bob_{nullptr, X509_free};
};

TEST_F(PkiLogonTest, CertificateLogonAndItsRefusals) {
  const struct {
    const char* what;
    X509* cert;
    const char* pin;
    int select;
    const char* expected;  // empty: logged on; else the start of the error text
  } cases[] = {
      {"alice's certificate and key under its PIN", alice_.get(), kPin, 1, ""},
      {"a wrong PIN", alice_.get(), "4321-pin", -4, nullptr},
      {"no PIN for an encrypted key", alice_.get(), nullptr, -3, nullptr},
      {"a certificate the vault does not trust", mallory_.get(), nullptr, 1,
       "QELCM086E PKI authentication failed. Reason: Connection failed."},
      // The vault names no user for the subject and ends the exchange before the handshake.
      {"a trusted certificate of no user", bob_.get(), nullptr, 1,
       "QELCM086E PKI authentication failed. Reason: Connection failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = Logon(c.cert, c.pin);
    ASSERT_EQ(out.select, c.select);
    if (c.expected == nullptr) {
      continue;
    }
    if (*c.expected == '\0') {
      EXPECT_EQ(out.rc, 0) << out.error;
    } else {
      EXPECT_NE(out.rc, 0);
      EXPECT_EQ(out.error.rfind(c.expected, 0), 0u) << out.error;
    }
  }
}

// The certificate logon's TLS handshake runs on the data socket as it is, not in POSTs, so it
// cannot pass the vault's web front end: the front end answers its first bytes with 400, and the
// logon fails at once with the handshake's reason instead of waiting out the time-out.
TEST_F(PkiLogonTest, ThroughTheWebFrontEndTheCertificateLogonFailsAtOnce) {
  HttpTunnelFrontEnd web(HttpTunnelOptions{.vault_port = vault_->port()});
  std::string why;
  ASSERT_TRUE(web.Start(&why)) << why;
  const auto started = std::chrono::steady_clock::now();
  const Outcome out = Logon(alice_.get(), kPin, web.port());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ASSERT_EQ(out.select, 1);
  EXPECT_NE(out.rc, 0);
  EXPECT_EQ(out.error.rfind("QELCM086E PKI authentication failed. Reason: ", 0), 0u) << out.error;
  web.Stop();
}

}  // namespace
