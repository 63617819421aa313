// FileHandleService: what the emulator tells of its open files
// (emulator/services/FileHandleService.cpp answers "OpenFile" and "CloseFile").
#ifndef EMULATOR_FILEHANDLESERVICE_H_
#define EMULATOR_FILEHANDLESERVICE_H_

#include <string>

#include "emulator/process/FileContentStore.h"
#include "emulator/services/ServiceRegistry.h"

class VaultEmulator;

// True while a file of |safe|, |folder| and |file| is open under a token.
bool EmulatorHasOpenFile(const std::string& safe, const std::string& folder,
                         const std::string& file);

// The file open under |token| (upper-case hexadecimal); false when none is.
bool EmulatorOpenFileOf(const std::string& token, StoredFileKey* out);

// The reply to a store that created |key| empty: the file's record and, with |keep_open|, a
// new token under which the file is open (so that block writes and "CloseFile" find it).
void AnswerCreatedFile(const ServiceCall& call, const StoredFileKey& key, bool keep_open,
                       EntryReply* reply);

// The file's record (12) as the vault answers a store or a retrieve of it: its name and size.
void AppendStoredFileRecord(const StoredFileKey& key, uint64_t size, const BINVERSIONINFO& version,
                            EntryReply* reply);

// Locks the file a "GetFile" names for the session's user when it asks LockOnFetch "Y".
void LockFileOnFetch(const ServiceCall& call);

// The user the catalogue has the file locked for; empty when it is not locked.
std::string EmulatorFileLockedBy(VaultEmulator& vault, const std::string& safe,
                                 const std::string& folder, const std::string& file);

#endif  // EMULATOR_FILEHANDLESERVICE_H_
