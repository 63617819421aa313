// Helpers of the credential-file tests: a fixture with the Unicode layer and the crypto
// services started, the operating system's data protection and every file kept in a temporary
// folder of its own, and a minimal credential-file kind over the common keys.
#ifndef NIMBRAGENERIC_CREDFILETESTSUPPORT_H_
#define NIMBRAGENERIC_CREDFILETESTSUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "crypto/tscrypto_core.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"
#include "platform/DataProtection.h"

namespace credfile_test {

// A credential-file kind with one key of its own ("Username") before the common ones.
class TestCredFile : public CNBGCredFile {
 public:
  static const CNBGParmsDescriptor& Schema() {
    static const CNBGParmsDescriptor* schema = [] {
      auto* descriptor = new CNBGParmsDescriptor(kDescriptorName);
      descriptor->AddStringParm("Username", true)->AllowBlanks();
      AddCommonParms(*descriptor);
      return descriptor;
    }();
    return *schema;
  }
  // The stream the factory opens on a credential file.
  static CNBGParmsStreamFile* NewStream(const std::string& path) {
    auto* stream = new CNBGParmsStreamFile("CredFileFromFactory", CNBGWinFSFileName(path.c_str()),
                                           "=", ",;", "#", "[", "]", "", "", false, false);
    stream->SetDescriptor(&Schema());
    return stream;
  }

  explicit TestCredFile(const std::string& path, int type_code = kCredFileTypePassword)
      : CNBGCredFile(NewStream(path)) {
    SetCredFileType(type_code);
  }

  int GetUserName(Stringic& out_name) override {
    MuscleString value;
    const int rc = GetStream()->GetStringValue("\\Username", value);
    if (rc == 0) {
      out_name = value;
    }
    return rc;
  }
  int GetUserNameI18N(CNBGI18NString& out_name) override {
    MuscleString value;
    const int rc = GetStream()->GetStringValue("\\Username", value);
    if (rc == 0) {
      out_name = CNBGI18NString(IsUTF8() ? 2 : 1, value.Cstr());
    }
    return rc;
  }
  // Sets a key in memory (a kind's own setter would).
  void Set(const char* key, const char* value) {
    GetStream()->SetStringValue(MuscleString("\\") + MuscleString(key), 1, value, true);
  }
  // The key's value, or "<none>" when it is absent.
  std::string Get(const char* key) const {
    MuscleString value;
    return GetStream()->GetStringValue(MuscleString("\\") + MuscleString(key), value) == 0
               ? std::string(value.Cstr())
               : std::string("<none>");
  }
};

class CredFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
    std::string pattern = (std::filesystem::temp_directory_path() / "credfile.XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    root_ = pattern;
    WriteFile("machine-id", "5f1e0c1d2b3a49c8a7d6e5f4c3b2a190\n");
    UseUser("user-a");
    ResetServices();
    svcs_ = CNBGCryptoSvcs::GetInstance();
    ASSERT_NE(nullptr, svcs_);
  }
  void TearDown() override {
    ResetServices();
    nbos_set_data_protection_paths(nullptr, nullptr, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  static void ResetServices() {
    CNBGCryptoSvcs::Shutdown();
    tscrypto_shutdown();
    CNBGCryptoSvcs::SetFIPSMode(false);
    CNBGError::Current().Clear();
  }

  // The data protection as seen by another user of the same machine: another user key.
  void UseUser(const std::string& user) {
    nbos_set_data_protection_paths(Path(user + "/keys").c_str(), Path("machine").c_str(),
                                   Path("machine-id").c_str());
  }

  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string TestData(const std::string& name) {
    return std::string(NB_TESTDATA_DIR) + "/" + name;
  }

  static std::string LastCode() { return CNBGError::Current().GetLastErrorCodeOf("Nimb"); }
  static std::string LastText() { return CNBGError::Current().GetLastErrorText().Cstr(); }

  std::filesystem::path root_;
  CNBGCryptoSvcs* svcs_ = nullptr;
};

}  // namespace credfile_test

#endif  // NIMBRAGENERIC_CREDFILETESTSUPPORT_H_
