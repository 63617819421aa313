// Fuzzes the opening of credential files through the factory: version 1 and 2 files of every
// kind (converted to version 3 on the way where the kind allows it) and version-3 secret files,
// then the reading of each secret they keep.
//
// Property: the integrity check catches a changed secret. When a secret opens, one hexadecimal
// digit of its stored value (in the file as it is after the load, converted or not) is changed
// and the file opened again: that secret must no longer open.
//
// Input: a byte of settings (bit 0: the validation set of the restricted hand-written files
// instead of none; bit 1: the entropy file of the restricted secret file beside the file), a
// 32-bit choice of the digit to change, then the file's text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/FuzzCredSetup.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"

namespace {

std::string g_entropy;

std::unique_ptr<CNBGCredFile> Load(const std::filesystem::path& path, bool restricted) {
  NBGValidationSet set;
  if (restricted) {
    set = {"DorixTest", fuzzcred::kExePath, "CORP\\Alice", ""};
  }
  CNBGCredFileFactory factory;
  CNBGCredFile* file = nullptr;
  const int rc = factory.LoadCredFileWithAttributes(CNBGWinFSFileName(path.c_str()), file, true,
                                                    set, NBGValidationSet());
  FUZZ_CHECK((rc == 0) == (file != nullptr));
  CNBGError::Current().Clear();
  return std::unique_ptr<CNBGCredFile>(file);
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
  const uint32_t choice = in.Le32();
  const bool restricted = (settings & 1) != 0;

  const std::filesystem::path folder = fuzzcred::FreshFileFolder();
  const std::filesystem::path path = folder / "app.cred";
  fuzzinput::WriteFile(path, in.RestText());
  if ((settings & 2) != 0) {
    fuzzinput::WriteFile(folder / "app.cred.entropy", g_entropy);
  }
  std::unique_ptr<CNBGCredFile> file = Load(path, restricted);
  if (file == nullptr) {
    return 0;
  }
  Stringic user;
  (void)file->GetUserName(user);

  // The secrets that open, and which of them to change.
  std::string text = fuzzinput::ReadFile(path);
  std::vector<std::string> opened;
  for (const std::string& key : fuzzcred::SealedKeys(file.get())) {
    size_t start = 0;
    size_t len = 0;
    if (fuzzcred::FindValue(text, key, &start, &len) && fuzzcred::ReadSecret(file.get(), key)) {
      opened.push_back(key);
    }
  }
  file.reset();
  if (opened.empty()) {
    return 0;
  }
  const std::string& key = opened[choice % opened.size()];
  size_t start = 0;
  size_t len = 0;
  FUZZ_CHECK(fuzzcred::FindValue(text, key, &start, &len));
  if (!fuzzcred::ChangeHexDigit(text, start, len, (choice >> 8) % (len == 0 ? 1 : len),
                                choice >> 24)) {
    return 0;
  }
  fuzzinput::WriteFile(path, text);
  std::unique_ptr<CNBGCredFile> changed = Load(path, restricted);
  if (changed != nullptr) {
    FUZZ_CHECK(!fuzzcred::ReadSecret(changed.get(), key).has_value());
  }
  return 0;
}
