#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "TSPKI/tspki_cert.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/credfiles/CNBGCredFilePKI.h"
#include "nimbrageneric/credfiles/CNBGCredFileProxy.h"
#include "nimbrageneric/credfiles/CNBGCredFileRegularPwd.h"
#include "nimbrageneric/credfiles/CredFileFactoryTestSupport.h"
#include "nimbrageneric/credfiles/KeyPairSecretFile.h"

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

// A missing file is not converted, and fails with the system's error number; the reason is
// recorded.
TEST_F(FactoryLoadTest, MissingFileFailsWithTheSystemErrorWithoutConversion) {
  int rc = 0;
  const std::string path = dir_.File("absent.cred");
  EXPECT_EQ(Load(path, &rc), nullptr);
  EXPECT_EQ(rc, ENOENT);
  EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), CNBGMessages::CodeToNumber("NBSPR001E"));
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

using FactoryCertificateTest = PkiStoreFixture;

// An identifier of |issuer_text| and |serial_text| in 500-byte buffers.
struct Identifier {
  Identifier(const char* serial_text, const char* issuer_text) {
    char error[255] = {};
    EXPECT_EQ(CNBGCredFilePKI::BuildCertificateId(serial_text, issuer_text, &info, error,
                                                  sizeof(error)),
              0)
        << error;
  }
  uint8_t issuer[500] = {};
  uint8_t serial[500] = {};
  CERT_INFO info{0, {sizeof(serial), serial}, {sizeof(issuer), issuer}};
};

TEST_F(FactoryCertificateTest, FindsTheCertificateByIssuerAndSerialNumber) {
  // The issuer as certificates show it, and the serial number in hexadecimal.
  char* issuer = TSPKI_CertGetIssuerText(Pki().Server(), TSPKI_NAME_TEXT_FLAGS);
  ASSERT_STREQ(issuer, "CN=Orvane Test CA,O=Orvane Test,C=US");
  const Identifier server("1001", issuer);
  const Identifier other_serial("1002", issuer);
  std::free(issuer);
  const Identifier other_issuer("1001", "CN=Orvane Test CA,O=Elsewhere,C=US");
  const struct {
    const char* name;
    const CERT_INFO* id;
    const char* pin;
    bool want_key;
    int rc;
  } kCases[] = {
      {"certificate only", &server.info, nullptr, false, 1},
      {"with its key", &server.info, "1234", true, 1},
      {"key with a wrong PIN", &server.info, "9999", true, -4},
      {"another serial number", &other_serial.info, nullptr, false, -2},
      {"another issuer", &other_issuer.info, nullptr, false, -2},
      {"no identifier", nullptr, nullptr, false, -19},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    X509* cert = nullptr;
    TSPKI_ExtKey* key = nullptr;
    EXPECT_EQ(CNBGCredFileFactory::FindCertificate(c.id, c.pin, &cert, c.want_key ? &key : nullptr),
              c.rc);
    EXPECT_EQ(cert != nullptr, c.rc == 1);
    EXPECT_EQ(key != nullptr, c.rc == 1 && c.want_key);
    if (cert != nullptr) {
      EXPECT_EQ(X509_cmp(cert, Pki().Server()), 0);
      TSPKI_CertFree(cert);
    }
    if (key != nullptr) {
      TSPKI_ExtKeyRelease(&key);
    }
  }
}

TEST_F(FactoryCertificateTest, SelectCopiesTheChosenIdentity) {
  uint8_t issuer[500];
  uint8_t serial[500];
  CERT_INFO id{0, {sizeof(serial), serial}, {sizeof(issuer), issuer}};
  MuscleString subject;
  {
    testpki::ScopedConsole console("1\n");
    ASSERT_EQ(CNBGCredFileFactory::SelectCertificate(nullptr, id, &subject), 0);
  }
  EXPECT_STREQ(subject.Cstr(), "CN=localhost,O=Orvane Test,C=US");
  X509* found = nullptr;
  ASSERT_EQ(CNBGCredFileFactory::FindCertificate(&id, nullptr, &found, nullptr), 1);
  EXPECT_EQ(X509_cmp(found, Pki().Server()), 0);
  TSPKI_CertFree(found);

  // Cancelled, or an identity larger than the caller's buffers: nothing is copied.
  uint8_t tiny[4] = {0xAB, 0xAB, 0xAB, 0xAB};
  CERT_INFO small{0, {sizeof(serial), serial}, {sizeof(tiny), tiny}};
  for (const char* input : {"", "1\n"}) {
    SCOPED_TRACE(input);
    testpki::ScopedConsole console(input);
    EXPECT_EQ(CNBGCredFileFactory::SelectCertificate(nullptr, small, nullptr), -1);
    EXPECT_EQ(small.Issuer.cbData, sizeof(tiny));
    EXPECT_EQ(tiny[0], 0xAB);
  }
}

}  // namespace
