#include "emulator/UserDirectory.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string ToHex(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

bool FromHex(const std::string& text, std::vector<unsigned char>* out) {
  if (text.size() % 2 != 0) {
    return false;
  }
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) {
      return false;
    }
    out->push_back(static_cast<unsigned char>(value));
  }
  return true;
}

}  // namespace

bool UserDirectory::Open(const std::string& state_dir, uint32_t hash_id, tscrypto_rng* rng,
                         std::string* out_why) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = state_dir + "/users";
  hash_id_ = hash_id;
  rng_ = rng;
  users_.clear();
  std::ifstream in(path_);
  if (!in) {
    return true;  // no users yet
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) {
      continue;
    }
    std::istringstream fields(line);
    UserRecord user;
    std::string salt, verifier, flag;
    if (!(fields >> user.name >> salt >> verifier) || !FromHex(salt, &user.verifier.salt) ||
        !FromHex(verifier, &user.verifier.verifier)) {
      *out_why = path_ + ": line " + std::to_string(number) + " is not a user";
      return false;
    }
    user.locked = (fields >> flag) && flag == "locked";
    users_[Lower(user.name)] = std::move(user);
  }
  return true;
}

bool UserDirectory::SaveLocked(std::string* out_why) const {
  const std::string temporary = path_ + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    *out_why = "cannot write " + temporary;
    return false;
  }
  std::string text;
  for (const auto& [key, user] : users_) {
    text += user.name + " " + ToHex(user.verifier.salt) + " " + ToHex(user.verifier.verifier) +
            (user.locked ? " locked\n" : "\n");
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    *out_why = "cannot write " + path_;
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool UserDirectory::Add(const std::string& name, std::string_view password, bool locked,
                        std::string* out_why) {
  // The directory file separates its fields by white space: a name holding any (a CR, a form
  // feed...) would be read back as other fields, and the folder would not open again.
  if (name.empty() || name.find_first_of(" \t\n\v\f\r") != std::string::npos) {
    *out_why = "a user name is one word";
    return false;
  }
  UserRecord user;
  user.name = name;
  user.locked = locked;
  if (const int rc =
          SrpServer::MakeVerifier(hash_id_, rng_, name, password, kSaltSize, &user.verifier);
      rc != 0) {
    *out_why = "the verifier cannot be made (" + std::to_string(rc) + ")";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  users_[Lower(name)] = std::move(user);
  return SaveLocked(out_why);
}

bool UserDirectory::SetPassword(const std::string& name, std::string_view password,
                                std::string* out_why) {
  std::optional<UserRecord> user = Find(name);
  if (!user) {
    *out_why = "no such user";
    return false;
  }
  return Add(user->name, password, user->locked, out_why);
}

std::optional<UserRecord> UserDirectory::Find(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = users_.find(Lower(name));
  if (it == users_.end()) {
    return std::nullopt;
  }
  return it->second;
}

bool UserDirectory::Matches(const UserRecord& user, std::string_view password) const {
  SrpVerifier again;
  return SrpServer::MakeVerifierWithSalt(hash_id_, user.name, password, user.verifier.salt,
                                         &again) == 0 &&
         again.verifier.size() == user.verifier.verifier.size() &&
         CRYPTO_memcmp(again.verifier.data(), user.verifier.verifier.data(),
                       again.verifier.size()) == 0;
}

bool UserDirectory::AddFromUsersFile(const std::string& path, std::string* out_why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *out_why = errno == ELOOP ? "the users file " + path + " is a symbolic link"
                              : "cannot open the users file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *out_why = "the users file " + path + " is not a regular file";
    return false;
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    *out_why = "the users file " + path + " has mode " + mode +
               (info.st_uid != ::geteuid() ? " and another owner" : "") +
               ": it must be the user's own, mode 0600";
    return false;
  }
  std::string text;
  char piece[4096];
  for (ssize_t n; (n = ::read(fd, piece, sizeof(piece))) != 0;) {
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::close(fd);
      OPENSSL_cleanse(piece, sizeof(piece));
      OPENSSL_cleanse(text.data(), text.size());
      *out_why = "cannot read the users file " + path;
      return false;
    }
    // Room first, so that growing leaves no unwiped copy of the passwords behind.
    if (text.size() + static_cast<size_t>(n) > text.capacity()) {
      std::string bigger;
      bigger.reserve(2 * (text.size() + static_cast<size_t>(n)));
      bigger.assign(text);
      OPENSSL_cleanse(text.data(), text.size());
      text.swap(bigger);
    }
    text.append(piece, static_cast<size_t>(n));
  }
  ::close(fd);
  OPENSSL_cleanse(piece, sizeof(piece));
  bool ok = true;
  size_t line_number = 0;
  for (size_t at = 0; ok && at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    ++line_number;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty() && line[0] != '#') {
      std::string name, password;
      bool locked = false;
      if (!ParseUserOption(line, &name, &password, &locked)) {
        *out_why = "line " + std::to_string(line_number) + " of the users file " + path +
                   " is not NAME:PASSWORD[:locked]";
        ok = false;
      } else {
        ok = Add(name, password, locked, out_why);
      }
      OPENSSL_cleanse(password.data(), password.size());
    }
    OPENSSL_cleanse(line.data(), line.size());
  }
  OPENSSL_cleanse(text.data(), text.size());
  return ok;
}

bool ParseUserOption(const std::string& text, std::string* out_name, std::string* out_password,
                     bool* out_locked) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    return false;
  }
  // Taken straight from |text|: no temporary copy of the password is left behind.
  constexpr std::string_view kLockedSuffix = ":locked";
  size_t end = text.size();
  *out_locked = end - colon - 1 >= kLockedSuffix.size() &&
                std::string_view(text).substr(end - kLockedSuffix.size()) == kLockedSuffix;
  if (*out_locked) {
    end -= kLockedSuffix.size();
  }
  out_name->assign(text, 0, colon);
  out_password->assign(text, colon + 1, end - colon - 1);
  return !out_password->empty();
}
