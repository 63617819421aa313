// The HTTP tunnel through the real dorix behind Debian's apache2, lighttpd, varnish and caddy,
// and behind nginx's own limits, each started on loopback with a configuration the test writes,
// before the emulator program's front end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/MoreReverseProxyPeers.h"
#include "tests/e2e/RecoveryRoadSupport.h"
#include "tests/e2e/WebServerRoad.h"

namespace {

using Clock = std::chrono::steady_clock;
using FrontKind = Front::Kind;

class ReverseProxyFrontsTest : public WebServerRoadTest {
 protected:
  ReverseProxyFrontsTest() : WebServerRoadTest(kWebServerRoadSeed) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
    std::filesystem::create_directories(work_ + "/out");
  }

  void StartFront(Front& front) { StartWebServer(front); }

  std::string password_;
};

// The keep-alive form, whose vault connection is its TCP connection, behind each front, and
// then USEONLYHTTP1=YES, with which the road serves behind each (a store and its retrieve equal).
// haproxy keeps a client connection's requests on one server connection, also when it says that
// it forwarded them (X-Forwarded-For), and carries the keep-alive form, a second LOGON too.
// lighttpd passes each request on a server connection of its own, so that the logon's marker
// comes where nothing ties it: LOGON fails at once with the lead to USEONLYHTTP1=YES. varnish
// keeps server connections and gives one to another client connection's request (the data
// socket's opener on a control connection's, a control frame on a data connection's between
// its phases), and so do apache (its defaults and keepalive=On) and caddy: each statement
// serves or fails at once with the lead, and one whose data connection's opener was refused
// holds the session at the vault no longer (the statements after it served or failed at once).
TEST_F(ReverseProxyFrontsTest, TheKeepAliveFormBehindEachFrontAndHttp10Passes) {
  enum class KeepAlive { kServesOrLead, kRefused };
  const struct {
    FrontKind kind;
    KeepAlive keep_alive;
  } kFronts[] = {
      {FrontKind::kHaproxyForwardFor, KeepAlive::kServesOrLead},
      {FrontKind::kLighttpd, KeepAlive::kRefused},
      {FrontKind::kApache, KeepAlive::kServesOrLead},
      {FrontKind::kApacheKeepAlive, KeepAlive::kServesOrLead},
      {FrontKind::kCaddy, KeepAlive::kServesOrLead},
      {FrontKind::kVarnish, KeepAlive::kServesOrLead},
  };
  const std::string data = Noise(300000, 11);
  road_.Write("work/up.bin", data);
  for (const auto& f : kFronts) {
    Front front(f.kind);
    SCOPED_TRACE(front.name());
    StartFront(front);
    if (Stopped()) {
      return;
    }
    Define(front.port(), false, {"TIMEOUT=10"});
    // A statement of the keep-alive form serves, or (which server connection the front picks
    // decides it, and on a busy machine haproxy too now and then picks another) fails at once
    // with the lead; a retrieve that serves gives back what was stored.
    bool keep_alive_failed = false;
    if (f.keep_alive == KeepAlive::kServesOrLead) {
      auto serves = [&](const std::vector<std::string>& args, const std::string& input = "") {
        const auto started = Clock::now();
        const RunResult r = Run(args, input);
        if (r.exit_code == 0) {
          return true;
        }
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << args[0] << ": " << r.err;
        // varnish now and then ends a client connection with no answer at all, which reads as
        // the vault's dropped session (log on again) and says nothing of the web server.
        const bool told_dropped =
            f.kind == FrontKind::kVarnish &&
            r.err.find("QELCM040S User was automatically logged off") != std::string::npos;
        EXPECT_TRUE(told_dropped ||
                    r.err.find("the tunnel needs USEONLYHTTP1=YES") != std::string::npos)
            << args[0] << ": " << r.err;
        keep_alive_failed = true;
        return false;
      };
      for (const char* which : {"the first LOGON", "the second LOGON"}) {
        SCOPED_TRACE(which);
        if (!serves({"LOGON", "VAULT=Demo", "USER=demo"}, password_)) {
          break;
        }
        if (serves({"STOREFILE", "SAFE=Demo", "FILE=up.bin", "LOCALFOLDER=."}) &&
            serves({"RETRIEVEFILE", "SAFE=Demo", "FILE=up.bin", "LOCALFOLDER=out"})) {
          EXPECT_TRUE(road_.Read(work_ + "/out/up.bin") == data) << "up.bin came back changed";
        }
        std::filesystem::remove(work_ + "/out/up.bin");
        serves({"SAFESLIST", "OUTPUT (NAME)"});
        if (!serves({"LOGOFF"})) {
          break;
        }
      }
    } else if (f.keep_alive == KeepAlive::kRefused) {
      const auto started = Clock::now();
      const RunResult logon = Run({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
      EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
      EXPECT_EQ(logon.exit_code, 255);
      EXPECT_NE(logon.err.find("the tunnel needs USEONLYHTTP1=YES"), std::string::npos)
          << logon.err;
    }
    Term();

    Define(front.port(), true);
    // After a failed statement of the keep-alive form the vault may still hold its session.
    std::vector<std::string> logon = {"LOGON", "VAULT=Demo", "USER=demo"};
    if (keep_alive_failed) {
      logon.push_back("FAILIFCONNECTED=NO");
    }
    Ok(logon, password_);
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    StoreAndRetrieveEqual(data);
    Ok({"LOGOFF"});
    Term();
  }
}

// The vault drops the session (its control's end-session): the front end closes the TCP
// connection where the answer was due, and the web server before it answers for that in its own
// words, lighttpd "500 Internal Server Error", varnish "503 Backend fetch failed" (nginx, apache
// and caddy 502). That statement and the next say that the session is gone and to log on
// again, not that a proxy failed; a new LOGON serves.
TEST_F(ReverseProxyFrontsTest, BehindLighttpdAndVarnishADroppedSessionIsToldAsOne) {
  for (const FrontKind kind : {FrontKind::kLighttpd, FrontKind::kVarnish}) {
    Front front(kind);
    SCOPED_TRACE(front.name());
    StartFront(front);
    if (Stopped()) {
      return;
    }
    Define(front.port(), true);
    Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    ASSERT_EQ(Control(control_port_, "end-session demo"), "OK 1");
    for (const char* which : {"that statement", "the next"}) {
      SCOPED_TRACE(which);
      const RunResult lost = Run({"SAFESLIST", "OUTPUT (NAME)"});
      EXPECT_EQ(lost.exit_code, 255);
      EXPECT_NE(lost.err.find("QELCM040S User was automatically logged off"), std::string::npos)
          << lost.err;
      EXPECT_NE(lost.err.find("logon again"), std::string::npos) << lost.err;
      EXPECT_EQ(lost.err.find("QELCM087E"), std::string::npos) << lost.err;
    }
    Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    Ok({"LOGOFF"});
    Term();
  }
}

// nginx's own limits (USEONLYHTTP1=YES): a store whose requests are larger than its
// client_max_body_size meets its 413, and a store whose safe's details the vault answers later
// than its proxy_read_timeout meets its 504. Each fails saying the web server's status and what
// to change there (the size of a store's largest request; a time-out above the vault's
// TIMEOUT), not only that the data connection or the proxy failed. Nothing is lost: the file
// is not at the vault after the refused store, and the same stores pass once they fit.
TEST_F(ReverseProxyFrontsTest, BehindNginxItsOwnLimitsAreNamedWithWhatToChange) {
  const std::string large = Noise(300000, 13);
  const std::string small = Noise(30000, 17);
  road_.Write("work/large.bin", large);
  road_.Write("work/small.bin", small);
  Front limit(FrontKind::kNginxBodyLimit);
  Front timeout(FrontKind::kNginxReadTimeout);
  StartFront(limit);
  StartFront(timeout);
  if (Stopped()) {
    return;
  }
  Define(limit.port(), true, {"TIMEOUT=10"});
  Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
  const RunResult refused = Run({"STOREFILE", "SAFE=Demo", "FILE=large.bin", "LOCALFOLDER=."});
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("413 Request Entity Too Large from the web server at 127.0.0.1:" +
                             std::to_string(limit.port())),
            std::string::npos)
      << refused.err;
  // 300 records of 480 bytes and the initial vector of 16.
  EXPECT_NE(refused.err.find("up to 144016 bytes"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("client_max_body_size"), std::string::npos) << refused.err;
  EXPECT_NE(Run({"RETRIEVEFILE", "SAFE=Demo", "FILE=large.bin", "LOCALFOLDER=out"}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(work_ + "/out/large.bin"));
  Ok({"LOGOFF"});
  Term();

  Define(timeout.port(), true, {"TIMEOUT=10"});
  Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
  ASSERT_EQ(Control(control_port_, "stall 1 2500"), "OK");
  const RunResult late = Run({"STOREFILE", "SAFE=Demo", "FILE=small.bin", "LOCALFOLDER=."});
  ASSERT_EQ(Control(control_port_, "stall 0"), "OK");
  EXPECT_EQ(late.exit_code, 255);
  EXPECT_NE(late.err.find("504 Gateway Time-out from the web server at 127.0.0.1:" +
                          std::to_string(timeout.port())),
            std::string::npos)
      << late.err;
  EXPECT_NE(late.err.find("proxy_read_timeout) must exceed the vault's TIMEOUT, 10 s"),
            std::string::npos)
      << late.err;
  Ok({"STOREFILE", "SAFE=Demo", "FILE=small.bin", "LOCALFOLDER=."});
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=small.bin", "LOCALFOLDER=out"});
  EXPECT_TRUE(road_.Read(work_ + "/out/small.bin") == small) << "small.bin came back changed";
  Ok({"LOGOFF"});
  Term();
}

}  // namespace
