// System stores as folders of PEM files.
#include "TSPKI/tspki_store_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "TSPKI/tspki_status.h"
#include "crypto/OsslPtr.h"

namespace {

constexpr size_t kMaxStoreName = 64;
// Far above any PEM private key; a larger file is no key of a store.
constexpr off_t kMaxKeyFileSize = 1 << 20;

std::mutex g_folders_mutex;
std::string g_user_folder;     // empty: default
std::string g_machine_folder;  // empty: default

std::string FromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string BaseFolder(tspki::StoreScope scope) {
  {
    std::lock_guard<std::mutex> lock(g_folders_mutex);
    const std::string& set = scope == tspki::StoreScope::kUser ? g_user_folder : g_machine_folder;
    if (!set.empty()) {
      return set;
    }
  }
  if (scope == tspki::StoreScope::kMachine) {
    const std::string env = FromEnv("DORIX_MACHINE_CERTSTORE_DIR");
    return env.empty() ? std::string("/etc/dorix/certstores") : env;
  }
  std::string env = FromEnv("DORIX_CERTSTORE_DIR");
  if (!env.empty()) {
    return env;
  }
  env = FromEnv("XDG_CONFIG_HOME");
  if (!env.empty()) {
    return env + "/dorix/certstores";
  }
  env = FromEnv("HOME");
  return env.empty() ? std::string() : env + "/.config/dorix/certstores";
}

// A store name names one folder: no separators, no "." or "..".
bool PlainName(const char* name) {
  if (name == nullptr) {
    return false;
  }
  const size_t len = std::strlen(name);
  return len > 0 && len <= kMaxStoreName && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool OwnerFits(tspki::StoreScope scope, uid_t owner) {
  return owner == geteuid() || (scope == tspki::StoreScope::kMachine && owner == 0);
}

// The folder is trusted when nobody but its owner (the user, or root for the machine) can
// change it; a user's folder must also be private to the user. Empty when it fits, else why not.
std::string FolderRefusal(tspki::StoreScope scope, const struct stat& st) {
  const bool user = scope == tspki::StoreScope::kUser;
  if (S_ISLNK(st.st_mode)) {
    return "it is a symbolic link, which is not followed";
  }
  if (!S_ISDIR(st.st_mode)) {
    return "it is not a folder";
  }
  if (!OwnerFits(scope, st.st_uid)) {
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  const mode_t forbidden = user ? 077 : 022;
  if ((st.st_mode & forbidden) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("its mode ") + mode +
           (user ? " gives others than its owner access; it must be 0700"
                 : " lets others than its owner change it");
  }
  return std::string();
}

// What a refused store says: the folder and why.
std::string Refusal(const std::string& folder, const std::string& why) {
  return "The certificate store folder [" + folder + "] is not used: " + why + ".";
}

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

void TSPKI_SetStoreFolders(const char* user_folder, const char* machine_folder) {
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  g_user_folder = user_folder != nullptr ? user_folder : "";
  g_machine_folder = machine_folder != nullptr ? machine_folder : "";
}

namespace tspki {

int ReadSystemStore(StoreScope scope, const char* name, std::vector<StoreEntry>& out_entries,
                    std::string* refusal) {
  out_entries.clear();
  std::string ignored;
  std::string& why = refusal != nullptr ? *refusal : ignored;
  why.clear();
  if (!PlainName(name)) {
    return TSPKI_E_SYSTEM_STORE;
  }
  const std::string base = BaseFolder(scope);
  if (base.empty()) {
    why = "No folder holds the certificate stores: neither DORIX_CERTSTORE_DIR, "
          "XDG_CONFIG_HOME nor HOME is set.";
    return TSPKI_E_SYSTEM_STORE;
  }
  const std::string folder = base + "/" + name;
  struct stat st = {};
  if (lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return TSPKI_OK;
    }
    why = Refusal(folder, std::strerror(errno));
    return TSPKI_E_SYSTEM_STORE;
  }
  why = FolderRefusal(scope, st);
  if (!why.empty()) {
    why = Refusal(folder, why);
    return TSPKI_E_SYSTEM_STORE;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    why = Refusal(folder, std::strerror(errno));
    return TSPKI_E_SYSTEM_STORE;
  }
  std::vector<std::string> names;
  while (const dirent* item = readdir(dir)) {
    const std::string file = item->d_name;
    if (EndsWith(file, ".pem")) {
      names.push_back(file);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& file : names) {
    const std::string path = folder + "/" + file;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    X509* cert = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (cert == nullptr) {
      // A file that holds no certificate is not part of the store.
      ERR_clear_error();
      continue;
    }
    StoreEntry entry;
    entry.cert.reset(cert);
    entry.friendly_name = file.substr(0, file.size() - 4);
    entry.key_path = folder + "/" + entry.friendly_name + ".key";
    out_entries.push_back(std::move(entry));
  }
  return TSPKI_OK;
}

namespace {

struct PinSource {
  const char* pin;
  bool asked;
};

int PinCallback(char* buf, int size, int /*rwflag*/, void* user) {
  auto* source = static_cast<PinSource*>(user);
  source->asked = true;
  if (source->pin == nullptr || size <= 0) {
    return -1;
  }
  const size_t len = std::strlen(source->pin);
  if (len > static_cast<size_t>(size)) {
    return -1;
  }
  std::memcpy(buf, source->pin, len);
  return static_cast<int>(len);
}

}  // namespace

int LoadStoreKey(StoreScope scope, const StoreEntry& entry, const char* pin, EVP_PKEY** out_key) {
  *out_key = nullptr;
  // The key is opened without following links and checked on the open descriptor: it must be
  // a regular file of the store's owner that nobody else can read.
  const int fd = open(entry.key_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return TSPKI_E_NO_KEY;
  }
  struct stat st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !OwnerFits(scope, st.st_uid) ||
      (st.st_mode & 077) != 0) {
    close(fd);
    return TSPKI_E_NO_KEY;
  }
  // The key's text is read into a buffer that is wiped afterwards: a stdio stream would leave
  // it in a buffer freed as it is.
  if (st.st_size <= 0 || st.st_size > kMaxKeyFileSize) {
    close(fd);
    return TSPKI_E_NO_KEY;
  }
  CleansedBytes text(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(got)));
  if (!bio) {
    ERR_clear_error();
    return TSPKI_E_NO_KEY;
  }
  PinSource source{pin != nullptr && pin[0] != '\0' ? pin : nullptr, false};
  *out_key = PEM_read_bio_PrivateKey(bio.get(), nullptr, PinCallback, &source);
  ERR_clear_error();
  if (*out_key != nullptr) {
    return TSPKI_OK;
  }
  // An encrypted key asked for its PIN: refused when one was given, unavailable otherwise.
  return source.asked && source.pin != nullptr ? TSPKI_E_PIN : TSPKI_E_NO_KEY;
}

}  // namespace tspki
