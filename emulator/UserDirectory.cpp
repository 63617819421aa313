#include "emulator/UserDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
  if (name.empty() || name.find_first_of(" \t\n") != std::string::npos) {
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
         again.verifier == user.verifier.verifier;
}

bool ParseUserOption(const std::string& text, std::string* out_name, std::string* out_password,
                     bool* out_locked) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    return false;
  }
  *out_name = text.substr(0, colon);
  std::string rest = text.substr(colon + 1);
  *out_locked = false;
  const std::string locked_suffix = ":locked";
  if (rest.size() >= locked_suffix.size() &&
      rest.compare(rest.size() - locked_suffix.size(), locked_suffix.size(), locked_suffix) == 0) {
    *out_locked = true;
    rest.resize(rest.size() - locked_suffix.size());
  }
  *out_password = std::move(rest);
  return !out_password->empty();
}
