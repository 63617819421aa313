#include "TSPKI/tspki_select.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "TSPKI/TestPki.h"
#include "TSPKI/tspki_store_folders.h"

namespace {

using testpki::CertProfile;
using testpki::ScopedConsole;
using testpki::TestPki;
using testpki::X509Ptr;

using testpki::Pki;

// A request's identity buffer: a CERT_INFO with the issuer and serial number behind it.
struct IdentityBuffer {
  explicit IdentityBuffer(uint32_t capacity = 500) : bytes(capacity) {}
  // The identity of |cert|, at the offsets of the request's form.
  static IdentityBuffer Of(X509* cert) {
    IdentityBuffer id;
    unsigned char* der = nullptr;
    const int der_len = i2d_X509_NAME(X509_get_issuer_name(cert), &der);
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    const int serial_len = BN_num_bytes(serial);
    CERT_INFO info{};
    info.Issuer.cbData = static_cast<uint32_t>(der_len);
    info.SerialNumber.cbData = static_cast<uint32_t>(serial_len);
    info.SerialNumber.pbData = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(der_len));
    std::memcpy(id.bytes.data(), &info, sizeof(info));
    std::memcpy(id.bytes.data() + sizeof(CERT_INFO), der, static_cast<size_t>(der_len));
    BN_bn2lebinpad(serial, id.bytes.data() + sizeof(CERT_INFO) + der_len, serial_len);
    BN_free(serial);
    OPENSSL_free(der);
    return id;
  }
  CERT_INFO Info() const {
    CERT_INFO info;
    std::memcpy(&info, bytes.data(), sizeof(info));
    return info;
  }
  std::vector<uint8_t> Issuer() const {
    const CERT_INFO info = Info();
    const uint8_t* at =
        bytes.data() + sizeof(CERT_INFO) + reinterpret_cast<uintptr_t>(info.Issuer.pbData);
    return {at, at + info.Issuer.cbData};
  }
  std::vector<uint8_t> Serial() const {
    const CERT_INFO info = Info();
    const uint8_t* at =
        bytes.data() + sizeof(CERT_INFO) + reinterpret_cast<uintptr_t>(info.SerialNumber.pbData);
    return {at, at + info.SerialNumber.cbData};
  }
  std::vector<uint8_t> bytes;
};

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = dir_.File("user");
    machine_ = dir_.File("machine");
    mkdir(user_.c_str(), 0700);
    mkdir(machine_.c_str(), 0700);
    TSPKI_SetStoreFolders(user_.c_str(), machine_.c_str());
  }
  void TearDown() override { TSPKI_SetStoreFolders(nullptr, nullptr); }

  // Runs a selection; the certificate and key it hands out are kept for the test.
  int Select(uint32_t flags, IdentityBuffer* id, bool want_key, const char* pin = nullptr,
             int32_t default_enabled = 0) {
    X509* cert = nullptr;
    TSPKI_ExtKey* key = nullptr;
    request_ = TSPKI_CertSelectRequest{sizeof(TSPKI_CertSelectRequest),
                                       flags,
                                       id != nullptr ? static_cast<uint32_t>(id->bytes.size()) : 0,
                                       id != nullptr ? id->bytes.data() : nullptr,
                                       &cert,
                                       want_key ? &key : nullptr,
                                       pin,
                                       -1,
                                       default_enabled};
    const int rc = TSPKI_SelectCertificate(nullptr, nullptr, &request_);
    cert_.reset(cert);
    if (key_ != nullptr) {
      TSPKI_ExtKeyRelease(&key_);
    }
    key_ = key;
    return rc;
  }
  ~SelectTest() override {
    if (key_ != nullptr) {
      TSPKI_ExtKeyRelease(&key_);
    }
  }

  testpki::TempFolder dir_;
  std::string user_;
  std::string machine_;
  TSPKI_CertSelectRequest request_{};
  X509Ptr cert_{nullptr, X509_free};
  TSPKI_ExtKey* key_ = nullptr;
};

TEST_F(SelectTest, LookUpByIssuerAndSerialNumber) {
  auto key = TestPki::NewRsaKey(1024);
  CertProfile twin;  // the server's issuer and serial number, another subject
  twin.subject = "CN=machine twin";
  twin.serial = 0x1001;
  X509Ptr machine_twin = Pki().Issue(twin, key.get());
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/MY", "server", Pki().Server()));
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/MY", "ca", Pki().Ca()));

  IdentityBuffer id = IdentityBuffer::Of(Pki().Server());
  const std::vector<uint8_t> before = id.bytes;
  ASSERT_EQ(Select(TSPKI_SELECT_LOOKUP, &id, false), TSPKI_OK);
  ASSERT_NE(cert_, nullptr);
  EXPECT_EQ(X509_cmp(cert_.get(), Pki().Server()), 0);
  EXPECT_EQ(id.bytes, before);  // the identity keeps its offsets

  // The local machine's store is asked first.
  ASSERT_TRUE(TestPki::AddToStoreFolder(machine_ + "/MY", "twin", machine_twin.get()));
  ASSERT_EQ(Select(TSPKI_SELECT_LOOKUP, &id, false), TSPKI_OK);
  EXPECT_EQ(X509_cmp(cert_.get(), machine_twin.get()), 0);

  // Another serial number, or another issuer, is not found; nothing is asked on the console.
  for (X509* other : {Pki().SelfSigned(), Pki().UnknownIssuer()}) {
    IdentityBuffer missing = IdentityBuffer::Of(other);
    ScopedConsole console("1\n");
    EXPECT_EQ(Select(TSPKI_SELECT_LOOKUP, &missing, false), TSPKI_E_CERT_NOT_FOUND);
    EXPECT_EQ(cert_, nullptr);
    EXPECT_EQ(console.Output(), "");
  }
}

TEST_F(SelectTest, PrivateKeyOfTheStoreSignsBigEndian) {
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/MY", "server", Pki().Server(), Pki().ServerKey(),
                                        "1234"));
  IdentityBuffer id = IdentityBuffer::Of(Pki().Server());
  EXPECT_EQ(Select(TSPKI_SELECT_LOOKUP, &id, true, nullptr), TSPKI_E_NO_KEY);
  EXPECT_EQ(Select(TSPKI_SELECT_LOOKUP, &id, true, "4321"), TSPKI_E_PIN);
  ASSERT_EQ(Select(TSPKI_SELECT_LOOKUP, &id, true, "1234"), TSPKI_OK);
  ASSERT_NE(key_, nullptr);
  EXPECT_EQ(key_->kind, TSPKI_EXTKEY_STORE);
  EXPECT_EQ(key_->ops->KeySize(key_), 256);

  unsigned char pair[36];
  for (size_t i = 0; i < sizeof(pair); ++i) {
    pair[i] = static_cast<unsigned char>(i);
  }
  unsigned char sig[256];
  int sig_len = sizeof(sig);
  ASSERT_GT(key_->ops->Sign(TSPKI_SIGN_MD5_SHA1, pair, sizeof(pair), key_, sig, &sig_len), 0);
  ASSERT_EQ(sig_len, 256);
  // Opened with the public key, the block is PKCS#1 type 1 padding and the 36 bytes unchanged.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(Pki().Server()), nullptr);
  ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  unsigned char recovered[256];
  size_t recovered_len = sizeof(recovered);
  ASSERT_EQ(EVP_PKEY_verify_recover(ctx, recovered, &recovered_len, sig, 256), 1);
  EVP_PKEY_CTX_free(ctx);
  ASSERT_EQ(recovered_len, sizeof(pair));
  EXPECT_EQ(std::memcmp(recovered, pair, sizeof(pair)), 0);

  unsigned char sha1[20] = {9};
  sig_len = sizeof(sig);
  ASSERT_GT(key_->ops->Sign(TSPKI_SIGN_SHA1, sha1, sizeof(sha1), key_, sig, &sig_len), 0);
  ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(Pki().Server()), nullptr);
  ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
  EXPECT_EQ(EVP_PKEY_verify(ctx, sig, static_cast<size_t>(sig_len), sha1, sizeof(sha1)), 1);
  EVP_PKEY_CTX_free(ctx);

  sig_len = sizeof(sig);
  EXPECT_EQ(key_->ops->Sign(2, sha1, sizeof(sha1), key_, sig, &sig_len), TSPKI_E_NOT_SUPPORTED);
  EXPECT_EQ(key_->ops->PrivDecrypt(sig, 256, key_, sig), TSPKI_E_NOT_SUPPORTED);

  // A second reference keeps the key when the first goes.
  TSPKI_ExtKey* second = nullptr;
  ASSERT_EQ(key_->ops->AddRef(&second, key_), TSPKI_OK);
  EXPECT_EQ(TSPKI_ExtKeyRelease(&second), TSPKI_OK);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(key_->refs, 1);
}

TEST_F(SelectTest, KeysThatAreNotTheStoresOwnAreRefused) {
  auto other = TestPki::NewRsaKey(1024);
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/MY", "server", Pki().Server(), other.get()));
  IdentityBuffer id = IdentityBuffer::Of(Pki().Server());
  EXPECT_EQ(Select(TSPKI_SELECT_LOOKUP, &id, true), TSPKI_E_NO_KEY);  // another key
  ASSERT_TRUE(TestPki::WriteKey(user_ + "/MY/server.key", Pki().ServerKey()));
  ASSERT_EQ(Select(TSPKI_SELECT_LOOKUP, &id, true), TSPKI_OK);
  chmod((user_ + "/MY/server.key").c_str(), 0640);
  EXPECT_EQ(Select(TSPKI_SELECT_LOOKUP, &id, true), TSPKI_E_NO_KEY);  // others may read it
}

TEST_F(SelectTest, ConsoleChoiceListsTheStoresAndWritesTheIdentity) {
  auto key = TestPki::NewRsaKey(1024);
  CertProfile bob_profile;
  bob_profile.subject = "C=US,O=Orvane Test,CN=bob";
  bob_profile.serial = 0x4242;
  X509Ptr bob = Pki().Issue(bob_profile, key.get());
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/MY", "a-server", Pki().Server()));
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/MY", "b-self", Pki().SelfSigned()));
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/AddressBook", "stranger", Pki().UnknownIssuer()));
  // Of "CA" only end-entity certificates are offered.
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/CA", "ca", Pki().Ca()));
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/CA", "bob", bob.get()));

  IdentityBuffer id;
  std::string output;
  {
    ScopedConsole console("4\n");  // bob
    ASSERT_EQ(Select(TSPKI_SELECT_DIALOG, &id, false), TSPKI_OK);
    output = console.Output();
  }
  ASSERT_NE(cert_, nullptr);
  EXPECT_EQ(X509_cmp(cert_.get(), bob.get()), 0);
  EXPECT_NE(output.find("Tessaly - Authentication - Select Certificate"), std::string::npos);
  EXPECT_NE(output.find("Personal:"), std::string::npos);
  EXPECT_NE(output.find("Other People:"), std::string::npos);
  EXPECT_NE(output.find("1. Issued To: localhost | Issued By: Orvane Test CA"), std::string::npos)
      << output;
  EXPECT_NE(output.find("Friendly Name: b-self"), std::string::npos);
  EXPECT_NE(output.find("4. Issued To: bob"), std::string::npos);
  EXPECT_EQ(output.find("Issued To: Orvane Test CA"), std::string::npos);

  // The identity of the chosen certificate, issuer then serial number.
  EXPECT_EQ(id.Issuer(), IdentityBuffer::Of(bob.get()).Issuer());
  EXPECT_EQ(id.Serial(), (std::vector<uint8_t>{0x42, 0x42}));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(id.Info().Issuer.pbData), 0u);

  // A buffer too small for it comes back zeroed; the choice still stands.
  IdentityBuffer small(sizeof(CERT_INFO) + 10);
  small.bytes.assign(small.bytes.size(), 0xEE);
  {
    ScopedConsole console("1\n");
    ASSERT_EQ(Select(TSPKI_SELECT_DIALOG, &small, false), TSPKI_OK);
  }
  EXPECT_EQ(small.bytes, std::vector<uint8_t>(small.bytes.size(), 0));
  EXPECT_EQ(X509_cmp(cert_.get(), Pki().Server()), 0);
}

TEST_F(SelectTest, ConsoleChoiceEndsWithoutAnAnswer) {
  ASSERT_TRUE(
      TestPki::AddToStoreFolder(user_ + "/MY", "server", Pki().Server(), Pki().ServerKey()));
  const struct {
    const char* name;
    std::string input;
    bool want_key;
    int rc;
  } kCases[] = {
      {"end of input", "", false, TSPKI_E_CANCELLED},
      {"an empty answer", "\n1\n", false, TSPKI_E_CANCELLED},
      // Answers that do not come from a terminal were written ahead for the questions in
      // order: a wrong one ends the choice, the next line is not taken for a second try.
      {"a number beyond the list", "7\n1\n", false, TSPKI_E_ANSWER_REFUSED},
      {"zero", "0\n1\n", false, TSPKI_E_ANSWER_REFUSED},
      {"a negative number", "-1\n1\n", false, TSPKI_E_ANSWER_REFUSED},
      {"no number", "abc\n1\n", false, TSPKI_E_ANSWER_REFUSED},
      {"a NUL after the number", std::string("1\0\n1\n", 5), false, TSPKI_E_ANSWER_REFUSED},
      {"a byte that is no character", "\xff\n1\n", false, TSPKI_E_ANSWER_REFUSED},
      {"an escape sequence", "\x1b[2J\n1\n", false, TSPKI_E_ANSWER_REFUSED},
      {"a hundred digits", std::string(100, '1') + "\n1\n", false, TSPKI_E_ANSWER_REFUSED},
      {"a number with the key", "1\n", true, TSPKI_OK},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IdentityBuffer id;
    std::string output;
    {
      ScopedConsole console(c.input);
      EXPECT_EQ(Select(TSPKI_SELECT_DIALOG, &id, c.want_key), c.rc);
      output = console.Output();
    }
    EXPECT_EQ(cert_ != nullptr, c.rc == TSPKI_OK);
    EXPECT_EQ(key_ != nullptr, c.rc == TSPKI_OK && c.want_key);
    // With a key wanted only the personal store is offered.
    EXPECT_EQ(output.find("Other People:") == std::string::npos, c.want_key);
  }
}

TEST_F(SelectTest, LookUpFallsBackToTheChoiceAndAsksForTheDefault) {
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/MY", "server", Pki().Server()));
  IdentityBuffer missing = IdentityBuffer::Of(Pki().SelfSigned());
  {
    ScopedConsole console("1\ny\n");
    ASSERT_EQ(Select(TSPKI_SELECT_LOOKUP | TSPKI_SELECT_DIALOG, &missing, false, nullptr, 1),
              TSPKI_OK);
    EXPECT_NE(console.Output().find("Set this certificate as default certificate?"),
              std::string::npos);
  }
  EXPECT_EQ(request_.default_checked, 1);
  EXPECT_EQ(X509_cmp(cert_.get(), Pki().Server()), 0);
}

TEST_F(SelectTest, NothingToChooseFromAndMalformedRequests) {
  IdentityBuffer id;
  {
    ScopedConsole console("1\n");
    EXPECT_EQ(Select(TSPKI_SELECT_DIALOG, &id, true), TSPKI_E_NO_CERTIFICATE);
  }
  EXPECT_EQ(Select(0, &id, false), TSPKI_E_NOT_SUPPORTED);  // nothing asked for

  // Offsets that point outside the buffer.
  IdentityBuffer bad = IdentityBuffer::Of(Pki().Server());
  CERT_INFO info = bad.Info();
  info.SerialNumber.pbData = reinterpret_cast<uint8_t*>(uintptr_t{490});
  std::memcpy(bad.bytes.data(), &info, sizeof(info));
  EXPECT_EQ(Select(TSPKI_SELECT_LOOKUP, &bad, false), TSPKI_E_INVALID);
  TSPKI_CertSelectRequest short_request{};
  EXPECT_EQ(TSPKI_SelectCertificate(nullptr, nullptr, &short_request), TSPKI_E_INVALID);

  // A user store folder that others may read is not used.
  chmod(user_.c_str(), 0700);
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/MY", "server", Pki().Server()));
  chmod((user_ + "/MY").c_str(), 0755);
  IdentityBuffer server = IdentityBuffer::Of(Pki().Server());
  EXPECT_EQ(Select(TSPKI_SELECT_LOOKUP, &server, false), TSPKI_E_MY_STORE);
}

int CountCert(X509*, void* user) {
  ++*static_cast<int*>(user);
  return 1;
}

TEST_F(SelectTest, AuthorityStoresAreEnumerated) {
  int count = 0;
  EXPECT_EQ(TSPKI_EnumWindowsAuthorityCerts(CountCert, &count), TSPKI_E_NO_CERTIFICATE);
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/CA", "ca", Pki().Ca()));
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/ROOT", "self", Pki().SelfSigned()));
  ASSERT_TRUE(TestPki::AddToStoreFolder(user_ + "/ROOT", "ca", Pki().Ca()));
  EXPECT_EQ(TSPKI_EnumWindowsAuthorityCerts(CountCert, &count), TSPKI_OK);
  EXPECT_EQ(count, 3);
}

}  // namespace
