#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/CryptoSvcsFixture.h"
#include "nimbrageneric/crypto/SecretSealVectors.h"
#include "nimbrageneric/crypto/tscrypto_secretseal.h"
#include "platform/nbos_system.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

class CryptoMaterialsTest : public CryptoSvcsFixture {
 protected:
  // The texts of GetMaterialTexts, freed afterwards.
  std::vector<std::string> Texts(int flags, const char* app, const char* path, const char* ip,
                                 const char* host, const char* user, const char* info,
                                 int* out_rc = nullptr) {
    char* slots = nullptr;
    int count = 0;
    int rc = svcs_->GetMaterialTexts(flags, app, path, ip, host, user, info, &slots, &count);
    if (out_rc != nullptr) {
      *out_rc = rc;
    }
    std::vector<std::string> texts;
    for (int i = 0; rc == 0 && i < count; ++i) {
      texts.emplace_back(slots + static_cast<size_t>(i) * kNBGMaterialTextSize);
    }
    free(slots);
    return texts;
  }
  static std::string AppId(const char* name) {
    char id[64] = {};
    char reason[257] = {};
    EXPECT_EQ(CNBGCryptoSvcs::GetApplicationId(name, sizeof(id), id, sizeof(reason), reason), 0);
    return id;
  }
  static CNBGDestructableBuffer Buffer(const std::vector<unsigned char>& bytes) {
    return CNBGDestructableBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  static std::string Text(const CNBGDestructableBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
  }
};

TEST_F(CryptoMaterialsTest, MaterialsComeInTheTableOrder) {
  struct Case {
    int flags;
    std::vector<std::string> expected;
  } cases[] = {
      {0x21, {AppId("myapp"), "host-a"}},
      {0x3F,
       {AppId("myapp"), "/opt/app/bin/tool", "10.1.2.3", "host-a", "dom\\user", "Extra Info"}},
      {0x0C, {"10.1.2.3", "dom\\user"}},
      {0x40, {}},  // other bits are ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    int rc = -1;
    EXPECT_EQ(Texts(c.flags, "MyApp", "/Opt/App/bin/Tool", "10.1.2.3", "Host-A", "DOM\\User",
                    "Extra Info", &rc),
              c.expected);
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(CryptoMaterialsTest, ApplicationIdIgnoresCaseAndMatchesTheVector) {
  EXPECT_EQ(Texts(0x01, "MyApp", nullptr, nullptr, nullptr, nullptr, nullptr),
            Texts(0x01, "myapp", nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(AppId("myapp"), Vector("app_id"));
  EXPECT_EQ(AppId("myapp").size(), 28u);

  SNBGKeyMaterial given = {};
  given.type = kNBGVerifyClientApp;
  std::strcpy(given.text, "MyApp");
  SNBGKeyMaterial* materials = nullptr;
  int count = 0;
  ASSERT_EQ(svcs_->GetKeyMaterials(0x01, &given, 1, &materials, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(materials[0].type, kNBGVerifyClientApp);
  EXPECT_EQ(std::string(materials[0].text), Vector("app_id"));
  EXPECT_STREQ(given.text, "myapp");  // the caller's record is lower-cased
  free(materials);

  // 28 characters and the zero do not fit into 10: the reason names the failing step.
  char id[10];
  char reason[64];
  EXPECT_EQ(CNBGCryptoSvcs::GetApplicationId("myapp", sizeof(id), id, sizeof(reason), reason), -1);
  EXPECT_STREQ(reason, "Failed to get application ID (diagnostics: -1, 4)");
}

TEST_F(CryptoMaterialsTest, MissingMaterialsFailWithTheirReason) {
  struct Case {
    int flags;
    const char* app;
    const char* info;
    const char* reason;
  } cases[] = {
      {0x10, "MyApp", nullptr, "Cannot find additional info to generate material from"},
      {0x11, "MyApp", "", "Cannot find additional info to generate material from"},
      {0x21, nullptr, "x", "Cannot find client application name to generate material from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    CNBGError::Current().Clear();
    int rc = 0;
    EXPECT_TRUE(Texts(c.flags, c.app, nullptr, nullptr, "host", nullptr, c.info, &rc).empty());
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(LastCode(), "NBSGE013E");
    EXPECT_EQ(LastText(),
              std::string("Cryptography error: Error generating encryption key materials (code "
                          "-1, reason: ") +
                  c.reason + ")");
  }
  // An over-long value is refused rather than cut.
  std::string long_info(kNBGMaterialTextSize, 'i');
  int rc = 0;
  EXPECT_TRUE(
      Texts(0x10, nullptr, nullptr, nullptr, nullptr, nullptr, long_info.c_str(), &rc).empty());
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(LastCode(), "NBSGE013E");
}

TEST_F(CryptoMaterialsTest, MachineValuesAreReadWhenNotGiven) {
  char path[4096] = {};
  char host[256] = {};
  ASSERT_TRUE(nbos_get_exe_path(path, sizeof(path)));
  ASSERT_TRUE(nbos_get_host_name(host, sizeof(host)));
  EXPECT_EQ(Texts(0x22, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            (std::vector<std::string>{Lower(path), Lower(host)}));
}

TEST_F(CryptoMaterialsTest, DerivedKeyMaterialAndMaskKnownAnswers) {
  std::vector<std::string> texts = {Vector("material_slot0"), Vector("material_slot1"),
                                    Vector("material_slot2")};
  std::vector<char> slots(3 * kNBGMaterialTextSize, '\0');
  for (size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(slots.data() + i * kNBGMaterialTextSize, texts[i].data(), texts[i].size());
  }
  unsigned int len = 0;
  unsigned char* material = nullptr;
  ASSERT_EQ(svcs_->DeriveKeyMaterial(slots.data(), 3, &len, &material), 0);
  EXPECT_EQ(ToHex(material, len), Vector("material_key"));
  free(material);

  CNBGDestructableBuffer out;
  ASSERT_EQ(svcs_->Mask(Buffer(FromHex(Vector("mask_input"))), out, 100), 0);
  EXPECT_EQ(ToHex(out.GetData(), out.GetSize()), Vector("mask_100"));
  EXPECT_EQ(svcs_->Mask(Buffer(FromHex(Vector("mask_input"))), out, 0), -1);
  EXPECT_EQ(out.GetSize(), 0u);
  EXPECT_EQ(svcs_->Mask(CNBGDestructableBuffer(), out, 10), -1);
}

TEST_F(CryptoMaterialsTest, BufferEncryptionRoundTripsWithAndWithoutMaterials) {
  char* slots = nullptr;
  int count = 0;
  ASSERT_EQ(svcs_->GetMaterialTexts(0x30, nullptr, nullptr, nullptr, "host", nullptr, "info",
                                    &slots, &count),
            0);
  const std::string secret = "the secret password";
  struct Case {
    const char* why;
    const char* texts;
    int count;
  } cases[] = {{"materials", slots, count}, {"constant key", nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CNBGDestructableBuffer sealed;
    ASSERT_EQ(svcs_->EncryptBuffer(reinterpret_cast<const unsigned char*>(secret.data()),
                                   static_cast<int>(secret.size()), c.texts, c.count, sealed),
              0);
    EXPECT_EQ(sealed.GetSize(), secret.size() * 3 + 108);
    const char* hex = reinterpret_cast<const char*>(sealed.GetData());
    const int hex_len = static_cast<int>(std::strlen(hex));
    EXPECT_EQ(hex_len, 2 * 64);  // 19 bytes + 20 digest bytes: 3 blocks and the IV

    CNBGDestructableBuffer plain;
    ASSERT_EQ(svcs_->DecryptBuffer(hex, hex_len, c.texts, c.count, plain, false), 0);
    EXPECT_EQ(Text(plain), secret);
    ASSERT_EQ(svcs_->DecryptBuffer(hex, hex_len, c.texts, c.count, plain, true), 0);
    EXPECT_EQ(plain.GetSize(), secret.size() + 1);
    EXPECT_EQ(plain.GetData()[secret.size()], 0);
  }
  // Other materials open nothing, and the output stays as it was.
  CNBGDestructableBuffer sealed;
  ASSERT_EQ(svcs_->EncryptBuffer(reinterpret_cast<const unsigned char*>(secret.data()),
                                 static_cast<int>(secret.size()), slots, count, sealed),
            0);
  const char* hex = reinterpret_cast<const char*>(sealed.GetData());
  CNBGDestructableBuffer plain("keep", 4);
  EXPECT_NE(svcs_->DecryptBuffer(hex, static_cast<int>(std::strlen(hex)), nullptr, 0, plain, false),
            0);
  EXPECT_EQ(LastCode(), "NBSGE007E");
  EXPECT_EQ(Text(plain), "keep");
  free(slots);
}

TEST_F(CryptoMaterialsTest, VectorsSealedWithAFixedIvOpen) {
  std::vector<std::string> texts = {Vector("material_slot0"), Vector("material_slot1"),
                                    Vector("material_slot2")};
  std::vector<char> slots(3 * kNBGMaterialTextSize, '\0');
  for (size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(slots.data() + i * kNBGMaterialTextSize, texts[i].data(), texts[i].size());
  }
  CNBGDestructableBuffer plain;
  const std::string& material_hex = Vector("material_sealed");
  ASSERT_EQ(svcs_->DecryptBuffer(material_hex.c_str(), static_cast<int>(material_hex.size()),
                                 slots.data(), 3, plain, false),
            0);
  EXPECT_EQ(Text(plain), Vector("material_plain"));

  const CNBGDestructableBuffer entropy = Buffer(FromHex(Vector("entropy")));
  ASSERT_EQ(svcs_->DecryptWithEntropy(Buffer(FromHex(Vector("entropy_sealed"))), entropy, plain,
                                      TSCRYPTO_SYM_AES256),
            0);
  EXPECT_EQ(Text(plain), Vector("entropy_plain"));

  if (Vector("const_key_part1") != NB_CRYPTO_CONST_KEY_PART1) {
    GTEST_SKIP() << "built with other constants";
  }
  const std::string& const_hex = Vector("constkey_sealed");
  CNBGDestructableBuffer out;
  ASSERT_EQ(svcs_->DecryptWithConstKey(const_hex.c_str(), static_cast<int>(const_hex.size()), out),
            0);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.GetData()), Vector("constkey_plain").c_str());
  EXPECT_EQ(out.GetSize(), const_hex.size());  // keeps the text's length
  ASSERT_EQ(svcs_->DecryptWithEntropy(Buffer(FromHex(Vector("constentropy_sealed"))),
                                      CNBGDestructableBuffer(), plain, TSCRYPTO_SYM_AES256),
            0);
  EXPECT_EQ(Text(plain), Vector("constentropy_plain"));
}

TEST_F(CryptoMaterialsTest, LegacyConstantKeyOpensTripleDesSecrets) {
  const unsigned char secret[] = "legacy";
  char text[300];
  size_t text_len = 0;
  char msg[257];
  ASSERT_EQ(tscrypto_seal_hex_with_material(secret, 6, sizeof(text), TSCRYPTO_SYM_3DES112, nullptr,
                                            0, text, &text_len, sizeof(msg), msg),
            0)
      << msg;
  CNBGDestructableBuffer out;
  const int len = static_cast<int>(text_len - 1);
  ASSERT_EQ(svcs_->DecryptWithLegacyConstKey(text, len, out), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.GetData()), "legacy");
  // Version-2 files try the legacy key first: the AES key does not open it.
  EXPECT_NE(svcs_->DecryptWithConstKey(text, len, out), 0);
}

TEST_F(CryptoMaterialsTest, EntropyEncryption) {
  const CNBGDestructableBuffer secret("a stored secret", 15);
  const CNBGDestructableBuffer entropy("entropy", 7);
  struct Case {
    const char* why;
    CNBGDestructableBuffer entropy;
    CNBGDestructableBuffer secret;
  } cases[] = {
      {"caller entropy", entropy, secret},
      {"constant entropy", CNBGDestructableBuffer(), secret},
      {"empty secret", entropy, CNBGDestructableBuffer()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CNBGDestructableBuffer sealed;
    ASSERT_EQ(svcs_->EncryptWithEntropy(c.secret, c.entropy, sealed, TSCRYPTO_SYM_AES256), 0);
    EXPECT_EQ(sealed.GetSize() % 16, 0u);
    CNBGDestructableBuffer plain;
    ASSERT_EQ(svcs_->DecryptWithEntropy(sealed, c.entropy, plain, TSCRYPTO_SYM_AES256), 0);
    EXPECT_EQ(Text(plain), Text(c.secret));
  }
  CNBGDestructableBuffer sealed;
  ASSERT_EQ(svcs_->EncryptWithEntropy(secret, entropy, sealed, TSCRYPTO_SYM_AES256), 0);
  CNBGDestructableBuffer plain("keep", 4);
  EXPECT_LT(svcs_->DecryptWithEntropy(sealed, CNBGDestructableBuffer("other", 5), plain,
                                      TSCRYPTO_SYM_AES256),
            0);
  EXPECT_EQ(LastCode(), "NBSGE007E");
  EXPECT_EQ(plain.GetSize(), 0u);

  CNBGError::Current().Clear();
  EXPECT_LT(
      svcs_->DecryptWithEntropy(CNBGDestructableBuffer(), entropy, plain, TSCRYPTO_SYM_AES256), 0);
  EXPECT_EQ(LastText(),
            "Cryptography error: Failed to decrypt buffer (code -1, reason: Cipher size can't be "
            "zero)");
}

}  // namespace
