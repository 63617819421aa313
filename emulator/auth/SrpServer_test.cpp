#include "emulator/auth/SrpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/FixedRngProvider.h"
#include "nimbrageneric/crypto/TestVectorFile.h"
#include "nimbrageneric/crypto/tscrypto_srp.h"

namespace {

// The vector is shared with the client's tests.
std::string VectorPath() {
  return (std::filesystem::path(NB_SOURCE_ROOT) / "nimbrageneric" / "crypto" / "testdata" /
          "srp_vector.txt")
      .string();
}

std::vector<unsigned char> Minimal(std::vector<unsigned char> bytes) {
  while (!bytes.empty() && bytes.front() == 0) {
    bytes.erase(bytes.begin());
  }
  return bytes;
}

class SrpServerTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(FixedRngProvider::Register(FixedRngProvider::kAlgId), 0);
    ASSERT_EQ(tscrypto_rng_init(FixedRngProvider::kAlgId, &fixed_), 0);
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
  }
  void TearDown() override {
    tscrypto_rng_free(&fixed_);
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }

  struct Outcome {
    int client_proof_check = -1;  // the server's verdict on M1
    bool server_proof_matches = false;
    std::vector<unsigned char> client_key;
    std::vector<unsigned char> server_key;
  };

  // One whole logon between the client's arithmetic and the server, with real random values.
  Outcome Logon(const SrpVerifier& record, const std::string& user, const std::string& password) {
    Outcome result;
    SrpServer server(rng_, TSCRYPTO_HASH_SHA1);
    EXPECT_EQ(server.Begin(record), 0);
    std::vector<unsigned char> b_pub(256);
    EXPECT_EQ(server.GetPublic(b_pub.size(), b_pub.data()), 0);

    tscrypto_srp* client = nullptr;
    EXPECT_EQ(tscrypto_srp_create(rng_, TSCRYPTO_HASH_SHA1, &client), 0);
    EXPECT_EQ(tscrypto_srp_set_password(
                  client, user.size(), reinterpret_cast<const unsigned char*>(user.data()),
                  password.size(), reinterpret_cast<const unsigned char*>(password.data()),
                  record.salt.size(), record.salt.data()),
              0);
    std::vector<unsigned char> a_pub(256);
    EXPECT_EQ(tscrypto_srp_get_public(client, a_pub.size(), a_pub.data()), 0);
    EXPECT_EQ(tscrypto_srp_set_server_public(client, b_pub.size(), b_pub.data()), 0);
    std::vector<unsigned char> m1(64);
    size_t m1_len = 0;
    EXPECT_EQ(tscrypto_srp_get_client_proof(client, m1.size(), &m1_len, m1.data()), 0);

    EXPECT_EQ(server.SetClientPublic(a_pub.size(), a_pub.data()), 0);
    result.client_proof_check = server.VerifyClientProof(m1_len, m1.data());
    if (result.client_proof_check == 0) {
      std::vector<unsigned char> m2(64), expected(64);
      size_t m2_len = 0, expected_len = 0;
      EXPECT_EQ(server.GetServerProof(m2.size(), &m2_len, m2.data()), 0);
      EXPECT_EQ(
          tscrypto_srp_get_server_proof(client, expected.size(), &expected_len, expected.data()),
          0);
      result.server_proof_matches =
          m2_len == expected_len && std::equal(m2.begin(), m2.begin() + m2_len, expected.begin());
      size_t len = 0;
      result.client_key.resize(256);
      result.server_key.resize(256);
      EXPECT_EQ(tscrypto_srp_get_session_key(client, TSCRYPTO_SYM_AES256, TSCRYPTO_SRP_KEY_DERIVED,
                                             256, result.client_key.data(), &len),
                0);
      EXPECT_EQ(server.GetSessionKey(TSCRYPTO_SYM_AES256, TSCRYPTO_SRP_KEY_DERIVED, 256,
                                     result.server_key.data(), &len),
                0);
      result.client_key.resize(32);
      result.server_key.resize(32);
    } else {
      // No proof and no key for a client that did not prove the password.
      size_t len = 0;
      std::vector<unsigned char> m2(64);
      EXPECT_EQ(server.GetServerProof(m2.size(), &len, m2.data()), TSCRYPTO_E_SRP_ORDER);
    }
    tscrypto_srp_free(&client);
    return result;
  }

  tscrypto_rng* fixed_ = nullptr;
  tscrypto_rng* rng_ = nullptr;
};

TEST_F(SrpServerTest, MatchesTheIndependentVector) {
  TestVectorFile vectors(VectorPath());
  const std::vector<unsigned char> user = vectors.Get("user");
  const std::vector<unsigned char> password = vectors.Get("password");
  SrpVerifier record;
  ASSERT_EQ(SrpServer::MakeVerifierWithSalt(
                TSCRYPTO_HASH_SHA1, std::string(user.begin(), user.end()),
                std::string(password.begin(), password.end()), vectors.Get("salt"), &record),
            0);
  EXPECT_EQ(record.verifier, vectors.Get("v"));

  SrpServer server(fixed_, TSCRYPTO_HASH_SHA1);
  FixedRngProvider::Queue(vectors.Get("b_random"));
  ASSERT_EQ(server.Begin(record), 0);
  std::vector<unsigned char> b_pub(256);
  ASSERT_EQ(server.GetPublic(b_pub.size(), b_pub.data()), 0);
  EXPECT_EQ(Minimal(b_pub), vectors.Get("B"));
  const std::vector<unsigned char> a_pub = vectors.Get("A");
  ASSERT_EQ(server.SetClientPublic(a_pub.size(), a_pub.data()), 0);
  const std::vector<unsigned char> m1 = vectors.Get("M1");
  ASSERT_EQ(server.VerifyClientProof(m1.size(), m1.data()), 0);
  std::vector<unsigned char> m2(64);
  size_t len = 0;
  ASSERT_EQ(server.GetServerProof(m2.size(), &len, m2.data()), 0);
  m2.resize(len);
  EXPECT_EQ(m2, vectors.Get("M2"));
  std::vector<unsigned char> s(256);
  ASSERT_EQ(server.GetSessionKey(TSCRYPTO_SYM_AES256, TSCRYPTO_SRP_KEY_PREMASTER, s.size(),
                                 s.data(), &len),
            0);
  s.resize(len);
  EXPECT_EQ(s, vectors.Get("S"));
}

TEST_F(SrpServerTest, ClientAndServerAgreeAndAWrongPasswordFailsAtTheProof) {
  SrpVerifier record;
  ASSERT_EQ(
      SrpServer::MakeVerifier(TSCRYPTO_HASH_SHA1, rng_, "Operator", "Right-Pass7", 16, &record), 0);
  EXPECT_EQ(record.salt.size(), 16u);

  const Outcome good = Logon(record, "operator", "Right-Pass7");
  EXPECT_EQ(good.client_proof_check, 0);
  EXPECT_TRUE(good.server_proof_matches);
  EXPECT_EQ(good.client_key, good.server_key);

  const Outcome bad = Logon(record, "Operator", "Wrong-Pass7");
  EXPECT_EQ(bad.client_proof_check, TSCRYPTO_E_INTEGRITY);
}

TEST_F(SrpServerTest, RefusesAClientValueThatFixesTheSecret) {
  SrpVerifier record;
  ASSERT_EQ(SrpServer::MakeVerifier(TSCRYPTO_HASH_SHA1, rng_, "u", "p", 16, &record), 0);
  const std::vector<unsigned char> n(tscrypto_srp_group_modulus(),
                                     tscrypto_srp_group_modulus() + 256);
  const struct {
    const char* why;
    std::vector<unsigned char> a;
    int result;
  } kCases[] = {
      {"zero", std::vector<unsigned char>(256, 0), TSCRYPTO_E_SRP_SERVER_VALUE},
      {"N", n, TSCRYPTO_E_SRP_SERVER_VALUE},
      {"too long", std::vector<unsigned char>(257, 1), TSCRYPTO_E_LENGTH_RANGE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    SrpServer server(rng_, TSCRYPTO_HASH_SHA1);
    ASSERT_EQ(server.Begin(record), 0);
    EXPECT_EQ(server.SetClientPublic(c.a.size(), c.a.data()), c.result);
    const unsigned char proof[20] = {};
    EXPECT_EQ(server.VerifyClientProof(sizeof(proof), proof), TSCRYPTO_E_SRP_ORDER);
  }
}

}  // namespace
