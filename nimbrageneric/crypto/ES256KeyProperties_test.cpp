#include "nimbrageneric/crypto/ES256KeyProperties.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/OsslPtr.h"
#include "nimbrageneric/crypto/CryptoSignature.h"
#include "nimbrageneric/crypto/OpensslToolKeys.h"

namespace {

using Buf = std::vector<unsigned char>;

std::string AsText(const Buf& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The bytes of a Base64url text without padding.
Buf FromBase64Url(std::string text) {
  for (char& c : text) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  const size_t padding = (4 - text.size() % 4) % 4;
  text.append(padding, '=');
  Buf out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n) - padding);
  return out;
}

// The bytes of the indented hexadecimal lines that follow "pub:" in openssl's key text.
Buf PublicPointOfText(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && line != "pub:") {
  }
  Buf out;
  while (std::getline(lines, line) && !line.empty() &&
         std::isspace(static_cast<unsigned char>(line[0]))) {
    std::istringstream bytes(line);
    std::string byte;
    while (std::getline(bytes >> std::ws, byte, ':')) {
      if (!byte.empty()) {
        out.push_back(static_cast<unsigned char>(std::stoi(byte, nullptr, 16)));
      }
    }
  }
  return out;
}

class ES256KeyPropertiesTest : public CryptoLibraryFixture {
 protected:
  ICryptoKeyProperties* properties_ = EcdsaSha256Signature().GetKeyProperties();
};

TEST_F(ES256KeyPropertiesTest, NumbersAreAppendedAsBase64UrlWithoutPadding) {
  const struct {
    const char* why;
    Buf number;
    std::string before;
    std::string after;
  } cases[] = {
      {"32 bytes of 255", Buf(32, 0xFF), "", std::string(42, '_') + "8"},
      {"both substituted characters", Buf{0xFB, 0xFF}, "", "-_8"},
      {"appended to the text", Buf{0x00, 0x10, 0x83}, "x:", "x:ABCD"},
      {"one padding character removed", Buf{0x01, 0x02}, "", "AQI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string text = c.before;
    properties_->EncodeBigNumBase64Url(c.number, text);
    EXPECT_EQ(text, c.after);
  }
  std::string text;
  EXPECT_THROW(properties_->EncodeBigNumBase64Url(Buf(), text), CryptoSignatureException);
}

TEST_F(ES256KeyPropertiesTest, TheJsonWebKeyCarriesThePointOpensslPrints) {
  if (!OpensslTool::Available()) {
    NB_PEER_UNAVAILABLE("openssl", testpeer::Installed("openssl"), OpensslTool::kMissing);
  }
  const OpensslKey& key = OpensslTool::Key(OpensslKeyKind::kP256);
  ASSERT_FALSE(key.public_der.empty());
  ASSERT_EQ(OpensslTool::Run("ec -in " + key.private_pem + " -text -noout -out p256.txt"), 0);
  const Buf point = PublicPointOfText(AsText(OpensslTool::Read("p256.txt")));
  ASSERT_EQ(point.size(), 65u) << "openssl prints 04, x, y";

  CryptoPublicKeyRecord record{AsText(OpensslTool::Base64(key.public_der)), "key-1"};
  CryptoKeyPropertyMap jwk{{"kid", "old"}, {"other", "kept"}};
  properties_->GetProperties(record, jwk);
  EXPECT_EQ(jwk, (CryptoKeyPropertyMap{{"alg", "ES256"},
                                       {"crv", "P-256"},
                                       {"kid", "key-1"},
                                       {"kty", "EC"},
                                       {"other", "kept"},
                                       {"use", "sig"},
                                       {"x", jwk["x"]},
                                       {"y", jwk["y"]}}));
  EXPECT_EQ(FromBase64Url(jwk["x"]), Buf(point.begin() + 1, point.begin() + 33));
  EXPECT_EQ(FromBase64Url(jwk["y"]), Buf(point.begin() + 33, point.end()));
  EXPECT_EQ(properties_->GetKeyType(), "EC");
  EXPECT_EQ(properties_->GetAlgorithm(), "ES256");
  EXPECT_EQ(properties_->GetCurve(), "P-256");
}

TEST_F(ES256KeyPropertiesTest, AShortXCoordinateKeepsItsFullWidth) {
  // About one P-256 key in 256 has an x coordinate below 2^248.
  EvpPkeyPtr key;
  for (int attempt = 0; attempt < 20000 && !key; ++attempt) {
    EvpPkeyPtr candidate(EVP_EC_gen("P-256"));
    BIGNUM* raw_x = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(candidate.get(), OSSL_PKEY_PARAM_EC_PUB_X, &raw_x), 1);
    const BignumPtr x(raw_x);
    if (BN_num_bytes(x.get()) < 32) {
      key = std::move(candidate);
    }
  }
  ASSERT_TRUE(key);
  unsigned char* raw_der = nullptr;
  const int der_len = i2d_PUBKEY(key.get(), &raw_der);
  ASSERT_GT(der_len, 0);
  const OsslBytesPtr der(raw_der);
  const Buf spki(der.get(), der.get() + der_len);

  std::string x;
  std::string y;
  properties_->GetPublicKeyData(AsText(OpensslTool::Base64(spki)), x, y);
  EXPECT_EQ(x.size(), 43u);
  EXPECT_EQ(y.size(), 43u);
  const Buf x_bytes = FromBase64Url(x);
  ASSERT_EQ(x_bytes.size(), 32u);
  EXPECT_EQ(x_bytes[0], 0x00);
}

TEST_F(ES256KeyPropertiesTest, KeysThatAreNotP256AreRefused) {
  std::string x;
  std::string y;
  EXPECT_THROW(
      {
        try {
          properties_->GetPublicKeyData("", x, y);
        } catch (const CryptoSignatureException& e) {
          EXPECT_STREQ(e.what(), "CryptoSignature::ConvertBase64ToCryptolibEncoding:key is empty");
          throw;
        }
      },
      CryptoSignatureException);
  for (const char* group : {"P-384", "secp256k1"}) {
    SCOPED_TRACE(group);
    const EvpPkeyPtr other(EVP_EC_gen(group));
    ASSERT_TRUE(other);
    unsigned char* raw_der = nullptr;
    const int der_len = i2d_PUBKEY(other.get(), &raw_der);
    ASSERT_GT(der_len, 0);
    const OsslBytesPtr der(raw_der);
    const std::string text = AsText(OpensslTool::Base64(Buf(der.get(), der.get() + der_len)));
    try {
      properties_->GetPublicKeyData(text, x, y);
      ADD_FAILURE() << "a key of another curve was read";
    } catch (const CryptoSignatureException& e) {
      EXPECT_EQ(std::string(e.what()).rfind(
                    "CryptoSignature::DecodeKeyBase64:Failed to decode public key, code: ", 0),
                0u)
          << e.what();
    }
  }
  EXPECT_TRUE(x.empty() && y.empty()) << "a refused key writes no coordinate";
}

}  // namespace
