#include "crypto/tscrypto_keyfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "crypto/OsslPtr.h"
#include "crypto/TscryptoNoThrow.h"
#include "crypto/tscrypto_errors.h"

namespace {

bool WriteAll(int fd, const unsigned char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

struct FileCloser {
  void operator()(FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

int tscrypto_keyfile_write(const tscrypto_symkey* key, const char* path) {
  return tscrypto_no_throw([&]() -> int {
    if (key == nullptr || path == nullptr || *path == '\0') {
      return TSCRYPTO_E_BAD_ARGUMENT;
    }
    uint32_t blob_size = 0;
    int rc = tscrypto_symkey_export_size(key, &blob_size);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    CleansedBytes blob(blob_size);
    rc = tscrypto_symkey_export(key, blob.size(), blob.data());
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    // A new file in the same folder replaces the old one by rename: a failed write leaves the
    // old key whole, and no bytes of it survive behind a shorter new blob.
    std::string temp_path = std::string(path) + ".XXXXXX";
    int fd = ::mkstemp(temp_path.data());  // mode 0600
    if (fd < 0) {
      return TSCRYPTO_E_FILE_OPEN;
    }
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, blob.data(), blob.size()) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp_path.c_str(), path) != 0) {
      ::unlink(temp_path.c_str());
      return TSCRYPTO_E_FILE_WRITE;
    }
    return TSCRYPTO_OK;
  });
}

int tscrypto_keyfile_read(const char* path, tscrypto_asymkey** out_key) {
  return tscrypto_no_throw([&]() -> int {
    if (path == nullptr || out_key == nullptr) {
      return TSCRYPTO_E_BAD_ARGUMENT;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) {
      return TSCRYPTO_E_FILE_OPEN;
    }
    CleansedBytes buffer(kTscryptoKeyfileMaxRead);
    size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n == 0) {
      return TSCRYPTO_E_FILE_READ;
    }
    return tscrypto_asymkey_import(n, buffer.data(), out_key);
  });
}
