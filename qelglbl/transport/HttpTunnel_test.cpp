#include "qelglbl/transport/HttpTunnel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/QelTestSupport.h"
#include "qelglbl/transport/TSSessSessType.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/transport/tcputil.h"

namespace {

// A tunnelling block whose control socket is one end of a socket pair; the test plays the
// vault's web front end (or the proxy) on the other.
class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Comm_server_block::Reset(&block_);
    std::strcpy(block_.szVaultAddress, "vault.example");
    block_.usVaultPort = 1858;
    block_.bHttpTunnel = 1;
    block_.hControlSocket = fds[0];
    block_.ControlTunnelRead = {};  // a fresh connection, as ClientConnect leaves it
    block_.ProxySettings = {};
    peer_ = fds[1];
    SetCommTimeout(1000);
    ctx_ = CommSocketContext{&block_, 1, 0};
  }
  void TearDown() override {
    ::close(static_cast<int>(block_.hControlSocket));
    block_.hControlSocket = 0;
    if (peer_ >= 0) {
      ::close(peer_);
    }
  }

  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string PeerReads() {
    std::string out;
    char buffer[4096];
    while (WaitSocketReady(peer_, kSocketWaitRead, 0) == 1) {
      const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  // Reads |size| body bytes the way the transport does (it loops until it has them all).
  int Receive(std::string* out, size_t size) {
    std::vector<char> buffer(size);
    size_t got = 0;
    while (got < size) {
      const int n =
          ReceiveTunnelAware(block_.hControlSocket, buffer.data() + got,
                             static_cast<int>(size - got), 0, &ctx_);
      if (n <= 0) {
        return n;
      }
      got += static_cast<size_t>(n);
    }
    out->assign(buffer.data(), got);
    return static_cast<int>(got);
  }

  Comm_server_block block_;
  CommSocketContext ctx_;
  int peer_ = -1;
  qeltest::ScopedThreadState threadState_;
};

TEST(HttpStatusLineTest, OnlyAStatusLineWithThreeDigitsCounts) {
  struct Case {
    const char* text;
    int result;
    int code;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", 1, 200},
      {"http/1.0   407 Proxy\r\n", 1, 407},
      {"HTTP/1.1 2x0 OK\r\n\r\n", 0, 0},
      {"HTTP/2 200 OK\r\n\r\n\r\n", 0, 0},
      {"HTTP/1.1 200", 0, 0},  // shorter than 13 bytes
      {"HTTP/1.1 100 Continue", 1, 100},
  };
  for (const Case& c : cases) {
    int code = 0;
    EXPECT_EQ(ParseHTTPStatusLine(static_cast<int>(std::strlen(c.text)), c.text, &code), c.result)
        << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
}

TEST(HttpHeaderTextTest, AppendStopsBeforeTheCapacity) {
  char buffer[8];
  size_t at = 0;
  EXPECT_EQ(AppendHeaderText(buffer, "abc", sizeof buffer, &at), 0);
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(AppendHeaderText(buffer, "defg", sizeof buffer, &at), 0);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(AppendHeaderText(buffer, "h", sizeof buffer, &at), -1);
}

TEST_F(TunnelTest, RequestsCarryTheFormOfTheirProxyAndVersion) {
  // Without a proxy and without HTTP/1.0: no identity parameters.
  ASSERT_EQ(SendTunnelAware(&block_.hControlSocket, "abcd", 4, 0, &ctx_), 4);
  std::string request = PeerReads();
  EXPECT_EQ(request.rfind("POST /default.asp HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nContent-Length: 4\r\nHost: vault.example:1858\r\n"),
            std::string::npos);
  EXPECT_NE(request.find("Connection: Keep-Alive\r\n\r\nabcd"), std::string::npos);

  // Through an HTTP proxy with credentials: the identity of the socket and the request count,
  // and the credentials in the proxy's line only.
  block_.ProxySettings.bUseProxy = 1;
  block_.ProxySettings.ucProxyType = kProxyTypeHttp;
  block_.ProxySettings.bProxyCredentials = 1;
  std::strcpy(block_.ProxySettings.szProxyUser, "user");
  std::strcpy(block_.ProxySettings.szProxyPassword, "pass");
  block_.iClientIndex = 17;
  ASSERT_EQ(SendTunnelAware(&block_.hControlSocket, "x", 1, 0, &ctx_), 1);
  request = PeerReads();
  EXPECT_EQ(request.rfind("POST http://vault.example:1858/proxy.html?ui=C17XXX", 0), 0u)
      << request;
  EXPECT_NE(request.find(" HTTP/1.1\r\nAccept: image/gif,"), std::string::npos);
  EXPECT_NE(request.find("\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
  EXPECT_EQ(request.find("\r\nAuthorization:"), std::string::npos) << request;

  // The raw-send flag sends the bytes as they are.
  ctx_.bRawSend = 1;
  ASSERT_EQ(SendTunnelAware(&block_.hControlSocket, "raw!", 4, 0, &ctx_), 4);
  EXPECT_EQ(PeerReads(), "raw!");
}

TEST_F(TunnelTest, ContinueThenOkDeliversOnlyTheSecondBody) {
  PeerSends("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  std::string body;
  ASSERT_EQ(Receive(&body, 5), 5);
  EXPECT_EQ(body, "hello");
}

TEST_F(TunnelTest, ResponsesAreSplitByTheirLengthsAndChunks) {
  // An empty response, a body across two responses, a chunked one and one without framing.
  PeerSends(
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"
      "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nde"
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "1\r\nf\r\n3;ext=1\r\nghi\r\n0\r\nX-Trailer: 1\r\n\r\n"
      "HTTP/1.1 200 OK\r\n\r\njk");
  std::string body;
  ASSERT_EQ(Receive(&body, 11), 11);
  EXPECT_EQ(body, "abcdefghijk");
}

TEST_F(TunnelTest, AWholeChunkedResponseLeavesNoInputBehind) {
  // A transfer checks the control socket for status messages without waiting: once the body of
  // a chunked response is read, its last chunk must not look like a message that is coming.
  const struct {
    const char* what;
    std::string response;
    bool pending;  // what the check then sees
  } kCases[] = {
      {"the last chunk came with the body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       false},
      {"a next response follows", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", true},
      {"another chunk follows", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n1\r\nx\r\n0\r\n\r\n", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    block_.ControlTunnelRead = {};
    PeerSends(c.response);
    std::string body;
    ASSERT_EQ(Receive(&body, 5), 5);
    EXPECT_EQ(body, "hello");
    EXPECT_EQ(WaitSocketReady(block_.hControlSocket, kSocketWaitRead, 0) == 1, c.pending);
    if (c.pending) {
      ASSERT_EQ(Receive(&body, 1), 1);
      EXPECT_EQ(body, "x");
    }
  }
  // The last chunk arrives only after the body was read: the transfer's check takes it then.
  block_.ControlTunnelRead = {};
  PeerSends("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
  std::string body;
  ASSERT_EQ(Receive(&body, 5), 5);
  PeerSends("0\r\n\r\n");
  SettleTunnelRead(&block_, block_.hControlSocket);
  EXPECT_NE(WaitSocketReady(block_.hControlSocket, kSocketWaitRead, 0), 1);
}

TEST_F(TunnelTest, ALargeReplyInManySmallChunksArrivesWhole) {
  std::string expected;
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string piece(1 + i % 7, static_cast<char>('a' + i % 26));
    expected += piece;
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    wire += size + piece + "\r\n";
  }
  wire += "0\r\n\r\n";
  std::thread writer([&] { PeerSends(wire); });
  std::string body;
  const int got = Receive(&body, expected.size());
  writer.join();
  ASSERT_EQ(got, static_cast<int>(expected.size()));
  EXPECT_EQ(body, expected);
}

TEST_F(TunnelTest, OneReadTakesEveryChunkThatHasComeAndNoMore) {
  // A proxy passes a large answer on in chunks of its own (squid: 4 KiB): a read as large as
  // the body takes all the chunks already there, and stops at the next response.
  std::string expected;
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20; ++i) {
    const std::string piece(4096, static_cast<char>('a' + i));
    expected += piece;
    wire += "1000\r\n" + piece + "\r\n";
  }
  wire += "0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx";
  std::thread writer([&] { PeerSends(wire); });
  std::vector<char> buffer(expected.size() + 100);
  writer.join();
  const int got = ReceiveTunnelAware(block_.hControlSocket, buffer.data(),
                                     static_cast<int>(buffer.size()), 0, &ctx_);
  ASSERT_EQ(got, static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(buffer.data(), expected.size()), expected);
  EXPECT_EQ(block_.ControlTunnelRead.iMode, kTunnelReadHeader);
  std::string next;
  ASSERT_EQ(Receive(&next, 1), 1);
  EXPECT_EQ(next, "x");
}

TEST_F(TunnelTest, FramingThatComesInPiecesReadsAsWhole) {
  // Chunk-size lines, line ends, a trailer and the next response, each split where it may be
  // split on the wire: every piece is waited for, and no byte of the next one is taken early.
  const std::string wire =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n10;x=y\r\n0123456789abcdef\r\n1\r\nz\r\n0\r\nX-Trailer: 1\r\n\r\n"
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string expected = "abc0123456789abcdefzhiok";
  for (const size_t step : {size_t{1}, size_t{2}, size_t{5}, size_t{13}}) {
    SCOPED_TRACE(step);
    TearDown();
    SetUp();
    std::thread writer([&] {
      for (size_t at = 0; at < wire.size(); at += step) {
        PeerSends(wire.substr(at, step));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    std::string body;
    const int got = Receive(&body, expected.size());
    writer.join();
    ASSERT_EQ(got, static_cast<int>(expected.size()));
    EXPECT_EQ(body, expected);
    EXPECT_NE(WaitSocketReady(block_.hControlSocket, kSocketWaitRead, 0), 1);
  }
}

TEST_F(TunnelTest, ARefusedRequestLeavesItsStatusAndHeader) {
  PeerSends("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n");
  char buffer[4];
  EXPECT_EQ(ReceiveTunnelAware(block_.hControlSocket, buffer, sizeof buffer, 0, &ctx_), -407);
  EXPECT_EQ(int{block_.ProxySettings.iLastProxyStatus}, 407);
  EXPECT_NE(std::string(block_.ProxySettings.szLastProxyFailure).find("Proxy-Authenticate: Basic"),
            std::string::npos);
}

TEST_F(TunnelTest, ANonDigitStatusIsReadAsBody) {
  PeerSends("HTTP/1.1 2x0 body");
  std::string body;
  ASSERT_EQ(Receive(&body, 17), 17);
  EXPECT_EQ(body, "HTTP/1.1 2x0 body");
}

// Responses that break the framing end with a coded status and a text, never with bytes of a
// header taken as protocol data.
TEST_F(TunnelTest, MalformedResponsesFailWithTheirStatus) {
  struct Case {
    std::string wire;
    bool close;
    int status;
    const char* text;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", false, -997, "bad Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", false, -997,
       "bad Content-Length"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, -997, "Transfer-Encoding"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, -997,
       "chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000000\r\n", false, -997,
       "chunk too large"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a'), false, -997, "header too long"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, -999, "closed the connection"},
      // A header that stops coming is waited for to the time-out; one whose connection ends
      // inside it fails at once, and names the front end (the block has no proxy).
      {"HTTP/1.1 200 OK\r\nX: y\r\n", false, -997, "incomplete response header"},
      {"HTTP/1.1 200 OK\r\nX: y\r\n", true, -999,
       "The vault's HTTP front end at vault.example:0 closed the connection unexpectedly"},
      {"HTTP/1.1 2", true, -999, "HTTP front end at vault.example:0 closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire.substr(0, 60));
    TearDown();
    SetUp();
    std::thread writer([&] {
      PeerSends(c.wire);
      if (c.close) {
        ::shutdown(peer_, SHUT_WR);
      }
    });
    std::string body;
    int rc = 0;
    for (int i = 0; i < 4 && rc >= 0; ++i) {
      rc = Receive(&body, 10);
    }
    writer.join();
    EXPECT_EQ(rc, c.status);
    EXPECT_EQ(int{block_.ProxySettings.iLastProxyStatus}, c.status);
    EXPECT_NE(std::string(block_.ProxySettings.szLastProxyFailure).find(c.text),
              std::string::npos)
        << block_.ProxySettings.szLastProxyFailure;
  }
}

TEST_F(TunnelTest, TheTransportReportsABrokenTunnelWithItsCode) {
  PeerSends("HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\n");
  char text[kQelErrorTextSize] = "";
  char buffer[8];
  int got = 0;
  EXPECT_EQ(ReceiveRaw(block_.hControlSocket, sizeof buffer, sizeof text, buffer, text, &got,
                       &ctx_),
            403);
  EXPECT_EQ(std::string(text).rfind("QELCM087E Proxy communication error (Code 1).\nReason: "
                                    "HTTP/1.1 403 Forbidden",
                                    0),
            0u)
      << text;
  block_.hControlSocket = ::dup(peer_);  // the transport closed its socket; keep TearDown simple
}

}  // namespace

namespace {

TEST_F(TunnelTest, AnEmptyRequestAnnouncesTheBodyThatFollowsRaw) {
  block_.hDataSocket = block_.hControlSocket;
  block_.hControlSocket = ::dup(static_cast<int>(block_.hDataSocket));  // another handle
  block_.ProxySettings.bUseProxy = 1;
  block_.iClientIndex = 3;
  ASSERT_GT(SendEmptyTunnelRequest(&ctx_, 480, 0), 0);
  const std::string request = PeerReads();
  EXPECT_EQ(request.rfind("POST http://vault.example:1858/proxy.html?ui=D3XXX", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nContent-Length: 480\r\n"), std::string::npos);
  EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
  std::swap(block_.hControlSocket, block_.hDataSocket);
  ::close(static_cast<int>(block_.hDataSocket));
  block_.hDataSocket = 0;
}

TEST_F(TunnelTest, APeekSwallowsOnlyAWholeContinueHeader) {
  PeerSends("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n");
  PeekSocketInput(block_.hControlSocket, 1);
  char rest[64] = {};
  ASSERT_EQ(::recv(static_cast<int>(block_.hControlSocket), rest, sizeof rest - 1, 0), 17);
  EXPECT_STREQ(rest, "HTTP/1.1 200 OK\r\n");
  PeerSends("HTTP/1.1 100 Contin");
  PeekSocketInput(block_.hControlSocket, 0);
  EXPECT_EQ(::recv(static_cast<int>(block_.hControlSocket), rest, sizeof rest - 1, 0), 19);
}

// An HTTP/1.0-only block connects anew for every request and does not ask to keep it.
TEST(Http10TunnelTest, EveryRequestGoesOnANewConnection) {
  qeltest::ScopedThreadState threadState;
  AllocUICallbacksTls();
  InitDefaultUICallbacks();
  qeltest::LoopbackListener listener;
  std::unique_ptr<Comm_server_block> block = qeltest::LoopbackBlock(listener.port());
  block->bHttpTunnel = 1;
  block->bHttp10Only = 1;
  CommSocketContext ctx{block.get(), 2, 0};
  ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx), 0) << block->szErrorText;
  const int first = listener.Accept();
  std::vector<std::string> requests;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(SendTunnelAware(&block->hControlSocket, "abcd", 4, 0, &ctx), 4);
    const int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    char buffer[2048] = {};
    ASSERT_GT(::recv(fd, buffer, sizeof buffer - 1, 0), 0);
    requests.emplace_back(buffer);
    ::close(fd);
  }
  ::close(first);
  for (const std::string& request : requests) {
    EXPECT_EQ(request.rfind("POST /proxy.html?ui=C-1XXX", 0), 0u) << request;
    EXPECT_NE(request.find(" HTTP/1.0\r\n"), std::string::npos);
    EXPECT_EQ(request.find("Keep-Alive"), std::string::npos);
    EXPECT_EQ(request.substr(request.size() - 4), "abcd");
  }
  qeltest::CloseBlockSockets(block.get());
}

// A web server that says "Connection: close" ends the connection after its answer. The keep-alive
// form's vault connection is that connection: its read fails at once with the lead to the
// HTTP/1.0 form. A form that names its vault connection (through a proxy) takes the answer and
// sends its next request on a new connection.
TEST(CloseAnnouncedTunnelTest, TheKeepAliveFormFailsWithTheLeadAndANamedFormConnectsAnew) {
  qeltest::ScopedThreadState threadState;
  AllocUICallbacksTls();
  InitDefaultUICallbacks();
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nwxyz";
  for (const bool proxy : {false, true}) {
    SCOPED_TRACE(proxy ? "through a proxy" : "the keep-alive form");
    qeltest::LoopbackListener listener;
    std::unique_ptr<Comm_server_block> block = qeltest::LoopbackBlock(listener.port());
    block->bHttpTunnel = 1;
    if (proxy) {
      PROXYSETTINGS& settings = block->ProxySettings;
      settings.bUseProxy = 1;
      settings.ucProxyType = kProxyTypeHttp;
      std::strcpy(settings.szProxyAddress, "127.0.0.1");
      settings.usProxyPort = listener.port();
      ASSERT_EQ(block->ResolveAddresses(), 0);
    }
    CommSocketContext ctx{block.get(), 2, 0};
    ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx), 0) << block->szErrorText;
    const int first = listener.Accept();
    ASSERT_GE(first, 0);
    ASSERT_EQ(SendTunnelAware(&block->hControlSocket, "abcd", 4, 0, &ctx), 4);
    char buffer[2048] = {};
    ASSERT_GT(::recv(first, buffer, sizeof buffer - 1, 0), 0);
    ASSERT_EQ(::send(first, answer.data(), answer.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(answer.size()));
    ::close(first);
    char body[4] = {};
    const int n = ReceiveTunnelAware(block->hControlSocket, body, sizeof body, 0, &ctx);
    if (!proxy) {
      EXPECT_LT(n, -1);
      const std::string text = block->ProxySettings.szLastProxyFailure;
      EXPECT_NE(text.find("Connection: close"), std::string::npos) << text;
      EXPECT_NE(text.find("USEONLYHTTP1=YES"), std::string::npos) << text;
      qeltest::CloseBlockSockets(block.get());
      continue;
    }
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(body, 4), "wxyz");
    ASSERT_EQ(SendTunnelAware(&block->hControlSocket, "efgh", 4, 0, &ctx), 4);
    const int second = listener.AcceptWithin(10000);
    ASSERT_GE(second, 0) << "the next request went on the closed connection";
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_GT(::recv(second, buffer, sizeof buffer - 1, 0), 0);
    const std::string request = buffer;
    EXPECT_EQ(request.substr(request.size() - 4), "efgh");
    ::close(second);
    qeltest::CloseBlockSockets(block.get());
  }
}

// Where the front end ended the connection instead of a response, or a proxy before it answered
// for that (502; lighttpd's 500, varnish's "503 Backend fetch failed"), the read leaves the reset
// code that the frame exchange reads as a dropped session; a connection cut inside a response,
// and any other status (the front end's own 503 among them), leave none. A 400 to the
// keep-alive form says the way out (the HTTP/1.0 form), which an HTTP/1.0 block already takes;
// a 504 of the web server that stands for the vault names its time-out and the vault's.
TEST_F(TunnelTest, AnEndWhereAResponseWasDueReadsAsAResetAndARefusalLeadsToHttp10) {
  const struct {
    const char* what;
    std::string wire;
    bool http10;
    int comm_error;
    const char* text;      // in the failure text
    bool lead;             // the failure text names USEONLYHTTP1=YES
  } cases[] = {
      {"an end before any response", "", false, kCommConnectionReset, "closed the connection",
       false},
      {"a 502", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", false,
       kCommConnectionReset, "HTTP/1.1 502 Bad Gateway", false},
      {"a 503", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", false, 0,
       "HTTP/1.1 503", false},
      {"lighttpd's 500", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
       true, kCommConnectionReset, "HTTP/1.0 500 Internal Server Error", false},
      {"varnish's 503", "HTTP/1.1 503 Backend fetch failed\r\nContent-Length: 0\r\n\r\n",
       true, kCommConnectionReset, "HTTP/1.1 503 Backend fetch failed", false},
      {"a 504", "HTTP/1.1 504 Gateway Time-out\r\nContent-Length: 0\r\n\r\n", true, 0,
       "HTTP/1.1 504 Gateway Time-out from the web server at vault.example:", false},
      {"an end inside a response", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 0,
       "closed the connection", false},
      {"a 400 to the keep-alive form", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
       false, 0, "HTTP/1.1 400 Bad Request. ", true},
      {"a 400 to the HTTP/1.0 form", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
       true, 0, "HTTP/1.1 400 Bad Request\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    block_.bHttp10Only = c.http10 ? 1 : 0;
    PeerSends(c.wire);
    ::shutdown(peer_, SHUT_WR);
    SetCommErrorCode(0);
    std::string body;
    int rc = 0;
    for (int i = 0; i < 4 && rc >= 0; ++i) {
      rc = Receive(&body, 10);
    }
    EXPECT_LT(rc, 0);
    EXPECT_EQ(GetCommErrorCode(), c.comm_error);
    const std::string text = block_.ProxySettings.szLastProxyFailure;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_EQ(text.find("USEONLYHTTP1=YES") != std::string::npos, c.lead) << text;
  }
}

}  // namespace
