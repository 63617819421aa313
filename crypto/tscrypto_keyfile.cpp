#include "crypto/tscrypto_keyfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "crypto/OsslPtr.h"
#include "crypto/TscryptoNoThrow.h"
#include "crypto/tscrypto_errors.h"
#include "platform/nbos_file.h"

namespace {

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
    // old key whole, and no bytes of it survive behind a shorter new blob. A link at the path
    // is refused: the key is never written through it.
    const int written = nbos_replace_file(path, blob.data(), blob.size(), NBOS_REPLACE_SECRET);
    if (written == NBOS_REPLACE_NOT_REGULAR || written == NBOS_REPLACE_CREATE_FAILED) {
      return TSCRYPTO_E_FILE_OPEN;
    }
    if (written != NBOS_REPLACE_OK) {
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
    // Only a regular file: a FIFO would hold the logon that reads the key for ever.
    int fd = -1;
    if (nbos_open_regular_file(path, O_RDONLY, 0, &fd) != NBOS_OPEN_REGULAR_OK) {
      return TSCRYPTO_E_FILE_OPEN;
    }
    std::unique_ptr<FILE, FileCloser> file(fdopen(fd, "rb"));
    if (!file) {
      close(fd);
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
