// The block writes of an open file (services/FileBlockServices.def): "SeekWriteFileBlockServ"
// positions a write and fills the block write state, "WriteFileBlockServ" sends whole 480-byte
// blocks of the pending bytes and the new data, continuing the file's cipher and digest from the
// state (the last write sends the rest). The close (services/FileBlockRequests.cpp) sends the
// size and summary of the write.
//
// What these stubs hold to:
// - Every value of the positioning reply is checked against the others and against the bytes
//   that came (the block's offsets, its length, the digest of its records); a reply that does
//   not add up fails and leaves no write state.
// - A failed write leaves the write state as it was before the call: the state is changed only
//   after the vault took the blocks.
// - The plain bytes and the key material pass only through buffers that are wiped.
// - A write sends the caller's bytes from memory or the whole of a local file (its bytes
//   streamed after the pending ones, never held at once).
// - Into a file kept compressed the positioning enters the gzip member that the offset falls
//   in: what the member holds before the offset is inflated into an accumulated file, which the
//   first write compresses again in front of its bytes; every write sends new gzip members,
//   whose bytes continue the compressed data. A local file is not written into such a file.
// - An accumulated file is read and wiped only when it lies in the transfers' folder: a seek
//   handle that a caller hands back names no other file.
// - Under a content policy (unless the open asked to skip the check) only data from memory into
//   a file kept compressed is written, each write's data checked first; nothing else is sent.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "keywords/WireMessages.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "qelglbl/transfer/FileTransferCipher.h"
#include "qelglbl/transfer/FileTransferSupport.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/TransferCompression.h"
#include "services/BlockWriteState.h"
#include "services/CompressedBlockWrite.h"
#include "services/FileBlockSupport.h"
#include "services/FileTransferRequests.h"
#include "services/StubRequestText.h"
#include "services/VaultServiceStubs.h"
#include "services/contentcheck/FileTypeRules.h"

namespace {

using file_block::Fail;
using file_block::FirstRecordOf;
using file_block::RenewToken;
using file_block::SendBlockRequest;
using file_block::TakeFileRecord;
using file_block::TokenContentPolicy;
using file_block::TokenSkipsContentCheck;

constexpr int32_t kDirectReadRecordType = 49;
constexpr int32_t kSeekWriteRecordType = 51;
// Options of a direct-read block: compressed data, records without a chaining value of their own.
constexpr int32_t kDirectReadCompressed = 0x01;
constexpr int32_t kDirectReadNoOwnVector = 0x04;
// Steps of the crypto failures ("QELCM027S").
constexpr int kStepKey = 99;
constexpr int kStepHash = 107;
constexpr int kStepSaveHash = 11;
constexpr int32_t kDataFromMemory = 1;
constexpr int32_t kDataFromLocalFile = 3;
constexpr BINVERSIONINFO kVault2_0 = {2, 0, 0xFFFF, 0xFFFF};

// A byte buffer that is wiped before it is released.
struct WipedBytes {
  explicit WipedBytes(size_t n) : bytes(n, 0) {}
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

template <typename T>
struct WipedRecord {
  WipedRecord() { std::memset(&value, 0, sizeof value); }
  ~WipedRecord() { OPENSSL_cleanse(&value, sizeof value); }
  T value;
};

}  // namespace

int DecryptDirectReadBlock(Comm_server_block* block, const WireDirectReadBlock& record,
                           const TransferFileInfo& state, std::span<const uint8_t> data,
                           uint8_t* out, size_t out_room, size_t* out_len) {
  *out_len = 0;
  const int mode = state.iKeyMode;
  const uint32_t sym = static_cast<uint32_t>(block->iSymAlgorithmId);
  TransferKey key;
  int rc = key.FromHeaderField(mode, record.FileKey, state.WrappingKeyBlob,
                               block->SessionKeyMaterial, sym,
                               CompareVaultVersion(block, kVault2_0) > 0);
  if (rc != 0) {
    return Fail(*block, -1, QelMsg::QELCM027S, rc, kStepKey);
  }
  const bool own_vector = mode != kTransferKeySession &&
                          (record.iOptions & kDirectReadNoOwnVector) == 0;
  ChainedBlockCipher cipher;
  if ((rc = cipher.Start(key.get(), false, record.IV)) != 0) {
    return Fail(*block, -1, QelMsg::QELCM027S, rc, kStepKey);
  }
  const size_t b = cipher.block_size();
  const size_t wire_record = kTransferBlockSize + (own_vector ? b : 0);
  if (record.i64TotalTransferSize < 0 ||
      static_cast<uint64_t>(record.i64TotalTransferSize) != data.size() ||
      data.size() % wire_record != 0 || data.size() / wire_record * kTransferBlockSize > out_room) {
    return Fail(*block, -1, QelMsg::QELCM039S);
  }
  TransferDigest digest;
  if (digest.Init(static_cast<uint32_t>(GetFileTransferVariant(block))) != 0) {
    return Fail(*block, -1, QelMsg::HashInitFailed);
  }
  uint8_t chain[kTransferVectorSize] = {};
  std::memcpy(chain, record.IV, b);
  const size_t records = data.size() / wire_record;
  for (size_t i = 0; i < records; ++i) {
    const uint8_t* record_start = data.data() + i * wire_record;
    const uint8_t* at = record_start;
    if (own_vector) {
      std::memcpy(chain, at, b);
      at += b;
      if ((rc = cipher.SetChain(chain)) != 0) {
        return Fail(*block, -1, QelMsg::DecryptionFailed);
      }
    }
    // The digest covers each record as it came: its chaining value when it carries one, and
    // its 480 bytes.
    if ((rc = digest.AddBytes(record_start, wire_record)) != 0) {
      return Fail(*block, -1, QelMsg::QELCM027S, rc, kStepHash);
    }
    if (cipher.Run(at, kTransferBlockSize, out + i * kTransferBlockSize) != 0) {
      OPENSSL_cleanse(out, out_room);
      return Fail(*block, -1, QelMsg::DecryptionFailed);
    }
    std::memcpy(chain, at + kTransferBlockSize - b, b);
  }
  uint8_t ours[kTransferDigestSize];
  size_t digest_len = 0;
  if (digest.Final(ours, &digest_len) != 0 ||
      CRYPTO_memcmp(ours, record.mdFileHash, sizeof ours) != 0) {
    OPENSSL_cleanse(out, out_room);
    return Fail(*block, -1, QelMsg::FileCorruptedInTransmission);
  }
  *out_len = records * kTransferBlockSize;
  return 0;
}


int FileSeekWriteRequest(UXRSRequestContext* context, FileSeekWriteInput* input) {
  Comm_server_block& block = *context->pBlock;
  FileSeekWriteInput& in = *input;
  BlockWriteState* ws = in.pWriteState;
  if (ws == nullptr || in.pReadState == nullptr || in.Offset < -1) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  DropAccumulated(*ws);
  ws->Wipe();
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  int rc = SendBlockRequest(context, kStub_FileSeekWrite,
                            &StubEntry<FileSeekWriteInput, &FileSeekWriteRequest>, in,
                            &BuildFileSeekWriteRequest, nullptr, nullptr, &reply);
  WipedRecord<WireDirectReadBlock> direct;
  WipedRecord<WireSeekWriteBlock> seek;
  const WireDirectReadBlock& dr = direct.value;
  const WireSeekWriteBlock& sw = seek.value;
  if (rc == 0) {
    const std::span<const uint8_t> d = FirstRecordOf(reply, kDirectReadRecordType);
    const std::span<const uint8_t> s = FirstRecordOf(reply, kSeekWriteRecordType);
    if (d.size() < sizeof direct.value || s.size() < sizeof seek.value) {
      rc = Fail(block, -1, QelMsg::QELCM039S);
    } else {
      std::memcpy(&direct.value, d.data(), sizeof direct.value);
      std::memcpy(&seek.value, s.data(), sizeof seek.value);
    }
  }
  const bool compressed = (dr.iOptions & kDirectReadCompressed) != 0;
  if (rc == 0 && compressed) {
    rc = PositionInCompressedFile(block, in, reply, dr, sw, ws);
  }
  // The positioning must add up: the write goes on at a block boundary, the partial block holds
  // the bytes between it and the offset, and the offset is the one asked for.
  const int64_t boundary = sw.i64CurrentRecord * static_cast<int64_t>(kTransferBlockSize);
  if (rc == 0 && !compressed && (sw.i64CurrentRecord < 0 ||
                  sw.i64CurrentRecord > INT64_MAX / static_cast<int64_t>(kTransferBlockSize) ||
                  dr.i64InitialDataOffset != boundary || dr.iDataLength < 0 ||
                  static_cast<size_t>(dr.iDataLength) >= kTransferBlockSize ||
                  (in.Offset >= 0 && in.Offset != boundary + dr.iDataLength) ||
                  static_cast<uint64_t>(dr.i64TotalTransferSize) != reply.uRawLength)) {
    rc = Fail(block, -1, QelMsg::QELCM039S);
  }
  if (rc == 0 && !compressed && dr.iDataLength > 0) {
    WipedBytes plain(kTransferBlockSize);
    size_t plain_len = 0;
    rc = DecryptDirectReadBlock(&block, dr, *in.pReadState,
                                std::span<const uint8_t>(reply.pData + reply.uDataLength,
                                                         reply.uRawLength),
                                plain.bytes.data(), plain.bytes.size(), &plain_len);
    if (rc == 0 && plain_len < static_cast<size_t>(dr.iDataLength)) {
      rc = Fail(block, -1, QelMsg::QELCM039S);
    }
    if (rc == 0) {
      std::memcpy(ws->PendingRecord, plain.bytes.data(), static_cast<size_t>(dr.iDataLength));
      ws->uPendingLength = static_cast<uint32_t>(dr.iDataLength);
    }
  }
  if (rc == 0) {
    ws->iMarker = kBlockWriteMarker;
    // Of a compressed file the bytes written so far are the offset in the inflated file.
    ws->i64BytesWritten = compressed ? dr.i64InitialDataOffset + dr.iDataLength : boundary;
    if (compressed) {
      ws->uTransferFlags |= kBlockWriteCompressed;
    } else {
      ws->uTransferFlags &= ~kBlockWriteCompressed;
    }
    ws->i64CurrentRecord = sw.i64CurrentRecord;
    std::memcpy(ws->KeyMaterial, dr.FileKey, sizeof ws->KeyMaterial);
    std::memcpy(ws->LastIV, sw.LastIV, sizeof ws->LastIV);
    std::memcpy(ws->SavedHashState, sw.StoredMdCtx, sizeof ws->SavedHashState);
    std::memcpy(ws->SafeKeyBlob, in.pReadState->WrappingKeyBlob, sizeof ws->SafeKeyBlob);
    ws->iKeyKind = in.pReadState->iKeyMode;
    if (in.Offset == -1) {
      ws->uFlags |= kWriteFromEndOfFile;
    }
    TakeFileRecord(reply, in.pFileRecord);
    RenewToken(reply, in.pToken);
  } else {
    DropAccumulated(*ws);
    ws->Wipe();
  }
  FreeServiceOutput(&reply);
  return rc;
}

namespace {

// The local file a write sends (descriptor kind 3), open for reading; closed with the object.
struct WriteSourceFile {
  ~WriteSourceFile() {
    if (file != nullptr) {
      std::fclose(file);
    }
  }
  FILE* file = nullptr;
  uint64_t size = 0;
};

// Opens |path| as the data of a write: a regular file, read from its start. 0, or the stub's
// failure (2 when it cannot be read).
int OpenWriteSource(Comm_server_block& block, const char* path, WriteSourceFile* out) {
  const int fd = path != nullptr && *path != '\0' ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    return FailOnLocalFile(block, 2, QelMsg::CannotOpenWorkspaceFile, path != nullptr ? path : "",
                         errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // A device or a pipe has no length to write, and /dev/zero would never end.
    return Fail(block, 2, QelMsg::LocalFileNotRegular, path);
  }
  out->file = ::fdopen(fd, "rb");
  if (out->file == nullptr) {
    ::close(fd);
    return FailOnLocalFile(block, 2, QelMsg::CannotOpenWorkspaceFile, path, errno);
  }
  out->size = static_cast<uint64_t>(st.st_size);
  return 0;
}

}  // namespace

int FileWriteRequest(UXRSRequestContext* context, FileWriteInput* input) {
  Comm_server_block& block = *context->pBlock;
  FileWriteInput& in = *input;
  BlockWriteState* ws = in.pWriteState;
  const bool from_file = in.DataKind == kDataFromLocalFile;
  if (!from_file && in.DataKind != kDataFromMemory) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  if (from_file && in.CompressedCopy != 0) {
    return Fail(block, 2, QelMsg::CannotOpenWorkspaceFile, in.DataPath != nullptr ? in.DataPath : "");
  }
  if (ws == nullptr || ws->iMarker != kBlockWriteMarker ||
      ws->uPendingLength >= kTransferBlockSize ||
      (!from_file && in.DataLength > 0 && in.pData == nullptr)) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  // Into a file kept compressed the data goes as gzip members: what the positioning inflated
  // of the member it entered (the accumulated file) and the new bytes are compressed into a
  // temporary file, which is then sent after the pending bytes like a local file.
  const bool compress = (ws->uTransferFlags & kBlockWriteCompressed) != 0;
  const int64_t policy = TokenContentPolicy(in.pToken);
  if (policy != 0 && TokenSkipsContentCheck(in.pToken) == 0) {
    if (policy == static_cast<int64_t>(kPolicyVirusFree)) {
      return Fail(block, -1, QelMsg::BlockModeScanNotSupported);
    }
    // Under the safe's content policy only data from memory that goes compressed is written:
    // the write's data is checked before it is compressed (a finding placed in the whole file).
    // A local file, and bytes that would go as they are, are refused unchecked.
    if (from_file || !compress || in.CompressedCopy == 0) {
      return Fail(block, -1, QelMsg::BlockScanFailed, in.FileName != nullptr ? in.FileName : "");
    }
    if (in.DataLength > 0 &&
        CheckRangeContent(context, nullptr, static_cast<const uint8_t*>(in.pData), in.DataLength,
                          static_cast<uint32_t>(policy), ws->i64BytesWritten,
                          in.FileName != nullptr ? in.FileName : "", /*storing=*/1) != 0) {
      return -1;
    }
  }
  bool foreign = false;
  const std::string accumulated = AccumulatedFileOf(*ws, &foreign);
  if (foreign) {
    return Fail(block, 3, QelMsg::QELPE279E);
  }
  WriteSourceFile source;
  CompressedBlockFiles packed;
  if (compress && (in.DataLength > 0 || !accumulated.empty())) {
    if (const int rc = CompressWrite(block, in, *ws, accumulated, &packed); rc != 0) {
      return rc;
    }
    if (const int rc = OpenWriteSource(block, packed.data.c_str(), &source); rc != 0) {
      return rc;
    }
  } else if (from_file) {
    if (const int rc = OpenWriteSource(block, in.DataPath, &source); rc != 0) {
      return rc;
    }
  }
  const bool streamed = source.file != nullptr;
  const size_t pending = ws->uPendingLength;
  const uint64_t data_len = streamed ? source.size : compress ? 0 : in.DataLength;
  if (data_len == 0 && pending == 0) {
    return 0;
  }
  if (data_len > static_cast<uint64_t>(INT64_MAX) - kTransferBlockSize) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  const uint64_t joined_len = pending + data_len;
  const size_t keep = in.LastWrite != 0 ? 0 : static_cast<size_t>(joined_len % kTransferBlockSize);
  const uint64_t send_len = joined_len - keep;
  // From memory the pending bytes and the data are joined in one buffer; from a file only the
  // pending bytes are, and the file's bytes follow them from the stream.
  WipedBytes joined(static_cast<size_t>(streamed ? pending : joined_len));
  std::memcpy(joined.bytes.data(), ws->PendingRecord, pending);
  if (!streamed && data_len > 0) {
    std::memcpy(joined.bytes.data() + pending, in.pData, in.DataLength);
  }
  if (send_len == 0) {
    // Less than a block so far: it waits for the next write.
    uint8_t* into = ws->PendingRecord;
    if (streamed) {
      if (ReadUpTo(source.file, into + pending, static_cast<size_t>(data_len)) !=
          static_cast<int64_t>(data_len)) {
        OPENSSL_cleanse(into + pending, kTransferBlockSize - pending);
        return Fail(block, -1, QelMsg::ReadFileError);
      }
    } else {
      std::memcpy(into, joined.bytes.data(), static_cast<size_t>(joined_len));
    }
    ws->uPendingLength = static_cast<uint32_t>(joined_len);
    if (compress) {
      ws->i64BytesWritten += in.DataLength;
      DropAccumulated(*ws);
    }
    return 0;
  }
  LocalTransferFileInfo t;
  if (compress) {
    t.uOptions |= kBlockWriteCompressed;  // the header says the blocks carry gzip data
  }
  if (streamed) {
    t.iKind = kTransferMemoryThenFile;
    t.pMemory = joined.bytes.data();
    t.u64MemoryLength = pending;
    t.pStream = source.file;
    // What is left after the whole blocks comes back in the tail block: the next pending bytes.
    t.bKeepTailBlock = keep > 0 ? 1 : 0;
  } else {
    t.iKind = kTransferMemory;
    t.pMemory = joined.bytes.data();
    t.u64MemoryLength = send_len;
  }
  t.iKeyMode = ws->iKeyKind != 0 ? ws->iKeyKind : kTransferKeyExported;
  std::memcpy(t.WrappingKeyBlob, ws->SafeKeyBlob, sizeof t.WrappingKeyBlob);
  t.bResume = 1;
  t.bSourceAtResumePoint = 1;
  t.u64RecordsDone = static_cast<uint64_t>(ws->i64CurrentRecord);
  std::memcpy(t.KeyBlob, ws->KeyMaterial, sizeof t.KeyBlob);
  std::memcpy(t.ChainingValue, ws->LastIV, sizeof t.ChainingValue);
  t.u64LocalFileSize = static_cast<uint64_t>(ws->i64BytesWritten) + send_len;
  t.HeaderFileName.AssignUTF8(in.FileName != nullptr ? in.FileName : "");
  {
    TransferDigest restored;
    if (restored.Restore(ws->SavedHashState, sizeof ws->SavedHashState) != 0) {
      return Fail(block, 3, QelMsg::QELPE279E);
    }
    if (restored.Copy(&t.pSavedHash) != 0) {
      return Fail(block, 3, QelMsg::QELPE279E);
    }
    t.iHashAlgorithmId = static_cast<int32_t>(restored.hash_id());
  }
  FileTrailerRecord trailer;
  t.pTrailer = &trailer;
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  int rc = SendBlockRequest(context, kStub_FileWrite, &StubEntry<FileWriteInput, &FileWriteRequest>,
                            in, &BuildFileWriteRequest, &SendFileCallback, &t, &reply);
  const uint64_t blocks_sent = (send_len + kTransferBlockSize - 1) / kTransferBlockSize;
  if (rc == 0 && t.u64RecordsDone != static_cast<uint64_t>(ws->i64CurrentRecord) + blocks_sent) {
    rc = Fail(block, -1, QelMsg::QELCM039S);
  }
  if (rc == 0 && streamed && t.uTailLength != keep) {
    // The file changed its length while it was sent.
    rc = Fail(block, -1, QelMsg::ReadFileError);
  }
  uint8_t saved_hash[kBlockWriteHashStateSize] = {};
  if (rc == 0) {
    TransferDigest after;
    if (t.pSavedHash == nullptr || after.CopyFrom(t.pSavedHash) != 0 ||
        after.Save(saved_hash, sizeof saved_hash) != 0) {
      rc = Fail(block, 3, QelMsg::QELCM027S, 0, kStepSaveHash);
    }
  }
  if (rc == 0) {
    std::memcpy(ws->KeyMaterial, t.KeyBlob, sizeof ws->KeyMaterial);
    std::memcpy(ws->SavedHashState, saved_hash, sizeof ws->SavedHashState);
    std::memcpy(ws->LastIV, t.ChainingValue, sizeof ws->LastIV);
    // Of compressed data the bytes written count the file's bytes, not the gzip members'.
    ws->i64BytesWritten += compress ? static_cast<int64_t>(in.DataLength)
                                    : static_cast<int64_t>(send_len);
    ws->i64CurrentRecord = static_cast<int64_t>(t.u64RecordsDone);
    OPENSSL_cleanse(ws->PendingRecord, sizeof ws->PendingRecord);
    std::memcpy(ws->PendingRecord,
                streamed ? t.TailBlock : joined.bytes.data() + static_cast<size_t>(send_len), keep);
    ws->uPendingLength = static_cast<uint32_t>(keep);
    if (compress) {
      DropAccumulated(*ws);  // compressed again into the members just sent
    }
    // The summary the close sends: the last write's digest and signature (the key
    // confirmation is spent and not kept).
    WireFileTrailer summary = trailer.Trailer;
    OPENSSL_cleanse(summary.KeyMaterial, sizeof summary.KeyMaterial);
    static_assert(sizeof summary == kFileSummarySize, "file summary layout");
    std::memcpy(ws->FileSummary, &summary, sizeof ws->FileSummary);
    OPENSSL_cleanse(&summary, sizeof summary);
    TakeFileRecord(reply, in.pFileRecord);
    if (in.RenewToken != 0) {
      RenewToken(reply, in.pToken);
    }
  }
  OPENSSL_cleanse(saved_hash, sizeof saved_hash);
  OPENSSL_cleanse(&trailer, sizeof trailer);
  WipeTransferSecrets(&t);
  t.pMemory = nullptr;
  t.pStream = nullptr;  // the source closes it
  FreeServiceOutput(&reply);
  return rc;
}
