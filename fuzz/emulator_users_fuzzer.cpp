// Fuzzes the vault emulator's users: a users file (UserDirectory::AddFromUsersFile, one
// "NAME:PASSWORD[:locked]" a line) and the directory it keeps in its state folder
// (UserDirectory::Open, one "<name> <salt> <verifier> [locked]" a line).
//
// Properties: every user a users file gives is found afterwards, with its password and its lock;
// the directory saved then is read again, by a new directory on the same folder, to the same
// users. A directory read from a state folder, once a user is added (which saves it), is read
// again to the same users.
//
// Input: a byte of settings (bit 0: the state folder's directory file, else a users file), then
// the file's text.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_rng.h"
#include "emulator/auth/UserDirectory.h"
#include "fuzz/FuzzInput.h"
#include "tscpdef/tscpdef.h"

namespace {

tscrypto_rng* g_rng = nullptr;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

struct GivenUser {
  std::string name;
  std::string password;
  bool locked = false;
};

// The users of a users file as its lines give them (the last line of a name wins).
std::vector<GivenUser> GivenUsers(std::string_view text) {
  std::vector<GivenUser> users;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line(text.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    GivenUser user;
    if (!line.empty() && line[0] != '#' &&
        ParseUserOption(line, &user.name, &user.password, &user.locked)) {
      users.push_back(user);
    }
  }
  return users;
}

bool Open(UserDirectory& users, const std::filesystem::path& state) {
  std::string why;
  return users.Open(state.string(), TSCRYPTO_HASH_SHA1, g_rng, &why);
}

// Each user of |first| is in |second| with the same verifier and lock.
void CheckSame(const UserDirectory& first, const UserDirectory& second,
               const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::optional<UserRecord> a = first.Find(name);
    const std::optional<UserRecord> b = second.Find(name);
    FUZZ_CHECK(a.has_value() && b.has_value());
    FUZZ_CHECK(a->name == b->name && a->locked == b->locked &&
               a->verifier.salt == b->verifier.salt &&
               a->verifier.verifier == b->verifier.verifier);
  }
}

void CheckUsersFile(std::string_view text, const std::filesystem::path& state) {
  const std::vector<GivenUser> given = GivenUsers(text);
  if (given.size() > 32) {
    return;  // each user costs a verifier and a save
  }
  const std::filesystem::path file = fuzzinput::ScratchFolder() / "users.txt";
  fuzzinput::WriteFile(file, text);
  ::chmod(file.c_str(), 0600);
  UserDirectory users;
  FUZZ_CHECK(Open(users, state));
  std::string why;
  if (!users.AddFromUsersFile(file.string(), &why)) {
    return;
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < given.size(); ++i) {
    names.push_back(given[i].name);
    // A later line of the same name (without regard to ASCII case) replaces this one.
    bool replaced = false;
    for (size_t k = i + 1; k < given.size(); ++k) {
      replaced = replaced || Lower(given[k].name) == Lower(given[i].name);
    }
    if (replaced) {
      continue;
    }
    const std::optional<UserRecord> user = users.Find(given[i].name);
    FUZZ_CHECK(user.has_value());
    FUZZ_CHECK(user->locked == given[i].locked);
    FUZZ_CHECK(users.Matches(*user, given[i].password));
  }
  UserDirectory again;
  FUZZ_CHECK(Open(again, state));
  CheckSame(users, again, names);
}

void CheckStateFile(std::string_view text, const std::filesystem::path& state) {
  fuzzinput::WriteFile(state / "users", text);
  UserDirectory users;
  if (!Open(users, state)) {
    return;
  }
  std::string why;
  FUZZ_CHECK(users.Add("probe", "Probe#1", false, &why));
  UserDirectory again;
  FUZZ_CHECK(Open(again, state));
  CheckSame(users, again, {"probe"});
  const std::optional<UserRecord> probe = again.Find("PROBE");
  FUZZ_CHECK(probe.has_value() && again.Matches(*probe, "Probe#1"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (tscrypto_init(0) != 0 || tscrypto_register_builtin_algs() != 0 ||
      tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &g_rng) != 0) {
    fuzzinput::PropertyBroken("the crypto library does not start", __FILE__, __LINE__);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t settings = in.Byte();
  const std::filesystem::path state = fuzzinput::ScratchFolder() / "state";
  std::error_code ignored;
  std::filesystem::remove_all(state, ignored);
  std::filesystem::create_directories(state);
  if ((settings & 1) != 0) {
    CheckStateFile(in.RestText(), state);
  } else {
    CheckUsersFile(in.RestText(), state);
  }
  return 0;
}
