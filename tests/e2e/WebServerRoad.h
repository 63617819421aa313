// WebServerRoad: the fixture of the end-to-end tests of the HTTP tunnel behind a web server:
// the emulator program with its web front end and its control port on free loopback ports, a
// dorix road to it, and the web servers (squid, nginx, haproxy, apache2, ...) the test starts
// before that front end.
//
//   class BehindNginxTest : public WebServerRoadTest {
//    protected:
//     BehindNginxTest() : WebServerRoadTest(kSeed) {}
//   };
//   TEST_F(BehindNginxTest, ...) {
//     ReverseProxy nginx(ReverseProxy::Kind::kNginxPlain);
//     StartWebServer(nginx);
//     if (Stopped()) return;
//     Define(nginx.port(), true);
//     ...
#ifndef TESTS_E2E_WEBSERVERROAD_H_
#define TESTS_E2E_WEBSERVERROAD_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"

// The demonstration's user and safe, which most of these tests need and no more.
constexpr char kWebServerRoadSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n";

class WebServerRoadTest : public ::testing::Test {
 protected:
  explicit WebServerRoadTest(const char* seed)
      : web_port_(FreePort()),
        control_port_(FreePort()),
        road_(seed, {"--http-port", std::to_string(web_port_), "--control-port",
                     std::to_string(control_port_)}),
        work_(road_.dir() + "/work") {
    std::filesystem::create_directories(work_);
  }

  // |server| (anything with program() and Start(folder, web port, why)) before the front end, in
  // a folder of its own; the test is skipped (or fails on CI) when its program is not
  // installed: the caller goes on only while !Stopped().
  template <class Server>
  void StartWebServer(Server& server) {
    struct stat st {};
    if (stat(server.program(), &st) != 0) {
      const char* ci = getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") {
        FAIL() << server.program() << " is not installed, and CI needs it";
      }
      GTEST_SKIP() << server.program() << " is not installed";
    }
    const std::string folder = road_.dir() + "/web-server" + std::to_string(++servers_);
    std::filesystem::create_directories(folder);
    std::string why;
    ASSERT_TRUE(server.Start(folder, web_port_, &why)) << why;
  }
  bool Stopped() const { return IsSkipped() || HasFatalFailure(); }

  // A session of its own whose vault is the web server at |port|, tunnelled.
  void Define(uint16_t port, bool http10, const std::vector<std::string>& more = {}) {
    ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
    std::vector<std::string> define = {"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1",
                                       "PORT=" + std::to_string(port), "BEHINDFIREWALL=YES"};
    if (http10) {
      define.push_back("USEONLYHTTP1=YES");
    }
    define.insert(define.end(), more.begin(), more.end());
    Ok(define);
  }
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    return road_.Ok(args, work_, input);
  }
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return road_.Dorix(args, work_, input);
  }
  void Term() { EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0); }
  // Stores work/up.bin (whose bytes are |data|) and retrieves it into work/out: equal.
  void StoreAndRetrieveEqual(const std::string& data) {
    Ok({"STOREFILE", "SAFE=Demo", "FILE=up.bin", "LOCALFOLDER=."});
    Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=up.bin", "LOCALFOLDER=out"});
    EXPECT_TRUE(road_.Read(work_ + "/out/up.bin") == data) << "up.bin came back changed";
    std::filesystem::remove(work_ + "/out/up.bin");
  }

  uint16_t web_port_;
  uint16_t control_port_;
  DorixRoad road_;
  std::string work_;
  int servers_ = 0;
};

#endif  // TESTS_E2E_WEBSERVERROAD_H_
