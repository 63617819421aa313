#include "nimbrageneric/crypto/tscrypto_symseal.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/FixedRngProvider.h"
#include "nimbrageneric/crypto/TestVectorFile.h"

namespace {

class SymSealTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
  }
  void TearDown() override {
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }
  ISymmetricSeal* Make(int type, const std::vector<unsigned char>& key, int* out_error,
                       uint32_t sym_id = TSCRYPTO_SYM_AES256) {
    return tscrypto_symseal_create(type, sym_id, static_cast<uint32_t>(key.size()), key.data(),
                                   rng_, TSCRYPTO_SEAL_ROLE_CLIENT, out_error);
  }

  tscrypto_rng* rng_ = nullptr;
  const std::vector<unsigned char> key_ = std::vector<unsigned char>(80, 0x2a);
};

TEST_F(SymSealTest, FactoryRefusesUnknownTypesAndZeroKeys) {
  const struct {
    int type;
    std::vector<unsigned char> key;
    uint32_t sym_id;
    int error;
  } kCases[] = {
      {0, std::vector<unsigned char>(80, 1), TSCRYPTO_SYM_AES256, TSCRYPTO_E_UNKNOWN_SEAL},
      {4, std::vector<unsigned char>(80, 1), TSCRYPTO_SYM_AES256, TSCRYPTO_E_UNKNOWN_SEAL},
      {1, std::vector<unsigned char>(80, 0), TSCRYPTO_SYM_AES256, TSCRYPTO_E_WEAK_KEY},
      {2, std::vector<unsigned char>(80, 0), TSCRYPTO_SYM_AES256, TSCRYPTO_E_WEAK_KEY},
      {3, std::vector<unsigned char>(80, 0), TSCRYPTO_SYM_AES256, TSCRYPTO_E_WEAK_KEY},
      {1, std::vector<unsigned char>(80, 1), 77, TSCRYPTO_E_UNKNOWN_ALG},
      {2, std::vector<unsigned char>(80, 1), 77, TSCRYPTO_E_UNKNOWN_ALG},
      // Every kind needs at least the key size of input.
      {1, std::vector<unsigned char>(31, 1), TSCRYPTO_SYM_AES256, TSCRYPTO_E_BUFFER_TOO_SMALL},
      {2, std::vector<unsigned char>(31, 1), TSCRYPTO_SYM_AES256, TSCRYPTO_E_BUFFER_TOO_SMALL},
      {3, std::vector<unsigned char>(15, 1), TSCRYPTO_SYM_AES128, TSCRYPTO_E_BUFFER_TOO_SMALL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    int error = -100;
    ISymmetricSeal* seal = Make(c.type, c.key, &error, c.sym_id);
    EXPECT_EQ(seal, nullptr);
    EXPECT_EQ(error, c.error);
    tscrypto_symseal_free(&seal);
  }
  ISymmetricSeal* none = nullptr;
  tscrypto_symseal_free(&none);
  EXPECT_EQ(none, nullptr);
}

TEST_F(SymSealTest, SelectTypeFollowsTheVaultVersion) {
  const struct {
    BINVERSIONINFO peer;
    unsigned char requested;
    int type;
  } kCases[] = {
      {{9, 70, 0, 5}, 2, 1},  // exactly 9.70.0, whatever the revision
      {{9, 70, 1, 0}, 2, 2}, {{9, 71, 0, 0}, 2, 2}, {{10, 0, 0, 0}, 2, 2}, {{12, 1, 0, 0}, 1, 1},
      {{12, 1, 0, 0}, 3, 1}, {{9, 69, 9, 9}, 2, 1}, {VERSION_ANY, 2, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.peer.major << "." << c.peer.minor << "." << c.peer.build
                                    << " asks " << int{c.requested});
    EXPECT_EQ(tscrypto_symseal_select_type(c.peer, c.requested), c.type);
  }
}

TEST_F(SymSealTest, EveryKindRoundTripsThroughItsClone) {
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    int error = -1;
    ISymmetricSeal* seal = Make(type, key_, &error);
    ASSERT_NE(seal, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(seal->GetType(), type);
    int status = -1;
    ISymmetricSeal* clone = seal->Clone(status);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(status, 0);
    // The peer of a client encrypt-then-MAC seal is a vault-role seal.
    ISymmetricSeal* peer = type == 2 ? tscrypto_symseal_create(2, TSCRYPTO_SYM_AES256, 80,
                                                               key_.data(), rng_, 0, &error)
                                     : seal->Clone(status);
    ASSERT_NE(peer, nullptr);
    for (size_t n : {0u, 1u, 16u, 100u}) {
      const std::vector<unsigned char> plain(n, static_cast<unsigned char>(n + 1));
      std::vector<unsigned char> sealed;
      ASSERT_EQ(clone->Seal(plain, sealed), 0);
      EXPECT_EQ(sealed.size(), clone->GetSealedSize(n));
      std::vector<unsigned char> out;
      ASSERT_EQ(peer->Unseal(sealed, out), 0);
      EXPECT_EQ(out, plain);
    }
    tscrypto_symkey* key = nullptr;
    ASSERT_EQ(seal->GetKey(&key), 0);
    tscrypto_symkey_free(&key);
    tscrypto_symseal_free(&peer);
    tscrypto_symseal_free(&clone);
    tscrypto_symseal_free(&seal);
    EXPECT_EQ(seal, nullptr);
  }
}

TEST_F(SymSealTest, HashAndEncryptSizesTamperingAndRekey) {
  int error = 0;
  ISymmetricSeal* seal = Make(1, key_, &error);
  ASSERT_NE(seal, nullptr);
  EXPECT_EQ(seal->GetSealedSize(0), 48u);
  EXPECT_EQ(seal->GetSealedSize(12), 64u);
  EXPECT_EQ(seal->GetMaxUnsealedSize(64), 112u);
  std::vector<unsigned char> first, second, out;
  ASSERT_EQ(seal->Seal(Bytes("Hello, vault"), first), 0);
  ASSERT_EQ(seal->Seal(Bytes("Hello, vault"), second), 0);
  EXPECT_NE(first, second);
  for (size_t i = 0; i < first.size(); ++i) {
    std::vector<unsigned char> bad = first;
    bad[i] ^= 0x80;
    const int rc = seal->Unseal(bad, out);
    EXPECT_TRUE(rc == TSCRYPTO_E_INTEGRITY || rc == TSCRYPTO_E_BAD_PADDING) << i << ": " << rc;
  }
  EXPECT_EQ(seal->Unseal(std::vector<unsigned char>(47, 1), out), TSCRYPTO_E_NOT_WHOLE_BLOCKS);
  EXPECT_EQ(seal->Unseal(std::vector<unsigned char>(40, 1), out), TSCRYPTO_E_NOT_WHOLE_BLOCKS);
  ASSERT_EQ(seal->Unseal(first, out), 0);
  EXPECT_EQ(out, Bytes("Hello, vault"));

  const std::vector<unsigned char> other(32, 0x77);
  ASSERT_EQ(seal->Rekey(other.data(), 32), 0);
  const int rc = seal->Unseal(first, out);
  EXPECT_TRUE(rc == TSCRYPTO_E_INTEGRITY || rc == TSCRYPTO_E_BAD_PADDING) << rc;
  EXPECT_EQ(seal->Rekey(std::vector<unsigned char>(32, 0).data(), 32), TSCRYPTO_E_WEAK_KEY);
  EXPECT_EQ(seal->Rekey(other.data(), 31), TSCRYPTO_E_BUFFER_TOO_SMALL);
  seal->ReleaseKey();
  EXPECT_NE(seal->Seal(Bytes("no key"), out), 0);
  tscrypto_symseal_free(&seal);
}

TEST_F(SymSealTest, NaiveSealCopiesAndChecksRoom) {
  int error = 0;
  ISymmetricSeal* seal = Make(3, key_, &error);
  ASSERT_NE(seal, nullptr);
  const std::vector<unsigned char> plain = Bytes("in the clear");
  std::vector<unsigned char> sealed;
  ASSERT_EQ(seal->Seal(plain, sealed), 0);
  EXPECT_EQ(sealed, plain);
  std::vector<unsigned char> out(plain.size() - 1);
  uint32_t len = 0;
  EXPECT_EQ(seal->Seal(static_cast<uint32_t>(plain.size()), plain.data(),
                       static_cast<uint32_t>(out.size()), &len, out.data()),
            TSCRYPTO_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(seal->Unseal(static_cast<uint32_t>(plain.size()), plain.data(),
                         static_cast<uint32_t>(out.size()), &len, out.data()),
            TSCRYPTO_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(seal->GetSealedSize(7), 7u);
  EXPECT_EQ(seal->GetMaxUnsealedSize(7), 7u);
  tscrypto_symseal_free(&seal);
}

TEST_F(SymSealTest, HashAndEncryptMatchesHandMadeVectors) {
  TestVectorFile vectors(std::string(NB_TESTDATA_DIR) + "/seal_vectors.txt");
  // The seal's context draws its IVs from generator 1: let it draw the vector's IV.
  ASSERT_EQ(FixedRngProvider::Register(TSCRYPTO_RNG_OPENSSL), 0);
  const struct {
    uint32_t sym_id;
    const char* key;
    const char* iv;
    const char* plain;
    const char* sealed;
  } kCases[] = {
      {TSCRYPTO_SYM_AES256, "hae.key", "hae.iv", "hae.empty.plain", "hae.empty.sealed"},
      {TSCRYPTO_SYM_AES256, "hae.key", "hae.iv", "hae.twelve.plain", "hae.twelve.sealed"},
      {TSCRYPTO_SYM_AES256, "hae.key", "hae.iv", "hae.thirty.plain", "hae.thirty.sealed"},
      {TSCRYPTO_SYM_AES128, "hae128.key", "hae.iv", "hae.twelve.plain", "hae128.twelve.sealed"},
      {TSCRYPTO_SYM_3DES112, "hae3des.key", "hae3des.iv", "hae.empty.plain",
       "hae3des.empty.sealed"},
      {TSCRYPTO_SYM_3DES112, "hae3des.key", "hae3des.iv", "hae.twelve.plain",
       "hae3des.twelve.sealed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sealed);
    const std::vector<unsigned char> key = vectors.Get(c.key);
    int error = 0;
    ISymmetricSeal* seal = Make(1, key, &error, c.sym_id);
    ASSERT_NE(seal, nullptr) << error;
    FixedRngProvider::Queue(vectors.Get(c.iv));
    std::vector<unsigned char> sealed;
    ASSERT_EQ(seal->Seal(vectors.Get(c.plain), sealed), 0);
    EXPECT_EQ(sealed, vectors.Get(c.sealed));
    std::vector<unsigned char> out;
    ASSERT_EQ(seal->Unseal(vectors.Get(c.sealed), out), 0);
    EXPECT_EQ(out, vectors.Get(c.plain));
    tscrypto_symseal_free(&seal);
  }
}

}  // namespace
