#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_errors.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

// A provider descriptor and one cipher state over a key, released at the end.
class CipherFixture {
 public:
  CipherFixture(tscrypto_provider_init_fn init, const std::vector<unsigned char>& key) {
    EXPECT_EQ(init(nullptr, &alg_), 0);
    EXPECT_EQ(key.size(), alg_.symmetric.key_size);
    EXPECT_EQ(alg_.symmetric.init_encrypt(key.data(), &state_), 0);
  }
  ~CipherFixture() {
    alg_.symmetric.free_state(&state_);
    shutdown_tssha1_provider(nullptr);
  }
  const tscrypto_symmetric_ops& ops() const { return alg_.symmetric; }
  tscrypto_cipher_state* state() { return &state_; }

 private:
  tscrypto_alg_descriptor alg_{};
  tscrypto_cipher_state state_{};
};

struct BlockVector {
  const char* label;
  tscrypto_provider_init_fn init;
  const char* key;
  const char* plain;
  const char* cipher;
};

void PrintTo(const BlockVector& value, std::ostream* os) { *os << value.label; }

// FIPS 197 appendix C, and for two-key triple DES a key whose halves are equal: EDE then
// degenerates to single DES, whose classic example (key 133457799BBCDFF1) is known.
const BlockVector kBlockVectors[] = {
    {"Aes128Fips197", &init_aes128_provider, "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"Aes256Fips197", &init_aes256_provider,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"TripleDesEqualHalves", &init_3des112_provider, "133457799bbcdff1133457799bbcdff1",
     "0123456789abcdef", "85e813540f0ab405"},
};

class BlockVectorTest : public ::testing::TestWithParam<BlockVector> {};

TEST_P(BlockVectorTest, EncryptsAndDecryptsOneBlock) {
  const BlockVector& v = GetParam();
  CipherFixture cipher(v.init, FromHex(v.key));
  std::vector<unsigned char> plain = FromHex(v.plain);
  ASSERT_EQ(plain.size(), cipher.ops().block_size);
  std::vector<unsigned char> out(plain.size());
  ASSERT_EQ(cipher.ops().encrypt_block(cipher.state(), plain.data(), out.data()), 0);
  EXPECT_EQ(out, FromHex(v.cipher));
  std::vector<unsigned char> back(plain.size());
  ASSERT_EQ(cipher.ops().decrypt_block(cipher.state(), out.data(), back.data()), 0);
  EXPECT_EQ(back, plain);
  // Again after a decryption: the block context switches direction cleanly.
  ASSERT_EQ(cipher.ops().encrypt_block(cipher.state(), plain.data(), out.data()), 0);
  EXPECT_EQ(out, FromHex(v.cipher));
}

INSTANTIATE_TEST_SUITE_P(Vectors, BlockVectorTest, ::testing::ValuesIn(kBlockVectors),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SymmetricDescriptorTest, SizesAndNames) {
  struct Case {
    tscrypto_provider_init_fn init;
    uint32_t id;
    const char* name;
    uint32_t block;
    uint32_t key;
  };
  const Case kCases[] = {
      {&init_aes128_provider, 1, "Advanced Encryption Standard (AES), 128 bit", 16, 16},
      {&init_aes256_provider, 2, "Advanced Encryption Standard (AES), 256 bit", 16, 32},
      {&init_3des112_provider, 3, "3DES (112 bit) v1.60 compatible", 8, 16},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tscrypto_alg_descriptor alg{};
    ASSERT_EQ(c.init(nullptr, &alg), 0);
    EXPECT_EQ(alg.alg_id, c.id);
    EXPECT_STREQ(alg.name, c.name);
    EXPECT_EQ(alg.symmetric.block_size, c.block);
    EXPECT_EQ(alg.symmetric.key_size, c.key);
    shutdown_tssha1_provider(nullptr);
  }
}

// NIST SP 800-38A F.2.1/F.2.2: AES-128-CBC over four blocks.
TEST(ChainTest, Sp800_38aCbcBothWays) {
  CipherFixture cipher(&init_aes128_provider, FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  std::vector<unsigned char> plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  std::vector<unsigned char> expected = FromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  std::vector<unsigned char> chain = FromHex("000102030405060708090a0b0c0d0e0f");
  std::vector<unsigned char> out(plain.size());
  ASSERT_EQ(cipher.ops().encrypt_chain(cipher.state(), plain.data(), plain.size(), out.data(),
                                       chain.data()),
            0);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(chain, std::vector<unsigned char>(expected.end() - 16, expected.end()));

  // Decrypted in place: the chaining block is the last ciphertext block, read before the
  // output overwrites it.
  chain = FromHex("000102030405060708090a0b0c0d0e0f");
  ASSERT_EQ(
      cipher.ops().decrypt_chain(cipher.state(), out.data(), out.size(), out.data(), chain.data()),
      0);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(chain, std::vector<unsigned char>(expected.end() - 16, expected.end()));
}

TEST(ChainTest, TwoCallsOfThreeBlocksEqualOneCallOfSix) {
  std::vector<unsigned char> key(32, 0x5A);
  CipherFixture cipher(&init_aes256_provider, key);
  std::vector<unsigned char> plain(96);
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<unsigned char>(i * 7);
  }
  std::vector<unsigned char> iv(16, 0x01);

  std::vector<unsigned char> whole(96);
  std::vector<unsigned char> chain = iv;
  ASSERT_EQ(
      cipher.ops().encrypt_chain(cipher.state(), plain.data(), 96, whole.data(), chain.data()), 0);
  std::vector<unsigned char> parts(96);
  chain = iv;
  ASSERT_EQ(
      cipher.ops().encrypt_chain(cipher.state(), plain.data(), 48, parts.data(), chain.data()), 0);
  EXPECT_EQ(std::memcmp(chain.data(), parts.data() + 32, 16), 0);
  ASSERT_EQ(cipher.ops().encrypt_chain(cipher.state(), plain.data() + 48, 48, parts.data() + 48,
                                       chain.data()),
            0);
  EXPECT_EQ(parts, whole);

  // Length 0 succeeds and leaves the chaining block alone.
  std::vector<unsigned char> before = chain;
  EXPECT_EQ(cipher.ops().decrypt_chain(cipher.state(), plain.data(), 0, parts.data(), chain.data()),
            0);
  EXPECT_EQ(chain, before);
}

TEST(KeyCheckTest, TripleDesRefusesWeakAndSemiWeakHalves) {
  tscrypto_alg_descriptor des{};
  ASSERT_EQ(init_3des112_provider(nullptr, &des), 0);
  tscrypto_alg_descriptor aes{};
  ASSERT_EQ(init_aes128_provider(nullptr, &aes), 0);
  struct Case {
    const char* label;
    const char* key;
    int expected;
  };
  const Case kCases[] = {
      {"first half weak",
       "0101010101010101"
       "133457799bbcdff1",
       9},
      {"second half semi-weak",
       "133457799bbcdff1"
       "01fe01fe01fe01fe",
       9},
      {"second half weak",
       "133457799bbcdff1"
       "e0e0e0e0f1f1f1f1",
       9},
      {"ordinary key",
       "133457799bbcdff1"
       "0123456789abcdef",
       0},
      // A weak key with its parity bits changed is a different byte string: not refused.
      {"weak key without parity",
       "0000000000000000"
       "133457799bbcdff1",
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(des.symmetric.check_key(FromHex(c.key).data()), c.expected);
  }
  // Every AES key passes: the all-zero refusal belongs to the key objects.
  std::vector<unsigned char> zero(16, 0);
  EXPECT_EQ(aes.symmetric.check_key(zero.data()), 0);
  shutdown_tssha1_provider(nullptr);
  shutdown_tssha1_provider(nullptr);
}

TEST(CipherStateTest, FreeClearsEveryWord) {
  tscrypto_alg_descriptor alg{};
  ASSERT_EQ(init_aes256_provider(nullptr, &alg), 0);
  tscrypto_cipher_state state{};
  std::vector<unsigned char> key(32, 0x33);
  ASSERT_EQ(alg.symmetric.init_decrypt(key.data(), &state), 0);
  EXPECT_NE(state.chain_ctx, nullptr);
  EXPECT_NE(state.block_ctx, nullptr);
  ASSERT_NE(state.key_copy, nullptr);
  EXPECT_EQ(std::memcmp(state.key_copy, key.data(), key.size()), 0);
  EXPECT_EQ(alg.symmetric.free_state(&state), 0);
  EXPECT_EQ(state.chain_ctx, nullptr);
  EXPECT_EQ(state.block_ctx, nullptr);
  EXPECT_EQ(state.key_copy, nullptr);
  shutdown_tssha1_provider(nullptr);
}

}  // namespace

namespace {

// Single DES from OpenSSL's legacy provider, loaded into a library context of the test's
// own (never the default one).
class SingleDes {
 public:
  SingleDes()
      : libctx_(OSSL_LIB_CTX_new()),
        legacy_(OSSL_PROVIDER_load(libctx_.get(), "legacy")),
        base_(OSSL_PROVIDER_load(libctx_.get(), "default")),
        cipher_(EVP_CIPHER_fetch(libctx_.get(), "DES-ECB", nullptr)) {}
  bool available() const { return cipher_ != nullptr; }
  std::vector<unsigned char> Run(const unsigned char* key, const std::vector<unsigned char>& in,
                                 int enc) {
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> out(in.size() + 8);
    int n = 0;
    int f = 0;
    EXPECT_EQ(EVP_CipherInit_ex2(ctx.get(), cipher_.get(), key, nullptr, enc, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())),
              1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &f), 1);
    out.resize(n + f);
    return out;
  }

 private:
  OsslLibCtxPtr libctx_;
  OsslProviderPtr legacy_;
  OsslProviderPtr base_;
  EvpCipherPtr cipher_;
};

// Two-key triple DES is E(K1, D(K2, E(K1, x))): checked against single DES, so that the order
// of the key halves is pinned as well.
TEST(TripleDesTest, DistinctHalvesAreEncryptDecryptEncrypt) {
  SingleDes des;
  if (!des.available()) {
    GTEST_SKIP() << "OpenSSL's legacy provider is not installed";
  }
  std::vector<unsigned char> key = FromHex("0123456789abcdeffedcba9876543210");
  std::vector<unsigned char> plain = FromHex("4e6f772069732074");
  std::vector<unsigned char> expected =
      des.Run(key.data(), des.Run(key.data() + 8, des.Run(key.data(), plain, 1), 0), 1);
  CipherFixture cipher(&init_3des112_provider, key);
  std::vector<unsigned char> out(8);
  ASSERT_EQ(cipher.ops().encrypt_block(cipher.state(), plain.data(), out.data()), 0);
  EXPECT_EQ(out, expected);
  EXPECT_NE(out, des.Run(key.data(), plain, 1));
}

// A provider's algorithms are fetched from OpenSSL by its first operation, not by its
// registration. One operation of each provider that fetches, on a fresh state: its return code,
// and its output in hex when it succeeds.
struct LazyFetchCase {
  const char* label;
  tscrypto_provider_init_fn init;
  tscrypto_provider_shutdown_fn shutdown;
  int (*run)(const tscrypto_alg_descriptor& alg, std::string* out_hex);
  const char* expected_hex;
};

void PrintTo(const LazyFetchCase& value, std::ostream* os) { *os << value.label; }

std::string LazyHex(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// The first block of the FIPS 197 and single-DES examples above; for CBC with a zero IV one
// block comes out as in ECB.
template <bool kChain>
int RunCipher(const tscrypto_alg_descriptor& alg, std::string* out_hex) {
  const tscrypto_symmetric_ops& ops = alg.symmetric;
  const bool des = ops.block_size == 8;
  std::vector<unsigned char> key =
      FromHex(des ? "133457799bbcdff1133457799bbcdff1"
                  : std::string("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
                        .substr(0, 2 * ops.key_size));
  std::vector<unsigned char> plain =
      FromHex(des ? "0123456789abcdef" : "00112233445566778899aabbccddeeff");
  std::vector<unsigned char> out(plain.size());
  std::vector<unsigned char> chain(plain.size());
  tscrypto_cipher_state state{};
  int rc = ops.init_encrypt(key.data(), &state);
  if (rc == 0) {
    rc = kChain ? ops.encrypt_chain(&state, plain.data(), plain.size(), out.data(), chain.data())
                : ops.encrypt_block(&state, plain.data(), out.data());
  }
  ops.free_state(&state);
  *out_hex = rc == 0 ? LazyHex(out) : "";
  return rc;
}

int RunMd5(const tscrypto_alg_descriptor& alg, std::string* out_hex) {
  void* state = nullptr;
  std::vector<unsigned char> out(alg.hash.digest_size);
  int rc = alg.hash.init(&state);
  if (rc == 0 && (rc = alg.hash.update(state, 3, reinterpret_cast<const unsigned char*>("abc"))) == 0) {
    rc = alg.hash.final(state, out.data());
  }
  alg.hash.free_state(&state);
  *out_hex = rc == 0 ? LazyHex(out) : "";
  return rc;
}

// RFC 4231, test case 2.
int RunHmac(const tscrypto_alg_descriptor& alg, std::string* out_hex) {
  const std::string key = "Jefe";
  const std::string data = "what do ya want for nothing?";
  std::vector<unsigned char> out(alg.mac.mac_size);
  uint32_t out_len = 0;
  const int rc =
      alg.mac.oneshot(reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                      reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
                      &out_len);
  *out_hex = rc == 0 && out_len == out.size() ? LazyHex(out) : "";
  return rc;
}

const LazyFetchCase kLazyFetchCases[] = {
    {"Aes128Block", &init_aes128_provider, &shutdown_tssha1_provider, &RunCipher<false>,
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"Aes256Chain", &init_aes256_provider, &shutdown_tssha1_provider, &RunCipher<true>,
     "8ea2b7ca516745bfeafc49904b496089"},
    {"TripleDesBlock", &init_3des112_provider, &shutdown_tssha1_provider, &RunCipher<false>,
     "85e813540f0ab405"},
    {"TripleDesChain", &init_3des112_provider, &shutdown_tssha1_provider, &RunCipher<true>,
     "85e813540f0ab405"},
    {"Md5", &init_tsmd5_provider, &shutdown_tsmd5_provider, &RunMd5,
     "900150983cd24fb0d6963f7d28e17f72"},
    {"HmacSha512", &init_tshmac_sha2_512_provider, &shutdown_tshmac_sha2_512_provider, &RunHmac,
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
     "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
};

class LazyFetchTest : public ::testing::TestWithParam<LazyFetchCase> {
 protected:
  void TearDown() override { tscpdef_override_fetch_properties(nullptr); }
};

TEST_P(LazyFetchTest, RegistersWithoutItsAlgorithmAndItsOperationsFailCleanlyWithout) {
  const LazyFetchCase& c = GetParam();
  // No provider answers this query: every fetch fails, as with an OpenSSL without the
  // algorithm.
  tscpdef_override_fetch_properties("provider=nobody");
  tscrypto_alg_descriptor alg{};
  ASSERT_EQ(c.init(nullptr, &alg), 0) << "registration needs no algorithm from OpenSSL";
  std::string out;
  EXPECT_EQ(c.run(alg, &out), TSCRYPTO_E_FAILURE);
  EXPECT_EQ(c.run(alg, &out), TSCRYPTO_E_FAILURE) << "a failed fetch stays failed";
  // With the algorithm back, the same registration computes the known answer.
  tscpdef_override_fetch_properties(nullptr);
  ASSERT_EQ(c.run(alg, &out), 0);
  EXPECT_EQ(out, c.expected_hex);
  ASSERT_EQ(c.run(alg, &out), 0);
  EXPECT_EQ(out, c.expected_hex);
  c.shutdown(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Providers, LazyFetchTest, ::testing::ValuesIn(kLazyFetchCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
