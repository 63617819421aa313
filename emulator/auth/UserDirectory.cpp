#include "emulator/auth/UserDirectory.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "emulator/frame/HexText.h"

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
    return OpenMethodsLocked(state_dir, out_why);  // no password users yet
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
    if (!(fields >> user.name >> salt >> verifier) || !HexBytes(salt, &user.verifier.salt) ||
        !HexBytes(verifier, &user.verifier.verifier)) {
      *out_why = path_ + ": line " + std::to_string(number) + " is not a user";
      return false;
    }
    user.locked = (fields >> flag) && flag == "locked";
    users_[Lower(user.name)] = std::move(user);
  }
  return OpenMethodsLocked(state_dir, out_why);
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
    text += user.name + " " + HexText(user.verifier.salt) + " " + HexText(user.verifier.verifier) +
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

bool UserDirectory::SetLocked(std::string_view name, bool locked, std::string* out_why) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto user = users_.find(Lower(name));
  if (user == users_.end()) {
    *out_why = "no such user";
    return false;
  }
  user->second.locked = locked;
  return SaveLocked(out_why);
}

bool UserDirectory::Remove(std::string_view name, std::string* out_why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (users_.erase(Lower(name)) == 0) {
    return true;
  }
  return SaveLocked(out_why);
}

std::optional<UserRecord> UserDirectory::FindByCertificateSubject(
    std::string_view subject) const {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, user] : method_users_) {
      if (user.how.method == LogonMethod::kPki && !subject.empty() &&
          std::string_view(reinterpret_cast<const char*>(user.how.secret.data()),
                           user.how.secret.size()) == subject) {
        name = user.name;
        break;
      }
    }
  }
  if (name.empty()) {
    return std::nullopt;
  }
  return Find(name);
}

std::optional<UserRecord> UserDirectory::Find(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = Lower(name);
  const auto it = users_.find(key);
  const auto method = method_users_.find(key);
  if (it == users_.end()) {
    if (method == method_users_.end()) {
      return std::nullopt;
    }
    return method->second;
  }
  UserRecord user = it->second;
  if (method != method_users_.end()) {
    user.how = method->second.how;
  }
  return user;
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
    if (!line.empty() && line[0] == '@') {
      std::string name;
      MethodSetting setting;
      ok = ParseMethodLine(line, &name, &setting, out_why) && AddMethod(name, setting, out_why);
      if (!ok) {
        *out_why = "line " + std::to_string(line_number) + " of the users file " + path + ": " +
                   *out_why;
      }
    } else if (!line.empty() && line[0] != '#') {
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

namespace {

constexpr size_t kMethodKeySize = 80;

struct MethodName {
  LogonMethod method;
  const char* name;
};
constexpr MethodName kMethodNames[] = {
    {LogonMethod::kPassword, "password"}, {LogonMethod::kChallenge, "challenge"},
    {LogonMethod::kRadius, "radius"},     {LogonMethod::kLdap, "ldap"},
    {LogonMethod::kToken, "token"},       {LogonMethod::kAgent, "agent"},
    {LogonMethod::kPki, "pki"},           {LogonMethod::kNtAuth, "ntauth"},
};

const char* NameOfMethod(LogonMethod method) {
  for (const MethodName& m : kMethodNames) {
    if (m.method == method) {
      return m.name;
    }
  }
  return "password";
}

bool MethodOfName(const std::string& name, LogonMethod* out) {
  for (const MethodName& m : kMethodNames) {
    if (name == m.name) {
      *out = m.method;
      return true;
    }
  }
  return false;
}

std::vector<unsigned char> Digest(const std::vector<unsigned char>& salt, std::string_view secret) {
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
                  EVP_DigestUpdate(ctx, secret.data(), secret.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  out.resize(ok ? len : 0);
  return out;
}

// "-" for no bytes.
std::string HexOrDash(const std::vector<unsigned char>& bytes) {
  return bytes.empty() ? "-" : HexText(bytes);
}
bool FromHexOrDash(const std::string& text, std::vector<unsigned char>* out) {
  if (text == "-") {
    out->clear();
    return true;
  }
  return HexBytes(text, out);
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) {
    words.push_back(std::move(word));
  }
  return words;
}

void WipeWords(std::vector<std::string>& words) {
  for (std::string& w : words) {
    OPENSSL_cleanse(w.data(), w.size());
  }
}

}  // namespace

MethodSetting::~MethodSetting() {
  OPENSSL_cleanse(secret.data(), secret.size());
  for (std::string& a : answers) {
    OPENSSL_cleanse(a.data(), a.size());
  }
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(securid_passcode.data(), securid_passcode.size());
  OPENSSL_cleanse(securid_next.data(), securid_next.size());
}

bool UserDirectory::SecretMatches(const std::vector<unsigned char>& salt,
                                  const std::vector<unsigned char>& digest,
                                  std::string_view secret) {
  std::vector<unsigned char> again = Digest(salt, secret);
  return !digest.empty() && again.size() == digest.size() &&
         CRYPTO_memcmp(again.data(), digest.data(), digest.size()) == 0;
}

bool UserDirectory::AddMethod(const std::string& name, const MethodSetting& setting,
                              std::string* out_why) {
  if (name.empty() || name.find_first_of(" \t\n\v\f\r") != std::string::npos) {
    *out_why = "a user name is one word";
    return false;
  }
  const bool needs_key =
      setting.method == LogonMethod::kChallenge || setting.method == LogonMethod::kAgent;
  if (needs_key && setting.key.size() != kMethodKeySize) {
    *out_why = "the key of a challenge or agent user is 80 bytes";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = Lower(name);
  UserRecord user;
  if (const auto it = method_users_.find(key); it != method_users_.end()) {
    user = it->second;
  }
  user.name = name;
  MethodRecord& how = user.how;
  if (how.salt.empty()) {
    how.salt.resize(16);
    if (tscrypto_rng_generate(rng_, how.salt.size(), how.salt.data()) != 0) {
      *out_why = "no salt";
      return false;
    }
  }
  // A SecurID line adds the step to the user's method; any other line sets the method.
  const bool securid_only = setting.method == LogonMethod::kPassword && setting.secret.empty() &&
                            !setting.securid_passcode.empty();
  if (!securid_only) {
    how.method = setting.method;
    how.answers.clear();
    how.key.clear();
    if (setting.method == LogonMethod::kAgent || setting.method == LogonMethod::kPki) {
      how.secret.assign(setting.secret.begin(), setting.secret.end());
    } else if (!setting.secret.empty()) {
      how.secret = Digest(how.salt, setting.secret);
    } else {
      how.secret.clear();
    }
    for (const std::string& answer : setting.answers) {
      how.answers.push_back(Digest(how.salt, answer));
    }
    how.key = setting.key;
  }
  if (!setting.securid_passcode.empty()) {
    how.securid_passcode = Digest(how.salt, setting.securid_passcode);
    how.securid_next = setting.securid_next.empty() ? std::vector<unsigned char>{}
                                                    : Digest(how.salt, setting.securid_next);
  }
  method_users_[key] = std::move(user);
  return SaveMethodsLocked(out_why);
}

bool UserDirectory::SaveMethodsLocked(std::string* out_why) const {
  const std::string path = path_.substr(0, path_.size() - 5) + "methods";
  const std::string temporary = path + ".new";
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
  for (const auto& [key, user] : method_users_) {
    const MethodRecord& how = user.how;
    std::string answers;
    for (const auto& a : how.answers) {
      answers += (answers.empty() ? "" : ",") + HexText(a);
    }
    text += std::string(NameOfMethod(how.method)) + " " + user.name + " " + HexOrDash(how.salt) +
            " " + HexOrDash(how.secret) + " " + HexOrDash(how.key) + " " +
            HexOrDash(how.securid_passcode) + " " + HexOrDash(how.securid_next) + " " +
            (answers.empty() ? "-" : answers) + "\n";
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  OPENSSL_cleanse(text.data(), text.size());
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    *out_why = "cannot write " + path;
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool UserDirectory::OpenMethodsLocked(const std::string& state_dir, std::string* out_why) {
  method_users_.clear();
  const std::string path = state_dir + "/methods";
  std::ifstream in(path);
  if (!in) {
    return true;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::vector<std::string> w = Words(line);
    OPENSSL_cleanse(line.data(), line.size());
    if (w.empty()) {
      continue;
    }
    UserRecord user;
    MethodRecord& how = user.how;
    bool ok = w.size() == 8 && MethodOfName(w[0], &how.method);
    if (ok) {
      user.name = w[1];
      ok = FromHexOrDash(w[2], &how.salt) && FromHexOrDash(w[3], &how.secret) &&
           FromHexOrDash(w[4], &how.key) && FromHexOrDash(w[5], &how.securid_passcode) &&
           FromHexOrDash(w[6], &how.securid_next);
      if (ok && w[7] != "-") {
        std::istringstream list(w[7]);
        for (std::string item; ok && std::getline(list, item, ',');) {
          std::vector<unsigned char> digest;
          ok = HexBytes(item, &digest);
          how.answers.push_back(std::move(digest));
        }
      }
    }
    WipeWords(w);
    if (!ok) {
      *out_why = path + ": line " + std::to_string(number) + " is not a method user";
      return false;
    }
    method_users_[Lower(user.name)] = std::move(user);
  }
  return true;
}

bool ParseMethodLine(const std::string& line, std::string* out_name, MethodSetting* out_setting,
                     std::string* out_why) {
  std::vector<std::string> w = Words(line);
  struct Wipe {
    std::vector<std::string>& w;
    ~Wipe() { WipeWords(w); }
  } wipe{w};
  if (w.size() == 2 && w[0] == "@ntauth") {
    *out_name = w[1];
    out_setting->method = LogonMethod::kNtAuth;
    return true;
  }
  if (w.size() < 3 || w[0].size() < 2) {
    *out_why = "a method line is @METHOD NAME FIELD...";
    return false;
  }
  const std::string method = w[0].substr(1);
  *out_name = w[1];
  MethodSetting& setting = *out_setting;
  if (method == "securid") {
    if (w.size() > 4) {
      *out_why = "@securid NAME PASSCODE [NEXT]";
      return false;
    }
    setting.securid_passcode = w[2];
    setting.securid_next = w.size() == 4 ? w[3] : "";
    return true;
  }
  if (!MethodOfName(method, &setting.method) || setting.method == LogonMethod::kPassword) {
    *out_why = "no logon method " + method;
    return false;
  }
  switch (setting.method) {
    case LogonMethod::kChallenge:
      if (w.size() != 3 || !HexBytes(w[2], &setting.key)) {
        *out_why = "@challenge NAME KEY (80 bytes in hex)";
        return false;
      }
      return true;
    case LogonMethod::kAgent:
      if (w.size() != 4 || !HexBytes(w[3], &setting.key)) {
        *out_why = "@agent NAME SECRET KEY (80 bytes in hex)";
        return false;
      }
      setting.secret = w[2];
      return true;
    case LogonMethod::kRadius:
      setting.secret = w[2];
      setting.answers.assign(w.begin() + 3, w.end());
      return true;
    default:
      if (w.size() != 3) {
        *out_why = "@" + method + " NAME SECRET";
        return false;
      }
      setting.secret = w[2];
      return true;
  }
}
