#include "TSPKI/TestProcess.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "testsupport/TestPeer.h"

namespace {

// A peer that cannot start says why in its own words, not as "Ready() is false".
TEST(TestProcessTest, APeerThatDoesNotListenSaysWhy) {
  const int port = testpki::FreePort();
  testpki::ChildProcess missing({"nb-no-such-peer-program"});
  EXPECT_EQ(missing.WhyNotListening(port, 2000), "nb-no-such-peer-program not found");

  testpki::ChildProcess refusing({"sh", "-c", "echo 'unknown option -rev' >&2; exit 3"});
  const std::string why = refusing.WhyNotListening(port, 2000);
  EXPECT_NE(why.find("sh ended with status 3"), std::string::npos) << why;
  EXPECT_NE(why.find("unknown option -rev"), std::string::npos) << why;

  testpki::ChildProcess silent({"sleep", "5"});
  const std::string late = silent.WhyNotListening(port, 300);
  EXPECT_NE(late.find("sleep did not listen on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << late;

  int listening_port = 0;
  const int listener = testpki::ListenLoopback(&listening_port);
  ASSERT_GE(listener, 0);
  testpki::ChildProcess running({"sleep", "5"});
  EXPECT_EQ(running.WhyNotListening(listening_port, 2000), "");
  close(listener);
}

// Only a peer that is not installed may be skipped, and only outside CI.
TEST(TestProcessTest, OnlyAPeerNotInstalledOutsideCiIsSkipped) {
  const char* saved = std::getenv("CI");
  const std::string saved_value = saved != nullptr ? saved : "";
  const struct {
    const char* ci;  // null: not set
    bool installed;
    bool may_skip;
  } kCases[] = {
      {nullptr, false, true},  // a developer's machine without the peer
      {nullptr, true, false},  // installed but it fails to start: a fault to see
      {"true", false, false},  // CI installs every peer: a missing one is a fault
      {"true", true, false},
      {"false", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.ci == nullptr ? "no CI" : c.ci) +
                 (c.installed ? ", installed" : ", not installed"));
    if (c.ci == nullptr) {
      unsetenv("CI");
    } else {
      setenv("CI", c.ci, 1);
    }
    EXPECT_EQ(testpeer::MaySkip(c.installed), c.may_skip);
    const std::string text = testpeer::Unavailable("squid", c.installed, "FATAL: bad line 3");
    EXPECT_NE(text.find("FATAL: bad line 3"), std::string::npos) << text;
    EXPECT_NE(text.find(c.installed ? "squid is installed but cannot start"
                                    : "squid is not installed"),
              std::string::npos)
        << text;
  }
  if (saved != nullptr) {
    setenv("CI", saved_value.c_str(), 1);
  } else {
    unsetenv("CI");
  }
  EXPECT_TRUE(testpeer::Installed("sh"));
  EXPECT_TRUE(testpeer::Installed("/bin/sh"));
  EXPECT_FALSE(testpeer::Installed("nb-no-such-peer-program"));
  EXPECT_FALSE(testpeer::Installed("/nonexistent/sh"));
}

}  // namespace
