// SNBGFileHandle: the record of a vault file that a session has open, kept in the session's
// handle table (CNBSSessionStructs) from the file open to its close. The handle table owns it.
// The open-file block (the vault's token) and the seek handle are wiping buffers: they go
// wiped when the record goes, at the latest when the session ends.
#ifndef NIMBRASERVER_AGENT_SNBGFILEHANDLE_H_
#define NIMBRASERVER_AGENT_SNBGFILEHANDLE_H_

#include <cstdint>

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"
#include "records/SNBGFileRequestRecords.h"
#include "records/SNBGSafeResultRecords.h"

// The seek state of an open file: a leading value and the bytes the vault's write services
// return (constructed as 200 zero bytes).
struct SNBGFileSeekHandle {
  int32_t Value = 40;
  CNBGDestructableBuffer Bytes{200};
};

struct SNBGFileHandle {
  // Set when the vault's reply carried an open-file block that is not all zero bytes.
  bool OpenMark = false;
  // Bit value 2: open for writing; modes 0 and 1 are read-only.
  int32_t OpenMode = 0;
  // The vault's open-file block (its token, then the content policy and the skip flag).
  CNBGDestructableBuffer OpenFileBlock{30};
  int32_t BlockKind = 0;
  bool BlockFlag = false;
  Stringic SafeName;
  CNBGVaultFileName Folder;
  CNBGVaultFileName FileName;
  CNBGVaultFileName TableName;
  SNBGFileSeekHandle SeekHandle;
  uint8_t OpenRequestByte = 0;
  // Set once the handle holds a seek handle.
  bool SeekMark = false;
  SNBGSafeDetails SafeDetails;
  SNBGFileOpenParms OpenRequest;
  // Set when the file is open on the master vault: later steps go there too.
  bool MasterBound = false;
  // The vault's own path of the file.
  CNBGVaultFileName StoredFilePath;
  bool bHasEncryptionInfo = false;
};

#endif  // NIMBRASERVER_AGENT_SNBGFILEHANDLE_H_
