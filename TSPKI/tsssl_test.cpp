#include "TSPKI/tsssl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "TSPKI/TestPki.h"
#include "TSPKI/TestProcess.h"
#include "testsupport/TestPeer.h"
#include "TSPKI/tspki_cert.h"

namespace {

using testpki::CertProfile;
using testpki::ChildProcess;
using testpki::TempFolder;
using testpki::TestPki;

using testpki::Pki;

// 80 bytes of key material; digits, as s_server reads some letters on its input as commands.
std::string KeyMaterial() {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    text += "0123456789";
  }
  return text;
}

struct Alice {
  Alice() : key(TestPki::NewRsaKey(2048)), cert(nullptr, X509_free) {
    CertProfile profile;
    profile.subject = "C=US,O=Orvane Test,CN=alice";
    cert = Pki().Issue(profile, key.get());
  }
  testpki::KeyPtr key;
  testpki::X509Ptr cert;
};

const Alice& SharedAlice() {
  static const Alice alice;
  return alice;
}

// An `openssl s_server` as the vault's TLS end: asks for a client certificate issued by the test
// CA and sends what SendKey gives it to the connected client.
class VaultPeer {
 public:
  VaultPeer(const TempFolder& dir, const std::vector<std::string>& versions)
      : port_(testpki::FreePort()) {
    TestPki::WritePem(dir.File("ca.pem"), {Pki().Ca()});
    TestPki::WritePem(dir.File("server.pem"), {Pki().Server()});
    TestPki::WriteKey(dir.File("server.key"), Pki().ServerKey());
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", std::to_string(port_),
                                     "-cert", dir.File("server.pem"), "-key",
                                     dir.File("server.key"), "-CAfile", dir.File("ca.pem"),
                                     "-Verify", "2", "-verify_return_error", "-quiet"};
    argv.insert(argv.end(), versions.begin(), versions.end());
    process_ = std::make_unique<ChildProcess>(argv);
  }
  // After the handshake, so that the port probe's connection does not take the material.
  void SendKey() { process_->WriteInput(KeyMaterial()); }
  // "" once it listens, else the peer's own error ("openssl not found", what it printed).
  std::string WhyNotReady() { return process_->WhyNotListening(port_); }
  int Port() const { return port_; }

 private:
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

const std::vector<std::string> kVaultVersions = {"-tls1_1", "-cipher", "AES256-SHA@SECLEVEL=0"};

// One logon's connection: context, trust store of the test CA, the user's certificate and key.
struct Logon {
  explicit Logon(int port, X509* cert, EVP_PKEY* pkey, bool trust_ca = true) {
    EXPECT_EQ(TSSSL_GlobalInit(&holder), 1);
    fd = testpki::ConnectLoopback(port);
    ssl = TSSSL_New(holder.ctx, fd);
    key = TSPKI_ExtKey{TSPKI_EXTKEY_OPENSSL, 1, TSPKI_DefaultExtKeyOps(), pkey};
    use_rc = TSSSL_UseCertAndKey(ssl, cert, &key);
    EXPECT_EQ(TSSSL_ResetTrustStore(holder.ctx), 1);
    if (trust_ca) {
      EXPECT_NE(TSSSL_AddTrustCert(Pki().Ca(), &holder), 0);
    }
  }
  ~Logon() {
    TSSSL_SetQuietShutdown(ssl);
    TSSSL_Free(ssl);
    TSSSL_CtxFree(holder.ctx);
    close(fd);
  }
  TSSSL_Ctx holder{};
  int fd = -1;
  SSL* ssl = nullptr;
  TSPKI_ExtKey key{};
  int use_rc = 0;
};

TEST(TssslTest, LogsOnOverTls11AndReadsTheWholeKey) {
  TempFolder dir;
  VaultPeer peer(dir, kVaultVersions);
  NB_REQUIRE_PEER("openssl", testpeer::Installed("openssl"), peer.WhyNotReady());
  Logon logon(peer.Port(), SharedAlice().cert.get(), SharedAlice().key.get());
  ASSERT_EQ(logon.use_rc, 1);
  ASSERT_EQ(TSSSL_Connect(logon.ssl), 1);
  long code = -1;
  ASSERT_EQ(TSSSL_GetVerifyResult(logon.ssl, &code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(SSL_version(logon.ssl), TLS1_1_VERSION);
  EXPECT_STREQ(SSL_get_cipher_name(logon.ssl), "AES256-SHA");
  X509* peer_cert = TSSSL_GetPeerCert(logon.ssl);
  ASSERT_NE(peer_cert, nullptr);
  EXPECT_EQ(X509_cmp(peer_cert, Pki().Server()), 0);
  TSPKI_CertFree(peer_cert);
  peer.SendKey();
  unsigned char key[80];
  ASSERT_EQ(TSSSL_ReadFull(logon.ssl, key, sizeof(key)), 80);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), sizeof(key)), KeyMaterial());
}

TEST(TssslTest, RefusesPeersAndCertificatesOutsideItsTerms) {
  auto stranger_key = TestPki::NewRsaKey(2048);
  CertProfile profile;
  profile.subject = "CN=mallory";
  auto stranger = TestPki::MakeCert(profile, stranger_key.get(), nullptr, nullptr);
  const struct {
    const char* name;
    std::vector<std::string> versions;
    X509* cert;
    EVP_PKEY* key;
    bool trust_ca;
    long verify_code;  // -1: not looked at (the peer sends its CA with its certificate)
  } kCases[] = {
      {"a peer of TLS 1.2 only", {"-tls1_2"}, SharedAlice().cert.get(), SharedAlice().key.get(),
       true, -1},
      {"a peer without AES256-SHA",
       {"-tls1_1", "-cipher", "AES128-SHA@SECLEVEL=0"},
       SharedAlice().cert.get(),
       SharedAlice().key.get(),
       true,
       -1},
      {"a vault certificate we do not trust", kVaultVersions, SharedAlice().cert.get(),
       SharedAlice().key.get(), false, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
      {"a user certificate the vault does not trust", kVaultVersions, stranger.get(),
       stranger_key.get(), true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    VaultPeer peer(dir, c.versions);
    NB_REQUIRE_PEER("openssl", testpeer::Installed("openssl"), peer.WhyNotReady());
    Logon logon(peer.Port(), c.cert, c.key, c.trust_ca);
    ASSERT_EQ(logon.use_rc, 1);
    unsigned char key[80];
    // TLS 1.1 has no round trip after the client's Finished: a refused user certificate may show
    // only when the key is read.
    bool refused = TSSSL_Connect(logon.ssl) != 1;
    if (!refused) {
      peer.SendKey();
      refused = TSSSL_ReadFull(logon.ssl, key, sizeof(key)) != 80;
    }
    EXPECT_TRUE(refused);
    if (c.verify_code >= 0) {
      long code = -1;
      TSSSL_GetVerifyResult(logon.ssl, &code);
      EXPECT_EQ(code, c.verify_code);
    }
  }
}

int g_released = 0;
int CountedRelease(TSPKI_ExtKey* key) {
  ++g_released;
  EVP_PKEY_free(static_cast<TSPKI_CapiKeyData*>(key->data)->provider);
  delete static_cast<TSPKI_CapiKeyData*>(key->data);
  return 1;
}

TEST(TssslTest, ConnectionHoldsAReferenceToAStoreKey) {
  TSSSL_Ctx holder{};
  ASSERT_EQ(TSSSL_GlobalInit(&holder), 1);
  SSL* ssl = TSSSL_New(holder.ctx, -1);
  ASSERT_NE(ssl, nullptr);
  TSPKI_ExtKeyOps ops = *TSPKI_DefaultExtKeyOps();
  ops.Release = CountedRelease;
  EVP_PKEY* pkey = SharedAlice().key.get();
  EVP_PKEY_up_ref(pkey);
  auto* key = new TSPKI_ExtKey{TSPKI_EXTKEY_STORE, 1, &ops,
                               new TSPKI_CapiKeyData{pkey, nullptr, 1024, 1}};
  TSPKI_ExtKey* raw = key;
  g_released = 0;
  ASSERT_EQ(TSSSL_UseCertAndKey(ssl, SharedAlice().cert.get(), key), 1);
  EXPECT_EQ(TSPKI_ExtKeyRelease(&key), 1);
  EXPECT_EQ(raw->refs, 1);
  EXPECT_EQ(g_released, 0);
  TSSSL_Free(ssl);
  EXPECT_EQ(g_released, 1);

  SSL* other = TSSSL_New(holder.ctx, -1);
  TSPKI_ExtKey unknown{3, 1, TSPKI_DefaultExtKeyOps(), nullptr};
  EXPECT_EQ(TSSSL_UseCertAndKey(other, nullptr, &unknown), -43);
  // A key that is not the certificate's.
  TSPKI_ExtKey wrong{TSPKI_EXTKEY_OPENSSL, 1, TSPKI_DefaultExtKeyOps(), Pki().ServerKey()};
  EXPECT_EQ(TSSSL_UseCertAndKey(other, SharedAlice().cert.get(), &wrong), -35);
  TSSSL_Free(other);
  TSSSL_CtxFree(holder.ctx);
}

}  // namespace
