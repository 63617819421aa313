#include "TSPKI/tsssl.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "TSPKI/TestPki.h"
#include "TSPKI/TestProcess.h"
#include "TSPKI/tspki_cert.h"
#include "TSPKI/tsssl_extkey_provider.h"
#include "testsupport/TestPeer.h"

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
    std::vector<std::string> argv = {"openssl",
                                     "s_server",
                                     "-accept",
                                     std::to_string(port_),
                                     "-cert",
                                     dir.File("server.pem"),
                                     "-key",
                                     dir.File("server.key"),
                                     "-CAfile",
                                     dir.File("ca.pem"),
                                     "-Verify",
                                     "2",
                                     "-verify_return_error",
                                     "-quiet"};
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
  explicit Logon(int port, X509* cert, EVP_PKEY* pkey, bool trust_ca = true)
      : Logon(port, cert, &key, trust_ca, pkey) {}
  // With a key of the caller's, kind 2 for one.
  Logon(int port, X509* cert, TSPKI_ExtKey* ext) : Logon(port, cert, ext, true, nullptr) {}

 private:
  Logon(int port, X509* cert, TSPKI_ExtKey* ext, bool trust_ca, EVP_PKEY* pkey) {
    EXPECT_EQ(TSSSL_GlobalInit(&holder), 1);
    fd = testpki::ConnectLoopback(port);
    ssl = TSSSL_New(holder.ctx, fd);
    key = TSPKI_ExtKey{TSPKI_EXTKEY_OPENSSL, 1, TSPKI_DefaultExtKeyOps(), pkey};
    use_rc = TSSSL_UseCertAndKey(ssl, cert, ext);
    EXPECT_EQ(TSSSL_ResetTrustStore(holder.ctx), 1);
    if (trust_ca) {
      EXPECT_NE(TSSSL_AddTrustCert(Pki().Ca(), &holder), 0);
    }
  }

 public:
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
      {"a peer of TLS 1.2 only",
       {"-tls1_2"},
       SharedAlice().cert.get(),
       SharedAlice().key.get(),
       true,
       -1},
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

TSPKI_ExtKey* NewRecordingKey();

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
  auto* key =
      new TSPKI_ExtKey{TSPKI_EXTKEY_STORE, 1, &ops, new TSPKI_CapiKeyData{pkey, nullptr, 1024, 1}};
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

  // A store key refused keeps no reference: without a certificate there is no public half, and
  // a store key of another certificate is not the one to prove this one.
  const struct {
    const char* name;
    X509* cert;
  } kRefused[] = {
      {"no certificate", nullptr},
      {"another certificate", Pki().Server()},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    SSL* refused = TSSSL_New(holder.ctx, -1);
    ASSERT_NE(refused, nullptr);
    TSPKI_ExtKey* store = NewRecordingKey();
    EXPECT_EQ(TSSSL_UseCertAndKey(refused, c.cert, store), -35);
    EXPECT_EQ(store->refs, 1);
    TSSSL_Free(refused);
    EXPECT_EQ(store->refs, 1);
    TSPKI_ExtKeyRelease(&store);
  }
  TSSSL_CtxFree(holder.ctx);
}

// A store key whose operations record every sign call and sign with the key they hold, the
// data as given (PKCS#1 v1.5 padding, nothing added): the way a store signs a prepared block.
struct SignRecord {
  int calls = 0;
  int mode = 0;
  std::vector<unsigned char> data;
  int room = 0;       // the signature length the call started with
  int key_size = 0;   // what the key-size operation answers; 0: the key's own
  bool fail = false;  // the sign operation refuses
};
SignRecord g_sign_record;

EVP_PKEY* RecordedKey(TSPKI_ExtKey* key) {
  return static_cast<TSPKI_CapiKeyData*>(key->data)->provider;
}

int RecordedKeySize(TSPKI_ExtKey* key) {
  return g_sign_record.key_size != 0 ? g_sign_record.key_size : EVP_PKEY_get_size(RecordedKey(key));
}

int RecordedSign(int mode, const unsigned char* data, int data_len, TSPKI_ExtKey* key,
                 unsigned char* sig, int* in_out_sig_len) {
  ++g_sign_record.calls;
  g_sign_record.mode = mode;
  g_sign_record.data.assign(data, data + data_len);
  g_sign_record.room = *in_out_sig_len;
  if (g_sign_record.fail) {
    return TSPKI_E_SYSTEM_STORE;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(RecordedKey(key), nullptr);
  size_t len = static_cast<size_t>(*in_out_sig_len);
  const bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_sign(ctx, sig, &len, data, static_cast<size_t>(data_len)) == 1;
  EVP_PKEY_CTX_free(ctx);
  *in_out_sig_len = static_cast<int>(len);
  return ok ? 1 : TSPKI_E_SYSTEM_STORE;
}

int RecordedRelease(TSPKI_ExtKey* key) {
  EVP_PKEY_free(RecordedKey(key));
  delete static_cast<TSPKI_CapiKeyData*>(key->data);
  return 1;
}

const TSPKI_ExtKeyOps& RecordingOps() {
  static const TSPKI_ExtKeyOps ops = [] {
    TSPKI_ExtKeyOps table = *TSPKI_DefaultExtKeyOps();
    table.KeySize = RecordedKeySize;
    table.Sign = RecordedSign;
    table.Release = RecordedRelease;
    return table;
  }();
  return ops;
}

// Alice's key as a store key of the recording operations; the creator's reference is the
// caller's.
TSPKI_ExtKey* NewRecordingKey() {
  g_sign_record = SignRecord{};
  EVP_PKEY* pkey = SharedAlice().key.get();
  EVP_PKEY_up_ref(pkey);
  return new TSPKI_ExtKey{TSPKI_EXTKEY_STORE, 1, &RecordingOps(),
                          new TSPKI_CapiKeyData{pkey, nullptr, 2048, 1}};
}

std::vector<unsigned char> Hex(const std::string& text) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Whether the error queue holds |reason| of the RSA library; empties the queue.
bool TakeRsaReason(int reason) {
  bool found = false;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    found = found || (ERR_GET_LIB(e) == ERR_LIB_RSA && ERR_GET_REASON(e) == reason);
  }
  return found;
}

TEST(TssslTest, ExternalKeySignsThroughItsSignOperation) {
  const std::string sha256_prefix = "3031300d060960864801650304020105000420";
  const struct {
    const char* name;
    const char* digest;
    size_t length;
    int key_size;       // 0: the key's own
    int reason;         // 0: signed
    std::string block;  // what reaches the sign operation, in hex, before the message
  } kCases[] = {
      {"the MD5 and SHA-1 pair goes unchanged", "MD5-SHA1", 36, 0, 0, ""},
      {"a pair one byte short", "MD5-SHA1", 35, 0, RSA_R_INVALID_MESSAGE_LENGTH, ""},
      {"a SHA-256 digest goes as its DigestInfo", "SHA256", 32, 0, 0, sha256_prefix},
      {"a DigestInfo too long for the key", "SHA512", 64, 64, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TSPKI_ExtKey* key = NewRecordingKey();
    g_sign_record.key_size = c.key_size;
    EVP_PKEY* pkey = TSSSL_NewExternalPkey(key, SharedAlice().cert.get());
    ASSERT_NE(pkey, nullptr);
    EXPECT_EQ(key->refs, 2);
    std::vector<unsigned char> message(c.length);
    for (size_t i = 0; i < message.size(); ++i) {
      message[i] = static_cast<unsigned char>(0xA0 + i);
    }
    std::vector<unsigned char> sig(512);
    size_t sig_len = sig.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(TSSSL_LibCtx(), pkey, nullptr);
    ASSERT_NE(ctx, nullptr);
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST,
                                                                  const_cast<char*>(c.digest), 0),
                                 OSSL_PARAM_construct_end()};
    ERR_clear_error();
    ASSERT_EQ(EVP_PKEY_sign_init_ex(ctx, params), 1);
    const int rc = EVP_PKEY_sign(ctx, sig.data(), &sig_len, message.data(), message.size());
    EVP_PKEY_CTX_free(ctx);
    if (c.reason != 0) {
      EXPECT_NE(rc, 1);
      EXPECT_TRUE(TakeRsaReason(c.reason));
      EXPECT_EQ(g_sign_record.calls, 0);
    } else {
      ASSERT_EQ(rc, 1);
      ASSERT_EQ(g_sign_record.calls, 1);
      EXPECT_EQ(g_sign_record.mode, TSPKI_SIGN_MD5_SHA1);
      EXPECT_EQ(g_sign_record.room, 256);
      std::vector<unsigned char> block = Hex(c.block);
      block.insert(block.end(), message.begin(), message.end());
      EXPECT_EQ(g_sign_record.data, block);
      // Alice's public key, in the default provider, accepts it as a signature of the digest.
      EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(SharedAlice().key.get(), nullptr);
      ASSERT_NE(check, nullptr);
      ASSERT_EQ(EVP_PKEY_verify_init_ex(check, params), 1);
      EXPECT_EQ(EVP_PKEY_verify(check, sig.data(), sig_len, message.data(), message.size()), 1);
      EVP_PKEY_CTX_free(check);
    }
    EVP_PKEY_free(pkey);
    EXPECT_EQ(key->refs, 1);
    TSPKI_ExtKeyRelease(&key);
  }
}

// Our algorithms answer only for our keys: every fetch of the logon's library context without
// a query takes the default provider's, the process's own context does not know ours, and a
// key of our provider without an external key cannot sign.
TEST(TssslTest, OtherRsaUseStaysWithTheDefaultProvider) {
  OSSL_LIB_CTX* libctx = TSSSL_LibCtx();
  ASSERT_NE(libctx, nullptr);
  EVP_SIGNATURE* signature = EVP_SIGNATURE_fetch(libctx, "RSA", nullptr);
  EVP_KEYMGMT* keymgmt = EVP_KEYMGMT_fetch(libctx, "RSA", nullptr);
  EVP_ASYM_CIPHER* cipher = EVP_ASYM_CIPHER_fetch(libctx, "RSA", nullptr);
  ASSERT_NE(signature, nullptr);
  ASSERT_NE(keymgmt, nullptr);
  ASSERT_NE(cipher, nullptr);
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_SIGNATURE_get0_provider(signature)), "default");
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_KEYMGMT_get0_provider(keymgmt)), "default");
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_ASYM_CIPHER_get0_provider(cipher)), "default");
  EVP_SIGNATURE_free(signature);
  EVP_KEYMGMT_free(keymgmt);
  EVP_ASYM_CIPHER_free(cipher);
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, kTSSSLExtKeyProvider), 0);
  EXPECT_EQ(OSSL_PROVIDER_available(libctx, kTSSSLExtKeyProvider), 1);

  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(SharedAlice().key.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(SharedAlice().key.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  unsigned char n_bytes[256];
  unsigned char e_bytes[4];
  BN_bn2nativepad(n, n_bytes, sizeof(n_bytes));
  BN_bn2nativepad(e, e_bytes, sizeof(e_bytes));
  BN_free(n);
  BN_free(e);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, n_bytes, sizeof(n_bytes)),
                         OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, e_bytes, sizeof(e_bytes)),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(libctx, "RSA", "provider=tspki-extkey");
  ASSERT_NE(make, nullptr);
  EVP_PKEY* public_only = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(make), 1);
  ASSERT_EQ(EVP_PKEY_fromdata(make, &public_only, EVP_PKEY_KEYPAIR, params), 1);
  EVP_PKEY_CTX_free(make);
  EXPECT_EQ(EVP_PKEY_eq(public_only, SharedAlice().key.get()), 1);
  EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new_from_pkey(libctx, public_only, nullptr);
  ASSERT_NE(sign, nullptr);
  EXPECT_NE(EVP_PKEY_sign_init(sign), 1);
  EVP_PKEY_CTX_free(sign);
  EVP_PKEY_free(public_only);
  ERR_clear_error();
}

TEST(TssslTest, StoreKeyProvesTheCertificateThroughItsSignOperation) {
  const struct {
    const char* name;
    bool sign_fails;
  } kCases[] = {
      {"a store key that signs", false},
      {"a store key whose signing fails", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    VaultPeer peer(dir, kVaultVersions);
    NB_REQUIRE_PEER("openssl", testpeer::Installed("openssl"), peer.WhyNotReady());
    TSPKI_ExtKey* key = NewRecordingKey();
    g_sign_record.fail = c.sign_fails;
    {
      Logon logon(peer.Port(), SharedAlice().cert.get(), key);
      ASSERT_EQ(logon.use_rc, 1);
      ASSERT_EQ(TSPKI_ExtKeyRelease(&key), 1);  // the connection's reference keeps it
      const int connected = TSSSL_Connect(logon.ssl);
      EXPECT_EQ(g_sign_record.calls, 1);
      EXPECT_EQ(g_sign_record.mode, TSPKI_SIGN_MD5_SHA1);
      EXPECT_EQ(g_sign_record.data.size(), 36u);
      if (c.sign_fails) {
        EXPECT_EQ(connected, TSSSL_E_CONNECT);
        continue;
      }
      ASSERT_EQ(connected, 1);
      long code = -1;
      ASSERT_EQ(TSSSL_GetVerifyResult(logon.ssl, &code), 1);
      EXPECT_EQ(code, 0);
      peer.SendKey();
      unsigned char material[80];
      ASSERT_EQ(TSSSL_ReadFull(logon.ssl, material, sizeof(material)), 80);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(material), sizeof(material)), KeyMaterial());
    }
  }
}

}  // namespace
