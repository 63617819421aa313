// Logon and a service call through the proxies that operators run, against the vault emulator:
// dante (SOCKS 4, SOCKS 5 without authentication), tinyproxy (HTTPS CONNECT with Basic, and as
// the HTTP proxy of a tunnelling client), squid with its ntlm_fake_auth helper (CONNECT with
// NTLM), and the emulator's own web front end for a vault behind a firewall. Each proxy runs on
// a free loopback port with a configuration this test writes into its own folder; a proxy that
// cannot start here skips its test with the reason.
//
// dante checks SOCKS 5 user names and passwords only against the system's accounts (or PAM),
// which needs root and accounts of the machine, so that one case uses a small SOCKS 5 relay of
// this test (RFC 1928 and 1929) instead.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TSPKI/TestPki.h"
#include "emulator/frontends/HttpTunnelFrontEnd.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "tests/e2e/FrameExchangeTestSupport.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/TestPeer.h"

namespace {

constexpr char kPassword[] = "Tr0ub4dor&3-xq";
// The client names its version (Version, 115), as every certificate request does.
constexpr char kCertificateRequest[] = "0=GetServerCertificateServ\xFD" "115=12.1.0.0\xFD";
constexpr char kProxyUser[] = "puser";
constexpr char kProxyPassword[] = "pr0xy-Secret";

std::vector<std::string> g_messageBoxes;

int CaptureMessageBox(void*, int, int, int, const char* text, const char*) {
  g_messageBoxes.emplace_back(text != nullptr ? text : "");
  return 0;
}

uint16_t FreePort() { return testsupport::UnusedLoopbackPort(); }

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  ::chmod(path.c_str(), 0644);
}

// A proxy server process of the test, stopped (and waited for) when it goes.
class ProxyProcess {
 public:
  ProxyProcess() = default;
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;
  ~ProxyProcess() { Stop(); }

  // Starts |argv| with its output in |log| and waits until |port| accepts; false with the
  // reason (and the log's end) in |why|.
  bool Start(const std::vector<std::string>& argv, const std::string& log, uint16_t port,
             std::string* why) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      ::setpgid(0, 0);
      std::vector<char*> args;
      for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
      }
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (Accepts(port)) {
        return true;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *why = argv[0] + " ended at start: " + ReadFile(log).substr(0, 2000);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why = argv[0] + " does not listen after 10 s: " + ReadFile(log).substr(0, 2000);
    Stop();
    return false;
  }

  void Stop() {
    if (pid_ <= 0) {
      return;
    }
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A SOCKS 5 relay that only takes user |user| with |password| (RFC 1929).
class Socks5Relay {
 public:
  Socks5Relay(std::string user, std::string password)
      : user_(std::move(user)), password_(std::move(password)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 16);
    socklen_t len = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &len);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Socks5Relay() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    for (std::thread& t : relays_) {
      t.join();
    }
    ::close(listen_);
  }
  uint16_t port() const { return port_; }

 private:
  static bool Read(int fd, void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
      const ssize_t got = ::recv(fd, p, n, 0);
      if (got <= 0) {
        return false;
      }
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  void Loop() {
    while (!stop_) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        return;
      }
      relays_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    uint8_t head[2];
    uint8_t methods[255];
    bool ok = Read(fd, head, 2) && head[0] == 5 && Read(fd, methods, head[1]);
    const uint8_t choice[2] = {5, 2};
    ok = ok && ::send(fd, choice, 2, MSG_NOSIGNAL) == 2;
    uint8_t length = 0;
    std::string user(255, '\0');
    std::string password(255, '\0');
    ok = ok && Read(fd, head, 2) && Read(fd, user.data(), head[1]) && Read(fd, &length, 1) &&
         Read(fd, password.data(), length);
    if (ok) {
      user.resize(head[1]);
      password.resize(length);
      const bool good = user == user_ && password == password_;
      const uint8_t verdict[2] = {1, static_cast<uint8_t>(good ? 0 : 1)};
      ::send(fd, verdict, 2, MSG_NOSIGNAL);
      ok = good;
    }
    uint8_t request[10];
    ok = ok && Read(fd, request, sizeof request) && request[3] == 1;
    int target = -1;
    if (ok) {
      target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      std::memcpy(&address.sin_addr, request + 4, 4);
      std::memcpy(&address.sin_port, request + 8, 2);
      ok = ::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      uint8_t reply[10] = {5, static_cast<uint8_t>(ok ? 0 : 5), 0, 1};
      ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
    }
    while (ok && !stop_) {
      pollfd entries[2] = {{fd, POLLIN, 0}, {target, POLLIN, 0}};
      if (::poll(entries, 2, 200) < 0) {
        break;
      }
      char buffer[16384];
      bool moved = true;
      for (int i = 0; i < 2 && moved; ++i) {
        if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          const ssize_t n = ::recv(entries[i].fd, buffer, sizeof buffer, 0);
          moved = n > 0 && ::send(entries[1 - i].fd, buffer, static_cast<size_t>(n),
                                  MSG_NOSIGNAL) == n;
        }
      }
      ok = moved;
    }
    if (target >= 0) {
      ::close(target);
    }
    ::close(fd);
  }

  std::string user_;
  std::string password_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> relays_;
};

class ProxyTest : public FrameExchangeFixture {
 protected:
  void SetUp() override {
    FrameExchangeFixture::SetUp();
    SetProtocolRandomGenerator(rng_);
    SetCTLFileName("");
    // A proxy that drops to its own user as root must still read its configuration here.
    ::chmod(folder_.Path().c_str(), 0755);
    VaultEmulatorOptions options;
    options.state_dir = state_.Path();
    StartVault(options);
    std::string why;
    ASSERT_TRUE(vault_->users().Add("alice", kPassword, false, &why)) << why;
    GetUICallbacks()->pfnUIShowMessageBox = &CaptureMessageBox;
    g_messageBoxes.clear();
    ForgetLastTriedProxyCredentials();
  }
  void TearDown() override {
    if (web_ != nullptr) {
      web_->Stop();
    }
    SetProtocolRandomGenerator(nullptr);
    FrameExchangeFixture::TearDown();
  }

  // A block for the vault (or its web front end on |port|) through a proxy of |type| on
  // |proxyPort|.
  CommBlockPtr BlockThrough(uint8_t type, uint16_t proxyPort, uint16_t port = 0) {
    CommBlockPtr block = NewBlock();
    if (port != 0) {
      block->usVaultPort = port;
    }
    PROXYSETTINGS& proxy = block->ProxySettings;
    proxy.bUseProxy = type != kProxyTypeNone ? 1 : 0;
    proxy.ucProxyType = type;
    std::strcpy(proxy.szProxyAddress, "127.0.0.1");
    proxy.usProxyPort = proxyPort;
    block->bHttpTunnel = type == kProxyTypeHttp ? 1 : 0;
    EXPECT_EQ(block->ResolveAddresses(), 0);
    return block;
  }
  static void Credentials(Comm_server_block& block, const char* password, const char* scheme) {
    PROXYSETTINGS& proxy = block.ProxySettings;
    std::strcpy(proxy.szProxyUser, kProxyUser);
    std::strcpy(proxy.szProxyPassword, password);
    std::strcpy(proxy.szProxyAuthScheme, scheme);
    std::strcpy(proxy.szProxyAuthDomain, "corp");
    proxy.bProxyCredentials = 1;
  }

  // Logs on as alice with |password|, changing it to |newPassword| when one is given.
  int Logon(Comm_server_block& block, const char* password = kPassword,
            const char* newPassword = nullptr) {
    PasswordCredentials method;
    method.UserName.AssignAscii("alice");
    method.Password.AssignUTF8(password);
    LogonCredentials credentials;
    credentials.UserName.AssignAscii("alice");
    credentials.iKind = kAuthKindPassword;
    credentials.pMethodRecord = &method;
    CNBGI18NDestructibleString changed;
    if (newPassword != nullptr) {
      changed.AssignUTF8(newPassword);
      credentials.pNewPassword = &changed;
    }
    return UXRSLogon(&block, "Vault", nullptr, &credentials, nullptr, 0, "TESTS");
  }

  // Logon, one service and logoff through the block's way to the vault.
  void LogonCallLogoff(Comm_server_block& block) {
    ASSERT_EQ(Logon(block), 0) << block.szErrorText;
    const CallResult call = Call(block, kCertificateRequest, 217);
    EXPECT_EQ(call.rc, 0) << call.error;
    EXPECT_EQ(UXRSLogoff(&block, nullptr), 0) << block.szErrorText;
    EXPECT_EQ(vault_->SessionCount(), 0u);
  }

  void StartWeb() {
    web_ = std::make_unique<HttpTunnelFrontEnd>(HttpTunnelOptions{.vault_port = vault_->port()});
    std::string why;
    ASSERT_TRUE(web_->Start(&why)) << why;
  }

  // dante on a free port, SOCKS 4 and 5 without authentication, to the vault's port only.
  bool StartDante(std::string* why) {
    if (!Executable("/usr/sbin/danted")) {
      *why = "/usr/sbin/danted is not installed";
      return false;
    }
    proxyPort_ = FreePort();
    WriteFile(folder_.File("danted.conf"),
              "logoutput: " + folder_.File("danted.log") + "\n" +
                  "internal: 127.0.0.1 port = " + std::to_string(proxyPort_) + "\n" +
                  "external: 127.0.0.1\n"
                  "socksmethod: none\n"
                  "clientmethod: none\n"
                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                  "socks pass { from: 127.0.0.0/8 to: 127.0.0.1/32 port = " +
                  std::to_string(vault_->port()) +
                  " }\n"
                  "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
    return process_.Start({"/usr/sbin/danted", "-f", folder_.File("danted.conf"), "-p",
                           folder_.File("danted.pid"), "-N", "1"},
                          folder_.File("danted.out"), proxyPort_, why);
  }

  // tinyproxy on a free port with Basic authentication; CONNECT reaches |connectPort| only.
  bool StartTinyproxy(uint16_t connectPort, std::string* why) {
    if (!Executable("/usr/bin/tinyproxy")) {
      *why = "/usr/bin/tinyproxy is not installed";
      return false;
    }
    proxyPort_ = FreePort();
    std::string conf = "Port " + std::to_string(proxyPort_) +
                       "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nMaxClients 20\n"
                       "BasicAuth " +
                       kProxyUser + " " + kProxyPassword + "\nConnectPort " +
                       std::to_string(connectPort) + "\nPidFile \"" + folder_.File("tp.pid") +
                       "\"\nLogFile \"" + folder_.File("tp.log") + "\"\n";
    if (::geteuid() == 0) {
      conf += "User nobody\nGroup nogroup\n";
      ::chmod(folder_.Path().c_str(), 0777);
    }
    WriteFile(folder_.File("tinyproxy.conf"), conf);
    return process_.Start({"/usr/bin/tinyproxy", "-d", "-c", folder_.File("tinyproxy.conf")},
                          folder_.File("tinyproxy.out"), proxyPort_, why);
  }

  // squid on a free port asking for NTLM (ntlm_fake_auth takes any password), CONNECT to the
  // vault's port only; or, given |webPort|, without authentication as the HTTP proxy of the web
  // front end on that port.
  bool StartSquid(std::string* why, uint16_t webPort = 0) {
    const std::string helper = "/usr/lib/squid/ntlm_fake_auth";
    if (!Executable("/usr/sbin/squid") || (webPort == 0 && !Executable(helper))) {
      *why = "squid or its ntlm_fake_auth helper is not installed";
      return false;
    }
    proxyPort_ = FreePort();
    const std::string auth = "auth_param ntlm program " + helper +
                             "\nauth_param ntlm children 2\n"
                             "acl authed proxy_auth REQUIRED\n";
    WriteFile(folder_.File("squid.conf"),
              "http_port 127.0.0.1:" + std::to_string(proxyPort_) +
                  "\npid_filename none\ncache_log " + folder_.File("cache.log") +
                  "\naccess_log none\ncache deny all\nshutdown_lifetime 0 seconds\n"
                  "pinger_enable off\ndns_nameservers 127.0.0.1\n"
                  // squid needs a host name that resolves, or one given here.
                  "visible_hostname localhost\n" +
                  (webPort == 0 ? auth : "") +
                  "acl vault dst 127.0.0.1/32\n"
                  "acl vaultport port " +
                  std::to_string(webPort == 0 ? vault_->port() : webPort) + "\n" +
                  (webPort == 0 ? "http_access deny !authed\n" : "") +
                  "http_access allow vault vaultport\n"
                  "http_access deny all\ncoredump_dir " +
                  folder_.Path() + "\n");
    if (::geteuid() == 0) {
      ::chmod(folder_.Path().c_str(), 0777);
    }
    // Squid names its shared memory segments after its service name: a name of its own (from
    // its port) keeps squids of tests that run at the same time apart.
    return process_.Start({"/usr/sbin/squid", "-N", "-n", "nbsquid" + std::to_string(proxyPort_),
                           "-f", folder_.File("squid.conf")},
                          folder_.File("squid.out"), proxyPort_, why);
  }

  testpki::TempFolder state_;
  testpki::TempFolder folder_;
  ProxyProcess process_;
  uint16_t proxyPort_ = 0;
  std::unique_ptr<HttpTunnelFrontEnd> web_;
};

TEST_F(ProxyTest, LogonAndCallThroughDanteSocks4AndSocks5) {
  std::string why;
  if (!StartDante(&why)) {
    NB_PEER_UNAVAILABLE("dante", Executable("/usr/sbin/danted"), why);
  }
  for (uint8_t type : {kProxyTypeSocks4, kProxyTypeSocks5}) {
    SCOPED_TRACE(type == kProxyTypeSocks4 ? "SOCKS 4" : "SOCKS 5");
    CommBlockPtr block = BlockThrough(type, proxyPort_);
    LogonCallLogoff(*block);
    CloseAndSettle(*block);
  }
}

TEST_F(ProxyTest, DanteRefusesADestinationItDoesNotServe) {
  std::string why;
  if (!StartDante(&why)) {
    NB_PEER_UNAVAILABLE("dante", Executable("/usr/sbin/danted"), why);
  }
  for (uint8_t type : {kProxyTypeSocks4, kProxyTypeSocks5}) {
    CommBlockPtr block = BlockThrough(type, proxyPort_, FreePort());
    EXPECT_EQ(Logon(*block), -1);
    EXPECT_EQ(std::string(block->szErrorText).rfind("QELCM022S", 0), 0u) << block->szErrorText;
    EXPECT_NE(std::string(block->szErrorText).find("10061"), std::string::npos)
        << block->szErrorText;
  }
}

TEST_F(ProxyTest, Socks5UserAndPasswordAndAWrongPassword) {
  Socks5Relay relay(kProxyUser, kProxyPassword);
  CommBlockPtr block = BlockThrough(kProxyTypeSocks5, relay.port());
  Credentials(*block, kProxyPassword, "");
  LogonCallLogoff(*block);
  CloseAndSettle(*block);

  // The same credentials refused twice: the user is told, and the logon ends with -9.
  CommBlockPtr wrong = BlockThrough(kProxyTypeSocks5, relay.port());
  Credentials(*wrong, "not-the-password", "");
  EXPECT_EQ(Logon(*wrong), -9);
  EXPECT_EQ(std::string(wrong->szErrorText),
            "QELCM044S Proxy Authentication failure for User puser\n");
  ASSERT_FALSE(g_messageBoxes.empty());
  EXPECT_EQ(g_messageBoxes.front(), "QELCM044S Proxy Authentication failure for User puser\n");
  EXPECT_EQ(vault_->SessionCount(), 0u);
}

TEST_F(ProxyTest, HttpsConnectWithBasicThroughTinyproxy) {
  std::string why;
  if (!StartTinyproxy(vault_->port(), &why)) {
    NB_PEER_UNAVAILABLE("tinyproxy", Executable("/usr/bin/tinyproxy"), why);
  }
  CommBlockPtr block = BlockThrough(kProxyTypeHttps, proxyPort_);
  Credentials(*block, kProxyPassword, "Basic");
  LogonCallLogoff(*block);
  CloseAndSettle(*block);
}

TEST_F(ProxyTest, TinyproxyRefusesAWrongPasswordAndAForbiddenPort) {
  std::string why;
  if (!StartTinyproxy(vault_->port(), &why)) {
    NB_PEER_UNAVAILABLE("tinyproxy", Executable("/usr/bin/tinyproxy"), why);
  }
  // A wrong password: tinyproxy answers 401, which the logon hands to the proxy retry; it finds
  // no method it may use and ends with -2 after telling the user. The scheme agreed before
  // does not survive the refusal.
  CommBlockPtr wrong = BlockThrough(kProxyTypeHttps, proxyPort_);
  Credentials(*wrong, "not-the-password", "Basic");
  EXPECT_EQ(Logon(*wrong), -2);
  EXPECT_EQ(int{wrong->ProxySettings.iLastProxyStatus}, 401);
  EXPECT_STREQ(wrong->ProxySettings.szProxyAuthScheme, "");
  ASSERT_FALSE(g_messageBoxes.empty());
  EXPECT_EQ(g_messageBoxes.front(), "QELCM044S Proxy Authentication failure for User puser\n");
  EXPECT_EQ(vault_->SessionCount(), 0u);

  // A port the proxy does not open: 403 and its reason.
  CommBlockPtr refused = BlockThrough(kProxyTypeHttps, proxyPort_, FreePort());
  Credentials(*refused, kProxyPassword, "Basic");
  EXPECT_EQ(Logon(*refused), -1);
  EXPECT_EQ(int{refused->ProxySettings.iLastProxyStatus}, 403);
  EXPECT_EQ(std::string(refused->szErrorText)
                .rfind("QELCM087E Proxy communication error (Code 3).\nReason: Access violation", 0),
            0u)
      << refused->szErrorText;
}

TEST_F(ProxyTest, HttpsConnectWithNtlmThroughSquid) {
  std::string why;
  if (!StartSquid(&why)) {
    NB_PEER_UNAVAILABLE("squid",
                        Executable("/usr/sbin/squid") &&
                            Executable("/usr/lib/squid/ntlm_fake_auth"),
                        why);
  }
  CommBlockPtr block = BlockThrough(kProxyTypeHttps, proxyPort_);
  Credentials(*block, kProxyPassword, "NTLM");
  LogonCallLogoff(*block);
  CloseAndSettle(*block);

  // Without credentials squid asks for them (407, NTLM offered): a block that does not tunnel
  // takes NTLM and logs on again with the configured ones.
  CommBlockPtr asked = BlockThrough(kProxyTypeHttps, proxyPort_);
  std::strcpy(asked->ProxySettings.szProxyUser, kProxyUser);
  std::strcpy(asked->ProxySettings.szProxyPassword, kProxyPassword);
  EXPECT_EQ(Logon(*asked), 0) << asked->szErrorText;
  EXPECT_STREQ(asked->ProxySettings.szProxyAuthScheme, "NTLM");
  EXPECT_EQ(UXRSLogoff(asked.get(), nullptr), 0) << asked->szErrorText;
  CloseAndSettle(*asked);
}

TEST_F(ProxyTest, BehindFirewallTunnelsThroughTheWebFrontEnd) {
  StartWeb();
  // Responses framed by chunks and by their length.
  for (size_t chunk : {HttpTunnelFrontEnd::kDefaultChunkSize, size_t{0}}) {
    SCOPED_TRACE(chunk);
    web_->SetChunkSize(chunk);
    const uint64_t before = web_->RequestsSeen();
    CommBlockPtr block = BlockThrough(kProxyTypeNone, 0, web_->port());
    block->bHttpTunnel = 1;
    LogonCallLogoff(*block);
    EXPECT_GT(web_->RequestsSeen() - before, 4u);
    CloseAndSettle(*block);
  }
}

TEST_F(ProxyTest, HttpProxyTunnelsThroughTinyproxy) {
  StartWeb();
  std::string why;
  if (!StartTinyproxy(vault_->port(), &why)) {
    NB_PEER_UNAVAILABLE("tinyproxy", Executable("/usr/bin/tinyproxy"), why);
  }
  // tinyproxy relays a response framed by Content-Length and then ends the relay: the front
  // end answers in chunks, its default.
  CommBlockPtr block = BlockThrough(kProxyTypeHttp, proxyPort_, web_->port());
  Credentials(*block, kProxyPassword, "");
  LogonCallLogoff(*block);
  CloseAndSettle(*block);
}

// A large reply in responses of many small chunks, and a front end that closes in the middle
// of a reply.
TEST_F(ProxyTest, TunnelledLargeChunkedReplyAndACutReply) {
  vault_.reset();
  VaultEmulatorOptions options;
  options.state_dir = state_.Path();
  options.coding = ReplyCoding::kStored;
  vault_ = std::make_unique<VaultEmulator>(options);
  std::vector<uint8_t> big(200 * 1024);
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  }
  vault_->services().Add(
      "BulkServ", [&big](const ServiceCall&, ServiceResult& result) { result.reply.raw = big; },
      true);
  std::string why;
  ASSERT_TRUE(vault_->Start(&why)) << why;
  ASSERT_TRUE(vault_->users().Add("alice", kPassword, false, &why)) << why;
  StartWeb();
  web_->SetChunkSize(97);
  CommBlockPtr block = BlockThrough(kProxyTypeNone, 0, web_->port());
  block->bHttpTunnel = 1;
  ASSERT_EQ(Logon(*block), 0) << block->szErrorText;
  const uint64_t before = vault_->BytesSent();
  const CallResult call = Call(*block, "0=BulkServ\xFD", 2);
  ASSERT_EQ(call.rc, 0) << call.error;
  EXPECT_GT(vault_->BytesSent() - before, big.size());

  web_->SetChunkSize(0);
  web_->SetCutAfter(10);
  const CallResult cut = Call(*block, "0=BulkServ\xFD", 2);
  EXPECT_NE(cut.rc, 0);
  EXPECT_EQ(cut.error.rfind("QELCM087E", 0), 0u) << cut.error;
  // No proxy is on the way: the connection that ended was the front end's.
  EXPECT_NE(cut.error.find("The vault's HTTP front end at 127.0.0.1:" +
                           std::to_string(web_->port()) + " closed the connection unexpectedly"),
            std::string::npos)
      << cut.error;
  EXPECT_EQ(cut.error.find("Proxy server"), std::string::npos) << cut.error;
  CloseAndSettle(*block);
}

// The logon and a request in the proxy form (the block's proxy is the front end itself, which
// takes the absolute form as a proxy passes it on): each request names its socket and the
// client index it knows, and has exactly one answer. The logon's frame goes as C-1; "comm" and
// the data connection's requests carry the index the vault gave; "***" asks for message 109
// (256 + 10 bytes) and, after the proof, for the session information.
TEST_F(ProxyTest, TheLogonAndARequestHaveOneAnswerEach) {
  StartWeb();
  web_->Record(true);
  CommBlockPtr block = BlockThrough(kProxyTypeHttp, web_->port(), web_->port());
  ASSERT_EQ(Logon(*block), 0) << block->szErrorText;
  const CallResult call = Call(*block, kCertificateRequest, 217);
  EXPECT_EQ(call.rc, 0) << call.error;
  ASSERT_TRUE(web_->WaitAllAnswered(5000));
  const std::vector<HttpTunnelFrontEnd::Exchange> seen = web_->TakeRecorded();
  ASSERT_EQ(seen.size(), 7u);
  const std::string data = seen[2].identity;
  ASSERT_EQ(data.rfind("D", 0), 0u) << data;
  const std::string control = "C" + data.substr(1);
  const struct {
    std::string identity;
    const char* body;  // a marker, or null
    uint64_t sent;
    uint64_t answered;  // 0: any length but the front end's empty answer
  } kBeats[] = {
      {"C-1", nullptr, 0, 0},       {control, "comm", 4, 0},  {data, nullptr, 4, 0},
      {data, "***\0", 4, 266},      {data, nullptr, 320, 0},  {data, "***\0", 4, 0},
      {"C-1", nullptr, 0, 0},
  };
  const std::string origin = "http://127.0.0.1:" + std::to_string(web_->port());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "request " << i);
    const HttpTunnelFrontEnd::Exchange& e = seen[i];
    EXPECT_EQ(e.identity, kBeats[i].identity);
    EXPECT_EQ(e.header.rfind("POST " + origin + "/proxy.html?ui=" + e.identity + "XXX", 0), 0u)
        << e.header;
    EXPECT_NE(e.header.find("\r\nContent-Length: " + std::to_string(e.content_length) +
                            "\r\nHost: 127.0.0.1:" + std::to_string(web_->port()) + "\r\n"),
              std::string::npos)
        << e.header;
    EXPECT_NE(e.header.find("\r\nConnection: Keep-Alive\r\n\r\n"), std::string::npos) << e.header;
    EXPECT_EQ(e.marker, kBeats[i].body != nullptr);
    if (kBeats[i].body != nullptr) {
      EXPECT_EQ(e.body, std::string(kBeats[i].body, 4));
    }
    if (kBeats[i].sent != 0) {
      EXPECT_EQ(e.content_length, kBeats[i].sent);
    }
    EXPECT_TRUE(e.answered);
    if (kBeats[i].answered != 0) {
      EXPECT_EQ(e.answer_length, kBeats[i].answered);
    } else {
      EXPECT_GT(e.answer_length, sizeof HttpTunnelFrontEnd::kEmptyAnswer);
    }
  }
  EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0) << block->szErrorText;
  CloseAndSettle(*block);
}

// What the front end could not carry while it tied a vault connection to one TCP connection and
// sent nothing the vault did not write: an HTTP/1.0-only client (a new connection for every
// request, direct or through a proxy) and a password change at logon (answered by the vault's
// 4-byte answer).
TEST_F(ProxyTest, HttpTenAndAPasswordChangeTunnel) {
  StartWeb();
  for (uint8_t type : {kProxyTypeNone, kProxyTypeHttp}) {
    SCOPED_TRACE(type == kProxyTypeNone ? "direct" : "through the proxy form");
    CommBlockPtr block = BlockThrough(type, type == kProxyTypeNone ? 0 : web_->port(),
                                      web_->port());
    block->bHttpTunnel = 1;
    block->bHttp10Only = 1;
    LogonCallLogoff(*block);
    CloseAndSettle(*block);
  }
  CommBlockPtr block = BlockThrough(kProxyTypeNone, 0, web_->port());
  block->bHttpTunnel = 1;
  ASSERT_EQ(Logon(*block, kPassword, "N3w-Secret!"), 0) << block->szErrorText;
  EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0) << block->szErrorText;
  CloseAndSettle(*block);
  CommBlockPtr fresh = BlockThrough(kProxyTypeNone, 0, web_->port());
  fresh->bHttpTunnel = 1;
  EXPECT_EQ(Logon(*fresh, "N3w-Secret!"), 0) << fresh->szErrorText;
  EXPECT_EQ(UXRSLogoff(fresh.get(), nullptr), 0) << fresh->szErrorText;
  CloseAndSettle(*fresh);
}

// squid as the HTTP proxy, with its default connection handling: it passes the POSTs on to the
// web front end on server connections of its own choosing, and each request finds its vault
// connection by its ui= identity.
TEST_F(ProxyTest, HttpProxyTunnelsThroughSquid) {
  StartWeb();
  std::string why;
  if (!StartSquid(&why, web_->port())) {
    NB_PEER_UNAVAILABLE("squid", Executable("/usr/sbin/squid"), why);
  }
  web_->Record(true);
  CommBlockPtr block = BlockThrough(kProxyTypeHttp, proxyPort_, web_->port());
  LogonCallLogoff(*block);
  ASSERT_TRUE(web_->WaitAllAnswered(5000));
  std::map<std::string, std::set<uint64_t>> connections;
  for (const HttpTunnelFrontEnd::Exchange& e : web_->TakeRecorded()) {
    EXPECT_TRUE(e.answered);
    EXPECT_FALSE(e.identity.empty()) << e.header;
    connections[e.identity].insert(e.connection);
  }
  size_t most = 0;
  for (const auto& [identity, set] : connections) {
    most = std::max(most, set.size());
  }
  EXPECT_GT(most, 1u) << "squid passed every request of one socket on one connection";
  // squid keeps its idle server connections; once it has gone, so do the vault connections.
  process_.Stop();
  CloseAndSettle(*block);
}

}  // namespace
