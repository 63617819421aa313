// Large file transfers through the real dorix against the emulator program, where the way to
// the vault is not a plain connection: HTTP tunnelling to the emulator's web front end (the
// vault defined BEHINDFIREWALL=YES), and a real squid that the client passes with CONNECT.
// squid also stands as the vault's web server (a reverse proxy) before the front end.
// 16 MiB go each way, byte for byte, without waiting out a time-out anywhere on the way. A front
// end that ends the connection inside a response header fails the logon at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"
#include "tests/e2e/SquidPeer.h"
#include "testsupport/LoopbackPort.h"

namespace {

constexpr char kTunnelTransferSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n";
constexpr size_t kSixteenMiB = 16u << 20;

class TunnelTransferTest : public ::testing::Test {
 protected:
  TunnelTransferTest()
      : web_port_(FreePort()), road_(kTunnelTransferSeed, {"--http-port", std::to_string(web_port_)}) {
    // A transfer that stalls fails after this many seconds instead of holding the test.
    setenv("DORIX_REPLY_TIMEOUT", "25", 1);
    password_ = road_.Write("password", "Demo-Pw-1\n");
    work_ = road_.dir() + "/work";
    std::filesystem::create_directories(work_ + "/out");
    big_ = Noise(kSixteenMiB, 11);
    road_.Write("work/big.bin", big_);
    small_ = Noise(300000, 12);
    road_.Write("work/small.bin", small_);
  }
  ~TunnelTransferTest() override { unsetenv("DORIX_REPLY_TIMEOUT"); }

  // Logs on to the vault defined by |define|, lists the safes, stores small.bin (300,000 bytes)
  // and big.bin and retrieves them again, and stores and reads a password object.
  void RoundTrip(const std::vector<std::string>& define) {
    ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
    road_.Ok(define, work_);
    road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
    EXPECT_EQ(road_.Ok({"SAFESLIST", "OUTPUT (NAME)"}, work_), "Demo\n\n");
    road_.Ok({"OPENSAFE", "SAFE=Demo"}, work_);
    const auto started = std::chrono::steady_clock::now();
    for (const char* name : {"small.bin", "big.bin"}) {
      road_.Ok({"STOREFILE", "SAFE=Demo", std::string("FILE=") + name, "LOCALFOLDER=."}, work_);
      road_.Ok({"RETRIEVEFILE", "SAFE=Demo", std::string("FILE=") + name, "LOCALFOLDER=out"},
               work_);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
        << "no status check of the transfer may wait for a time-out";
    EXPECT_TRUE(road_.Read(work_ + "/out/small.bin") == small_) << "small.bin came back changed";
    EXPECT_TRUE(road_.Read(work_ + "/out/big.bin") == big_) << "big.bin came back changed";
    road_.Ok({"STOREPASSWORDOBJECT", "SAFE=Demo", "FOLDER=Root", "FILE=service",
              "PASSWORD=Obj-Pw-9"},
             work_);
    EXPECT_EQ(road_.Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", "FOLDER=Root", "FILE=service",
                        "OUTPUT (PASSWORD)"},
                       work_),
              "Obj-Pw-9\n");
    road_.Ok({"CLOSESAFE", "SAFE=Demo"}, work_);
    road_.Ok({"LOGOFF"}, work_);
    EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
  }

  // The road through squid, which passes requests as |pass| says to |port| (the vault's, or its
  // web front end's); |define| defines the vault for squid's port.
  void RoundTripThroughSquid(Squid::Pass pass, uint16_t port,
                             const std::function<std::vector<std::string>(uint16_t)>& define) {
    struct stat st {};
    if (stat(Squid::kProgram, &st) != 0) {
      const char* ci = getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") {
        FAIL() << Squid::kProgram << " is not installed, and CI needs it";
      }
      GTEST_SKIP() << Squid::kProgram << " is not installed";
    }
    const std::string folder = road_.dir() + "/squid";
    std::filesystem::create_directories(folder);
    Squid squid;
    std::string why;
    ASSERT_TRUE(squid.Start(folder, port, &why, pass)) << why;
    RoundTrip(define(squid.port()));
  }

  // The vault defined with |port| and squid as its proxy of |proxy_type|.
  void RoundTripThroughSquidAsProxy(Squid::Pass pass, uint16_t port, const char* proxy_type) {
    RoundTripThroughSquid(pass, port, [&](uint16_t squid_port) {
      return std::vector<std::string>{"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1",
                                      "PORT=" + std::to_string(port),
                                      std::string("PROXYTYPE=") + proxy_type,
                                      "PROXYADDRESS=127.0.0.1",
                                      "PROXYPORT=" + std::to_string(squid_port)};
    });
  }

  uint16_t web_port_;
  DorixRoad road_;
  std::string password_;
  std::string work_;
  std::string big_;
  std::string small_;
};

TEST_F(TunnelTransferTest, SixteenMiBEachWayThroughTheWebFrontEnd) {
  RoundTrip({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(web_port_),
             "BEHINDFIREWALL=YES"});
}

// squid as the vault's HTTP proxy (PROXYTYPE=HTTP): every POST goes to the web front end in the
// proxy form, on whatever server connection squid picks (by default a new one for each), and
// finds its vault connection by its ui= identity.
TEST_F(TunnelTransferTest, SixteenMiBEachWayThroughSquidAsTheHttpProxy) {
  RoundTripThroughSquidAsProxy(Squid::Pass::kForward, web_port_, "HTTP");
}

TEST_F(TunnelTransferTest, SixteenMiBEachWayThroughSquidWithConnect) {
  RoundTripThroughSquidAsProxy(Squid::Pass::kConnect, static_cast<uint16_t>(road_.port()),
                               "HTTPS");
}

// squid as the web server before the vault's web front end (a reverse proxy: the client takes
// it for the vault, BEHINDFIREWALL=YES). squid sends no two POSTs on one server connection, so
// the requests of one socket reach the front end on as many TCP connections; only the HTTP/1.0
// form names its vault connection (ui=), and the road passes with USEONLYHTTP1=YES.
TEST_F(TunnelTransferTest, SixteenMiBEachWayThroughSquidAsTheWebServerOverHttp10) {
  RoundTripThroughSquid(Squid::Pass::kReverse, web_port_, [](uint16_t squid_port) {
    return std::vector<std::string>{"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1",
                                    "PORT=" + std::to_string(squid_port), "BEHINDFIREWALL=YES",
                                    "USEONLYHTTP1=YES"};
  });
}

// A web front end of the test's own that answers the first request it gets with |answer| and
// then ends the connection (in order: its side is shut, what the client sends is read).
class EndingFrontEnd {
 public:
  explicit EndingFrontEnd(std::string answer) : answer_(std::move(answer)) {
    listener_ = testsupport::ListenOn("127.0.0.1", 0, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EndingFrontEnd() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  EndingFrontEnd(const EndingFrontEnd&) = delete;
  EndingFrontEnd& operator=(const EndingFrontEnd&) = delete;
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        continue;
      }
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        continue;
      }
      std::string request;
      char buf[4096];
      pollfd in{fd, POLLIN, 0};
      while (request.find("\r\n\r\n") == std::string::npos && poll(&in, 1, 5000) > 0) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          break;
        }
        request.append(buf, static_cast<size_t>(n));
      }
      (void)!send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      shutdown(fd, SHUT_WR);
      while (poll(&in, 1, 5000) > 0 && recv(fd, buf, sizeof buf, 0) > 0) {
      }
      close(fd);
    }
  }

  std::string answer_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The front end ends the connection inside a response header (in its status line, or in a
// header line): the logon fails at once, not after the vault's time-out, and the message names
// the vault's HTTP front end, not a proxy that the vault's definition does not have.
TEST(TunnelFrontEndTest, AnEndInsideAResponseHeaderFailsAtOnceAndNamesTheFrontEnd) {
  DorixRoad road(kTunnelTransferSeed);
  const std::string work = road.dir() + "/work";
  std::filesystem::create_directories(work);
  const std::string password = road.Write("password", "Demo-Pw-1\n");
  for (const char* answer : {"HTTP/1.1 20", "HTTP/1.1 200 OK\r\nContent-Len"}) {
    SCOPED_TRACE(answer);
    EndingFrontEnd front_end(answer);
    ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
    road.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(front_end.port()),
             "BEHINDFIREWALL=YES", "TIMEOUT=20"},
            work);
    const auto started = std::chrono::steady_clock::now();
    const RunResult logon = road.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work, password);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(logon.exit_code, 255);
    EXPECT_NE(logon.err.find("The vault's HTTP front end at 127.0.0.1:" +
                             std::to_string(front_end.port()) +
                             " closed the connection unexpectedly"),
              std::string::npos)
        << logon.err;
    EXPECT_EQ(logon.err.find("Proxy server"), std::string::npos) << logon.err;
    EXPECT_EQ(road.Dorix({"TERM"}, work).exit_code, 0);
  }
}

// squid keeps its client's connection open when the web front end ends the one behind it. A
// refused logon through squid as the HTTP proxy fails at once, in every new session: the vault
// ends the logon's data connection and answers on the control connection, and neither end may
// leave the client waiting out its Timeout on the data connection.
TEST(TunnelRefusalTest, RefusedLogonsThroughSquidFailAtOnceInEveryNewSession) {
  struct stat st {};
  if (stat(Squid::kProgram, &st) != 0) {
    const char* ci = getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL() << Squid::kProgram << " is not installed, and CI needs it";
    }
    GTEST_SKIP() << Squid::kProgram << " is not installed";
  }
  const uint16_t web_port = FreePort();
  DorixRoad road(kTunnelTransferSeed, {"--http-port", std::to_string(web_port)});
  const std::string work = road.dir() + "/work";
  std::filesystem::create_directories(work + "/squid");
  const std::string password = road.Write("password", "Demo-Pw-1\n");
  const std::string wrong = road.Write("wrong", "Not-The-Pw-7\n");
  Squid squid;
  std::string why;
  ASSERT_TRUE(squid.Start(work + "/squid", web_port, &why, Squid::Pass::kForward)) << why;
  const std::vector<std::string> define = {
      "DEFINE",         "VAULT=Demo",           "ADDRESS=127.0.0.1",
      "PORT=" + std::to_string(web_port),       "PROXYTYPE=HTTP",
      "PROXYADDRESS=127.0.0.1",                 "PROXYPORT=" + std::to_string(squid.port()),
      "TIMEOUT=20"};
  // A session of the user's own holds the vault's one session of the user for the second case.
  ASSERT_EQ(road.Dorix({"INIT", "SESSIONID=holder"}, work).exit_code, 0);
  std::vector<std::string> holder_define = define;
  holder_define.push_back("SESSIONID=holder");
  road.Ok(holder_define, work);
  road.Ok({"LOGON", "VAULT=Demo", "USER=demo", "SESSIONID=holder"}, work, password);
  const struct {
    const char* name;
    std::vector<std::string> logon;
    std::string input;
    const char* message;
  } cases[] = {
      {"a wrong password", {"LOGON", "VAULT=Demo", "USER=demo"}, wrong, "QELTS004E"},
      {"the user logged on elsewhere",
       {"LOGON", "VAULT=Demo", "USER=demo", "FAILIFCONNECTED=YES"},
       password,
       "QELTS515E"},
  };
  for (const auto& c : cases) {
    for (int round = 1; round <= 6; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", session " + std::to_string(round));
      ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
      road.Ok(define, work);
      const auto started = std::chrono::steady_clock::now();
      const RunResult logon = road.Dorix(c.logon, work, c.input);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
      EXPECT_EQ(logon.exit_code, 255);
      EXPECT_NE(logon.err.find(c.message), std::string::npos) << logon.err;
      EXPECT_EQ(road.Dorix({"TERM"}, work).exit_code, 0);
    }
  }
  road.Ok({"LOGOFF", "SESSIONID=holder"}, work);
  EXPECT_EQ(road.Dorix({"TERM", "SESSIONID=holder"}, work).exit_code, 0);
}

// A relay of the test before the web front end that passes bytes as they come, one server
// connection per client connection, and, like a proxy that keeps its client's connection, leaves
// the client's connection open and silent once the front end has ended the one behind it. With
// |keep_servers| it also keeps a server connection open once its client has gone, as a proxy
// keeps an idle server connection for later requests.
class KeepingRelay {
 public:
  explicit KeepingRelay(uint16_t target, bool keep_servers = false)
      : target_(target), keep_servers_(keep_servers) {
    listener_ = testsupport::ListenOn("127.0.0.1", 0, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~KeepingRelay() {
    stop_ = true;
    thread_.join();
    for (const Pair& p : pairs_) {
      if (p.client >= 0) {
        close(p.client);
      }
      if (p.server >= 0) {
        close(p.server);
      }
    }
    close(listener_);
  }
  KeepingRelay(const KeepingRelay&) = delete;
  KeepingRelay& operator=(const KeepingRelay&) = delete;
  uint16_t port() const { return port_; }

 private:
  struct Pair {
    int client = -1;
    int server = -1;  // -1 once the front end ended it
  };

  int Connect() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(target_);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void Serve() {
    char buf[65536];
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});  // (-1 once gone: not polled)
        fds.push_back({p.server, POLLIN, 0});  // a negative descriptor is not polled
      }
      if (poll(fds.data(), fds.size(), 100) <= 0) {
        continue;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          pairs_.push_back({client, Connect()});
        }
      }
      const size_t polled = (fds.size() - 1) / 2;  // (a pair accepted now waits for the next)
      for (size_t i = 0; i < polled; ++i) {
        Pair& p = pairs_[i];
        if (p.client >= 0 && fds[1 + 2 * i].revents != 0) {
          const ssize_t n = recv(p.client, buf, sizeof buf, 0);
          if (n <= 0) {
            close(p.client);
            p.client = -1;
          } else if (p.server >= 0) {
            (void)!send(p.server, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
          }
        }
        if (p.server >= 0 && fds[2 + 2 * i].revents != 0) {
          const ssize_t n = recv(p.server, buf, sizeof buf, 0);
          if (n <= 0) {
            close(p.server);
            p.server = -1;
          } else if (p.client >= 0) {
            (void)!send(p.client, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
          }
        }
      }
      for (size_t i = pairs_.size(); i-- > 0;) {
        if (pairs_[i].client < 0 && (!keep_servers_ || pairs_[i].server < 0)) {
          if (pairs_[i].server >= 0) {
            close(pairs_[i].server);
          }
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
  }

  uint16_t target_;
  bool keep_servers_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::vector<Pair> pairs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Where the front end's end of the logon's data connection reaches the client as silence, the
// vault's refusal on the control connection ends the client's wait: the logon fails within
// seconds with the vault's reason, not after its Timeout with "Timeout has expired."
TEST(TunnelRefusalTest, TheRefusalOnTheControlConnectionEndsTheWaitOnTheDataConnection) {
  const uint16_t web_port = FreePort();
  DorixRoad road(kTunnelTransferSeed, {"--http-port", std::to_string(web_port)});
  const std::string work = road.dir() + "/work";
  std::filesystem::create_directories(work);
  const std::string wrong = road.Write("wrong", "Not-The-Pw-7\n");
  KeepingRelay relay(web_port);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
    road.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(relay.port()),
             "BEHINDFIREWALL=YES", "TIMEOUT=20"},
            work);
    const auto started = std::chrono::steady_clock::now();
    const RunResult logon = road.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work, wrong);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(logon.exit_code, 255);
    EXPECT_NE(logon.err.find("QELTS004E"), std::string::npos) << logon.err;
    EXPECT_EQ(road.Dorix({"TERM"}, work).exit_code, 0);
  }
}

// The threads of a process (its /proc entries); -1 when it is gone.
int ThreadsOf(pid_t pid) {
  std::error_code error;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task",
                                                     error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++n;
  }
  return error ? -1 : n;
}

// Whether |pid| runs (and is not a zombie).
bool Runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close_paren = text.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < text.size() &&
         text[close_paren + 2] != 'Z';
}

// The emulator gives each connection a thread. One it cannot give a thread (its address space
// cut to what it uses, so that no thread's stack fits) is closed unserved, and the vault goes
// on: the connections opened then end at once, and once the room is back the road passes.
TEST(EmulatorConnectionsTest, AConnectionThatFindsNoThreadIsClosedAndTheVaultGoesOn) {
  DorixRoad road(kTunnelTransferSeed);
  const std::string work = road.dir() + "/work";
  std::filesystem::create_directories(work);
  const std::string password = road.Write("password", "Demo-Pw-1\n");
  const pid_t emulator = road.emulator_pid();
  ASSERT_GT(emulator, 0);
  std::ifstream status("/proc/" + std::to_string(emulator) + "/status");
  uint64_t size_kib = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) {
      size_kib = std::strtoull(line.c_str() + 7, nullptr, 10);
    }
  }
  ASSERT_GT(size_kib, 0u);
  rlimit before{};
  ASSERT_EQ(prlimit(emulator, RLIMIT_AS, nullptr, &before), 0);
  const rlimit tight{(size_kib + 2048) * 1024, before.rlim_max};
  ASSERT_EQ(prlimit(emulator, RLIMIT_AS, &tight, nullptr), 0);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(road.port()));
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    pollfd in{fd, POLLIN, 0};
    char byte = 0;
    EXPECT_EQ(poll(&in, 1, 5000), 1) << "the connection was left open";
    EXPECT_LE(recv(fd, &byte, 1, 0), 0);
    close(fd);
  }
  ASSERT_TRUE(Runs(emulator)) << "the emulator died";
  ASSERT_EQ(prlimit(emulator, RLIMIT_AS, &before, nullptr), 0);
  ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
  road.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road.port())},
          work);
  road.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work, password);
  EXPECT_EQ(road.Ok({"SAFESLIST", "OUTPUT (NAME)"}, work), "Demo\n\n");
  road.Ok({"LOGOFF"}, work);
  EXPECT_EQ(road.Dorix({"TERM"}, work).exit_code, 0);
}

// Each statement's requests reach the web front end on server connections that a proxy may keep
// open while idle (squid as the HTTP proxy; a relay that keeps its server connections once their
// client has gone), or each on a connection of its own (USEONLYHTTP1=YES), and each statement
// has a vault connection of its own. A vault connection that carried nothing for a while is
// ended, and one whose last connection closed between requests at once, so the vault's
// connections and threads stay bounded at a script's pace and however many statements went,
// and the session goes on after the pause.
TEST(EmulatorConnectionsTest, VaultConnectionsStayBoundedBehindAProxyThatKeepsIdleConnections) {
  struct stat st {};
  const bool have_squid = stat(Squid::kProgram, &st) == 0;
  const char* ci = getenv("CI");
  if (!have_squid && ci != nullptr && std::string(ci) == "true") {
    FAIL() << Squid::kProgram << " is not installed, and CI needs it";
  }
  enum class Road { kSquid, kKeepingRelay, kHttp10 };
  for (const Road way : {Road::kSquid, Road::kKeepingRelay, Road::kHttp10}) {
    const bool through_squid = way == Road::kSquid;
    SCOPED_TRACE(through_squid                ? "squid"
                 : way == Road::kKeepingRelay ? "a relay that keeps idle server connections"
                                              : "USEONLYHTTP1=YES");
    if (through_squid && !have_squid) {
      continue;
    }
    const uint16_t web_port = FreePort();
    DorixRoad road(kTunnelTransferSeed, {"--http-port", std::to_string(web_port)});
    const std::string work = road.dir() + "/work";
    std::filesystem::create_directories(work + "/squid");
    const std::string password = road.Write("password", "Demo-Pw-1\n");
    Squid squid;
    std::unique_ptr<KeepingRelay> relay;
    std::vector<std::string> define = {"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1"};
    if (through_squid) {
      std::string why;
      ASSERT_TRUE(squid.Start(work + "/squid", web_port, &why, Squid::Pass::kForward)) << why;
      define.insert(define.end(), {"PORT=" + std::to_string(web_port), "PROXYTYPE=HTTP",
                                   "PROXYADDRESS=127.0.0.1",
                                   "PROXYPORT=" + std::to_string(squid.port())});
    } else if (way == Road::kKeepingRelay) {
      relay = std::make_unique<KeepingRelay>(web_port, /*keep_servers=*/true);
      define.insert(define.end(), {"PORT=" + std::to_string(relay->port()), "BEHINDFIREWALL=YES"});
    } else {
      define.insert(define.end(),
                    {"PORT=" + std::to_string(web_port), "BEHINDFIREWALL=YES", "USEONLYHTTP1=YES"});
    }
    const pid_t emulator = road.emulator_pid();
    const int idle_threads = ThreadsOf(emulator);
    ASSERT_GT(idle_threads, 0);
    ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
    road.Ok(define, work);
    road.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work, password);
    constexpr int kStatements = 30;
    int most_threads = 0;
    for (int i = 0; i < kStatements; ++i) {
      ASSERT_EQ(road.Ok({"SAFESLIST", "OUTPUT (NAME)"}, work), "Demo\n\n") << i;
      most_threads = std::max(most_threads, ThreadsOf(emulator));
    }
    // At a script's pace too: the vault connections of the statements before are gone.
    EXPECT_LE(most_threads, idle_threads + 4) << "during " << kStatements << " statements";
    const int busy_threads = ThreadsOf(emulator);
    // Longer than the front end keeps an idle vault connection (5 s), shorter than squid keeps
    // an idle server connection (a minute).
    std::this_thread::sleep_for(std::chrono::seconds(7));
    const int rested_threads = ThreadsOf(emulator);
    EXPECT_LE(rested_threads, idle_threads + 2)
        << "after " << kStatements << " statements " << busy_threads << " threads, then "
        << rested_threads;
    EXPECT_EQ(road.Ok({"SAFESLIST", "OUTPUT (NAME)"}, work), "Demo\n\n");
    road.Ok({"LOGOFF"}, work);
    EXPECT_EQ(road.Dorix({"TERM"}, work).exit_code, 0);
  }
}

// A script runs statement after statement, each on vault connections of its own (through squid
// as the HTTP proxy, and with USEONLYHTTP1=YES straight to the front end), with the emulator's
// address space capped as `ulimit -v 4000000` caps it: the vault connections that ended leave
// no thread behind them, so the emulator always has the room for the next one, and none of 400
// statements in a row fails.
TEST(EmulatorConnectionsTest, FourHundredStatementsInARowPassUnderAnAddressSpaceCap) {
  struct stat st {};
  const bool have_squid = stat(Squid::kProgram, &st) == 0;
  const char* ci = getenv("CI");
  if (!have_squid && ci != nullptr && std::string(ci) == "true") {
    FAIL() << Squid::kProgram << " is not installed, and CI needs it";
  }
  constexpr uint64_t kCap = 4000000ull << 10;
  constexpr int kStatements = 400;
  for (const bool through_squid : {true, false}) {
    SCOPED_TRACE(through_squid ? "squid as the HTTP proxy" : "USEONLYHTTP1=YES");
    if (through_squid && !have_squid) {
      continue;
    }
    const uint16_t web_port = FreePort();
    DorixRoad road(kTunnelTransferSeed, {"--http-port", std::to_string(web_port)}, kCap);
    const std::string work = road.dir() + "/work";
    std::filesystem::create_directories(work + "/squid");
    const std::string password = road.Write("password", "Demo-Pw-1\n");
    Squid squid;
    std::vector<std::string> define = {"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1",
                                       "PORT=" + std::to_string(web_port)};
    if (through_squid) {
      std::string why;
      ASSERT_TRUE(squid.Start(work + "/squid", web_port, &why, Squid::Pass::kForward)) << why;
      define.insert(define.end(), {"PROXYTYPE=HTTP", "PROXYADDRESS=127.0.0.1",
                                   "PROXYPORT=" + std::to_string(squid.port())});
    } else {
      define.insert(define.end(), {"BEHINDFIREWALL=YES", "USEONLYHTTP1=YES"});
    }
    ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
    road.Ok(define, work);
    road.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work, password);
    int failed = 0;
    std::string first_failure;
    for (int i = 0; i < kStatements; ++i) {
      const RunResult r = road.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work);
      if (r.exit_code != 0 || r.out != "Demo\n\n") {
        if (failed++ == 0) {
          first_failure = "statement " + std::to_string(i) + ": " + r.err;
        }
      }
    }
    EXPECT_EQ(failed, 0) << first_failure;
    road.Ok({"LOGOFF"}, work);
    EXPECT_EQ(road.Dorix({"TERM"}, work).exit_code, 0);
  }
}
}  // namespace
