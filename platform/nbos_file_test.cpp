#include "platform/nbos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "platform/nbos_process.h"
#include "platform/nbos_text.h"
#include "platform/nbos_types.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) {
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class NbosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/nbos_file_test_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& data) const {
    std::ofstream(Path(name), std::ios::binary) << data;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(NbosFileTest, OpenReadWriteAndDeleteOnClose) {
  nbos_handle h = nbos_open_file(Path("a").c_str(), NBOS_OPEN_READ);
  EXPECT_EQ(h, nullptr) << "without create-always the file must exist";
  h = nbos_open_file(Path("a").c_str(), NBOS_OPEN_WRITE | NBOS_OPEN_CREATE_ALWAYS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(nbos_write(h, "hello", 5), 5u);
  int64_t size = 0;
  EXPECT_EQ(nbos_get_handle_size(h, &size), 1);
  EXPECT_EQ(size, 5);
  nbos_close_handle(h);
  struct stat st;
  ASSERT_EQ(stat(Path("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  h = nbos_open_file(Path("a").c_str(), NBOS_OPEN_READ | NBOS_OPEN_DELETE_ON_CLOSE);
  ASSERT_NE(h, nullptr);
  char buf[8] = {};
  EXPECT_EQ(nbos_read(h, buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "hello");
  nbos_close_handle(h);
  EXPECT_FALSE(fs::exists(Path("a")));
}

TEST_F(NbosFileTest, RegionLockExcludesSecondHandleInSameProcess) {
  Write("lock", "");
  const uint32_t read_only =
      NBOS_OPEN_READ | NBOS_OPEN_SHARE_READ | NBOS_OPEN_SHARE_WRITE | NBOS_OPEN_SHARE_DELETE;
  // Opened read-only, as the file lock opens its lock files, and still locked
  // exclusively.
  nbos_handle a = nbos_open_file(Path("lock").c_str(), read_only);
  nbos_handle b = nbos_open_file(Path("lock").c_str(), read_only);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(nbos_lock_file_region(a, NBOS_LOCK_EXCLUSIVE, 0), 1);

  auto start = Clock::now();
  EXPECT_EQ(nbos_lock_file_region(b, NBOS_LOCK_EXCLUSIVE, 0), 0);
  EXPECT_LT(MsSince(start), 50) << "timeout 0 tries once";
  start = Clock::now();
  EXPECT_EQ(nbos_lock_file_region(b, 0, 100), 0);
  EXPECT_GE(MsSince(start), 100);

  EXPECT_EQ(nbos_unlock_file_region(a), 1);
  EXPECT_EQ(nbos_lock_file_region(b, 0, 0), 1);
  EXPECT_EQ(nbos_lock_file_region(a, 0, 0), 1) << "shared locks go together";
  nbos_close_handle(a);
  nbos_close_handle(b);

  // The lock byte lies past the data: reading and writing are not blocked.
  nbos_handle w = nbos_open_file(Path("lock").c_str(), NBOS_OPEN_READ | NBOS_OPEN_WRITE);
  ASSERT_EQ(nbos_lock_file_region(w, NBOS_LOCK_EXCLUSIVE, 0), 1);
  int fd = open(Path("lock").c_str(), O_WRONLY);
  EXPECT_EQ(write(fd, "x", 1), 1);
  close(fd);
  nbos_close_handle(w);
}

TEST_F(NbosFileTest, RegionLockWaitsForOtherProcess) {
  Write("lock", "");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    nbos_handle h = nbos_open_file(Path("lock").c_str(), NBOS_OPEN_READ);
    int ok = h != nullptr && nbos_lock_file_region(h, NBOS_LOCK_EXCLUSIVE, 0);
    char c = ok ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    usleep(200 * 1000);
    _exit(0);  // ending the process releases the lock
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  nbos_handle h = nbos_open_file(Path("lock").c_str(), NBOS_OPEN_READ);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(nbos_lock_file_region(h, NBOS_LOCK_EXCLUSIVE, 20), 0);
  auto start = Clock::now();
  EXPECT_EQ(nbos_lock_file_region(h, NBOS_LOCK_EXCLUSIVE, 5000), 1);
  EXPECT_GE(MsSince(start), 100);
  int status = 0;
  waitpid(child, &status, 0);
  nbos_close_handle(h);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(NbosFileTest, WipeOverwritesAndRemoves) {
  std::string data(10000, 'S');
  Write("secret", data);
  // Keep a second description open to see what the wipe wrote over the data.
  int fd = open(Path("secret").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(nbos_wipe_file(Path("secret").c_str()), 0);
  EXPECT_FALSE(fs::exists(Path("secret")));
  std::string after(data.size(), 'x');
  EXPECT_EQ(pread(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
  EXPECT_EQ(after, std::string(data.size(), '\0'));
  close(fd);

  Write("readonly", "abc");
  chmod(Path("readonly").c_str(), 0400);
  EXPECT_EQ(nbos_wipe_file(Path("readonly").c_str()), 0);
  EXPECT_FALSE(fs::exists(Path("readonly")));
  EXPECT_EQ(nbos_wipe_file(Path("missing").c_str()), -1);
}

TEST_F(NbosFileTest, MoveReplacesUnlessAskedNotTo) {
  Write("src", "new");
  Write("dst", "old");
  EXPECT_EQ(nbos_move_file(Path("src").c_str(), Path("dst").c_str(), 1), 0);
  EXPECT_EQ(Read("dst"), "old");
  EXPECT_NE(nbos_move_file(Path("src").c_str(), Path("dst").c_str(), 0), 0);
  EXPECT_EQ(Read("dst"), "new");
  EXPECT_FALSE(fs::exists(Path("src")));
  EXPECT_EQ(nbos_delete_file(Path("dst").c_str()), 0);
  EXPECT_NE(nbos_delete_file(Path("dst").c_str()), 0);
}

// A rewritten file never borrows a looser mode or a place from what sat at its path.
TEST_F(NbosFileTest, ReplaceFileSetsItsModeAndRefusesLinks) {
  Write("outside", "not ours");
  chmod(Path("outside").c_str(), 0666);
  const struct {
    const char* name;
    const char* old_text;  // null: no file at the path
    mode_t old_mode;
    bool link;  // a link to "outside" at the path instead
    int policy;
    int result;
    mode_t mode;  // of the file at the path afterwards
  } kCases[] = {
      {"new secret", nullptr, 0, false, NBOS_REPLACE_SECRET, NBOS_REPLACE_OK, 0600},
      {"secret over a world-readable file", "old", 0666, false, NBOS_REPLACE_SECRET,
       NBOS_REPLACE_OK, 0600},
      {"mode kept", "old", 0644, false, NBOS_REPLACE_KEEP_MODE, NBOS_REPLACE_OK, 0644},
      {"new file, mode kept", nullptr, 0, false, NBOS_REPLACE_KEEP_MODE, NBOS_REPLACE_OK, 0600},
      // The link would have lent the new file its target's 0666.
      {"link refused", nullptr, 0, true, NBOS_REPLACE_SECRET, NBOS_REPLACE_NOT_REGULAR, 0666},
      {"link refused, mode kept", nullptr, 0, true, NBOS_REPLACE_KEEP_MODE,
       NBOS_REPLACE_NOT_REGULAR, 0666},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    if (c.old_text != nullptr) {
      Write(c.name, c.old_text);
      chmod(path.c_str(), c.old_mode);
    }
    if (c.link) {
      ASSERT_EQ(symlink(Path("outside").c_str(), path.c_str()), 0);
    }
    errno = 0;
    EXPECT_EQ(nbos_replace_file(path.c_str(), "new text", 8, c.policy), c.result);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    if (c.result == NBOS_REPLACE_OK) {
      EXPECT_EQ(Read(c.name), "new text");
    } else {
      EXPECT_EQ(errno, ELOOP);
      EXPECT_TRUE(fs::is_symlink(path));
      EXPECT_EQ(Read("outside"), "not ours");
    }
  }
  EXPECT_EQ(nbos_replace_file(Path("missing/file").c_str(), "x", 1, NBOS_REPLACE_SECRET),
            NBOS_REPLACE_CREATE_FAILED);
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".XXXXXX"), std::string::npos);
    EXPECT_EQ(entry.path().filename().string().find('.'), std::string::npos)
        << entry.path().filename();
  }
}

// Whatever else than a regular file lies at the path is refused and left as it was, with errno
// and nbos_path_kind saying what it is.
TEST_F(NbosFileTest, ReplaceFileSaysWhatLiesInItsPlace) {
  fs::create_directory(Path("folder"));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  Write("plain", "text");
  ASSERT_EQ(symlink(Path("plain").c_str(), Path("link").c_str()), 0);
  const struct {
    const char* name;
    int kind;
    int error;
  } kCases[] = {
      {"folder", NBOS_PATH_FOLDER, EISDIR},
      {"fifo", NBOS_PATH_FIFO, EINVAL},
      {"link", NBOS_PATH_LINK, ELOOP},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(nbos_replace_file(Path(c.name).c_str(), "new", 3, NBOS_REPLACE_SECRET),
              NBOS_REPLACE_NOT_REGULAR);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(nbos_path_kind(Path(c.name).c_str()), c.kind);
  }
  EXPECT_EQ(Read("plain"), "text");
  EXPECT_EQ(nbos_path_kind(Path("plain").c_str()), NBOS_PATH_REGULAR);
  EXPECT_EQ(nbos_path_kind(Path("missing").c_str()), NBOS_PATH_MISSING);
  EXPECT_EQ(nbos_path_kind("/dev/null"), NBOS_PATH_DEVICE);
}

// Only a regular file is opened, and nothing else is waited on: a FIFO that nobody writes, a
// link to one, a device or a folder is refused at once; a missing file fails with its errno,
// unless the flags create it. The descriptor blocks again as asked.
TEST_F(NbosFileTest, OpenRegularFileRefusesWhatIsNoRegularFileWithoutWaiting) {
  Write("plain", "text");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(Path("fifo").c_str(), Path("to-fifo").c_str()), 0);
  ASSERT_EQ(symlink(Path("plain").c_str(), Path("to-plain").c_str()), 0);
  const struct {
    const char* what;
    std::string path;
    int flags;
    int result;
  } kCases[] = {
      {"a regular file", Path("plain"), O_RDONLY, NBOS_OPEN_REGULAR_OK},
      {"a link to a regular file", Path("to-plain"), O_RDONLY, NBOS_OPEN_REGULAR_OK},
      {"a FIFO, read", Path("fifo"), O_RDONLY, NBOS_OPEN_REGULAR_NOT_REGULAR},
      {"a FIFO, read and write", Path("fifo"), O_RDWR, NBOS_OPEN_REGULAR_NOT_REGULAR},
      {"a link to a FIFO", Path("to-fifo"), O_RDONLY, NBOS_OPEN_REGULAR_NOT_REGULAR},
      {"a device", "/dev/null", O_RDONLY, NBOS_OPEN_REGULAR_NOT_REGULAR},
      {"a folder", dir_, O_RDONLY, NBOS_OPEN_REGULAR_NOT_REGULAR},
      {"missing", Path("none"), O_RDONLY, NBOS_OPEN_REGULAR_FAILED},
      {"missing, created", Path("made"), O_RDWR | O_CREAT, NBOS_OPEN_REGULAR_OK},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Clock::time_point start = Clock::now();
    int fd = 12345;
    errno = 0;
    EXPECT_EQ(nbos_open_regular_file(c.path.c_str(), c.flags, 0600, &fd), c.result);
    EXPECT_LT(MsSince(start), 1000);
    if (c.result == NBOS_OPEN_REGULAR_OK) {
      ASSERT_GE(fd, 0);
      const int fl = fcntl(fd, F_GETFL);
      EXPECT_EQ(fl & O_NONBLOCK, 0);
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      close(fd);
    } else {
      EXPECT_EQ(fd, -1);
    }
    if (c.result == NBOS_OPEN_REGULAR_FAILED) {
      EXPECT_EQ(errno, ENOENT);
    }
  }
}

// A machine id is a first line of 32 hexadecimal digits, not all zero; anything else holds none,
// a device holds none without being opened, and a FIFO or a folder is refused, never waited on.
TEST_F(NbosFileTest, AMachineIdFileHoldsAnIdOnlyInItsOwnForm) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(Path("folder"));
  const std::string id = "3d1219c7c4c5404aaa1f6d2a48adfda4";
  const struct {
    const char* what;
    std::string path;
    const char* content;  // written to |path| first, when not null
    int result;
    std::string id;
    const char* problem;
  } kCases[] = {
      {"an id and its line end", Path("a"), "3d1219c7c4c5404aaa1f6d2a48adfda4\n",
       NBOS_MACHINE_ID_OK, id, ""},
      {"upper case, blanks behind, a second line", Path("b"),
       "3D1219C7C4C5404AAA1F6D2A48ADFDA4 \r\nmore\n", NBOS_MACHINE_ID_OK,
       "3D1219C7C4C5404AAA1F6D2A48ADFDA4", ""},
      {"empty", Path("c"), "", NBOS_MACHINE_ID_NONE, "", ""},
      {"the placeholder of a first boot", Path("d"), "uninitialized\n", NBOS_MACHINE_ID_NONE, "",
       ""},
      {"zeros as text", Path("e"), "00000000000000000000000000000000\n", NBOS_MACHINE_ID_NONE, "",
       ""},
      {"one digit short", Path("f"), "3d1219c7c4c5404aaa1f6d2a48adfda\n", NBOS_MACHINE_ID_NONE, "",
       ""},
      {"not hexadecimal", Path("g"), "3d1219c7c4c5404aaa1f6d2a48adfdaz\n", NBOS_MACHINE_ID_NONE,
       "", ""},
      {"missing", Path("none"), nullptr, NBOS_MACHINE_ID_NONE, "", ""},
      {"a device of zeros", "/dev/zero", nullptr, NBOS_MACHINE_ID_NONE, "", ""},
      {"a FIFO", Path("fifo"), nullptr, NBOS_MACHINE_ID_REFUSED, "", "it is a FIFO"},
      {"a folder", Path("folder"), nullptr, NBOS_MACHINE_ID_REFUSED, "", "it is a folder"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.content != nullptr) {
      Write(c.path.substr(dir_.size() + 1), c.content);
    }
    std::string got = "left";
    std::string problem = "left";
    EXPECT_EQ(nbos_read_machine_id_file(c.path.c_str(), &got, &problem), c.result);
    EXPECT_EQ(got, c.id);
    EXPECT_EQ(problem, c.problem);
  }
  // A file of zero bytes, as /dev/zero gives them.
  Write("nul", std::string(4096, '\0'));
  std::string got;
  std::string problem;
  EXPECT_EQ(nbos_read_machine_id_file(Path("nul").c_str(), &got, &problem), NBOS_MACHINE_ID_NONE);
}

TEST_F(NbosFileTest, MakeDirsAndTrailingSeparator) {
  std::string deep = Path("a/b/c");
  EXPECT_EQ(nbos_make_dirs(deep.c_str()), 1);
  EXPECT_TRUE(fs::is_directory(deep));
  for (const char* made : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(fs::status(Path(made)).permissions() & fs::perms::all, fs::perms::owner_all)
        << made << ": the user's alone by default";
  }
  EXPECT_EQ(nbos_make_dirs((Path("x/y") + "/").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(Path("x/y")));

  char path[64];
  nbos_strncpy(path, deep.c_str(), sizeof path);
  EXPECT_EQ(nbos_ensure_trailing_backslash(path, sizeof path), 1);
  EXPECT_EQ(std::string(path), deep + "/");
  EXPECT_EQ(nbos_ensure_trailing_backslash(path, sizeof path), 1);
  EXPECT_EQ(std::string(path), deep + "/") << "never doubled";
  char full[4] = "abc";  // no room for the separator: left alone
  EXPECT_EQ(nbos_ensure_trailing_backslash(full, sizeof full), 0);
  EXPECT_STREQ(full, "abc");
}

TEST_F(NbosFileTest, TempNamesInPrivateFolder) {
  ScopedEnv tmp("TMPDIR", dir_.c_str());
  char a[300], b[300];
  ASSERT_NE(nbos_make_temp_file_name(a, nullptr, sizeof a), nullptr);
  ASSERT_NE(nbos_make_temp_file_name(b, nullptr, sizeof b), nullptr);
  EXPECT_STRNE(a, b);
  std::string folder = dir_ + "/dorix-" + std::to_string(geteuid()) + "/";
  EXPECT_TRUE(
      std::regex_match(a, std::regex(folder + "ts[0-9]{5,}[0-9]{5,}[0-9]{16,}[0-9]{6}\\.tmp")))
      << a;
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_NE(nbos_make_temp_file_name(a, dir_.c_str(), sizeof a), nullptr);
  EXPECT_EQ(std::string(a).rfind(dir_ + "/ts", 0), 0u);
  std::string long_folder(260, 'f');
  EXPECT_EQ(nbos_make_temp_file_name(a, long_folder.c_str(), sizeof a), nullptr);
  EXPECT_EQ(nbos_make_temp_file_name(a, "", sizeof a), nullptr);
  EXPECT_EQ(nbos_make_temp_file_name(a, dir_.c_str(), 20), nullptr) << "does not fit";

  nbos_handle h = nbos_create_temp_file(a, nullptr, sizeof a);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  nbos_close_handle(h);
}

TEST_F(NbosFileTest, PrivateFolderWithLooseModeOrAsLinkIsRefused) {
  ScopedEnv tmp("TMPDIR", dir_.c_str());
  std::string folder = dir_ + "/dorix-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  chmod(folder.c_str(), 0755);
  char name[300];
  EXPECT_EQ(nbos_make_temp_file_name(name, nullptr, sizeof name), nullptr);
  rmdir(folder.c_str());
  // A link to a good folder is refused as well: the folder must be our own.
  ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), folder.c_str()), 0);
  EXPECT_EQ(nbos_make_temp_file_name(name, nullptr, sizeof name), nullptr);
}

TEST_F(NbosFileTest, FindInPathReportsEntryAsWritten) {
  fs::create_directories(Path("one"));
  fs::create_directories(Path("two"));
  Write("two/tool", "");
  std::string path_value = Path("one") + "::" + Path("two") + "/";
  ScopedEnv path("PATH", path_value.c_str());
  char dst[256];
  int found = -1;
  EXPECT_EQ(nbos_find_in_path("tool", dst, sizeof dst, 0, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(std::string(dst), Path("two") + "/");
  EXPECT_EQ(nbos_find_in_path("absent", dst, sizeof dst, 0, &found), 0);
  EXPECT_EQ(found, 0);
  {
    ScopedEnv empty("PATH", "");
    EXPECT_EQ(nbos_find_in_path("tool", dst, sizeof dst, 0, &found), -1);
  }
  std::string too_long(5000, 'p');
  ScopedEnv lengthy("PATH", too_long.c_str());
  EXPECT_EQ(nbos_find_in_path("tool", dst, sizeof dst, 0, &found), -1);
}

TEST_F(NbosFileTest, SizesAndPathParts) {
  Write("f1.log", "12345");
  EXPECT_EQ(nbos_get_file_size(Path("f1.log").c_str()), 5);
  EXPECT_EQ(nbos_get_file_size(Path("f*.log").c_str()), 5);
  EXPECT_EQ(nbos_get_file_size(Path("none").c_str()), -1);

  EXPECT_STREQ(nbos_path_find_extension("/a/b.c/file.txt"), ".txt");
  EXPECT_STREQ(nbos_path_find_extension("/a/b.c/file"), "");
  EXPECT_STREQ(nbos_path_find_file_name("/a/b/file.txt"), "file.txt");
  char p[32] = "/a/b/file.txt";
  EXPECT_EQ(nbos_path_remove_file_spec(p), 1);
  EXPECT_STREQ(p, "/a/b");
  char root[8] = "/file";
  EXPECT_EQ(nbos_path_remove_file_spec(root), 1);
  EXPECT_STREQ(root, "/");
  EXPECT_EQ(nbos_path_is_directory(dir_.c_str()), 1);
  EXPECT_EQ(nbos_path_is_directory(Path("f1.log").c_str()), 0);
}

TEST_F(NbosFileTest, StreamLockAndTruncate) {
  FILE* f = fopen(Path("s").c_str(), "w+");
  ASSERT_NE(f, nullptr);
  fputs("abcdef", f);
  fseek(f, 3, SEEK_SET);
  EXPECT_EQ(nbos_truncate_file(f), 1);
  EXPECT_EQ(nbos_lock_stream(f), 0);
  FILE* g = fopen(Path("s").c_str(), "r+");
  EXPECT_EQ(nbos_lock_stream(g), 1) << "another description is excluded";
  EXPECT_EQ(nbos_unlock_stream(f), 0);
  EXPECT_EQ(nbos_lock_stream(g), 0);
  fclose(g);
  fclose(f);
  EXPECT_EQ(Read("s"), "abc");
}

}  // namespace
