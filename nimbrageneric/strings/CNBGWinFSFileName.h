// CNBGWinFSFileName: a path of the local file system.
//
// On Linux the separator is "/" and paths compare case-sensitively, byte for byte (a backslash is
// an ordinary character of a file name there, so it is not taken for a separator):
//
//   CNBGWinFSFileName log_dir("/var/log/dorix");
//   CNBGWinFSFileName file;
//   file.AppendPath(log_dir, MuscleString("activity.log"));  // "/var/log/dorix/activity.log"
//   if (file.IsSamePath(other)) { ... }
#ifndef NIMBRAGENERIC_CNBGWINFSFILENAME_H_
#define NIMBRAGENERIC_CNBGWINFSFILENAME_H_

#include "nimbrageneric/strings/Stringic.h"

class CNBGWinFSFileName : public Stringic {
 public:
  CNBGWinFSFileName(const char* chars = nullptr, uint32_t max_len = kNoLimit);
  CNBGWinFSFileName(const MuscleString& other);
  CNBGWinFSFileName(const CNBGWinFSFileName& other);
  ~CNBGWinFSFileName() override;

  CNBGWinFSFileName& operator=(const CNBGWinFSFileName& other);

  // The forward slash.
  char GetSeparator() const override;

  // True when both name the same path: the texts are equal byte for byte.
  virtual bool IsSamePath(const MuscleString& other) const;
  virtual bool IsOtherPath(const MuscleString& other) const;
};

#endif  // NIMBRAGENERIC_CNBGWINFSFILENAME_H_
