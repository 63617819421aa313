#include "nimbrageneric/crypto/CNBGSessionToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "nimbrageneric/crypto/CNBGCryptoKeyGen.h"
#include "nimbrageneric/crypto/CNBGTokenGen.h"
#include "nimbrageneric/crypto/CryptoSvcsFixture.h"
#include "nimbrageneric/strings/MuscleString.h"

namespace {

CNBGDestructableBuffer Bytes(const std::string& text) {
  return CNBGDestructableBuffer(text.data(), static_cast<uint32_t>(text.size()));
}

TEST(CNBGSessionTokenTest, EqualityNeedsEqualTokensAndKeys) {
  const CNBGDestructableBuffer key = Bytes(std::string(40, 'k'));
  struct Case {
    const char* why;
    CNBGSessionToken a;
    CNBGSessionToken b;
    bool equal;
  } cases[] = {
      {"two defaults: no tokens, zero keys", CNBGSessionToken(), CNBGSessionToken(), true},
      {"a token against none", CNBGSessionToken(Bytes("t1")), CNBGSessionToken(), false},
      {"same token, default keys", CNBGSessionToken(Bytes("t1")), CNBGSessionToken(Bytes("t1")),
       true},
      {"other token", CNBGSessionToken(Bytes("t1")), CNBGSessionToken(Bytes("t2")), false},
      {"same token, other key", CNBGSessionToken(Bytes("t1"), &key), CNBGSessionToken(Bytes("t1")),
       false},
      {"same token and key", CNBGSessionToken(Bytes("t1"), &key),
       CNBGSessionToken(Bytes("t1"), &key), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

// A compare that stopped at the first differing byte would tell a guesser by its duration how
// much of a token was right. Over 8 MiB, a difference in the first byte must cost about as much
// as one in the last (the fastest of several runs, so that a busy machine only slows both).
TEST(CNBGSessionTokenTest, CompareTakesAsLongWhereverTheTokensDiffer) {
  constexpr size_t kSize = 8u << 20;
  std::string bytes(kSize, 'x');
  const CNBGSessionToken token(Bytes(bytes));
  bytes.front() = 'y';
  const CNBGSessionToken first_differs(Bytes(bytes));
  bytes.front() = 'x';
  bytes.back() = 'y';
  const CNBGSessionToken last_differs(Bytes(bytes));
  auto fastest = [&](const CNBGSessionToken& other) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 7; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const bool equal = token == other;
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_FALSE(equal);
      best = std::min(best, took);
    }
    return std::chrono::duration<double>(best).count();
  };
  const double early = fastest(first_differs);
  const double late = fastest(last_differs);
  EXPECT_GT(early, late / 4) << "first byte: " << early << " s, last byte: " << late << " s";
}

TEST(CNBGSessionTokenTest, AssignmentCopiesBothPartsAndKeepsAMissingTokenMissing) {
  const CNBGDestructableBuffer key = Bytes(std::string(40, 'k'));
  CNBGSessionToken target(Bytes("old"), &key);
  CNBGSessionToken without_token;
  target = without_token;
  EXPECT_EQ(target.GetToken(), nullptr);
  EXPECT_TRUE(target == without_token);
  CNBGDestructableBuffer out;
  ASSERT_EQ(target.GetKey(out), 0);
  EXPECT_EQ(out.GetSize(), 40u);
  EXPECT_TRUE(out.IsZero());

  CNBGSessionToken source(Bytes("new"), &key);
  target = source;
  const CNBGSessionToken& same = target;
  target = same;  // self-assignment keeps it
  ASSERT_NE(target.GetToken(), nullptr);
  EXPECT_TRUE(target == source);
  EXPECT_NE(target.GetToken(), source.GetToken());  // a copy, not shared

  target.Release();
  EXPECT_EQ(target.GetKey(out), -1);
  target.SetKey(new CNBGCryptoKey(key));
  ASSERT_EQ(target.GetKey(out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize()),
            std::string(40, 'k'));
}

TEST(CNBGDestructableBufferTest, IsZeroAndToVector) {
  EXPECT_TRUE(CNBGDestructableBuffer().IsZero());
  EXPECT_TRUE(CNBGDestructableBuffer(8).IsZero());
  EXPECT_FALSE(Bytes(std::string("\0\0\1", 3)).IsZero());
  EXPECT_TRUE(CNBGDestructableBuffer().ToVector().empty());
  EXPECT_EQ(Bytes("ab").ToVector(), (std::vector<unsigned char>{'a', 'b'}));
}

class CryptoKeysTest : public CryptoSvcsFixture {};

TEST_F(CryptoKeysTest, TokenGenFillsItsBytes) {
  CNBGTokenGen token;
  EXPECT_EQ(token.GetSize(), 32u);
  EXPECT_FALSE(token.IsValid());
  ASSERT_EQ(token.Generate(), 0);
  EXPECT_TRUE(token.IsValid());
  CNBGTokenGen other;
  ASSERT_EQ(other.Generate(), 0);
  EXPECT_NE(token.ToVector(), other.ToVector());
  EXPECT_FALSE(CNBGTokenGen(0).IsValid());
}

TEST_F(CryptoKeysTest, GenerateGivesTheExportedForm) {
  CNBGCryptoKeyGen key;
  EXPECT_FALSE(key.HasKeyObject());
  ASSERT_EQ(key.Generate(), 0);
  ASSERT_EQ(key.GetSize(), 40u);
  const uint8_t* b = key.GetData();
  EXPECT_EQ(ToHex(b, 4), "00000002");  // AES-256, most significant byte first
  EXPECT_EQ(ToHex(b + 36, 4), "00000000");
  EXPECT_FALSE(CNBGDestructableBuffer(b + 4, 32).IsZero());
}

TEST_F(CryptoKeysTest, EncryptWithoutAKeyObjectIsACommunicationError) {
  CNBGCryptoKeyGen key;
  CNBGDestructableBuffer plain(16);
  CNBGBuffer cipher;
  EXPECT_LT(key.Encrypt(plain, cipher), 0);
  EXPECT_EQ(LastCode(), "NBSGE003E");
  EXPECT_EQ(LastText(), "Communication error.");
  CNBGError::Current().Clear();
  CNBGDestructableBuffer out;
  EXPECT_LT(key.Decrypt(cipher, out), 0);
  EXPECT_EQ(LastCode(), "NBSGE003E");
}

// AES-256 of the FIPS-197 example: key 00..1F, plain 00112233..FF.
TEST_F(CryptoKeysTest, BlockEncryptionKnownAnswer) {
  std::vector<unsigned char> blob =
      FromHex("00000002000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F00000000");
  CNBGCryptoKeyGen key(CNBGDestructableBuffer(blob.data(), 40));
  ASSERT_TRUE(key.HasKeyObject());
  std::vector<unsigned char> plain =
      FromHex("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
  CNBGBuffer cipher;
  ASSERT_EQ(key.Encrypt(CNBGDestructableBuffer(plain.data(), 32), cipher), 0);
  ASSERT_EQ(cipher.GetLength(), 32u);
  // Block by block, no chaining: equal blocks give equal cipher blocks.
  EXPECT_EQ(ToHex(cipher.GetData(), 32),
            "8EA2B7CA516745BFEAFC49904B4960898EA2B7CA516745BFEAFC49904B496089");

  CNBGDestructableBuffer back;
  ASSERT_EQ(key.Decrypt(cipher, back), 0);
  ASSERT_EQ(back.GetSize(), 32u);
  EXPECT_EQ(ToHex(back.GetData(), 32), ToHex(plain.data(), 32));
}

// Without padding a trailing partial block can be neither encrypted nor decrypted: such input
// is refused, never answered with a result whose tail is zeros or plain text.
TEST_F(CryptoKeysTest, InputOfPartialBlocksIsRefused) {
  std::vector<unsigned char> blob =
      FromHex("00000002000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F00000000");
  CNBGCryptoKeyGen key(CNBGDestructableBuffer(blob.data(), 40));
  ASSERT_TRUE(key.HasKeyObject());
  for (const uint32_t len : {1u, 15u, 17u, 21u, 31u}) {
    SCOPED_TRACE(len);
    const std::vector<unsigned char> bytes(len, 0x5A);
    CNBGBuffer cipher;
    cipher.Assign("old", 3);
    CNBGError::Current().Clear();
    EXPECT_LT(key.Encrypt(CNBGDestructableBuffer(bytes.data(), len), cipher), 0);
    EXPECT_EQ(LastCode(), "NBSGE005E");
    EXPECT_EQ(LastText(), "Cryptography error: Failed to encode buffer (code 16)");
    EXPECT_EQ(cipher.GetLength(), 0u);

    CNBGBuffer sealed;
    sealed.Assign(bytes.data(), len);
    CNBGDestructableBuffer plain(4);
    CNBGError::Current().Clear();
    EXPECT_LT(key.Decrypt(sealed, plain), 0);
    EXPECT_EQ(LastCode(), "NBSGE005E");
    EXPECT_EQ(plain.GetSize(), 0u);
  }
}

TEST_F(CryptoKeysTest, FromHexLeavesOnlyTheKeyObjectAndExportsAgain) {
  CNBGCryptoKeyGen source;
  ASSERT_EQ(source.Generate(), 0);
  MuscleString hex;
  ASSERT_EQ(source.ToHex(hex, false), 0);
  ASSERT_EQ(hex.Length(), 80u);

  CNBGCryptoKeyGen key;
  ASSERT_EQ(key.FromHex(hex, 0), 0);
  EXPECT_EQ(key.GetSize(), 40u);
  EXPECT_TRUE(key.IsZero());
  ASSERT_TRUE(key.HasKeyObject());

  CNBGDestructableBuffer plain("0123456789abcdef", 16);
  CNBGBuffer a;
  CNBGBuffer b;
  ASSERT_EQ(key.Encrypt(plain, a), 0);
  ASSERT_EQ(source.Encrypt(plain, b), 0);
  EXPECT_TRUE(a.Equals(b));

  MuscleString again;
  ASSERT_EQ(key.ExportToHex(again, false), 0);
  EXPECT_STREQ(again.Cstr(), hex.Cstr());
}

TEST_F(CryptoKeysTest, ImportOfBadBytesLeavesNoKeyObject) {
  CNBGCryptoKeyGen zero_key(CNBGDestructableBuffer(40));  // all zero: refused
  EXPECT_FALSE(zero_key.HasKeyObject());
  MuscleString hex;
  EXPECT_EQ(zero_key.ExportToHex(hex, false), -1);
}

}  // namespace
