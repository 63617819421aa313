#include "emulator/UserDirectory.h"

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
