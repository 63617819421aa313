// The HTTP tunnel through the real dorix behind the reverse proxies operators put before the
// vault's web front end: Debian's nginx (a bare proxy_pass, and tuned with kept server
// connections) and haproxy (its defaults, and with http-reuse always), each started on loopback
// with a configuration the test writes, before the emulator program's front end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"
#include "tests/e2e/ReverseProxyPeers.h"
#include "tests/e2e/WebServerRoad.h"
#include "testsupport/LoopbackPort.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kind = ReverseProxy::Kind;

// A web server before the front end that answers a request that carries the 4 bytes "comm" at
// once with an empty 200 and holds what the front end answers after it (a relay whose response
// time-out is shorter than the vault's wait, or that answers for a quiet upstream): one for
// which the tunnel's README says it cannot carry the logon. Everything else passes as it is.
// Its answer keeps HTTP's order: it goes once the front end's answer before it has passed
// whole (the front end writes a chunked answer's last chunk apart, and the client may send
// "comm" before that chunk came).
class EagerRelay {
 public:
  explicit EagerRelay(uint16_t target) : target_(target) {
    listener_ = testsupport::ListenOn("127.0.0.1", 0, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EagerRelay() {
    stop_ = true;
    thread_.join();
    for (const Pair& p : pairs_) {
      close(p.client);
      close(p.server);
    }
    close(listener_);
  }
  EagerRelay(const EagerRelay&) = delete;
  EagerRelay& operator=(const EagerRelay&) = delete;
  uint16_t port() const { return port_; }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    std::string in;        // the client's bytes not yet looked at
    bool answer_due = false;  // a "comm" waits for the relay's own answer
    int unanswered = 0;       // requests passed on whose answers have not passed whole
    bool holding = false;     // the front end's answers from now on go nowhere
    // Where the front end's answers stand: between two, in a header, in a chunked body (at a
    // size line, or |left| bytes of data and its line end to go) or |left| bytes of a body.
    enum class At { kBetween, kHeader, kChunkSize, kChunkData, kBody } at = At::kBetween;
    std::string answer;  // the bytes of the current piece not yet read through
    uint64_t left = 0;
  };

  // Follows the front end's answers through |bytes|.
  static void Follow(Pair& p, const char* bytes, size_t size) {
    p.answer.append(bytes, size);
    for (;;) {
      if (p.at == Pair::At::kBetween || p.at == Pair::At::kHeader) {
        const size_t end = p.answer.find("\r\n\r\n");
        p.at = Pair::At::kHeader;
        if (end == std::string::npos) {
          return;
        }
        const std::string header = p.answer.substr(0, end + 4);
        p.answer.erase(0, end + 4);
        const size_t length = header.find("Content-Length: ");
        if (header.find("Transfer-Encoding: chunked") != std::string::npos) {
          p.at = Pair::At::kChunkSize;
        } else {
          p.left = length != std::string::npos ? std::stoull(header.substr(length + 16)) : 0;
          p.at = Pair::At::kBody;
        }
      } else if (p.at == Pair::At::kChunkSize) {
        const size_t end = p.answer.find("\r\n");
        if (end == std::string::npos) {
          return;
        }
        const uint64_t chunk = std::stoull(p.answer.substr(0, end), nullptr, 16);
        p.answer.erase(0, end + 2);
        // The last chunk's empty trailer is its line end.
        p.left = chunk + 2;
        p.at = chunk == 0 ? Pair::At::kBody : Pair::At::kChunkData;
      } else {
        const uint64_t take = std::min<uint64_t>(p.left, p.answer.size());
        p.answer.erase(0, take);
        p.left -= take;
        if (p.left > 0) {
          return;
        }
        if (p.at == Pair::At::kChunkData) {
          p.at = Pair::At::kChunkSize;
        } else {
          p.at = Pair::At::kBetween;
          --p.unanswered;
          if (p.answer.empty()) {
            return;
          }
        }
      }
    }
  }
  // The relay's own empty answer to "comm", once every answer before it has passed whole.
  static void AnswerIfDue(Pair& p) {
    if (p.answer_due && p.unanswered == 1 && p.at == Pair::At::kBetween) {
      static constexpr char kEmpty[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      send(p.client, kEmpty, sizeof kEmpty - 1, MSG_NOSIGNAL);
      p.answer_due = false;
      p.holding = true;
    }
  }

  void Serve() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 100) <= 0) {
        continue;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        Accept();
      }
      for (size_t i = 0; i + 1 < fds.size() && i / 2 < pairs_.size(); i += 2) {
        Pair& p = pairs_[i / 2];
        if ((fds[1 + i].revents & (POLLIN | POLLHUP)) != 0) {
          FromClient(p);
        }
        if ((fds[2 + i].revents & (POLLIN | POLLHUP)) != 0) {
          char buf[65536];
          const ssize_t n = recv(p.server, buf, sizeof buf, 0);
          if (n > 0 && !p.holding) {
            send(p.client, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            Follow(p, buf, static_cast<size_t>(n));
            AnswerIfDue(p);
          } else if (n <= 0) {
            shutdown(p.client, SHUT_WR);
          }
        }
      }
    }
  }
  void Accept() {
    Pair p;
    p.client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    p.server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(target_);
    if (p.client < 0 || connect(p.server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(p.client);
      close(p.server);
      return;
    }
    pairs_.push_back(p);
  }
  // Passes the client's requests on whole; answers one that carries "comm" itself.
  void FromClient(Pair& p) {
    char buf[65536];
    const ssize_t n = recv(p.client, buf, sizeof buf, 0);
    if (n <= 0) {
      shutdown(p.server, SHUT_WR);
      return;
    }
    p.in.append(buf, static_cast<size_t>(n));
    for (;;) {
      const size_t end = p.in.find("\r\n\r\n");
      if (end == std::string::npos) {
        return;
      }
      const size_t at = p.in.find("Content-Length: ");
      const size_t length =
          at != std::string::npos && at < end ? std::stoul(p.in.substr(at + 16)) : 0;
      if (p.in.size() < end + 4 + length) {
        return;
      }
      const std::string request = p.in.substr(0, end + 4 + length);
      p.in.erase(0, request.size());
      send(p.server, request.data(), request.size(), MSG_NOSIGNAL);
      ++p.unanswered;
      if (length == 4 && request.compare(end + 4, 4, "comm") == 0) {
        p.answer_due = true;
        AnswerIfDue(p);
      }
    }
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<Pair> pairs_;
  std::thread thread_;
};

class ReverseProxyTest : public WebServerRoadTest {
 protected:
  ReverseProxyTest() : WebServerRoadTest(kWebServerRoadSeed) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
    wrong_ = road_.Write("wrong", "Not-The-Pw-9\n");
  }

  void StartProxy(ReverseProxy& proxy) { StartWebServer(proxy); }
  void Logon() { road_.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_); }

  std::string password_;
  std::string wrong_;
};

// nginx answers the keep-alive form's requests with "Connection: close" (its keepalive_disable
// takes the client's User-Agent for an old browser's) and closes its side: the web server does
// not carry that form, whose vault connection is its TCP connection. LOGON fails at once with a
// lead that names the web server's close and USEONLYHTTP1=YES, and so does each LOGON after it:
// nginx with kept server connections passes the next logon's first request on the one that
// carried the failed logon, whose vault waits for that logon's data connection, and the front
// end refuses it at once (it waited out the TIMEOUT). With USEONLYHTTP1=YES the road passes, a
// store and its retrieve equal.
TEST_F(ReverseProxyTest, BehindNginxTheKeepAliveFormFailsAtOnceWithTheLeadAndHttp10Passes) {
  setenv("DORIX_REPLY_TIMEOUT", "25", 1);
  const std::string data = Noise(300000, 7);
  road_.Write("work/up.bin", data);
  std::filesystem::create_directories(work_ + "/out");
  for (const Kind kind : {Kind::kNginxPlain, Kind::kNginxTuned}) {
    ReverseProxy nginx(kind);
    SCOPED_TRACE(nginx.name());
    StartProxy(nginx);
    if (Stopped()) {
      return;
    }
    Define(nginx.port(), false, {"TIMEOUT=10"});
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE("keep-alive LOGON " + std::to_string(attempt));
      const auto started = Clock::now();
      const RunResult logon = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
      EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << logon.err;
      EXPECT_EQ(logon.exit_code, 255);
      EXPECT_NE(logon.err.find("QELCM087E"), std::string::npos) << logon.err;
      EXPECT_NE(logon.err.find("USEONLYHTTP1=YES"), std::string::npos) << logon.err;
    }
    Term();

    Define(nginx.port(), true);
    Logon();
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    StoreAndRetrieveEqual(data);
    Ok({"LOGOFF"});
    Term();
  }
  unsetenv("DORIX_REPLY_TIMEOUT");
}

// haproxy with http-reuse always passes a request on any of its idle server connections, also
// on one the front end is closing (the vault ended the vault connection it carried): the first
// request of a new vault connection is then answered 502 with nothing of it passed on, and goes
// once more; and the front end does not end a connection that has since carried another vault
// connection's request. A wrong password right after a session's LOGOFF reads as the vault's
// refusal, never as a 502. haproxy may pass the next logon's first request on the connection
// that carried the refused one's control connection, which the vault goes on with under the
// same index, and the new data connection's first request before the control's next one: the
// front end then takes it for the new data connection, not the refused logon's ended one. The
// keep-alive form, whose requests haproxy spreads over its server connections, may instead fail
// with the lead to USEONLYHTTP1=YES; with it, every session serves.
TEST_F(ReverseProxyTest, BehindHaproxyReusingConnectionsAWrongPasswordIsTheVaultsRefusal) {
  ReverseProxy haproxy(Kind::kHaproxyReuseAlways);
  StartProxy(haproxy);
  if (Stopped()) {
    return;
  }
  const std::string file = road_.dir() + "/demo.cred";
  ASSERT_EQ(QuillsetDemoCredentialFile(file, road_.dir()), 0);
  for (const bool http10 : {false, true}) {
    SCOPED_TRACE(http10 ? "USEONLYHTTP1=YES" : "the keep-alive form");
    Define(haproxy.port(), http10, {"TIMEOUT=10"});
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      const RunResult session = road_.Dorix(
          {"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file, "CLIENTID=DORIX"}, work_);
      if (session.exit_code == 0) {
        EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
        Ok({"LOGOFF"});
      } else if (http10) {
        ADD_FAILURE() << "the credential-file LOGON failed: " << session.err;
      } else {
        EXPECT_NE(session.err.find("USEONLYHTTP1=YES"), std::string::npos) << session.err;
      }
      const RunResult wrong = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, wrong_);
      EXPECT_EQ(wrong.exit_code, 255);
      EXPECT_EQ(wrong.err.find("502"), std::string::npos) << wrong.err;
      if (http10 || wrong.err.find("USEONLYHTTP1=YES") == std::string::npos) {
        EXPECT_NE(wrong.err.find("QELTS004E Authentication failure"), std::string::npos)
            << wrong.err;
      }
    }
    Term();
  }
}

// A web server that answers the tunnel's "comm" at once with nothing and holds the vault's reply
// cannot carry the tunnel: LOGON fails at once, saying that the web server answers before the
// vault, instead of after the TIMEOUT as a vault that is away; in both forms.
TEST_F(ReverseProxyTest, AWebServerThatAnswersBeforeTheVaultIsToldAtOnce) {
  EagerRelay relay(web_port_);
  for (const bool http10 : {false, true}) {
    SCOPED_TRACE(http10 ? "USEONLYHTTP1=YES" : "the keep-alive form");
    Define(relay.port(), http10, {"TIMEOUT=10"});
    const auto started = Clock::now();
    const RunResult logon = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(logon.exit_code, 255);
    EXPECT_NE(logon.err.find("answers before the vault"), std::string::npos) << logon.err;
    EXPECT_EQ(logon.err.find("QELCM020S"), std::string::npos) << logon.err;
    Term();
  }
}

// haproxy that has closed its idle server connections takes a new one for the next request of a
// client connection: the control socket's "comm" marker then reaches the front end on a TCP
// connection of its own, which it refuses with 400 (the keep-alive form knows its vault
// connection by the TCP connection), while the data socket waits for the vault's answer that
// the marker would have brought. The refusal ends the wait at once, and the file statement
// fails with the lead to USEONLYHTTP1=YES (the retrieve's request waits at the vault until the
// front end ends the store's idle vault connection). Which server connection haproxy takes for
// each request decides whether a statement meets the refusal: one that does not succeeds, and a
// retrieve that succeeds brings back what was stored. With USEONLYHTTP1=YES, whose requests name
// their vault connection, the same haproxy carries the store and the retrieve.
TEST_F(ReverseProxyTest, BehindHaproxyAMarkerPassedAnewEndsTheFileStatementAtOnceWithTheLead) {
  ReverseProxy haproxy(Kind::kHaproxyMarkersAnew);
  StartProxy(haproxy);
  if (Stopped()) {
    return;
  }
  const std::string data = Noise(300000, 11);
  road_.Write("work/up.bin", data);
  road_.Write("work/late.bin", data.substr(1000));
  std::filesystem::create_directories(work_ + "/out");
  Define(haproxy.port(), false, {"TIMEOUT=30"});
  Logon();
  Ok({"STOREFILE", "SAFE=Demo", "FILE=up.bin", "LOCALFOLDER=."});
  std::string why;
  ASSERT_TRUE(haproxy.PassMarkersAnew(&why)) << why;
  const struct {
    std::vector<std::string> statement;
    bool changes;  // the outcome is open
  } kStatements[] = {
      {{"STOREFILE", "SAFE=Demo", "FILE=late.bin", "LOCALFOLDER=."}, true},
      {{"RETRIEVEFILE", "SAFE=Demo", "FILE=up.bin", "LOCALFOLDER=out"}, false},
  };
  for (const auto& s : kStatements) {
    SCOPED_TRACE(s.statement[0]);
    const auto started = Clock::now();
    const RunResult r = road_.Dorix(s.statement, work_);
    // At the refusal: the TIMEOUT's 30 seconds would be a wait that nothing ends.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(15)) << r.err;
    if (r.exit_code == 0) {
      if (!s.changes) {
        EXPECT_TRUE(road_.Read(work_ + "/out/up.bin") == data) << "up.bin came back changed";
        std::filesystem::remove(work_ + "/out/up.bin");
      }
      continue;
    }
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("400 Bad Request"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the tunnel needs USEONLYHTTP1=YES"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("is not known") != std::string::npos, s.changes) << r.err;
  }
  Term();

  Define(haproxy.port(), true);
  Logon();
  Ok({"STOREFILE", "SAFE=Demo", "FILE=late.bin", "LOCALFOLDER=."});
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=late.bin", "LOCALFOLDER=out"});
  EXPECT_TRUE(road_.Read(work_ + "/out/late.bin") == data.substr(1000))
      << "late.bin came back changed";
  Ok({"LOGOFF"});
  Term();
}

// A request that the vault answers late (a retrieve held by a still-working header for longer
// than the front end keeps a vault connection with nothing to do) leaves its vault connection to
// the requests after it: the keep-alive form's "comm", on the same TCP connection, continues it,
// straight to the front end and behind haproxy's defaults.
TEST_F(ReverseProxyTest, ARequestTheVaultAnswersLateKeepsItsVaultConnection) {
  ReverseProxy haproxy(Kind::kHaproxyDefaults);
  StartProxy(haproxy);
  if (Stopped()) {
    return;
  }
  const std::string data = Noise(30000, 5);
  road_.Write("work/slow.bin", data);
  std::filesystem::create_directories(work_ + "/out");
  for (const uint16_t port : {web_port_, haproxy.port()}) {
    SCOPED_TRACE(port == web_port_ ? "the front end" : "haproxy");
    Define(port, false, {"TIMEOUT=30"});
    Logon();
    Ok({"STOREFILE", "SAFE=Demo", "FILE=slow.bin", "LOCALFOLDER=."});
    ASSERT_EQ(Control(control_port_, "stall 1 5500"), "OK");
    Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=slow.bin", "LOCALFOLDER=out"});
    ASSERT_EQ(Control(control_port_, "stall 0"), "OK");
    EXPECT_TRUE(road_.Read(work_ + "/out/slow.bin") == data) << "slow.bin came back changed";
    std::filesystem::remove(work_ + "/out/slow.bin");
    Ok({"LOGOFF"});
    Term();
  }
}

}  // namespace

