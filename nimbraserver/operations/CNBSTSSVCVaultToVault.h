// The vault-to-vault form of a file retrieve and store: a retrieve that the caller means to
// store again elsewhere keeps what it learned about the file's encrypted form in the process's
// encryption-info table (CNBSFileEncryptionInfo.h) and hands the caller the record's key; a
// store that carries the key sends the file from that record.
//
//   int32_t key = KeepEncryptionInfo(fetch, session);  // after a successful retrieve
//   CNBSFileEncryptionInfo* info = FindEncryptionInfo(key, session);  // null: NBSGN234E
//   auto taken = TakeEncryptionInfo(key, session);      // for the store's run (null: NBSGN234E)
//   UseEncryptionInfo(store, *taken);                   // before the store runs
//   RestoreEncryptionInfo(key, std::move(taken));       // when the store failed
//   ForgetEncryptionInfo(key);                          // closes the handle
#ifndef NIMBRASERVER_OPERATIONS_CNBSTSSVCVAULTTOVAULT_H_
#define NIMBRASERVER_OPERATIONS_CNBSTSSVCVAULTTOVAULT_H_

#include <cstdint>
#include <memory>

#include "nimbraserver/agent/CNBSFileEncryptionInfo.h"
#include "nimbraserver/operations/CNBSTSSVCOperations.h"

// A new record from the finished retrieve |op| (its transfer and its result file), owned by
// |session|, put into the table; returns its key.
int32_t KeepEncryptionInfo(CNBSTSSVCFileFetch& op, const void* session);
// The record of |key| when it exists and |session|'s retrieve made it, else null (a session
// never stores another session's file).
CNBSFileEncryptionInfo* FindEncryptionInfo(int32_t key, const void* session);
// Takes the record of |key| out of the table for a store when |session|'s retrieve made it
// (null otherwise); the store puts it back with RestoreEncryptionInfo when it failed, and lets
// it go (wiped) when it succeeded. While it is out, no other thread can free it.
std::unique_ptr<CNBSFileEncryptionInfo> TakeEncryptionInfo(int32_t key, const void* session);
void RestoreEncryptionInfo(int32_t key, std::unique_ptr<CNBSFileEncryptionInfo> info);
// The store |op| sends the local copy that the record names, under the record's compression.
void UseEncryptionInfo(CNBSTSSVCFileStore& op, const CNBSFileEncryptionInfo& info);
// Drops (and wipes) the record of |key| when it still exists.
void ForgetEncryptionInfo(int32_t key);

#endif  // NIMBRASERVER_OPERATIONS_CNBSTSSVCVAULTTOVAULT_H_
