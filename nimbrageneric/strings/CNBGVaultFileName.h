// CNBGVaultFileName: a path inside a safe ("Root\Folder\File").
//
// The separator is the backslash; every vault path lies below the folder "Root" of a safe:
//
//   CNBGVaultFileName path("Root\\Reports\\2026.txt");
//   if (!path.IsValidPath()) { ...refuse... }
#ifndef NIMBRAGENERIC_CNBGVAULTFILENAME_H_
#define NIMBRAGENERIC_CNBGVAULTFILENAME_H_

#include "nimbrageneric/strings/Stringic.h"

class CNBGVaultFileName : public Stringic {
 public:
  CNBGVaultFileName(const char* chars = nullptr, uint32_t max_len = kNoLimit);
  CNBGVaultFileName(const MuscleString& other);
  CNBGVaultFileName(const CNBGVaultFileName& other);
  ~CNBGVaultFileName() override;

  CNBGVaultFileName& operator=(const CNBGVaultFileName& other);

  // The general path rule, and then: the path begins (without case) with "Root" or, when a
  // leading separator is allowed, "\Root", followed by a backslash or by nothing.
  bool IsValidPath(bool allow_trailing = false, bool allow_leading = false) const override;
};

#endif  // NIMBRAGENERIC_CNBGVAULTFILENAME_H_
