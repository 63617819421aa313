#include "nimbrageneric/strings/CNBGVaultFileName.h"

namespace {

// Every path inside a safe lies below this folder.
constexpr char kRootFolder[] = "Root";
constexpr uint32_t kRootFolderLength = sizeof(kRootFolder) - 1;

}  // namespace

CNBGVaultFileName::CNBGVaultFileName(const char* chars, uint32_t max_len)
    : Stringic(chars, max_len) {}

CNBGVaultFileName::CNBGVaultFileName(const MuscleString& other) : Stringic(other) {}

CNBGVaultFileName::CNBGVaultFileName(const CNBGVaultFileName& other) : Stringic(other) {}

CNBGVaultFileName::~CNBGVaultFileName() = default;

CNBGVaultFileName& CNBGVaultFileName::operator=(const CNBGVaultFileName& other) {
  Stringic::operator=(other);
  return *this;
}

bool CNBGVaultFileName::IsValidPath(bool allow_trailing, bool allow_leading) const {
  if (!MuscleString::IsValidPath(allow_trailing, allow_leading)) {
    return false;
  }
  // A leading separator passed the general rule only when it is allowed.
  const uint32_t offset = Cstr()[0] == '\\' ? 1 : 0;
  const uint32_t prefix_end = offset + kRootFolderLength;
  if (Length() < prefix_end ||
      Stringic::CompareNoCase(Substring(offset, prefix_end), MuscleString(kRootFolder)) != 0) {
    return false;
  }
  return Length() == prefix_end || Cstr()[prefix_end] == '\\';
}
