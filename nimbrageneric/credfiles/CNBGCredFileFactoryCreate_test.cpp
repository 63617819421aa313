#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <typeinfo>

#include "TSPKI/tspki_cert.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/CNBGCredFilePKI.h"
#include "nimbrageneric/credfiles/CNBGCredFileProxy.h"
#include "nimbrageneric/credfiles/CredFileFactoryTestSupport.h"
#include "nimbrageneric/credfiles/KeyPairSecretFile.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"

namespace {

class CreateTest : public CredFileFactoryFixture {
 protected:
  SNBGCreateSecretFileParms PasswordRequest(const std::string& name) {
    SNBGCreateSecretFileParms parms;
    parms.SecretFileName = CNBGWinFSFileName(dir_.File(name).c_str());
    parms.PasswordParms.UserName = CNBGI18NString(2, "Dora Explorer");
    parms.PasswordParms.Password.AssignUTF8("s3cret-Pw");
    parms.PasswordParms.ExternalAuth = 1;
    return parms;
  }
};

TEST_F(CreateTest, PasswordFileReadsBack) {
  SNBGCreateSecretFileParms parms = PasswordRequest("pw.cred");
  parms.VerifiesParms.AppType = "dorix";
  ASSERT_EQ(Create(parms), 0) << AllErrors();
  const std::string path = parms.SecretFileName.Cstr();
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(parms_test::ReadBytes(path).find("s3cret"), std::string::npos);
  NBGValidationSet set;
  set.ClientApp = "dorix";
  auto file = Load(path, nullptr, set);
  ASSERT_NE(file, nullptr) << AllErrors();
  auto& object = *file;
  EXPECT_EQ(typeid(object), typeid(PasswordSecretFile));
  EXPECT_EQ(PasswordOf(file.get()), "s3cret-Pw");
  EXPECT_EQ(Key(*file, "ExternalAuthentication"), "Radius");
  Stringic user;
  ASSERT_EQ(file->GetUserName(user), 0);
  EXPECT_STREQ(user.Cstr(), "Dora Explorer");
  // Another application cannot open the secret.
  set.ClientApp = "other";
  auto other = Load(path, nullptr, set);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(PasswordOf(other.get()).rfind("<error", 0), 0u);
}

// What sat at the path lends the new file nothing: a world-readable old file is replaced by one
// of mode 0600, and a link (here to a world-readable file) is refused and left as it was.
TEST_F(CreateTest, NewFileIsTheOwnersAloneAndLinksAreRefused) {
  for (const int kind : {kCredFileTypePassword, kCredFileTypeProxy}) {
    SCOPED_TRACE(kind);
    SNBGCreateSecretFileParms parms = PasswordRequest("loose.cred");
    if (kind == kCredFileTypeProxy) {
      parms.SecretFileType = kCredFileTypeProxy;
      parms.SecretFileVersion = 2;
      parms.ProxyParms.ProxyUser = CNBGI18NString(2, "proxy user");
      parms.ProxyParms.ProxyPassword = "proxy-pw";
    }
    const std::string path = parms.SecretFileName.Cstr();
    parms_test::WriteBytes(path, "old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(Create(parms), 0) << AllErrors();
    EXPECT_EQ(Mode(path), 0600u);

    const std::string target = dir_.File("elsewhere");
    parms_test::WriteBytes(target, "not a credential file\n");
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(target, path);
    CNBGError::Current().Clear();
    EXPECT_LT(Create(parms), 0);
    EXPECT_NE(AllErrors().find("NBSCF001E"), std::string::npos) << AllErrors();
    EXPECT_NE(AllErrors().find("open for write failed"), std::string::npos) << AllErrors();
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(parms_test::ReadBytes(target), "not a credential file\n");
    std::filesystem::remove(path);
  }
}

TEST_F(CreateTest, FileTextInsteadOfFile) {
  SNBGCreateSecretFileParms parms = PasswordRequest("text.cred");
  parms.ReturnFileData = 1;
  SNBGSecretFileData data;
  ASSERT_EQ(svcs_->CreateSecretFile(parms, data), 0) << AllErrors();
  const std::string text = data.SecretFile.Cstr();
  EXPECT_NE(text.find("SecretFileType=Password"), std::string::npos);
  EXPECT_NE(text.find("Secret="), std::string::npos);
  EXPECT_FALSE(Exists(parms.SecretFileName.Cstr()));
}

TEST_F(CreateTest, KeyPairFileHoldsAGeneratedKey) {
  SNBGCreateSecretFileParms parms;
  parms.SecretFileName = CNBGWinFSFileName(dir_.File("keys.cred").c_str());
  parms.SecretFileType = kCredFileTypeKeyPair;
  parms.KeyPairParms.UserName = CNBGI18NString(2, "svc");
  ASSERT_EQ(Create(parms), 0) << AllErrors();
  auto file = Load(parms.SecretFileName.Cstr());
  ASSERT_NE(file, nullptr) << AllErrors();
  auto* keys = dynamic_cast<KeyPairSecretFile*>(file.get());
  ASSERT_NE(keys, nullptr);
  keys->LoadVerificationAttributes();
  CNBGDestructableBuffer key;
  ASSERT_EQ(keys->GetSecret(key), 0);
  EXPECT_GT(key.GetSize(), 4u);
  EXPECT_EQ(Key(*file, "TempSecret"), "<none>");
}

TEST_F(CreateTest, ProxyFileReadsBack) {
  SNBGCreateSecretFileParms parms;
  parms.SecretFileName = CNBGWinFSFileName(dir_.File("proxy.cred").c_str());
  parms.SecretFileType = kCredFileTypeProxy;
  parms.SecretFileVersion = 2;
  parms.ProxyParms.ProxyUser = CNBGI18NString(2, "proxy user");
  parms.ProxyParms.ProxyPassword = "proxy-pw";
  ASSERT_EQ(Create(parms), 0) << AllErrors();
  auto file = Load(parms.SecretFileName.Cstr());
  ASSERT_NE(file, nullptr) << AllErrors();
  auto* proxy = dynamic_cast<CNBGCredFileProxy*>(file.get());
  ASSERT_NE(proxy, nullptr);
  proxy->LoadVerificationAttributes();
  destructablestring password;
  ASSERT_EQ(proxy->GetProxyPassword(password), 0) << AllErrors();
  EXPECT_STREQ(password.Cstr(), "proxy-pw");
  EXPECT_EQ(Key(*file, "ProxyAuthDomain"), "<none>");
}

// The restriction values bind the key either way; DisplayRestrictions alone decides whether the
// file also shows them in clear.
TEST_F(CreateTest, DisplayRestrictionsWritesTheRestrictionValuesInClear) {
  for (const bool display : {false, true}) {
    SCOPED_TRACE(display ? "displayed" : "not displayed");
    SNBGCreateSecretFileParms parms;
    const std::string path = dir_.File(display ? "shown.cred" : "hidden.cred");
    parms.SecretFileName = CNBGWinFSFileName(path.c_str());
    parms.SecretFileType = kCredFileTypeProxy;
    parms.SecretFileVersion = 2;
    parms.DisplayRestrictions = display ? 1 : 0;
    parms.ProxyParms.ProxyUser = CNBGI18NString(2, "proxy user");
    parms.ProxyParms.ProxyPassword = "proxy-pw";
    parms.VerifiesParms.ExePath = "/opt/app/bin/tool";
    parms.VerifiesParms.OSUsername = "svc_batch";
    ASSERT_EQ(Create(parms), 0) << AllErrors();
    const std::string text = parms_test::ReadBytes(path);
    EXPECT_EQ(text.find("/opt/app/bin/tool") != std::string::npos, display) << text;
    EXPECT_EQ(text.find("svc_batch") != std::string::npos, display) << text;

    auto file = Load(path);
    ASSERT_NE(file, nullptr) << AllErrors();
    // The executable path, the OS user and the generated additional information.
    EXPECT_EQ(Key(*file, "VerificationsFlag"), "26");
    auto* proxy = dynamic_cast<CNBGCredFileProxy*>(file.get());
    ASSERT_NE(proxy, nullptr);
    CNBGCredFileValidationAttributes client;
    client.AppPath = "/opt/app/bin/tool";
    client.OSUser = "svc_batch";
    proxy->SetVerificationAttributes(client);
    proxy->LoadVerificationAttributes();
    EXPECT_EQ(proxy->IsRestricted(), display);
    destructablestring password;
    ASSERT_EQ(proxy->GetProxyPassword(password), 0) << AllErrors();
    EXPECT_STREQ(password.Cstr(), "proxy-pw");
  }
}

TEST_F(CreateTest, PKIFileNamesItsCertificate) {
  SNBGCreateSecretFileParms parms;
  parms.SecretFileName = CNBGWinFSFileName(dir_.File("pki.cred").c_str());
  parms.SecretFileType = kCredFileTypePKI;
  parms.SecretFileVersion = 2;
  parms.PKIParms.CertIssuer = "O=Orvane,CN=Orvane Test CA";
  parms.PKIParms.CertSerial = "0102A0FF";
  ASSERT_EQ(Create(parms), 0) << AllErrors();
  auto file = Load(parms.SecretFileName.Cstr());
  ASSERT_NE(file, nullptr) << AllErrors();
  // Without a PIN the file carries no restriction at all.
  EXPECT_EQ(file->GetVerificationsFlag(), 0);
  Stringic id;
  ASSERT_EQ(file->GetUserName(id), 0);
  const std::string expected = Key(*Load(Copy("credv2_pki.cred")), "PKI");
  EXPECT_EQ(std::string(id.Cstr()), expected);
}

TEST_F(CreateTest, RefusedRequests) {
  SNBGCreateSecretFileParms password = PasswordRequest("v2.cred");
  password.SecretFileVersion = 2;
  EXPECT_EQ(Create(password), CNBGMessages::CodeToNumber("NBSTM072E"));
  EXPECT_STREQ(CNBGError::Current().GetLastErrorText().Cstr(),
               "NBSTM072E Credential file version is not supported for this type [2, 3]");

  SNBGCreateSecretFileParms pki;
  pki.SecretFileName = CNBGWinFSFileName(dir_.File("pki3.cred").c_str());
  pki.SecretFileType = kCredFileTypePKI;  // version 3 by default
  EXPECT_EQ(Create(pki), -1);
  EXPECT_EQ(LastCode(), "NBSGS018E");

  pki.SecretFileVersion = 2;
  pki.PKIParms.CertIssuer = "CN=X";
  pki.PKIParms.CertSerial = "01";
  pki.VerifiesParms.AppType = "dorix";  // a restriction needs a PIN to bind
  EXPECT_EQ(Create(pki), -1);
  EXPECT_EQ(LastCode(), "NBSCF012E");

  SNBGCreateSecretFileParms token = PasswordRequest("token.cred");
  token.SecretFileType = kCredFileTypeToken;
  EXPECT_EQ(Create(token), -1);
  EXPECT_EQ(LastCode(), "NBSGS025E");

  for (const char* name : {"v2.cred", "pki3.cred", "token.cred"}) {
    EXPECT_FALSE(Exists(dir_.File(name))) << name;
  }
}

class CreatePKITest : public PkiStoreFixture {
 protected:
  SNBGCreateSecretFileParms Request(const std::string& name) {
    SNBGCreateSecretFileParms parms;
    parms.SecretFileName = CNBGWinFSFileName(dir_.File(name).c_str());
    parms.SecretFileType = kCredFileTypePKI;
    parms.SecretFileVersion = 2;
    return parms;
  }
};

// A request that names no certificate lets the user choose one; the file then finds it, and
// its PIN unlocks the key.
TEST_F(CreatePKITest, WithoutANamedCertificateTheUserChoosesOne) {
  SNBGCreateSecretFileParms parms = Request("chosen.cred");
  parms.PKIParms.Pin = "1234";
  std::string output;
  {
    testpki::ScopedConsole console("1\n");
    ASSERT_EQ(Create(parms), 0) << AllErrors();
    output = console.Output();
  }
  EXPECT_NE(output.find("1. Issued To: localhost"), std::string::npos) << output;
  auto file = Load(parms.SecretFileName.Cstr());
  ASSERT_NE(file, nullptr) << AllErrors();
  auto* pki = dynamic_cast<CNBGCredFilePKI*>(file.get());
  ASSERT_NE(pki, nullptr);
  pki->LoadVerificationAttributes();
  CERT_INFO* id = nullptr;
  const char* pin = nullptr;
  ASSERT_EQ(pki->GetCertificateInfo(&id, &pin), 0) << AllErrors();
  ASSERT_STREQ(pin, "1234");
  X509* cert = nullptr;
  TSPKI_ExtKey* key = nullptr;
  ASSERT_EQ(CNBGCredFileFactory::FindCertificate(id, pin, &cert, &key), 1);
  EXPECT_EQ(X509_cmp(cert, Pki().Server()), 0);
  TSPKI_CertFree(cert);
  TSPKI_ExtKeyRelease(&key);
}

TEST_F(CreatePKITest, NoChoiceWritesNoFile) {
  const struct {
    const char* name;
    const char* input;
    const char* serial;  // the request names only a serial number in one case
  } kCases[] = {
      {"cancelled", "\n", ""},
      {"end of input", "", ""},
      {"issuer missing", "", "1001"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SNBGCreateSecretFileParms parms = Request(std::string(c.name) + ".cred");
    parms.PKIParms.CertSerial = c.serial;
    testpki::ScopedConsole console(c.input);
    EXPECT_EQ(Create(parms), -1);
    // The choice tells why nothing was chosen; nothing is recorded about verification flags or
    // about the file that was not there yet.
    EXPECT_EQ(LastCode(), "");
    EXPECT_FALSE(Exists(parms.SecretFileName.Cstr()));
  }
}

}  // namespace
