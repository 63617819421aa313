// Helpers of the factory tests: the secret-file fixture (crypto services, data protection and
// system lookups in a temporary folder) with copies of the hand-written version-2 files and
// loads through the factory.
#ifndef NIMBRAGENERIC_CREDFILEFACTORYTESTSUPPORT_H_
#define NIMBRAGENERIC_CREDFILEFACTORYTESTSUPPORT_H_

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "TSPKI/TestPki.h"
#include "TSPKI/tspki_store_folders.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/CNBGCredFilePassword.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/SecretFileTestSupport.h"

class CredFileFactoryFixture : public SecretFileFixture {
 protected:
  void TearDown() override {
    CNBGCredFileFactory::SetConversionHookForTesting(nullptr);
    SecretFileFixture::TearDown();
  }

  // Copies testdata/|name| to the temporary folder with the first |from| replaced by |to|.
  std::string Copy(const std::string& name, const std::string& from = "",
                   const std::string& to = "") {
    std::string text = parms_test::ReadBytes(parms_test::TestData(name));
    if (!from.empty()) {
      const size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    const std::string path = dir_.File(name);
    parms_test::WriteBytes(path, text);
    return path;
  }

  // Creates the file of |parms| through the crypto services.
  int Create(SNBGCreateSecretFileParms& parms) {
    SNBGSecretFileData data;
    return svcs_->CreateSecretFile(parms, data);
  }

  // Loads |path| through the factory; null on failure (|out_rc| gets the status).
  static std::unique_ptr<CNBGCredFile> Load(const std::string& path, int* out_rc = nullptr,
                                            const NBGValidationSet& set = NBGValidationSet()) {
    CNBGCredFileFactory factory;
    CNBGCredFile* file = nullptr;
    const int rc = factory.LoadCredFileWithAttributes(CNBGWinFSFileName(path.c_str()), file, true,
                                                      set, NBGValidationSet());
    if (out_rc != nullptr) {
      *out_rc = rc;
    }
    EXPECT_EQ(rc == 0, file != nullptr);
    return std::unique_ptr<CNBGCredFile>(file);
  }

  // The password of a loaded password file of either version; "<error N>" on failure.
  static std::string PasswordOf(CNBGCredFile* file, bool next = false) {
    CNBGI18NDestructibleString password;
    int rc = -1;
    if (auto* v3 = dynamic_cast<PasswordSecretFile*>(file)) {
      v3->LoadVerificationAttributes();
      rc = next ? v3->GetNewPassword(password) : v3->GetPassword(password);
    } else if (auto* v2 = dynamic_cast<CNBGCredFilePassword*>(file)) {
      v2->LoadVerificationAttributes();
      rc = next ? v2->GetNewPassword(password) : v2->GetPassword(password);
    }
    if (rc != 0) {
      return "<error " + std::to_string(rc) + ">";
    }
    return password.IsEmpty() ? "" : password.GetUTF8();
  }

  // Every recorded text, newest first: for failure messages, and to check that no secret
  // appears in them.
  static std::string AllErrors() {
    std::string all;
    for (const CNBGError::Entry& entry : CNBGError::Current().GetEntries()) {
      all += entry.text.Cstr();
      all += "\n";
    }
    return all;
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
  static std::string Key(CNBGCredFile& file, const char* key) {
    MuscleString value;
    return file.GetStream()->GetStringValue(NBGCredKeyPath(key), value) == 0 ? value.Cstr()
                                                                             : "<none>";
  }
};

// The factory fixture with the system certificate stores in the temporary folder: the user's
// "MY" store holds the test CA's server certificate ("server") with its key under the PIN
// "1234".
class PkiStoreFixture : public CredFileFactoryFixture {
 protected:
  static const testpki::TestPki& Pki() { return testpki::TestPki::Shared(); }
  void SetUp() override {
    CredFileFactoryFixture::SetUp();
    stores_ = dir_.File("certstores");
    std::filesystem::create_directories(stores_ + "/user");
    std::filesystem::create_directories(stores_ + "/machine");
    TSPKI_SetStoreFolders((stores_ + "/user").c_str(), (stores_ + "/machine").c_str());
    ASSERT_TRUE(testpki::TestPki::AddToStoreFolder(stores_ + "/user/MY", "server", Pki().Server(),
                                                   Pki().ServerKey(), "1234"));
  }
  void TearDown() override {
    TSPKI_SetStoreFolders(nullptr, nullptr);
    CredFileFactoryFixture::TearDown();
  }
  std::string stores_;
};

#endif  // NIMBRAGENERIC_CREDFILEFACTORYTESTSUPPORT_H_
