#include "services/contentcheck/TextFileScanners.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "services/contentcheck/CheckTextEncoding.h"
#include "services/contentcheck/LocalFile.h"
#include "services/contentcheck/ScanResults.h"

namespace {

constexpr size_t kLinkLineLimit = 510;
constexpr std::string_view kLinkLines[] = {"[Tessaly Link]", "VaultId=", "SafeName=",
                                           "ObjectName="};

// Where the bytes to examine are: in memory, or |length| bytes of |file| from |offset|.
struct Source {
  std::span<const uint8_t> memory;
  bool in_memory = false;
  LocalFile file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Opens the source; 0, kScanOpenFailed or kScanBlockUnreachable.
int32_t OpenSource(const char* path, const void* data, int64_t data_len, int64_t block_offset,
                   int64_t block_size, Source* out) {
  if (data != nullptr) {
    out->in_memory = true;
    out->memory = std::span<const uint8_t>(static_cast<const uint8_t*>(data),
                                           data_len > 0 ? static_cast<size_t>(data_len) : 0);
    out->length = out->memory.size();
    return 0;
  }
  if (!out->file.Open(path)) {
    return kScanOpenFailed;
  }
  const uint64_t size = out->file.Size();
  if (block_offset >= 0) {
    if (static_cast<uint64_t>(block_offset) > size) {
      return kScanBlockUnreachable;
    }
    out->offset = static_cast<uint64_t>(block_offset);
  }
  out->length = size - out->offset;
  if (block_size >= 0 && static_cast<uint64_t>(block_size) < out->length) {
    out->length = static_cast<uint64_t>(block_size);
  }
  return 0;
}

// Reads up to |len| bytes at |at| of the source; the count read.
size_t ReadSource(const Source& source, uint64_t at, uint8_t* out, size_t len) {
  if (at >= source.length) {
    return 0;
  }
  if (len > source.length - at) {
    len = static_cast<size_t>(source.length - at);
  }
  if (source.in_memory) {
    std::copy_n(source.memory.begin() + static_cast<std::ptrdiff_t>(at), len, out);
    return len;
  }
  return source.file.ReadAt(source.offset + at, out, len);
}

}  // namespace

int32_t CheckTextOnlyFile(const char* path, const char* /*type_text*/, int /*repair*/,
                          const void* data, int64_t data_len, const char* /*pattern*/,
                          int32_t* value_out, int64_t* position_out, int64_t block_offset,
                          int64_t block_size) {
  Source source;
  const int32_t rc = OpenSource(path, data, data_len, block_offset, block_size, &source);
  if (rc != 0) {
    return rc;
  }
  std::vector<uint8_t> chunk(kTextChunkSize);
  TextCheckOptions options;
  options.keep_trailing_zeros = true;
  for (uint64_t at = 0; at < source.length;) {
    const size_t got = ReadSource(source, at, chunk.data(), chunk.size());
    if (got == 0) {
      break;  // the file became shorter while it was read
    }
    options.last_part = at + got >= source.length;
    const TextCheckResult result =
        CheckTextEncoding(std::span<const uint8_t>(chunk.data(), got), options);
    if (!result.is_text) {
      if (value_out != nullptr) {
        *value_out = result.first_bad_value;
      }
      if (position_out != nullptr) {
        *position_out = result.first_bad_position < 0
                            ? -1
                            : static_cast<int64_t>(at) + result.first_bad_position;
      }
      return kScanContentMismatch;
    }
    // A UTF-16 text has its byte-order mark in the first piece only.
    if (at == 0 && (result.encoding == TextEncoding::kUtf16Little ||
                    result.encoding == TextEncoding::kUtf16Big)) {
      options.utf16_continuation = result.encoding;
    }
    at += got;
  }
  return 0;
}

int32_t CheckLinkFile(const char* path, const char* /*type_text*/, int /*repair*/,
                      const void* data, int64_t data_len, const char* /*pattern*/,
                      int32_t* /*value_out*/, int64_t* /*position_out*/, int64_t block_offset,
                      int64_t block_size) {
  Source source;
  if (OpenSource(path, data, data_len, block_offset, block_size, &source) != 0) {
    return kScanContentMismatch;
  }
  // Four lines of at most 510 characters with their line feeds, and one byte more to see
  // whether anything follows.
  constexpr size_t kEnough = 4 * (kLinkLineLimit + 1) + 1;
  std::vector<uint8_t> bytes(kEnough);
  bytes.resize(ReadSource(source, 0, bytes.data(), bytes.size()));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t at = 0;
  for (std::string_view expected : kLinkLines) {
    if (at >= text.size()) {
      return kScanContentMismatch;
    }
    // A line is read up to its line feed or 510 characters, whichever comes first; what is left
    // of a longer line is read as the next one.
    size_t end = text.find('\n', at);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (next - at > kLinkLineLimit) {
      next = at + kLinkLineLimit;
    }
    if (text.substr(at, next - at).substr(0, expected.size()) != expected) {
      return kScanContentMismatch;
    }
    at = next;
  }
  return at < text.size() ? kScanContentMismatch : 0;
}
