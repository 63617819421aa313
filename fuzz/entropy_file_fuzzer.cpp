// Fuzzes the reading of an entropy file, the companion of a secret file
// (FileMaterialData::Read), its check (FileMaterial::Verify) and the material made of it
// (FileMaterial::GetValue).
//
// Properties: a file that reads and verifies gives the hexadecimal text of its random bytes as
// the material; written anew (Write) and read back, it gives the same fields and material.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/FuzzCredSetup.h"
#include "nimbrageneric/credfiles/FileMaterial.h"
#include "nimbrageneric/credfiles/FileMaterialData.h"
#include "platform/tsos_exception.h"

namespace {

// Reads and verifies the entropy file of |base|; false when it is refused.
bool ReadVerified(const std::string& base, FileMaterialData& data) {
  FileMaterial material(base.c_str());
  try {
    data.Read((base + FileMaterial::kSuffix).c_str());
    material.Verify(data);
  } catch (const tsos_exception&) {
    return false;
  }
  return true;
}

std::string Material(const std::string& base) {
  FileMaterial material(base.c_str());
  destructablestring value;
  FUZZ_CHECK(material.GetValue(value) == 0);
  return value.Cstr();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzcred::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path folder = fuzzcred::FreshFileFolder();
  const std::string base = (folder / "app.cred").string();
  fuzzinput::WriteFile(base + FileMaterial::kSuffix,
                       std::string_view(reinterpret_cast<const char*>(data), size));
  FileMaterialData read;
  if (!ReadVerified(base, read)) {
    // A file that does not verify gives no material either, and stays as it was.
    FileMaterial material(base.c_str());
    destructablestring value;
    FUZZ_CHECK(material.GetValue(value) != 0);
    FUZZ_CHECK(fuzzinput::ReadFile(base + FileMaterial::kSuffix) ==
               std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
  }
  const std::string material = Material(base);
  std::string hex;
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < FileMaterialData::kRandomLen; ++i) {
    hex += kDigits[read.random.GetData()[i] >> 4];
    hex += kDigits[read.random.GetData()[i] & 15];
  }
  FUZZ_CHECK(material == hex);

  const std::string copy = (folder / "copy.cred").string();
  FileMaterialData written;
  written.version = read.version;
  written.hashAlg = read.hashAlg;
  written.hashLen = read.hashLen;
  written.random.Assign(read.random);
  written.digest = read.digest;
  FUZZ_CHECK(written.Write((copy + FileMaterial::kSuffix).c_str()));
  FileMaterialData back;
  FUZZ_CHECK(ReadVerified(copy, back));
  FUZZ_CHECK(back.version == read.version && back.hashAlg == read.hashAlg &&
             back.hashLen == read.hashLen);
  FUZZ_CHECK(Material(copy) == material);
  return 0;
}
