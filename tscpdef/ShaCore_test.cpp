#include "tscpdef/ShaCore.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> EvpDigest(const EVP_MD* md, const unsigned char* data, size_t len) {
  std::vector<unsigned char> out(EVP_MD_get_size(md));
  unsigned int out_len = 0;
  EXPECT_EQ(EVP_Digest(data, len, out.data(), &out_len, md, nullptr), 1);
  return out;
}

std::vector<unsigned char> Pattern(size_t len) {
  std::vector<unsigned char> data(len);
  for (size_t i = 0; i < len; ++i) {
    data[i] = static_cast<unsigned char>(i * 131 + 7);
  }
  return data;
}

template <typename T>
class ShaCoreTest : public ::testing::Test {};

using Cores = ::testing::Types<Sha1Core, Sha256Core, Sha512Core>;
TYPED_TEST_SUITE(ShaCoreTest, Cores);

const EVP_MD* MdFor(const Sha1Core*) { return EVP_sha1(); }
const EVP_MD* MdFor(const Sha256Core*) { return EVP_sha256(); }
const EVP_MD* MdFor(const Sha512Core*) { return EVP_sha512(); }

// Every length up to 300 bytes, split at every point, saved at the split and restored into a
// fresh core: the result must equal EVP's one-shot digest. This covers every position in the
// block buffer, the padding that spills into a second block and the saved count.
TYPED_TEST(ShaCoreTest, SavedAtEverySplitMatchesEvp) {
  const EVP_MD* md = MdFor(static_cast<TypeParam*>(nullptr));
  std::vector<unsigned char> data = Pattern(300);
  for (size_t len = 0; len <= data.size(); ++len) {
    std::vector<unsigned char> expected = EvpDigest(md, data.data(), len);
    for (size_t split = 0; split <= len; ++split) {
      TypeParam first;
      first.Update(data.data(), split);
      unsigned char saved[TypeParam::kStateSize];
      first.Save(saved);
      TypeParam resumed;
      ASSERT_TRUE(resumed.Restore(saved));
      resumed.Update(data.data() + split, len - split);
      unsigned char digest[TypeParam::kDigestSize];
      resumed.Final(digest);
      ASSERT_EQ(std::vector<unsigned char>(digest, digest + sizeof(digest)), expected)
          << "length " << len << " split " << split;
    }
  }
}

TYPED_TEST(ShaCoreTest, RandomPiecesOfALargeInputMatchEvp) {
  const EVP_MD* md = MdFor(static_cast<TypeParam*>(nullptr));
  std::vector<unsigned char> data = Pattern(1 << 20);
  std::mt19937 rng(42);
  TypeParam core;
  for (size_t done = 0; done < data.size();) {
    size_t piece = std::min<size_t>(rng() % 700, data.size() - done);
    core.Update(data.data() + done, piece);
    done += piece;
  }
  unsigned char digest[TypeParam::kDigestSize];
  core.Final(digest);
  EXPECT_EQ(std::vector<unsigned char>(digest, digest + sizeof(digest)),
            EvpDigest(md, data.data(), data.size()));
}

std::string Sha1Hex(const unsigned char* data, size_t len) {
  std::vector<unsigned char> digest = EvpDigest(EVP_sha1(), data, len);
  std::string hex;
  for (unsigned char b : digest) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

const char* const* GoldenStates(const Sha1Core*) {
  static const char* const kStates[] = {
      "8adfaa68894734a63e9f304b8813845d05867fcd", "35e61d9d195e82794ccade2b4ee16bb77812fcdf",
      "f2e4193b2e6d0d551768472aa6163114415f0998", "8b32b18e6f6d1bb587c72144e7524f30c079bb1d"};
  return kStates;
}
const char* const* GoldenStates(const Sha256Core*) {
  static const char* const kStates[] = {
      "a7e843401ab27f873a9c9b5558f46ab7f31376e6", "7b017d82329a8133d0a1bacaa3fe1e40fd923535",
      "6c47b7ec7b36b22a21fb63ed08d6baeb7b201fe2", "e6b530e06c8c767d1b417604eb1a267f18277ba0"};
  return kStates;
}
const char* const* GoldenStates(const Sha512Core*) {
  static const char* const kStates[] = {
      "862836abf786c9db611a3b27849066be31d364cc", "fb50ce664fddce2a5105fb8dbe72f6b547af1f05",
      "a436b8b6d5f3cea69ef58a61fefa0d98f0d53a6a", "a797e444c82f87d392a53986802f9792d7116b37"};
  return kStates;
}

// Saved states are stored by callers, so their bytes must not change with the core behind
// them: the SHA-1 of the state after 0, 70, 64 KiB + 1 and 1 MiB + 77 bytes, as the format
// has always written it. The same input fed in uneven pieces saves the same bytes.
TYPED_TEST(ShaCoreTest, SavedStatesKeepTheirBytesAtEverySize) {
  const size_t kLengths[] = {0, 70, 64 * 1024 + 1, (1 << 20) + 77};
  const char* const* golden = GoldenStates(static_cast<TypeParam*>(nullptr));
  std::vector<unsigned char> data(kLengths[3]);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  }
  std::mt19937 rng(7);
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(kLengths[k]);
    TypeParam whole;
    whole.Update(data.data(), kLengths[k]);
    unsigned char saved[TypeParam::kStateSize];
    whole.Save(saved);
    EXPECT_EQ(Sha1Hex(saved, sizeof(saved)), golden[k]);
    TypeParam pieces;
    for (size_t done = 0; done < kLengths[k];) {
      const size_t piece = std::min<size_t>(rng() % 300, kLengths[k] - done);
      pieces.Update(data.data() + done, piece);
      done += piece;
    }
    unsigned char saved_pieces[TypeParam::kStateSize];
    pieces.Save(saved_pieces);
    EXPECT_EQ(Sha1Hex(saved_pieces, sizeof(saved_pieces)), golden[k]);
  }
}

// A buffered count at or beyond the block would make the core write past its buffer.
TYPED_TEST(ShaCoreTest, RestoreRefusesACountBeyondTheBlock) {
  TypeParam core;
  core.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char saved[TypeParam::kStateSize];
  core.Save(saved);
  size_t count_at = TypeParam::kStateSize == 96 ? 92 : TypeParam::kStateSize == 112 ? 104 : 208;
  ASSERT_EQ(saved[count_at + 3], 3);
  saved[count_at + 3] = static_cast<unsigned char>(TypeParam::kBlockSize);
  TypeParam other;
  EXPECT_FALSE(other.Restore(saved));
  saved[count_at + 3] = static_cast<unsigned char>(TypeParam::kBlockSize - 1);
  EXPECT_TRUE(other.Restore(saved));
}

}  // namespace
