// The file store: trusted certificates in a PEM file.
//
// A store opened for writing holds an exclusive lock on "<path>.lock" (mode 0600) for as long as
// it is open, so a second writer fails at once while readers go on; the writer removes the lock
// file before it lets the lock go. Saving writes a temporary file
// beside the store and renames it over the old one: a failed save leaves the old file whole.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "TSPKI/tspki_store_internal.h"
#include "crypto/OsslPtr.h"
#include "platform/nbos_file.h"

namespace tspki {
namespace {

constexpr char kUnit[] = "TSPKIStoreFile";
constexpr size_t kMaxPath = 260;
constexpr long kMaxStoreFileBytes = TSPKI_MAX_TRUST_LIST_BYTES;

struct FileContext {
  static constexpr const char* kUnit = tspki::kUnit;
  FileContext() = default;
  FileContext(const FileContext&) = delete;
  FileContext& operator=(const FileContext&) = delete;
  ~FileContext() {
    if (stream != nullptr) {
      std::fclose(stream);
    }
    if (lock_fd >= 0) {
      // Removed while still held: a writer that opened it meanwhile finds it gone from the path
      // once it has the lock, and takes the new one instead (TakeWriterLock).
      unlink(lock_path.c_str());
      close(lock_fd);  // ends the lock
    }
  }
  std::string ExistsText() const {
    return std::string("Certificate already exists in store ") + path;
  }

  char path[kMaxPath + 1] = {};
  FILE* stream = nullptr;
  std::string lock_path;
  int lock_fd = -1;
  int access = 0;
  CertList certs;
  StoreErrors errors;
};

FileContext* File(void* ctx) { return static_cast<FileContext*>(ctx); }

// Takes the writers' lock without waiting. False when another holds it or it cannot be made.
bool TakeWriterLock(FileContext& ctx) {
  const std::string lock_path = std::string(ctx.path) + ".lock";
  // A lock file removed by its last holder between our open and our lock is not the lock any
  // more: the lock counts only on the file that is still at the path.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = nbos_open_lock_file(lock_path.c_str());
    if (fd < 0) {
      return false;
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      close(fd);
      return false;
    }
    if (nbos_path_names_open_file(lock_path.c_str(), fd) != 0) {
      // A lock file that an older writer made with a looser mode is the user's to tighten.
      struct stat held {};
      if (fstat(fd, &held) == 0 && (held.st_mode & 077) != 0 && held.st_uid == geteuid()) {
        fchmod(fd, 0600);
      }
      ctx.lock_fd = fd;
      ctx.lock_path = lock_path;
      return true;
    }
    close(fd);
  }
  return false;
}

int FileLoad(void* raw) {
  FileContext& ctx = *File(raw);
  if (ctx.stream == nullptr || std::fseek(ctx.stream, 0, SEEK_END) != 0) {
    return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_FILE, "Failed to read store filename");
  }
  const long length = std::ftell(ctx.stream);
  std::rewind(ctx.stream);
  if (length == 0) {
    return TSPKI_OK;
  }
  // The path comes from the user: a file larger than any trust list would cost the reader many
  // times its size in certificates.
  if (length > kMaxStoreFileBytes) {
    return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_FILE, "Certificates store is larger than 16 MB");
  }
  BioPtr bio(BIO_new_fp(ctx.stream, BIO_NOCLOSE));
  if (!bio) {
    return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_FILE, "Failed to allocate new BIO handle");
  }
  bool first = true;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) {
      ERR_clear_error();
      // The reader skips text outside certificate blocks; stopping short of the end means a
      // block it could not read.
      if (first || BIO_eof(bio.get()) == 0) {
        return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_OPENSSL,
                              "Certificates store is not in a recognized format");
      }
      return TSPKI_OK;
    }
    first = false;
    const int rc = ctx.certs.Add(cert, ctx.errors, kUnit, ctx.ExistsText().c_str());
    X509_free(cert);
    if (rc != TSPKI_OK) {
      return rc;
    }
  }
}

int FileSave(void* raw) {
  FileContext& ctx = *File(raw);
  if (ctx.access == TSPKI_ACCESS_READ) {
    return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_FILE,
                          "Cannot save certificates to file. Store is opened for read only");
  }
  // Certificates are no secret: the new file keeps the old one's mode. A link at the path is
  // refused rather than replaced.
  int rc = TSPKI_OK;
  const int replaced = nbos_replace_file_with(ctx.path, NBOS_REPLACE_KEEP_MODE, [&](int fd) {
    BioPtr bio(BIO_new_fd(fd, BIO_NOCLOSE));
    if (!bio) {
      rc = ctx.errors.Set(kUnit, __LINE__, TSPKI_E_FILE, "Failed to allocate new BIO handle");
      return false;
    }
    for (X509* cert : ctx.certs.Certs()) {
      if (PEM_write_bio_X509(bio.get(), cert) != 1) {
        ERR_clear_error();
        rc = ctx.errors.Set(kUnit, __LINE__, TSPKI_E_OPENSSL, "Unable to save certificate");
        return false;
      }
    }
    return BIO_flush(bio.get()) == 1;
  });
  if (replaced != NBOS_REPLACE_OK) {
    return rc != TSPKI_OK
               ? rc
               : ctx.errors.Set(kUnit, __LINE__, TSPKI_E_FILE, "Failed to write to store filename");
  }
  // The stream follows the file now at the path.
  FILE* reopened = std::fopen(ctx.path, "r+");
  if (reopened == nullptr) {
    return ctx.errors.Set(kUnit, __LINE__, TSPKI_E_FILE, "Failed to read store filename");
  }
  std::fclose(ctx.stream);
  ctx.stream = reopened;
  return TSPKI_OK;
}

}  // namespace

const TSPKI_StoreOps kFileStoreOps = ListStoreOps<FileContext>::Table(FileLoad, FileSave);

int OpenFileStore(void** out_ctx, const char* path, int access) {
  *out_ctx = nullptr;
  if (path == nullptr || path[0] == '\0' || std::strlen(path) > kMaxPath) {
    return TSPKI_E_INVALID;
  }
  auto* ctx = new (std::nothrow) FileContext();
  if (ctx == nullptr) {
    return TSPKI_E_MEMORY;
  }
  std::snprintf(ctx->path, sizeof(ctx->path), "%s", path);
  ctx->access = access;
  // A store opened for writing is never opened through a link: "w+" would empty the file it
  // points to. Reading may follow one.
  const char* mode = nullptr;
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  switch (access) {
    case TSPKI_ACCESS_READ:
      mode = "r";
      flags = O_RDONLY | O_CLOEXEC;
      break;
    case TSPKI_ACCESS_CREATE:
      mode = "w+";
      flags |= O_CREAT | O_TRUNC;
      break;
    case TSPKI_ACCESS_EXISTING:
      mode = "r+";
      break;
    case TSPKI_ACCESS_OPEN_OR_CREATE:
      mode = "r+";
      if (::access(path, F_OK) != 0) {
        mode = "w+";
        flags |= O_CREAT | O_TRUNC;
      }
      break;
    default:
      break;
  }
  // The lock comes before the open: "w+" empties the file, which must not happen to a store
  // that another writer holds.
  if (mode == nullptr || (access != TSPKI_ACCESS_READ && !TakeWriterLock(*ctx))) {
    delete ctx;
    return TSPKI_E_FILE;
  }
  // Certificates are no secret, but only their owner may change what the list trusts, whatever
  // the umask.
  // Only a regular file is a list: a FIFO would hold the open, and every read after it, for ever.
  int fd = -1;
  (void)nbos_open_regular_file(path, flags, 0644, &fd);
  ctx->stream = fd >= 0 ? fdopen(fd, mode) : nullptr;
  if (ctx->stream == nullptr) {
    if (fd >= 0) {
      close(fd);
    }
    delete ctx;
    return TSPKI_E_FILE;
  }
  *out_ctx = ctx;
  return TSPKI_OK;
}

}  // namespace tspki

const char* TSPKI_TrustListRefusal(const char* path) {
  int fd = -1;
  const int opened = nbos_open_regular_file(path, O_RDONLY, 0, &fd);
  if (opened == NBOS_OPEN_REGULAR_NOT_REGULAR) {
    return "is not a regular file";
  }
  if (opened != NBOS_OPEN_REGULAR_OK) {
    return nullptr;
  }
  struct stat st;
  const bool too_large = ::fstat(fd, &st) == 0 && st.st_size > TSPKI_MAX_TRUST_LIST_BYTES;
  ::close(fd);
  return too_large ? "is larger than 16 MB, the most a trust list may hold" : nullptr;
}
