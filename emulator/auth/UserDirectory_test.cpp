#include "emulator/auth/UserDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_hash.h"

namespace {

namespace fs = std::filesystem;

class UserDirectoryTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
    folder_ = fs::path(NB_TEST_BINARY_DIR) / ("users_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "state");
    std::string why;
    ASSERT_TRUE(users_.Open((folder_ / "state").string(), TSCRYPTO_HASH_SHA1, rng_, &why)) << why;
  }
  void TearDown() override {
    fs::remove_all(folder_);
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }

  std::string WriteFile(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  tscrypto_rng* rng_ = nullptr;
  fs::path folder_;
  UserDirectory users_;
};

// A users file gives users without a password on the command line: only the user's own file
// of mode 0600 (or stricter) is read, never through a link, and a bad line is named by its
// number, not its text.
TEST_F(UserDirectoryTest, UsersFileIsReadOnlyWhenItIsTheUsersAlone) {
  const std::string good = "# the demonstration's users\nalice:Secret#1\n\nbob:Other-2:locked\n";
  const std::string target = WriteFile("target", good, 0600);
  fs::create_symlink(target, folder_ / "link");
  const struct {
    const char* name;
    std::string path;
    const char* why;  // null: read
  } cases[] = {
      {"mode 0600", target, nullptr},
      {"mode 0400", WriteFile("read-only", good, 0400), nullptr},
      {"readable by the group", WriteFile("group", good, 0640), "has mode 0640"},
      {"readable by others", WriteFile("others", good, 0604), "has mode 0604"},
      {"a symbolic link", (folder_ / "link").string(), "is a symbolic link"},
      {"a folder", (folder_ / "state").string(), "is not a regular file"},
      {"a line without a password", WriteFile("bad", "alice:Secret#1\ncarol-Secret#9\n", 0600),
       "line 2 of the users file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const bool read = users_.AddFromUsersFile(c.path, &why);
    if (c.why == nullptr) {
      EXPECT_TRUE(read) << why;
      const std::optional<UserRecord> alice = users_.Find("alice");
      ASSERT_TRUE(alice.has_value());
      EXPECT_TRUE(users_.Matches(*alice, "Secret#1"));
      EXPECT_FALSE(users_.Matches(*alice, "Secret#2"));
      ASSERT_TRUE(users_.Find("bob").has_value());
      EXPECT_TRUE(users_.Find("bob")->locked);
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_EQ(why.find("Secret#9"), std::string::npos) << "no password in the reason";
    }
  }
}

// The directory file keeps one user a line with blanks between the fields: a name with any
// white space in it (a CR or form feed a users file may hold) is refused rather than saved,
// since the state folder would then not open again.
TEST_F(UserDirectoryTest, NamesWithWhiteSpaceAreRefusedAndTheFolderStillOpens) {
  for (const char* name : {"a b", "a\tb", "a\rb", "a\vb", "a\fb"}) {
    SCOPED_TRACE(name);
    std::string why;
    EXPECT_FALSE(users_.Add(name, "Secret#1", false, &why));
    EXPECT_EQ(why, "a user name is one word");
  }
  const std::string file = WriteFile("cr", "alice:Secret#1\nbo\rb:Other-2\n", 0600);
  std::string why;
  EXPECT_FALSE(users_.AddFromUsersFile(file, &why));
  EXPECT_NE(why.find("a user name is one word"), std::string::npos) << why;
  UserDirectory again;
  ASSERT_TRUE(again.Open((folder_ / "state").string(), TSCRYPTO_HASH_SHA1, rng_, &why)) << why;
  EXPECT_TRUE(again.Find("alice").has_value());
}

}  // namespace

namespace {

// Method lines: each malformed form is refused with its line number and the reason, never the
// secret; a SecurID line adds its step to the user's method.
TEST_F(UserDirectoryTest, MethodLinesOfAUsersFile) {
  const std::string key(160, 'a');
  const struct {
    const char* line;
    const char* why;  // null: read
  } cases[] = {
      {"@ldap carol Secret-1", nullptr},
      {"@radius rita Pw-1 a1 a2", nullptr},
      {"@agent robot Agent-Secret ", nullptr},  // the key follows below
      {"@ldap carol", "line 1 of the users file"},
      {"@ldap carol Secret-1 extra", "@ldap NAME SECRET"},
      {"@kerberos kim Secret-1", "no logon method kerberos"},
      {"@password pat Secret-1", "no logon method password"},
      {"@challenge chuck 00ff", "the key of a challenge or agent user is 80 bytes"},
      {"@challenge chuck xyz", "@challenge NAME KEY (80 bytes in hex)"},
      {"@securid sid 1 2 3", "@securid NAME PASSCODE [NEXT]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    if (line.rfind("@agent", 0) == 0) {
      line += key;
    }
    const std::string path = WriteFile("methods.txt", line + "\n", 0600);
    std::string why;
    const bool read = users_.AddFromUsersFile(path, &why);
    EXPECT_EQ(read, c.why == nullptr) << why;
    if (c.why != nullptr) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_EQ(why.find("Secret-1"), std::string::npos) << why;
    }
  }
  // The step joins the user's method.
  const std::string path =
      WriteFile("step.txt", "@token tom Tok-1\n@securid tom 1234 5678\n", 0600);
  std::string why;
  ASSERT_TRUE(users_.AddFromUsersFile(path, &why)) << why;
  const std::optional<UserRecord> tom = users_.Find("TOM");
  ASSERT_TRUE(tom.has_value());
  EXPECT_EQ(tom->how.method, LogonMethod::kToken);
  EXPECT_TRUE(UserDirectory::SecretMatches(tom->how.salt, tom->how.secret, "Tok-1"));
  EXPECT_FALSE(UserDirectory::SecretMatches(tom->how.salt, tom->how.secret, "Tok-2"));
  EXPECT_TRUE(UserDirectory::SecretMatches(tom->how.salt, tom->how.securid_next, "5678"));
  const std::optional<UserRecord> rita = users_.Find("rita");
  ASSERT_TRUE(rita.has_value());
  EXPECT_EQ(rita->how.answers.size(), 2u);
}

}  // namespace
