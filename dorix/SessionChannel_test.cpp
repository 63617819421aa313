#include "dorix/SessionChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dorix/ChannelTestSupport.h"
#include "dorix/SessionServer.h"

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
// and answers with |answer|.
class FakeServer {
 public:
  FakeServer(const std::string& path, std::string answer) : answer_(std::move(answer)) {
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
      if (received_ > 0) {
        write_all(conn, answer_.data(), answer_.size());
      }
      close(conn);
    });
  }
  ~FakeServer() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) {
      thread_.join();
    }
    close(fd_);
  }
  // Bytes of the request that reached the server; valid after the client is done.
  size_t Received() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) {
      thread_.join();
    }
    return received_;
  }

 private:
  int fd_ = -1;
  std::string answer_;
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
  EXPECT_EQ(reply_.data, "SESSIONID=9\nCTLFILENAME=");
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
  small.data = "abc";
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

TEST_F(ChannelClientTest, GivesUpWhenNoServerAnswers) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(Quick(3)), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_NE(error_.find("No session server answers"), std::string::npos) << error_;
}

}  // namespace
