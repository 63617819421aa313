#include "nimbrageneric/CNBGCredFileFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "nimbrageneric/CNBGCredFilePKI.h"
#include "nimbrageneric/CNBGCredFileProxy.h"
#include "nimbrageneric/CNBGCredFileRegularPwd.h"
#include "nimbrageneric/CNBGMessages.h"
#include "nimbrageneric/CredFileFactoryTestSupport.h"
#include "nimbrageneric/KeyPairSecretFile.h"

namespace {

using FactoryLoadTest = CredFileFactoryFixture;

// Each kind comes back as its class: version-3 files as they are, password and key-pair files
// converted, PKI and proxy files left at version 2.
TEST_F(FactoryLoadTest, LoadsEachKind) {
  const struct {
    const char* file;
    const std::type_info& type;
    const char* user;
    bool converted;
  } kCases[] = {
      {"secretfile_salt.cred", typeid(PasswordSecretFile), "John Smith", false},
      {"credv2_password.cred", typeid(PasswordSecretFile), "Alice Vault", true},
      {"credv2_keypair.cred", typeid(KeyPairSecretFile), "svc-keys", true},
      {"credv2_pki.cred", typeid(CNBGCredFilePKI), nullptr, false},
      {"credv2_proxy.cred", typeid(CNBGCredFileProxy), nullptr, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string path = Copy(c.file);
    int rc = 0;
    auto file = Load(path, &rc);
    ASSERT_EQ(rc, 0) << AllErrors();
    auto& object = *file;
    EXPECT_EQ(typeid(object), c.type);
    if (c.user != nullptr) {
      Stringic user;
      ASSERT_EQ(file->GetUserName(user), 0);
      EXPECT_STREQ(user.Cstr(), c.user);
    }
    EXPECT_EQ(Exists(path + ".old"), c.converted);
  }
}

TEST_F(FactoryLoadTest, SecretsReadBackFromLoadedFiles) {
  auto proxy = Load(Copy("credv2_proxy.cred"));
  ASSERT_NE(proxy, nullptr) << AllErrors();
  auto* p = static_cast<CNBGCredFileProxy*>(proxy.get());
  p->LoadVerificationAttributes();
  destructablestring password;
  ASSERT_EQ(p->GetProxyPassword(password), 0);
  EXPECT_STREQ(password.Cstr(), "proxy secret");

  auto pki = Load(Copy("credv2_pki.cred"));
  ASSERT_NE(pki, nullptr);
  auto* k = static_cast<CNBGCredFilePKI*>(pki.get());
  k->LoadVerificationAttributes();
  CERT_INFO* info = nullptr;
  const char* pin = nullptr;
  ASSERT_EQ(k->GetCertificateInfo(&info, &pin), 0);
  EXPECT_STREQ(pin, "4321");
  EXPECT_EQ(info->SerialNumber.cbData, 4u);
}

// A missing file is not converted, and fails with a negative coded status (not errno).
TEST_F(FactoryLoadTest, MissingFileFailsNegativeWithoutConversion) {
  int rc = 0;
  const std::string path = dir_.File("absent.cred");
  EXPECT_EQ(Load(path, &rc), nullptr);
  EXPECT_EQ(rc, CNBGMessages::CodeToNumber("NBSPR001E"));
  EXPECT_FALSE(Exists(path + ".old"));
  EXPECT_FALSE(Exists(path));
}

// A version-3 file that fails validation is no version-2 file either: the load fails with
// NBSTM073E and the file stays exactly as it was.
TEST_F(FactoryLoadTest, BrokenVersion3FileIsLeftAlone) {
  const std::string path = Copy("secretfile_salt.cred", "Secret=", "Unknown=");
  const std::string before = parms_test::ReadBytes(path);
  int rc = 0;
  EXPECT_EQ(Load(path, &rc), nullptr);
  EXPECT_EQ(rc, CNBGMessages::CodeToNumber("NBSTM073E"));
  EXPECT_EQ(parms_test::ReadBytes(path), before);
  EXPECT_FALSE(Exists(path + ".old"));
  EXPECT_FALSE(Exists(path + ".new"));
}

// Type names are matched without regard to case.
TEST_F(FactoryLoadTest, TypeNameInAnyCase) {
  auto file =
      Load(Copy("secretfile_salt.cred", "SecretFileType=Password", "SecretFileType=pASSWORD"));
  ASSERT_NE(file, nullptr) << AllErrors();
  EXPECT_NE(dynamic_cast<PasswordSecretFile*>(file.get()), nullptr);
}

TEST_F(FactoryLoadTest, SchemasByVersion) {
  EXPECT_STREQ(CNBGCredFileFactory::GetDescriptor(2).GetName().Cstr(), "InternalCredFileDesc");
  EXPECT_STREQ(CNBGCredFileFactory::GetDescriptor(3).GetName().Cstr(), "InternalSecretFileDesc");
  EXPECT_EQ(&CNBGCredFileFactory::GetDescriptor(7), &CNBGCredFileFactory::GetDescriptor(3));
}

}  // namespace
