#include "dorix/SessionChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dorix/ChannelTestSupport.h"
#include "dorix/SessionServer.h"
#include "platform/nbos_file.h"

namespace {

using channeltest::ScopedChannelEnv;

// Faster retries than a real client's, where a test expects them to run out.
SendOptions Quick(int attempts = 1) {
  SendOptions options;
  options.attempts = attempts;
  options.retry_delay_ms = 10;
  return options;
}

TEST(SessionIdTest, OnlyIdsThatMakeSafeFileNames) {
  const std::string longest(64, 'a');
  const struct {
    const char* id;
    bool valid;
  } kCases[] = {
      {"42", true},
      {"Prod_session-2.a", true},
      {longest.c_str(), true},
      {"", false},
      {".hidden", false},  // would make a hidden or ".." name
      {"..", false},
      {"a/b", false},  // reaches outside the folder
      {"a b", false},
      {"caf\xC3\xA9", false},
      {nullptr, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id == nullptr ? "(null)" : c.id);
    EXPECT_EQ(is_valid_session_id(c.id), c.valid);
  }
  EXPECT_FALSE(is_valid_session_id(std::string(65, 'a').c_str()));
}

// A listener at the session's socket that plays a server: it reads whatever the client sends
// and answers with |answer|; with a |trickle| delay, one byte at a time, that far apart, and then
// it keeps the connection open until it is destroyed.
class FakeServer {
 public:
  FakeServer(const std::string& path, std::string answer,
             std::chrono::milliseconds trickle = std::chrono::milliseconds(0))
      : answer_(std::move(answer)), trickle_(trickle) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) {
        return;
      }
      set_receive_timeout(conn, 5);
      char buf[4096];
      ssize_t n;
      while (received_ < sizeof(ServerRequest) && (n = read(conn, buf, sizeof buf)) > 0) {
        received_ += static_cast<size_t>(n);
      }
      if (received_ > 0 && trickle_.count() == 0) {
        write_all(conn, answer_.data(), answer_.size());
      }
      for (size_t i = 0; received_ > 0 && trickle_.count() > 0 && !stop_; ++i) {
        if (i < answer_.size() && !write_all(conn, answer_.data() + i, 1)) {
          break;
        }
        std::this_thread::sleep_for(trickle_);
      }
      close(conn);
    });
  }
  ~FakeServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) {
      thread_.join();
    }
    close(fd_);
  }
  // Bytes of the request that reached the server; valid after the client is done.
  size_t Received() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) {
      thread_.join();
    }
    return received_;
  }

 private:
  int fd_ = -1;
  std::string answer_;
  std::chrono::milliseconds trickle_;
  std::atomic<bool> stop_{false};
  size_t received_ = 0;
  std::thread thread_;
};

class ChannelClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(env_.ChannelFolder().c_str(), 0700), 0); }
  std::string SocketPath() const { return env_.ChannelFolder() + "/DORIX_PIPE9"; }
  int Send(const SendOptions& options = Quick()) {
    error_.clear();
    return send_request("9", make_control_request(RequestKind::kDefaults), &reply_, &error_,
                        options);
  }

  ScopedChannelEnv env_;
  ServerReply reply_;
  std::string error_;
};

TEST_F(ChannelClientTest, RoundTripWithTheSessionServer) {
  SessionServer server("9", "");
  std::string why;
  ASSERT_EQ(server.OpenChannel(&why), 0) << why;
  std::thread serving([&] {
    const int last = server.Serve();
    server.CloseChannel();
    ServerReply bye;
    bye.message = "bye";
    SessionServer::SendReply(last, bye);
  });
  ASSERT_EQ(Send(), 0) << error_;
  EXPECT_EQ(reply_.type, 3);
  EXPECT_EQ(reply_.text(), "SESSIONID=9\nCTLFILENAME=");
  EXPECT_EQ(
      send_request("9", make_control_request(RequestKind::kTerminate), &reply_, &error_, Quick()),
      0)
      << error_;
  EXPECT_EQ(reply_.message, "bye");
  serving.join();
}

// A statement can carry a password: a folder that others could control gets nothing, and at
// once (no retries).
TEST_F(ChannelClientTest, RefusesAChannelFolderThatIsNotPrivate) {
  const std::string folder = env_.ChannelFolder();
  const std::string moved = env_.Root() + "/moved";
  const struct {
    const char* why;
    std::function<bool()> make;  // false: cannot be made here (chown needs root), skip
    const char* reason;
  } kCases[] = {
      {"group can enter", [&] { return chmod(folder.c_str(), 0750) == 0; }, "mode 0700"},
      {"too strict", [&] { return chmod(folder.c_str(), 0500) == 0; }, "mode 0700"},
      {"another owner", [&] { return chown(folder.c_str(), geteuid() + 1, -1) == 0; },
       "another user"},
      {"a link to a private folder",
       [&] {
         return rename(folder.c_str(), moved.c_str()) == 0 &&
                symlink(moved.c_str(), folder.c_str()) == 0;
       },
       "not a folder"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    {
      FakeServer fake(SocketPath(), encode_reply(ServerReply{}));
      if (c.make()) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send(Quick(3)), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_NE(error_.find(c.reason), std::string::npos) << error_;
        EXPECT_EQ(fake.Received(), 0u);
      }
    }
    // Back to a fresh private folder for the next case.
    chmod(folder.c_str(), 0700);
    unlink(SocketPath().c_str());
    unlink(folder.c_str());
    rmdir(folder.c_str());
    rmdir(moved.c_str());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
}

TEST_F(ChannelClientTest, RefusesAServerOfAnotherUserBeforeWriting) {
  FakeServer fake(SocketPath(), encode_reply(ServerReply{}));
  SendOptions options = Quick();
  options.server_uid = geteuid() + 1;  // as if the socket's server were somebody else
  EXPECT_EQ(Send(options), -1);
  EXPECT_NE(error_.find("does not run as this user"), std::string::npos) << error_;
  EXPECT_EQ(fake.Received(), 0u);
}

TEST_F(ChannelClientTest, RefusesRepliesThatBreakTheLayout) {
  // A length followed by an all-zero header (which says: no data).
  auto length_of = [](uint64_t n) {
    std::string bytes(8 + kReplyHeaderSize, '\0');
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<char>(n >> (8 * i));
    }
    return bytes;
  };
  ServerReply small;
  small.set_text("abc");
  std::string mismatched = encode_reply(small);
  mismatched[0] = static_cast<char>(mismatched[0] + 1);  // one byte more than the header says
  const struct {
    const char* why;
    std::string answer;
    const char* reason;
  } kCases[] = {
      {"longer than the limit", length_of(kReplyHeaderSize + kMaxReplyDataLength + 1), "malformed"},
      {"shorter than a header", length_of(kReplyHeaderSize - 1), "malformed"},
      {"length disagrees with the header", mismatched, "malformed"},
      {"cut short", encode_reply(small).substr(0, 100), "did not answer"},
      {"nothing", "", "did not answer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    {
      FakeServer fake(SocketPath(), c.answer);
      EXPECT_EQ(Send(), -1);
      EXPECT_NE(error_.find(c.reason), std::string::npos) << error_;
    }
    unlink(SocketPath().c_str());
  }
}

// A server that stops answering, or sends its reply a byte now and then, must not hold the
// client for ever: the whole reply has one deadline, and passing it is a coded failure.
TEST_F(ChannelClientTest, GivesUpOnAReplyThatDoesNotComeInTime) {
  ServerReply small;
  small.set_text("abc");
  const struct {
    const char* why;
    std::string answer;
  } kCases[] = {
      {"silent", ""},
      {"trickling", encode_reply(small)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    {
      FakeServer fake(SocketPath(), c.answer, std::chrono::milliseconds(20));
      SendOptions options = Quick();
      options.reply_timeout_ms = 400;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(Send(options), -1);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_GE(took, std::chrono::milliseconds(350));
      EXPECT_LT(took, std::chrono::seconds(3));
      EXPECT_EQ(error_.rfind("NBSCH001E Client channel operation failed. ", 0), 0u) << error_;
      EXPECT_NE(error_.find("no whole reply within 1 second"), std::string::npos) << error_;
    }
    unlink(SocketPath().c_str());
  }
}

TEST(ReplyTimeoutTest, ComesFromTheEnvironmentOrTheDefault) {
  const struct {
    const char* value;  // null: unset
    int64_t ms;
  } kCases[] = {
      {nullptr, kDefaultReplyTimeoutSeconds * 1000},
      {"", kDefaultReplyTimeoutSeconds * 1000},
      {"90", 90000},
      {"2592000", 2592000000LL},
      {"0", -1},
      {"2592001", -1},
      {"-5", -1},
      {"10s", -1},
      {"99999999999999999999999", -1},
  };
  const char* old = getenv("DORIX_REPLY_TIMEOUT");
  const std::string saved = old != nullptr ? old : "";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    if (c.value == nullptr) {
      unsetenv("DORIX_REPLY_TIMEOUT");
    } else {
      setenv("DORIX_REPLY_TIMEOUT", c.value, 1);
    }
    std::string error;
    EXPECT_EQ(reply_timeout_ms(&error), c.ms);
    if (c.ms < 0) {
      EXPECT_NE(error.find("DORIX_REPLY_TIMEOUT must be a number of seconds"), std::string::npos)
          << error;
    }
  }
  if (old != nullptr) {
    setenv("DORIX_REPLY_TIMEOUT", saved.c_str(), 1);
  } else {
    unsetenv("DORIX_REPLY_TIMEOUT");
  }
}

// A channel folder deep enough that the socket's path does not fit in a Unix socket address:
// the client says so, and what to do, instead of the "Success." of an unset error number.
TEST_F(ChannelClientTest, ASocketPathTooLongForAnAddressIsExplained) {
  std::string deep = env_.Root() + "/" + std::string(60, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  deep += "/" + std::string(60, 'e');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((deep + "/dorix").c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  EXPECT_EQ(Send(), -1);
  EXPECT_NE(error_.find("bytes long, more than the 107 a Unix socket path may hold"),
            std::string::npos)
      << error_;
  EXPECT_NE(error_.find("set XDG_RUNTIME_DIR to a shorter folder"), std::string::npos) << error_;
  EXPECT_EQ(error_.find("Success"), std::string::npos) << error_;

  SessionServer server("9", "");
  std::string why;
  EXPECT_EQ(server.OpenChannel(&why), -1);
  EXPECT_NE(why.find("a Unix socket path may hold"), std::string::npos) << why;
}

// Without a server there is nothing to wait for: no socket, or the socket of a server that is
// gone or ending, and nobody holds the id's claim. Only a server that holds the claim (it is
// still starting) is waited for, attempt after attempt, and then given up.
TEST_F(ChannelClientTest, WaitsOnlyForAServerThatHoldsTheIdsLock) {
  SendOptions slow;
  slow.attempts = 3;
  slow.retry_delay_ms = 300;
  const std::string lock_path = channel_lock_path(SocketPath());
  int starting = -1;
  const struct {
    const char* what;
    std::function<void()> make;
    bool waits;
  } kCases[] = {
      {"no socket, no lock file", [] {}, false},
      {"the socket of a killed server, its lock free",
       [&] {
         const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         strncpy(addr.sun_path, SocketPath().c_str(), sizeof addr.sun_path - 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(fd);
         const int lock = nbos_open_lock_file(lock_path.c_str());
         ASSERT_GE(lock, 0);
         close(lock);
       },
       false},
      {"a server that holds the lock and listens not yet",
       [&] {
         starting = nbos_open_lock_file(lock_path.c_str());
         ASSERT_GE(starting, 0);
         ASSERT_TRUE(take_channel_lock(starting));
       },
       true},
      {"a server that answered TERM and is ending: its claim let go, its hold kept",
       [&] {
         starting = nbos_open_lock_file(lock_path.c_str());
         ASSERT_GE(starting, 0);
         ASSERT_TRUE(take_channel_lock(starting));
         ASSERT_TRUE(take_channel_hold(starting, std::chrono::milliseconds(0)));
         release_channel_claim(starting);
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    c.make();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(slow), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(error_.find("No session server answers"), std::string::npos) << error_;
    if (c.waits) {
      EXPECT_GE(took, std::chrono::milliseconds(600));
    } else {
      EXPECT_LT(took, std::chrono::milliseconds(300));
    }
    if (starting >= 0) {
      close(starting);
      starting = -1;
    }
    unlink(SocketPath().c_str());
    unlink(lock_path.c_str());
  }
}

// A timed read takes what is already there at once, waits for what comes later in pieces,
// and tells a peer that closed early from one that sent too little before the deadline.
TEST(ChannelReadTest, TakesWhatIsThereAndWaitsOnlyForWhatIsNot) {
  struct Case {
    const char* what;
    std::string before;  // written before the read starts
    std::string later;   // written 20 ms into the read, in two pieces
    bool close_after;
    TimedRead expected;
  };
  const Case cases[] = {
      {"all there", "abcdef", "", false, TimedRead::kDone},
      {"part there, the rest later", "ab", "cdef", false, TimedRead::kDone},
      {"all later", "", "abcdef", false, TimedRead::kDone},
      {"closed early", "ab", "c", true, TimedRead::kClosed},
      {"too little in time", "ab", "c", false, TimedRead::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(write(pair[1], c.before.data(), c.before.size()),
              static_cast<ssize_t>(c.before.size()));
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const size_t half = c.later.size() / 2;
      (void)!write(pair[1], c.later.data(), half);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      (void)!write(pair[1], c.later.data() + half, c.later.size() - half);
      if (c.close_after) {
        close(pair[1]);
        pair[1] = -1;
      }
    });
    char got[6] = {};
    const TimedRead result = read_exact_until(
        pair[0], got, sizeof got, ChannelClock::now() + std::chrono::milliseconds(400));
    writer.join();
    EXPECT_EQ(result, c.expected);
    if (c.expected == TimedRead::kDone) {
      EXPECT_EQ(std::string(got, sizeof got), "abcdef");
    }
    close(pair[0]);
    if (pair[1] >= 0) {
      close(pair[1]);
    }
  }
}

}  // namespace
