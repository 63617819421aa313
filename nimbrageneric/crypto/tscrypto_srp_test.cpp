#include "nimbrageneric/crypto/tscrypto_srp.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/FixedRngProvider.h"
#include "nimbrageneric/crypto/TestVectorFile.h"

namespace {

class SrpClientTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(FixedRngProvider::Register(FixedRngProvider::kAlgId), 0);
    ASSERT_EQ(tscrypto_rng_init(FixedRngProvider::kAlgId, &rng_), 0);
    ASSERT_EQ(tscrypto_srp_create(rng_, TSCRYPTO_HASH_SHA1, &srp_), 0);
  }
  void TearDown() override {
    tscrypto_srp_free(&srp_);
    EXPECT_EQ(srp_, nullptr);
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }
  void SetPassword(const std::vector<unsigned char>& user,
                   const std::vector<unsigned char>& password,
                   const std::vector<unsigned char>& salt) {
    ASSERT_EQ(tscrypto_srp_set_password(srp_, user.size(), user.data(), password.size(),
                                        password.data(), salt.size(), salt.data()),
              0);
  }
  // Strips leading zero bytes, as the exchanged values are hashed.
  static std::vector<unsigned char> Minimal(std::vector<unsigned char> bytes) {
    size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) {
      ++zeros;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(zeros));
    return bytes;
  }

  tscrypto_rng* rng_ = nullptr;
  tscrypto_srp* srp_ = nullptr;
  TestVectorFile vectors_{std::string(NB_TESTDATA_DIR) + "/srp_vector.txt"};
};

TEST_F(SrpClientTest, MatchesTheIndependentVector) {
  SetPassword(vectors_.Get("user"), vectors_.Get("password"), vectors_.Get("salt"));
  FixedRngProvider::Queue(vectors_.Get("a_random"));
  std::vector<unsigned char> a_pub(256);
  ASSERT_EQ(tscrypto_srp_get_public(srp_, a_pub.size(), a_pub.data()), 0);
  EXPECT_EQ(Minimal(a_pub), vectors_.Get("A"));
  const std::vector<unsigned char> b_pub = vectors_.Get("B");
  ASSERT_EQ(tscrypto_srp_set_server_public(srp_, b_pub.size(), b_pub.data()), 0);
  std::vector<unsigned char> proof(64);
  size_t len = 0;
  ASSERT_EQ(tscrypto_srp_get_client_proof(srp_, proof.size(), &len, proof.data()), 0);
  proof.resize(len);
  EXPECT_EQ(proof, vectors_.Get("M1"));
  std::vector<unsigned char> server(64);
  ASSERT_EQ(tscrypto_srp_get_server_proof(srp_, server.size(), &len, server.data()), 0);
  server.resize(len);
  EXPECT_EQ(server, vectors_.Get("M2"));
  std::vector<unsigned char> s(256);
  ASSERT_EQ(tscrypto_srp_get_session_key(srp_, TSCRYPTO_SYM_AES256, TSCRYPTO_SRP_KEY_PREMASTER,
                                         s.size(), s.data(), &len),
            0);
  s.resize(len);
  EXPECT_EQ(s, vectors_.Get("S"));
  std::vector<unsigned char> key(256);
  ASSERT_EQ(tscrypto_srp_get_session_key(srp_, TSCRYPTO_SYM_AES256, TSCRYPTO_SRP_KEY_DERIVED,
                                         key.size(), key.data(), &len),
            0);
  EXPECT_EQ(len, vectors_.Get("S").size());
  key.resize(32);
  EXPECT_EQ(key, vectors_.Get("key"));
}

TEST_F(SrpClientTest, StepsRunOnceAndInOrder) {
  std::vector<unsigned char> out(256);
  size_t len = 0;
  const std::vector<unsigned char> b_pub(256, 0x11);
  // The server value needs A and v.
  EXPECT_EQ(tscrypto_srp_set_server_public(srp_, b_pub.size(), b_pub.data()), TSCRYPTO_E_SRP_ORDER);
  EXPECT_EQ(tscrypto_srp_get_client_proof(srp_, 64, &len, out.data()), TSCRYPTO_E_SRP_ORDER);
  EXPECT_EQ(tscrypto_srp_get_session_key(srp_, TSCRYPTO_SYM_AES256, 2, 256, out.data(), &len),
            TSCRYPTO_E_SRP_ORDER);
  FixedRngProvider::Queue(vectors_.Get("a_random"));
  ASSERT_EQ(tscrypto_srp_get_public(srp_, out.size(), out.data()), 0);
  EXPECT_EQ(tscrypto_srp_get_public(srp_, out.size(), out.data()), TSCRYPTO_E_SRP_ORDER);
  EXPECT_EQ(tscrypto_srp_set_server_public(srp_, b_pub.size(), b_pub.data()), TSCRYPTO_E_SRP_ORDER);
  SetPassword(vectors_.Get("user"), vectors_.Get("password"), vectors_.Get("salt"));
  const std::vector<unsigned char> salt = vectors_.Get("salt");
  EXPECT_EQ(tscrypto_srp_set_password(srp_, 1, salt.data(), 1, salt.data(), 1, salt.data()),
            TSCRYPTO_E_SRP_ORDER);
  EXPECT_EQ(tscrypto_srp_get_server_proof(srp_, 64, &len, out.data()), TSCRYPTO_E_SRP_ORDER);
}

// The library takes its built-in group as known and tests no primality at run time: the proof
// that its modulus is a safe prime (N and (N - 1) / 2 both prime) is made here.
TEST(SrpGroupTest, BuiltInModulusIsASafePrimeOfFullSize) {
  BignumPtr n(BN_bin2bn(tscrypto_srp_group_modulus(), 256, nullptr));
  BignumPtr half(BN_new());
  BnCtxPtr ctx(BN_CTX_new());
  ASSERT_TRUE(n && half && ctx);
  EXPECT_EQ(BN_num_bits(n.get()), 2048);
  EXPECT_EQ(BN_check_prime(n.get(), ctx.get(), nullptr), 1);
  ASSERT_EQ(BN_rshift1(half.get(), n.get()), 1);
  EXPECT_EQ(BN_check_prime(half.get(), ctx.get(), nullptr), 1);
}

TEST_F(SrpClientTest, RefusesBadServerValues) {
  SetPassword(vectors_.Get("user"), vectors_.Get("password"), vectors_.Get("salt"));
  FixedRngProvider::Queue(vectors_.Get("a_random"));
  std::vector<unsigned char> a_pub(256);
  ASSERT_EQ(tscrypto_srp_get_public(srp_, a_pub.size(), a_pub.data()), 0);
  const std::vector<unsigned char> n(tscrypto_srp_group_modulus(),
                                     tscrypto_srp_group_modulus() + 256);
  std::vector<unsigned char> above_n = n;
  above_n[255] += 1;
  const struct {
    const char* why;
    std::vector<unsigned char> b;
    int result;
  } kCases[] = {
      {"longer than the group", std::vector<unsigned char>(257, 1), TSCRYPTO_E_LENGTH_RANGE},
      {"zero", std::vector<unsigned char>(256, 0), TSCRYPTO_E_SRP_SERVER_VALUE},
      {"equal to N", n, TSCRYPTO_E_SRP_SERVER_VALUE},
      {"above N", above_n, TSCRYPTO_E_SRP_SERVER_VALUE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(tscrypto_srp_set_server_public(srp_, c.b.size(), c.b.data()), c.result);
  }
}

TEST_F(SrpClientTest, UserNameCaseDoesNotMatterButPasswordCaseDoes) {
  auto proof_for = [&](const char* user, const char* password) {
    tscrypto_srp* srp = nullptr;
    EXPECT_EQ(tscrypto_srp_create(rng_, TSCRYPTO_HASH_SHA1, &srp), 0);
    const std::vector<unsigned char> u = Bytes(user), p = Bytes(password);
    const std::vector<unsigned char> salt = vectors_.Get("salt");
    EXPECT_EQ(tscrypto_srp_set_password(srp, u.size(), u.data(), p.size(), p.data(), salt.size(),
                                        salt.data()),
              0);
    FixedRngProvider::Queue(vectors_.Get("a_random"));
    std::vector<unsigned char> a_pub(256);
    EXPECT_EQ(tscrypto_srp_get_public(srp, a_pub.size(), a_pub.data()), 0);
    const std::vector<unsigned char> b_pub = vectors_.Get("B");
    EXPECT_EQ(tscrypto_srp_set_server_public(srp, b_pub.size(), b_pub.data()), 0);
    std::vector<unsigned char> m1(20);
    size_t len = 0;
    // A 19-byte output cannot take a SHA-1 proof.
    EXPECT_EQ(tscrypto_srp_get_client_proof(srp, 19, &len, m1.data()), TSCRYPTO_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(tscrypto_srp_get_client_proof(srp, m1.size(), &len, m1.data()), 0);
    tscrypto_srp_free(&srp);
    return m1;
  };
  EXPECT_EQ(proof_for("Administrator", "Secret-Pass1"), vectors_.Get("M1"));
  EXPECT_EQ(proof_for("ADMINISTRATOR", "Secret-Pass1"), vectors_.Get("M1"));
  EXPECT_NE(proof_for("Administrator", "secret-pass1"), vectors_.Get("M1"));
}

TEST_F(SrpClientTest, PublicValueWithZeroTopByteIsPaddedButHashedWithout) {
  SetPassword(vectors_.Get("user"), vectors_.Get("password"), vectors_.Get("salt"));
  FixedRngProvider::Queue(vectors_.Get("short.a_random"));
  std::vector<unsigned char> a_pub(256);
  ASSERT_EQ(tscrypto_srp_get_public(srp_, a_pub.size(), a_pub.data()), 0);
  EXPECT_EQ(a_pub[0], 0);
  EXPECT_EQ(Minimal(a_pub), vectors_.Get("short.A"));
  const std::vector<unsigned char> b_pub = vectors_.Get("B");
  ASSERT_EQ(tscrypto_srp_set_server_public(srp_, b_pub.size(), b_pub.data()), 0);
  std::vector<unsigned char> proof(64);
  size_t len = 0;
  ASSERT_EQ(tscrypto_srp_get_client_proof(srp_, proof.size(), &len, proof.data()), 0);
  proof.resize(len);
  EXPECT_EQ(proof, vectors_.Get("short.M1"));
}

TEST_F(SrpClientTest, OutputTooSmallForThePublicValue) {
  FixedRngProvider::Queue(vectors_.Get("a_random"));
  std::vector<unsigned char> a_pub(100);
  EXPECT_EQ(tscrypto_srp_get_public(srp_, a_pub.size(), a_pub.data()), TSCRYPTO_E_BUFFER_TOO_SMALL);
}

}  // namespace
