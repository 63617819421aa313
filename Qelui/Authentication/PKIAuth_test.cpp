// The certificate logon against the emulator's TLS server on a socket pair: a good certificate,
// one the vault does not trust, the vault's names and subject, and a vault that sends no key.
#include "Qelui/Authentication/PKIAuth.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "TSPKI/TestPki.h"
#include "TSPKI/tspki_cert.h"
#include "TSPKI/tspki_store_folders.h"
#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_alg.h"
#include "emulator/auth/PkiMethod.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/transport/AuthResultMessages.h"
#include "qelglbl/transport/ProtocolRandom.h"
#include "qelglbl/transport/TSSessTcputil.h"

namespace {

using testpki::CertProfile;
using testpki::TestPki;

constexpr char kAliceSubject[] = "CN=alice,O=Orvane Test,C=US";

class PKIAuthTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
    SetProtocolRandomGenerator(rng_);
    SetCommTimeout(5000);
    const TestPki& pki = TestPki::Shared();
    // The client trusts the test CA through its "ROOT" store.
    stores_ = dir_.File("stores");
    ASSERT_EQ(mkdir(stores_.c_str(), 0700), 0);
    ASSERT_TRUE(TestPki::AddToStoreFolder(stores_ + "/ROOT", "ca", pki.Ca()));
    TSPKI_SetStoreFolders(stores_.c_str(), dir_.File("machine").c_str());
    // The vault trusts the same CA for client certificates.
    files_.trust_list = dir_.File("trusted.pem");
    ASSERT_TRUE(TestPki::WritePem(files_.trust_list, {pki.Ca()}));
    UseVaultCertificate(pki.Server(), pki.ServerKey());
    alice_key_ = TestPki::NewRsaKey(2048);
    CertProfile alice;
    alice.subject = "C=US,O=Orvane Test,CN=alice";
    alice.serial = 0x51;
    alice_ = pki.Issue(alice, alice_key_.get());
    ASSERT_TRUE(alice_);
  }
  void TearDown() override {
    TSPKI_SetStoreFolders(nullptr, nullptr);
    SetProtocolRandomGenerator(nullptr);
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }

  void UseVaultCertificate(X509* cert, EVP_PKEY* key) {
    files_.certificate = dir_.File("vault.crt");
    files_.key = dir_.File("vault.key");
    ASSERT_TRUE(TestPki::WritePem(files_.certificate, {cert}));
    ASSERT_TRUE(TestPki::WriteKey(files_.key, key));
  }

  struct Run {
    int client = 0;
    MethodResult vault = MethodResult::kBroken;
    bool same_seal = false;
    std::string error;
  };

  // One certificate logon of |cert| and |key| to a vault at |address| whose user has
  // |user_subject|; |vault_dn| is the distinguished name the client expects.
  Run Exchange(X509* cert, EVP_PKEY* key, const char* address, const char* vault_dn = "",
               const char* user_subject = kAliceSubject) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const BINVERSIONINFO version = {12, 1, 0, 0};
    const MethodContext ctx{version, TSCRYPTO_SYM_AES256, TSCRYPTO_HASH_SHA1,
                            TSCRYPTO_SEAL_ENCRYPT_THEN_MAC, rng_, nullptr, nullptr, nullptr};
    UserRecord user;
    user.name = "alice";
    user.how.method = LogonMethod::kPki;
    user.how.secret.assign(user_subject, user_subject + std::strlen(user_subject));
    Run run;
    MethodSeal vault_seal;
    std::thread vault([&, fd = fds[1]] {
      SocketStream stream(fd, 5000);
      EmuMessageId why = kEmuWrongPassword;
      run.vault = RunPkiExchange(ctx, files_, user, stream, &why, &vault_seal);
      if (run.vault == MethodResult::kRefused) {
        EXPECT_EQ(why, kEmuCertificateRefused);
      }
    });
    Comm_server_block block;
    Comm_server_block::Reset(&block);
    block.iTimeoutMs = 5000;
    block.iSymAlgorithmId = TSCRYPTO_SYM_AES256;
    block.iHashAlgorithmId = TSCRYPTO_HASH_SHA1;
    std::memcpy(block.VaultInfo + kVaultInfoVersionOffset, &version, sizeof(version));
    block.VaultInfo[kVaultInfoSealKindOffset] = TSCRYPTO_SEAL_ENCRYPT_THEN_MAC;
    std::strcpy(block.szVaultAddress, address);
    block.VaultAddress.sin_family = AF_INET;
    block.VaultAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    TSPKI_ExtKey ext{TSPKI_EXTKEY_OPENSSL, 1, TSPKI_DefaultExtKeyOps(), key};
    TSSSL_Ctx holder{};
    PKICredentials credentials;
    credentials.pContextHolder = &holder;
    credentials.pCertificate = cert;
    credentials.pKey = &ext;
    credentials.szVaultDN = vault_dn;
    QelSocket socket = fds[0];
    ISymmetricSeal* seal = nullptr;
    char error[257] = {};
    run.client = AuthenticatePKI(&socket, &credentials, sizeof(error), error, &seal, &block);
    // The method leaves the socket open (the logon goes on on it), the context freed.
    EXPECT_EQ(holder.ctx, nullptr);
    close(fds[0]);
    vault.join();
    EXPECT_EQ(run.client == 1, seal != nullptr) << "a seal only with a received key";
    if (seal != nullptr && vault_seal.get() != nullptr) {
      const std::vector<unsigned char> plain = {'k', 'e', 'y'};
      std::vector<unsigned char> sealed, opened;
      run.same_seal = seal->Seal(plain, sealed) == 0 &&
                      vault_seal.get()->Unseal(sealed, opened) == 0 && opened == plain;
    }
    tscrypto_symseal_free(&seal);
    AuthResultToMessage(run.client, "alice", error);
    run.error = error;
    return run;
  }

  testpki::TempFolder dir_;
  std::string stores_;
  PkiServerFiles files_;
  testpki::KeyPtr alice_key_{nullptr, EVP_PKEY_free};
  testpki::X509Ptr alice_{nullptr, X509_free};
  tscrypto_rng* rng_ = nullptr;
};

// The vault's certificate is trusted through the client's "ROOT" store, the client's through
// the vault's trust list; both ends then hold the seal of the same 80 bytes.
TEST_F(PKIAuthTest, GoodCertificateLogsOnWithTheSealOfBothEnds) {
  const Run run = Exchange(alice_.get(), alice_key_.get(), "127.0.0.1");
  EXPECT_EQ(run.client, 1) << run.error;
  EXPECT_EQ(run.vault, MethodResult::kDone);
  EXPECT_TRUE(run.same_seal);
}

// A certificate of a CA the vault does not trust fails the handshake at both ends.
TEST_F(PKIAuthTest, CertificateTheVaultDoesNotTrustIsRefused) {
  testpki::KeyPtr key = TestPki::NewRsaKey(2048);
  CertProfile self;
  self.subject = "C=US,O=Orvane Test,CN=alice";
  testpki::X509Ptr cert = TestPki::MakeCert(self, key.get(), nullptr, key.get());
  const Run run = Exchange(cert.get(), key.get(), "127.0.0.1");
  EXPECT_EQ(run.vault, MethodResult::kRefused);
  EXPECT_EQ(run.client, -40);
  EXPECT_EQ(run.error.rfind("QELCM086E PKI authentication failed. Reason: ", 0), 0u) << run.error;
}

// A key that is not the certificate's is refused before any byte goes to the vault.
TEST_F(PKIAuthTest, KeyOfAnotherCertificateIsRefused) {
  testpki::KeyPtr other = TestPki::NewRsaKey(2048);
  const Run run = Exchange(alice_.get(), other.get(), "127.0.0.1");
  EXPECT_EQ(run.client, -35);
  EXPECT_EQ(run.error.rfind("QELTS253E", 0), 0u) << run.error;
}

// The vault that proves its certificate but sends no key (here: the certificate is not its
// user's, so it ends the exchange): the logon fails with QELTS004E.
TEST_F(PKIAuthTest, KeyThatNeverArrivesFailsTheLogon) {
  const Run run = Exchange(alice_.get(), alice_key_.get(), "127.0.0.1", "",
                           "CN=bob,O=Orvane Test,C=US");
  EXPECT_EQ(run.vault, MethodResult::kRefused);
  EXPECT_EQ(run.client, -33);
  EXPECT_EQ(run.error, "QELTS004E Authentication failure for User alice.\n");
}

// The vault's names: the configured host name against the certificate's names, an address
// given as one against its address entries; else its subject line, exactly.
TEST_F(PKIAuthTest, VaultNameCheck) {
  const TestPki& pki = TestPki::Shared();
  testpki::KeyPtr key = TestPki::NewRsaKey(2048);
  CertProfile other;
  other.subject = "C=US,O=Orvane Test,CN=vault.elsewhere";
  other.dns_names = {"vault.elsewhere"};
  testpki::X509Ptr elsewhere = pki.Issue(other, key.get());
  CertProfile by_address;
  by_address.subject = "C=US,O=Orvane Test,CN=vault.elsewhere";
  by_address.ip_addresses = {"127.0.0.1"};
  testpki::X509Ptr address_only = pki.Issue(by_address, key.get());
  const struct {
    const char* what;
    X509* cert;
    const char* address;
    const char* dn;
    int expected;
  } cases[] = {
      {"host name in the certificate", pki.Server(), "localhost", "", 1},
      {"host name, other case", pki.Server(), "LocalHost", "", 1},
      {"address in the certificate", pki.Server(), "127.0.0.1", "", 1},
      {"address entry only, address given", address_only.get(), "127.0.0.1", "", 1},
      {"address entry only, a host name given", address_only.get(), "localhost", "", -37},
      {"other names, the exact subject", elsewhere.get(), "127.0.0.1",
       "CN=vault.elsewhere,O=Orvane Test,C=US", 1},
      {"other names, the subject in other case", elsewhere.get(), "127.0.0.1",
       "CN=Vault.elsewhere,O=Orvane Test,C=US", -37},
      {"other names, no expected name", elsewhere.get(), "localhost", "", -37},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseVaultCertificate(c.cert, c.cert == pki.Server() ? pki.ServerKey() : key.get());
    const Run run = Exchange(alice_.get(), alice_key_.get(), c.address, c.dn);
    EXPECT_EQ(run.client, c.expected) << run.error;
    if (c.expected == -37) {
      EXPECT_EQ(run.error.rfind("QELTS251E", 0), 0u) << run.error;
    }
  }
}

// Without the vault's CA in the "CA" or "ROOT" store the vault's certificate does not verify.
TEST_F(PKIAuthTest, VaultCertificateOutsideTheAuthorityStoresFails) {
  const TestPki& pki = TestPki::Shared();
  ASSERT_TRUE(TestPki::AddToStoreFolder(stores_ + "/CA", "other", pki.SelfSigned()));
  std::remove((stores_ + "/ROOT/ca.pem").c_str());
  const Run run = Exchange(alice_.get(), alice_key_.get(), "127.0.0.1");
  EXPECT_EQ(run.client, -40);
  // The vault sends its chain up to the test CA, which the client no longer trusts.
  EXPECT_NE(run.error.find("self-signed certificate in certificate chain"), std::string::npos)
      << run.error;
}

}  // namespace
