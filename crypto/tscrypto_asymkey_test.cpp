#include "crypto/tscrypto_asymkey.h"

#include <gtest/gtest.h>
#include <openssl/encoder.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/OsslPtr.h"

namespace {

using Buf = std::vector<unsigned char>;

class AsymkeyTest : public CryptoLibraryFixture {
 protected:
  void TearDown() override {
    for (tscrypto_asymkey*& key : keys_) {
      tscrypto_asymkey_free(&key);
    }
    CryptoLibraryFixture::TearDown();
  }

  tscrypto_asymkey* Generate(uint32_t alg) {
    tscrypto_asymkey* key = nullptr;
    EXPECT_EQ(tscrypto_asymkey_generate(alg, TSCRYPTO_RNG_OPENSSL, nullptr, nullptr, &key), 0);
    return Keep(key);
  }
  tscrypto_asymkey* PublicOf(const tscrypto_asymkey* key) {
    tscrypto_asymkey* pub = nullptr;
    EXPECT_EQ(tscrypto_asymkey_get_public(key, &pub), 0);
    return Keep(pub);
  }
  tscrypto_asymkey* Keep(tscrypto_asymkey* key) {
    keys_.push_back(key);
    return key;
  }
  static Buf Export(const tscrypto_asymkey* key) {
    uint32_t size = 0;
    EXPECT_EQ(tscrypto_asymkey_export_size(key, &size), 0);
    Buf out(size);
    EXPECT_EQ(tscrypto_asymkey_export(key, out.size(), out.data()), 0);
    return out;
  }
  // The key as PKCS#1 PEM text ("BEGIN RSA PRIVATE KEY" / "BEGIN RSA PUBLIC KEY").
  static Buf Pem(const tscrypto_asymkey* key, bool is_private) {
    using EncoderPtr = std::unique_ptr<OSSL_ENCODER_CTX, OsslDeleter<OSSL_ENCODER_CTX_free>>;
    EncoderPtr enc(OSSL_ENCODER_CTX_new_for_pkey(
        static_cast<EVP_PKEY*>(key->key), is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
        "PEM", "type-specific", nullptr));
    unsigned char* data = nullptr;
    size_t len = 0;
    EXPECT_EQ(OSSL_ENCODER_to_data(enc.get(), &data, &len), 1);
    Buf out(data, data + len);
    OPENSSL_free(data);
    return out;
  }

  std::vector<tscrypto_asymkey*> keys_;
};

TEST_F(AsymkeyTest, ExportedKeysImportAsTheSameKey) {
  for (uint32_t alg : {TSCRYPTO_ASYM_RSA1024_TS160, TSCRYPTO_ASYM_ECDSA256_R1}) {
    SCOPED_TRACE(alg);
    tscrypto_asymkey* priv = Generate(alg);
    ASSERT_NE(priv, nullptr);
    tscrypto_asymkey* pub = PublicOf(priv);
    for (const tscrypto_asymkey* key :
         {static_cast<const tscrypto_asymkey*>(priv), static_cast<const tscrypto_asymkey*>(pub)}) {
      const Buf blob = Export(key);
      // id, is-private, DER length, DER
      ASSERT_GT(blob.size(), 12u);
      EXPECT_EQ(blob[3], alg);
      EXPECT_EQ(blob[7], key->is_private);
      const size_t der_len =
          (size_t{blob[8]} << 24) | (size_t{blob[9]} << 16) | (size_t{blob[10]} << 8) | blob[11];
      EXPECT_EQ(der_len + 12, blob.size());
      tscrypto_asymkey* back = nullptr;
      ASSERT_EQ(tscrypto_asymkey_import(blob.size(), blob.data(), &back), 0);
      Keep(back);
      uint32_t id = 0;
      ASSERT_EQ(tscrypto_key_get_alg(back, &id), 0);
      EXPECT_EQ(id, alg);
      EXPECT_EQ(back->is_private, key->is_private);
      EXPECT_EQ(Export(back), blob);
      Buf small(blob.size() - 1);
      EXPECT_EQ(tscrypto_asymkey_export(key, small.size(), small.data()), 8);
    }
    tscrypto_asymkey* none = nullptr;
    EXPECT_EQ(tscrypto_asymkey_get_public(pub, &none), 11);
  }
}

TEST_F(AsymkeyTest, RsaEncryptionLimitsAndRoundTrips) {
  tscrypto_asymkey* priv = Generate(TSCRYPTO_ASYM_RSA1024_TS160);
  tscrypto_asymkey* pub = PublicOf(priv);
  const Buf msg(86, 0x5A);
  Buf cipher(128);
  size_t n = 0;
  ASSERT_EQ(tscrypto_asym_public_encrypt(pub, TSCRYPTO_PAD_OAEP, msg.size(), msg.data(),
                                         cipher.size(), &n, cipher.data()),
            0);
  EXPECT_EQ(n, 128u);
  Buf plain(128);
  size_t m = 0;
  ASSERT_EQ(tscrypto_asym_private_decrypt(priv, TSCRYPTO_PAD_OAEP, n, cipher.data(), plain.size(),
                                          &m, plain.data()),
            0);
  plain.resize(m);
  EXPECT_EQ(plain, msg);

  Buf big(87, 1);
  EXPECT_EQ(tscrypto_asym_public_encrypt(pub, TSCRYPTO_PAD_OAEP, big.size(), big.data(),
                                         cipher.size(), &n, cipher.data()),
            11);
  EXPECT_EQ(tscrypto_asym_public_encrypt(pub, TSCRYPTO_PAD_OAEP, msg.size(), msg.data(), 127, &n,
                                         cipher.data()),
            11);
  EXPECT_EQ(tscrypto_asym_private_decrypt(priv, TSCRYPTO_PAD_OAEP, 127, cipher.data(), 128, &m,
                                          plain.data()),
            11);
  EXPECT_EQ(tscrypto_asym_public_encrypt(pub, 3, 10, msg.data(), cipher.size(), &n, cipher.data()),
            111);
  EXPECT_EQ(tscrypto_asym_private_encrypt(priv, TSCRYPTO_PAD_OAEP, 10, msg.data(), cipher.size(),
                                          &n, cipher.data()),
            111);
  // A ciphertext under another padding is refused, not misread.
  ASSERT_EQ(tscrypto_asym_public_encrypt(pub, TSCRYPTO_PAD_PKCS1, 20, msg.data(), cipher.size(), &n,
                                         cipher.data()),
            0);
  EXPECT_EQ(tscrypto_asym_private_decrypt(priv, TSCRYPTO_PAD_OAEP, n, cipher.data(), 128, &m,
                                          plain.data()),
            111);

  // Private encryption is undone by the public key.
  ASSERT_EQ(tscrypto_asym_private_encrypt(priv, TSCRYPTO_PAD_PKCS1, 30, msg.data(), cipher.size(),
                                          &n, cipher.data()),
            0);
  Buf recovered(128);
  ASSERT_EQ(tscrypto_asym_public_decrypt(pub, TSCRYPTO_PAD_PKCS1, n, cipher.data(),
                                         recovered.size(), &m, recovered.data()),
            0);
  EXPECT_EQ(Buf(recovered.begin(), recovered.begin() + static_cast<long>(m)),
            Buf(msg.begin(), msg.begin() + 30));
  // A caller's buffer too small for the plaintext is not written past.
  Buf tiny(29);
  EXPECT_EQ(tscrypto_asym_public_decrypt(pub, TSCRYPTO_PAD_PKCS1, n, cipher.data(), tiny.size(), &m,
                                         tiny.data()),
            8);
}

TEST_F(AsymkeyTest, PairCheckMatchesOnlyTheOwnHalf) {
  for (uint32_t alg : {TSCRYPTO_ASYM_RSA1024_TS160, TSCRYPTO_ASYM_ECDSA256_R1}) {
    SCOPED_TRACE(alg);
    tscrypto_asymkey* first = Generate(alg);
    tscrypto_asymkey* second = Generate(alg);
    int match = -1;
    ASSERT_EQ(tscrypto_asymkey_check_pair(first, PublicOf(first), &match), 0);
    EXPECT_EQ(match, 1);
    ASSERT_EQ(tscrypto_asymkey_check_pair(first, PublicOf(second), &match), 0);
    EXPECT_EQ(match, 0);
  }
}

TEST_F(AsymkeyTest, MalformedKeyDataIsRefused) {
  tscrypto_asymkey* priv = Generate(TSCRYPTO_ASYM_ECDSA256_R1);
  const Buf good = Export(priv);
  struct Case {
    const char* why;
    Buf data;
    int expected;
  };
  Buf is_private_2 = good;
  is_private_2[7] = 2;
  Buf long_der = good;
  long_der[11] = static_cast<unsigned char>(long_der[11] + 1);  // DER one byte beyond the data
  Buf unknown = good;
  unknown[3] = 9;
  Buf bad_der = good;
  bad_der[12] ^= 0xFF;  // no longer a SEQUENCE
  Buf short_blob(good.begin(), good.begin() + 11);
  Buf rsa_in_ec = Export(Generate(TSCRYPTO_ASYM_RSA1024_TS160));
  rsa_in_ec[3] = TSCRYPTO_ASYM_ECDSA256_R1;
  const Case cases[] = {
      {"three bytes without a PEM marker", {1, 2, 3}, 19},
      {"blob under 8 bytes", Buf(good.begin(), good.begin() + 10), 19},
      {"is-private field of 2", is_private_2, 19},
      {"DER length beyond the data", long_der, 19},
      {"unknown algorithm", unknown, 12},
      {"DER that is not a key", bad_der, 110},
      {"blob cut short", short_blob, 19},
      {"an RSA key under the ECDSA id", rsa_in_ec, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    tscrypto_asymkey* key = nullptr;
    EXPECT_EQ(tscrypto_asymkey_import(c.data.size(), c.data.data(), &key), c.expected);
    EXPECT_EQ(key, nullptr);
  }
  Buf out(64);
  size_t n = 0;
  EXPECT_EQ(tscrypto_asym_public_encrypt(priv, TSCRYPTO_PAD_OAEP, 10, out.data(), out.size(), &n,
                                         out.data()),
            112);
}

TEST_F(AsymkeyTest, PemKeysGoToAlgorithmTwoAndKeepTheirOwnSize) {
  tscrypto_asymkey* generated = Generate(TSCRYPTO_ASYM_RSA2048);
  const Buf pem_private = Pem(generated, true);
  ASSERT_EQ(std::string(pem_private.begin(), pem_private.begin() + 31),
            "-----BEGIN RSA PRIVATE KEY-----");
  tscrypto_asymkey* priv = nullptr;
  ASSERT_EQ(tscrypto_asymkey_import(pem_private.size(), pem_private.data(), &priv), 0);
  Keep(priv);
  EXPECT_EQ(priv->alg->alg_id, TSCRYPTO_ASYM_RSA1024_TS160);
  EXPECT_EQ(priv->is_private, 1u);
  uint32_t size = 0;
  ASSERT_EQ(tscrypto_asymkey_get_size(priv, &size), 0);
  EXPECT_EQ(size, 256u);

  const Buf pem_public = Pem(generated, false);
  tscrypto_asymkey* pub = nullptr;
  ASSERT_EQ(tscrypto_asymkey_import(pem_public.size(), pem_public.data(), &pub), 0);
  Keep(pub);
  EXPECT_EQ(pub->is_private, 0u);

  // 200 bytes exceed the 1024-bit limit of 86 but fit this key's own 214.
  const Buf msg(200, 0x77);
  Buf cipher(256);
  size_t n = 0;
  ASSERT_EQ(tscrypto_asym_public_encrypt(pub, TSCRYPTO_PAD_OAEP, msg.size(), msg.data(),
                                         cipher.size(), &n, cipher.data()),
            0);
  EXPECT_EQ(n, 256u);
  EXPECT_EQ(tscrypto_asym_public_encrypt(pub, TSCRYPTO_PAD_OAEP, msg.size(), msg.data(), 128, &n,
                                         cipher.data()),
            11);
  Buf plain(256);
  size_t m = 0;
  ASSERT_EQ(tscrypto_asym_private_decrypt(generated, TSCRYPTO_PAD_OAEP, 256, cipher.data(),
                                          plain.size(), &m, plain.data()),
            0);
  EXPECT_EQ(Buf(plain.begin(), plain.begin() + static_cast<long>(m)), msg);
  int match = 0;
  ASSERT_EQ(tscrypto_asymkey_check_pair(priv, pub, &match), 0);
  EXPECT_EQ(match, 1);

  // The same key as a blob keeps the id it was exported under.
  const Buf blob = Export(generated);
  tscrypto_asymkey* as_blob = nullptr;
  ASSERT_EQ(tscrypto_asymkey_import(blob.size(), blob.data(), &as_blob), 0);
  Keep(as_blob);
  EXPECT_EQ(as_blob->alg->alg_id, TSCRYPTO_ASYM_RSA2048);
}

TEST_F(AsymkeyTest, ComponentsBuildThePublicKey) {
  tscrypto_asymkey* priv = Generate(TSCRYPTO_ASYM_RSA1024_TS160);
  tscrypto_asym_components* parts = nullptr;
  ASSERT_EQ(tscrypto_asymkey_get_components(priv, &parts), 0);
  EXPECT_EQ(parts->n.len, 128u);
  EXPECT_EQ(parts->e.len, 3u);  // 65537
  EXPECT_GT(parts->d.len, 0u);
  EXPECT_EQ(parts->p.len, 64u);
  EXPECT_EQ(parts->q.len, 64u);
  tscrypto_asymkey* pub = nullptr;
  ASSERT_EQ(tscrypto_asymkey_from_components(TSCRYPTO_ASYM_RSA1024_TS160, parts, &pub), 0);
  Keep(pub);
  ASSERT_EQ(tscrypto_asym_components_free(TSCRYPTO_ASYM_RSA1024_TS160, &parts), 0);
  EXPECT_EQ(parts, nullptr);
  int match = 0;
  ASSERT_EQ(tscrypto_asymkey_check_pair(priv, pub, &match), 0);
  EXPECT_EQ(match, 1);
}

TEST_F(AsymkeyTest, Rsa4096HasItsDeclaredSizes) {
  uint32_t key_size = 0;
  uint32_t max_data = 0;
  ASSERT_EQ(tscrypto_asymalg_get_key_size(TSCRYPTO_ASYM_RSA4096, &key_size), 0);
  ASSERT_EQ(tscrypto_asymalg_get_max_data(TSCRYPTO_ASYM_RSA4096, &max_data), 0);
  EXPECT_EQ(key_size, 512u);
  EXPECT_EQ(max_data, 470u);
  EXPECT_EQ(tscrypto_asymalg_get_key_size(5, &key_size), 12);
  // The one 4096-bit generation of the suite.
  tscrypto_asymkey* priv = Generate(TSCRYPTO_ASYM_RSA4096);
  const Buf msg(470, 3);
  Buf cipher(512);
  size_t n = 0;
  ASSERT_EQ(tscrypto_asym_public_encrypt(PublicOf(priv), TSCRYPTO_PAD_OAEP, msg.size(), msg.data(),
                                         cipher.size(), &n, cipher.data()),
            0);
  EXPECT_EQ(n, 512u);
  tscrypto_asymkey* none = nullptr;
  EXPECT_EQ(tscrypto_asymkey_generate(TSCRYPTO_ASYM_RSA4096, 7, nullptr, nullptr, &none), 12);
}

}  // namespace
