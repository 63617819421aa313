// LogLineInfo: where the calling thread's next log line comes from and on whose behalf it
// runs. One record per thread, reached through CNBGLogsMgr (SetLineInfo, GetLineInfo); the
// error object logs its entries with the line log mask kept here.
#ifndef NIMBRAGENERIC_LOGLINEINFO_H
#define NIMBRAGENERIC_LOGLINEINFO_H

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

struct LogLineInfo {
  MuscleString m_component;   // "Nimb", "CRYPTO", ...
  MuscleString m_className;   // "class CNBGThreadPool", "STATIC"
  MuscleString m_sourceFile;  // with or without folders
  int32_t m_line = 0;         // 0 or less: none
  Stringic m_user;
  Stringic m_vault;
  Stringic m_safe;
  MuscleString m_requestId;
  // Kept until the next SetLineLogMask; SetLineInfo leaves it alone.
  uint32_t m_lineLogMask = 0;
};

#endif  // NIMBRAGENERIC_LOGLINEINFO_H
