#include "crypto/tscrypto_hash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"

namespace {

using Buf = std::vector<unsigned char>;

class HashTest : public CryptoLibraryFixture {
 protected:
  std::string HashHex(uint32_t id, const std::string& text) {
    unsigned char out[64];
    size_t n = 0;
    EXPECT_EQ(tscrypto_hash(id, text.size(), reinterpret_cast<const unsigned char*>(text.data()),
                            sizeof(out), &n, out),
              0);
    return ToHex(out, n);
  }
};

TEST_F(HashTest, OneShotDigestsMatchFips180) {
  const struct {
    uint32_t id;
    const char* hex;
  } cases[] = {
      {TSCRYPTO_HASH_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {TSCRYPTO_HASH_MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {TSCRYPTO_HASH_SHA2_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {TSCRYPTO_HASH_SHA2_512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(HashHex(c.id, "abc"), c.hex);
  }
}

TEST_F(HashTest, FinalIntoAShortBufferKeepsTheContext) {
  tscrypto_hash_ctx* ctx = nullptr;
  ASSERT_EQ(tscrypto_hash_init(TSCRYPTO_HASH_SHA1, &ctx), 0);
  ASSERT_EQ(tscrypto_hash_update(ctx, 3, reinterpret_cast<const unsigned char*>("abc")), 0);
  unsigned char out[20];
  size_t n = 0;
  EXPECT_EQ(tscrypto_hash_final(&ctx, 19, &n, out), 8);
  ASSERT_NE(ctx, nullptr);
  tscrypto_hash_ctx* copy = nullptr;
  ASSERT_EQ(tscrypto_hash_copy(ctx, &copy), 0);
  ASSERT_EQ(tscrypto_hash_final(&ctx, sizeof(out), &n, out), 0);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(ToHex(out, n), "a9993e364706816aba3e25717850c26c9cd0d89d");
  ASSERT_EQ(tscrypto_hash_update(copy, 1, reinterpret_cast<const unsigned char*>("d")), 0);
  ASSERT_EQ(tscrypto_hash_final(&copy, sizeof(out), &n, out), 0);
  EXPECT_EQ(ToHex(out, n), HashHex(TSCRYPTO_HASH_SHA1, "abcd"));
  EXPECT_EQ(tscrypto_hash_init(99, &ctx), 12);
}

TEST_F(HashTest, SavedStateResumesInANewContext) {
  Buf data(1000);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(i * 13 + 5);
  }
  const struct {
    uint32_t id;
    const char* evp;
  } algs[] = {{TSCRYPTO_HASH_SHA1, "SHA1"},
              {TSCRYPTO_HASH_SHA2_256, "SHA256"},
              {TSCRYPTO_HASH_SHA2_512, "SHA512"}};
  for (const auto& alg : algs) {
    for (size_t half : {0u, 1u, 63u, 64u, 70u, 129u, 500u}) {
      SCOPED_TRACE(std::string(alg.evp) + " after " + std::to_string(half));
      tscrypto_hash_ctx* ctx = nullptr;
      ASSERT_EQ(tscrypto_hash_init(alg.id, &ctx), 0);
      ASSERT_EQ(tscrypto_hash_update(ctx, half, data.data()), 0);
      uint32_t state_size = 0;
      ASSERT_EQ(tscrypto_hash_ctx_get_state_size(ctx, &state_size), 0);
      Buf saved(state_size);
      EXPECT_EQ(tscrypto_hash_save_state(ctx, saved.size() - 1, saved.data()), 8);
      ASSERT_EQ(tscrypto_hash_save_state(ctx, saved.size(), saved.data()), 0);
      tscrypto_hash_free(&ctx);
      EXPECT_EQ(static_cast<uint32_t>(saved[3]), alg.id);

      tscrypto_hash_ctx* resumed = nullptr;
      ASSERT_EQ(tscrypto_hash_restore_state(saved.size(), saved.data(), &resumed), 0);
      ASSERT_EQ(tscrypto_hash_update(resumed, data.size() - half, data.data() + half), 0);
      unsigned char out[64];
      size_t n = 0;
      ASSERT_EQ(tscrypto_hash_final(&resumed, sizeof(out), &n, out), 0);
      unsigned char expected[64];
      unsigned int m = 0;
      ASSERT_EQ(EVP_Digest(data.data(), data.size(), expected, &m, EVP_get_digestbyname(alg.evp),
                           nullptr),
                1);
      EXPECT_EQ(ToHex(out, n), ToHex(expected, m));

      tscrypto_hash_ctx* bad = nullptr;
      EXPECT_EQ(tscrypto_hash_restore_state(saved.size() - 1, saved.data(), &bad), 18);
      EXPECT_EQ(tscrypto_hash_restore_state(3, saved.data(), &bad), 18);
      saved[3] = 77;
      EXPECT_EQ(tscrypto_hash_restore_state(saved.size(), saved.data(), &bad), 12);
      EXPECT_EQ(bad, nullptr);
    }
  }
}

TEST_F(HashTest, HashFileReadsTheWholeFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tscrypto_hash_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string empty = (dir / "empty").string();
  const std::string big = (dir / "big").string();
  std::string content(3000, 'q');
  std::FILE* f = std::fopen(empty.c_str(), "wb");
  std::fclose(f);
  f = std::fopen(big.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  unsigned char out[32];
  size_t n = 0;
  ASSERT_EQ(tscrypto_hash_file(TSCRYPTO_HASH_SHA2_256, empty.c_str(), sizeof(out), &n, out), 0);
  EXPECT_EQ(ToHex(out, n), HashHex(TSCRYPTO_HASH_SHA2_256, ""));
  ASSERT_EQ(tscrypto_hash_file(TSCRYPTO_HASH_SHA2_256, big.c_str(), sizeof(out), &n, out), 0);
  EXPECT_EQ(ToHex(out, n), HashHex(TSCRYPTO_HASH_SHA2_256, content));
  EXPECT_EQ(
      tscrypto_hash_file(TSCRYPTO_HASH_SHA2_256, (dir / "missing").c_str(), sizeof(out), &n, out),
      1020);
  EXPECT_EQ(tscrypto_hash_file(TSCRYPTO_HASH_SHA2_256, nullptr, sizeof(out), &n, out), 11);
  // Frozen registries still hash with an algorithm that is already registered.
  tscrypto_enable_dynamic_alg_registration(0);
  EXPECT_EQ(tscrypto_hash_file(TSCRYPTO_HASH_SHA2_256, big.c_str(), sizeof(out), &n, out), 0);
  std::filesystem::remove_all(dir);
}

// RFC 4231's second case of HMAC-SHA-512.
constexpr char kRfc4231Key[] = "Jefe";
constexpr char kRfc4231Data[] = "what do ya want for nothing?";
constexpr char kRfc4231Mac[] =
    "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
    "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737";

TEST_F(HashTest, HmacSha512MatchesRfc4231) {
  const Buf key = Bytes(kRfc4231Key);
  const Buf data = Bytes(kRfc4231Data);
  const char* expected = kRfc4231Mac;
  unsigned char out[64];
  size_t n = 0;
  ASSERT_EQ(tscrypto_mac(TSCRYPTO_MAC_HMAC_SHA2_512, key.data(), key.size(), data.data(),
                         data.size(), out, &n),
            0);
  EXPECT_EQ(ToHex(out, n), expected);

  tscrypto_mac_ctx* ctx = nullptr;
  ASSERT_EQ(tscrypto_mac_init(TSCRYPTO_MAC_HMAC_SHA2_512, &ctx, key.data(), key.size()), 0);
  ASSERT_EQ(tscrypto_mac_update(ctx, 10, data.data()), 0);
  tscrypto_mac_ctx* copy = nullptr;
  ASSERT_EQ(tscrypto_mac_copy(ctx, &copy), 0);
  ASSERT_EQ(tscrypto_mac_update(ctx, data.size() - 10, data.data() + 10), 0);
  EXPECT_EQ(tscrypto_mac_final(&ctx, 63, &n, out), 8);
  ASSERT_EQ(tscrypto_mac_final(&ctx, sizeof(out), &n, out), 0);
  EXPECT_EQ(ToHex(out, n), expected);
  ASSERT_EQ(tscrypto_mac_update(copy, data.size() - 10, data.data() + 10), 0);
  ASSERT_EQ(tscrypto_mac_final(&copy, sizeof(out), &n, out), 0);
  EXPECT_EQ(ToHex(out, n), expected);
  EXPECT_EQ(tscrypto_mac(2, key.data(), key.size(), data.data(), data.size(), out, &n), 12);
}

// A kept context restarted gives the MAC of the next message alone, whatever it took before: a
// whole message whose MAC was written, or half of one left unfinished.
TEST_F(HashTest, ARestartedMacContextStartsFromItsKey) {
  const Buf key = Bytes(kRfc4231Key);
  const Buf data = Bytes(kRfc4231Data);
  tscrypto_mac_ctx* ctx = nullptr;
  ASSERT_EQ(tscrypto_mac_init(TSCRYPTO_MAC_HMAC_SHA2_512, &ctx, key.data(), key.size()), 0);
  unsigned char out[64];
  size_t n = 0;
  for (const char* before : {"", "another message, whose MAC is written", "half"}) {
    SCOPED_TRACE(before);
    const Buf first = Bytes(before);
    ASSERT_EQ(tscrypto_mac_update(ctx, first.size(), first.data()), 0);
    if (first.size() > 4) {
      ASSERT_EQ(tscrypto_mac_final_keep(ctx, sizeof(out), &n, out), 0);
    }
    ASSERT_EQ(tscrypto_mac_restart(ctx), 0);
    ASSERT_EQ(tscrypto_mac_update(ctx, data.size(), data.data()), 0);
    EXPECT_EQ(tscrypto_mac_final_keep(ctx, 63, &n, out), 8);
    ASSERT_EQ(tscrypto_mac_final_keep(ctx, sizeof(out), &n, out), 0);
    EXPECT_EQ(ToHex(out, n), kRfc4231Mac);
    ASSERT_EQ(tscrypto_mac_restart(ctx), 0);
  }
  tscrypto_mac_free(&ctx);
  EXPECT_EQ(tscrypto_mac_restart(nullptr), 11);
}

}  // namespace
