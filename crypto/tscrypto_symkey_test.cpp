#include "crypto/tscrypto_symkey.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/CryptoLibraryFixture.h"

namespace {

class SymkeyTest : public CryptoLibraryFixture {};

TEST_F(SymkeyTest, CreateRefusesBadKeys) {
  const std::vector<unsigned char> zeros(16, 0);
  const std::vector<unsigned char> fifteen(15, 1);
  // 01 01 01 01 01 01 01 01 is a DES weak key; the second half is fine.
  std::vector<unsigned char> weak_half = FromHex("01010101010101011234567890abcdef");
  struct Case {
    const char* why;
    uint32_t alg;
    std::vector<unsigned char> bytes;
    int expected;
  };
  const Case cases[] = {
      {"all-zero AES-128 key", TSCRYPTO_SYM_AES128, zeros, 9},
      {"15 bytes for AES-128", TSCRYPTO_SYM_AES128, fifteen, 13},
      {"unknown algorithm", 7, zeros, 12},
      {"weak triple-DES half", TSCRYPTO_SYM_3DES112, weak_half, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    tscrypto_symkey* key = nullptr;
    EXPECT_EQ(tscrypto_symkey_create(c.alg, c.bytes.size(), c.bytes.data(), &key), c.expected);
    EXPECT_EQ(key, nullptr);
  }
}

TEST_F(SymkeyTest, ExportBlobRoundTrips) {
  std::vector<unsigned char> bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(0xA0 + i);
  }
  tscrypto_symkey* key = nullptr;
  ASSERT_EQ(tscrypto_symkey_create(TSCRYPTO_SYM_AES256, bytes.size(), bytes.data(), &key), 0);
  uint32_t size = 0;
  ASSERT_EQ(tscrypto_symkey_export_size(key, &size), 0);
  EXPECT_EQ(size, 40u);
  std::vector<unsigned char> blob(41, 0xEE);
  EXPECT_EQ(tscrypto_symkey_export(key, 39, blob.data()), 8);
  ASSERT_EQ(tscrypto_symkey_export(key, blob.size(), blob.data()), 0);
  // id 2, the key, the trailer; the byte beyond the blob is zeroed too.
  EXPECT_EQ(ToHex(blob.data(), blob.size()),
            "00000002" + ToHex(bytes.data(), bytes.size()) + "00000000" + "00");

  tscrypto_symkey* back = nullptr;
  ASSERT_EQ(tscrypto_symkey_import(40, blob.data(), &back), 0);
  EXPECT_EQ(back->alg->alg_id, TSCRYPTO_SYM_AES256);
  EXPECT_EQ(std::vector<unsigned char>(back->key, back->key + back->key_len), bytes);
  tscrypto_symkey* shorter = nullptr;
  EXPECT_EQ(tscrypto_symkey_import(36, blob.data(), &shorter), 15);
  EXPECT_EQ(tscrypto_symkey_import(3, blob.data(), &shorter), 15);
  blob[3] = 9;
  EXPECT_EQ(tscrypto_symkey_import(40, blob.data(), &shorter), 12);
  tscrypto_symkey_free(&back);
  tscrypto_symkey_free(&key);
  EXPECT_EQ(key, nullptr);
}

TEST_F(SymkeyTest, SixteenBytesAreALegacyTripleDesKey) {
  const std::vector<unsigned char> raw = FromHex("0123456789abcdeffedcba9876543210");
  tscrypto_symkey* key = nullptr;
  ASSERT_EQ(tscrypto_symkey_import(raw.size(), raw.data(), &key), 0);
  uint32_t alg = 0;
  ASSERT_EQ(tscrypto_key_get_alg(key, &alg), 0);
  EXPECT_EQ(alg, TSCRYPTO_SYM_3DES112);
  unsigned char blob[24];
  ASSERT_EQ(tscrypto_symkey_export(key, sizeof(blob), blob), 0);
  EXPECT_EQ(ToHex(blob, sizeof(blob)), "00000003" + ToHex(raw.data(), raw.size()) + "00000000");
  unsigned char copy[16];
  EXPECT_EQ(tscrypto_symkey_get_bytes(key, 15, copy), 8);
  tscrypto_symkey_free(&key);
}

}  // namespace
