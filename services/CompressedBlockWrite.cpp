#include "services/CompressedBlockWrite.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "qelglbl/transfer/FileTransferRecord.h"
#include "qelglbl/transport/TransferCompression.h"
#include "services/FileBlockSupport.h"
#include "services/FileTransferRequests.h"
#include "services/StubRequestText.h"

namespace {

using file_block::Fail;

// The most of a compressed file that a positioning takes back into memory (one gzip member).
constexpr int64_t kMaxCompressedMemberBack = 256 << 20;

// A byte buffer that is wiped before it is released.
struct WipedBytes {
  explicit WipedBytes(size_t n) : bytes(n, 0) {}
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

// The folder of the transfers' temporary files ("" when none can be made).
std::string WorkspaceFolderOf() {
  char probe[kWorkspaceNameMax + 1] = {};
  if (GetWorkspaceFolder(probe, sizeof probe) != 0) {
    return "";
  }
  ::unlink(probe);
  const std::string path = probe;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

std::string AccumulatedFileOf(BlockWriteState& ws, bool* out_foreign) {
  *out_foreign = false;
  const char* text = ws.AccumulatedPath.GetAscii();
  const std::string path = text != nullptr ? text : "";
  if (path.empty()) {
    return "";
  }
  const size_t slash = path.rfind('/');
  const std::string folder = WorkspaceFolderOf();
  if (slash == std::string::npos || folder.empty() || path.substr(0, slash) != folder ||
      path.find("/..") != std::string::npos) {
    *out_foreign = true;
    return "";
  }
  return path;
}

void DropAccumulated(BlockWriteState& ws) {
  bool foreign = false;
  if (!AccumulatedFileOf(ws, &foreign).empty()) {
    (void)WipeLocalFile(ws.AccumulatedPath);
  }
  ws.AccumulatedPath = CNBGI18NString();
}

int PositionInCompressedFile(Comm_server_block& block, const FileSeekWriteInput& in,
                             const UXRSServiceOutput& reply, const WireDirectReadBlock& dr,
                             const WireSeekWriteBlock& sw, BlockWriteState* ws) {
  const int64_t total = dr.i64TotalTransferSize;
  if (sw.i64CurrentRecord < 0 ||
      sw.i64CurrentRecord > INT64_MAX / static_cast<int64_t>(kTransferBlockSize) ||
      dr.i64InitialDataOffset < 0 || dr.iDataLength < 0 || dr.iCompBlockOffset < 0 ||
      static_cast<size_t>(dr.iCompBlockOffset) >= kTransferBlockSize || dr.iCompBlockLength < 0 ||
      total < 0 || total > kMaxCompressedMemberBack || total % kTransferBlockSize != 0 ||
      static_cast<uint64_t>(total) != reply.uRawLength ||
      static_cast<int64_t>(dr.iCompBlockOffset) + dr.iCompBlockLength > total ||
      (dr.iCompBlockOffset > 0 && total == 0) ||
      dr.i64InitialDataOffset > INT64_MAX - dr.iDataLength ||
      (in.Offset >= 0 && in.Offset != dr.i64InitialDataOffset + dr.iDataLength)) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  WipedBytes plain(static_cast<size_t>(total));
  size_t plain_len = 0;
  if (total > 0) {
    if (const int rc = DecryptDirectReadBlock(
            &block, dr, *in.pReadState,
            std::span<const uint8_t>(reply.pData + reply.uDataLength, reply.uRawLength),
            plain.bytes.data(), plain.bytes.size(), &plain_len);
        rc != 0) {
      return rc;
    }
  }
  std::memcpy(ws->PendingRecord, plain.bytes.data(), static_cast<size_t>(dr.iCompBlockOffset));
  ws->uPendingLength = static_cast<uint32_t>(dr.iCompBlockOffset);
  if (dr.iDataLength == 0) {
    return 0;
  }
  WipedBytes inflated(static_cast<size_t>(dr.iDataLength));
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    return Fail(block, -1, QelMsg::QELCM030S, 3, 0);
  }
  zs.next_in = plain.bytes.data() + dr.iCompBlockOffset;
  zs.avail_in = static_cast<uInt>(dr.iCompBlockLength);
  zs.next_out = inflated.bytes.data();
  zs.avail_out = static_cast<uInt>(inflated.bytes.size());
  int z = Z_OK;
  while (zs.avail_out > 0 && z == Z_OK) {
    z = inflate(&zs, Z_NO_FLUSH);
  }
  inflateEnd(&zs);
  if (zs.avail_out != 0) {
    // The member holds fewer bytes than lie before the offset: it is not the file's.
    return Fail(block, -1, QelMsg::QELCM030S, 3, 0);
  }
  char name[kWorkspaceNameMax + 1] = {};
  if (GetWorkspaceFolder(name, sizeof name) != 0) {
    return Fail(block, 2, QelMsg::CannotOpenWorkspaceFile, "");
  }
  FILE* out = std::fopen(name, "wb");
  const bool written = out != nullptr &&
                       std::fwrite(inflated.bytes.data(), 1, inflated.bytes.size(), out) ==
                           inflated.bytes.size() &&
                       std::fflush(out) == 0;
  if (out != nullptr) {
    std::fclose(out);
  }
  ws->AccumulatedPath.AssignAscii(name);
  if (!written) {
    DropAccumulated(*ws);
    return Fail(block, 2, QelMsg::CannotOpenWorkspaceFile, name);
  }
  return 0;
}

int FailOnLocalFile(Comm_server_block& block, int result, QelMsg message, const char* path, int error) {
  (void)Fail(block, result, message, path);
  const size_t used = std::strlen(block.szErrorText);
  std::snprintf(block.szErrorText + used, sizeof block.szErrorText - used, ": %s",
                std::strerror(error));
  return result;
}


CompressedBlockFiles::~CompressedBlockFiles() {
  for (const std::string* path : {&data, &table}) {
    if (!path->empty()) {
      CNBGI18NString name;
      name.AssignAscii(path->c_str());
      (void)WipeLocalFile(name);
    }
  }
}

int CompressWrite(Comm_server_block& block, const FileWriteInput& in, const BlockWriteState& ws,
                  const std::string& accumulated, CompressedBlockFiles* out) {
  char name[kWorkspaceNameMax + 1] = {};
  if (GetWorkspaceFolder(name, sizeof name) != 0) {
    return Fail(block, 2, QelMsg::CannotOpenWorkspaceFile, "");
  }
  out->data = name;
  out->table = out->data + kOffsetTableSuffix;
  int64_t accumulated_size = 0;
  if (!accumulated.empty()) {
    struct stat st {};
    if (::stat(accumulated.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return FailOnLocalFile(block, -1, QelMsg::CannotOpenWorkspaceFile, accumulated.c_str(), errno);
    }
    accumulated_size = st.st_size;
  }
  if (accumulated_size > ws.i64BytesWritten) {
    return Fail(block, 3, QelMsg::QELPE279E);
  }
  CNBGI18NString data_path;
  CNBGI18NString table_path;
  data_path.AssignAscii(out->data.c_str());
  table_path.AssignAscii(out->table.c_str());
  TransferCompressor* compressor = CreateTransferCompressor(
      data_path, table_path, static_cast<uint64_t>(ws.i64BytesWritten - accumulated_size),
      static_cast<uint64_t>(ws.i64CurrentRecord) * kTransferBlockSize + ws.uPendingLength);
  if (compressor == nullptr) {
    return Fail(block, 2, QelMsg::CannotOpenWorkspaceFile, out->data.c_str());
  }
  int rc = 0;
  if (!accumulated.empty()) {
    CNBGI18NString source;
    source.AssignAscii(accumulated.c_str());
    rc = compressor->AddFile(source);
  }
  if (rc == 0 && in.DataLength > 0) {
    rc = compressor->Write(in.DataLength, in.pData);
  }
  const int closed = compressor->Close();
  if (rc != 0 || closed != 0) {
    return Fail(block, -1, QelMsg::QELCM030S, rc != 0 ? rc : closed, 0);
  }
  return 0;
}
