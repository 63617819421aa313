#include "nimbrageneric/credfiles/CNBGCredFilePKI.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/credfiles/CredFileV2TestSupport.h"

namespace credfile_test {
namespace {

class PKITest : public CredFileV2Test {
 protected:
  std::unique_ptr<CNBGCredFilePKI> Open(const std::string& path, const char* app = "") {
    auto file = std::make_unique<CNBGCredFilePKI>(Stream(path), false);
    CNBGCredFileValidationAttributes client;
    client.ClientApp = app;
    file->SetVerificationAttributes(client);
    file->LoadVerificationAttributes();
    return file;
  }
  static std::vector<uint8_t> Bytes(const NBGCertBlob& blob) {
    return {blob.pbData, blob.pbData + blob.cbData};
  }
};

TEST_F(PKITest, HandWrittenFileNamesItsCertificateAndPin) {
  auto file = Open(TestData("credv2_pki.cred"));
  CERT_INFO* id = nullptr;
  const char* pin = nullptr;
  ASSERT_EQ(file->GetCertificateInfo(&id, &pin), 0) << LastText();
  ASSERT_NE(id, nullptr);
  ASSERT_NE(pin, nullptr);
  EXPECT_STREQ(pin, "4321");

  // The same certificate named by its issuer text and serial number.
  uint8_t issuer[500];
  uint8_t serial[500];
  CERT_INFO expected{0, {sizeof(serial), serial}, {sizeof(issuer), issuer}};
  char error[200] = {};
  ASSERT_EQ(CNBGCredFilePKI::BuildCertificateId("0102A0FF", "O=Orvane,CN=Orvane Test CA", &expected,
                                                error, sizeof(error)),
            0)
      << error;
  EXPECT_EQ(Bytes(id->Issuer), Bytes(expected.Issuer));
  EXPECT_EQ(Bytes(id->SerialNumber), Bytes(expected.SerialNumber));

  Stringic user;
  EXPECT_EQ(file->GetUserName(user), 0);
  EXPECT_EQ(std::string(user.Cstr()).substr(0, 16), "2C00000004000000");
  int logon = 0;
  file->GetConversionClass(logon);
  EXPECT_EQ(logon, kCredLogonClassPKI);
}

TEST_F(PKITest, WrittenFileReadsBackWithAndWithoutPin) {
  uint8_t issuer[1024];
  uint8_t serial[1024];
  CERT_INFO id{0, {sizeof(serial), serial}, {sizeof(issuer), issuer}};
  char error[200] = {};
  ASSERT_EQ(
      CNBGCredFilePKI::BuildCertificateId("00FF", "CN=Signer,O=Orvane", &id, error, sizeof(error)),
      0);
  const struct {
    const char* name;
    const char* pin;
    bool has_pin;
  } kCases[] = {
      {"with a PIN", "pin 8765", true}, {"empty PIN", "", true}, {"no PIN", nullptr, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".cred");
    {
      CNBGCredFilePKI file(Stream(path), true);
      CNBGError::Current().Clear();
      file.GetStream()->SetStringValue("\\CredFileType", 1, "PKI", true);
      CNBGCredFileValidationAttributes attributes;
      attributes.ClientApp = "dorix";
      file.SetVerificationAttributes(attributes);
      ASSERT_EQ(file.SetVerificationsFlag(kCredVerifyClientApp), 0);
      file.SetRestricted(true);
      ASSERT_EQ(file.SetCertificateInfo(&id, c.pin), 0) << LastText();
      ASSERT_EQ(file.Serialize(), 0) << LastText();
    }
    EXPECT_EQ(Mode(path), 0600u);
    auto back = Open(path, "dorix");
    CERT_INFO* read = nullptr;
    const char* pin = nullptr;
    ASSERT_EQ(back->GetCertificateInfo(&read, &pin), 0) << LastText();
    EXPECT_EQ(Bytes(read->SerialNumber), (std::vector<uint8_t>{0xFF, 0x00}));
    EXPECT_EQ(Bytes(read->Issuer), Bytes(id.Issuer));
    if (c.has_pin) {
      ASSERT_NE(pin, nullptr);
      EXPECT_STREQ(pin, c.pin);
      // Another client identity cannot open the PIN.
      auto stranger = Open(path, "quillset");
      CNBGError::Current().Clear();
      EXPECT_LT(stranger->GetCertificateInfo(&read, &pin), 0);
      EXPECT_EQ(LastCode(), std::string("NBSCF034E"));
      EXPECT_EQ(read, nullptr);
    } else {
      EXPECT_EQ(pin, nullptr);
    }
  }
}

TEST_F(PKITest, DamagedIdentifiersAreRefused) {
  const struct {
    const char* name;
    const char* pki;
    const char* code;
  } kCases[] = {
      {"empty value", "", "NBSPK022E"},
      {"seven bytes", "2C000000040000", "NBSPK023E"},
      {"lengths beyond the blob", "2C00000004000000302A", "NBSPK023E"},
      {"issuer longer than 500", nullptr, "NBSPK023E"},
      {"not hexadecimal", "2C0000000400000Z", "NBSPK023E"},
  };
  // A whole blob whose issuer (501 bytes) exceeds the object's 500-byte buffer.
  const std::string long_issuer = "F501000000000000" + std::string(2 * 501, 'A');
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto file = Open(TestData("credv2_pki.cred"));
    file->GetStream()->SetStringValue("\\PKI", 1, c.pki != nullptr ? c.pki : long_issuer.c_str(),
                                      true);
    CERT_INFO* id = nullptr;
    const char* pin = nullptr;
    CNBGError::Current().Clear();
    EXPECT_LT(file->GetCertificateInfo(&id, &pin), 0);
    EXPECT_EQ(LastCode(), std::string(c.code));
    EXPECT_EQ(id, nullptr);
  }
  auto file = Open(TestData("credv2_pki.cred"));
  file->GetStream()->RemoveParm("\\PKI");
  Stringic user;
  EXPECT_THROW(file->GetUserName(user), CNBGExceptionAssertion);
  EXPECT_EQ(LastCode(), std::string("NBSPK021E"));
}

}  // namespace
}  // namespace credfile_test
