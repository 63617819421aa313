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
#include <vector>

#include "crypto/tscrypto_rng.h"
#include "emulator/auth/SrpServer.h"

// How a user logs on, when not (only) by the password exchange. Secrets the vault only
// compares (LDAP and RADIUS passwords, RADIUS answers, tokens, SecurID codes) are kept as
// SHA-256 digests under the user's salt; what the vault must use itself (the user's key of a
// challenge logon, the agent's secret and the key of the seal it shares with the vault) is kept
// as it is, in the mode-0600 file "methods" of the state folder.
// A certificate user (kPki) is known by its certificate's subject line, kept as it is.
// An NT-authentication user (kNtAuth) logs on with a ticket of the Windows-authentication agent
// that names it.
enum class LogonMethod { kPassword, kChallenge, kRadius, kLdap, kToken, kAgent, kPki, kNtAuth };

struct MethodRecord {
  LogonMethod method = LogonMethod::kPassword;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> secret;  // a digest, or the agent's secret itself
  std::vector<std::vector<unsigned char>> answers;  // RADIUS: one digest per challenge round
  std::vector<unsigned char> key;  // challenge: the user's key; agent: the shared seal key
  // A SecurID step after the first method: the passcode's digest and, when the vault asks for
  // the next tokencode, that one's.
  std::vector<unsigned char> securid_passcode;
  std::vector<unsigned char> securid_next;
};

// What a method user is given as (the secrets in the clear, only while being added).
struct MethodSetting {
  LogonMethod method = LogonMethod::kPassword;
  std::string secret;                // LDAP or RADIUS password, token, agent secret
  std::vector<std::string> answers;  // RADIUS challenge rounds, in turn
  std::vector<unsigned char> key;    // 80 bytes: challenge key, or the agent's seal key
  std::string securid_passcode;      // empty: no SecurID step
  std::string securid_next;          // empty: no next-tokencode question
  ~MethodSetting();
};

struct UserRecord {
  std::string name;
  SrpVerifier verifier;
  bool locked = false;
  MethodRecord how;  // kPassword unless the user was given a method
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
  // Locks or unlocks a user and saves the directory; false when the directory has no such user.
  bool SetLocked(std::string_view name, bool locked, std::string* out_why);
  // Removes a user's verifier and saves the directory; a name it does not hold is no failure.
  bool Remove(std::string_view name, std::string* out_why);
  std::optional<UserRecord> Find(std::string_view name) const;
  // The certificate user whose certificate subject line is |subject| (compared exactly).
  std::optional<UserRecord> FindByCertificateSubject(std::string_view subject) const;
  // True when |password| is the user's (the verifier made again with the user's salt). The
  // verifiers are compared in constant time.
  bool Matches(const UserRecord& user, std::string_view password) const;
  // Adds the users of a users file: one "NAME:PASSWORD[:locked]" a line, empty lines and lines
  // that begin with "#" skipped. The file must be a regular file owned by this user with no
  // rights for group or others (mode 0600 or stricter), and not a symbolic link: a password
  // file anyone else may read is refused. The file's bytes are wiped once read. False with the
  // reason (a line by its number, never its text).
  bool AddFromUsersFile(const std::string& path, std::string* out_why);

  // Gives |name| a logon method (a user of its own when the name has no password) and saves the
  // file "methods". False with the reason.
  bool AddMethod(const std::string& name, const MethodSetting& setting, std::string* out_why);
  // True when |secret| has the digest |digest| under |salt| (compared in constant time).
  static bool SecretMatches(const std::vector<unsigned char>& salt,
                            const std::vector<unsigned char>& digest, std::string_view secret);

 private:
  bool SaveLocked(std::string* out_why) const;
  bool SaveMethodsLocked(std::string* out_why) const;
  bool OpenMethodsLocked(const std::string& state_dir, std::string* out_why);

  std::string path_;
  uint32_t hash_id_ = 0;
  tscrypto_rng* rng_ = nullptr;
  mutable std::mutex mutex_;
  std::map<std::string, UserRecord> users_;  // by lower-case name
  std::map<std::string, UserRecord> method_users_;  // name and method, by lower-case name
};

// A method line of a users file, "@METHOD NAME FIELD...", one word each:
//   @ldap NAME PASSWORD            @token NAME TOKEN
//   @radius NAME PASSWORD [ANSWER]...  (one challenge round per answer)
//   @challenge NAME KEY            (the 80-byte key in hex)
//   @agent NAME SECRET KEY         (the seal key the agent shares with the vault, 80 bytes hex)
//   @pki NAME SUBJECT              (the subject line of the user's certificate, as one word:
//                                   "CN=alice,O=Corp,C=US", in the client's order, no blanks)
//   @securid NAME PASSCODE [NEXT]  (a SecurID step after the user's method; NEXT: the vault
//                                   asks for the next tokencode once)
//   @ntauth NAME                   (logs on with an NT-authentication ticket naming it)
// False with the reason when malformed.
bool ParseMethodLine(const std::string& line, std::string* out_name, MethodSetting* out_setting,
                     std::string* out_why);

// "name:password[:locked]" as the command line gives a user; false when malformed.
bool ParseUserOption(const std::string& text, std::string* out_name, std::string* out_password,
                     bool* out_locked);

#endif  // EMULATOR_USERDIRECTORY_H_
