#include "crypto/tscrypto_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/OsslPtr.h"

namespace {

using Buf = std::vector<unsigned char>;

class CipherTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    const Buf bytes = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    ASSERT_EQ(tscrypto_symkey_create(TSCRYPTO_SYM_AES256, bytes.size(), bytes.data(), &key_), 0);
    iv_ = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  }
  void TearDown() override {
    tscrypto_symkey_free(&key_);
    CryptoLibraryFixture::TearDown();
  }

  // One chained encryption stream of `plain`, fed in the given pieces.
  Buf EncryptStream(const Buf& plain, const std::vector<size_t>& pieces, bool padding = true) {
    tscrypto_cipher_ctx* ctx = nullptr;
    EXPECT_EQ(tscrypto_cipher_init_encrypt_iv(key_, padding ? 1 : 0, iv_.data(), &ctx), 0);
    Buf out;
    size_t at = 0;
    for (size_t i = 0; i <= pieces.size(); ++i) {
      const bool final = i == pieces.size();
      const size_t n = final ? plain.size() - at : pieces[i];
      Buf chunk(n + 64);
      size_t written = 0;
      EXPECT_EQ(tscrypto_cipher_encrypt_update(ctx, final ? 1 : 0, n, plain.data() + at,
                                               chunk.size(), &written, chunk.data()),
                0);
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(written));
      at += n;
    }
    tscrypto_cipher_free(&ctx);
    return out;
  }

  int DecryptStream(const Buf& stream, Buf* plain) {
    tscrypto_cipher_ctx* ctx = nullptr;
    EXPECT_EQ(tscrypto_cipher_init_decrypt_iv(key_, 1, &ctx), 0);
    Buf out(stream.size());
    size_t written = 0;
    int rc = tscrypto_cipher_decrypt_update(ctx, 1, stream.size(), stream.data(), out.size(),
                                            &written, out.data());
    tscrypto_cipher_free(&ctx);
    if (rc == 0) {
      out.resize(written);
      *plain = out;
    }
    return rc;
  }

  // The same stream from OpenSSL: the IV, then AES-256-CBC with PKCS#7 padding.
  Buf EvpStream(const Buf& plain) {
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    Buf out(iv_);
    Buf body(plain.size() + 16);
    int n1 = 0;
    int n2 = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key_->key, iv_.data());
    EVP_EncryptUpdate(ctx.get(), body.data(), &n1, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), body.data() + n1, &n2);
    out.insert(out.end(), body.begin(), body.begin() + n1 + n2);
    return out;
  }

  tscrypto_symkey* key_ = nullptr;
  Buf iv_;
};

TEST_F(CipherTest, BlockModeMatchesTheFips197Vector) {
  const Buf plain = FromHex("00112233445566778899aabbccddeeff");
  Buf out(16);
  size_t n = 0;
  ASSERT_EQ(tscrypto_encrypt(key_, 0, plain.size(), plain.data(), out.size(), &n, out.data()), 0);
  EXPECT_EQ(ToHex(out.data(), n), "8ea2b7ca516745bfeafc49904b496089");
  ASSERT_EQ(tscrypto_decrypt(key_, 0, n, out.data(), out.size(), &n, out.data()), 0);  // in place
  EXPECT_EQ(out, plain);
}

TEST_F(CipherTest, ChainedStreamIsIvThenCbcWithPkcs7Padding) {
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 33u, 64u}) {
    SCOPED_TRACE(len);
    Buf plain(len);
    for (size_t i = 0; i < len; ++i) {
      plain[i] = static_cast<unsigned char>(i * 7);
    }
    const Buf stream = EncryptStream(plain, {});
    EXPECT_EQ(stream.size(), 16 + (len / 16 + 1) * 16);  // whole blocks get a whole block
    EXPECT_EQ(stream, EvpStream(plain));
    Buf back;
    ASSERT_EQ(DecryptStream(stream, &back), 0);
    EXPECT_EQ(back, plain);
  }
}

TEST_F(CipherTest, PiecesWriteTheSameStreamAsOneUpdate) {
  Buf plain(33);
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<unsigned char>(i);
  }
  EXPECT_EQ(EncryptStream(plain, {1, 15, 17}), EncryptStream(plain, {}));
  EXPECT_EQ(EncryptStream(plain, {0, 3, 0, 16}), EncryptStream(plain, {}));
}

TEST_F(CipherTest, BadPaddingAndBadInputAreRefused) {
  const Buf stream = EncryptStream(Buf(16, 0x55), {});
  struct Case {
    const char* why;
    unsigned char last;
  };
  // The last plaintext byte (the pad count) is forced by flipping the ciphertext of the
  // previous block, which CBC XORs into it.
  for (const Case& c : {Case{"pad count 0", 0}, Case{"pad count 17", 17}}) {
    SCOPED_TRACE(c.why);
    Buf bad = stream;
    bad[bad.size() - 17] ^= static_cast<unsigned char>(16 ^ c.last);
    Buf out;
    EXPECT_EQ(DecryptStream(bad, &out), 7);
  }
  tscrypto_cipher_ctx* ctx = nullptr;
  ASSERT_EQ(tscrypto_cipher_init_decrypt_iv(key_, 1, &ctx), 0);
  Buf out(64);
  size_t n = 0;
  EXPECT_EQ(tscrypto_cipher_decrypt_update(ctx, 1, 17, stream.data(), out.size(), &n, out.data()),
            16);
  Buf inplace = stream;
  EXPECT_EQ(tscrypto_cipher_decrypt_update(ctx, 1, inplace.size(), inplace.data(), inplace.size(),
                                           &n, inplace.data()),
            24);
  EXPECT_EQ(
      tscrypto_cipher_decrypt_update(ctx, 1, stream.size(), stream.data(), 15, &n, out.data()), 8);
  tscrypto_cipher_free(&ctx);
  EXPECT_EQ(ctx, nullptr);

  // Unpadded data left over at the end of an unpadded stream.
  ASSERT_EQ(tscrypto_cipher_init_encrypt_iv(key_, 0, iv_.data(), &ctx), 0);
  EXPECT_EQ(tscrypto_cipher_encrypt_update(ctx, 1, 5, stream.data(), out.size(), &n, out.data()),
            16);
  tscrypto_cipher_free(&ctx);
}

TEST_F(CipherTest, IvFollowsTheLastCiphertextBlock) {
  tscrypto_cipher_ctx* ctx = nullptr;
  ASSERT_EQ(tscrypto_cipher_init_encrypt_iv(key_, 1, iv_.data(), &ctx), 0);
  Buf got(16);
  ASSERT_EQ(tscrypto_cipher_get_iv(ctx, got.size(), got.data()), 0);
  EXPECT_EQ(got, iv_);
  Buf out(128);
  size_t n = 0;
  const Buf plain(40, 1);
  ASSERT_EQ(tscrypto_cipher_encrypt_update(ctx, 0, 32, plain.data(), out.size(), &n, out.data()),
            0);
  ASSERT_EQ(n, 48u);  // IV and two blocks
  ASSERT_EQ(tscrypto_cipher_get_iv(ctx, got.size(), got.data()), 0);
  EXPECT_EQ(got, Buf(out.begin() + 32, out.begin() + 48));
  EXPECT_EQ(tscrypto_cipher_get_iv(ctx, 15, got.data()), 8);
  ASSERT_EQ(tscrypto_cipher_encrypt_update(ctx, 0, 3, plain.data(), out.size(), &n, out.data()), 0);
  EXPECT_EQ(tscrypto_cipher_get_iv(ctx, got.size(), got.data()), 23);
  EXPECT_EQ(tscrypto_cipher_set_iv(ctx, 16, iv_.data()), 23);
  tscrypto_cipher_free(&ctx);

  ASSERT_EQ(tscrypto_cipher_init_encrypt(key_, 1, &ctx), 0);
  EXPECT_EQ(tscrypto_cipher_get_iv(ctx, got.size(), got.data()), 11);
  size_t bound = 0;
  ASSERT_EQ(tscrypto_cipher_get_output_size(ctx, 80, &bound), 0);
  EXPECT_EQ(bound, 112u);
  tscrypto_cipher_free(&ctx);
}

TEST_F(CipherTest, RestartedContextsWriteAndReadFreshStreams) {
  Buf plain(37);
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<unsigned char>(i * 3);
  }
  const Buf expected = EvpStream(plain);
  tscrypto_cipher_ctx* enc = nullptr;
  tscrypto_cipher_ctx* dec = nullptr;
  ASSERT_EQ(tscrypto_cipher_init_encrypt_iv(key_, 1, iv_.data(), &enc), 0);
  ASSERT_EQ(tscrypto_cipher_init_decrypt_iv(key_, 1, &dec), 0);
  Buf out(128);
  Buf back(128);
  size_t n = 0;
  // A stream left half-way (a partial block buffered), a finished one, then again: every
  // restarted stream is the one a new context with that IV writes, and is read back.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 0) {
      ASSERT_EQ(tscrypto_cipher_encrypt_update(enc, 0, 21, plain.data(), out.size(), &n,
                                               out.data()),
                0);
      ASSERT_EQ(tscrypto_cipher_decrypt_update(dec, 0, 16, expected.data() + 16, back.size(), &n,
                                               back.data()),
                0);
    }
    ASSERT_EQ(tscrypto_cipher_restart(enc, iv_.data()), 0);
    ASSERT_EQ(tscrypto_cipher_encrypt_update(enc, 1, plain.size(), plain.data(), out.size(), &n,
                                             out.data()),
              0);
    EXPECT_EQ(Buf(out.begin(), out.begin() + static_cast<long>(n)), expected);
    ASSERT_EQ(tscrypto_cipher_restart(dec, nullptr), 0);
    ASSERT_EQ(tscrypto_cipher_decrypt_update(dec, 1, expected.size(), expected.data(),
                                             back.size(), &n, back.data()),
              0);
    EXPECT_EQ(Buf(back.begin(), back.begin() + static_cast<long>(n)), plain);
  }
  EXPECT_EQ(tscrypto_cipher_restart(enc, nullptr), 11);
  EXPECT_EQ(tscrypto_cipher_restart(dec, iv_.data()), 11);
  tscrypto_cipher_free(&enc);
  tscrypto_cipher_free(&dec);
  ASSERT_EQ(tscrypto_cipher_init_encrypt(key_, 1, &enc), 0);
  EXPECT_EQ(tscrypto_cipher_restart(enc, iv_.data()), 11);  // block by block: nothing chains
  tscrypto_cipher_free(&enc);
}

TEST_F(CipherTest, OneShotPaddingFlag) {
  const Buf plain(80, 0x42);
  Buf out(128);
  size_t n = 0;
  ASSERT_EQ(tscrypto_encrypt(key_, 0, plain.size(), plain.data(), out.size(), &n, out.data()), 0);
  EXPECT_EQ(n, 80u);
  ASSERT_EQ(tscrypto_encrypt(key_, 1, plain.size(), plain.data(), out.size(), &n, out.data()), 0);
  ASSERT_EQ(n, 96u);
  Buf back(96);
  size_t m = 0;
  ASSERT_EQ(tscrypto_decrypt(key_, 1, n, out.data(), back.size(), &m, back.data()), 0);
  back.resize(m);
  EXPECT_EQ(back, plain);
  // Without padding a trailing partial block is held back silently.
  ASSERT_EQ(tscrypto_encrypt(key_, 0, 20, plain.data(), out.size(), &n, out.data()), 0);
  EXPECT_EQ(n, 16u);
}

}  // namespace
