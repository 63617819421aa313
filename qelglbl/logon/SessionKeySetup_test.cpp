// The session key block: its layout, the seed that the vault's key opens, the key the block's
// seal is made from for each seal kind, and the refusal of a certificate without an RSA key.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "TSPKI/TestPki.h"
#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_kdf.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/logon/UXRSLogon.h"

namespace {

constexpr BINVERSIONINFO kVault = {12, 1, 0, 0};

class SessionKeySetupTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
    SetProtocolRandomGenerator(rng_);
    Comm_server_block::Reset(&block_);
    block_.iSymAlgorithmId = TSCRYPTO_SYM_AES256;
    block_.iHashAlgorithmId = TSCRYPTO_HASH_SHA1;
    *GetCommBlockVaultVersion(&block_) = kVault;
  }
  void TearDown() override {
    FreeCommBlockSeal(&block_);
    SetProtocolRandomGenerator(nullptr);
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }

  static size_t WireSize(int type, const BINVERSIONINFO* version) {
    const WireMessageDescriptor* d = nullptr;
    size_t wire = 0, flat = 0;
    EXPECT_EQ(FindWireMessageDescriptor(type, version, &d), 0);
    EXPECT_EQ(GetWireMessageUnpackSizes(d, {}, 0, &wire, &flat), 0);
    return wire;
  }

  static std::vector<uint8_t> Decrypt(EVP_PKEY* key, const uint8_t* data, size_t len) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t out_len = 0;
    std::vector<uint8_t> out;
    if (EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &out_len, data, len) == 1) {
      out.resize(out_len);
      if (EVP_PKEY_decrypt(ctx, out.data(), &out_len, data, len) == 1) {
        out.resize(out_len);
      } else {
        out.clear();
      }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
  }

  tscrypto_rng* rng_ = nullptr;
  Comm_server_block block_;
};

// Per seal kind: the block is 86 (-2), 116 (kind 1, the client version) and the 256-byte RSA
// block of the seed; the seed opened with the vault's key yields the very key of the block's
// seal (kind 1: the n derived bytes, kind 2: the 80-byte derivation input).
TEST_F(SessionKeySetupTest, BlockCarriesTheSeedOfTheInstalledSeal) {
  const testpki::TestPki& pki = testpki::TestPki::Shared();
  for (const int kind : {TSCRYPTO_SEAL_HASH_AND_ENCRYPT, TSCRYPTO_SEAL_ENCRYPT_THEN_MAC}) {
    SCOPED_TRACE(kind);
    block_.VaultInfo[kVaultInfoSealKindOffset] = static_cast<uint8_t>(kind);
    std::vector<uint8_t> key_block;
    ASSERT_EQ(SetUpSessionKey(X509_dup(pki.Server()), &block_, key_block), 0) << block_.szErrorText;
    const size_t size86 = WireSize(kWireTypeFrameValue, &kVault);
    const size_t size116 = WireSize(kWireTypeSessionKeyHeader, nullptr);
    ASSERT_EQ(key_block.size(), size86 + size116 + 256);
    int32_t marker = 0;
    std::memcpy(&marker, key_block.data(), 4);
    EXPECT_EQ(marker, -2);

    const std::vector<uint8_t> packed =
        Decrypt(pki.ServerKey(), key_block.data() + size86 + size116, 256);
    ASSERT_FALSE(packed.empty());
    const WireMessageDescriptor* d115 = nullptr;
    ASSERT_EQ(FindWireMessageDescriptor(kWireTypeSessionKeySeed, &kVault, &d115), 0);
    WireSessionKeySeed seed{};
    size_t used = 0, written = 0;
    ASSERT_EQ(UnpackWireMessageExact(d115, packed, 0, WireAsBytes(seed), &used, &written), 0);

    std::vector<uint8_t> input(GetSessionKeyDigits(), GetSessionKeyDigits() + 16);
    input.insert(input.end(), seed.Seed, seed.Seed + 64);
    std::vector<uint8_t> derived(32);
    ASSERT_EQ(tscrypto_kdf_counter(TSCRYPTO_HASH_SHA1, input.size(), input.data(), derived.size(),
                                   derived.data()),
              0);
    EXPECT_EQ(std::memcmp(block_.SessionKeyMaterial, derived.data(), derived.size()), 0);
    // The vault's seal made from the same key opens what the block's seal sealed.
    const bool whole = kind == TSCRYPTO_SEAL_ENCRYPT_THEN_MAC;
    int error = 0;
    ISymmetricSeal* vault = tscrypto_symseal_create(
        kind, TSCRYPTO_SYM_AES256, static_cast<uint32_t>(whole ? input.size() : derived.size()),
        whole ? input.data() : derived.data(), rng_, TSCRYPTO_SEAL_ROLE_VAULT, &error);
    ASSERT_NE(vault, nullptr) << error;
    const std::vector<unsigned char> plain = {'L', 'o', 'g', 'o', 'n'};
    std::vector<unsigned char> sealed, opened;
    ASSERT_EQ(block_.pSeal->Seal(plain, sealed), 0);
    EXPECT_EQ(vault->Unseal(sealed, opened), 0);
    EXPECT_EQ(opened, plain);
    tscrypto_symseal_free(&vault);
  }
}

TEST_F(SessionKeySetupTest, CertificateWithoutRsaKeyIsRefused) {
  testpki::KeyPtr ec(EVP_EC_gen("P-256"), EVP_PKEY_free);
  ASSERT_NE(ec, nullptr);
  testpki::CertProfile wanted;
  wanted.subject = "C=US,O=Orvane Test,CN=ec.test";
  testpki::X509Ptr cert = testpki::TestPki::Shared().Issue(wanted, ec.get());
  std::vector<uint8_t> key_block;
  EXPECT_EQ(SetUpSessionKey(cert.release(), &block_, key_block), -1);
  EXPECT_STREQ(block_.szErrorText,
               "QELCM027S Communication error.\n(Diagnostic information: 527, -27, 173)\n");
  EXPECT_TRUE(key_block.empty());
}

TEST_F(SessionKeySetupTest, MissingCertificateIsAnInternalError) {
  std::vector<uint8_t> key_block;
  EXPECT_EQ(SetUpSessionKey(nullptr, &block_, key_block), -1);
  EXPECT_STREQ(block_.szErrorText, "QELCM083E Internal error, code=2\n");
  EXPECT_EQ(block_.pSeal, nullptr);
}

}  // namespace
