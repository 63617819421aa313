// The records of secret-file creation and of the Base64 conversions: what their comparisons
// take into account, what Reset restores, and their dumps.
#include <gtest/gtest.h>

#include <string>

#include "records/RecordsTestSupport.h"
#include "records/SNBGSecretFileDumps.h"

namespace {

class SecretFileRecordsTest : public records_test::RecordsTest {};

// A password-kind request as the tool fills it, for the comparisons below.
void Fill(SNBGCreateSecretFileParms& parms) {
  parms.SecretFileName = CNBGWinFSFileName("/home/alice/app.cred");
  parms.SecretFileType = 0;
  parms.PasswordParms.UserName.AssignUTF8("Alice");
  parms.PasswordParms.Password.AssignUTF8("s3cret");
  parms.PKIParms.CertIssuer = Stringic("CN=Issuing CA");
  parms.ProxyParms.ProxyPassword = destructablestring("Proxy-Pw");
  parms.KeyPairParms.KeyAlgorithm = MuscleString("RS512");
  parms.VerifiesParms.AppType = destructablestring("DORIX");
  parms.VerifiesParms.Hostname = 1;
  parms.HSMProtectionParms.DllPath = CNBGWinFSFileName("/usr/lib/softhsm/libsofthsm2.so");
}

TEST_F(SecretFileRecordsTest, CreationRequestComparisons) {
  const struct {
    const char* why;
    void (*change)(SNBGCreateSecretFileParms&);
    bool equal;
  } kCases[] = {
      {"the same", [](SNBGCreateSecretFileParms&) {}, true},
      {"the user name in another case",
       [](SNBGCreateSecretFileParms& p) { p.PasswordParms.UserName.AssignUTF8("ALICE"); }, true},
      {"the issuer in another case",
       [](SNBGCreateSecretFileParms& p) { p.PKIParms.CertIssuer = Stringic("cn=issuing ca"); },
       true},
      // Local paths are compared as the file system does, case included.
      {"the path in another case",
       [](SNBGCreateSecretFileParms& p) { p.SecretFileName = CNBGWinFSFileName("/home/alice/App.cred"); },
       false},
      {"the proxy password in another case",
       [](SNBGCreateSecretFileParms& p) {
         p.ProxyParms.ProxyPassword = destructablestring("proxy-pw");
       },
       false},
      {"the key algorithm in another case",
       [](SNBGCreateSecretFileParms& p) { p.KeyPairParms.KeyAlgorithm = MuscleString("rs512"); },
       false},
      {"a restriction", [](SNBGCreateSecretFileParms& p) { p.VerifiesParms.Hostname = 0; }, false},
      {"the restriction text",
       [](SNBGCreateSecretFileParms& p) { p.VerifiesParms.AppType = destructablestring("dorix"); },
       false},
      {"the token module",
       [](SNBGCreateSecretFileParms& p) { p.HSMProtectionParms.DllPath = CNBGWinFSFileName(); },
       false},
      {"the version", [](SNBGCreateSecretFileParms& p) { p.SecretFileVersion = 2; }, false},
      {"the text handed back", [](SNBGCreateSecretFileParms& p) { p.ReturnFileData = 1; }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    SNBGCreateSecretFileParms a;
    SNBGCreateSecretFileParms b;
    Fill(a);
    Fill(b);
    c.change(b);
    EXPECT_EQ(a.IsEqual(b), c.equal);
    EXPECT_EQ(b.IsEqualTo(a), c.equal);
  }
}

TEST_F(SecretFileRecordsTest, ResetRestoresTheDefaults) {
  SNBGCreateSecretFileParms parms;
  Fill(parms);
  parms.SecretFileVersion = 2;
  parms.ReturnFileData = 1;
  EXPECT_FALSE(parms.IsEqual(SNBGCreateSecretFileParms()));
  parms.Reset();
  EXPECT_TRUE(parms.IsEqual(SNBGCreateSecretFileParms()));
  EXPECT_STREQ(parms.KeyPairParms.KeyAlgorithm.Cstr(), "ES256");
  EXPECT_EQ(parms.SecretFileVersion, 3);
  EXPECT_EQ(parms.ProxyParms.ProxyPassword.Length(), 0u);
  EXPECT_EQ(parms.GetStructVersion(), 1);
  EXPECT_EQ(SNBGSecretFileData().GetStructVersion(), 0);
}

TEST_F(SecretFileRecordsTest, Base64RecordsCompareTheirBytes) {
  SNBGBase64EncodeParms a;
  SNBGBase64EncodeParms b;
  a.DataToEncode.Assign("ab\0c", 4);
  b.DataToEncode.Assign("ab\0d", 4);
  EXPECT_FALSE(a.IsEqual(b)) << "past the zero byte";
  b.DataToEncode.Assign("ab\0c", 4);
  EXPECT_TRUE(a.IsEqualTo(b));
  a.Reset();
  EXPECT_EQ(a.DataToEncode.GetSize(), 0u);
  SNBGBase64DecodeParms text;
  text.Base64Data = destructablestring("YWJj");
  SNBGBase64DecodeParms other;
  other.Base64Data = destructablestring("YWJJ");
  EXPECT_FALSE(text.IsEqual(other));
  EXPECT_EQ(text.GetStructVersion(), 1);
  EXPECT_EQ(SNBGBase64EncodeResult().GetStructVersion(), 0);
}

// The Base64 dumps never show their value; a secret file's text is written escaped.
TEST_F(SecretFileRecordsTest, Dumps) {
  SNBGBase64EncodeResult encoded;
  encoded.Base64EncodedData = destructablestring("c2VjcmV0");
  SNBGBase64DecodeResult decoded;
  decoded.DecodedBuffer.Assign("secret", 6);
  SNBGSecretFileData file;
  file.SecretFile = destructablestring("[Main]\nUser=a&b <x>\n");
  const auto dump = [](const auto& record, int level, int item) {
    MuscleString text;
    uint64_t len = 0;
    EXPECT_EQ(SNBGDumpXml(record, text, len, level, item, true, false), 0);
    EXPECT_EQ(len, text.Length());
    return std::string(text.Cstr());
  };
  const std::string first = dump(encoded, 1, 2);
  EXPECT_EQ(first,
            "\t\t\t<Item Name=\"Base64EncodeResult\" ItemNumber=\"2\">\n"
            "\t\t\t\t<Fields>\n"
            "\t\t\t\t\t<Field Name=\"Base64EncodedData\" Type=\"DestructableString\">...</Field>\n"
            "\t\t\t\t</Fields>\n"
            "\t\t\t</Item>\n");
  EXPECT_EQ(first.find("c2Vj"), std::string::npos);
  const std::string second = dump(decoded, 0, 0);
  EXPECT_NE(second.find("<Field Name=\"DecodedBuffer\" Type=\"DestructableBuffer\">...</Field>"),
            std::string::npos)
      << second;
  EXPECT_EQ(second.find("secret"), std::string::npos);
  const std::string third = dump(file, 0, 0);
  EXPECT_NE(third.find("<Output Name=\"SecretFileData\">"), std::string::npos) << third;
  EXPECT_NE(third.find("<Field Name=\"SecretFile\" Type=\"String\">[Main]\nUser=a&amp;b &lt;x&gt;\n"
                       "</Field>"),
            std::string::npos)
      << third;
}

}  // namespace
