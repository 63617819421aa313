// CNBSTSSVCStoreObjectMem: the base of the operations that store an object held in memory --
// CNBSTSSVCFileStoreMem (a byte buffer) and CNBSTSSVCPutPasswordObject (a password text with its
// terminating zero). What they share is fixed here once: the transfer goes from memory (kind 1)
// with no local path, under the safe's options without compression, and the store names
// creation date "0"; each subclass supplies only its bytes.
//
//   CNBSTSSVCStoreObjectMem::PrepareObjectTransfer(transfer, input, "note.txt", bytes, length);
//   CNBSTSSVCStoreObjectMem::ApplySafeOptions(transfer, safe_details);
//
// The content is the caller's: the transfer points at it and never owns or frees it.
#ifndef NIMBRASERVER_OPERATIONS_CNBSTSSVCSTOREOBJECTMEM_H_
#define NIMBRASERVER_OPERATIONS_CNBSTSSVCSTOREOBJECTMEM_H_

#include <cstdint>

#include "nimbraserver/operations/CNBSTSSVC.h"
#include "qelglbl/transfer/FileTransferRecord.h"
#include "records/SNBGSafeResultRecords.h"
#include "services/VaultServiceStubs.h"

class CNBSTSSVCStoreObjectMem : public CNBSTSSVCwithFilesListOutput {
 public:
  using CNBSTSSVCwithFilesListOutput::CNBSTSSVCwithFilesListOutput;
  ~CNBSTSSVCStoreObjectMem() override;

  // The transfer and the stub's input of a store from memory: |length| bytes at |content| (null
  // for none), sent under |file_name| in the file header.
  static void PrepareObjectTransfer(LocalTransferFileInfo& transfer, PutFileInput& input,
                                    const char* file_name, const uint8_t* content,
                                    uint64_t length);
  // The safe's options for the transfer, without compression: an object from memory is never
  // sent compressed.
  static void ApplySafeOptions(LocalTransferFileInfo& transfer, const SNBGSafeDetails& details);
};

#endif  // NIMBRASERVER_OPERATIONS_CNBSTSSVCSTOREOBJECTMEM_H_
