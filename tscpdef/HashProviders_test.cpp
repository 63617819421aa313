#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tscpdef/tscpdef.h"

namespace {

std::string Hex(const unsigned char* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

struct HashProvider {
  const char* label;
  tscrypto_provider_init_fn init;
  tscrypto_provider_shutdown_fn shutdown;
  uint32_t id;
  const char* name;
  uint32_t digest_size;
  uint32_t saved_size;
};

void PrintTo(const HashProvider& value, std::ostream* os) { *os << value.label; }

const HashProvider kProviders[] = {
    {"SHA1", &init_tssha1_provider, &shutdown_tssha1_provider, 1, "SHA1", 20, 192},
    {"MD5", &init_tsmd5_provider, &shutdown_tsmd5_provider, 2, "MD5", 16, 184},
    {"SHA512", &init_tssha2_512_provider, &shutdown_tssha2_512_provider, 3, "SHA2-512", 64, 432},
    {"SHA256", &init_tssha2_256_provider, &shutdown_tssha2_256_provider, 4, "SHA2-256", 32, 224},
};

class HashProviderTest : public ::testing::TestWithParam<HashProvider> {
 protected:
  void SetUp() override {
    locks_before_ = tscrypto_openssl_locks_count();
    ASSERT_EQ(GetParam().init(nullptr, &alg_), 0);
    EXPECT_EQ(tscrypto_openssl_locks_count(), locks_before_ + 1);
  }
  void TearDown() override {
    GetParam().shutdown(nullptr);
    EXPECT_EQ(tscrypto_openssl_locks_count(), locks_before_);
  }
  std::string Digest(const std::string& text) {
    void* state = nullptr;
    EXPECT_EQ(alg_.hash.init(&state), 0);
    EXPECT_EQ(
        alg_.hash.update(state, text.size(), reinterpret_cast<const unsigned char*>(text.data())),
        0);
    std::vector<unsigned char> out(alg_.hash.digest_size);
    EXPECT_EQ(alg_.hash.final(state, out.data()), 0);
    alg_.hash.free_state(&state);
    EXPECT_EQ(state, nullptr);
    return Hex(out.data(), out.size());
  }
  tscrypto_alg_descriptor alg_{};
  int locks_before_ = 0;
};

TEST_P(HashProviderTest, DescriptorIsComplete) {
  const HashProvider& p = GetParam();
  EXPECT_EQ(alg_.alg_id, p.id);
  EXPECT_STREQ(alg_.name, p.name);
  EXPECT_STREQ(alg_.description, "Tessaly v2.50 default cryptographic provider");
  EXPECT_EQ(alg_.interface_version, 0x0002000Cu);
  EXPECT_EQ(alg_.provider_version, 0x00460000u);
  EXPECT_EQ(alg_.hash.digest_size, p.digest_size);
  EXPECT_EQ(alg_.hash.saved_state_size, p.saved_size);
}

// FIPS 180-4 (and RFC 1321 for MD5) examples: "abc" and the 448-bit two-block message.
TEST_P(HashProviderTest, KnownAnswers) {
  struct Vector {
    uint32_t id;
    const char* text;
    const char* digest;
  };
  static const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Vector kVectors[] = {
      {1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {1, k448.c_str(), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {2, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {2, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {3, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3"
       "feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {3, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d287"
       "7eec2f63b931bd47417a81a538327af927da3e"},
      {4, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {4, k448.c_str(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Vector& v : kVectors) {
    if (v.id != GetParam().id) {
      continue;
    }
    SCOPED_TRACE(v.text);
    EXPECT_EQ(Digest(v.text), v.digest);
  }
}

TEST_P(HashProviderTest, FinalLeavesTheStateAndCopyRunsIndependently) {
  void* state = nullptr;
  ASSERT_EQ(alg_.hash.init(&state), 0);
  ASSERT_EQ(alg_.hash.update(state, 2, reinterpret_cast<const unsigned char*>("ab")), 0);
  void* copy = nullptr;
  ASSERT_EQ(alg_.hash.copy(&copy, state), 0);
  ASSERT_EQ(alg_.hash.update(copy, 1, reinterpret_cast<const unsigned char*>("c")), 0);
  std::vector<unsigned char> out(alg_.hash.digest_size);
  ASSERT_EQ(alg_.hash.final(copy, out.data()), 0);
  EXPECT_EQ(Hex(out.data(), out.size()), Digest("abc"));
  ASSERT_EQ(alg_.hash.final(state, out.data()), 0);
  EXPECT_EQ(Hex(out.data(), out.size()), Digest("ab"));
  alg_.hash.free_state(&copy);
  alg_.hash.free_state(&state);
}

INSTANTIATE_TEST_SUITE_P(Providers, HashProviderTest, ::testing::ValuesIn(kProviders),
                         [](const auto& info) { return std::string(info.param.label); });

// The saved text decoded back to bytes: (first letter - 'A') * 16 + (second letter - 'A').
std::vector<unsigned char> DecodeText(const unsigned char* text, size_t len) {
  std::vector<unsigned char> bytes(len / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>((text[2 * i] - 'A') * 16 + (text[2 * i + 1] - 'A'));
  }
  return bytes;
}

uint32_t WordAt(const std::vector<unsigned char>& bytes, size_t index) {
  const unsigned char* p = bytes.data() + 4 * index;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct SavedCase {
  const char* label;
  tscrypto_provider_init_fn init;
  const EVP_MD* (*md)();
  size_t text_len;
  size_t bit_length_word;  // index of the 32-bit word holding the low half of the bit length
  uint32_t last_word;      // the count for SHA-1, the digest length for SHA-2
};

void PrintTo(const SavedCase& value, std::ostream* os) { *os << value.label; }

const SavedCase kSavedCases[] = {
    {"SHA1", &init_tssha1_provider, &EVP_sha1, 192, 5, 6},
    {"SHA256", &init_tssha2_256_provider, &EVP_sha256, 224, 8, 32},
    {"SHA512", &init_tssha2_512_provider, &EVP_sha512, 432, 17, 64},
};

class SavedStateTest : public ::testing::TestWithParam<SavedCase> {
 protected:
  void SetUp() override { ASSERT_EQ(GetParam().init(nullptr, &alg_), 0); }
  void TearDown() override { shutdown_tssha1_provider(nullptr); }
  tscrypto_alg_descriptor alg_{};
};

// 70 bytes hashed, saved, restored into a fresh state and finished with the rest: equal to
// EVP over everything, and the text has the documented layout.
TEST_P(SavedStateTest, SaveAfter70BytesAndResume) {
  const SavedCase& c = GetParam();
  std::vector<unsigned char> data(200);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(i);
  }
  void* state = nullptr;
  ASSERT_EQ(alg_.hash.init(&state), 0);
  ASSERT_EQ(alg_.hash.update(state, 70, data.data()), 0);
  std::vector<unsigned char> text(c.text_len + 1, 0xEE);
  ASSERT_EQ(alg_.hash.save_state(state, text.data()), 0);
  EXPECT_EQ(text[c.text_len], 0xEE) << "exactly the saved size is written";
  for (size_t i = 0; i < c.text_len; ++i) {
    ASSERT_TRUE(text[i] >= 'A' && text[i] <= 'P') << i;
  }
  std::vector<unsigned char> bytes = DecodeText(text.data(), c.text_len);
  if (c.bit_length_word == 17) {  // SHA-512: 64-bit low half of the bit length at bytes 64..71
    EXPECT_EQ(WordAt(bytes, 16), 0u);
    EXPECT_EQ(WordAt(bytes, 17), 560u);
  } else {
    EXPECT_EQ(WordAt(bytes, c.bit_length_word), 560u);
    EXPECT_EQ(WordAt(bytes, c.bit_length_word + 1), 0u);
  }
  EXPECT_EQ(WordAt(bytes, bytes.size() / 4 - 1), c.last_word);

  void* resumed = nullptr;
  ASSERT_EQ(alg_.hash.init(&resumed), 0);
  ASSERT_EQ(alg_.hash.restore_state(text.data(), resumed), 0);
  ASSERT_EQ(alg_.hash.update(resumed, data.size() - 70, data.data() + 70), 0);
  std::vector<unsigned char> digest(alg_.hash.digest_size);
  ASSERT_EQ(alg_.hash.final(resumed, digest.data()), 0);
  std::vector<unsigned char> expected(alg_.hash.digest_size);
  ASSERT_EQ(EVP_Digest(data.data(), data.size(), expected.data(), nullptr, c.md(), nullptr), 1);
  EXPECT_EQ(digest, expected);
  alg_.hash.free_state(&resumed);
  alg_.hash.free_state(&state);
}

// SHA-1's block words stand reversed: "abcd" buffered is saved as the word 0x64636261.
TEST(SavedStateLayoutTest, BufferedBytesStandReversedWithinEachWord) {
  tscrypto_alg_descriptor alg{};
  ASSERT_EQ(init_tssha1_provider(nullptr, &alg), 0);
  void* state = nullptr;
  ASSERT_EQ(alg.hash.init(&state), 0);
  ASSERT_EQ(alg.hash.update(state, 4, reinterpret_cast<const unsigned char*>("abcd")), 0);
  unsigned char text[192];
  ASSERT_EQ(alg.hash.save_state(state, text), 0);
  std::vector<unsigned char> bytes = DecodeText(text, sizeof(text));
  EXPECT_EQ(WordAt(bytes, 0), 0x67452301u) << "H0 of a state that holds no whole block";
  EXPECT_EQ(WordAt(bytes, 7), 0x64636261u);
  EXPECT_EQ(WordAt(bytes, 23), 4u);
  alg.hash.free_state(&state);
  shutdown_tssha1_provider(nullptr);
}

// Letters outside A..P are not refused: the bytes follow from the formula.
TEST_P(SavedStateTest, LettersOutsideTheAlphabetAreNotRefused) {
  void* state = nullptr;
  ASSERT_EQ(alg_.hash.init(&state), 0);
  std::vector<unsigned char> text(GetParam().text_len);
  ASSERT_EQ(alg_.hash.save_state(state, text.data()), 0);
  text[0] = 'z';
  text[1] = '!';
  EXPECT_EQ(alg_.hash.restore_state(text.data(), state), 0);
  alg_.hash.free_state(&state);
}

INSTANTIATE_TEST_SUITE_P(Providers, SavedStateTest, ::testing::ValuesIn(kSavedCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Md5SavedStateTest, NeitherSaveNorRestoreIsOffered) {
  tscrypto_alg_descriptor alg{};
  ASSERT_EQ(init_tsmd5_provider(nullptr, &alg), 0);
  void* state = nullptr;
  ASSERT_EQ(alg.hash.init(&state), 0);
  unsigned char text[184];
  std::memset(text, 0x11, sizeof(text));
  EXPECT_EQ(alg.hash.save_state(state, text), -1);
  EXPECT_EQ(text[0], 0x11) << "nothing is touched";
  EXPECT_EQ(alg.hash.restore_state(text, state), -1);
  alg.hash.free_state(&state);
  shutdown_tsmd5_provider(nullptr);
}

}  // namespace

namespace {

struct LongCase {
  const char* label;
  tscrypto_provider_init_fn init;
  const EVP_MD* (*md)();
};

void PrintTo(const LongCase& value, std::ostream* os) { *os << value.label; }

const LongCase kLongCases[] = {
    {"SHA1", &init_tssha1_provider, &EVP_sha1},
    {"SHA256", &init_tssha2_256_provider, &EVP_sha256},
    {"SHA512", &init_tssha2_512_provider, &EVP_sha512},
};

class LongInputTest : public ::testing::TestWithParam<LongCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetParam().init(nullptr, &alg_), 0);
    data_.resize(200 * 1024);
    for (size_t i = 0; i < data_.size(); ++i) {
      data_[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    }
  }
  void TearDown() override { shutdown_tssha1_provider(nullptr); }
  std::vector<unsigned char> Expected(size_t len) {
    std::vector<unsigned char> out(alg_.hash.digest_size);
    EXPECT_EQ(EVP_Digest(data_.data(), len, out.data(), nullptr, GetParam().md(), nullptr), 1);
    return out;
  }
  std::vector<unsigned char> Finish(void* state) {
    std::vector<unsigned char> out(alg_.hash.digest_size);
    EXPECT_EQ(alg_.hash.final(state, out.data()), 0);
    return out;
  }
  tscrypto_alg_descriptor alg_{};
  std::vector<unsigned char> data_;
};

// Feeds 200 KiB in pieces of growing size; at each point a saved state resumed in a new hash
// and a copy both finish like EVP.
TEST_P(LongInputTest, SaveAndCopyAtEveryPointOfALongInput) {
  void* state = nullptr;
  ASSERT_EQ(alg_.hash.init(&state), 0);
  std::vector<unsigned char> text(alg_.hash.saved_state_size);
  size_t done = 0;
  for (size_t piece = 1; done < data_.size(); piece = piece * 3 + 1) {
    size_t take = std::min(piece, data_.size() - done);
    ASSERT_EQ(alg_.hash.update(state, take, data_.data() + done), 0);
    done += take;
    SCOPED_TRACE(done);

    ASSERT_EQ(alg_.hash.save_state(state, text.data()), 0);
    void* resumed = nullptr;
    ASSERT_EQ(alg_.hash.init(&resumed), 0);
    ASSERT_EQ(alg_.hash.restore_state(text.data(), resumed), 0);
    ASSERT_EQ(alg_.hash.update(resumed, data_.size() - done, data_.data() + done), 0);
    EXPECT_EQ(Finish(resumed), Expected(data_.size()));
    alg_.hash.free_state(&resumed);

    void* copy = nullptr;
    ASSERT_EQ(alg_.hash.copy(&copy, state), 0);
    EXPECT_EQ(Finish(copy), Expected(done));
    alg_.hash.free_state(&copy);
  }
  EXPECT_EQ(Finish(state), Expected(data_.size()));
  alg_.hash.free_state(&state);
}

// A final does not end the hash: it can be fed and finished again.
TEST_P(LongInputTest, FeedingAfterFinalContinuesTheSameInput) {
  void* state = nullptr;
  ASSERT_EQ(alg_.hash.init(&state), 0);
  ASSERT_EQ(alg_.hash.update(state, 100, data_.data()), 0);
  EXPECT_EQ(Finish(state), Expected(100));
  ASSERT_EQ(alg_.hash.update(state, 50, data_.data() + 100), 0);
  EXPECT_EQ(Finish(state), Expected(150));
  std::vector<unsigned char> text(alg_.hash.saved_state_size);
  EXPECT_EQ(alg_.hash.save_state(state, text.data()), 0);
  alg_.hash.free_state(&state);
}

INSTANTIATE_TEST_SUITE_P(Providers, LongInputTest, ::testing::ValuesIn(kLongCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
