#include <gtest/gtest.h>

#include <string>

#include "TSPKI/TestPki.h"
#include "TSPKI/tspki_store.h"

namespace {

using testpki::CertProfile;
using testpki::TestPki;

using testpki::Pki;

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_MEMORY, &trusted_, nullptr, 0), TSPKI_OK);
    ASSERT_EQ(TSPKI_StoreAddCert(trusted_, Pki().Ca()), TSPKI_OK);
    ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_MEMORY, &empty_, nullptr, 0), TSPKI_OK);
  }
  void TearDown() override {
    TSPKI_StoreClose(&trusted_);
    TSPKI_StoreClose(&empty_);
  }
  TSPKI_Store* trusted_ = nullptr;
  TSPKI_Store* empty_ = nullptr;
};

TEST_F(VerifyTest, OutcomeIsInTheErrorOutput) {
  auto key = TestPki::NewRsaKey(1024);
  CertProfile expired_profile;
  expired_profile.subject = "CN=old.test";
  expired_profile.valid_from_seconds = -7200;
  expired_profile.valid_to_seconds = -3600;
  auto expired = Pki().Issue(expired_profile, key.get());
  CertProfile later_profile;
  later_profile.subject = "CN=later.test";
  later_profile.valid_from_seconds = 3600;
  auto later = Pki().Issue(later_profile, key.get());

  const struct {
    const char* name;
    X509* cert;
    TSPKI_Store* store;
    int flags;
    int error;
    const char* reason;
  } kCases[] = {
      {"issued by the trusted CA", Pki().Server(), trusted_, 0, 0, ""},
      {"the CA itself", Pki().Ca(), trusted_, 0, 0, ""},
      {"self-signed", Pki().SelfSigned(), trusted_, 0, 18, "Self-Signed certificate"},
      {"unknown issuer", Pki().UnknownIssuer(), trusted_, 0, 20,
       "Unable to get local issuer certificate"},
      {"empty store", Pki().Server(), empty_, 0, 20, "Unable to get local issuer certificate"},
      {"expired", expired.get(), trusted_, 0, 10, "Certificate has expired"},
      {"not yet valid", later.get(), trusted_, 0, 9, "Certificate is not yet valid"},
      {"CRLs asked for, none held", Pki().Server(), trusted_, TSPKI_VERIFY_CRL_CHECK, 3,
       "Unable to get certificate CRL"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int error = -1;
    char msg[128] = "stale";
    ASSERT_EQ(TSPKI_VerifyCertChain(c.cert, c.store, nullptr, &error, c.flags, msg, sizeof(msg)),
              TSPKI_OK);
    EXPECT_EQ(error, c.error);
    char reason[128] = {};
    EXPECT_EQ(TSPKI_GetVerifyErrorText(error, reason, sizeof(reason)), error);
    if (c.error == 0) {
      EXPECT_STREQ(msg, "");
    } else {
      EXPECT_EQ(std::string(msg),
                "Certificate verification failed. (Code: " + std::to_string(c.error) + ")");
      EXPECT_STREQ(reason, c.reason);
    }
  }
}

TEST_F(VerifyTest, ChainOfThreeNeedsItsIntermediateInTheStore) {
  auto inter_key = TestPki::NewRsaKey(2048);
  CertProfile inter_profile;
  inter_profile.subject = "C=US,O=Orvane Test,CN=Orvane Test Issuing CA";
  inter_profile.serial = 0x200;
  inter_profile.ca = true;
  auto inter = Pki().Issue(inter_profile, inter_key.get());
  auto leaf_key = TestPki::NewRsaKey(1024);
  CertProfile leaf_profile;
  leaf_profile.subject = "CN=leaf.test";
  leaf_profile.serial = 0x201;
  auto leaf = TestPki::MakeCert(leaf_profile, leaf_key.get(), inter.get(), inter_key.get());
  char msg[128];
  int error = -1;
  ASSERT_EQ(TSPKI_VerifyCertChain(leaf.get(), trusted_, nullptr, &error, 0, msg, sizeof(msg)),
            TSPKI_OK);
  EXPECT_EQ(error, 20);
  ASSERT_EQ(TSPKI_StoreAddCert(trusted_, inter.get()), TSPKI_OK);
  ASSERT_EQ(TSPKI_VerifyCertChain(leaf.get(), trusted_, nullptr, &error, 0, msg, sizeof(msg)),
            TSPKI_OK);
  EXPECT_EQ(error, 0);
  // The intermediate alone does not make a trust anchor of an end certificate it did not sign.
  ASSERT_EQ(TSPKI_VerifyCertChain(Pki().UnknownIssuer(), trusted_, nullptr, &error, 0, msg,
                                  sizeof(msg)),
            TSPKI_OK);
  EXPECT_EQ(error, 20);
}

// A callback that accepts what the verification refused turns the outcome into success.
int AcceptAll(int, X509_STORE_CTX*) { return 1; }

TEST_F(VerifyTest, CallbackAndArguments) {
  int error = -1;
  char msg[128];
  ASSERT_EQ(
      TSPKI_VerifyCertChain(Pki().SelfSigned(), trusted_, AcceptAll, &error, 0, msg, sizeof(msg)),
      TSPKI_OK);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(TSPKI_VerifyCertChain(nullptr, trusted_, nullptr, &error, 0, msg, sizeof(msg)),
            TSPKI_E_INVALID);
  EXPECT_EQ(TSPKI_VerifyCertChain(Pki().Server(), trusted_, nullptr, &error, 0, msg, 0),
            TSPKI_E_INVALID);
}

TEST(VerifyErrorTextTest, KnownAndUnknownCodes) {
  char text[64];
  EXPECT_EQ(TSPKI_GetVerifyErrorText(27, text, sizeof(text)), 27);
  EXPECT_STREQ(text, "Certificate is not trusted");
  EXPECT_EQ(TSPKI_GetVerifyErrorText(36, text, sizeof(text)), 36);
  EXPECT_STREQ(text, "Unhandled critical CRL extension");
  EXPECT_EQ(TSPKI_GetVerifyErrorText(99, text, sizeof(text)), 99);
  EXPECT_STREQ(text, "Unknown verification error. (Code: 99)");
}

}  // namespace
