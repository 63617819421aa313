// BlockWriteState: the state of an unfinished block-wise write of an open file, carried by the
// write operations from the positioning of a write through its writes to the close of the file.
// It holds key material, a chaining value, a digest state and plain file bytes: every member is
// wiped when the state goes.
//
//   BlockWriteState state;                 // zeroed; kBlockWriteMarker once positioned
//   FileCloseInput in;  in.pWriteState = &state;   // Size and SendFileSummary come from it
#ifndef SERVICES_BLOCKWRITESTATE_H_
#define SERVICES_BLOCKWRITESTATE_H_

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

// The marker of a positioned write state.
inline constexpr int32_t kBlockWriteMarker = 1780;
// The file summary that the close sends, and the digest state the vault keeps.
inline constexpr size_t kFileSummarySize = 212;
inline constexpr size_t kBlockWriteHashStateSize = 720;
// Bit of the flag byte: the write position was taken from the end of the file.
inline constexpr uint8_t kWriteFromEndOfFile = 0x80;
// Bit of the transfer flags: the written data travels compressed.
inline constexpr uint32_t kBlockWriteCompressed = 0x04;

struct BlockWriteState {
  BlockWriteState() = default;
  BlockWriteState(const BlockWriteState&) = delete;
  BlockWriteState& operator=(const BlockWriteState&) = delete;
  ~BlockWriteState() { Wipe(); }

  // Zeroes every member (the path is emptied).
  void Wipe() {
    OPENSSL_cleanse(PendingRecord, sizeof PendingRecord);
    OPENSSL_cleanse(SavedHashState, sizeof SavedHashState);
    OPENSSL_cleanse(KeyMaterial, sizeof KeyMaterial);
    OPENSSL_cleanse(LastIV, sizeof LastIV);
    OPENSSL_cleanse(SafeKeyBlob, sizeof SafeKeyBlob);
    OPENSSL_cleanse(FileSummary, sizeof FileSummary);
    iMarker = 0;
    i64BytesWritten = 0;
    i64CurrentRecord = 0;
    uPendingLength = 0;
    uTransferFlags = 0;
    iKeyKind = 0;
    uFlags = 0;
    AccumulatedPath = CNBGI18NString();
  }

  int32_t iMarker = 0;
  int64_t i64BytesWritten = 0;
  int64_t i64CurrentRecord = 0;  // records of 480 bytes
  uint32_t uPendingLength = 0;   // 0 to 479
  uint8_t PendingRecord[480] = {};
  uint8_t SavedHashState[kBlockWriteHashStateSize] = {};
  uint8_t KeyMaterial[80] = {};
  uint8_t LastIV[16] = {};
  uint32_t uTransferFlags = 0;
  uint8_t SafeKeyBlob[80] = {};
  int32_t iKeyKind = 0;
  CNBGI18NString AccumulatedPath;
  uint8_t FileSummary[kFileSummarySize] = {};
  uint8_t uFlags = 0;
};

// The flat form of a write state that an open file's seek handle holds (and that a caller hands
// back in Base64): kWriteStateFixedSize bytes, numbers little-endian, then the accumulated path
// in UTF-8 and its terminating zero (at most kWriteStatePathRoom bytes with it).
//   0 marker | 4 bytes written (64) | 12 current block (64) | 20 pending length | 24 pending
//   bytes (480) | 504 digest state (720) | 1224 key material (80) | 1304 chaining value (16) |
//   1320 transfer flags | 1324 safe key blob (80) | 1404 key kind | 1408 file summary (212) |
//   1620 flag byte | 1621 zeros to 1780
inline constexpr size_t kWriteStateFixedSize = 1780;
inline constexpr size_t kWriteStatePathRoom = 257;

// Writes |state| into |out| (resized to the fixed part, the path and its zero).
void BlockWriteStateToBytes(const BlockWriteState& state, CNBGDestructableBuffer& out);
// Reads a write state from |bytes| into |out| (wiped first); false, with |out| wiped, when the
// bytes are not the length of a write state, the path has no terminating zero, or the pending
// length is not below 480.
bool BlockWriteStateFromBytes(std::span<const uint8_t> bytes, BlockWriteState& out);

#endif  // SERVICES_BLOCKWRITESTATE_H_
