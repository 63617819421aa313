#include "dorix/SessionServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "dorix/ChannelTestSupport.h"
#include "dorix/CommandTable.h"
#include "dorix/ExecutorFrame.h"
#include "dorix/SessionChannel.h"
#include "nimbrageneric/core/CNBGError.h"

namespace {

using channeltest::ReadReply;
using channeltest::ScopedChannelEnv;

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
ExecutorFn Printing(ExecutorId) { return &PrintingExecutor; }
ExecutorFn Failing(ExecutorId) { return &FailingExecutor; }
ExecutorFn Throwing(ExecutorId) { return &ThrowingExecutor; }

class SessionServerTest : public ::testing::Test {
 protected:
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

TEST_F(SessionServerTest, AnswersControlRequests) {
  Exchange defaults = Talk(server_, make_control_request(RequestKind::kDefaults));
  ASSERT_TRUE(defaults.answered);
  EXPECT_EQ(defaults.reply.code, 0);
  EXPECT_EQ(defaults.reply.type, 3);
  EXPECT_EQ(defaults.reply.data, "SESSIONID=7\nCTLFILENAME=/etc/ctl.pem");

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
  EXPECT_EQ(e.reply.data, "line one\nline two\n");
  EXPECT_EQ(g_seen.command_index, find_command("LOGOFF"));
  EXPECT_EQ(g_seen.enclose, 1);
  EXPECT_EQ(g_seen.oem, 0);
  EXPECT_EQ(g_seen.raw, 1);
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

  // An ended server (lock gone) leaves its socket file; the next one replaces it.
  server_.ReleaseId();
  SessionServer third("7", "");
  EXPECT_EQ(third.OpenChannel(&error), 0) << error;
  third.CloseChannel();
  EXPECT_NE(lstat(socket_path.c_str(), &st), 0);
}

TEST_F(SessionServerTest, RefusesALooseChannelFolder) {
  ASSERT_EQ(mkdir(env_.ChannelFolder().c_str(), 0700), 0);
  ASSERT_EQ(chmod(env_.ChannelFolder().c_str(), 0750), 0);
  std::string error;
  EXPECT_NE(server_.OpenChannel(&error), 0);
  EXPECT_NE(error.find(env_.ChannelFolder()), std::string::npos) << error;
}

}  // namespace
