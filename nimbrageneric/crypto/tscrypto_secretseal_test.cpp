#include "nimbrageneric/crypto/tscrypto_secretseal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/CryptoSvcsFixture.h"
#include "nimbrageneric/crypto/SecretSealVectors.h"

namespace {

class SecretSealTest : public CryptoSvcsFixture {
 protected:
  // The constant-based answers hold only for the default build settings.
  static bool DefaultConstants() {
    return Vector("const_key_part1") == NB_CRYPTO_CONST_KEY_PART1 &&
           Vector("const_key_part2") == NB_CRYPTO_CONST_KEY_PART2 &&
           Vector("const_entropy_seed") == NB_CRYPTO_CONST_ENTROPY_SEED;
  }
  static std::vector<char> Slots(const std::vector<std::string>& texts) {
    std::vector<char> slots(texts.size() * kTscryptoMaterialSlotSize, '\0');
    for (size_t i = 0; i < texts.size(); ++i) {
      std::memcpy(slots.data() + i * kTscryptoMaterialSlotSize, texts[i].data(), texts[i].size());
    }
    return slots;
  }
  char msg_[257] = {};
};

TEST_F(SecretSealTest, ConstantsKnownAnswers) {
  ASSERT_FALSE(Vector("const_key").empty()) << "testdata/secretseal_vectors.txt not read";
  if (!DefaultConstants()) {
    GTEST_SKIP() << "built with other constants";
  }
  unsigned char key[64];
  EXPECT_EQ(tscrypto_get_const_key(key, 63), -1);
  ASSERT_EQ(tscrypto_get_const_key(key, sizeof(key)), 0);
  EXPECT_EQ(ToHex(key, 40), Vector("const_key"));

  unsigned char* entropy = nullptr;
  size_t entropy_len = 0;
  ASSERT_EQ(tscrypto_get_const_entropy(&entropy, &entropy_len), 0);
  ASSERT_EQ(entropy_len, 64u);
  EXPECT_EQ(ToHex(entropy, entropy_len), Vector("const_entropy"));
  free(entropy);
}

TEST_F(SecretSealTest, MaterialDerivationKnownAnswersAndOrder) {
  std::vector<std::string> texts = {Vector("material_slot0"), Vector("material_slot1"),
                                    Vector("material_slot2")};
  std::vector<char> slots = Slots(texts);
  unsigned int len = 0;
  unsigned char* material = nullptr;
  ASSERT_EQ(tscrypto_derive_key_material(slots.data(), 3, &len, &material, sizeof(msg_), msg_), 0);
  ASSERT_EQ(len, 32u);
  EXPECT_EQ(ToHex(material, len), Vector("material_key"));
  free(material);

  std::vector<char> reversed = Slots({texts[2], texts[1], texts[0]});
  ASSERT_EQ(tscrypto_derive_key_material(reversed.data(), 3, &len, &material, sizeof(msg_), msg_),
            0);
  EXPECT_EQ(ToHex(material, len), Vector("material_key_reversed"));
  free(material);

  // No text at all: no material, and no failure.
  std::vector<char> empty = Slots({"", ""});
  ASSERT_EQ(tscrypto_derive_key_material(empty.data(), 2, &len, &material, sizeof(msg_), msg_), 0);
  EXPECT_EQ(material, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST_F(SecretSealTest, EntropySealOfAnEmptySecret) {
  const unsigned char entropy[] = "some entropy";
  const unsigned char nothing[1] = {0};
  unsigned char* sealed = nullptr;
  size_t sealed_len = 0;
  ASSERT_EQ(tscrypto_seal_with_entropy(nothing, 0, TSCRYPTO_SYM_AES256, entropy, 12, &sealed,
                                       &sealed_len, sizeof(msg_), msg_),
            0);
  EXPECT_EQ(sealed_len, 96u);  // IV, then 64 digest bytes and a whole block of padding
  unsigned char* secret = nullptr;
  size_t secret_len = 99;
  ASSERT_EQ(tscrypto_unseal_with_entropy(sealed, sealed_len, TSCRYPTO_SYM_AES256, entropy, 12,
                                         &secret, &secret_len, sizeof(msg_), msg_),
            0);
  EXPECT_EQ(secret_len, 0u);
  free(secret);

  const unsigned char other[] = "other entropy";
  int rc = tscrypto_unseal_with_entropy(sealed, sealed_len, TSCRYPTO_SYM_AES256, other, 13, &secret,
                                        &secret_len, sizeof(msg_), msg_);
  EXPECT_TRUE(rc == TSCRYPTO_E_INTEGRITY || rc == TSCRYPTO_E_BAD_PADDING) << rc;
  EXPECT_EQ(std::string(msg_), "Failed to unseal data, diagnostics: " + std::to_string(rc));
  EXPECT_EQ(secret, nullptr);
  free(sealed);
}

TEST_F(SecretSealTest, ArgumentMessages) {
  const unsigned char data[4] = {1, 2, 3, 4};
  unsigned char* out = nullptr;
  size_t out_len = 0;
  EXPECT_EQ(tscrypto_seal_with_entropy(data, 4, 2, nullptr, 0, &out, &out_len, sizeof(msg_), msg_),
            -1);
  EXPECT_STREQ(msg_, "Entropy buffer can't be NULL");
  EXPECT_EQ(
      tscrypto_unseal_with_entropy(data, 4, 2, nullptr, 0, &out, &out_len, sizeof(msg_), msg_), -1);
  EXPECT_STREQ(msg_, "Entropy buffer buffer can't be NULL");
  EXPECT_EQ(tscrypto_unseal_with_entropy(data, 0, 2, data, 4, &out, &out_len, sizeof(msg_), msg_),
            -1);
  EXPECT_STREQ(msg_, "Cipher buffer buffer can't be NULL or zero");
  EXPECT_EQ(tscrypto_seal_with_entropy(nullptr, 0, 2, data, 4, &out, &out_len, sizeof(msg_), msg_),
            -1);
  EXPECT_STREQ(msg_, "Secret buffer can't be NULL");
  EXPECT_EQ(tscrypto_seal_with_entropy(data, 4, 99, data, 4, &out, &out_len, sizeof(msg_), msg_),
            TSCRYPTO_E_UNKNOWN_ALG);
  EXPECT_STREQ(msg_, "Failed get alg key size, diagnostics: 12");
  // A short message buffer is cut, never overrun.
  char small[8];
  std::memset(small, 'x', sizeof(small));
  tscrypto_seal_with_entropy(data, 4, 2, nullptr, 0, &out, &out_len, 5, small);
  EXPECT_STREQ(small, "Entr");
  EXPECT_EQ(small[5], 'x');
}

TEST_F(SecretSealTest, HexSealSizesAndRoom) {
  const unsigned char data[10] = {};
  char text[200];
  size_t text_len = 0;
  ASSERT_EQ(tscrypto_seal_hex_with_material(data, 10, sizeof(text), TSCRYPTO_SYM_AES256, nullptr, 0,
                                            text, &text_len, sizeof(msg_), msg_),
            0);
  EXPECT_EQ(text_len, 97u);  // 48 sealed bytes as hex and the zero
  EXPECT_EQ(std::strlen(text), 96u);

  EXPECT_EQ(tscrypto_seal_hex_with_material(data, 10, 96, TSCRYPTO_SYM_AES256, nullptr, 0, text,
                                            &text_len, sizeof(msg_), msg_),
            -1);
  EXPECT_STREQ(msg_, "Sealed size too large, diagnostics: 1");

  unsigned char out[200];
  size_t out_len = 0;
  ASSERT_EQ(
      tscrypto_unseal_hex_with_const_key(text, 96, sizeof(out), TSCRYPTO_SYM_AES256, out, &out_len),
      0);
  EXPECT_EQ(out_len, 10u);
}

TEST_F(SecretSealTest, AllEmptyMaterialsGiveAZeroKeyAndFail) {
  std::vector<char> empty = Slots({"", ""});
  const unsigned char data[4] = {1, 2, 3, 4};
  char text[200];
  size_t text_len = 0;
  EXPECT_EQ(tscrypto_seal_hex_with_material(data, 4, sizeof(text), TSCRYPTO_SYM_AES256,
                                            empty.data(), 2, text, &text_len, sizeof(msg_), msg_),
            TSCRYPTO_E_WEAK_KEY);
  EXPECT_STREQ(msg_, "Failed to create handle from key material, diagnostics: 9");
}

TEST_F(SecretSealTest, UnsealRefusesDamagedText) {
  std::vector<char> slots = Slots({"a material"});
  const unsigned char data[] = "a secret of some length";
  char text[300];
  size_t text_len = 0;
  ASSERT_EQ(tscrypto_seal_hex_with_material(data, sizeof(data), sizeof(text), TSCRYPTO_SYM_AES256,
                                            slots.data(), 1, text, &text_len, sizeof(msg_), msg_),
            0);
  const size_t chars = text_len - 1;
  unsigned char out[300];
  size_t out_len = 0;
  // Every byte of the sealed form counts: change each one in turn.
  for (size_t i = 0; i < chars; i += 2) {
    SCOPED_TRACE(i);
    std::string damaged(text, chars);
    damaged[i] = damaged[i] == '0' ? '1' : '0';
    EXPECT_NE(
        tscrypto_unseal_hex_with_material(damaged.c_str(), chars, sizeof(out), TSCRYPTO_SYM_AES256,
                                          slots.data(), 1, out, &out_len, sizeof(msg_), msg_),
        0);
    EXPECT_EQ(out_len, 0u);
  }
  std::string not_hex(text, chars);
  not_hex[3] = 'g';
  EXPECT_EQ(
      tscrypto_unseal_hex_with_material(not_hex.c_str(), chars, sizeof(out), TSCRYPTO_SYM_AES256,
                                        slots.data(), 1, out, &out_len, sizeof(msg_), msg_),
      -1);
  // A length beyond the text reads nothing past its end.
  EXPECT_EQ(tscrypto_unseal_hex_with_material(text, chars + 2, sizeof(out), TSCRYPTO_SYM_AES256,
                                              slots.data(), 1, out, &out_len, sizeof(msg_), msg_),
            -1);
  ASSERT_EQ(tscrypto_unseal_hex_with_material(text, chars, sizeof(out), TSCRYPTO_SYM_AES256,
                                              slots.data(), 1, out, &out_len, sizeof(msg_), msg_),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out_len),
            std::string(reinterpret_cast<const char*>(data), sizeof(data)));
}

}  // namespace
