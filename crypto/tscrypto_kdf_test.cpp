#include "crypto/tscrypto_kdf.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_hash.h"

namespace {

using Buf = std::vector<unsigned char>;

class KdfTest : public CryptoLibraryFixture {
 protected:
  static Buf Sha1(Buf data) {
    Buf out(20);
    SHA1Into(data, out.data());
    return out;
  }
  static void SHA1Into(const Buf& data, unsigned char* out) {
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_sha1(), nullptr);
  }
  static Buf WithCounter(const Buf& in, unsigned char c) {
    Buf out(in);
    out.insert(out.end(), {0, 0, 0, c});
    return out;
  }
};

TEST_F(KdfTest, CounterKdfIsKdf1WithACounterFromZero) {
  const Buf input = Bytes("key material text");
  // Written out from the construction: SHA-1(input || 00000000) || SHA-1(input || 00000001)...
  Buf expected = Sha1(WithCounter(input, 0));
  const Buf second = Sha1(WithCounter(input, 1));
  expected.insert(expected.end(), second.begin(), second.begin() + 12);
  Buf out(32);
  ASSERT_EQ(tscrypto_kdf_counter(TSCRYPTO_HASH_SHA1, input.size(), input.data(), 32, out.data()),
            0);
  EXPECT_EQ(out, expected);
  Buf exact(20);
  ASSERT_EQ(tscrypto_kdf_counter(TSCRYPTO_HASH_SHA1, input.size(), input.data(), 20, exact.data()),
            0);
  EXPECT_EQ(exact, Sha1(WithCounter(input, 0)));
  // A longer output only extends a shorter one.
  Buf longer(100);
  ASSERT_EQ(tscrypto_kdf_counter(TSCRYPTO_HASH_SHA2_512, input.size(), input.data(), longer.size(),
                                 longer.data()),
            0);
  Buf shorter(65);
  ASSERT_EQ(tscrypto_kdf_counter(TSCRYPTO_HASH_SHA2_512, input.size(), input.data(), shorter.size(),
                                 shorter.data()),
            0);
  EXPECT_EQ(Buf(longer.begin(), longer.begin() + 65), shorter);

  EXPECT_EQ(tscrypto_kdf_counter(TSCRYPTO_HASH_SHA1, 0, input.data(), 20, out.data()), 11);
  EXPECT_EQ(tscrypto_kdf_counter(42, input.size(), input.data(), 20, out.data()), 12);
  EXPECT_EQ(tscrypto_kdf_counter(TSCRYPTO_HASH_SHA1, input.size(), input.data(), 0, nullptr), 0);
}

TEST_F(KdfTest, KeyFromDataUsesTheDigestOrTheKdf) {
  const Buf password = Bytes("safe password");
  tscrypto_symkey* key = nullptr;
  ASSERT_EQ(tscrypto_symkey_from_data(TSCRYPTO_SYM_AES128, TSCRYPTO_HASH_SHA1, password.size(),
                                      password.data(), &key),
            0);
  const Buf digest = Sha1(password);
  EXPECT_EQ(Buf(key->key, key->key + 16), Buf(digest.begin(), digest.begin() + 16));
  tscrypto_symkey_free(&key);
  ASSERT_EQ(tscrypto_symkey_from_data(TSCRYPTO_SYM_AES256, TSCRYPTO_HASH_SHA1, password.size(),
                                      password.data(), &key),
            0);
  Buf derived(32);
  ASSERT_EQ(tscrypto_kdf_counter(TSCRYPTO_HASH_SHA1, password.size(), password.data(), 32,
                                 derived.data()),
            0);
  EXPECT_EQ(Buf(key->key, key->key + 32), derived);

  // The digest of a key: id and bytes, except for triple DES.
  unsigned char out[20];
  size_t n = 0;
  ASSERT_EQ(tscrypto_symkey_digest(key, TSCRYPTO_HASH_SHA1, sizeof(out), &n, out), 0);
  Buf id_and_key = {0, 0, 0, 2};
  id_and_key.insert(id_and_key.end(), key->key, key->key + 32);
  EXPECT_EQ(Buf(out, out + n), Sha1(id_and_key));
  tscrypto_symkey_free(&key);
  const Buf des = FromHex("0123456789abcdeffedcba9876543210");
  ASSERT_EQ(tscrypto_symkey_import(des.size(), des.data(), &key), 0);
  ASSERT_EQ(tscrypto_symkey_digest(key, TSCRYPTO_HASH_SHA1, sizeof(out), &n, out), 0);
  EXPECT_EQ(Buf(out, out + n), Sha1(des));
  tscrypto_symkey_free(&key);
}

TEST_F(KdfTest, KeyedDigestByHash) {
  const Buf bytes(32, 0x3C);
  tscrypto_symkey* key = nullptr;
  ASSERT_EQ(tscrypto_symkey_create(TSCRYPTO_SYM_AES256, bytes.size(), bytes.data(), &key), 0);

  // SHA-1: the digest of the padded ECB encryption (20 bytes make two blocks).
  const Buf digest = Sha1(Bytes("message"));
  Buf cipher(48);
  size_t cipher_len = 0;
  ASSERT_EQ(tscrypto_encrypt(key, 1, digest.size(), digest.data(), cipher.size(), &cipher_len,
                             cipher.data()),
            0);
  ASSERT_EQ(cipher_len, 32u);
  cipher.resize(cipher_len);
  unsigned char out[64];
  size_t n = 0;
  ASSERT_EQ(tscrypto_keyed_digest(digest.data(), TSCRYPTO_HASH_SHA1, key, sizeof(out), &n, out), 0);
  EXPECT_EQ(Buf(out, out + n), Sha1(cipher));
  EXPECT_EQ(tscrypto_keyed_digest(digest.data(), TSCRYPTO_HASH_SHA1, key, 19, &n, out), 8);

  // SHA-512: HMAC-SHA-512 under the raw key bytes.
  Buf digest512(64, 0x11);
  ASSERT_EQ(
      tscrypto_keyed_digest(digest512.data(), TSCRYPTO_HASH_SHA2_512, key, sizeof(out), &n, out),
      0);
  unsigned char expected[64];
  unsigned int m = 0;
  HMAC(EVP_sha512(), bytes.data(), static_cast<int>(bytes.size()), digest512.data(),
       digest512.size(), expected, &m);
  EXPECT_EQ(ToHex(out, n), ToHex(expected, m));
  EXPECT_EQ(tscrypto_keyed_digest(digest512.data(), TSCRYPTO_HASH_SHA2_512, key, 63, &n, out), 8);
  tscrypto_symkey_free(&key);
}

}  // namespace
