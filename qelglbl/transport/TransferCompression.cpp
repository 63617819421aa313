#include "qelglbl/transport/TransferCompression.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/core/CNBGError.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/UICallbacks.h"

namespace {

// The progress callbacks answer 2 for "cancel".
constexpr int kProgressCancel = 2;
constexpr int kResultFailure = 1;
constexpr int kResultCancelled = 2;
// zlib writes a 10-byte gzip header (no name, no extra field) in front of the first member.
constexpr uint64_t kGzipHeaderSize = 10;
// The gzip trailer: CRC-32 and the uncompressed size.
constexpr int64_t kGzipTrailerSize = 8;

void PutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void PutLe64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t GetLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

bool WriteTableEntry(FILE* table, uint64_t uncompressed, uint64_t compressed) {
  uint8_t entry[16];
  PutLe64(entry, uncompressed);
  PutLe64(entry + 8, compressed);
  return std::fwrite(entry, 1, sizeof entry, table) == sizeof entry;
}

bool WriteTableCount(FILE* table, int entries) {
  uint8_t count[4];
  PutLe32(count, static_cast<uint32_t>(entries));
  return std::fseek(table, 0, SEEK_SET) == 0 && std::fwrite(count, 1, 4, table) == 4 &&
         std::fflush(table) == 0;
}

FILE* OpenFile(CNBGI18NString& path, const char* mode) {
  try {
    return path.FOpen(mode);
  } catch (...) {
    return nullptr;
  }
}

int64_t FileSizeOf(CNBGI18NString& path) {
  try {
    return path.GetFileSize();
  } catch (...) {
    return -1;
  }
}

// zlib's error for a failed gzip call: 1 when it was a system error (errno kept).
int GzipError(gzFile stream) {
  int code = Z_ERRNO;
  if (stream != nullptr) {
    gzerror(stream, &code);
  }
  if (code == Z_ERRNO || code == Z_OK) {
    return kResultFailure;
  }
  return code;
}

// The file position of a gzip stream's descriptor: the compressed bytes that reached the file.
int64_t DescriptorPosition(int fd) { return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR)); }

// Writes one piece and reports the compressed bytes that reached the file during the call, or a
// negative value on failure.
int64_t GzipWriteCounted(gzFile stream, int fd, const uint8_t* bytes, size_t length) {
  const int64_t before = DescriptorPosition(fd);
  if (length > 0 && gzwrite(stream, bytes, static_cast<unsigned>(length)) <= 0) {
    return -1;
  }
  const int64_t after = DescriptorPosition(fd);
  if (before < 0 || after < 0) {
    return -1;
  }
  return after - before;
}

// A progress reporter in thousandths, called only when the value changes.
class Progress {
 public:
  explicit Progress(int64_t total) : total_(total > 0 ? total : 1) {}
  bool Update(int64_t done) {
    const int64_t value = std::min<int64_t>(1000, done * 1000 / total_);
    if (value == last_) {
      return true;
    }
    last_ = value;
    return UIProgressUpdate(value) != kProgressCancel;
  }

 private:
  int64_t total_;
  int64_t last_ = -1;
};

struct GzipFile {
  gzFile stream = nullptr;
  int fd = -1;
};

GzipFile OpenGzipWithDescriptor(CNBGI18NString& path, const char* mode) {
  const char* letter = mode[0] == 'w' ? "t" : mode;  // write means create or truncate
  int fd = -1;
  try {
    fd = path.Open(letter);
  } catch (...) {
    fd = -1;
  }
  if (fd < 0) {
    return {};
  }
  char gzMode[4] = {mode[0], 'b', '\0', '\0'};
  gzFile stream = gzdopen(fd, gzMode);
  if (stream == nullptr) {
    ::close(fd);
    return {};
  }
  return {stream, fd};
}

}  // namespace

gzFile OpenGzipStream(CNBGI18NString& path, const char* mode) {
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    return nullptr;
  }
  return OpenGzipWithDescriptor(path, mode).stream;
}

int IsCompressedFile(CNBGI18NString& path) {
  gzFile stream = OpenGzipStream(path, "r");
  if (stream == nullptr) {
    return 1;
  }
  uint8_t probe = 0;
  gzread(stream, &probe, 1);  // the format is known once the first byte was asked for
  const int direct = gzdirect(stream);
  gzclose(stream);
  return direct != 0 ? 0 : 1;
}

void FormatCompressionFailure(char* error, int result, int system_error, const char* file,
                              bool keep_code) {
  if (result == kResultCancelled) {
    QelFormat(error, kQelErrorTextSize, QelMsg::CanceledByUser);
    return;
  }
  const int code = result == kResultFailure && !keep_code ? system_error : result;
  if (result == kResultFailure && system_error == ENOSPC) {
    // A full disk is named by the folder that holds the file (no drive letters here).
    std::string folder = file != nullptr ? file : "";
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".")
             : slash == 0               ? std::string("/")
                                        : folder.substr(0, slash);
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM030S_DiskFull, system_error, code,
              folder.c_str());
    return;
  }
  QelFormat(error, kQelErrorTextSize, QelMsg::QELCM030S, system_error, code);
}

int CompressTransferFile(CNBGI18NString& compressedPath, CNBGI18NString& tablePath,
                         CNBGI18NString& source) {
  GzipFile gz = OpenGzipWithDescriptor(compressedPath, "w");
  if (gz.stream == nullptr) {
    return kResultFailure;
  }
  FILE* table = OpenFile(tablePath, "wb");
  FILE* input = OpenFile(source, "rb");
  int result = 0;
  if (table == nullptr || input == nullptr || std::fseek(table, 4, SEEK_SET) != 0) {
    result = kResultFailure;
  }
  const int64_t sourceLength = FileSizeOf(source);
  if (result == 0 && UIProgressStart(1, 1000, sourceLength) == kProgressCancel) {
    result = kResultCancelled;
  }
  int entries = 1;
  uint64_t uncompressedOffset = 0;
  uint64_t compressedOffset = kGzipHeaderSize;
  if (result == 0 && !WriteTableEntry(table, 0, compressedOffset)) {
    result = kResultFailure;
  }
  Progress progress(sourceLength);
  uint8_t piece[kTransferPieceSize];
  while (result == 0) {
    const size_t n = std::fread(piece, 1, sizeof piece, input);
    if (n == 0) {
      if (std::ferror(input) != 0) {
        result = kResultFailure;
      }
      break;
    }
    const int64_t r = GzipWriteCounted(gz.stream, gz.fd, piece, n);
    if (r < 0) {
      result = GzipError(gz.stream);
      break;
    }
    uncompressedOffset += n;
    if (r > 0) {
      compressedOffset = static_cast<uint64_t>(DescriptorPosition(gz.fd));
      ++entries;
      if (!WriteTableEntry(table, uncompressedOffset, compressedOffset)) {
        result = kResultFailure;
        break;
      }
    }
    if (!progress.Update(static_cast<int64_t>(uncompressedOffset))) {
      result = kResultCancelled;
    }
  }
  OPENSSL_cleanse(piece, sizeof piece);
  // The system's error of a failed read or write is what the caller reports: the closes below
  // must not replace it.
  const int failure_errno = result == kResultFailure ? errno : 0;
  if (input != nullptr) {
    std::fclose(input);
  }
  if (table != nullptr) {
    if (result == 0 && !WriteTableCount(table, entries)) {
      result = kResultFailure;
    }
    if (std::fclose(table) != 0 && result == 0) {
      result = kResultFailure;
    }
  }
  const int closed = gzclose(gz.stream);
  if (result == 0 && closed != Z_OK) {
    result = closed == Z_ERRNO ? kResultFailure : closed;
  }
  const int64_t reported = result == 0 ? FileSizeOf(compressedPath) : 0;
  if (UIProgressEnd(reported) == kProgressCancel) {
    result = kResultCancelled;
  }
  if (failure_errno != 0) {
    errno = failure_errno;
  }
  return result;
}

// ---- TransferCompressor ----

TransferCompressor* CreateTransferCompressor(CNBGI18NString& compressedPath,
                                             CNBGI18NString& tablePath, uint64_t uncompressedOffset,
                                             uint64_t compressedOffset) {
  TransferCompressor* compressor = new (std::nothrow) TransferCompressor();
  if (compressor == nullptr) {
    return nullptr;
  }
  try {
    compressor->compressedPath_.Assign(compressedPath);
    compressor->tablePath_.Assign(tablePath);
  } catch (...) {
    delete compressor;
    return nullptr;
  }
  compressor->uncompressedOffset_ = uncompressedOffset;
  compressor->compressedOffset_ = compressedOffset;
  compressor->sizeAtOpening_ = 0;
  compressor->entries_ = 1;
  compressor->stream_ = OpenGzipStream(compressedPath, "w");
  compressor->table_ = OpenFile(tablePath, "wb");
  if (compressor->stream_ == nullptr || compressor->table_ == nullptr ||
      std::fseek(compressor->table_, 4, SEEK_SET) != 0 ||
      !WriteTableEntry(compressor->table_, uncompressedOffset, compressedOffset)) {
    compressor->CloseFiles();
    delete compressor;
    return nullptr;
  }
  return compressor;
}

TransferCompressor::~TransferCompressor() {
  CloseFiles();
  OPENSSL_cleanse(staging_, sizeof staging_);
}

void TransferCompressor::CloseFiles() {
  if (stream_ != nullptr) {
    gzclose(stream_);
    stream_ = nullptr;
  }
  if (table_ != nullptr) {
    std::fclose(table_);
    table_ = nullptr;
  }
}

int TransferCompressor::AppendTableValue(uint64_t value) {
  uint8_t bytes[8];
  PutLe64(bytes, value);
  return std::fwrite(bytes, 1, sizeof bytes, table_) == sizeof bytes ? 0 : kResultFailure;
}

int TransferCompressor::WritePiece(const uint8_t* bytes, size_t length) {
  if (stream_ == nullptr || table_ == nullptr) {
    return kResultFailure;
  }
  if (length > 0 && gzwrite(stream_, bytes, static_cast<unsigned>(length)) <= 0) {
    const int rc = GzipError(stream_);
    CloseFiles();
    return rc;
  }
  uncompressedOffset_ += length;
  // Compressed output reached the file when the file grew: the member ends here and the next
  // bytes start a new one, so that this point can be decompressed on its own.
  const int64_t grown = FileSizeOf(compressedPath_);
  if (grown < 0) {
    CloseFiles();
    return kResultFailure;
  }
  if (static_cast<uint64_t>(grown) <= sizeAtOpening_) {
    return 0;
  }
  ++entries_;
  if (AppendTableValue(uncompressedOffset_) != 0) {
    CloseFiles();
    return kResultFailure;
  }
  const int closed = gzclose(stream_);
  stream_ = nullptr;
  if (closed != Z_OK) {
    CloseFiles();
    return closed == Z_ERRNO ? kResultFailure : closed;
  }
  const int64_t size = FileSizeOf(compressedPath_);
  if (size < 0) {
    CloseFiles();
    return kResultFailure;
  }
  compressedOffset_ += static_cast<uint64_t>(size) - sizeAtOpening_;
  sizeAtOpening_ = static_cast<uint64_t>(size);
  if (AppendTableValue(compressedOffset_) != 0) {
    CloseFiles();
    return kResultFailure;
  }
  stream_ = OpenGzipStream(compressedPath_, "a");
  if (stream_ == nullptr) {
    CloseFiles();
    return kResultFailure;
  }
  return 0;
}

int TransferCompressor::Write(size_t length, const uint8_t* bytes) {
  if (bytes == nullptr) {
    const size_t staged = staged_;
    staged_ = 0;
    return staged > 0 ? WritePiece(staging_, staged) : 0;
  }
  size_t used = 0;
  if (staged_ > 0) {
    const size_t take = std::min(length, sizeof staging_ - staged_);
    std::memcpy(staging_ + staged_, bytes, take);
    staged_ += take;
    used = take;
    if (staged_ < sizeof staging_) {
      return 0;
    }
    staged_ = 0;
    const int rc = WritePiece(staging_, sizeof staging_);
    if (rc != 0) {
      return rc;
    }
  }
  while (length - used >= kTransferPieceSize) {
    const int rc = WritePiece(bytes + used, kTransferPieceSize);
    if (rc != 0) {
      return rc;
    }
    used += kTransferPieceSize;
  }
  std::memcpy(staging_, bytes + used, length - used);
  staged_ = length - used;
  return 0;
}

int TransferCompressor::AddFile(CNBGI18NString& path) {
  FILE* input = OpenFile(path, "rb");
  if (input == nullptr) {
    CloseFiles();
    return kResultFailure;
  }
  uint8_t piece[kTransferPieceSize];
  int result = 0;
  for (;;) {
    const size_t n = std::fread(piece, 1, sizeof piece, input);
    if (n == 0) {
      if (std::ferror(input) != 0) {
        CloseFiles();
        result = kResultFailure;
      }
      break;
    }
    result = Write(n, piece);
    if (result != 0) {
      break;
    }
  }
  OPENSSL_cleanse(piece, sizeof piece);
  std::fclose(input);
  return result;
}

int TransferCompressor::Close() {
  int result = Write(0, nullptr);
  if (result == 0 && (table_ == nullptr || !WriteTableCount(table_, entries_))) {
    result = kResultFailure;
  }
  if (table_ != nullptr) {
    if (std::fclose(table_) != 0 && result == 0) {
      result = kResultFailure;
    }
    table_ = nullptr;
  }
  if (stream_ != nullptr) {
    const int closed = gzclose(stream_);
    stream_ = nullptr;
    if (closed != Z_OK && result == 0) {
      result = closed == Z_ERRNO ? kResultFailure : closed;
    }
  }
  delete this;
  return result;
}

// ---- decompression ----

namespace {

// Where decompressed pieces go: a file stream or a memory buffer with its room.
struct Sink {
  FILE* file = nullptr;
  uint8_t* buffer = nullptr;
  size_t room = 0;
  size_t written = 0;

  bool Put(const uint8_t* bytes, size_t length) {
    if (file != nullptr) {
      return std::fwrite(bytes, 1, length, file) == length;
    }
    const size_t fits = std::min(length, room - written);
    if (fits > 0) {
      std::memcpy(buffer + written, bytes, fits);
      written += fits;
    }
    return fits == length;
  }
};

int Decompress(CNBGI18NString& compressedPath, Sink& sink, int tolerateTruncatedEnd, int64_t skip,
               int64_t limit) {
  const int64_t compressedSize = FileSizeOf(compressedPath);
  gzFile stream = OpenGzipStream(compressedPath, "r");
  if (stream == nullptr || compressedSize < 0) {
    if (stream != nullptr) {
      gzclose(stream);
    }
    return kResultFailure;
  }
  uint8_t piece[kTransferPieceSize];
  int result = 0;
  // Skip by reading: a position beyond the data is an unexpected end, not a silent success.
  for (int64_t left = skip; left > 0 && result == 0;) {
    const int n =
        gzread(stream, piece, static_cast<unsigned>(std::min<int64_t>(left, sizeof piece)));
    if (n < 0) {
      result = GzipError(stream);
    } else if (n == 0) {
      result = Z_BUF_ERROR;
    } else {
      left -= n;
    }
  }
  const int64_t total = limit >= 0 ? limit : compressedSize;
  if (result == 0 && UIProgressStart(0, 1000, total) == kProgressCancel) {
    result = kResultCancelled;
  }
  Progress progress(total);
  int64_t left = limit;
  while (result == 0 && (limit < 0 || left > 0)) {
    const size_t want =
        limit < 0 ? sizeof piece : static_cast<size_t>(std::min<int64_t>(left, sizeof piece));
    const int n = gzread(stream, piece, static_cast<unsigned>(want));
    int code = Z_OK;
    if (n <= 0) {
      gzerror(stream, &code);
    }
    // zlib reports a stream that ends early (Z_BUF_ERROR) only through gzerror.
    if (n == 0 && code != Z_BUF_ERROR) {
      break;
    }
    if (n <= 0) {
      const int64_t position = static_cast<int64_t>(gzoffset(stream));
      if (tolerateTruncatedEnd != 0 && (code == Z_DATA_ERROR || code == Z_BUF_ERROR) &&
          position + kGzipTrailerSize >= total) {
        break;  // a range that stops before the gzip trailer
      }
      result = code == Z_ERRNO || code == Z_OK ? kResultFailure : code;
      break;
    }
    if (!sink.Put(piece, static_cast<size_t>(n))) {
      result = kResultFailure;
      break;
    }
    if (limit >= 0) {
      left -= n;
    }
    if (!progress.Update(static_cast<int64_t>(gzoffset(stream)))) {
      result = kResultCancelled;
    }
  }
  OPENSSL_cleanse(piece, sizeof piece);
  if (UIProgressEnd(compressedSize) == kProgressCancel && result == 0) {
    result = kResultCancelled;
  }
  gzclose(stream);
  return result;
}

}  // namespace

int DecompressTransferFileToStream(CNBGI18NString& compressedPath, FILE* target,
                                   int tolerateTruncatedEnd, int64_t skip, int64_t limit) {
  if (target == nullptr) {
    return kResultFailure;
  }
  Sink sink;
  sink.file = target;
  return Decompress(compressedPath, sink, tolerateTruncatedEnd, skip, limit);
}

int DecompressTransferFileWithProgress(CNBGI18NString& compressedPath, FILE* target, int64_t skip,
                                       int64_t limit) {
  return DecompressTransferFileToStream(compressedPath, target, 1, skip, limit);
}

int DecompressTransferFilePlain(CNBGI18NString& compressedPath, FILE* target) {
  return DecompressTransferFileToStream(compressedPath, target, 0, 0, -1);
}

int DecompressTransferFile(CNBGI18NString& compressedPath, uint8_t* buffer,
                           int tolerateTruncatedEnd, int64_t skip, int64_t limit, size_t* length) {
  if (length == nullptr || (buffer == nullptr && *length > 0)) {
    return kResultFailure;
  }
  Sink sink;
  sink.buffer = buffer;
  sink.room = *length;
  const int rc = Decompress(compressedPath, sink, tolerateTruncatedEnd, skip, limit);
  *length = sink.written;
  return rc;
}

// ---- compressed reply blocks ----

namespace {

// The method and the coded data of a compressed block (header, then data).
int ReadBlockHeader(const uint8_t* data, uint32_t dataLength, const BINVERSIONINFO* peerVersion,
                    uint16_t* out_method, std::span<const uint8_t>* out_coded) {
  const WireMessageDescriptor* descriptor = nullptr;
  int rc = FindWireMessageDescriptor(kWireTypeCompressedBlockHeader, peerVersion, &descriptor);
  if (rc != 0) {
    return rc;
  }
  WireCompressedBlockHeader header{};
  size_t used = 0;
  size_t written = 0;
  rc = UnpackWireMessage(descriptor, std::span<const uint8_t>(data, dataLength), 0,
                         WireAsBytes(header), &used, &written);
  if (rc != 0) {
    return rc;
  }
  *out_method = header.uMethod;
  *out_coded = std::span<const uint8_t>(data + used, dataLength - used);
  return 0;
}

// A run past the stated length: the diagnostic goes to the log and to the thread's error.
void ReportRunPastStatedLength() {
  const char* text = QelMessageText(QelMsg::RunLengthInvalid);
  LogCMLT("TransferCompression", __LINE__, "%s", text);
  try {
    CNBGError::Current().AddError("", -1, MuscleString(text), "QEL", /*no_log=*/true);
  } catch (...) {
    // Recording is best effort; the result says the block was refused.
  }
}

// Walks run-length data (after its 4-byte stated length) into |sink|, which takes
// (byte to repeat or null, literal bytes or null, count) and answers false when it cannot take
// them. The bytes produced, or -1 for a run past |stated|, a run past the data or a refusing
// sink.
template <typename Sink>
int64_t WalkRuns(const uint8_t* data, uint32_t length, uint32_t stated, Sink&& sink) {
  uint32_t position = 4;
  uint32_t produced = 0;
  while (position < length) {
    const uint32_t c = data[position];
    const uint32_t run = c / 2;
    if (produced + run > stated) {
      ReportRunPastStatedLength();
      return -1;
    }
    // An empty run writes nothing (the output may be null for a block that states 0 bytes).
    if ((c & 1) != 0) {
      if (length - position < 2) {
        return -1;  // the repeated byte lies past the data
      }
      if (run > 0 && !sink(&data[position + 1], nullptr, run)) {
        return -1;
      }
      position += 2;
    } else {
      // Only the fuzz stage's planted-fault build (fuzz/CMakeLists.txt) leaves this bound out,
      // to show that the stage finds a fault of this kind.
#ifndef NB_FUZZ_PLANTED_FAULT
      if (length - position - 1 < run) {
        return -1;  // the literal run claims more bytes than the block holds
      }
#endif
      if (run > 0 && !sink(nullptr, data + position + 1, run)) {
        return -1;
      }
      position += run + 1;
    }
    produced += run;
  }
  return produced;
}

// Gives |out| room for |capacity| bytes (its size unchanged); the old storage, which may hold
// decoded reply bytes, is wiped before it is freed. False when memory is short (|out| as it
// was).
bool ReserveWiping(std::vector<uint8_t>& out, size_t capacity) {
  if (capacity <= out.capacity()) {
    return true;
  }
  std::vector<uint8_t> bigger;
  try {
    bigger.reserve(capacity);
  } catch (const std::bad_alloc&) {
    return false;
  }
  bigger.assign(out.begin(), out.end());
  OPENSSL_cleanse(out.data(), out.size());
  out.swap(bigger);
  return true;
}

// The first room given to decoded bytes: a few times the coded data, at most the stated
// length. It grows as decoding produces more.
size_t FirstRoom(size_t coded, uint32_t stated) {
  constexpr size_t kFirstPiece = 64 * 1024;
  return std::min<size_t>(stated, std::max(kFirstPiece, coded * 4));
}

int InflateGrowing(std::span<const uint8_t> coded, uint32_t stated, size_t prefix,
                   std::vector<uint8_t>& out, uint32_t* out_decoded) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    return Z_MEM_ERROR;
  }
  stream.next_in = const_cast<Bytef*>(coded.data());
  stream.avail_in = static_cast<uInt>(coded.size());
  size_t produced = 0;
  int rc = Z_OK;
  // The room is taken at once for as much as the coded bytes can decode to (deflate packs at
  // most 1032 bytes into one), within the stated length, and written only as it is used: a long
  // reply is then never copied into bigger blocks while it decodes, which held it one and a half
  // times over, and a stated length that the data cannot fill costs nothing more. Where that
  // room cannot be taken, it grows from a first piece.
  constexpr size_t kMostDeflateRatio = 1032;
  (void)ReserveWiping(out, prefix + std::min<size_t>(stated, coded.size() * kMostDeflateRatio +
                                                                 FirstRoom(coded.size(), stated)));
  if (ReserveWiping(out, prefix + FirstRoom(coded.size(), stated))) {
    out.resize(prefix + FirstRoom(coded.size(), stated));
  } else {
    rc = Z_MEM_ERROR;
  }
  while (rc == Z_OK) {
    size_t room = out.size() - prefix - produced;
    if (room == 0) {
      if (out.size() - prefix == stated) {
        // Full at the stated length: the stream must end here and produce nothing more.
        uint8_t probe = 0;
        stream.next_out = &probe;
        stream.avail_out = 1;
        const int end = inflate(&stream, Z_NO_FLUSH);
        rc = end == Z_STREAM_END && stream.avail_out == 1 ? Z_STREAM_END : Z_BUF_ERROR;
        OPENSSL_cleanse(&probe, sizeof probe);
        break;
      }
      const size_t grown = std::min<size_t>(stated, (out.size() - prefix) * 2);
      if (!ReserveWiping(out, prefix + grown)) {
        rc = Z_MEM_ERROR;
        break;
      }
      out.resize(prefix + grown);
      room = out.size() - prefix - produced;
    }
    stream.next_out = out.data() + prefix + produced;
    stream.avail_out = static_cast<uInt>(room);
    rc = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    if (rc == Z_BUF_ERROR && stream.avail_in == 0 && stream.avail_out > 0) {
      rc = Z_DATA_ERROR;  // the data ends before the stream does
    } else if (rc == Z_BUF_ERROR) {
      rc = Z_OK;  // room was short: grow and go on
    } else if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out > 0) {
      rc = Z_DATA_ERROR;
    } else if (rc == Z_NEED_DICT) {
      rc = Z_DATA_ERROR;
    }
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    return rc;
  }
  out.resize(prefix + produced);
  *out_decoded = static_cast<uint32_t>(produced);
  return 0;
}

}  // namespace

int DecodeCompressedBlock(uint8_t* output, uint32_t* outputLength, const uint8_t* data,
                          uint32_t dataLength, const BINVERSIONINFO* peerVersion) {
  if (output == nullptr || outputLength == nullptr || data == nullptr) {
    return kWireErrMalformed;
  }
  uint16_t method = 0;
  std::span<const uint8_t> coded;
  if (const int rc = ReadBlockHeader(data, dataLength, peerVersion, &method, &coded); rc != 0) {
    return rc;
  }
  if (method == 1) {
    uLongf decoded = *outputLength;
    const int rc = uncompress(output, &decoded, coded.data(), static_cast<uLong>(coded.size()));
    if (rc == Z_OK) {
      *outputLength = static_cast<uint32_t>(decoded);
    }
    return rc;
  }
  const int decoded =
      DecodeRLEBlock(coded.data(), output, static_cast<uint32_t>(coded.size()), *outputLength);
  if (decoded < 0) {
    return 1;
  }
  *outputLength = static_cast<uint32_t>(decoded);
  return 0;
}

int DecodeCompressedBlockGrowing(const uint8_t* data, uint32_t dataLength,
                                 const BINVERSIONINFO* peerVersion, uint32_t statedLength,
                                 size_t prefix, std::vector<uint8_t>& out, uint32_t* out_decoded) {
  if (data == nullptr || out_decoded == nullptr || out.size() < prefix) {
    return kWireErrMalformed;
  }
  out.resize(prefix);
  uint16_t method = 0;
  std::span<const uint8_t> coded;
  if (const int rc = ReadBlockHeader(data, dataLength, peerVersion, &method, &coded); rc != 0) {
    return rc;
  }
  if (method == 1) {
    return InflateGrowing(coded, statedLength, prefix, out, out_decoded);
  }
  // The runs state their length too; it may not pass the length the body announced.
  if (coded.size() < 4 || GetLe32(coded.data()) > statedLength) {
    return 1;
  }
  const uint32_t stated = GetLe32(coded.data());
  bool short_of_memory = false;
  const int64_t produced = WalkRuns(
      coded.data(), static_cast<uint32_t>(coded.size()), stated,
      [&](const uint8_t* repeated, const uint8_t* literal, uint32_t run) {
        const size_t needed = out.size() + run;
        if (needed > out.capacity() &&
            !ReserveWiping(out, std::min(prefix + size_t{stated},
                                         std::max({needed, out.capacity() * 2,
                                                   prefix + FirstRoom(coded.size(), stated)})))) {
          short_of_memory = true;
          return false;
        }
        if (repeated != nullptr) {
          out.insert(out.end(), run, *repeated);
        } else {
          out.insert(out.end(), literal, literal + run);
        }
        return true;
      });
  if (produced < 0) {
    return short_of_memory ? Z_MEM_ERROR : 1;
  }
  *out_decoded = static_cast<uint32_t>(produced);
  return 0;
}

int DecodeRLEBlock(const uint8_t* data, uint8_t* output, uint32_t length, uint32_t outputRoom) {
  if (data == nullptr || length < 4) {
    return -1;
  }
  const uint32_t stated = GetLe32(data);
  if (stated > outputRoom || stated > static_cast<uint32_t>(INT32_MAX) ||
      (output == nullptr && stated > 0)) {
    return -1;
  }
  uint32_t at = 0;
  const int64_t produced = WalkRuns(
      data, length, stated, [&](const uint8_t* repeated, const uint8_t* literal, uint32_t run) {
        if (repeated != nullptr) {
          std::memset(output + at, *repeated, run);
        } else {
          std::memcpy(output + at, literal, run);
        }
        at += run;
        return true;
      });
  if (produced < 0) {
    return -1;
  }
  // A block that decodes to less than it states leaves no stale bytes behind.
  if (at < stated) {
    std::memset(output + at, 0, stated - at);
  }
  return static_cast<int>(stated);
}

std::vector<uint8_t> EncodeRLEBlock(const uint8_t* data, uint32_t length) {
  std::vector<uint8_t> out(4);
  PutLe32(out.data(), length);
  constexpr uint32_t kMaxRun = 127;
  uint32_t i = 0;
  while (i < length) {
    uint32_t same = 1;
    while (i + same < length && same < kMaxRun && data[i + same] == data[i]) {
      ++same;
    }
    if (same >= 3) {
      out.push_back(static_cast<uint8_t>(same * 2 + 1));
      out.push_back(data[i]);
      i += same;
      continue;
    }
    // Literals up to the next run of three.
    uint32_t literal = 0;
    while (i + literal < length && literal < kMaxRun) {
      const uint32_t j = i + literal;
      if (j + 2 < length && data[j] == data[j + 1] && data[j] == data[j + 2]) {
        break;
      }
      ++literal;
    }
    out.push_back(static_cast<uint8_t>(literal * 2));
    out.insert(out.end(), data + i, data + i + literal);
    i += literal;
  }
  return out;
}

int ReadFrameHeaderValue(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < 4) {
    return 0;
  }
  const WireMessageDescriptor* descriptor = nullptr;
  if (FindWireMessageDescriptor(kWireTypeFrameValue, nullptr, &descriptor) != 0) {
    return 0;
  }
  uint32_t value = 0;
  size_t used = 0;
  size_t written = 0;
  if (UnpackWireMessage(descriptor, std::span<const uint8_t>(bytes, size), 0, WireAsBytes(value),
                        &used, &written) != 0 ||
      value > static_cast<uint32_t>(INT32_MAX)) {
    return 0;  // not a length the reader could allocate
  }
  return static_cast<int>(value);
}
