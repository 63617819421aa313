#include "dorix/SessionServer.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dorix/ChannelSocket.h"
#include "dorix/ChannelTestSupport.h"
#include "dorix/CommandTable.h"
#include "dorix/ExecutorFrame.h"
#include "dorix/SessionChannel.h"
#include "nimbrageneric/core/CNBGError.h"
#include "platform/nbos_file.h"
#include "testsupport/FreedBytesWatch.h"

namespace {

using channeltest::ReadReply;
using channeltest::ScopedChannelEnv;

// A socket bound at |path| and listening; the caller closes it.
int ListenAt(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  return fd;
}

// Leaves at |path| the socket file of a server that is gone.
void BindAndLeave(const std::string& path) { close(ListenAt(path)); }

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::unique_ptr<ServerRequest> StatementRequest(const char* command, bool enclose = false,
                                                bool raw = false) {
  ParameterBlock block;
  OutputNameList outputs{};
  OutputFlags flags;
  flags.enclose = enclose;
  flags.raw = raw;
  return std::make_unique<ServerRequest>(
      make_execute_request(find_command(command), block, outputs, flags));
}

// Hands |request| to HandleConnection over a socket pair, as a client would, and reads the reply.
struct Exchange {
  bool terminate = false;
  bool answered = false;
  ServerReply reply;
};
Exchange Talk(SessionServer& server, const ServerRequest& request) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  EXPECT_TRUE(write_all(fds[0], &request, sizeof request));
  Exchange result;
  result.terminate = server.HandleConnection(fds[1]);
  if (result.terminate) {
    close(fds[1]);
  }
  result.answered = ReadReply(fds[0], &result.reply);
  close(fds[0]);
  return result;
}

// What the fake executors saw, for the checks.
ExecutionContext g_seen;

int PrintingExecutor(ExecutionContext& context) {
  g_seen = context;
  put_output_text(context, "line one\nline two\n");
  return 0;
}
int FailingExecutor(ExecutionContext&) {
  CNBGError::Current().SetErrorNoLog("NBSGN999E", "the vault said no");
  return -1;
}
int ThrowingExecutor(ExecutionContext&) { throw std::runtime_error("boom"); }
// Longer than a short string keeps inside the object, so that every copy of it lands on the
// heap, where the watch sees it.
#define SECRET_MARKER "Secret-Marker-6b1f0e9c-printed-password"
int SecretPrintingExecutor(ExecutionContext& context) {
  char text[] = "Password: " SECRET_MARKER "\n";
  put_output_text(context, text);
  explicit_bzero(text, sizeof text);
  return 0;
}
// More than a socket buffer holds: the server's write waits for the client to read.
int FloodingExecutor(ExecutionContext& context) {
  put_output_text(context, std::string(16u << 20, 'x'));
  return 0;
}
ExecutorFn Printing(ExecutorId) { return &PrintingExecutor; }
ExecutorFn SecretPrinting(ExecutorId) { return &SecretPrintingExecutor; }
ExecutorFn Flooding(ExecutorId) { return &FloodingExecutor; }
ExecutorFn Failing(ExecutorId) { return &FailingExecutor; }
ExecutorFn Throwing(ExecutorId) { return &ThrowingExecutor; }

class SessionServerTest : public ::testing::Test {
 protected:
  // Opens the channel and serves it on a thread of its own until a terminate request, which it
  // answers (StopServing sends it and joins the thread).
  std::thread StartServing() {
    std::string why;
    EXPECT_EQ(server_.OpenChannel(&why), 0) << why;
    return std::thread([this] {
      const int last = server_.Serve();
      if (last >= 0) {
        SessionServer::SendReply(last, ServerReply{});
      }
    });
  }
  void StopServing(std::thread& serving) {
    ServerReply ended;
    std::string error;
    EXPECT_EQ(send_request("7", make_control_request(RequestKind::kTerminate), &ended, &error), 0)
        << error;
    serving.join();
  }

  ScopedChannelEnv env_;
  SessionServer server_{"7", "/etc/ctl.pem"};
};

// The peer's user comes from the socket; a server that belongs to somebody else must refuse us.
TEST_F(SessionServerTest, RefusesARequestOfAnotherUser) {
  server_.SetOwner(geteuid() + 1);
  for (RequestKind kind : {RequestKind::kTerminate, RequestKind::kExecute}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto request = kind == RequestKind::kExecute
                       ? StatementRequest("LOGOFF")
                       : std::make_unique<ServerRequest>(make_control_request(kind));
    Exchange e = Talk(server_, *request);
    EXPECT_FALSE(e.terminate);
    ASSERT_TRUE(e.answered);
    EXPECT_EQ(e.reply.code, -1);
    EXPECT_EQ(e.reply.message, "This session ID is already in use by another user.\n");
  }
}

// The peer is checked before its request is read: a stranger that sends nothing at all (or
// sends only a part) is answered at once, well before the request's time is up.
TEST_F(SessionServerTest, RefusesAnotherUserBeforeReadingItsRequest) {
  server_.SetOwner(geteuid() + 1);
  server_.SetRequestTimeout(std::chrono::milliseconds(3000));
  for (size_t sent : {size_t{0}, size_t{100}}) {
    SCOPED_TRACE(sent);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const std::string part(sent, 'x');
    ASSERT_TRUE(write_all(fds[0], part.data(), part.size()));
    ASSERT_EQ(shutdown(fds[0], SHUT_WR), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server_.HandleConnection(fds[1]));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    ServerReply reply;
    ASSERT_TRUE(ReadReply(fds[0], &reply));
    EXPECT_EQ(reply.code, -1);
    EXPECT_EQ(reply.message, kAnotherUserText);
    close(fds[0]);
  }
}

TEST_F(SessionServerTest, AnswersControlRequests) {
  Exchange defaults = Talk(server_, make_control_request(RequestKind::kDefaults));
  ASSERT_TRUE(defaults.answered);
  EXPECT_EQ(defaults.reply.code, 0);
  EXPECT_EQ(defaults.reply.type, 3);
  EXPECT_EQ(defaults.reply.text(), "SESSIONID=7\nCTLFILENAME=/etc/ctl.pem");

  // A terminate request is answered by the caller once the session has ended.
  Exchange term = Talk(server_, make_control_request(RequestKind::kTerminate));
  EXPECT_TRUE(term.terminate);
  EXPECT_FALSE(term.answered);
}

TEST_F(SessionServerTest, StatementsWithoutAnExecutorFailClearly) {
  const struct {
    const char* command;
    const char* message_part;
  } kCases[] = {
      {"LOGOFF", "no executor"},       // not built yet
      {"INIT", "runs in the client"},  // never the server's
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    Exchange e = Talk(server_, *StatementRequest(c.command));
    ASSERT_TRUE(e.answered);
    EXPECT_EQ(e.reply.code, -1);
    EXPECT_NE(e.reply.message.find(c.command), std::string::npos) << e.reply.message;
    EXPECT_NE(e.reply.message.find(c.message_part), std::string::npos) << e.reply.message;
  }
}

TEST_F(SessionServerTest, RunsTheExecutorAndSendsItsText) {
  server_.SetExecutorLookup(&Printing);
  auto request = StatementRequest("LOGOFF", /*enclose=*/true, /*raw=*/true);
  request->raw = 7;  // any value other than 0 is on
  Exchange e = Talk(server_, *request);
  ASSERT_TRUE(e.answered);
  EXPECT_EQ(e.reply.code, 0);
  EXPECT_EQ(e.reply.type, 3);
  EXPECT_EQ(e.reply.text(), "line one\nline two\n");
  EXPECT_EQ(g_seen.command_index, find_command("LOGOFF"));
  EXPECT_EQ(g_seen.enclose, 1);
  EXPECT_EQ(g_seen.oem, 0);
  EXPECT_EQ(g_seen.raw, 1);
}

// A printed password travels from the executor through the server and the channel into the
// client's reply, and no block on either side goes back to the heap with it still inside.
TEST_F(SessionServerTest, APrintedSecretLeavesNoCopyInFreedMemory) {
  if (!freedbytes::Available()) {
    GTEST_SKIP() << "the sanitizer build keeps its own allocator";
  }
  server_.SetExecutorLookup(&SecretPrinting);
  std::thread serving = StartServing();
  auto statement = StatementRequest("LOGOFF");
  freedbytes::Start(SECRET_MARKER);
  bool printed = false;
  {
    ServerReply reply;
    std::string error;
    EXPECT_EQ(send_request("7", *statement, &reply, &error), 0) << error;
    printed = reply.text().find(SECRET_MARKER) != std::string_view::npos;
  }
  const size_t left_behind = freedbytes::Stop();
  StopServing(serving);
  EXPECT_TRUE(printed);
  EXPECT_EQ(left_behind, 0u) << "blocks freed with the printed password in them";
}

// A client that sends its request and then stops reading holds the server only until the
// deadline, as a client that never finishes its request does; then the session goes on.
TEST_F(SessionServerTest, AClientThatStopsReadingIsCutOffAtTheDeadline) {
  server_.SetRequestTimeout(std::chrono::milliseconds(300));
  server_.SetExecutorLookup(&Flooding);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto request = StatementRequest("LOGOFF");
  ASSERT_TRUE(write_all(fds[0], request.get(), sizeof *request));
  const auto start = std::chrono::steady_clock::now();
  auto handled = std::async(std::launch::async, [&] { return server_.HandleConnection(fds[1]); });
  const bool in_time = handled.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - start;
  close(fds[0]);  // frees a server still writing, so that the test ends either way
  EXPECT_TRUE(in_time) << "the server still waits for the client to read";
  EXPECT_FALSE(handled.get());
  EXPECT_GE(took, std::chrono::milliseconds(250));

  server_.SetExecutorLookup(&Printing);
  Exchange e = Talk(server_, *StatementRequest("LOGOFF"));
  ASSERT_TRUE(e.answered);
  EXPECT_EQ(e.reply.text(), "line one\nline two\n");
}

// Clients that connect and then stall (silent, or stopped halfway through the request) hold up
// no other client of the channel: a statement sent after them is answered at once, long before
// their own request time is up, and each is cut off at its own deadline.
TEST_F(SessionServerTest, StalledClientsHoldUpNoOtherConnection) {
  server_.SetExecutorLookup(&Printing);
  server_.SetRequestTimeout(std::chrono::seconds(60));
  std::thread serving = StartServing();
  const std::string socket_path = env_.ChannelFolder() + "/DORIX_PIPE7";
  auto statement = StatementRequest("LOGOFF");
  std::vector<int> stalled;
  for (size_t sent : {size_t{0}, size_t{0}, size_t{0}, sizeof(ServerRequest) / 2}) {
    int fd = -1;
    ASSERT_EQ(connect_channel(socket_path, &fd), ConnectResult::kConnected);
    ASSERT_TRUE(write_all(fd, statement.get(), sent));
    stalled.push_back(fd);
  }
  // Far less than the stalled clients' 60 seconds each: a server that waited for them in turn
  // would not answer in it.
  SendOptions options;
  options.reply_timeout_ms = 20000;
  for (int round = 0; round < 2; ++round) {
    ServerReply reply;
    std::string error;
    ASSERT_EQ(send_request("7", *statement, &reply, &error, options), 0) << error;
    EXPECT_EQ(reply.text(), "line one\nline two\n");
  }
  StopServing(serving);
  // The session's end ends the stalled connections as well.
  for (int fd : stalled) {
    char byte = 0;
    ASSERT_TRUE(set_receive_timeout(fd, 10));
    EXPECT_EQ(read(fd, &byte, 1), 0) << "a stalled client was left connected";
    close(fd);
  }
}

// A stalled client is cut off at its deadline by the serving loop too, while the others go on.
TEST_F(SessionServerTest, TheServingLoopCutsAStalledClientOffAtItsDeadline) {
  server_.SetExecutorLookup(&Printing);
  server_.SetRequestTimeout(std::chrono::milliseconds(300));
  std::thread serving = StartServing();
  int silent = -1;
  ASSERT_EQ(connect_channel(env_.ChannelFolder() + "/DORIX_PIPE7", &silent),
            ConnectResult::kConnected);
  ASSERT_TRUE(set_receive_timeout(silent, 10));
  char byte = 0;
  EXPECT_EQ(read(silent, &byte, 1), 0) << "the silent client was not let go";
  close(silent);
  ServerReply reply;
  std::string error;
  EXPECT_EQ(send_request("7", *StatementRequest("LOGOFF"), &reply, &error), 0) << error;
  StopServing(serving);
}

// A statement that ends just as the watch begins to look at the channel (it looks once a
// statement has run for 100 ms): its reply is sent all the same. The watcher is held between
// taking up the watch and its first look until the statement's end has woken it.
std::atomic<bool> g_watch_started{false};
void HoldTheWatchAtItsStart() {
  g_watch_started = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
int EndsOnceWatchedExecutor(ExecutionContext& context) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!g_watch_started && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  put_output_text(context, "ended\n");
  return 0;
}
ExecutorFn EndsOnceWatched(ExecutorId) { return &EndsOnceWatchedExecutor; }

TEST_F(SessionServerTest, AStatementThatEndsAsTheWatchBeginsIsAnswered) {
  server_.SetExecutorLookup(&EndsOnceWatched);
  server_.SetWatchStartHook(&HoldTheWatchAtItsStart);
  std::thread serving = StartServing();
  SendOptions options;
  options.reply_timeout_ms = 5000;  // a bound for the hang; the answer comes in 0.3 s
  for (int round = 0; round < 2; ++round) {
    g_watch_started = false;
    ServerReply reply;
    std::string error;
    const int sent = send_request("7", *StatementRequest("LOGOFF"), &reply, &error, options);
    if (sent != 0) {
      serving.detach();  // the server hangs: nothing left to end it with
      FAIL() << "no answer: " << error;
    }
    EXPECT_TRUE(g_watch_started);
    EXPECT_EQ(reply.text(), "ended\n");
  }
  StopServing(serving);
}

TEST_F(SessionServerTest, ExecutorFailuresBecomeTheirErrorText) {
  const struct {
    const char* why;
    SessionServer::ExecutorLookup lookup;
    const char* message_part;
  } kCases[] = {
      {"negative status", &Failing, "the vault said no"},
      {"exception", &Throwing, "boom"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    server_.SetExecutorLookup(c.lookup);
    Exchange e = Talk(server_, *StatementRequest("LOGOFF"));
    ASSERT_TRUE(e.answered);
    EXPECT_EQ(e.reply.code, -1);
    EXPECT_EQ(e.reply.type, 1);
    EXPECT_NE(e.reply.message.find(c.message_part), std::string::npos) << e.reply.message;
  }
}

TEST_F(SessionServerTest, RefusesAMalformedRequestAndAShortOne) {
  auto request = StatementRequest("LOGOFF");
  request->outputs.count = 1000;
  Exchange e = Talk(server_, *request);
  ASSERT_TRUE(e.answered);
  EXPECT_EQ(e.reply.code, -1);
  EXPECT_NE(e.reply.message.find("malformed"), std::string::npos);

  // A client that sends half a request and goes away gets nothing, and the server goes on.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_TRUE(write_all(fds[0], request.get(), 100));
  shutdown(fds[0], SHUT_WR);
  EXPECT_FALSE(server_.HandleConnection(fds[1]));
  close(fds[0]);
}

// The time limit is one for the whole request: a client that sends a byte now and then, each
// well within the limit, is cut off when it passes, and the server goes on.
TEST_F(SessionServerTest, ATrickledRequestIsCutOffAtItsDeadline) {
  server_.SetRequestTimeout(std::chrono::milliseconds(300));
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto request = StatementRequest("LOGOFF");
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const char* bytes = reinterpret_cast<const char*>(request.get());
    for (size_t i = 0; i < sizeof *request && !stop; ++i) {
      if (send(fds[0], bytes + i, 1, MSG_NOSIGNAL) != 1) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server_.HandleConnection(fds[1]));
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  trickle.join();
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(2));
  // No answer: the end of the connection, or its reset when the server closed it with trickled
  // bytes still unread.
  char byte = 0;
  const ssize_t got = read(fds[0], &byte, 1);
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "a cut-off client gets no answer";
  close(fds[0]);

  // The next client is served as before.
  Exchange e = Talk(server_, make_control_request(RequestKind::kDefaults));
  EXPECT_TRUE(e.answered);
}

TEST_F(SessionServerTest, OneServerPerIdAndStaleSocketsReplaced) {
  std::string error;
  ASSERT_EQ(server_.OpenChannel(&error), 0) << error;
  struct stat st;
  ASSERT_EQ(lstat(env_.ChannelFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string socket_path = env_.ChannelFolder() + "/DORIX_PIPE7";
  ASSERT_EQ(lstat(socket_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  SessionServer second("7", "");
  EXPECT_NE(second.OpenChannel(&error), 0);
  EXPECT_NE(error.find("already in use"), std::string::npos) << error;

  // A server that ended without removing its socket (killed, say) leaves the file, with
  // nobody listening on it; the next server replaces it.
  server_.CloseChannel();
  server_.ReleaseId();
  BindAndLeave(socket_path);
  SessionServer third("7", "");
  EXPECT_EQ(third.OpenChannel(&error), 0) << error;
  third.CloseChannel();
  EXPECT_NE(lstat(socket_path.c_str(), &st), 0);
}

// A server that answered TERM lets go of the id's claim and keeps its hold while it ends: from
// then on statements find no server, and a new server of the id (an INIT right after the TERM)
// waits for the hold instead of failing. A server that starts or serves is refused at once.
TEST_F(SessionServerTest, ANewServerOfTheIdWaitsOnlyForOneThatIsEnding) {
  std::string error;
  ASSERT_EQ(server_.OpenChannel(&error), 0) << error;
  const std::string lock_path = env_.ChannelFolder() + "/DORIX_PIPE7.lock";
  const auto refused_at_once = [](const char* what) {
    SCOPED_TRACE(what);
    SessionServer other("7", "");
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(other.ClaimId(&why), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(why, "The session ID \"7\" is already in use by a running session.");
  };
  refused_at_once("a serving server");

  server_.CloseChannel();
  EXPECT_TRUE(channel_lock_held(lock_path));
  server_.ReleaseClaim();
  EXPECT_FALSE(channel_lock_held(lock_path)) << "a statement would wait for an ending server";

  SessionServer next("7", "");
  std::string next_error;
  const auto start = std::chrono::steady_clock::now();
  std::future<int> claimed =
      std::async(std::launch::async, [&] { return next.ClaimId(&next_error); });
  for (int i = 0; i < 200 && !channel_lock_held(lock_path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(channel_lock_held(lock_path)) << "the next server claims the id at once";
  refused_at_once("a server that waits for the one before to end");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(claimed.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the next server started while the one before was still ending";
  server_.ReleaseId();
  EXPECT_EQ(claimed.get(), 0) << next_error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(next.OpenChannel(&error), 0) << error;
}

// The lock file goes with the last server of the id: one that waits for the ending server keeps
// it. A process that opened the file before its removal and locks it then holds a lock on a file
// no longer at the path, which the next server does not see: it opens the path again.
TEST_F(SessionServerTest, TheLockFileGoesWithTheLastServerOfTheId) {
  const std::string lock_path = env_.ChannelFolder() + "/DORIX_PIPE7.lock";
  struct stat st;
  std::string error;
  ASSERT_EQ(server_.OpenChannel(&error), 0) << error;
  ASSERT_EQ(lstat(lock_path.c_str(), &st), 0);
  server_.CloseChannel();
  server_.ReleaseClaim();
  SessionServer next("7", "");
  std::string next_error;
  std::future<int> claimed =
      std::async(std::launch::async, [&] { return next.ClaimId(&next_error); });
  for (int i = 0; i < 200 && !channel_lock_held(lock_path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(channel_lock_held(lock_path));
  server_.ReleaseId();
  ASSERT_EQ(claimed.get(), 0) << next_error;
  ASSERT_EQ(lstat(lock_path.c_str(), &st), 0) << "removed under the next server";

  const int early = nbos_open_lock_file(lock_path.c_str());  // opened before the removal
  ASSERT_GE(early, 0);
  next.ReleaseClaim();
  next.ReleaseId();
  EXPECT_NE(lstat(lock_path.c_str(), &st), 0) << "the lock file outlived its last server";
  ASSERT_TRUE(take_channel_lock(early));
  EXPECT_EQ(nbos_path_names_open_file(lock_path.c_str(), early), 0);
  SessionServer third("7", "");
  EXPECT_EQ(third.ClaimId(&error), 0) << "the early lock on the removed file kept the id";
  ASSERT_EQ(lstat(lock_path.c_str(), &st), 0);
  EXPECT_TRUE(channel_lock_held(lock_path));
  close(early);
  third.ReleaseId();
  EXPECT_NE(lstat(lock_path.c_str(), &st), 0);
}

// Only a stale socket of ours is replaced: whatever else lies at the path is left as it is, and
// that also when the channel cannot be made.
TEST_F(SessionServerTest, LeavesAloneWhatIsNotAStaleSocketOfOurs) {
  ASSERT_EQ(mkdir(env_.ChannelFolder().c_str(), 0700), 0);
  const std::string socket_path = env_.ChannelFolder() + "/DORIX_PIPE7";
  const std::string kept = env_.Root() + "/kept";
  std::ofstream(kept) << "not ours";
  const struct {
    const char* what;
    std::function<int()> make;  // a listening descriptor to close afterwards, or -1
    const char* reason;
  } kCases[] = {
      {"a regular file",
       [&] {
         std::ofstream(socket_path) << "somebody's data";
         return -1;
       },
       "something other than a socket"},
      {"a link", [&] { return symlink(kept.c_str(), socket_path.c_str()) == 0 ? -1 : -2; },
       "something other than a socket"},
      {"a socket somebody listens on", [&] { return ListenAt(socket_path); },
       "another process listens on it"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const int listener = c.make();
    ASSERT_NE(listener, -2);
    struct stat before;
    ASSERT_EQ(lstat(socket_path.c_str(), &before), 0);
    SessionServer server("7", "");
    std::string error;
    EXPECT_EQ(server.OpenChannel(&error), -1);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    server.CloseChannel();
    struct stat after;
    ASSERT_EQ(lstat(socket_path.c_str(), &after), 0) << "removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (listener >= 0) {
      close(listener);
    }
    unlink(socket_path.c_str());
  }
  EXPECT_EQ(ReadAll(kept), "not ours");
}

TEST_F(SessionServerTest, RefusesALooseChannelFolder) {
  ASSERT_EQ(mkdir(env_.ChannelFolder().c_str(), 0700), 0);
  ASSERT_EQ(chmod(env_.ChannelFolder().c_str(), 0750), 0);
  std::string error;
  EXPECT_NE(server_.OpenChannel(&error), 0);
  EXPECT_NE(error.find(env_.ChannelFolder()), std::string::npos) << error;
}

// The server's process keeps what it frees: a block below the mapped-block size comes from a
// heap, and freeing it, though it lies at the heap's top, gives nothing back to the system.
// Blocks from the mapped-block size up still go back whole when freed.
TEST(SessionServerAllocatorTest, FreedMemoryStaysForReuse) {
  keep_freed_memory_for_reuse();
  const size_t mapped_before = mallinfo2().hblkhd;
  constexpr size_t kBlock = 8u << 20;
  static_assert(kBlock < static_cast<size_t>(kMappedBlockBytes) &&
                    kBlock < static_cast<size_t>(kKeptFreeBytes),
                "the block must be one that the heap keeps");
  auto* block = static_cast<char*>(malloc(kBlock));
  ASSERT_NE(block, nullptr);
  memset(block, 1, kBlock);
  EXPECT_EQ(mallinfo2().hblkhd, mapped_before) << "the block was mapped alone";
  const size_t heap_with_block = mallinfo2().arena;
  free(block);
  EXPECT_EQ(mallinfo2().arena, heap_with_block) << "the heap gave its freed top back";

  auto* big = static_cast<char*>(malloc(static_cast<size_t>(kMappedBlockBytes)));
  ASSERT_NE(big, nullptr);
  EXPECT_GT(mallinfo2().hblkhd, mapped_before);
  free(big);
  EXPECT_EQ(mallinfo2().hblkhd, mapped_before);
}

}  // namespace
