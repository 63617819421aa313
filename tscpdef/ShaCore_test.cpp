#include "tscpdef/ShaCore.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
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
