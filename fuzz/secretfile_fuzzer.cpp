// Fuzzes the reading of a version-3 secret file on its own (SecretFile::Deserialize) as a
// password or key-pair file, then its plain values and every protected value it keeps, opened
// with the inputs of the hand-written restricted file (the program path, host and user of
// FuzzCredSetup.h, the entropy file beside it when asked).
//
// Property: a file that deserializes, written back (Serialize), reads back to the same user
// name and the same protected values (each opening to the same bytes, or failing both times).
//
// Input: a byte of settings (bit 0: key-pair file; bit 1: the entropy file of the restricted
// hand-written file beside it), then the file's text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/FuzzCredSetup.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/KeyPairSecretFile.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"

namespace {

std::string g_entropy;

std::unique_ptr<SecretFile> Open(const std::filesystem::path& path, bool key_pair) {
  auto* stream = new CNBGParmsStreamFile("CredFileFromFactory", CNBGWinFSFileName(path.c_str()),
                                         "=", ",;", "#", "[", "]", "", "", false, false);
  stream->SetDescriptor(&SecretFile::GetDescriptor());
  std::unique_ptr<SecretFile> file;
  if (key_pair) {
    file = std::make_unique<KeyPairSecretFile>(stream);
  } else {
    file = std::make_unique<PasswordSecretFile>(stream);
  }
  if (file->Deserialize() != 0) {
    CNBGError::Current().Clear();
    return nullptr;
  }
  file->SetMaterialInputs("DorixTest", fuzzcred::kExePath, "CORP\\Alice", "");
  file->LoadVerificationAttributes();
  return file;
}

// What a reader of the file sees: the user name, the plain settings and each protected value.
std::string Describe(SecretFile& file) {
  std::string out;
  CNBGI18NString user;
  file.GetUsernameValue(user);
  out += std::string("user=") + (user.IsEmpty() ? "" : user.GetUTF8()) + "\n";
  out += std::string("version=") + std::to_string(file.GetSecretFileVersion()) + "\n";
  CNBGWinFSFileName dll;
  if (file.GetDllPath(dll) == 0) {
    out += std::string("dll=") + dll.Cstr() + "\n";
  }
  for (const char* key : {"Secret", "NewSecret", "TempSecret", "Pin"}) {
    const std::optional<std::string> value = fuzzcred::ReadSecret(&file, key);
    out += std::string(key) + (value ? "=" + *value : " does not open") + "\n";
  }
  if (auto* password = dynamic_cast<PasswordSecretFile*>(&file)) {
    int code = -1;
    password->GetExternalAuthentication(code);
    out += "auth=" + std::to_string(code) + "\n";
  }
  CNBGError::Current().Clear();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzcred::Start();
  g_entropy = fuzzinput::ReadFile(std::string(NB_SOURCE_ROOT) +
                                  "/nimbrageneric/credfiles/testdata/"
                                  "secretfile_restricted.cred.entropy");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t settings = in.Byte();
  const bool key_pair = (settings & 1) != 0;
  const std::filesystem::path folder = fuzzcred::FreshFileFolder();
  const std::filesystem::path path = folder / "app.cred";
  fuzzinput::WriteFile(path, in.RestText());
  if ((settings & 2) != 0) {
    fuzzinput::WriteFile(folder / "app.cred.entropy", g_entropy);
  }
  std::unique_ptr<SecretFile> file = Open(path, key_pair);
  if (file == nullptr) {
    return 0;
  }
  const std::string before = Describe(*file);
  const int saved = file->Serialize();
  CNBGError::Current().Clear();
  file.reset();
  if (saved != 0) {
    return 0;
  }
  std::unique_ptr<SecretFile> again = Open(path, key_pair);
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(Describe(*again) == before);
  return 0;
}
