// The stubs of the block-mode file services (services/FileBlockServices.def): the open of a
// file on the vault, the read of a byte range of it, its close, and the transfer details of an
// interrupted store.
//
// What these stubs do beyond the table's request:
// - The open refuses, before anything is sent, a content policy that block mode cannot apply
//   (the virus-free policy) and a file name that the safe's file-type rules refuse.
// - A byte range comes on the data connection (ReceiveFileBlockCallback), or inside the reply
//   itself as a direct-read block (record 49 and the blocks after the reply records), which the
//   stub checks against the record's values and digest and decrypts. Either way it lands in a
//   temporary file of the transfers (the read state's TransferFile): from the requested offset
//   on, never more than was asked for or received; a read into memory takes it from there.
// - A block of a file kept compressed arrives as the compressed data from its start (a deflate
//   stream cannot be entered in its middle); it is inflated from the requested offset on, at
//   most the requested size, and the inflated bytes are checked under the token's content
//   policy. With the no-inflate flag it is left as it came, the read state marked compressed
//   and its u64RangeOffset telling where the range starts in the inflated data.
// - A read that fails after the vault answered (the block, its inflation or its check), or that
//   the user cancelled, unlocks the file; the read's failure text stays.
// - A token renewed by the vault (record 46 of a reply) replaces the caller's token; the
//   content policy and the skip-content-check flag after it stay.
#include <openssl/crypto.h>

#include <cstdarg>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/nbos_text.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "qelglbl/transfer/FileTransferSupport.h"
#include "qelglbl/transport/TransferCompression.h"
#include "qelglbl/transport/UICallbacks.h"
#include "services/FileBlockSupport.h"
#include "services/FileTransferRequests.h"
#include "services/StubRequestText.h"
#include "services/StubValues.h"
#include "services/VaultServiceStubs.h"
#include "services/contentcheck/ScanFileContent.h"

namespace {

constexpr int32_t kSizeChangesRecordType = 53;
constexpr int32_t kDirectReadRecordType = 49;
// Options of a direct-read block: compressed data, records without a chaining value of their own.
constexpr int32_t kDirectReadCompressed = 0x01;
// Direct read is chosen by itself only for blocks up to this size, from vault 2.0 on.
constexpr int32_t kDirectReadLimit = 0x30000;
constexpr BINVERSIONINFO kVaultVersion2_0 = {2, 0, kBinVersionAnyPart, kBinVersionAnyPart};
// Bit of the close options: the write was positioned at the end of the file.
constexpr int64_t kCloseAfterWriteAtEnd = 0x08;

}  // namespace

// The row values (read by the definition pass below).
namespace {

// The name at the start of the file record buffer (bounded by it), else |name|.
std::string OpenedFileNameText(const std::vector<uint8_t>* record, const char* name) {
  if (record != nullptr && !record->empty() && record->front() != 0) {
    const auto* begin = reinterpret_cast<const char*>(record->data());
    return std::string(begin, ::strnlen(begin, record->size()));
  }
  return name != nullptr ? name : "";
}

CNBGI18NString* OrEmpty(CNBGI18NString* text) {
  static thread_local CNBGI18NString empty;
  return text != nullptr ? text : &empty;
}

// The token as OpenFileToken sends it: 268 upper-case hexadecimal characters.
std::string TokenHexText(const uint8_t* token) {
  uint8_t zeros[kOpenFileTokenRecordSize] = {};
  std::string hex(2 * kOpenFileTokenRecordSize, '0');
  nbos_bin_to_hex(token != nullptr ? token : zeros, hex.data(), kOpenFileTokenRecordSize);
  return hex;
}

using file_block::TokenContentPolicy;
using file_block::TokenSkipsContentCheck;

// The pacing of the block reads and writes alike: the store chunk value in the high half, the
// records per send in the low.
StubWordPair BlockPacing(const StubRequestWriter& w) {
  const Comm_server_block& block = w.Block();
  return StubWordPair{block.iRecordsPerSend, block.iRecordsCount3};
}

bool UsesDirectRead(const StubRequestWriter& w, const GetFileBlockInput& in) {
  if (in.DirectReadMode == 0 || in.DirectReadMode == 1) {
    return in.DirectReadMode == 1;
  }
  return !BinVersionIsOlder(w.VaultVersion(), kVaultVersion2_0) && in.BlockSize <= kDirectReadLimit;
}

int64_t CloseOptionsOf(const FileCloseInput& in) {
  int64_t options = in.CloseOptions;
  if (in.pWriteState != nullptr && (in.pWriteState->uFlags & kWriteFromEndOfFile) != 0) {
    options |= kCloseAfterWriteAtEnd;
  }
  return options;
}

// The write's file summary as 424 hexadecimal characters (zeros without a write state).
std::string FileSummaryHexText(const BlockWriteState* state) {
  uint8_t zeros[kFileSummarySize] = {};
  std::string hex(2 * kFileSummarySize, '0');
  nbos_bin_to_hex(state != nullptr ? state->FileSummary : zeros, hex.data(), kFileSummarySize);
  return hex;
}

}  // namespace

#define NB_SERVICE_AREA "services/FileBlockServices.def"
#include "services/VaultServiceStubDefine.inc"

namespace {

using file_block::Fail;
using file_block::FirstRecordOf;
using file_block::kTokenRecordType;
using file_block::RenewToken;
using file_block::SendBlockRequest;
using file_block::TakeFileRecord;

}  // namespace

int FileOpenRequest(UXRSRequestContext* context, FileOpenInput* input) {
  Comm_server_block& block = *context->pBlock;
  FileOpenInput& in = *input;
  if (in.SkipContentCheck == 0 && in.ContentPolicy != 0) {
    if (in.ContentPolicy == kPolicyVirusFree) {
      return Fail(block, -1, QelMsg::BlockModeScanNotSupported);
    }
    const std::string name = OpenedFileNameText(in.pFileRecord, in.FileName);
    if (IsFileTypeAllowed(in.ContentPolicy, name.c_str(), context->pOwner, &block) == 0) {
      ScanResultToMessage(static_cast<int32_t>(0x83040007), 1, in.ContentPolicy, -1, 0,
                          block.szErrorText, sizeof block.szErrorText, name.c_str());
      return -1;
    }
  }
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  int rc = SendBlockRequest(context, kStub_FileOpen, &StubEntry<FileOpenInput, &FileOpenRequest>,
                            in, &BuildFileOpenRequest, nullptr, nullptr, &reply);
  if (rc == 0) {
    TakeFileRecord(reply, in.pFileRecord);
    if (in.pToken != nullptr) {
      const std::span<const uint8_t> token = FirstRecordOf(reply, kTokenRecordType);
      if (token.size() < kOpenFileTokenRecordSize) {
        rc = Fail(block, -1, QelMsg::QELCM039S);
      } else {
        std::memcpy(in.pToken, token.data(), kOpenFileTokenRecordSize);
        const int32_t policy = static_cast<int32_t>(in.ContentPolicy);
        std::memcpy(in.pToken + kOpenFileTokenRecordSize, &policy, 4);
        std::memcpy(in.pToken + kOpenFileTokenRecordSize + 4, &in.SkipContentCheck, 4);
      }
    }
  }
  FreeServiceOutput(&reply);
  return rc;
}

namespace {

// A byte buffer that is wiped before it is released.
struct WipedBytes {
  explicit WipedBytes(size_t n) : bytes(n, 0) {}
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

// Forgets and wipes the range's temporary file.
void DropRangeFile(TransferFileInfo& state) {
  if (!state.TransferFile.IsEmpty()) {
    WipeTransferFile(state.TransferFile.GetUTF8());
    state.TransferFile = CNBGI18NString();
  }
  state.u64RangeWritten = 0;
}

// |bytes| into a new temporary file of the transfers, which the state names. 0, or 2 with
// QELCM031S naming the path that could not be made.
int WriteRangeFile(Comm_server_block& block, TransferFileInfo& state,
                   std::span<const uint8_t> bytes) {
  std::string path;
  std::string tried;
  FILE* out = CreateTransferTempFile("", &path, &tried);
  if (out == nullptr) {
    const int error = errno;
    return Fail(block, 2, QelMsg::QELCM031S, tried.c_str(), error);
  }
  state.TransferFile.AssignAscii(path.c_str());
  const bool written = (bytes.empty() || WriteAll(out, bytes.data(), bytes.size()));
  if (std::fclose(out) != 0 || !written) {
    DropRangeFile(state);
    return Fail(block, -1, QelMsg::WriteFileError);
  }
  state.u64RangeWritten = bytes.size();
  return 0;
}

// The direct-read block of |reply| into the state's temporary file: of a plain file the
// range's bytes, of a compressed one its compressed data (the state marked compressed, and
// |*out_inflated_start| where that data starts in the inflated file). Every value of record 49
// must agree with the others, with the blocks that came and with the offset asked for.
int TakeDirectRead(Comm_server_block& block, const GetFileBlockInput& in,
                   const UXRSServiceOutput& reply, TransferFileInfo& state,
                   int64_t* out_inflated_start) {
  WireDirectReadBlock record;
  std::memset(&record, 0, sizeof record);
  const std::span<const uint8_t> found = FirstRecordOf(reply, kDirectReadRecordType);
  if (found.size() < sizeof record) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  std::memcpy(&record, found.data(), sizeof record);
  const std::span<const uint8_t> data(reply.pData + reply.uDataLength, reply.uRawLength);
  WipedBytes plain(data.size());
  size_t plain_len = 0;
  int rc = record.i64TotalTransferSize == 0 && data.empty()
               ? 0
               : DecryptDirectReadBlock(&block, record, state, data, plain.bytes.data(),
                                        plain.bytes.size(), &plain_len);
  const bool compressed = (record.iOptions & kDirectReadCompressed) != 0;
  const int64_t from = record.iCompBlockOffset;
  const int64_t length = compressed ? record.iCompBlockLength : record.iDataLength;
  if (rc == 0 &&
      (from < 0 || from >= static_cast<int64_t>(kTransferBlockSize) || length < 0 ||
       record.iDataLength < 0 || record.i64InitialDataOffset < 0 ||
       from + length > static_cast<int64_t>(plain_len) ||
       (compressed ? record.i64InitialDataOffset > in.BlockOffset
                   : length > 0 && record.i64InitialDataOffset + from != in.BlockOffset))) {
    rc = Fail(block, -1, QelMsg::QELCM039S);
  }
  if (rc == 0) {
    rc = WriteRangeFile(block, state,
                        std::span<const uint8_t>(plain.bytes.data() + from,
                                                 static_cast<size_t>(length)));
  }
  if (rc == 0) {
    state.bCompressed = compressed ? 1 : 0;
    *out_inflated_start = compressed ? record.i64InitialDataOffset : in.BlockOffset;
  }
  OPENSSL_cleanse(&record, sizeof record);
  return rc;
}

}  // namespace

int InflateReceivedRange(TransferFileInfo& state, int64_t skip, int64_t limit) {
  std::string path;
  FILE* out = CreateTransferTempFile("", &path);
  if (out == nullptr) {
    return 1;
  }
  int rc = DecompressTransferFileToStream(state.TransferFile, out, 1, skip, limit);
  int system_error = errno;
  const int64_t written = std::ftell(out);
  if (std::fclose(out) != 0 && rc == 0) {
    rc = 1;
    system_error = errno;
  }
  WipeTransferFile(state.TransferFile.GetUTF8());
  state.TransferFile.AssignAscii(path.c_str());
  state.bCompressed = 0;
  if (rc != 0 || written < 0) {
    DropRangeFile(state);
    errno = system_error;
    return rc != 0 ? rc : 1;
  }
  state.u64RangeWritten = static_cast<uint64_t>(written);
  return 0;
}

int TakeRangeIntoMemory(TransferFileInfo& state, uint64_t limit) {
  const uint64_t n = std::min(state.u64RangeWritten, limit);
  FILE* in = state.TransferFile.IsEmpty() ? nullptr : std::fopen(state.TransferFile.GetUTF8(), "rb");
  uint8_t* memory = in != nullptr ? new (std::nothrow) uint8_t[n > 0 ? n : 1] : nullptr;
  const bool read = memory != nullptr && ReadUpTo(in, memory, static_cast<size_t>(n)) ==
                                             static_cast<int64_t>(n);
  if (in != nullptr) {
    std::fclose(in);
  }
  DropRangeFile(state);
  if (!read) {
    if (memory != nullptr) {
      OPENSSL_cleanse(memory, static_cast<size_t>(n));
      delete[] memory;
    }
    return -1;
  }
  state.pMemory = memory;
  state.u64MemoryLength = n;
  state.u64RangeWritten = n;
  return 0;
}

int GetFileBlockRequest(UXRSRequestContext* context, GetFileBlockInput* input) {
  Comm_server_block& block = *context->pBlock;
  GetFileBlockInput& in = *input;
  TransferFileInfo* state = in.pReadState;
  if (state == nullptr ||
      (state->iKind != kTransferMemory && state->pStream == nullptr && in.NoInflate == 0)) {
    return Fail(block, 2, QelMsg::CannotOpenWorkspace);
  }
  if (in.BlockOffset < 0 || in.BlockSize < 0) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  bool direct = false;
  {
    StubRequestWriter probe(block, kStub_GetFileBlock);
    direct = UsesDirectRead(probe, in);
  }
  // The range is received into a temporary file whatever its target: a compressed block's
  // length says nothing of the range's, so no limit of the caller's bounds it on the way.
  const int32_t target = state->iKind;
  state->u64RangeOffset = static_cast<uint64_t>(in.BlockOffset);
  state->u64RangeLength = 0;
  state->u64RangeWritten = 0;
  state->bCompressed = 0;
  int64_t inflated_start = 0;
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  int rc = 0;
  if (direct) {
    rc = SendBlockRequest(context, kStub_GetFileBlock,
                          &StubEntry<GetFileBlockInput, &GetFileBlockRequest>, in,
                          &BuildGetFileBlockRequest, nullptr, nullptr, &reply);
  } else {
    state->iKind = kTransferLocalFile;
    rc = SendBlockRequest(context, kStub_GetFileBlock,
                          &StubEntry<GetFileBlockInput, &GetFileBlockRequest>, in,
                          &BuildGetFileBlockRequest, &ReceiveFileBlockCallback, state, &reply);
    state->iKind = target;
  }
  const bool call_done = rc == 0;
  if (rc == 0 && direct) {
    rc = TakeDirectRead(block, in, reply, *state, &inflated_start);
  }
  const uint32_t policy = static_cast<uint32_t>(TokenContentPolicy(in.pToken));
  const bool check = policy != 0 && TokenSkipsContentCheck(in.pToken) == 0;
  const std::string name = OpenedFileNameText(in.pFileRecord, in.UnlockFileName);
  if (rc == 0 && policy == kPolicyVirusFree) {
    rc = Fail(block, -1, QelMsg::BlockModeScanNotSupported);
  }
  bool left_compressed = false;
  if (rc == 0 && state->bCompressed != 0) {
    // The compressed data starts at the file's start, unless a direct read said otherwise.
    const int64_t skip = in.BlockOffset - inflated_start;
    if (in.NoInflate != 0) {
      state->u64RangeOffset = static_cast<uint64_t>(skip);
      state->iKind = kTransferLocalFile;  // the data waits in the temporary file
      left_compressed = true;
    } else if (const int inflated = InflateReceivedRange(*state, skip, in.BlockSize);
               inflated != 0) {
      FormatCompressionFailure(block.szErrorText, inflated, errno, name.c_str());
      rc = -1;
    } else if (check) {
      rc = CheckRangeContent(context, state->TransferFile.GetUTF8(), nullptr, 0, policy,
                             in.BlockOffset, name.c_str());
    }
  } else if (rc == 0 && check) {
    // A plain block alone cannot be checked under the safe's content policy.
    rc = Fail(block, -1, QelMsg::BlockScanFailed, name.c_str());
  }
  if (rc == 0 && target == kTransferMemory && !left_compressed &&
      TakeRangeIntoMemory(*state, static_cast<uint64_t>(in.BlockSize)) != 0) {
    rc = Fail(block, -1, QelMsg::ReadFileError);
  }
  if (rc == 0) {
    TakeFileRecord(reply, in.pFileRecord);
    RenewToken(reply, in.pToken);
    const std::span<const uint8_t> counter = FirstRecordOf(reply, kSizeChangesRecordType);
    if (in.pSizeChangesCounter != nullptr && counter.size() >= sizeof(int64_t)) {
      std::memcpy(in.pSizeChangesCounter, counter.data(), sizeof(int64_t));
    }
  } else {
    DropRangeFile(*state);
    state->bCompressed = 0;
  }
  FreeServiceOutput(&reply);
  if (rc != 0 && (call_done || (UICancelEnabled() && UICancelRequested()))) {
    UnlockFileKeepingText(context, in.SafeName, in.Folder,
                          OpenedFileNameText(in.pFileRecord, in.UnlockFileName).c_str());
  }
  return rc;
}

int FileCloseRequest(UXRSRequestContext* context, FileCloseInput* input) {
  FileCloseInput& in = *input;
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  const int rc = SendBlockRequest(context, kStub_FileClose,
                                  &StubEntry<FileCloseInput, &FileCloseRequest>, in,
                                  &BuildFileCloseRequest, nullptr, nullptr, &reply);
  if (rc == 0) {
    TakeFileRecord(reply, in.pFileRecord);
  }
  FreeServiceOutput(&reply);
  if (in.pWriteState != nullptr) {
    DropAccumulated(*in.pWriteState);
  }
  return rc;
}
