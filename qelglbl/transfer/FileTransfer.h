// FileTransfer: the reply callbacks that move a file on the block's data socket between the
// status loop and the end block of a file service call, and the local routines that prepare a
// resumed transfer and finish a received one.
//
//   LocalTransferFileInfo transfer;                       // qelglbl/transfer/FileTransferRecord.h
//   transfer.LocalPath.AssignAscii("/home/u/report.pdf");
//   ...
//   rc = UXRSServ(context, stub, put_text, 0, &out, &SendFileCallback, &transfer, 21, nullptr);
//   rc = UXRSServ(context, stub, get_text, 0, &out, &ReceiveFileCallback, &transfer, 20, nullptr);
//   if (rc == 0) rc = FinishReceivedFile(&transfer, block->szErrorText);
//
// Wire: the file header (message 97, sealed), with flag 0x04 the initial chaining value, then
// the data blocks (plain bytes on the socket: they are encrypted with the file key), an
// acknowledgement of 20 bytes of 0xAB after every iRecordsPerSend blocks, the file trailer
// (message 98, sealed), the trailer's key material sent back sealed, and for a compressed file
// its offset table (messages 101, each acknowledged).
//
// A retrieve never writes over the local file before the transfer is proven: the data goes to a
// new temporary file (mkstemp, 0600) in the target's folder, which replaces the target only after
// the digest and the signature were checked (and, for a compressed file, after it was
// inflated), and only once the vault's final reply came (FinishReceivedFile). A failed retrieve leaves the old local file as it was and no partial file behind
// (except the partial file and resume record that a resumable retrieve keeps on purpose).
// Memory stays flat in the file's size: blocks are streamed in runs of at most iRecordsPerSend.
//
// The callbacks return 0, a transport code, or -1, with the block's szErrorText set.
#ifndef QELGLBL_FILETRANSFER_H_
#define QELGLBL_FILETRANSFER_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "qelglbl/requests/BUNDLEINFO.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transfer/FileTransferRecord.h"

// The store ("PutFile", "WriteFileBlockServ", ...). |callbackData| is the
// LocalTransferFileInfo. A kind-0 store reads pStream, or opens LocalPath itself when no stream
// is given; with option 0x04 it sends CompressedPath and, to a vault from 1.60 on, the offset
// table in OffsetTablePath.
int SendFileCallback(Comm_server_block* block, void* callbackData, BUNDLEREQUEST* request);
// The whole-file retrieve ("GetFile", ...). |callbackData| is the LocalTransferFileInfo.
// Kind 0: into a temporary file beside LocalPath, which waits in TransferFile with
// bPlaceAfterwards set once the checks passed, for FinishReceivedFile to move it over; with
// bKeepResumeData into TransferFile (updated in place on a resume) and its resume record, left
// there for FinishReceivedFile. Kind 1: into a new buffer in pMemory (delete[], wipe first).
// Kind 2: into pStream as it comes. Compressed data stays in TransferFile with
// bDecompressAfterwards set until FinishReceivedFile inflates it into place.
int ReceiveFileCallback(Comm_server_block* block, void* callbackData, BUNDLEREQUEST* request);
// A byte range of a file ("GetFileBlockServ"). |callbackData| is the TransferFileInfo: kind 1
// into a new buffer in pMemory (u64RangeLength must be given), otherwise into a new temporary file
// whose name goes into TransferFile (in the folder of TransferFile when it names one, else in the
// per-user temporary folder). The copy starts at the requested offset minus the returned start and
// holds at most u64RangeLength bytes (0: no limit) and never more than the data received.
int ReceiveFileBlockCallback(Comm_server_block* block, void* callbackData, BUNDLEREQUEST* request);

// What the vault reports of an interrupted store (the records of "GetTransferFileDetailsServ").
struct StoreResumeDetails {
  const char* pszFileName = nullptr;  // the name the partial store was begun under
  uint64_t u64FileSize = 0;           // the local file size its header carried
  uint64_t u64RecordsDone = 0;        // blocks the vault holds
  const uint8_t* pKeyBlob = nullptr;  // the header's 80-byte key field
  const uint8_t* pInitialVector = nullptr;
  int32_t iHashAlgorithmId = 0;
  // The vault's digest state after those blocks and the chaining value after the last of them;
  // null when the vault gave none (then nothing is compared).
  const uint8_t* pSavedHashState = nullptr;
  size_t uSavedHashStateLength = 0;
  const uint8_t* pLastVector = nullptr;
};

// Rebuilds the cipher and digest state of a store interrupted after details.u64RecordsDone
// blocks by encrypting the first blocks of the local data at |path| again. It resumes only onto
// the same upload: the vault's file name must be the one being stored, its file size that of the
// local file (transfer->u64LocalFileSize, else the length of |path|), and the rebuilt digest
// state and chaining value must equal the vault's. 0 ready (the transfer's resume members set),
// 1 the local data does not match ("QELPE279E Resume failed - Invalid partial data.\n") or a
// crypto failure after the key was built, 2 the user stopped the replay, -1 a crypto failure
// before. |measureFile| makes the progress total the file's length.
int PrepareResumedStore(const char* path, const StoreResumeDetails& details, int measureFile,
                        LocalTransferFileInfo* transfer, const BINVERSIONINFO* vaultVersion,
                        uint32_t symmetricAlgorithm, char* errorText);

// Loads the resume record of |localPath| (the path with "md.tmp" appended) into |transfer|:
// false when a valid record was loaded (records done, chaining value, initial vector, digest
// state; bResume set), true otherwise. A record that claims more blocks than the partial file
// at |localPath| holds is not valid. The copy read is wiped.
bool ReadResumeRecord(const char* localPath, LocalTransferFileInfo* transfer);

// Puts a retrieved file into place: inflates a compressed TransferFile (bDecompressAfterwards)
// into a temporary file beside LocalPath, or takes the checked file of a whole retrieve
// (bPlaceAfterwards) or the partial file of a resumable retrieve, and renames it over
// LocalPath; then removes the transfer file and its resume record. Nothing to do after a
// retrieve into memory or a stream: 0. 0, or -1 with "QELCM030S" (inflation)
// or "QELCM088E" (move) in |errorText|; LocalPath is left as it was on failure.
// |accept|, when given, is asked about the file just before it replaces LocalPath, with the
// path it waits at: a non-zero answer (the refusal's text in |errorText|) wipes it with the
// transfer file and its resume record, leaves LocalPath as it was and is returned.
int FinishReceivedFile(LocalTransferFileInfo* transfer, char* errorText,
                       const std::function<int(const char* ready_path)>& accept = nullptr);
// After a retrieve call that failed: wipes and forgets a checked file that was waiting for
// FinishReceivedFile (bPlaceAfterwards), so that LocalPath stays as it was and nothing is left.
void DiscardReceivedFile(LocalTransferFileInfo* transfer);

#endif  // QELGLBL_FILETRANSFER_H_
