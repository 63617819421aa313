#include "nimbrageneric/crypto/tscrypto_sealctx.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/FixedRngProvider.h"
#include "nimbrageneric/crypto/TestVectorFile.h"

namespace {

class SealCtxTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    const std::vector<unsigned char> key(32, 0x5c);
    ASSERT_EQ(tscrypto_sealctx_create_from_bytes(TSCRYPTO_SYM_AES256, key.size(), key.data(),
                                                 TSCRYPTO_RNG_OPENSSL, TSCRYPTO_HASH_SHA1, &ctx_),
              0);
  }
  void TearDown() override {
    tscrypto_sealctx_free(&ctx_);
    CryptoLibraryFixture::TearDown();
  }

  std::vector<unsigned char> SealOf(const std::vector<unsigned char>& msg) {
    size_t size = 0;
    EXPECT_EQ(tscrypto_sealctx_get_sealed_size(ctx_, msg.size(), &size), 0);
    std::vector<unsigned char> out(size);
    size_t len = 0;
    EXPECT_EQ(tscrypto_sealctx_seal(ctx_, msg.size(), msg.data(), out.size(), &len, out.data()), 0);
    EXPECT_EQ(len, size);
    return out;
  }
  int UnsealOf(const std::vector<unsigned char>& sealed, std::vector<unsigned char>& out) {
    out.assign(sealed.size() + 48, 0);
    size_t len = 0;
    const int rc =
        tscrypto_sealctx_unseal(ctx_, sealed.size(), sealed.data(), out.size(), &len, out.data());
    out.resize(rc == 0 ? len : 0);
    return rc;
  }

  tscrypto_sealctx* ctx_ = nullptr;
};

TEST_F(SealCtxTest, SizesFollowTheLayout) {
  for (size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const std::vector<unsigned char> msg(n, 0x33);
    const std::vector<unsigned char> sealed = SealOf(msg);
    EXPECT_EQ(sealed.size(), n <= 11 ? 48u : n <= 27 ? 64u : 80u);
    std::vector<unsigned char> plain;
    ASSERT_EQ(UnsealOf(sealed, plain), 0);
    EXPECT_EQ(plain, msg);
  }
  size_t size = 0;
  EXPECT_EQ(tscrypto_sealctx_get_sealed_size(ctx_, 88, &size), 0);
  EXPECT_EQ(size, 128u);
  EXPECT_EQ(tscrypto_sealctx_get_max_unsealed_size(ctx_, 64, &size), 0);
  EXPECT_EQ(size, 112u);
  EXPECT_EQ(tscrypto_sealctx_get_seal_buffer_size(ctx_, 88, &size), 0);
  EXPECT_EQ(size, 172u);
}

TEST_F(SealCtxTest, FreshIvEverySeal) {
  const std::vector<unsigned char> msg = Bytes("same message");
  const std::vector<unsigned char> first = SealOf(msg);
  const std::vector<unsigned char> second = SealOf(msg);
  EXPECT_NE(first, second);
  std::vector<unsigned char> plain;
  ASSERT_EQ(UnsealOf(second, plain), 0);
  EXPECT_EQ(plain, msg);
}

TEST_F(SealCtxTest, EveryChangedByteIsRefused) {
  const std::vector<unsigned char> sealed = SealOf(Bytes("a message of some thirty bytes"));
  for (size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<unsigned char> bad = sealed;
    bad[i] ^= 0x01;
    std::vector<unsigned char> plain;
    const int rc = UnsealOf(bad, plain);
    // The last two blocks reach the padding count, which may come out out of range.
    EXPECT_TRUE(rc == TSCRYPTO_E_INTEGRITY ||
                (rc == TSCRYPTO_E_BAD_PADDING && i + 32 >= sealed.size()))
        << rc;
  }
  // The context keeps its cipher across messages: the refusals left nothing behind.
  std::vector<unsigned char> plain;
  ASSERT_EQ(UnsealOf(sealed, plain), 0);
  EXPECT_EQ(plain, Bytes("a message of some thirty bytes"));
}

// A changed last block decrypts to noise; about one in 256 ends in a valid count byte. With
// full padding (16) the message and digest blocks stay intact, so only a check of every
// padding byte refuses it.
TEST_F(SealCtxTest, ChangedPaddingBlockNeverPasses) {
  const std::vector<unsigned char> sealed = SealOf(Bytes("Hello, vault"));  // pads a full block
  ASSERT_EQ(sealed.size(), 64u);
  std::vector<unsigned char> bad = sealed;
  std::vector<unsigned char> out(sealed.size() + 48);
  int accepted = 0;
  for (int v = 1; v < 65536; ++v) {
    bad[48] = static_cast<unsigned char>(sealed[48] ^ (v & 0xff));
    bad[49] = static_cast<unsigned char>(sealed[49] ^ (v >> 8));
    size_t len = 0;
    if (tscrypto_sealctx_unseal(ctx_, bad.size(), bad.data(), out.size(), &len, out.data()) == 0) {
      ++accepted;
    }
  }
  EXPECT_EQ(accepted, 0);
}

TEST_F(SealCtxTest, MalformedInputAndSmallOutput) {
  std::vector<unsigned char> plain;
  EXPECT_EQ(UnsealOf(std::vector<unsigned char>(47), plain), TSCRYPTO_E_NOT_WHOLE_BLOCKS);
  EXPECT_EQ(UnsealOf(std::vector<unsigned char>(32), plain), TSCRYPTO_E_BAD_ARGUMENT);
  const std::vector<unsigned char> msg(40, 0x44);
  const std::vector<unsigned char> sealed = SealOf(msg);
  std::vector<unsigned char> out(39);
  size_t len = 0;
  EXPECT_EQ(
      tscrypto_sealctx_unseal(ctx_, sealed.size(), sealed.data(), out.size(), &len, out.data()),
      TSCRYPTO_E_BUFFER_TOO_SMALL);
  std::vector<unsigned char> small(60);
  EXPECT_EQ(tscrypto_sealctx_seal(ctx_, msg.size(), msg.data(), small.size(), &len, small.data()),
            TSCRYPTO_E_BUFFER_TOO_SMALL);
  // A seal and an unseal that stopped half-way leave the context whole.
  ASSERT_EQ(UnsealOf(SealOf(msg), plain), 0);
  EXPECT_EQ(plain, msg);
}

TEST_F(SealCtxTest, CloneIsIndependentAndReadsTheSameKey) {
  tscrypto_sealctx* copy = nullptr;
  ASSERT_EQ(tscrypto_sealctx_clone(ctx_, &copy), 0);
  const std::vector<unsigned char> msg = Bytes("from the clone");
  size_t size = 0;
  ASSERT_EQ(tscrypto_sealctx_get_sealed_size(copy, msg.size(), &size), 0);
  std::vector<unsigned char> sealed(size);
  size_t len = 0;
  ASSERT_EQ(tscrypto_sealctx_seal(copy, msg.size(), msg.data(), size, &len, sealed.data()), 0);
  tscrypto_sealctx_free(&copy);
  EXPECT_EQ(copy, nullptr);
  std::vector<unsigned char> plain;
  ASSERT_EQ(UnsealOf(sealed, plain), 0);
  EXPECT_EQ(plain, msg);
}

// The entropy-derived secrets use SHA-512: a 64-byte digest and the longer tail.
TEST_F(SealCtxTest, Sha512EmptyMessage) {
  tscrypto_sealctx* ctx = nullptr;
  const std::vector<unsigned char> key(32, 0x17);
  ASSERT_EQ(tscrypto_sealctx_create_from_bytes(TSCRYPTO_SYM_AES256, key.size(), key.data(),
                                               TSCRYPTO_RNG_OPENSSL, TSCRYPTO_HASH_SHA2_512, &ctx),
            0);
  for (size_t n : {0u, 15u, 16u, 100u}) {
    SCOPED_TRACE(n);
    const std::vector<unsigned char> msg(n, 0x61);
    size_t size = 0;
    ASSERT_EQ(tscrypto_sealctx_get_sealed_size(ctx, n, &size), 0);
    if (n == 0) {
      EXPECT_EQ(size, 96u);
    }
    std::vector<unsigned char> sealed(size);
    size_t len = 0;
    ASSERT_EQ(tscrypto_sealctx_seal(ctx, n, msg.data(), size, &len, sealed.data()), 0);
    std::vector<unsigned char> out(size + 48);
    ASSERT_EQ(tscrypto_sealctx_unseal(ctx, len, sealed.data(), out.size(), &len, out.data()), 0);
    out.resize(len);
    EXPECT_EQ(out, msg);
  }
  tscrypto_sealctx_free(&ctx);
}

TEST_F(SealCtxTest, MatchesHandMadeVectors) {
  TestVectorFile vectors(std::string(NB_TESTDATA_DIR) + "/seal_vectors.txt");
  ASSERT_EQ(FixedRngProvider::Register(TSCRYPTO_RNG_OPENSSL), 0);
  tscrypto_sealctx* ctx = nullptr;
  const std::vector<unsigned char> key = vectors.Get("hae.key");
  ASSERT_EQ(tscrypto_sealctx_create_from_bytes(TSCRYPTO_SYM_AES256, key.size(), key.data(),
                                               TSCRYPTO_RNG_OPENSSL, TSCRYPTO_HASH_SHA1, &ctx),
            0);
  for (const char* name : {"empty", "twelve", "thirty"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> msg = vectors.Get(std::string("hae.") + name + ".plain");
    const std::vector<unsigned char> expected = vectors.Get(std::string("hae.") + name + ".sealed");
    FixedRngProvider::Queue(vectors.Get("hae.iv"));
    std::vector<unsigned char> out(expected.size());
    size_t len = 0;
    ASSERT_EQ(tscrypto_sealctx_seal(ctx, msg.size(), msg.data(), out.size(), &len, out.data()), 0);
    EXPECT_EQ(out, expected);
  }
  tscrypto_sealctx_free(&ctx);
}

TEST_F(SealCtxTest, CreationErrors) {
  tscrypto_sealctx* ctx = nullptr;
  EXPECT_EQ(tscrypto_sealctx_create(nullptr, 1, 1, &ctx), TSCRYPTO_E_BAD_ARGUMENT);
  const std::vector<unsigned char> zero(32, 0);
  EXPECT_EQ(tscrypto_sealctx_create_from_bytes(TSCRYPTO_SYM_AES256, 32, zero.data(), 1, 1, &ctx),
            TSCRYPTO_E_WEAK_KEY);
  const std::vector<unsigned char> key(32, 1);
  EXPECT_EQ(tscrypto_sealctx_create_from_bytes(TSCRYPTO_SYM_AES256, 32, key.data(), 1, 99, &ctx),
            TSCRYPTO_E_UNKNOWN_ALG);
  EXPECT_EQ(tscrypto_sealctx_create_from_bytes(TSCRYPTO_SYM_AES256, 32, key.data(), 9, 1, &ctx),
            TSCRYPTO_E_UNKNOWN_ALG);
  EXPECT_EQ(ctx, nullptr);
}

}  // namespace
