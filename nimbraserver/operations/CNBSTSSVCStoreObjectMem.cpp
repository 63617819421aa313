#include "nimbraserver/operations/CNBSTSSVCStoreObjectMem.h"

namespace {
constexpr uint32_t kCompressOption = 0x04;
}  // namespace

CNBSTSSVCStoreObjectMem::~CNBSTSSVCStoreObjectMem() = default;

void CNBSTSSVCStoreObjectMem::PrepareObjectTransfer(LocalTransferFileInfo& transfer,
                                                    PutFileInput& input, const char* file_name,
                                                    const uint8_t* content, uint64_t length) {
  transfer.iKind = kTransferMemory;
  transfer.LocalPath.AssignAscii("");
  transfer.HeaderFileName.AssignAscii(file_name != nullptr ? file_name : "");
  transfer.uOptions &= ~kCompressOption;
  if (content != nullptr && length > 0) {
    transfer.pMemory = const_cast<uint8_t*>(content);
    transfer.u64MemoryLength = length;
  }
  input.CreationDate = "0";
}

void CNBSTSSVCStoreObjectMem::ApplySafeOptions(LocalTransferFileInfo& transfer,
                                               const SNBGSafeDetails& details) {
  transfer.uOptions = static_cast<uint32_t>(details.Options) & ~kCompressOption;
}
