// FileTransferRequests: what the file store and retrieve stubs ("GetFile", "PutFile", in
// services/VaultServiceStubs.h) share with their callers, and the local routines of the file
// services.
//
//   LocalTransferFileInfo transfer;          // qelglbl/transfer/FileTransferRecord.h
//   transfer.LocalPath.AssignAscii("/home/u/report.pdf");
//   transfer.HeaderFileName.AssignAscii("report.pdf");
//   PutFileInput in;
//   in.SafeName = "Finance"; in.Folder = "Root"; in.FileName = "report.pdf";
//   in.pTransfer = &transfer;
//   in.ContentPolicy = safe_policy;           // checked with the vault's virus-safe suffixes
//   int rc = PutFileRequest(context, &in);   // 0; -1, 2 or 3 with the block's error text
#ifndef SERVICES_FILETRANSFERREQUESTS_H_
#define SERVICES_FILETRANSFERREQUESTS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

#include "qelglbl/transport/Comm_server_block.h"

struct LocalTransferFileInfo;
struct TransferFileInfo;
struct UXRSRequestContext;

// The block's failure text in both its forms (the session layer reports the Unicode one when it
// has one), kept across a side request whose own failure is not the caller's.
class KeptFailureText {
 public:
  explicit KeptFailureText(const Comm_server_block& block) : unicode_(block.ErrorTextI18N) {
    std::memcpy(text_, block.szErrorText, sizeof text_);
  }
  void PutBack(Comm_server_block& block) const {
    std::memcpy(block.szErrorText, text_, sizeof text_);
    block.ErrorTextI18N.Assign(unicode_);
  }

 private:
  char text_[sizeof Comm_server_block::szErrorText];
  CNBGI18NString unicode_;
};

// The vault's open-file token (reply record 46), and what the store writes into the caller's
// token buffer: the token, then the content policy and the skip-content-check flag.
inline constexpr size_t kOpenFileTokenRecordSize = 134;
inline constexpr size_t kOpenFileTokenSize = kOpenFileTokenRecordSize + 4 + 4;
// The direct-access mode that asks for a direct-access store (1: no).
inline constexpr int32_t kDirectAccessYes = 2;
// The CIFS attributes sent when the caller gave none.
inline constexpr int64_t kNoCIFSAttributes = 496;

// A new unique temporary file name in the agent's temporary folder into |out|: 1, or 0 (|out|
// unchanged) when none can be made.
int MakeTempFileName(CNBGI18NString& out);
// A byte range of a file kept compressed, as a block read received it (the state's TransferFile
// holds the compressed data): inflated from |skip| bytes of the inflated data on, at most |limit|
// bytes, into a new temporary file that TransferFile names afterwards (u64RangeWritten its
// length); the compressed file is wiped. 0, or the expansion's result (1 a system error, kept in
// errno; 2 cancelled; zlib's code), nothing left behind then.
int InflateReceivedRange(TransferFileInfo& state, int64_t skip, int64_t limit);
// The first bytes (at most |limit|) of the range a block read left in the state's TransferFile
// into a new buffer (pMemory, u64MemoryLength; wipe it, then delete[]); the file is wiped. 0, or
// -1 when it cannot be read.
int TakeRangeIntoMemory(TransferFileInfo& state, uint64_t limit);
// Unlocks the file after a failed transfer ("UnLockFileServ"); the block's failure text stays.
void UnlockFileKeepingText(UXRSRequestContext* context, const char* safe_name,
                           const char* folder_name, const char* file_name);
// The content check of a byte range that the file at |path| holds (or, with |data|, the
// |data_len| bytes there), from |offset| of the file |object_name| (whose name chooses the rule),
// under the safe's |policy| with the vault's virus-safe suffixes, as a retrieve's (|storing| 0)
// or a store's (1). 0 accepted; else -1 with the refusal's text in the block (a position counted
// in the whole file).
int CheckRangeContent(UXRSRequestContext* context, const char* path, const uint8_t* data,
                      uint64_t data_len, uint32_t policy, int64_t offset, const char* object_name,
                      int storing = 0);
// Overwrites the regular file at |path| with zeros in blocks of 4,096 bytes and removes it; a
// link at the path is not followed. The path's length, or -1 when the file cannot be opened
// for writing or its size read (nothing is changed then).
int WipeLocalFile(CNBGI18NString& path);
// True when a file can be created in the folder of |path|: a probe file is made and removed.
bool FolderTakesNewFile(const std::string& path);
// Why a retrieved file cannot be put at |path|, or "" when it can: "it is a folder", "it is not
// a regular file" (a FIFO, a device or a socket, which the file would replace), "the folder F
// does not exist", "F is not a folder", or the system's reason why F takes no new file. A link
// at |path| is replaced, never written through, so it is no problem here.
std::string LocalTargetProblem(const std::string& path);
// 1 when |text| begins with "QELPE278E" (exactly) and holds "code = 1": the vault's answer that
// the file is in the staging area already; else 0.
int IsFileExistsInStagingAreaError(const char* text);

// The compressed copy of a local file that is about to be sent, for a transfer whose options
// ask for it (0x04): the local file compressed into the transfer file (a new temporary name
// when the transfer names none) with its offset table beside it ("<transfer file>.ot"). 0 when
// nothing was to be done or the copy is ready; -1 with the block's error text otherwise
// (QELCM031S without a temporary name; for a failed compression, which leaves neither file,
// QELCM030S with the system's error, its disk-full line, or "Operation was canceled by user").
int CompressObjectForTransfer(Comm_server_block& block, LocalTransferFileInfo& transfer);

#endif  // SERVICES_FILETRANSFERREQUESTS_H_
