// The stubs of the file list and search services (services/FileListServices.def).
#include <string>

#include "services/StubValues.h"
#include "services/VaultServiceStubs.h"

namespace {

// Pattern languages whose pattern is not a file name: the path holds 0x1E before it.
constexpr int32_t kPatternLanguageBits = 2 | 4;
constexpr int64_t kAllObjectTypes = 65535;

std::string FolderWithBackslash(const char* folder) {
  std::string text(folder != nullptr ? folder : "");
  if (text.empty() || text.back() != '\\') {
    text += '\\';
  }
  return text;
}

// The folder ("Root" when empty), then 0x1E or a backslash, then the pattern ("*" when null).
CNBGI18NString FindSearchPath(const FindCriteriaRecord& c) {
  CNBGI18NString path;
  if (IsEmptyText(c.Folder)) {
    path.AssignUTF8("Root");
  } else {
    path.Assign(*c.Folder);
  }
  CNBGI18NString between;
  between.AssignUTF8((c.PatternLangOptions & kPatternLanguageBits) != 0 ? "\x1E" : "\\");
  path.Append(between);
  if (c.FileNamePattern == nullptr) {
    CNBGI18NString all;
    all.AssignUTF8("*");
    path.Append(all);
  } else {
    path.Append(*c.FileNamePattern);
  }
  return path;
}

const char* SizeTypeText(int32_t size_type) {
  switch (size_type) {
    case 0:
      return "N";
    case 1:
      return "L";
    default:
      return "M";
  }
}

const char* LimitTypeText(int32_t limit_type) {
  switch (limit_type) {
    case 0:
      return "A";
    case 1:
      return "B";
    case 2:
      return "M";
    default:
      return "D";
  }
}

int64_t FindFromLimit(const StubRequestWriter& w, const FindCriteriaRecord& c) {
  switch (c.LimitType) {
    case 0:
      return 0;
    case 1:
      return TimeForVault(w, c.FromTime);
    default:
      return c.LimitCount;
  }
}

StubOptional FindToLimit(const StubRequestWriter& w, const FindCriteriaRecord& c) {
  switch (c.LimitType) {
    case 0:
      return {0, true};
    case 1:
      return {TimeForVault(w, c.ToTime), true};
    default:
      return {0, false};
  }
}

const char* LimitActionText(const FindCriteriaRecord& c) {
  static constexpr const char* kActions[] = {"A",  "C",  "M",  "*",  "R",  "AH", "RH",
                                             "MH", "AC", "RC", "MC", "CF", "MT"};
  if (c.LimitType == 0) {
    return "N";
  }
  if (c.LimitAction < 0 || static_cast<size_t>(c.LimitAction) >= std::size(kActions)) {
    return "";
  }
  return kActions[c.LimitAction];
}

// -1 is every type; any other type n is the bit 1 << (n modulo 32).
int64_t ObjectTypeMask(int16_t object_type) {
  if (object_type == -1) {
    return kAllObjectTypes;
  }
  const int shift = ((object_type % 32) + 32) % 32;
  return static_cast<int64_t>(uint32_t{1} << shift);
}

}  // namespace

#define NB_SERVICE_AREA "services/FileListServices.def"
#include "services/VaultServiceStubDefine.inc"
