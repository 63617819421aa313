// FileTransferRecord: the description of one file transfer that a file service stub hands to the
// transfer callbacks (qelglbl/transfer/FileTransfer.h), and the constants of the transfer's wire
// format.
//
// A file travels in blocks of 480 bytes, each encrypted with a per-file key in chained mode. For
// the digest (and for the vault) a block is a 508-byte record: the chaining value in effect for
// the block (the cipher's block size b of bytes), the 480 bytes of ciphertext, and 28 - b zero
// bytes. The vault acknowledges every run of records with 20 bytes of 0xAB.
//
//   LocalTransferFileInfo transfer;
//   transfer.iKind = kTransferLocalFile;
//   transfer.LocalPath.AssignAscii("/home/u/report.pdf");
//   transfer.HeaderFileName.AssignAscii("report.pdf");
//   transfer.iKeyMode = kTransferKeyExported;
//   UXRSServ(context, stub, text, 0, &out, &SendFileCallback, &transfer, 21, nullptr);
//
// The record owns nothing that it points to (streams, memory buffers, the trailer record) except
// the saved hash context, which it frees. Every member that held key material, a chaining value
// or plain file data is wiped when the record goes (and by WipeTransferSecrets).
#ifndef QELGLBL_FILETRANSFERRECORD_H_
#define QELGLBL_FILETRANSFERRECORD_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "crypto/tscrypto_hash.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

// Plain bytes per block and the record a block makes for the digest and for old vaults.
inline constexpr size_t kTransferBlockSize = 480;
inline constexpr size_t kTransferRecordSize = 508;
// Room in a record for the chaining value: 28 bytes (b of them used, the rest zero).
inline constexpr size_t kTransferRecordChainRoom = kTransferRecordSize - kTransferBlockSize;
// Blocks read from a source at a time (28800 bytes).
inline constexpr size_t kTransferReadBlocks = 60;
// An exported or wrapped file key, and the chaining value kept for a resume.
inline constexpr size_t kTransferKeyBlobSize = 80;
inline constexpr size_t kTransferVectorSize = 16;
// The key digest of a wrapped key, the file digest and the file signature.
inline constexpr size_t kTransferDigestSize = 64;
// The acknowledgement: 20 bytes of 0xAB, sent plain.
inline constexpr size_t kTransferAckSize = 20;
inline constexpr uint8_t kTransferAckByte = 0xAB;
// The key material of the trailer, sent back sealed as the key confirmation.
inline constexpr size_t kTransferKeyMaterialSize = 80;
// Records announced in one offset-table chunk per record of a run (480 / 16).
inline constexpr size_t kOffsetEntriesPerRecord = 30;

// The resume record file of a retrieve: the transfer file's path with "md.tmp" appended. 764
// bytes, numbers in host order (little-endian):
//   u32 35624 | u64 records received | 720 bytes saved hash state | 16 bytes chaining value
//   after the last record | 16 bytes initial chaining value
inline constexpr char kResumeRecordSuffix[] = "md.tmp";
inline constexpr uint32_t kResumeRecordMagic = 35624;
inline constexpr size_t kResumeHashStateSize = 720;
inline constexpr size_t kResumeRecordSize = 4 + 8 + kResumeHashStateSize + 16 + 16;
static_assert(kResumeRecordSize == 764, "resume record layout");
// The offset-table file beside a compressed file: u32 entry count, then 16 bytes per entry.
inline constexpr char kOffsetTableSuffix[] = ".ot";

// Bits of the file header's flags (message 97, and of the file block header, message 102).
inline constexpr uint32_t kFileFlagCompressed = 0x01;       // the receiver inflates it afterwards
inline constexpr uint32_t kFileFlagSigned = 0x02;           // the trailer's signature is checked
inline constexpr uint32_t kFileFlagVectorOnce = 0x04;       // one chaining value, 480-byte blocks
inline constexpr uint32_t kFileFlagOffsetTableSent = 0x08;  // the store's offset table follows
inline constexpr uint32_t kFileFlagFirstBlocksOnly = 0x10;  // only four blocks are encrypted
inline constexpr uint32_t kFileFlagOffsetTableBack = 0x20;  // the vault's offset table follows
inline constexpr uint32_t kFileFlagVirusFree = 0x40;

// Where the data comes from or goes to.
enum : int32_t {
  kTransferLocalFile = 0,       // LocalPath (a store reads pStream when the stub opened it)
  kTransferMemory = 1,          // pMemory / uMemoryLength; a retrieve allocates the buffer
  kTransferGivenFile = 2,       // pStream, opened by the stub, used as it is
  kTransferMemoryThenFile = 3,  // a store sends pMemory, then the rest of pStream
  kTransferEmptyFile = 4,       // a store that creates an empty file on the vault: no data
};

// How the file key travels in the file header's key field.
enum : int32_t {
  kTransferKeyExported = 1,  // an exported key blob (a legacy 16-byte key up to vault 2.0)
  kTransferKeyWrapped = 2,   // encrypted with the wrapping key, beside its 64-byte digest
  kTransferKeyWrappedAlt = 3,
  kTransferKeySession = 4,  // the session's key material; the digest covers plain blocks
};

// The file trailer and its offset-entry count, for a caller that asks for them.
struct FileTrailerRecord {
  WireFileTrailer Trailer = {};
  int32_t iOffsetEntries = 0;
};

// The file part of a transfer; used alone as the read state of a byte-range retrieve.
struct TransferFileInfo {
  TransferFileInfo() = default;
  TransferFileInfo(const TransferFileInfo&) = delete;
  TransferFileInfo& operator=(const TransferFileInfo&) = delete;
  ~TransferFileInfo();

  int32_t iKind = kTransferLocalFile;
  // The caller's open stream (kinds 0, 2 and 3 of a store; kind 2 of a retrieve).
  FILE* pStream = nullptr;
  // The intermediate local file: the partial file of a resumable retrieve, the received
  // compressed data, or the temporary file of a byte range (set by the callback then).
  CNBGI18NString TransferFile;
  // A memory source (store) or the buffer a retrieve allocated (released with delete[] by the
  // caller after wiping).
  uint8_t* pMemory = nullptr;
  uint64_t u64MemoryLength = 0;

  int32_t iKeyMode = kTransferKeyExported;
  uint8_t WrappingKeyBlob[kTransferKeyBlobSize] = {};  // modes 2 and 3

  // What a retrieve learned from the header.
  uint32_t uHeaderFlags = 0;
  int32_t bCompressed = 0;            // the data arrived compressed (flag 0x01)
  int32_t bDecompressAfterwards = 0;  // FinishReceivedFile inflates TransferFile into place
  int32_t bPlaceAfterwards = 0;       // FinishReceivedFile moves the checked TransferFile there

  // Byte range: the range asked for, and what the callback wrote of it.
  uint64_t u64RangeOffset = 0;
  uint64_t u64RangeLength = 0;
  uint64_t u64RangeWritten = 0;
};

struct LocalTransferFileInfo : TransferFileInfo {
  LocalTransferFileInfo() = default;
  ~LocalTransferFileInfo();

  // The source of a store or the target of a retrieve.
  CNBGI18NString LocalPath;
  // A store's compressed copy and its offset-table file.
  CNBGI18NString CompressedPath;
  CNBGI18NString OffsetTablePath;
  // The file name of the header: the first when not empty, else the second.
  CNBGI18NString HeaderFileName;
  CNBGI18NString HeaderFileName2;

  // Bit 0x04: the store sends CompressedPath (made by CompressTransferFile).
  uint32_t uOptions = 0;
  uint64_t u64LocalFileSize = 0;
  int32_t bVirusFree = 0;

  // The data stays in its encrypted form (a file that goes on to another safe as it is). A
  // retrieve then writes the ciphertext as it arrives, up to the file's length, leaves the
  // padding of the last block in TailBlock, and the chaining value the file started from and
  // the key field as received in InitialVector and KeyBlob. A store sends such a file without
  // encrypting it again: the key from KeyBlob, the chaining value from InitialVector, the last
  // block padded with TailBlock (re-encrypted under a new key only when the key's algorithm is
  // not the session's).
  int32_t bPreEncrypted = 0;

  // Kind 3 with bKeepTailBlock: the last partial block is not sent but kept here for the
  // caller's next write (uTailLength bytes, below 480).
  int32_t bKeepTailBlock = 0;
  uint8_t TailBlock[kTransferBlockSize] = {};
  uint32_t uTailLength = 0;

  // Resume: the records already transferred and the state to continue from. A store keeps them
  // up to date after every acknowledgement when bKeepResumeData is set; a retrieve keeps them
  // in the resume record file.
  int32_t bResume = 0;
  int32_t bKeepResumeData = 0;
  uint64_t u64RecordsDone = 0;
  tscrypto_hash_ctx* pSavedHash = nullptr;  // owned
  uint8_t KeyBlob[kTransferKeyBlobSize] = {};
  uint8_t ChainingValue[kTransferVectorSize] = {};
  uint8_t InitialVector[kTransferVectorSize] = {};
  int32_t iHashAlgorithmId = 0;  // of the saved hash
  // With bResume: the source holds the blocks from u64RecordsDone on (a block write of an open
  // file continues the file's cipher and digest with new data) instead of the whole file.
  int32_t bSourceAtResumePoint = 0;

  FileTrailerRecord* pTrailer = nullptr;
};

// Wipes the key blobs, the chaining values and the tail block and frees the saved hash.
void WipeTransferSecrets(LocalTransferFileInfo* transfer);

// The header's file name: HeaderFileName when not empty, else HeaderFileName2 (UTF-8).
const char* TransferHeaderName(LocalTransferFileInfo* transfer);

#endif  // QELGLBL_FILETRANSFERRECORD_H_
