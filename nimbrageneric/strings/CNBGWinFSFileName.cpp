#include "nimbrageneric/strings/CNBGWinFSFileName.h"

CNBGWinFSFileName::CNBGWinFSFileName(const char* chars, uint32_t max_len)
    : Stringic(chars, max_len) {}

CNBGWinFSFileName::CNBGWinFSFileName(const MuscleString& other) : Stringic(other) {}

CNBGWinFSFileName::CNBGWinFSFileName(const CNBGWinFSFileName& other) : Stringic(other) {}

CNBGWinFSFileName::~CNBGWinFSFileName() = default;

CNBGWinFSFileName& CNBGWinFSFileName::operator=(const CNBGWinFSFileName& other) {
  Stringic::operator=(other);
  return *this;
}

char CNBGWinFSFileName::GetSeparator() const { return '/'; }

// Linux file names are case-sensitive and "\" is an ordinary character in them, so neither case
// nor slashes are folded.
bool CNBGWinFSFileName::IsSamePath(const MuscleString& other) const { return Equals(other); }

bool CNBGWinFSFileName::IsOtherPath(const MuscleString& other) const { return !IsSamePath(other); }
