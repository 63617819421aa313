// What several of the manager's sources share: the local-code-page text of a Unicode name as
// the caches key their safes and paths, a file's vault path, the session's safes caches as they
// are now, and the files cache's folders level of FilesList's SubFolders mode. Private to the
// manager's sources.
//
//   const CNBGVaultFileName path = NBSJoinVaultPath(NBSNarrow(folder), NBSNarrow(name));
#ifndef NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONHELPERS_H_
#define NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONHELPERS_H_

#include <cstdint>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"

// The local-code-page text of a Unicode name ("" for none).
inline CNBGVaultFileName NBSNarrow(const CNBGI18NString& text) {
  CNBGI18NString copy(text);
  const char* chars = copy.GetAscii();
  return CNBGVaultFileName(chars != nullptr ? chars : "");
}
inline Stringic NBSNarrowSafe(const CNBGI18NString& text) { return Stringic(NBSNarrow(text)); }

// |folder|\|name|, without a second backslash after a folder that ends with one (nor one after
// an empty folder).
inline CNBGVaultFileName NBSJoinVaultPath(const MuscleString& folder, const MuscleString& name) {
  MuscleString path;
  path.AppendPath(folder, name);
  return CNBGVaultFileName(path);
}

// The session's safes caches as they are now: the session may have made, re-made or dropped
// them since the instance last looked (its characters were set again), so the instance takes
// them afresh before each use.
inline INBSMDCSafes* NBSSafesCacheOf(CNBSSessionInstance& instance) {
  (void)instance.AttachSafesCache();
  return instance.GetSafesCache();
}
inline INBSMDCSafesUserPersonal* NBSPersonalCacheOf(CNBSSessionInstance& instance) {
  (void)instance.AttachSafesCache();
  return instance.GetPersonalSafesCache();
}

// FilesList's SubFolders mode as the files cache's folders level: 0 none, 1 every level below
// (level 2), 2 the direct subfolders (level 1); any other mode lists no subfolders.
inline int NBSFoldersLevelOfSubFoldersMode(int32_t mode) {
  switch (mode) {
    case 1:
      return 2;
    case 2:
      return 1;
    default:
      return 0;
  }
}

#endif  // NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONHELPERS_H_
