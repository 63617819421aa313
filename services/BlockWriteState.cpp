// The flat form of a block write state (services/BlockWriteState.h).
#include "services/BlockWriteState.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMarkerAt = 0;
constexpr size_t kBytesWrittenAt = 4;
constexpr size_t kCurrentRecordAt = 12;
constexpr size_t kPendingLengthAt = 20;
constexpr size_t kPendingAt = 24;
constexpr size_t kHashStateAt = 504;
constexpr size_t kKeyMaterialAt = 1224;
constexpr size_t kLastIVAt = 1304;
constexpr size_t kTransferFlagsAt = 1320;
constexpr size_t kSafeKeyBlobAt = 1324;
constexpr size_t kKeyKindAt = 1404;
constexpr size_t kSummaryAt = 1408;
constexpr size_t kFlagsAt = 1620;
static_assert(kFlagsAt + 1 <= kWriteStateFixedSize, "write state layout");
static_assert(kHashStateAt == kPendingAt + 480 && kKeyMaterialAt == kHashStateAt + 720 &&
                  kSummaryAt + kFileSummarySize == kFlagsAt,
              "write state layout");

void PutLe(uint8_t* at, uint64_t value, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint64_t GetLe(const uint8_t* at, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    value |= static_cast<uint64_t>(at[i]) << (8 * i);
  }
  return value;
}

}  // namespace

void BlockWriteStateToBytes(const BlockWriteState& state, CNBGDestructableBuffer& out) {
  CNBGI18NString& named = const_cast<CNBGI18NString&>(state.AccumulatedPath);
  const char* path = named.IsEmpty() ? "" : named.GetUTF8();
  const size_t path_len = std::min(std::strlen(path), kWriteStatePathRoom - 1);
  const size_t size = kWriteStateFixedSize + path_len + 1;
  CNBGDestructableBuffer bytes(static_cast<uint32_t>(size));
  uint8_t* p = bytes.GetData();
  PutLe(p + kMarkerAt, static_cast<uint32_t>(state.iMarker), 4);
  PutLe(p + kBytesWrittenAt, static_cast<uint64_t>(state.i64BytesWritten), 8);
  PutLe(p + kCurrentRecordAt, static_cast<uint64_t>(state.i64CurrentRecord), 8);
  PutLe(p + kPendingLengthAt, state.uPendingLength, 4);
  std::memcpy(p + kPendingAt, state.PendingRecord, sizeof state.PendingRecord);
  std::memcpy(p + kHashStateAt, state.SavedHashState, sizeof state.SavedHashState);
  std::memcpy(p + kKeyMaterialAt, state.KeyMaterial, sizeof state.KeyMaterial);
  std::memcpy(p + kLastIVAt, state.LastIV, sizeof state.LastIV);
  PutLe(p + kTransferFlagsAt, state.uTransferFlags, 4);
  std::memcpy(p + kSafeKeyBlobAt, state.SafeKeyBlob, sizeof state.SafeKeyBlob);
  PutLe(p + kKeyKindAt, static_cast<uint32_t>(state.iKeyKind), 4);
  std::memcpy(p + kSummaryAt, state.FileSummary, sizeof state.FileSummary);
  p[kFlagsAt] = state.uFlags;
  std::memcpy(p + kWriteStateFixedSize, path, path_len);
  out = bytes;
}

bool BlockWriteStateFromBytes(std::span<const uint8_t> bytes, BlockWriteState& out) {
  out.Wipe();
  if (bytes.size() < kWriteStateFixedSize + 1 ||
      bytes.size() > kWriteStateFixedSize + kWriteStatePathRoom || bytes.back() != 0) {
    return false;
  }
  const uint8_t* p = bytes.data();
  const uint32_t pending = static_cast<uint32_t>(GetLe(p + kPendingLengthAt, 4));
  if (pending >= sizeof out.PendingRecord) {
    return false;
  }
  out.iMarker = static_cast<int32_t>(GetLe(p + kMarkerAt, 4));
  out.i64BytesWritten = static_cast<int64_t>(GetLe(p + kBytesWrittenAt, 8));
  out.i64CurrentRecord = static_cast<int64_t>(GetLe(p + kCurrentRecordAt, 8));
  out.uPendingLength = pending;
  std::memcpy(out.PendingRecord, p + kPendingAt, sizeof out.PendingRecord);
  std::memcpy(out.SavedHashState, p + kHashStateAt, sizeof out.SavedHashState);
  std::memcpy(out.KeyMaterial, p + kKeyMaterialAt, sizeof out.KeyMaterial);
  std::memcpy(out.LastIV, p + kLastIVAt, sizeof out.LastIV);
  out.uTransferFlags = static_cast<uint32_t>(GetLe(p + kTransferFlagsAt, 4));
  std::memcpy(out.SafeKeyBlob, p + kSafeKeyBlobAt, sizeof out.SafeKeyBlob);
  out.iKeyKind = static_cast<int32_t>(GetLe(p + kKeyKindAt, 4));
  std::memcpy(out.FileSummary, p + kSummaryAt, sizeof out.FileSummary);
  out.uFlags = p[kFlagsAt];
  const char* path = reinterpret_cast<const char*>(p + kWriteStateFixedSize);
  if (std::strlen(path) != bytes.size() - kWriteStateFixedSize - 1) {
    out.Wipe();
    return false;
  }
  if (*path != '\0') {
    out.AccumulatedPath.AssignUTF8(path);
  }
  return out.i64BytesWritten >= 0 && out.i64CurrentRecord >= 0 ? true : (out.Wipe(), false);
}
