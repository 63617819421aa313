#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/nbos_object.h"
#include "platform/nbos_process.h"
#include "platform/nbos_sync.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Each test gets a runtime folder of its own, so the pipe folder is
// $XDG_RUNTIME_DIR/dorix inside it.
class NbosPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/nbos_pipe_test_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    if (const char* old = getenv("XDG_RUNTIME_DIR")) {
      old_ = old;
      had_old_ = true;
    }
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_old_) {
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
  std::string old_;
  bool had_old_ = false;
};

bool IsBlocking(nbos_handle pipe) { return (fcntl(pipe->fd, F_GETFL) & O_NONBLOCK) == 0; }

TEST_F(NbosPipeTest, TimesOutInStepsAndIsBlockingAgain) {
  nbos_handle server = nbos_create_named_pipe("DORIX_PIPE1");
  ASSERT_NE(server, nullptr);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/dorix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  int32_t timeout = 100;
  auto start = Clock::now();
  EXPECT_EQ(nbos_connect_pipe(server, &timeout), 2);
  int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 100);
  EXPECT_LT(elapsed, 1000);
  EXPECT_TRUE(IsBlocking(server));
  nbos_close_handle(server);
  EXPECT_FALSE(fs::exists(dir_ + "/dorix/DORIX_PIPE1")) << "the socket goes with the handle";
}

TEST_F(NbosPipeTest, AbortEventEndsWait) {
  nbos_handle server = nbos_create_named_pipe("DORIX_PIPE2");
  nbos_handle abort_event = nbos_create_event(1, 0);
  ASSERT_NE(server, nullptr);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    nbos_set_event(abort_event);
  });
  int32_t timeout = 5000;
  auto start = Clock::now();
  EXPECT_EQ(nbos_connect_pipe_ex(server, abort_event, &timeout), 0);
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_TRUE(IsBlocking(server));
  setter.join();
  nbos_close_handle(abort_event);
  nbos_close_handle(server);
}

TEST_F(NbosPipeTest, ClientConnectsAndTalks) {
  nbos_handle server = nbos_create_named_pipe("\\\\.\\pipe\\DORIX_PIPE3");
  ASSERT_NE(server, nullptr);
  // A client that connected before the wait counts as connected.
  nbos_handle client = nbos_open_existing("\\\\.\\pipe\\DORIX_PIPE3", 3);
  ASSERT_NE(client, nullptr);
  int32_t timeout = 1000;
  ASSERT_EQ(nbos_connect_pipe(server, &timeout), 1);

  size_t n = 0;
  EXPECT_EQ(nbos_write_file(client, "ping", 4, &n), 1);
  EXPECT_EQ(n, 4u);
  char buf[8] = {};
  EXPECT_EQ(nbos_read_file(server, buf, sizeof buf, &n), 1);
  EXPECT_EQ(std::string(buf, n), "ping");
  EXPECT_EQ(nbos_write_file(server, "pong", 4, &n), 1);
  EXPECT_EQ(nbos_read_file(client, buf, sizeof buf, &n), 1);
  EXPECT_EQ(std::string(buf, n), "pong");

  // The pipe serves the next client after a disconnect; the first client sees
  // the end of the data.
  EXPECT_EQ(nbos_disconnect_pipe(server), 1);
  EXPECT_EQ(nbos_read_file(client, buf, sizeof buf, &n), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(nbos_write_file(client, "x", 1, &n), 0) << "an error, not SIGPIPE";
  nbos_close_handle(client);

  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    nbos_handle c = nbos_open_existing("\\\\.\\pipe\\DORIX_PIPE3", 3);
    size_t w = 0;
    nbos_write_file(c, "z", 1, &w);
    nbos_close_handle(c);
  });
  timeout = 2000;
  EXPECT_EQ(nbos_connect_pipe(server, &timeout), 1);
  late.join();
  EXPECT_EQ(nbos_read_file(server, buf, sizeof buf, &n), 1);
  EXPECT_EQ(std::string(buf, n), "z");
  nbos_close_handle(server);
}

TEST_F(NbosPipeTest, NameInUseOrUnsafeFails) {
  nbos_handle server = nbos_create_named_pipe("DORIX_PIPE4");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(nbos_create_named_pipe("DORIX_PIPE4"), nullptr) << "a live server keeps its name";
  EXPECT_EQ(nbos_create_named_pipe("../escape"), nullptr);
  EXPECT_EQ(nbos_open_existing("\\\\.\\pipe\\NOBODY", 3), nullptr);
  nbos_close_handle(server);
}

TEST_F(NbosPipeTest, StaleSocketIsReplaced) {
  nbos_handle first = nbos_create_named_pipe("DORIX_PIPE5");
  ASSERT_NE(first, nullptr);
  // Leave the socket file behind as a crashed server would.
  first->socket_path.clear();
  nbos_close_handle(first);
  ASSERT_TRUE(fs::exists(dir_ + "/dorix/DORIX_PIPE5"));
  nbos_handle second = nbos_create_named_pipe("DORIX_PIPE5");
  EXPECT_NE(second, nullptr);
  nbos_close_handle(second);
}

// A socket bound at |path|: listening (its descriptor returned) or, with |listen_on| false,
// left behind unlistened as an ended process leaves it (-1 returned). -2 on failure.
int SocketAt(const std::string& path, bool listen_on) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (listen_on && listen(fd, 1) != 0)) {
    return -2;
  }
  if (listen_on) {
    return fd;
  }
  close(fd);
  return -1;
}

// Only a stale socket of this user is replaced: a file, a link, a socket of another user or one
// somebody listens on stays where it is, and the pipe is not made.
TEST_F(NbosPipeTest, LeavesAloneWhatIsNotAStaleSocketOfOurs) {
  char folder[256];
  ASSERT_EQ(nbos_get_pipe_dir(folder, sizeof folder), 1);
  const std::string path = std::string(folder) + "DORIX_PIPE8";
  const std::string kept = dir_ + "/kept";
  std::ofstream(kept) << "not ours";
  const struct {
    const char* what;
    std::function<int()> make;  // a listening descriptor to close afterwards, -1, or -2
    bool needs_root;
  } kCases[] = {
      {"a regular file",
       [&] {
         std::ofstream(path) << "data";
         return -1;
       },
       false},
      {"a link", [&] { return symlink(kept.c_str(), path.c_str()) == 0 ? -1 : -2; }, false},
      {"a live socket", [&] { return SocketAt(path, true); }, false},
      // Nobody listens on it, but it is not ours: only its owner may replace it.
      {"a stale socket of another user",
       [&] {
         const int made = SocketAt(path, false);
         return made == -1 && lchown(path.c_str(), 65534, 65534) == 0 ? -1 : -2;
       },
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) {
      continue;  // a socket of another user can be made only by root
    }
    const int listener = c.make();
    ASSERT_NE(listener, -2);
    struct stat before;
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    nbos_handle pipe = nbos_create_named_pipe("DORIX_PIPE8");
    EXPECT_EQ(pipe, nullptr);
    if (pipe != nullptr) {
      pipe->socket_path.clear();  // not removed on close: the check below looks at the path
      nbos_close_handle(pipe);
    }
    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0) << "removed";
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
    if (listener >= 0) {
      close(listener);
    }
    unlink(path.c_str());
  }
  std::ifstream in(kept);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "not ours");
}

TEST_F(NbosPipeTest, LooseFolderIsRefused) {
  ASSERT_EQ(mkdir((dir_ + "/dorix").c_str(), 0700), 0);
  chmod((dir_ + "/dorix").c_str(), 0755);
  EXPECT_EQ(nbos_create_named_pipe("DORIX_PIPE6"), nullptr);
  EXPECT_EQ(nbos_open_existing("\\\\.\\pipe\\DORIX_PIPE6", 3), nullptr);
}

}  // namespace
