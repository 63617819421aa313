#include "platform/DataProtection.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ScopedString.h"
#include "platform/nbos_file.h"

namespace {

constexpr unsigned char kMagic[4] = {'N', 'B', 'D', 'P'};
constexpr unsigned char kVersion = 1;
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr size_t kPrefixLen = sizeof(kMagic) + 2;  // magic, version, scope
static_assert(kNbosProtectHeaderLen == kPrefixLen + kNonceLen + kTagLen,
              "the blob layout in DataProtection.h must match the code");

// OpenSSL's update calls take int lengths.
constexpr uint32_t kMaxDataLen = INT32_MAX - kNbosProtectHeaderLen;

constexpr const char* kUserKeyName = "dataprotection.key";
constexpr const char* kMachineKeyName = "machine-dataprotection.key";

struct Paths {
  std::mutex lock;
  std::string user_key_folder;
  std::string machine_key_folder;
  std::string machine_id_file;
};

Paths& ThePaths() {
  static Paths paths;
  return paths;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Key bytes that are wiped when they go out of scope.
struct Key {
  unsigned char bytes[kKeyLen] = {};
  ~Key() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
};

std::string EnvOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string UserKeyFolder() {
  {
    std::lock_guard<std::mutex> hold(ThePaths().lock);
    if (!ThePaths().user_key_folder.empty()) {
      return ThePaths().user_key_folder;
    }
  }
  if (const char* dir = std::getenv("DORIX_USER_KEY_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return std::string(config) + "/dorix";
  }
  // The account's home, not $HOME: the key belongs to the user we run as.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::string();
  }
  return std::string(found->pw_dir) + "/.config/dorix";
}

std::string MachineKeyFolder() {
  {
    std::lock_guard<std::mutex> hold(ThePaths().lock);
    if (!ThePaths().machine_key_folder.empty()) {
      return ThePaths().machine_key_folder;
    }
  }
  return EnvOr("DORIX_MACHINE_KEY_DIR", "/etc/dorix");
}

// Where a machine keeps its id: systemd's file, then the one D-Bus keeps, which stands in for
// it where the first is missing (machine-id(5)).
constexpr const char* kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

// Why the thread's last protection failed, when errno alone cannot say it.
thread_local std::string t_failure_reason;

// The machine id held by |path| (see nbos_read_machine_id_file): false when the file is
// missing or holds none (errno ENOENT), or cannot be read (errno EINVAL, |*out_problem| says
// why).
bool ReadMachineIdFile(const std::string& path, ScopedString& out_id, std::string* out_problem) {
  std::string id;
  const int result = nbos_read_machine_id_file(path.c_str(), &id, out_problem);
  if (result == NBOS_MACHINE_ID_OK) {
    out_id.Assign(id);
  }
  OPENSSL_cleanse(id.data(), id.size());
  errno = result == NBOS_MACHINE_ID_OK ? 0 : result == NBOS_MACHINE_ID_NONE ? ENOENT : EINVAL;
  return result == NBOS_MACHINE_ID_OK;
}

bool ReadMachineId(ScopedString& out_id) {
  std::string configured;
  {
    std::lock_guard<std::mutex> hold(ThePaths().lock);
    configured = ThePaths().machine_id_file;
  }
  std::string problem;
  const auto unreadable = [&](const std::string& path) {
    t_failure_reason = "the machine id " + path + " cannot be read: " + problem;
    errno = EINVAL;
    return false;
  };
  if (!configured.empty()) {
    if (ReadMachineIdFile(configured, out_id, &problem)) {
      return true;
    }
    if (errno != ENOENT) {
      return unreadable(configured);
    }
    t_failure_reason = "this machine has no machine id: " + configured + " holds none";
    errno = ENOENT;
    return false;
  }
  for (const char* path : kMachineIdFiles) {
    if (ReadMachineIdFile(path, out_id, &problem)) {
      return true;
    }
    if (errno != ENOENT) {
      return unreadable(path);
    }
  }
  t_failure_reason =
      "this machine has no machine id: neither /etc/machine-id nor /var/lib/dbus/machine-id "
      "holds one (a container's root often has none). Make one as root with "
      "systemd-machine-id-setup or dbus-uuidgen --ensure=/etc/machine-id";
  errno = ENOENT;
  return false;
}

// Creates the missing folders of `path` with `mode` (existing ones are left
// as they are).
bool MakeFolders(const std::string& path, mode_t mode) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
        return false;
      }
    }
  }
  return true;
}

// Nobody but the owner (or root) may be able to replace the key file.
bool FolderIsSafe(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    return false;
  }
  if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

bool KeyFileIsSafe(int fd, bool machine) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  const bool owner_ok =
      machine ? (st.st_uid == 0 || st.st_uid == geteuid()) : st.st_uid == geteuid();
  const mode_t forbidden = machine ? (S_IWGRP | S_IWOTH) : (S_IRWXG | S_IRWXO);
  if (!S_ISREG(st.st_mode) || !owner_ok || (st.st_mode & forbidden) != 0 ||
      st.st_size != static_cast<off_t>(kKeyLen)) {
    errno = EACCES;
    return false;
  }
  return true;
}

bool ReadKeyFile(const std::string& path, bool machine, Key& out_key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool ok = KeyFileIsSafe(fd, machine);
  if (ok) {
    ok = ::read(fd, out_key.bytes, kKeyLen) == static_cast<ssize_t>(kKeyLen);
  }
  const int error = errno;
  ::close(fd);
  errno = ok ? 0 : (error != 0 ? error : EIO);
  return ok;
}

// Writes a new random key beside `path` and links it into place, so that two
// processes creating it at once end up sharing the one that won.
bool CreateKeyFile(const std::string& folder, const std::string& path, bool machine) {
  Key key;
  if (RAND_bytes(key.bytes, kKeyLen) != 1) {
    errno = EIO;
    return false;
  }
  std::string temp = folder + "/.keyXXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    return false;
  }
  // Machine scope: readable by the machine's users, as that scope allows.
  bool ok = ::fchmod(fd, machine ? 0644 : 0600) == 0 &&
            ::write(fd, key.bytes, kKeyLen) == static_cast<ssize_t>(kKeyLen) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    ok = false;
  }
  const int error = errno;
  ::unlink(temp.c_str());
  errno = error;
  return ok;
}

// Reads the scope's key; with |create|, a missing key is made first. Only protecting creates
// a key: a blob can never open under a key that did not exist when it was made, so opening
// one must not leave a new key behind.
bool LoadKey(bool machine, bool create, Key& out_key) {
  const std::string folder = machine ? MachineKeyFolder() : UserKeyFolder();
  if (folder.empty()) {
    errno = ENOENT;
    return false;
  }
  const std::string path = folder + "/" + (machine ? kMachineKeyName : kUserKeyName);
  if (ReadKeyFile(path, machine, out_key)) {
    return true;
  }
  if (errno != ENOENT || !create) {
    return false;
  }
  if (!MakeFolders(folder, machine ? 0755 : 0700) || !FolderIsSafe(folder) ||
      !CreateKeyFile(folder, path, machine)) {
    return false;
  }
  return ReadKeyFile(path, machine, out_key);
}

void PutLe32(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

// The associated data: the blob's prefix, the machine id and the entropy,
// each length-prefixed so that no two inputs give the same bytes.
struct Aad {
  std::vector<unsigned char> bytes;
  ~Aad() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool BuildAad(const unsigned char* prefix, const void* entropy, uint32_t entropy_len, Aad& out) {
  ScopedString machine_id;
  if (!ReadMachineId(machine_id)) {
    return false;
  }
  if (entropy_len > kMaxDataLen) {
    errno = EINVAL;
    return false;
  }
  out.bytes.reserve(kPrefixLen + 8 + machine_id.size() + entropy_len);
  out.bytes.assign(prefix, prefix + kPrefixLen);
  PutLe32(out.bytes, static_cast<uint32_t>(machine_id.size()));
  out.bytes.insert(out.bytes.end(), machine_id.str().begin(), machine_id.str().end());
  PutLe32(out.bytes, entropy_len);
  if (entropy_len > 0) {
    const auto* e = static_cast<const unsigned char*>(entropy);
    out.bytes.insert(out.bytes.end(), e, e + entropy_len);
  }
  return true;
}

// Blocks handed to callers carry their size in front, so that
// nbos_local_free can wipe them.
constexpr size_t kBlockHeader = 16;

unsigned char* AllocBlock(size_t size) {
  auto* raw = static_cast<unsigned char*>(std::malloc(kBlockHeader + (size == 0 ? 1 : size)));
  if (raw == nullptr) {
    return nullptr;
  }
  memcpy(raw, &size, sizeof(size));
  return raw + kBlockHeader;
}

}  // namespace

int nbos_protect_data(const void* data, uint32_t data_len, const void* entropy,
                      uint32_t entropy_len, int machine_scope, unsigned char** out_blob,
                      uint32_t* out_blob_len) {
  if (out_blob == nullptr || out_blob_len == nullptr || (data == nullptr && data_len > 0) ||
      (entropy == nullptr && entropy_len > 0) || data_len > kMaxDataLen) {
    errno = EINVAL;
    return 0;
  }
  *out_blob = nullptr;
  *out_blob_len = 0;
  t_failure_reason.clear();
  const bool machine = machine_scope != 0;
  Key key;
  if (!LoadKey(machine, /*create=*/true, key)) {
    return 0;
  }
  const unsigned char prefix[kPrefixLen] = {kMagic[0], kMagic[1],
                                            kMagic[2], kMagic[3],
                                            kVersion,  static_cast<unsigned char>(machine ? 1 : 0)};
  Aad aad;
  if (!BuildAad(prefix, entropy, entropy_len, aad)) {
    return 0;
  }
  const size_t blob_len = kNbosProtectHeaderLen + data_len;
  unsigned char* blob = AllocBlock(blob_len);
  if (blob == nullptr) {
    errno = ENOMEM;
    return 0;
  }
  memcpy(blob, prefix, kPrefixLen);
  unsigned char* nonce = blob + kPrefixLen;
  unsigned char* tag = nonce + kNonceLen;
  unsigned char* sealed = tag + kTagLen;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  const bool ok =
      ctx && RAND_bytes(nonce, kNonceLen) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.bytes.data(),
                        static_cast<int>(aad.bytes.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), sealed, &len, static_cast<const unsigned char*>(data),
                        static_cast<int>(data_len)) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), sealed + len, &final_len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
  if (!ok) {
    nbos_local_free(blob);
    errno = EIO;
    return 0;
  }
  *out_blob = blob;
  *out_blob_len = static_cast<uint32_t>(blob_len);
  return 1;
}

int nbos_unprotect_data(const void* blob, uint32_t blob_len, const void* entropy,
                        uint32_t entropy_len, int machine_scope, unsigned char** out_data,
                        uint32_t* out_data_len) {
  if (out_data == nullptr || out_data_len == nullptr || blob == nullptr ||
      (entropy == nullptr && entropy_len > 0)) {
    errno = EINVAL;
    return 0;
  }
  *out_data = nullptr;
  *out_data_len = 0;
  t_failure_reason.clear();
  const bool machine = machine_scope != 0;
  const auto* bytes = static_cast<const unsigned char*>(blob);
  if (blob_len < kNbosProtectHeaderLen || blob_len - kNbosProtectHeaderLen > kMaxDataLen ||
      memcmp(bytes, kMagic, sizeof(kMagic)) != 0 || bytes[4] != kVersion ||
      bytes[5] != (machine ? 1 : 0)) {
    errno = EINVAL;
    return 0;
  }
  Key key;
  if (!LoadKey(machine, /*create=*/false, key)) {
    return 0;
  }
  Aad aad;
  if (!BuildAad(bytes, entropy, entropy_len, aad)) {
    return 0;
  }
  const unsigned char* nonce = bytes + kPrefixLen;
  const unsigned char* tag = nonce + kNonceLen;
  const unsigned char* sealed = tag + kTagLen;
  const size_t data_len = blob_len - kNbosProtectHeaderLen;
  unsigned char* data = AllocBlock(data_len);
  if (data == nullptr) {
    errno = ENOMEM;
    return 0;
  }
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.bytes.data(),
                        static_cast<int>(aad.bytes.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), data, &len, sealed, static_cast<int>(data_len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen,
                          const_cast<unsigned char*>(tag)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), data + len, &final_len) == 1;
  if (!ok) {
    // The plain text must not outlive a failed check.
    nbos_local_free(data);
    errno = EBADMSG;
    return 0;
  }
  *out_data = data;
  *out_data_len = static_cast<uint32_t>(data_len);
  return 1;
}

void nbos_local_free(void* block) {
  if (block == nullptr) {
    return;
  }
  unsigned char* raw = static_cast<unsigned char*>(block) - kBlockHeader;
  size_t size = 0;
  memcpy(&size, raw, sizeof(size));
  OPENSSL_cleanse(raw, kBlockHeader + (size == 0 ? 1 : size));
  std::free(raw);
}

const char* nbos_data_protection_failure_reason() { return t_failure_reason.c_str(); }

void nbos_set_data_protection_paths(const char* user_key_folder, const char* machine_key_folder,
                                    const char* machine_id_file) {
  std::lock_guard<std::mutex> hold(ThePaths().lock);
  ThePaths().user_key_folder = user_key_folder ? user_key_folder : "";
  ThePaths().machine_key_folder = machine_key_folder ? machine_key_folder : "";
  ThePaths().machine_id_file = machine_id_file ? machine_id_file : "";
}
