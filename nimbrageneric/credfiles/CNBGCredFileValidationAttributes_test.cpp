#include "nimbrageneric/credfiles/CNBGCredFileValidationAttributes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/credfiles/CredFileTestSupport.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"
#include "platform/nbos_system.h"

namespace credfile_test {
namespace {

// The identity of a client that wrote a file, and the file key derived from it.
class ValidationAttributesTest : public CredFileTest {
 protected:
  static CNBGCredFileValidationAttributes Writer() {
    CNBGCredFileValidationAttributes attributes;
    attributes.ClientApp = "dorix";
    attributes.AppPath = "/opt/nimbra/bin/dorix";
    attributes.ClientIP.SetAddress("10.1.2.3");
    attributes.ClientHostname = CNBGI18NString(2, "vaulthost");
    attributes.OSUser = "corp\\alice";
    attributes.AdditionalInformation = "Site7";
    return attributes;
  }

  // The materials of |file| joined slot by slot; "" with |out_rc| set on failure.
  static std::string Materials(CNBGCredFile& file, int* out_rc = nullptr, bool alternate = false) {
    char* materials = nullptr;
    int count = -1;
    const int rc = alternate ? file.GenerateKeyFromAlternateAttributes(&materials, &count)
                             : file.GenerateKeyFromAttributes(&materials, &count);
    if (out_rc != nullptr) {
      *out_rc = rc;
    }
    std::string joined;
    for (int i = 0; rc == 0 && i < count; ++i) {
      joined += std::string(materials + i * kCredMaterialSlotSize) + "|";
    }
    NBGFreeKeyMaterials(materials, rc == 0 ? count : 0);
    return joined;
  }

  // Seals |secret| under the file key of |file| as the password kinds do.
  std::string Encrypt(CNBGCredFile& file, const std::string& secret) {
    char* materials = nullptr;
    int count = 0;
    EXPECT_EQ(0, file.GenerateKeyFromAttributes(&materials, &count));
    CNBGDestructableBuffer sealed;
    EXPECT_EQ(0, svcs_->EncryptBuffer(reinterpret_cast<const unsigned char*>(secret.data()),
                                      static_cast<int>(secret.size()), materials, count, sealed));
    NBGFreeKeyMaterials(materials, count);
    return reinterpret_cast<const char*>(sealed.GetData());
  }
  // Opens |hex| under the file key of |file|; false when the key does not fit.
  bool Decrypt(CNBGCredFile& file, const std::string& hex, std::string* out_secret) {
    char* materials = nullptr;
    int count = 0;
    if (file.GenerateKeyFromAttributes(&materials, &count) != 0) {
      return false;
    }
    CNBGDestructableBuffer plain;
    const int rc = svcs_->DecryptBuffer(hex.c_str(), static_cast<int>(hex.size()), materials, count,
                                        plain, /*add_zero=*/false);
    NBGFreeKeyMaterials(materials, count);
    if (rc != 0) {
      return false;
    }
    out_secret->assign(reinterpret_cast<const char*>(plain.GetData()), plain.GetSize());
    return true;
  }
};

TEST_F(ValidationAttributesTest, MaterialsFollowTheFlagInTheirFixedOrder) {
  TestCredFile file(Path("f.cred"));
  file.SetVerificationAttributes(Writer());
  const struct {
    unsigned flag;
    int count;
  } kCases[] = {{0, 0}, {kCredVerifyClientApp, 1}, {0x24, 2}, {kCredVerifyAll, 6}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flag);
    ASSERT_EQ(0, file.SetVerificationsFlag(c.flag));
    char* materials = reinterpret_cast<char*>(1);
    int count = -1;
    ASSERT_EQ(0, file.GenerateKeyFromAttributes(&materials, &count));
    EXPECT_EQ(c.count, count);
    EXPECT_EQ(c.count == 0, materials == nullptr);
    NBGFreeKeyMaterials(materials, count);
  }
  // Address, then host name (bit 0x20 before 0x08), then user, then the additional text.
  ASSERT_EQ(0, file.SetVerificationsFlag(0x3C));
  EXPECT_EQ("10.1.2.3|vaulthost|corp\\alice|Site7|", Materials(file));
}

TEST_F(ValidationAttributesTest, SecretOpensOnlyForTheClientThatBoundIt) {
  TestCredFile writer(Path("f.cred"));
  writer.SetVerificationAttributes(Writer());
  ASSERT_EQ(0, writer.SetVerificationsFlag(kCredVerifyAll));
  const std::string sealed = Encrypt(writer, "Passw0rd!");
  ASSERT_FALSE(sealed.empty());

  using Change = std::function<void(CNBGCredFileValidationAttributes&)>;
  const struct {
    const char* name;
    Change change;
    bool opens;
  } kCases[] = {
      {"same client", [](CNBGCredFileValidationAttributes&) {}, true},
      // Application names compare without case: both become one application id.
      {"application in upper case", [](auto& a) { a.ClientApp = "DORIX"; }, true},
      {"another application", [](auto& a) { a.ClientApp = "quillset"; }, false},
      {"another executable path", [](auto& a) { a.AppPath = "/tmp/dorix"; }, false},
      {"another address", [](auto& a) { a.ClientIP.SetAddress("10.1.2.4"); }, false},
      {"another host name", [](auto& a) { a.ClientHostname = CNBGI18NString(2, "other"); }, false},
      {"another user", [](auto& a) { a.OSUser = "corp\\bob"; }, false},
      {"other additional information", [](auto& a) { a.AdditionalInformation = "Site8"; }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestCredFile reader(Path("f.cred"));
    CNBGCredFileValidationAttributes attributes = Writer();
    c.change(attributes);
    reader.SetVerificationAttributes(attributes);
    ASSERT_EQ(0, reader.SetVerificationsFlag(kCredVerifyAll));
    std::string opened;
    EXPECT_EQ(c.opens, Decrypt(reader, sealed, &opened));
    if (c.opens) {
      EXPECT_EQ("Passw0rd!", opened);
    }
  }
}

TEST_F(ValidationAttributesTest, UnboundFieldsDoNotChangeTheKey) {
  TestCredFile file(Path("f.cred"));
  file.SetVerificationAttributes(Writer());
  ASSERT_EQ(0, file.SetVerificationsFlag(kCredVerifyClientApp | kCredVerifyAdditionalInfo));
  const std::string before = Materials(file);
  CNBGCredFileValidationAttributes other = Writer();
  other.AppPath = "/elsewhere";
  other.OSUser = "nobody";
  other.ClientIP.SetAddress("1.1.1.1");
  file.SetVerificationAttributes(other);
  EXPECT_EQ(before, Materials(file));
}

TEST_F(ValidationAttributesTest, EmptyPathBindsTheRunningExecutable) {
  TestCredFile file(Path("f.cred"));
  ASSERT_EQ(0, file.SetVerificationsFlag(kCredVerifyAppPath));
  char exe[4096] = {};
  ASSERT_TRUE(nbos_get_exe_path(exe, sizeof(exe)));
  std::string lowered(exe);
  for (char& ch : lowered) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  EXPECT_EQ(lowered + "|", Materials(file));
}

TEST_F(ValidationAttributesTest, MissingRequiredValueFailsWithItsMessage) {
  const struct {
    const char* name;
    unsigned flag;
    bool alternate;
    const char* what;
  } kCases[] = {
      {"no additional information", kCredVerifyAdditionalInfo, false,
       "Failed to generate from validation attributes"},
      {"no application name", kCredVerifyClientApp, true,
       "Failed to generate from alternate validation attributes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestCredFile file(Path("f.cred"));
    ASSERT_EQ(0, file.SetVerificationsFlag(c.flag));
    int rc = 0;
    EXPECT_EQ("", Materials(file, &rc, c.alternate));
    EXPECT_GT(0, rc);
    EXPECT_EQ("NBSCF006E", LastCode());
    EXPECT_NE(std::string::npos,
              LastText().find(std::string("Cannot get materials for key generation: ") + c.what))
        << LastText();
    // The reason is the crypto services' own text.
    EXPECT_NE(std::string::npos, LastText().find("Reason: NBSGE013E")) << LastText();
  }
}

TEST_F(ValidationAttributesTest, AlternateSetCarriesTheFilesAdditionalInformation) {
  WriteFile(
      "f.cred",
      "CredFileType=Password\nUsername=u\nVerificationsFlag=17\nAdditionalInformation=Site7\n");
  TestCredFile file(Path("f.cred"));
  ASSERT_EQ(0, file.Deserialize());
  file.SetVerificationAttributes(Writer());
  ASSERT_EQ(0, file.LoadVerificationAttributes());
  EXPECT_FALSE(file.HasAlternateVerificationAttributes());
  // Before any alternate identity is set, the alternate set is empty but for the file's text,
  // so a bound application name cannot be found.
  int rc = 0;
  Materials(file, &rc, /*alternate=*/true);
  EXPECT_EQ("NBSCF006E", LastCode());

  CNBGCredFileValidationAttributes second;
  second.ClientApp = "quillset";
  file.SetAlternateVerificationAttributes(second);
  EXPECT_TRUE(file.HasAlternateVerificationAttributes());
  ASSERT_EQ(0, file.LoadVerificationAttributes());  // the identities first, then the file
  const std::string alternate = Materials(file, &rc, true);
  ASSERT_EQ(0, rc);
  EXPECT_NE(Materials(file), alternate);
  EXPECT_NE(std::string::npos, alternate.find("|Site7|"));
}

}  // namespace
}  // namespace credfile_test
