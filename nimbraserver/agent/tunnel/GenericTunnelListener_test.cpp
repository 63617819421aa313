// The listener against real peers on loopback: `openssl s_server` as the vault's TLS side (its
// -rev mode answers each line reversed, so an answer shows the bytes were decoded over there),
// and the refusals of a vault certificate that does not chain to the trust list, names another
// host or is revoked by a CRL served by `python3 -m http.server`.
#include "nimbraserver/agent/tunnel/GenericTunnelListener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TSPKI/TestPki.h"
#include "TSPKI/TestProcess.h"
#include "nimbraserver/agent/tunnel/TunnelExceptions.h"
#include "nimbraserver/agent/tunnel/TunnelFactory.h"

namespace {

using testpki::CertProfile;
using testpki::ChildProcess;
using testpki::TempFolder;
using testpki::TestPki;

using testpki::Pki;

class LinesLogger : public ITunnelLogger {
 public:
  void Write(const char* text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    all_ += text;
    all_ += '\n';
  }
  std::string All() {
    std::lock_guard<std::mutex> hold(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::string all_;
};

// A listener of the TLS client role on a thread of its own, on a port the system chooses.
class RunningListener {
 public:
  RunningListener(uint16_t dest_port, const std::string& server_name, const std::string& ca_file,
                  uint16_t listen_port = 0)
      : listener_(listen_port, "127.0.0.1", dest_port, kTunnelTransportTls, 0, &handler_,
                  &logger_, 10, [this] { return stop_.load(); },
                  [this](bool listening) {
                    std::lock_guard<std::mutex> hold(mutex_);
                    states_.push_back(listening);
                  },
                  server_name, ca_file) {
    thread_ = std::thread([this] {
      try {
        listener_.Run();
      } catch (const TunnelBaseException& e) {
        failure_ = e.Message();
      }
    });
    for (int i = 0; i < 200 && listener_.BoundPort() == 0 && !Ended(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~RunningListener() { Stop(); }
  // Milliseconds until Run returned.
  long Stop() {
    const auto start = std::chrono::steady_clock::now();
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
  }
  bool Ended() {
    std::lock_guard<std::mutex> hold(mutex_);
    return !states_.empty() && !states_.back();
  }
  uint16_t Port() const { return listener_.BoundPort(); }
  std::vector<bool> States() {
    std::lock_guard<std::mutex> hold(mutex_);
    return states_;
  }
  LinesLogger& Logger() { return logger_; }
  const std::string& Failure() const { return failure_; }

 private:
  BasicTunnelConnectionHandler handler_;
  LinesLogger logger_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<bool> states_;
  std::string failure_;
  GenericTunnelListenerClient listener_;
  std::thread thread_;
};

int Connect(const char* address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = inet_addr(address);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The sockets of this process connected to 127.0.0.1:|port|.
std::vector<int> SocketsTo(int port) {
  std::vector<int> found;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) {
    return found;
  }
  while (const dirent* entry = readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (entry->d_name[0] != '.' &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && peer.sin_port == htons(static_cast<uint16_t>(port)) &&
        peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      found.push_back(fd);
    }
  }
  closedir(folder);
  return found;
}

// Sends |line| and reads until a line end, the peer's close or 10 seconds.
std::string Exchange(int fd, const std::string& line) {
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return "(send failed)";
  }
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (got.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(GenericTunnelListenerTest, RelaysOverTlsOnlyToAVaultTheTrustListAndNameVouchFor) {
  TempFolder dir;
  TestPki::WritePem(dir.File("ca.pem"), {Pki().Ca()});
  TestPki::WritePem(dir.File("other-ca.pem"), {Pki().SelfSigned()});
  TestPki::WritePem(dir.File("server.pem"), {Pki().Server()});
  TestPki::WriteKey(dir.File("server.key"), Pki().ServerKey());
  // A vault certificate with a CRL distribution point on loopback, and a second one that its
  // list revokes.
  const int crl_port = testpki::FreePort();
  ChildProcess crl_server({"python3", "-m", "http.server", std::to_string(crl_port), "--bind",
                           "127.0.0.1", "--directory", dir.Path()});
  ASSERT_TRUE(testpki::WaitForPort(crl_port));
  std::ofstream(dir.File("ca.crl"), std::ios::binary) << Pki().MakeCrl({0x66});
  auto key = TestPki::NewRsaKey(2048);
  for (const uint64_t serial : {0x55, 0x66}) {
    CertProfile profile;
    profile.subject = "CN=vault" + std::to_string(serial) + ".test";
    profile.serial = serial;
    profile.ip_addresses = {"127.0.0.1"};
    profile.crl_points = {"URI:http://127.0.0.1:" + std::to_string(crl_port) + "/ca.crl"};
    auto cert = Pki().Issue(profile, key.get());
    TestPki::WritePem(dir.File("vault" + std::to_string(serial) + ".pem"), {cert.get()});
  }
  TestPki::WriteKey(dir.File("vault.key"), key.get());

  const struct {
    const char* why;
    const char* cert;
    const char* key;
    const char* server_name;
    const char* ca;
    bool relayed;
  } cases[] = {
      {"the vault's address is in its certificate", "server.pem", "server.key", "127.0.0.1",
       "ca.pem", true},
      {"a certificate whose CRL does not list it", "vault85.pem", "vault.key", "127.0.0.1",
       "ca.pem", true},
      // Refused: the chain ends at a CA the trust list does not hold.
      {"another trust list", "server.pem", "server.key", "127.0.0.1", "other-ca.pem", false},
      // Refused: the certificate names 127.0.0.1 and localhost, not this address.
      {"another vault address", "server.pem", "server.key", "10.9.8.7", "ca.pem", false},
      // Refused: the list at the certificate's distribution point revokes serial 0x66.
      {"a revoked certificate", "vault102.pem", "vault.key", "127.0.0.1", "ca.pem", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int vault_port = testpki::FreePort();
    ChildProcess vault({"openssl", "s_server", "-accept", std::to_string(vault_port), "-cert",
                        dir.File(c.cert), "-key", dir.File(c.key), "-tls1_2", "-rev", "-quiet"});
    ASSERT_TRUE(testpki::WaitForPort(vault_port));
    RunningListener listener(static_cast<uint16_t>(vault_port), c.server_name,
                             dir.File(c.ca));
    ASSERT_NE(listener.Port(), 0) << listener.Failure();
    const int fd = Connect("127.0.0.1", listener.Port());
    ASSERT_GE(fd, 0);
    const std::string answer = Exchange(fd, "through the tunnel\n");
    ::close(fd);
    if (c.relayed) {
      EXPECT_EQ(answer, "lennut eht hguorht\n");
    } else {
      EXPECT_EQ(answer, "") << "a refused vault gets nothing and sends nothing back";
      EXPECT_NE(listener.Logger().All().find("SSL_Connect"), std::string::npos)
          << listener.Logger().All();
    }
    listener.Stop();
  }
}

// A relay passes each piece on as it reads it. A request that its client sends in two pieces
// and whose vault answers only once it has both is not held back: with Nagle's rule on the
// vault's side of the relay, the second piece waited until the vault acknowledged the first,
// which it did only when its delayed acknowledgement ran out (at least 40 ms a request here).
// The relay's socket to the vault must send each piece without delay.
TEST(GenericTunnelListenerTest, ARequestInTwoPiecesIsRelayedWithoutWaitingForTheVault) {
  TempFolder dir;
  TestPki::WritePem(dir.File("ca.pem"), {Pki().Ca()});
  TestPki::WritePem(dir.File("server.pem"), {Pki().Server()});
  TestPki::WriteKey(dir.File("server.key"), Pki().ServerKey());
  const int vault_port = testpki::FreePort();
  // It answers each line reversed, once the line's end is there.
  ChildProcess vault({"openssl", "s_server", "-accept", std::to_string(vault_port), "-cert",
                      dir.File("server.pem"), "-key", dir.File("server.key"), "-tls1_2", "-rev",
                      "-quiet"});
  ASSERT_TRUE(testpki::WaitForPort(vault_port));
  RunningListener listener(static_cast<uint16_t>(vault_port), "127.0.0.1", dir.File("ca.pem"));
  ASSERT_NE(listener.Port(), 0) << listener.Failure();
  const int fd = Connect("127.0.0.1", listener.Port());
  ASSERT_GE(fd, 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
  ASSERT_EQ(Exchange(fd, "warm\n"), "mraw\n");
  const std::vector<int> to_vault = SocketsTo(vault_port);
  ASSERT_EQ(to_vault.size(), 1u) << "the relay's one connection to the vault";
  int no_delay = -1;
  socklen_t len = sizeof no_delay;
  ASSERT_EQ(::getsockopt(to_vault[0], IPPROTO_TCP, TCP_NODELAY, &no_delay, &len), 0);
  EXPECT_EQ(no_delay, 1) << "the relay holds a piece back until the vault acknowledges the last";
  for (int i = 0; i < 3; ++i) {
    const std::string first = "piece one, ";
    ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the relay sends it alone
    ASSERT_EQ(Exchange(fd, "piece two\n"), "owt eceip ,eno eceip\n") << "request " << i;
  }
  ::close(fd);
}

// The listener binds 127.0.0.1 only, reports true then false, ends within its 2-second poll of
// the stop flag, and a port that another socket holds fails it before it reports listening.
TEST(GenericTunnelListenerTest, BindsLoopbackOnlyStopsWithinItsPollAndFailsOnATakenPort) {
  TempFolder dir;
  TestPki::WritePem(dir.File("ca.pem"), {Pki().Ca()});
  {
    RunningListener listener(1, "127.0.0.1", dir.File("ca.pem"));
    ASSERT_NE(listener.Port(), 0);
    const int inside = Connect("127.0.0.1", listener.Port());
    EXPECT_GE(inside, 0);
    ::close(inside);
    // Another loopback address that no other test listens on: a listener bound to every
    // address would answer there too (127.0.0.2 may carry another test's listener on the
    // same port number).
    EXPECT_EQ(Connect("127.83.19.201", listener.Port()), -1) << "reachable beyond 127.0.0.1";
    EXPECT_LT(listener.Stop(), 3000);
    EXPECT_EQ(listener.States(), (std::vector<bool>{true, false}));
  }
  int taken_port = 0;
  const int taken = testpki::ListenLoopback(&taken_port);
  ASSERT_GE(taken, 0);
  RunningListener listener(1, "127.0.0.1", dir.File("ca.pem"),
                           static_cast<uint16_t>(taken_port));
  listener.Stop();
  EXPECT_NE(listener.Failure().find("Error Code: 98"), std::string::npos)
      << "EADDRINUSE: " << listener.Failure();
  EXPECT_TRUE(listener.States().empty()) << "a listener that never listened said it did";
  ::close(taken);
}

// A connection is this process's own when one of its sockets is the other end: one made here is,
// one that a child process made (another program on the machine) is not.
TEST(GenericTunnelListenerTest, TellsTheProcesssOwnConnectionsFromAnotherProcesss) {
  int port = 0;
  const int listening = testpki::ListenLoopback(&port);
  ASSERT_GE(listening, 0);
  const int own = Connect("127.0.0.1", port);
  ASSERT_GE(own, 0);
  const int own_accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_TRUE(IsConnectionOfThisProcess(own_accepted));

  int done[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child's copy of |own| is closed, so only its own connection is left to find; it waits
    // until the parent closes the pipe.
    ::close(own);
    ::close(done[1]);
    const int theirs = Connect("127.0.0.1", port);
    char wait = 0;
    while (::read(done[0], &wait, 1) > 0) {
    }
    ::close(theirs);
    ::_exit(0);
  }
  ::close(done[0]);
  const int their_accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(their_accepted, 0);
  EXPECT_FALSE(IsConnectionOfThisProcess(their_accepted));
  EXPECT_TRUE(IsConnectionOfThisProcess(own_accepted)) << "told apart by the other end only";
  ::close(done[1]);
  ::waitpid(child, nullptr, 0);
  for (const int fd : {their_accepted, own_accepted, own, listening}) {
    ::close(fd);
  }
}

}  // namespace
