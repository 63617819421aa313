// The HTTP tunnel's edges through the real dorix against the emulator program and its web front
// end (the vault defined BEHINDFIREWALL=YES), directly and through a real squid: what the user
// reads when the vault drops a session, when a web server before the front end spreads one
// connection's requests over several (squid as a reverse proxy), and what the front end answers
// a byte stream that is not HTTP and a connection that stays silent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"
#include "tests/e2e/SquidPeer.h"
#include "testsupport/TcpRelay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kTunnelSessionSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n";

// A connection to 127.0.0.1:|port|, or -1.
int ConnectToFrontEnd(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What comes on |fd| until the peer ends the connection or |seconds| pass.
std::string ReadUntilTheEnd(int fd, int seconds, bool* ended) {
  std::string got;
  char buf[4096];
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  *ended = false;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 100};
    if (poll(&p, 1, 100) <= 0) {
      continue;
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      *ended = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

class TunnelSessionTest : public ::testing::Test {
 protected:
  TunnelSessionTest()
      : web_port_(FreePort()),
        control_port_(FreePort()),
        road_(kTunnelSessionSeed, {"--http-port", std::to_string(web_port_), "--control-port",
                      std::to_string(control_port_)}) {
    setenv("DORIX_REPLY_TIMEOUT", "60", 1);
    password_ = road_.Write("password", "Demo-Pw-1\n");
    work_ = road_.dir() + "/work";
    std::filesystem::create_directories(work_);
  }
  ~TunnelSessionTest() override { unsetenv("DORIX_REPLY_TIMEOUT"); }

  // squid before |port|, passing requests as |pass| says; the test is skipped (or fails on
  // CI) when there is none: the caller goes on only while !Stopped().
  void StartSquid(Squid& squid, Squid::Pass pass, uint16_t port) {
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
    std::string why;
    ASSERT_TRUE(squid.Start(folder, port, &why, pass)) << why;
  }
  bool Stopped() const { return IsSkipped() || HasFatalFailure(); }

  // The three roads through the tunnel to the front end: the keep-alive form, the HTTP/1.0
  // form, and through |squid| as the HTTP proxy; each with the definition's words for it.
  struct Road {
    const char* road;
    std::vector<std::string> define;
  };
  std::vector<Road> TunnelRoads(const Squid& squid) const {
    const std::string web = std::to_string(web_port_);
    return {
        {"the front end", {"BEHINDFIREWALL=YES", "PORT=" + web}},
        {"the front end, HTTP/1.0", {"BEHINDFIREWALL=YES", "USEONLYHTTP1=YES", "PORT=" + web}},
        {"squid as the HTTP proxy",
         {"PORT=" + web, "PROXYTYPE=HTTP", "PROXYADDRESS=127.0.0.1",
          "PROXYPORT=" + std::to_string(squid.port())}},
    };
  }

  std::string Ok(const std::vector<std::string>& args) { return road_.Ok(args, work_); }

  uint16_t web_port_;
  uint16_t control_port_;
  DorixRoad road_;
  std::string password_;
  std::string work_;
};

// The vault drops a password session (its control's end-session, a restart, another LOGON of
// the user with FAILIFCONNECTED=NO): through the front end, whose close (or squid's 502) stands
// for the reset the vault sends on the direct road, the next statement says in one line that
// the session is gone and to log on again, as on the direct road, not that a proxy failed.
// A new LOGON serves again.
TEST_F(TunnelSessionTest, ASessionTheVaultDroppedIsToldAsOnTheDirectRoad) {
  Squid squid;
  StartSquid(squid, Squid::Pass::kForward, web_port_);
  if (Stopped()) {
    return;
  }
  const std::vector<Road> roads = TunnelRoads(squid);
  const struct {
    const char* what;
    const char* control;  // null: another session server's LOGON with FAILIFCONNECTED=NO
  } drops[] = {
      {"end-session", "end-session demo"},
      {"restart", "restart"},
      {"another LOGON", nullptr},
  };
  const std::string other = "SESSIONID=" + road_.session_id() + "b";
  for (const auto& r : roads) {
    for (const auto& d : drops) {
      SCOPED_TRACE(std::string(r.road) + ", " + d.what);
      ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
      std::vector<std::string> define = {"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1"};
      define.insert(define.end(), r.define.begin(), r.define.end());
      Ok(define);
      road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
      EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
      if (d.control != nullptr) {
        const std::string answer = Control(control_port_, d.control);
        ASSERT_EQ(answer.rfind("OK", 0), 0u) << answer;
      } else {
        ASSERT_EQ(road_.Dorix({"INIT", other}, work_).exit_code, 0);
        define.insert(define.begin() + 1, other);
        Ok(define);
        road_.Ok({"LOGON", other, "VAULT=Demo", "USER=demo", "FAILIFCONNECTED=NO"}, work_,
                 password_);
        EXPECT_EQ(road_.Dorix({"TERM", other}, work_).exit_code, 0);
      }
      const RunResult lost = road_.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work_);
      EXPECT_EQ(lost.exit_code, 255);
      EXPECT_NE(lost.err.find("QELCM040S User was automatically logged off"), std::string::npos)
          << lost.err;
      EXPECT_NE(lost.err.find("logon again"), std::string::npos) << lost.err;
      EXPECT_EQ(lost.err.find("QELCM087E"), std::string::npos) << lost.err;
      road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
      EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
      EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
    }
  }
  // A session logged on from a credential file logs on again from it, through the tunnel too.
  const std::string file = road_.dir() + "/demo.cred";
  ASSERT_EQ(QuillsetDemoCredentialFile(file, road_.dir()), 0);
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(web_port_),
      "BEHINDFIREWALL=YES"});
  Ok({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file, "CLIENTID=DORIX"});
  ASSERT_EQ(Control(control_port_, "end-session demo"), "OK 1");
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A vault that does not listen for a while (its address lost, its sessions kept) is no dropped
// session through the front end either: the statement fails with the front end's 503, not as a
// logoff, and once the vault listens again the same session serves without a new LOGON, as on
// the direct road.
TEST_F(TunnelSessionTest, AVaultThatCannotBeReachedForAWhileKeepsTheSession) {
  Squid squid;
  StartSquid(squid, Squid::Pass::kForward, web_port_);
  if (Stopped()) {
    return;
  }
  const std::vector<Road> roads = TunnelRoads(squid);
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
    std::vector<std::string> define = {"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1"};
    define.insert(define.end(), r.define.begin(), r.define.end());
    Ok(define);
    road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    ASSERT_EQ(Control(control_port_, "address down"), "OK");
    const RunResult down = road_.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work_);
    EXPECT_EQ(down.exit_code, 255);
    EXPECT_NE(down.err.find("503 Service Unavailable"), std::string::npos) << down.err;
    EXPECT_EQ(down.err.find("QELCM040S"), std::string::npos) << down.err;
    ASSERT_EQ(Control(control_port_, "address up"), "OK");
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
  }
}

// A failure of the way to the vault stays one: squid, as the HTTP proxy, answers for a front end
// that does not listen at LOGON, and a proxy that has gone in the middle of the session cannot
// be connected to; neither is told as a dropped session.
TEST_F(TunnelSessionTest, AProxyFailureIsStillToldAsOne) {
  const uint16_t nobody = FreePort();
  auto squid = std::make_unique<Squid>();
  StartSquid(*squid, Squid::Pass::kForward, nobody);
  if (Stopped()) {
    return;
  }
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Nowhere", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(nobody),
      "PROXYTYPE=HTTP", "PROXYADDRESS=127.0.0.1", "PROXYPORT=" + std::to_string(squid->port())});
  const RunResult logon = road_.Dorix({"LOGON", "VAULT=Nowhere", "USER=demo"}, work_, password_);
  EXPECT_EQ(logon.exit_code, 255);
  EXPECT_NE(logon.err.find("QELCM087E"), std::string::npos) << logon.err;
  EXPECT_EQ(logon.err.find("QELCM040S"), std::string::npos) << logon.err;
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);

  squid = std::make_unique<Squid>();
  StartSquid(*squid, Squid::Pass::kForward, web_port_);
  if (Stopped()) {
    return;
  }
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(web_port_),
      "PROXYTYPE=HTTP", "PROXYADDRESS=127.0.0.1", "PROXYPORT=" + std::to_string(squid->port())});
  road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  squid.reset();
  const RunResult gone = road_.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work_);
  EXPECT_EQ(gone.exit_code, 255);
  EXPECT_EQ(gone.err.find("QELCM040S"), std::string::npos) << gone.err;
  EXPECT_NE(gone.err.find("QELCM022S"), std::string::npos) << gone.err;
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// squid as the web server before the front end (a reverse proxy) passes each POST of one client
// connection on a server connection of its own, so the keep-alive form's markers reach the front
// end with nothing that ties them to a vault connection: the front end refuses them, LOGON fails
// at once (not after twice the TIMEOUT) and its message leads to USEONLYHTTP1=YES, with which
// the same road logs on.
TEST_F(TunnelSessionTest, BehindSquidAsTheWebServerTheKeepAliveLogonFailsAtOnceWithTheLead) {
  Squid squid;
  StartSquid(squid, Squid::Pass::kReverse, web_port_);
  if (Stopped()) {
    return;
  }
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  const std::vector<std::string> define = {"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1",
                                           "PORT=" + std::to_string(squid.port()),
                                           "BEHINDFIREWALL=YES", "TIMEOUT=10"};
  Ok(define);
  const auto started = Clock::now();
  const RunResult logon = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(logon.exit_code, 255);
  EXPECT_NE(logon.err.find("USEONLYHTTP1=YES"), std::string::npos) << logon.err;
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);

  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  std::vector<std::string> http10 = define;
  http10.push_back("USEONLYHTTP1=YES");
  Ok(http10);
  road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A web server before the front end that answers, once armed, requests itself and passes
// nothing of them on: a control socket's frame (a body longer than 4 bytes on a connection that
// opened no data connection) or a data connection's opener (a 4-byte body whose value is a
// client index with the top bit set) with 400, as the front end refuses a request it cannot tie
// to a vault connection, or the request after an opener with 502, as for a server connection
// that ended. The vault hears nothing of the first two; of the third it sees its data
// connection end.
class WebServerAnswering : public testsupport::TcpRelay {
 public:
  enum class Answer { kRefuseTheFrame, kRefuseTheOpener, kBadGatewayAfterIt };
  explicit WebServerAnswering(uint16_t front_end)
      : TcpRelay("127.0.0.1", 0, "127.0.0.1", front_end) {
    Start();
  }
  ~WebServerAnswering() override { Stop(); }
  // For the next |times| requests of that kind (0: none).
  void Arm(Answer answer, int times = 1) {
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = answer;
    answered_ = 0;
    times_ = times;
  }
  int Answered() const {
    std::lock_guard<std::mutex> hold(lock_);
    return answered_;
  }

 private:
  // What the relay knows of one client connection: the start of a request not yet whole enough
  // to judge, or how much of a passed request's body is still to pass.
  struct Request {
    std::string head;
    uint64_t body_left = 0;
    int opened = 0;  // 1 once an opener passed there, 2 once one passed while a 502 was armed
  };

  Verdict OnChunk(Link& link, Side from, uint8_t* data, size_t size) override {
    if (from != kNear) {
      return Verdict::kPass;
    }
    std::lock_guard<std::mutex> hold(lock_);
    Request& r = requests_[&link];
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string out;  // what goes on to the front end
    size_t at = 0;
    while (at < in.size()) {
      if (r.body_left > 0) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(r.body_left, in.size() - at));
        out.append(in, at, take);
        r.body_left -= take;
        at += take;
        continue;
      }
      r.head.append(in, at, std::string::npos);
      at = in.size();
      const size_t end = r.head.find("\r\n\r\n");
      if (end == std::string::npos) {
        break;
      }
      const size_t field = r.head.find("Content-Length: ");
      const uint64_t length =
          field == std::string::npos || field > end ? 0 : std::stoull(r.head.substr(field + 16));
      if (length == 4 && r.head.size() < end + 8) {
        break;  // the 4 bytes that tell an opener are still to come
      }
      uint32_t value = 0;
      if (length == 4) {
        std::memcpy(&value, r.head.data() + end + 4, sizeof value);  // least significant first
      }
      if (const char* status = Judge(r, length, value)) {
        requests_.erase(&link);
        (void)!::send(link.fd(kNear), status, std::strlen(status), MSG_NOSIGNAL);
        return Verdict::kEnd;
      }
      // The header goes on; what came after it (its body, the next request) is walked again.
      out.append(r.head, 0, end + 4);
      in = r.head.substr(end + 4);
      at = 0;
      r.body_left = length;
      r.head.clear();
    }
    if (!out.empty() && !SendAllTo(link.fd(kFar), out)) {
      return Verdict::kEnd;
    }
    return Verdict::kHold;  // the chunk's bytes went on above, or wait in the head
  }

  // The answer the relay gives a request itself, or null to pass it on.
  const char* Judge(Request& r, uint64_t length, uint32_t value) {
    static constexpr char kRefusal[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    static constexpr char kBadGateway[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    const bool armed = answered_ < times_;
    const bool opener = length == 4 && (value & 0x80000000u) != 0 && value < 0xFFFFFFF0u;
    const char* status = nullptr;
    if (opener) {
      r.opened = armed && answer_ == Answer::kBadGatewayAfterIt ? 2 : 1;
      if (armed && answer_ == Answer::kRefuseTheOpener) {
        status = kRefusal;
      }
    } else if (armed && answer_ == Answer::kBadGatewayAfterIt && r.opened == 2) {
      status = kBadGateway;
    } else if (armed && answer_ == Answer::kRefuseTheFrame && r.opened == 0 && length > 4) {
      status = kRefusal;
    }
    if (status != nullptr) {
      ++answered_;
    }
    return status;
  }

  static bool SendAllTo(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (sent <= 0) {
        return false;
      }
      at += static_cast<size_t>(sent);
    }
    return true;
  }

  void OnEnd(Link& link) override {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.erase(&link);
  }

  mutable std::mutex lock_;
  std::map<Link*, Request> requests_;
  Answer answer_ = Answer::kRefuseTheOpener;
  int answered_ = 0;
  int times_ = 0;
};

// The keep-alive form, a web server before the front end answering requests itself. A frame
// that it refuses goes again on a new connection (a new client connection's first request goes
// on a server connection of its own behind most): the statement serves, and a refused LOGOFF
// still ends the session at the vault; one whose frame it refuses every time fails at once with
// the refusal and the lead to USEONLYHTTP1=YES. A LOGON whose data connection's opener it
// refuses fails at once too (the vault never hears of it and would answer only at its
// time-out, not within the TIMEOUT). A store whose data request it answers with 502 fails with
// the vault's failed data connection, that 502 (or, where the client met the connection's end
// first, that its exchange broke), and the lead as well (such a web server ends a data
// connection so when it gave the request to another's). The road serves after each.
TEST_F(TunnelSessionTest, ARequestAWebServerAnswersIsSentAgainOrEndsTheStatementWithTheLead) {
  using Answer = WebServerAnswering::Answer;
  WebServerAnswering web_server(web_port_);
  ASSERT_TRUE(web_server.listening());
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(web_server.port()),
      "BEHINDFIREWALL=YES", "TIMEOUT=10"});
  road_.Write("work/up.bin", std::string(50000, 'u'));
  road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
  web_server.Arm(Answer::kRefuseTheFrame);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(web_server.Answered(), 1);
  web_server.Arm(Answer::kRefuseTheFrame);
  Ok({"LOGOFF"});
  EXPECT_EQ(web_server.Answered(), 1);
  EXPECT_NE(Control(control_port_, "status").find("sessions=0 "), std::string::npos);

  // |status| is in the failure; with |or_else|, that may stand instead (the client may meet the
  // end of the connection before it reads the status).
  auto fails_at_once = [&](const std::vector<std::string>& args, const std::string& input,
                           const char* status, const char* or_else = nullptr) {
    const auto started = Clock::now();
    const RunResult r = road_.Dorix(args, work_, input);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << args[0];
    EXPECT_EQ(r.exit_code, 255) << args[0];
    EXPECT_TRUE(r.err.find(status) != std::string::npos ||
                (or_else != nullptr && r.err.find(or_else) != std::string::npos))
        << r.err;
    EXPECT_NE(r.err.find("the tunnel needs USEONLYHTTP1=YES"), std::string::npos) << r.err;
  };
  web_server.Arm(Answer::kRefuseTheOpener);
  fails_at_once({"LOGON", "VAULT=Demo", "USER=demo"}, password_, "400 Bad Request");
  EXPECT_EQ(web_server.Answered(), 1);
  road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
  web_server.Arm(Answer::kRefuseTheFrame, 100);
  fails_at_once({"SAFESLIST", "OUTPUT (NAME)"}, "", "400 Bad Request");
  EXPECT_EQ(web_server.Answered(), 4) << "the frame and three more";
  web_server.Arm(Answer::kBadGatewayAfterIt);
  fails_at_once({"STOREFILE", "SAFE=Demo", "FILE=up.bin", "LOCALFOLDER=."}, "",
                "502 Bad Gateway", "the data connection's exchange broke");
  EXPECT_EQ(web_server.Answered(), 1);
  web_server.Arm(Answer::kRefuseTheOpener, 0);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  road_.Ok({"STOREFILE", "SAFE=Demo", "FILE=up.bin", "LOCALFOLDER=."}, work_);
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A web server before the front end that passes each connection on one of its own (so that the
// keep-alive form serves) and answers for a server connection that ended where its answer was
// due with 502, as nginx does.
class BadGatewayAtTheEnd : public testsupport::TcpRelay {
 public:
  explicit BadGatewayAtTheEnd(uint16_t front_end)
      : TcpRelay("127.0.0.1", 0, "127.0.0.1", front_end) {
    Start();
  }
  ~BadGatewayAtTheEnd() override { Stop(); }

 private:
  Verdict OnChunk(Link& link, Side from, uint8_t*, size_t) override {
    link.state = from == kNear ? 1 : 0;  // 1: an answer is due
    return Verdict::kPass;
  }
  void OnEnd(Link& link) override {
    static constexpr char kBadGateway[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    if (link.state == 1) {
      (void)!::send(link.fd(kNear), kBadGateway, sizeof kBadGateway - 1, MSG_NOSIGNAL);
    }
  }
};

// The vault drops a session of the keep-alive form behind a web server: its 502 reads as the
// dropped session it may be (log on again), and, since a web server that gives one
// connection's requests to another's ends a session's connection in the same way, with the
// lead to USEONLYHTTP1=YES.
TEST_F(TunnelSessionTest, ADroppedSessionBehindAWebServerInTheKeepAliveFormAlsoNamesTheLead) {
  BadGatewayAtTheEnd web_server(web_port_);
  ASSERT_TRUE(web_server.listening());
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(web_server.port()),
      "BEHINDFIREWALL=YES"});
  road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  ASSERT_EQ(Control(control_port_, "end-session demo"), "OK 1");
  const RunResult lost = road_.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work_);
  EXPECT_EQ(lost.exit_code, 255);
  EXPECT_NE(lost.err.find("QELCM040S User was automatically logged off"), std::string::npos)
      << lost.err;
  EXPECT_NE(lost.err.find("502 from the web server"), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("the tunnel needs USEONLYHTTP1=YES"), std::string::npos) << lost.err;
  road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// Bytes that cannot begin a request (a TLS ClientHello, a GET) are answered with 400 at once and
// the connection ends. A connection that never sends a request, or stops in the middle of one,
// is ended once it has been silent for the front end's I/O time-out (30 s).
TEST_F(TunnelSessionTest, TheFrontEndAnswersWhatIsNotARequestAtOnceAndEndsASilentConnection) {
  const struct {
    const char* what;
    std::string bytes;
  } silent[] = {
      {"a connection that sends nothing", ""},
      {"half a request header", "POST /default.asp HTTP/1.1\r\nContent-Len"},
      {"half a request body", "POST /default.asp HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"},
  };
  std::vector<int> silent_fds;
  for (const auto& c : silent) {
    const int fd = ConnectToFrontEnd(web_port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    silent_fds.push_back(fd);
  }
  const auto silent_since = Clock::now();
  const struct {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"a TLS ClientHello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11)},
      {"a GET", "GET / HTTP/1.1\r\n"},
      {"a lower-case post", "post /default.asp HTTP/1.1\r\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const int fd = ConnectToFrontEnd(web_port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    bool ended = false;
    const auto started = Clock::now();
    const std::string answer = ReadUntilTheEnd(fd, 10, &ended);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
    EXPECT_TRUE(ended);
    close(fd);
  }
  for (size_t i = 0; i < silent_fds.size(); ++i) {
    SCOPED_TRACE(silent[i].what);
    bool ended = false;
    const std::string answer = ReadUntilTheEnd(silent_fds[i], 40, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(answer, "");
    EXPECT_GE(Clock::now() - silent_since, std::chrono::seconds(29));
    EXPECT_LT(Clock::now() - silent_since, std::chrono::seconds(36));
    close(silent_fds[i]);
  }
}

}  // namespace
