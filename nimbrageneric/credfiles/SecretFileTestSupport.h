// Test helpers of the secret-file tests: a fixture with the crypto services started, the
// data-protection keys and the machine identity in a temporary folder, and the system
// lookups (program path, host, address, user) replaced by values the test chooses.
#ifndef NIMBRAGENERIC_SECRETFILETESTSUPPORT_H_
#define NIMBRAGENERIC_SECRETFILETESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "nimbrageneric/core/CNBGErrorTestLog.h"
#include "nimbrageneric/credfiles/InternalMaterials.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/credfiles/SecretFile.h"
#include "nimbrageneric/crypto/CryptoSvcsFixture.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/parms/ParmsTestUtil.h"
#include "platform/DataProtection.h"

class SecretFileFixture : public CryptoSvcsFixture {
 protected:
  void SetUp() override {
    CryptoSvcsFixture::SetUp();
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());  // user names and passwords are Unicode strings
    }
    std::filesystem::create_directories(dir_.File("user-a"));
    std::filesystem::create_directories(dir_.File("user-b"));
    std::filesystem::create_directories(dir_.File("machine"));
    std::filesystem::create_directories(dir_.File("udev"));
    parms_test::WriteBytes(dir_.File("machine-id"), "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n");
    UseUserKeys("user-a");
    exe_path_ = "/usr/bin/dorix";
    host_name_ = "Host-A";
    local_ip_ = "10.1.2.3";
    user_name_ = "corp\\alice";
    sources_.exe_path = [this](char* out, size_t size) { return Copy(exe_path_, out, size); };
    sources_.host_name = [this](char* out, size_t size) { return Copy(host_name_, out, size); };
    sources_.local_ip = [this](char* out, size_t size) { return Copy(local_ip_, out, size); };
    sources_.user_name = [this](char* out, size_t size) { return Copy(user_name_, out, size); };
    sources_.identity.machine_id_file = dir_.File("machine-id");
    sources_.identity.udev_data_folder = dir_.File("udev");
    InternalMaterial::SetSourcesForTesting(&sources_);
  }
  void TearDown() override {
    InternalMaterial::SetSourcesForTesting(nullptr);
    nbos_set_data_protection_paths(nullptr, nullptr, nullptr);
    CryptoSvcsFixture::TearDown();
  }

  // Data protection as the user whose key folder is |folder| (another folder: another user).
  void UseUserKeys(const std::string& folder) {
    nbos_set_data_protection_paths(dir_.File(folder).c_str(), dir_.File("machine").c_str(),
                                   dir_.File("machine-id").c_str());
  }

  static int Copy(const std::string& value, char* out, size_t size) {
    if (value.empty() || value.size() + 1 > size) {
      return 0;
    }
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 1;
  }

  // A version-3 stream on |path| (not loaded), as the factory makes it.
  static CNBGParmsStreamFile* NewStream(const std::string& path) {
    auto* stream = new CNBGParmsStreamFile("CredFileFromFactory", CNBGWinFSFileName(path.c_str()),
                                           "=", ",;", "#", "[", "]", "", "", false, false);
    stream->SetDescriptor(&SecretFile::GetDescriptor());
    return stream;
  }

  // A new password file object at |path|, with the keys the factory writes at creation.
  static std::unique_ptr<PasswordSecretFile> NewPasswordFile(const std::string& path) {
    auto file = std::make_unique<PasswordSecretFile>(NewStream(path));
    EXPECT_EQ(file->SetAttribute("SecretFileVersion", "3"), 0);
    EXPECT_EQ(file->SetAttribute("SecretFileType", "Password"), 0);
    return file;
  }

  // Loads |path| and prepares it for reading with the given inputs, as the logon does.
  static std::unique_ptr<PasswordSecretFile> OpenPasswordFile(const std::string& path,
                                                              const char* app_id = "",
                                                              const char* app_path = "",
                                                              const char* os_user = "") {
    auto file = std::make_unique<PasswordSecretFile>(NewStream(path));
    EXPECT_EQ(file->Deserialize(), 0) << CNBGError::Current().GetLastErrorText().Cstr();
    file->SetMaterialInputs(app_id, app_path, os_user, "");
    file->LoadVerificationAttributes();
    return file;
  }

  static std::string PasswordOf(PasswordSecretFile& file, int* out_status = nullptr) {
    CNBGI18NDestructibleString password;
    const int status = file.GetPassword(password);
    if (out_status != nullptr) {
      *out_status = status;
    }
    return status == 0 ? password.GetUTF8() : "";
  }

  static bool Logged(const std::string& text) {
    for (const LoggedLine& line : CapturedLog::Lines()) {
      if (line.text.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Public: the tables of cases change them through a reference to the fixture.
 public:
  parms_test::TempDir dir_;
  InternalMaterialSources sources_;
  std::string exe_path_, host_name_, local_ip_, user_name_;
};

#endif  // NIMBRAGENERIC_SECRETFILETESTSUPPORT_H_
