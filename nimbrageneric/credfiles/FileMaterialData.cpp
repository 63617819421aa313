#include "nimbrageneric/credfiles/FileMaterialData.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nbos_file.h"
#include "platform/tsos_exception.h"

namespace {

// The longest prefix of a file that is looked at; bytes after the digest are ignored.
constexpr size_t kMaxFileLen =
    FileMaterialData::kHeaderLen + FileMaterialData::kRandomLen + FileMaterialData::kMaxHashLen;
static_assert(kMaxFileLen == 12 + 1024 + 64, "entropy file layout");

// Bytes that may hold the random part; wiped when released.
struct WipedBytes {
  std::vector<unsigned char> bytes;
  ~WipedBytes() {
    if (!bytes.empty()) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
    }
  }
};

void PutLe32(std::vector<unsigned char>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<unsigned char>(value >> shift));
  }
}

// A bounded reader over the bytes read from the file, taking what is there as a stream would.
class Cursor {
 public:
  explicit Cursor(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}
  // The next little-endian number, or false (value untouched) when fewer than 4 bytes remain.
  bool TakeLe32(uint32_t& out) {
    if (m_bytes.size() - m_pos < 4) {
      m_pos = m_bytes.size();
      return false;
    }
    out = static_cast<uint32_t>(m_bytes[m_pos]) | static_cast<uint32_t>(m_bytes[m_pos + 1]) << 8 |
          static_cast<uint32_t>(m_bytes[m_pos + 2]) << 16 |
          static_cast<uint32_t>(m_bytes[m_pos + 3]) << 24;
    m_pos += 4;
    return true;
  }
  // Up to |len| bytes; the number taken.
  size_t Take(size_t len, const unsigned char** out) {
    const size_t n = std::min(len, m_bytes.size() - m_pos);
    *out = m_bytes.data() + m_pos;
    m_pos += n;
    return n;
  }

 private:
  const std::vector<unsigned char>& m_bytes;
  size_t m_pos = 0;
};

// Removes the temporary file unless it was published.
struct TempFile {
  std::string path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) {
      ::close(fd);
    }
    if (!path.empty()) {
      ::unlink(path.c_str());
    }
  }
};

}  // namespace

FileMaterialData::FileMaterialData() = default;

FileMaterialData::~FileMaterialData() { random.Clear(); }

void FileMaterialData::Read(const char* path) {
  // A regular file only, its last name not followed: never a FIFO that would hold the read.
  int fd = -1;
  if (path == nullptr) {
    throw tsos_exception("Load file failed", std::strerror(ENOENT));
  }
  if (const int opened = nbos_open_regular_file(path, O_RDONLY | O_NOFOLLOW, 0, &fd);
      opened != NBOS_OPEN_REGULAR_OK) {
    throw tsos_exception("Load file failed", opened == NBOS_OPEN_REGULAR_FAILED
                                                 ? std::strerror(errno)
                                                 : "not a regular file");
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    throw tsos_exception("Load file failed", std::strerror(error));
  }
  WipedBytes content;
  content.bytes.resize(kMaxFileLen);
  const size_t got = std::fread(content.bytes.data(), 1, content.bytes.size(), file);
  const bool failed = std::ferror(file) != 0;
  const int read_error = errno;
  std::fclose(file);
  if (failed) {
    throw tsos_exception("Read file failed", std::strerror(read_error));
  }
  content.bytes.resize(got);

  Cursor cursor(content.bytes);
  // Fields a short file does not hold stay 0, so an empty file reports hash length 0.
  cursor.TakeLe32(version) && cursor.TakeLe32(hashAlg) && cursor.TakeLe32(hashLen);
  const unsigned char* random_bytes = nullptr;
  const size_t random_len = cursor.Take(kRandomLen, &random_bytes);
  if (hashLen < 1 || hashLen > kMaxHashLen) {
    throw tsos_exception("Hash length error", static_cast<int64_t>(hashLen));
  }
  const unsigned char* digest_bytes = nullptr;
  // A file cut inside the random part has no digest bytes left.
  const size_t digest_len = random_len == kRandomLen ? cursor.Take(hashLen, &digest_bytes) : 0;
  if (digest_len < hashLen) {
    throw tsos_exception("Hash file error", static_cast<int64_t>(digest_len));
  }
  random.Assign(random_bytes, kRandomLen);
  digest.Assign(digest_bytes, hashLen);
}

bool FileMaterialData::Write(const char* path) {
  if (path == nullptr || *path == '\0') {
    throw tsos_exception("it has no name");
  }
  WipedBytes content;
  content.bytes.reserve(kHeaderLen + random.GetSize() + digest.GetLength());
  PutLe32(content.bytes, version);
  PutLe32(content.bytes, hashAlg);
  PutLe32(content.bytes, hashLen);
  if (random.GetSize() > 0) {
    content.bytes.insert(content.bytes.end(), random.GetData(),
                         random.GetData() + random.GetSize());
  }
  if (digest.GetLength() > 0) {
    content.bytes.insert(content.bytes.end(), digest.GetData(),
                         digest.GetData() + digest.GetLength());
  }
  random.Clear();

  // Written beside the final name and linked into place: the file appears whole or not at all,
  // and link refuses to replace a file that another writer published first.
  TempFile temp;
  temp.path = std::string(path) + ".XXXXXX";
  temp.fd = ::mkstemp(temp.path.data());  // mode 0600
  // The failures name the file and the system's error: the user's remedy is in them.
  if (temp.fd < 0) {
    const int error = errno;
    temp.path.clear();
    throw tsos_exception("its temporary " + std::string(path) + ".XXXXXX cannot be created: " +
                         std::strerror(error));
  }
  if (!nbos_write_all_fd(temp.fd, content.bytes.data(), content.bytes.size()) ||
      ::fsync(temp.fd) != 0) {
    throw tsos_exception("its temporary " + temp.path + " cannot be written: " +
                         std::strerror(errno));
  }
  const int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) {
    throw tsos_exception("its temporary " + temp.path + " cannot be written: " +
                         std::strerror(errno));
  }
  if (::link(temp.path.c_str(), path) != 0) {
    if (errno == EEXIST) {
      return false;
    }
    throw tsos_exception("its temporary " + temp.path + " cannot be linked into place: " +
                         std::strerror(errno));
  }
  return true;
}
