// TestPeer: what a test does when the real peer it starts (a proxy, a DNS server, openssl,
// SoftHSM, ...) is not there. Only a peer whose program is not installed may be skipped, and
// only outside CI: a peer that is installed but fails to start (a configuration it now rejects,
// a changed option) is a fault of the test or of our use of it, and under CI (CI=true) a missing
// peer is a fault of the set-up. Both fail the test with the peer's own error, so that neither
// hides behind "100% tests passed".
//
//   std::string why;
//   if (!StartSquid(&why)) {
//     NB_PEER_UNAVAILABLE("squid", testpeer::Installed("/usr/sbin/squid"), why);
//   }
//   NB_REQUIRE_PEER("openssl", testpeer::Installed("openssl"), server.WhyNotReady());
#ifndef TESTSUPPORT_TESTPEER_H_
#define TESTSUPPORT_TESTPEER_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testpeer {

// Whether the tests run under CI, which sets CI=true.
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Whether |program| is installed: an executable file at that path, or, for a bare name, in one
// of the folders of PATH.
inline bool Installed(const std::string& program) {
  if (program.empty()) {
    return false;
  }
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0;
  }
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    if (access(((folder.empty() ? "." : folder) + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Whether a test whose peer cannot be had may be skipped: only when the peer is not installed,
// outside CI.
inline bool MaySkip(bool installed) { return !installed && !UnderCi(); }

// The message of a peer that cannot be had.
inline std::string Unavailable(const std::string& peer, bool installed, const std::string& why) {
  std::string text = peer + (installed ? " is installed but cannot start: " : " is not installed: ");
  text += why.empty() ? "(no reason given)" : why;
  if (!installed && UnderCi()) {
    text += " (under CI every peer must be installed: see .ci/packages)";
  }
  return text;
}

}  // namespace testpeer

// Ends the test (body or SetUp) whose peer |peer| cannot be had: a skip when it is not
// installed outside CI, else a failure; |why| is the peer's own error.
#define NB_PEER_UNAVAILABLE(peer, installed, why)                                    \
  do {                                                                               \
    const bool nb_peer_installed_ = (installed);                                     \
    const std::string nb_peer_text_ =                                                \
        ::testpeer::Unavailable((peer), nb_peer_installed_, (why));                  \
    if (::testpeer::MaySkip(nb_peer_installed_)) {                                   \
      GTEST_SKIP() << nb_peer_text_;                                                 \
    }                                                                                \
    FAIL() << nb_peer_text_;                                                         \
  } while (0)

// Goes on when |why_not| is empty (the peer is ready); else as NB_PEER_UNAVAILABLE.
#define NB_REQUIRE_PEER(peer, installed, why_not)                                    \
  do {                                                                               \
    const std::string nb_peer_why_ = (why_not);                                      \
    if (!nb_peer_why_.empty()) {                                                     \
      NB_PEER_UNAVAILABLE((peer), (installed), nb_peer_why_);                        \
    }                                                                                \
  } while (0)

#endif  // TESTSUPPORT_TESTPEER_H_
