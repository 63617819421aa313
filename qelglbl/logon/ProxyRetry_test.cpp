// A logon through an HTTPS proxy that asks for credentials (407) by schemes the client has no
// answer for: the logon ends with -2 and the proxy's list shown, and the block is marked as
// one whose next attempt carries credentials.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "crypto/CryptoLibraryFixture.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "qelglbl/transport/QelTestSupport.h"
#include "qelglbl/transport/UICallbacks.h"

namespace {

std::string g_shown;

int CaptureMessageBox(void*, int, int, int, const char* text, const char*) {
  g_shown = text != nullptr ? text : "";
  return 0;
}

class ProxyRetryTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }
};

TEST_F(ProxyRetryTest, NoFittingSchemeStillMarksTheCredentialsAsAsked) {
  qeltest::ScopedThreadState state;
  AllocUICallbacksTls();
  InitDefaultUICallbacks();
  GetUICallbacks()->pfnUIShowMessageBox = &CaptureMessageBox;
  g_shown.clear();

  qeltest::LoopbackListener proxy;
  std::thread script([&proxy] {
    const int fd = proxy.Accept();
    if (fd < 0) {
      return;
    }
    std::string header;
    char byte = 0;
    while (header.find("\r\n\r\n") == std::string::npos && header.size() < 8192 &&
           ::recv(fd, &byte, 1, 0) == 1) {
      header += byte;
    }
    const std::string answer =
        "HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Digest realm=\"corp\"\r\n"
        "Proxy-Authenticate: Negotiate\r\n\r\n";
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(fd);
  });
  struct Join {
    std::thread& thread;
    qeltest::LoopbackListener& listener;
    ~Join() {
      ::shutdown(listener.fd(), SHUT_RDWR);  // an accept still waiting gives up
      if (thread.joinable()) {
        thread.join();
      }
    }
  } join{script, proxy};

  auto block = qeltest::LoopbackBlock(1858);
  PROXYSETTINGS& settings = block->ProxySettings;
  settings.bUseProxy = 1;
  settings.ucProxyType = kProxyTypeHttps;
  std::strcpy(settings.szProxyAddress, "127.0.0.1");
  settings.usProxyPort = proxy.port();
  ASSERT_EQ(block->ResolveAddresses(), 0);
  EXPECT_EQ(settings.bProxyCredentials, 0);

  PasswordCredentials method;
  method.UserName.AssignAscii("alice");
  method.Password.AssignUTF8("Alice-Pw-1");
  LogonCredentials credentials;
  credentials.UserName.AssignAscii("alice");
  credentials.iKind = kAuthKindPassword;
  credentials.pMethodRecord = &method;
  const int rc = UXRSLogon(block.get(), "Vault", nullptr, &credentials, nullptr, 0, "TESTS");

  EXPECT_EQ(rc, -2) << block->szErrorText;
  EXPECT_EQ(settings.bProxyCredentials, 1);
  EXPECT_STREQ(settings.szProxyAuthScheme, "");
  EXPECT_EQ(g_shown.rfind("QELCM047S", 0), 0u) << g_shown;
  EXPECT_NE(g_shown.find("DIGEST\nNEGOTIATE\n"), std::string::npos) << g_shown;
  qeltest::CloseBlockSockets(block.get());
}

}  // namespace
