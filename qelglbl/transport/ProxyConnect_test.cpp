// The proxied connect against a scripted proxy on loopback: the exchanges of each proxy kind
// byte by byte, and the coded failures of answers that are refused, too long, cut or odd. The
// real proxies (dante, tinyproxy, squid) are met in tests/e2e/proxy_e2e_test.cpp.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qelglbl/transport/ProxyAuth.h"
#include "qelglbl/transport/QelTestSupport.h"
#include "qelglbl/transport/TSSessSessType.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/transport/tcputil.h"

namespace {

using qeltest::LoopbackListener;

std::string g_lastStatus;

void CaptureStatus(int, Comm_server_block*, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  g_lastStatus = text;
}
const char* StatusBefore() { return "Before the proxy"; }

// Reads what the client sent until |bytes| came or the client paused.
std::string ReadFrom(int fd, size_t bytes) {
  std::string out;
  char buffer[4096];
  while (out.size() < bytes && WaitSocketReady(fd, kSocketWaitRead, 2) == 1) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, bytes - out.size()), 0);
    if (n <= 0) {
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Reads one request header (up to its empty line).
std::string ReadHeader(int fd) {
  std::string out;
  while (out.find("\r\n\r\n") == std::string::npos && out.size() < 8192) {
    const std::string byte = ReadFrom(fd, 1);
    if (byte.empty()) {
      break;
    }
    out += byte;
  }
  return out;
}

void Send(int fd, const std::string& bytes) {
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

class ProxyConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocUICallbacksTls();
    InitDefaultUICallbacks();
    GetUICallbacks()->pfnUISetStatusTextV = &CaptureStatus;
    GetUICallbacks()->pfnUIGetStatusText = &StatusBefore;
    g_lastStatus.clear();
  }
  void TearDown() override {
    if (proxy_.joinable()) {
      proxy_.join();
    }
    if (block_ != nullptr) {
      qeltest::CloseBlockSockets(block_.get());
    }
  }

  // A block whose vault is 127.0.0.1:1858 through the scripted proxy of |type|.
  void UseProxy(uint8_t type, std::function<void(int)> script) {
    if (block_ != nullptr) {
      qeltest::CloseBlockSockets(block_.get());
    }
    block_ = std::make_unique<Comm_server_block>();
    Comm_server_block::Reset(block_.get());
    std::strcpy(block_->szVaultAddress, "127.0.0.1");
    block_->usVaultPort = 1858;
    block_->iTimeoutMs = 2000;
    PROXYSETTINGS& proxy = block_->ProxySettings;
    proxy.bUseProxy = 1;
    proxy.ucProxyType = type;
    std::strcpy(proxy.szProxyAddress, "127.0.0.1");
    proxy.usProxyPort = listener_.port();
    ASSERT_EQ(block_->ResolveAddresses(), 0);
    SetCommTimeout(2000);
    ctx_ = CommSocketContext{block_.get(), 2, 0};
    proxy_ = std::thread([this, script] {
      const int fd = listener_.Accept();
      if (fd >= 0) {
        script(fd);
        ::close(fd);
      }
    });
  }
  void Credentials(const char* user, const char* password, const char* scheme) {
    PROXYSETTINGS& proxy = block_->ProxySettings;
    std::strcpy(proxy.szProxyUser, user);
    std::strcpy(proxy.szProxyPassword, password);
    std::strcpy(proxy.szProxyAuthScheme, scheme);
    proxy.bProxyCredentials = 1;
  }
  int Connect() {
    const int rc = ClientConnect(kCommControlSocket, &ctx_);
    proxy_.join();
    return rc;
  }

  LoopbackListener listener_;
  std::thread proxy_;
  std::unique_ptr<Comm_server_block> block_;
  CommSocketContext ctx_;
  qeltest::ScopedThreadState threadState_;
};

TEST_F(ProxyConnectTest, HttpsConnectAcceptsBareLineFeedsAndRestoresTheStatusText) {
  std::string request;
  UseProxy(kProxyTypeHttps, [&](int fd) {
    request = ReadHeader(fd);
    Send(fd, "HTTP/1.0 200 Connection established\n\n");
  });
  ASSERT_EQ(Connect(), 0) << block_->szErrorText;
  EXPECT_EQ(request,
            "CONNECT 127.0.0.1:1858 HTTP/1.0\r\n"
            "User-agent: Tessaly (Mozilla 1.24b; Windows; I; 32-bit)\r\n\r\n");
  EXPECT_EQ(g_lastStatus, "Before the proxy");
  EXPECT_EQ(int{block_->ProxySettings.iLastProxyStatus}, 0);
}

TEST_F(ProxyConnectTest, BasicCredentialsGoOnlyToTheProxy) {
  std::string request;
  UseProxy(kProxyTypeHttps, [&](int fd) {
    request = ReadHeader(fd);
    Send(fd, "HTTP/1.1 200 OK\r\n\r\n");
  });
  Credentials("user", "pass", "Basic");
  ASSERT_EQ(Connect(), 0) << block_->szErrorText;
  EXPECT_NE(request.find("\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"),
            std::string::npos)
      << request;
  EXPECT_EQ(request.find("\r\nAuthorization:"), std::string::npos);
}

// The answers a CONNECT can get, each with the status and the coded message it leaves.
TEST_F(ProxyConnectTest, RefusedCutAndOddAnswersGiveCodedFailures) {
  struct Case {
    std::string answer;
    bool cut;  // the proxy closes after the answer
    int status;
    const char* reason;
  } cases[] = {
      {"HTTP/1.0 403 Forbidden\r\nServer: x\r\n\r\n", false, 403, "Forbidden\r\nServer: x"},
      {"HTTP/1.0 20", true, -999, "Proxy server closed the connection unexpectedly"},
      {std::string(1300, 'a'), false, -997,
       "Unexpected response code received from Proxy server.\nDiagnostic Information: aaa"},
      {"HTTP/1.0\r\n\r\n", false, -997, "Unexpected response code received from Proxy server."},
      {"HTTP/1.0 2OO OK\r\n\r\n", false, -997, "Unexpected response code"},
      {"", true, -999, "Proxy server closed the connection unexpectedly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 30));
    UseProxy(kProxyTypeHttps, [&](int fd) {
      ReadHeader(fd);
      Send(fd, c.answer);
      if (!c.cut) {
        ReadFrom(fd, 1);  // until the client gives up
      }
    });
    EXPECT_EQ(Connect(), kCommConnectFailed);
    EXPECT_EQ(int{block_->ProxySettings.iLastProxyStatus}, c.status);
    const std::string text = block_->szErrorText;
    EXPECT_EQ(text.rfind(std::string("QELCM087E Proxy communication error (Code 3).\nReason: ") +
                             c.reason,
                         0),
              0u)
        << text;
    EXPECT_EQ(block_->hControlSocket, 0);
  }
}

TEST_F(ProxyConnectTest, ARefusedProxyAuthenticationIsLeftForTheLogonRetry) {
  UseProxy(kProxyTypeHttps, [&](int fd) {
    ReadHeader(fd);
    Send(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n");
  });
  EXPECT_EQ(Connect(), kCommConnectFailed);
  EXPECT_EQ(int{block_->ProxySettings.iLastProxyStatus}, 407);
  EXPECT_NE(std::string(block_->ProxySettings.szLastProxyFailure).find("Proxy-Authenticate: Basic"),
            std::string::npos);
  EXPECT_EQ(g_lastStatus, "Connecting to proxy server...");
}

TEST_F(ProxyConnectTest, NtlmAnswersTheChallengeOnTheSameConnection) {
  const uint8_t server[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string negotiate;
  std::string authenticate;
  UseProxy(kProxyTypeHttps, [&](int fd) {
    negotiate = ReadHeader(fd);
    std::vector<uint8_t> challenge(40, 0);
    std::memcpy(challenge.data(), "NTLMSSP\0", 8);
    challenge[8] = 2;
    std::memcpy(challenge.data() + 24, server, 8);
    const std::string body(3000, 'x');  // an error page longer than the first read
    Send(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " +
                 ntlm::Base64Encode(challenge.data(), challenge.size()) +
                 "\r\nContent-Length: 3000\r\nConnection: keep-alive\r\n\r\n" + body);
    authenticate = ReadHeader(fd);
    Send(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
  });
  Credentials("alice", "Secret-20-characters", "NTLM");
  std::strcpy(block_->ProxySettings.szProxyAuthDomain, "corp");
  ASSERT_EQ(Connect(), 0) << block_->szErrorText;
  EXPECT_NE(negotiate.find("Proxy-Connection: Keep-Alive\r\nProxy-Authorization: NTLM TlRMTVNTUAAB"),
            std::string::npos)
      << negotiate;
  const std::string key = "Proxy-Authorization: NTLM ";
  const size_t at = authenticate.find(key);
  ASSERT_NE(at, std::string::npos) << authenticate;
  const std::string text = authenticate.substr(at + key.size(),
                                               authenticate.find('\r', at) - at - key.size());
  std::vector<uint8_t> m;
  ASSERT_TRUE(ntlm::Base64Decode(text.c_str(), 2048, &m));
  ASSERT_GE(m.size(), 64u);
  // The NT response over the whole password, at the offset its buffer names.
  uint8_t hash[16];
  uint8_t expected[24];
  ASSERT_TRUE(ntlm::NtHash("Secret-20-characters", hash));
  ASSERT_TRUE(ntlm::Response(hash, server, expected));
  const size_t ntAt = m[24] | (m[25] << 8);
  ASSERT_LE(ntAt + 24, m.size());
  EXPECT_EQ(std::memcmp(m.data() + ntAt, expected, 24), 0);
  // The domain goes upper-cased.
  const size_t domainAt = m[32] | (m[33] << 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + domainAt), 8),
            std::string("C\0O\0R\0P\0", 8));
}

TEST_F(ProxyConnectTest, Socks5WithoutAnAcceptableMethodFailsWithStatusZero) {
  std::string greeting;
  UseProxy(kProxyTypeSocks5, [&](int fd) {
    greeting = ReadFrom(fd, 4);
    Send(fd, std::string("\x05\xFF", 2));
  });
  EXPECT_EQ(Connect(), kCommConnectFailed);
  EXPECT_EQ(greeting, std::string("\x05\x02\x00\x02", 4));
  EXPECT_EQ(int{block_->ProxySettings.iLastProxyStatus}, 0);
  EXPECT_EQ(std::string(block_->szErrorText).rfind("QELCM022S", 0), 0u) << block_->szErrorText;
}

TEST_F(ProxyConnectTest, Socks5SendsAnEmptyPasswordAsOneZeroByte) {
  std::string negotiation;
  std::string request;
  UseProxy(kProxyTypeSocks5, [&](int fd) {
    ReadFrom(fd, 4);
    Send(fd, std::string("\x05\x02", 2));
    negotiation = ReadFrom(fd, 7);
    Send(fd, std::string("\x01\x00", 2));
    request = ReadFrom(fd, 10);
    Send(fd, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x07\x42", 10));
  });
  Credentials("bob", "", "");
  ASSERT_EQ(Connect(), 0) << block_->szErrorText;
  EXPECT_EQ(negotiation, std::string("\x01\x03" "bob" "\x01\x00", 7));
  EXPECT_EQ(request, std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x07\x42", 10));
}

TEST_F(ProxyConnectTest, Socks5RefusedCredentialsLeaveStatus401) {
  UseProxy(kProxyTypeSocks5, [&](int fd) {
    ReadFrom(fd, 4);
    Send(fd, std::string("\x05\x02", 2));
    ReadFrom(fd, 3 + 3 + 5);
    Send(fd, std::string("\x01\x01", 2));
  });
  Credentials("bob", "wrong", "");
  EXPECT_EQ(Connect(), kCommConnectFailed);
  EXPECT_EQ(int{block_->ProxySettings.iLastProxyStatus}, 401);
}

TEST_F(ProxyConnectTest, Socks4SendsItsRequestAndTakesTheGrant) {
  std::string request;
  UseProxy(kProxyTypeSocks4, [&](int fd) {
    request = ReadFrom(fd, 9);
    Send(fd, std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8));
  });
  ASSERT_EQ(Connect(), 0) << block_->szErrorText;
  EXPECT_EQ(request, std::string("\x04\x01\x07\x42\x7f\x00\x00\x01\x00", 9));

  UseProxy(kProxyTypeSocks4, [&](int fd) {
    ReadFrom(fd, 9);
    Send(fd, std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
  });
  EXPECT_EQ(Connect(), kCommConnectFailed);
  EXPECT_EQ(std::string(block_->szErrorText).rfind("QELCM022S", 0), 0u) << block_->szErrorText;
}

TEST_F(ProxyConnectTest, AnHttpProxyOnlyGetsTheConnection) {
  std::string first;
  UseProxy(kProxyTypeHttp, [&](int fd) {
    char byte = 0;
    first = ::recv(fd, &byte, 1, MSG_DONTWAIT) > 0 ? "data" : "";
  });
  ASSERT_EQ(Connect(), 0) << block_->szErrorText;
  EXPECT_EQ(first, "");  // nothing was sent before the first request
}

}  // namespace
