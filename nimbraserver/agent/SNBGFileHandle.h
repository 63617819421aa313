// SNBGFileHandle: the record of a vault file that a session has open, kept in the session's
// handle table (CNBSSessionStructs) from the file open to its close. The handle table owns it.
#ifndef NIMBRASERVER_AGENT_SNBGFILEHANDLE_H_
#define NIMBRASERVER_AGENT_SNBGFILEHANDLE_H_

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/Stringic.h"

struct SNBGFileHandle {
  Stringic SafeName;
  CNBGVaultFileName Folder;
  CNBGVaultFileName FileName;
  // The vault's own path of the file.
  CNBGVaultFileName StoredFilePath;
  bool bHasEncryptionInfo = false;
};

#endif  // NIMBRASERVER_AGENT_SNBGFILEHANDLE_H_
