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

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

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

#endif  // SERVICES_BLOCKWRITESTATE_H_
