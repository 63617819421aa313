// UserDirectory: the emulator's users. Per user the vault keeps a salt and the password
// verifier of the password exchange, and whether the user is locked; never the password. The
// directory lives in the state folder's file "users" (mode 0600), one user a line:
//   <name> <salt in hex> <verifier in hex> [locked]
// so a vault started again on the same folder knows its users.
//
//   UserDirectory users;
//   users.Open(state_dir, TSCRYPTO_HASH_SHA1, rng, &why);
//   users.Add("alice", "Secret#1", /*locked=*/false, &why);   // the verifier, saved
//   std::optional<UserRecord> alice = users.Find("Alice");    // names ignore ASCII case
#ifndef EMULATOR_USERDIRECTORY_H_
#define EMULATOR_USERDIRECTORY_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/tscrypto_rng.h"
#include "emulator/SrpServer.h"

struct UserRecord {
  std::string name;
  SrpVerifier verifier;
  bool locked = false;
};

class UserDirectory {
 public:
  // The salt length of message 109.
  static constexpr size_t kSaltSize = 10;

  // Reads the users of |state_dir| (none when the file is missing). False with the reason.
  bool Open(const std::string& state_dir, uint32_t hash_id, tscrypto_rng* rng,
            std::string* out_why);
  // Adds or replaces a user with a fresh salt and saves the directory.
  bool Add(const std::string& name, std::string_view password, bool locked, std::string* out_why);
  // Replaces a user's verifier (a password change) and saves the directory.
  bool SetPassword(const std::string& name, std::string_view password, std::string* out_why);
  std::optional<UserRecord> Find(std::string_view name) const;
  // True when |password| is the user's (the verifier made again with the user's salt). The
  // verifiers are compared in constant time.
  bool Matches(const UserRecord& user, std::string_view password) const;
  // Adds the users of a users file: one "NAME:PASSWORD[:locked]" a line, empty lines and lines
  // that begin with "#" skipped. The file must be a regular file owned by this user with no
  // rights for group or others (mode 0600 or stricter), and not a symbolic link: a password
  // file anyone else may read is refused. The file's bytes are wiped once read. False with the
  // reason (a line by its number, never its text).
  bool AddFromUsersFile(const std::string& path, std::string* out_why);

 private:
  bool SaveLocked(std::string* out_why) const;

  std::string path_;
  uint32_t hash_id_ = 0;
  tscrypto_rng* rng_ = nullptr;
  mutable std::mutex mutex_;
  std::map<std::string, UserRecord> users_;  // by lower-case name
};

// "name:password[:locked]" as the command line gives a user; false when malformed.
bool ParseUserOption(const std::string& text, std::string* out_name, std::string* out_password,
                     bool* out_locked);

#endif  // EMULATOR_USERDIRECTORY_H_
