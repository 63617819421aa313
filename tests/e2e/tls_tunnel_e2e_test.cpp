// A vault defined with a TLS port, through the real dorix: its session travels only inside the
// session server's own TLS tunnel, never in the clear to whatever listens on the local port.
//
// The vault's address is 127.0.0.2: the tunnel listens on 127.0.0.1 at the vault's port, the
// emulator answers TLS on 127.0.0.2 at the TLS port (with a certificate for that address issued
// by the test's CA), and the test itself listens on 127.0.0.2 at the vault's port, where a
// client that bypassed the tunnel would arrive in the clear.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TSPKI/TestPki.h"
#include "TSPKI/TestProcess.h"
#include "tests/e2e/DorixRoadSupport.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/TcpRelay.h"
#include "testsupport/TestPeer.h"

namespace {

constexpr char kSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo\n"
    "owner Demo demo permissions=all\n";

uint16_t FreePort(const char* address) { return testsupport::UnusedLoopbackPort(address); }

// True when a connection waits on the listening socket |fd|.
bool SomeoneConnected(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The local port is held by a listener that is not the session server's tunnel (here the test's
// own): the tunnel cannot listen there, and the logon fails with a message that says so instead
// of handing the session, in the clear, to that listener.
TEST(TlsTunnelRoadTest, AForeignListenerOnTheLocalPortNeverGetsTheSession) {
  DorixRoad road(kSeed);
  const std::string password = road.Write("password", "Demo-Pw-1\n");
  uint16_t local_port = 0;
  const int foreign = testsupport::ListenOn("127.0.0.1", 0, &local_port);
  ASSERT_GE(foreign, 0);
  road.Write("vault.ini", "Vault=Demo\nAddress=127.0.0.1\nPort=" + std::to_string(local_port) +
                              "\nTLSPort=" + std::to_string(FreePort("127.0.0.1")) +
                              "\nTimeout=2\n");
  ASSERT_EQ(road.Dorix({"INIT"}).exit_code, 0);
  road.Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road.dir());
  const RunResult logon = road.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, road.dir(), password);
  EXPECT_EQ(logon.exit_code, 255);
  EXPECT_NE(logon.err.find("no TLS tunnel of this session listens on 127.0.0.1:" +
                           std::to_string(local_port)),
            std::string::npos)
      << logon.err;
  EXPECT_FALSE(SomeoneConnected(foreign)) << "the session went to a listener not ours";
  ::close(foreign);
}

// A TCP relay between the tunnel and the vault's TLS port, on 127.0.0.2: it passes the TLS bytes
// as they are, and once armed cuts the connection (both ways, abortively) after the vault side
// has sent that many more bytes; then it is disarmed. Accepted() counts the connections the
// tunnel opened toward the vault.
class CuttingRelay : public testsupport::TcpRelay {
 public:
  explicit CuttingRelay(uint16_t to_port) : TcpRelay("127.0.0.2", 0, "127.0.0.2", to_port) {
    Start();
  }
  ~CuttingRelay() override { Stop(); }
  void CutAfter(int64_t bytes) { cut_after_ = bytes; }
  int Cuts() const { return cuts_.load(); }

 private:
  Verdict OnChunk(Link& /*link*/, Side from, uint8_t* /*data*/, size_t size) override {
    const int64_t left = cut_after_.load();
    if (from == kFar && left >= 0) {
      if (left < static_cast<int64_t>(size)) {
        cut_after_ = -1;
        ++cuts_;
        return Verdict::kReset;
      }
      cut_after_ = left - static_cast<int64_t>(size);
    }
    return Verdict::kPass;
  }
  // Every connection ends abortively, cut or not.
  void OnEnd(Link& link) override {
    link.Abort(kNear);
    link.Abort(kFar);
  }

  std::atomic<int64_t> cut_after_{-1};
  std::atomic<int> cuts_{0};
};

// The vault's certificates, key and trust lists, in a folder of their own: "vault.pem" for
// 127.0.0.2; "revoked.pem" and "listed.pem" for the same address with a CRL distribution point
// on loopback whose list (served by `python3 -m http.server`) revokes the first and not the
// second; "crl-down.pem" with a distribution point where nothing answers; "crl-silent.pem" with
// one where a test may listen and never answer; "elsewhere.pem" for
// 127.0.0.9; "expired.pem", whose time is over; "localhost.pem" and "other-name.pem" naming
// only the DNS names "localhost" and "vault.other".
class VaultPki {
 public:
  VaultPki() {
    using testpki::TestPki;
    key_ = TestPki::NewRsaKey(2048);
    crl_port_ = FreePort("127.0.0.1");
    const std::string crl_point = "URI:http://127.0.0.1:" + std::to_string(crl_port_) + "/ca.crl";
    const std::string dead_point =
        "URI:http://127.0.0.1:" + std::to_string(FreePort("127.0.0.1")) + "/ca.crl";
    silent_crl_port_ = FreePort("127.0.0.1");
    const std::string silent_point =
        "URI:http://127.0.0.1:" + std::to_string(silent_crl_port_) + "/ca.crl";
    std::ofstream(dir_.File("ca.crl"), std::ios::binary) << TestPki::Shared().MakeCrl({0x6666});
    const struct {
      const char* name;
      uint64_t serial;
      std::vector<std::string> ips;
      std::vector<std::string> dns;
      std::string crl_point;
      long valid_to;
    } certs[] = {
        {"vault", 0x4242, {"127.0.0.2"}, {}, "", 30L * 24 * 3600},
        {"revoked", 0x6666, {"127.0.0.2"}, {}, crl_point, 30L * 24 * 3600},
        {"listed", 0x4343, {"127.0.0.2"}, {}, crl_point, 30L * 24 * 3600},
        {"crl-down", 0x4444, {"127.0.0.2"}, {}, dead_point, 30L * 24 * 3600},
        {"crl-silent", 0x4949, {"127.0.0.2"}, {}, silent_point, 30L * 24 * 3600},
        {"elsewhere", 0x4545, {"127.0.0.9"}, {}, "", 30L * 24 * 3600},
        {"expired", 0x4646, {"127.0.0.2"}, {}, "", -60},
        {"localhost", 0x4747, {}, {"localhost"}, "", 30L * 24 * 3600},
        {"other-name", 0x4848, {}, {"vault.other"}, "", 30L * 24 * 3600},
    };
    for (const auto& c : certs) {
      testpki::CertProfile profile;
      profile.subject = std::string("CN=") + c.name + ".test";
      profile.serial = c.serial;
      profile.ip_addresses = c.ips;
      profile.dns_names = c.dns;
      profile.valid_from_seconds = -7200;
      profile.valid_to_seconds = c.valid_to;
      if (!c.crl_point.empty()) {
        profile.crl_points = {c.crl_point};
      }
      auto cert = TestPki::Shared().Issue(profile, key_.get());
      TestPki::WritePem(dir_.File(std::string(c.name) + ".pem"), {cert.get()});
    }
    TestPki::WriteKey(dir_.File("vault.key"), key_.get());
    TestPki::WritePem(dir_.File("ca.pem"), {TestPki::Shared().Ca()});
    TestPki::WritePem(dir_.File("other-ca.pem"), {TestPki::Shared().SelfSigned()});
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Where the distribution point of "crl-silent.pem" is: nothing listens there until a test does.
  uint16_t SilentCrlPort() const { return silent_crl_port_; }
  // Serves the CRL until the returned process goes.
  std::unique_ptr<testpki::ChildProcess> ServeCrl() const {
    auto server = std::make_unique<testpki::ChildProcess>(std::vector<std::string>{
        "python3", "-m", "http.server", std::to_string(crl_port_), "--bind", "127.0.0.1",
        "--directory", dir_.Path()});
    EXPECT_TRUE(testpki::WaitForPort(crl_port_));
    return server;
  }

 private:
  testpki::TempFolder dir_;
  testpki::KeyPtr key_{nullptr, EVP_PKEY_free};
  uint16_t crl_port_ = 0;
  uint16_t silent_crl_port_ = 0;
};

// The emulator with its TLS port on 127.0.0.2, the capture on the vault's plain port, and a
// session defined for the vault.
class TunnelRoadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    road_.reset();
    relay_.reset();
    if (capture_ >= 0) {
      ::close(capture_);
      capture_ = -1;
    }
  }
  // The emulator answering TLS with the certificate |cert|; the session's vault trusts
  // |trust_list| and is defined at |address| ("localhost": the emulator answers TLS on
  // 127.0.0.1). With |tls_port| the vault's TLS port is that one instead of the emulator's.
  // |vault_address| is where the emulator's own port listens.
  void Start(const std::string& cert, const std::string& trust_list, bool relayed = false,
             const std::string& address = "127.0.0.2", uint16_t tls_port = 0,
             const std::string& vault_address = "127.0.0.1") {
    ASSERT_NO_FATAL_FAILURE(Launch(cert, trust_list, relayed, address, tls_port, vault_address));
    road_->Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road_->dir());
  }
  // Start without the definition: the emulator, the capture, "vault.ini" and INIT.
  void Launch(const std::string& cert, const std::string& trust_list, bool relayed = false,
              const std::string& address = "127.0.0.2", uint16_t tls_port = 0,
              const std::string& vault_address = "127.0.0.1") {
    const char* tls_address = address == "localhost" ? "127.0.0.1" : "127.0.0.2";
    tls_port_ = FreePort(tls_address);
    // The tunnel listens on 127.0.0.1 at the vault's port: a port free on 127.0.0.2 is no use
    // when some other listener already holds it on 127.0.0.1.
    for (int attempt = 0; attempt < 20; ++attempt) {
      capture_ = testsupport::ListenOn("127.0.0.2", 0, &vault_port_);
      ASSERT_GE(capture_, 0);
      if (testsupport::CanBind("127.0.0.1", vault_port_, SOCK_STREAM)) {
        break;
      }
      ::close(capture_);
      capture_ = -1;
    }
    ASSERT_GE(capture_, 0) << "no port free on both loopback addresses";
    road_ = std::make_unique<DorixRoad>(
        kSeed, std::vector<std::string>{"--tls-port", std::to_string(tls_port_), "--tls-address",
                                        tls_address, "--tls-cert", pki_.File(cert), "--tls-key",
                                        pki_.File("vault.key"), "--address", vault_address});
    password_ = road_->Write("password", "Demo-Pw-1\n");
    if (relayed) {
      relay_ = std::make_unique<CuttingRelay>(tls_port_);
    }
    const uint16_t defined_tls_port = tls_port != 0 ? tls_port
                                      : relayed     ? relay_->port()
                                                    : tls_port_;
    road_->Write("vault.ini", "Vault=Demo\nAddress=" + address +
                                  "\nPort=" + std::to_string(vault_port_) +
                                  "\nTLSPort=" + std::to_string(defined_tls_port) +
                                  "\nCTLFileName=" + pki_.File(trust_list) + "\nTimeout=10\n");
    ASSERT_EQ(road_->Dorix({"INIT"}).exit_code, 0);
  }
  // Launch, with the vault's Timeout |seconds|, then the definition.
  void StartWithTimeout(const std::string& cert, const std::string& trust_list, int seconds,
                        uint16_t tls_port = 0) {
    ASSERT_NO_FATAL_FAILURE(Launch(cert, trust_list, false, "127.0.0.2", tls_port));
    std::string ini = road_->Read(road_->dir() + "/vault.ini");
    ini.replace(ini.find("Timeout=10"), 10, "Timeout=" + std::to_string(seconds));
    road_->Write("vault.ini", ini);
    road_->Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road_->dir());
  }
  // Whether the session's server is gone (its lock file with it) within |seconds|.
  bool ServerGoneWithin(int seconds) const {
    const std::string lock = road_->dir() + "/run/dorix/DORIX_PIPE" + road_->session_id() + ".lock";
    struct stat st;
    for (int i = 0; i < seconds * 50 && ::lstat(lock.c_str(), &st) == 0; ++i) {
      ::usleep(20 * 1000);
    }
    return ::lstat(lock.c_str(), &st) != 0;
  }
  RunResult LogOn() {
    return road_->Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, road_->dir(), password_);
  }
  std::string ErrorLog() const {
    return road_->Read(road_->dir() + "/state/dorix/" + road_->session_id() + "/Nimbra.Error.log");
  }

  VaultPki pki_;
  uint16_t tls_port_ = 0;
  uint16_t vault_port_ = 0;
  int capture_ = -1;
  std::unique_ptr<DorixRoad> road_;
  std::unique_ptr<CuttingRelay> relay_;
  std::string password_;
};

std::string BigFile() {
  std::string big(16u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  return big;
}

// LOGON, SAFESLIST, a 16 MiB file stored and retrieved whole: all of it inside TLS, nothing on
// the vault's plain port.
TEST_F(TunnelRoadTest, TheSessionRoadRunsInsideTheTunnelOnly) {
  Start("vault.pem", "ca.pem");
  const RunResult logon = LogOn();
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  const std::string big = BigFile();
  std::filesystem::create_directories(road_->dir() + "/out");
  road_->Write("big.bin", big);
  road_->Ok({"OPENSAFE", "SAFE=Demo"}, road_->dir());
  road_->Ok({"STOREFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=."}, road_->dir());
  road_->Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"}, road_->dir());
  EXPECT_TRUE(road_->Read(road_->dir() + "/out/big.bin") == big) << "the retrieved file differs";
  road_->Ok({"LOGOFF"}, road_->dir());
  EXPECT_EQ(road_->Dorix({"TERM"}).exit_code, 0);
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
}

// A vault whose own port listens on the TLS port's address is reached through the TLS port: the
// TLS port passes its connections on to that address, not to 127.0.0.1.
TEST_F(TunnelRoadTest, TheTlsPortReachesAVaultOnItsOwnAddress) {
  Start("vault.pem", "ca.pem", false, "127.0.0.2", 0, "127.0.0.2");
  const RunResult logon = LogOn();
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  EXPECT_EQ(road_->Dorix({"TERM"}).exit_code, 0);
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
}

// The tunnel refuses a vault whose certificate does not chain to the vault's trust list, names
// another host, is out of its time, is revoked or has a CRL that cannot be had, and every vault
// when its trust list cannot be read: the logon fails saying that the vault's certificate was
// refused and why (not that the vault is unavailable), the session server's error log says why,
// and nothing falls back to the vault's plain port.
TEST_F(TunnelRoadTest, AVaultCertificateNotVouchedForOrRevokedIsRefused) {
  const auto crl_server = pki_.ServeCrl();
  const struct {
    const char* why;
    const char* cert;
    const char* trust_list;
    std::string reason;  // in the logon's message and in the error log
    std::string logged;  // in the error log besides
  } cases[] = {
      {"a trust list of another CA", "vault.pem", "other-ca.pem",
       "unable to get local issuer certificate, Code: 20", "(verify result 20)"},
      {"a certificate its CRL revokes", "revoked.pem", "ca.pem", "certificate revoked, Code: 23",
       "(verify result 23)"},
      {"a certificate of another host", "elsewhere.pem", "ca.pem", "IP address mismatch, Code: 64",
       "(verify result 64)"},
      {"an expired certificate", "expired.pem", "ca.pem", "certificate has expired, Code: 10",
       "(verify result 10)"},
      {"a CRL server that does not answer", "crl-down.pem", "ca.pem",
       "unable to get certificate CRL; CRL: ", "(verify result 3); CRL: "},
      {"a trust list that is not there", "vault.pem", "absent.pem",
       "the trust list " + pki_.File("absent.pem") + " cannot be read",
       "TLS connection to 127.0.0.2 failed: TLSInit::SSL_CTX_load_verify_locations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Start(c.cert, c.trust_list);
    const RunResult logon = LogOn();
    EXPECT_EQ(logon.exit_code, 255);
    EXPECT_NE(logon.err.find("QELCM072E Vault certificate verification failed.\n(Reason: "),
              std::string::npos)
        << logon.err;
    EXPECT_NE(logon.err.find(c.reason), std::string::npos) << logon.err;
    EXPECT_EQ(logon.err.find("QELCM020S"), std::string::npos) << logon.err;
    const std::string reason_logged = c.reason.substr(0, c.reason.find(", Code: "));
    EXPECT_NE(ErrorLog().find(reason_logged), std::string::npos) << ErrorLog();
    EXPECT_NE(ErrorLog().find(c.logged), std::string::npos) << ErrorLog();
    EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
    TearDown();
    capture_ = -1;
  }
}

// A TLS failure that is no certificate refusal (a vault that offers only a protocol version or
// ciphers the tunnel does not take, here `openssl s_server` on the vault's TLS port; a handshake
// the vault breaks off, here the relay cutting it at the vault's first bytes) keeps QELCM020S
// and says what the TLS layer reported, rather than only that the vault is unavailable.
TEST_F(TunnelRoadTest, ATlsFailureOtherThanTheCertificateSaysWhatTheTlsLayerReported) {
  const struct {
    const char* why;
    std::vector<std::string> server_options;  // none: the relay breaks the handshake off
    const char* reason;
  } cases[] = {
      {"a vault of TLS 1.3 only", {"-tls1_3"}, "tlsv1 alert protocol version"},
      {"a vault of ciphers the tunnel does not take",
       {"-tls1_2", "-cipher", "AES128-SHA"},
       "sslv3 alert handshake failure"},
      {"a vault that breaks the handshake off", {}, "Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::unique_ptr<testpki::ChildProcess> server;
    const bool relayed = c.server_options.empty();
    uint16_t server_port = 0;
    if (!relayed) {
      server_port = static_cast<uint16_t>(testpki::FreePort());
      std::vector<std::string> argv = {"openssl", "s_server",
                                       "-accept", std::to_string(server_port),
                                       "-cert",   pki_.File("vault.pem"),
                                       "-key",    pki_.File("vault.key"),
                                       "-quiet"};
      argv.insert(argv.end(), c.server_options.begin(), c.server_options.end());
      server = std::make_unique<testpki::ChildProcess>(argv);
      NB_REQUIRE_PEER("openssl", testpeer::Installed("openssl"),
                      server->WhyNotListening(server_port));
    }
    Start("vault.pem", "ca.pem", relayed, "127.0.0.2", server_port);
    if (relayed) {
      relay_->CutAfter(0);
    }
    const RunResult logon = LogOn();
    EXPECT_EQ(logon.exit_code, 255);
    EXPECT_NE(logon.err.find("QELCM020S"), std::string::npos) << logon.err;
    EXPECT_NE(logon.err.find("(Reason: TLS handshake failed: " + std::string(c.reason)),
              std::string::npos)
        << logon.err;
    EXPECT_EQ(logon.err.find("QELCM072E"), std::string::npos) << logon.err;
    EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
    TearDown();
    capture_ = -1;
  }
}

// A vault given by host name is checked by that name, which the ClientHello carries as the
// server name: a certificate that names it by DNS only is taken, one for another name is not.
TEST_F(TunnelRoadTest, AVaultNamedByHostNameIsCheckedAndAskedForByThatName) {
  Start("localhost.pem", "ca.pem", false, "localhost");
  const RunResult logon = LogOn();
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  TearDown();

  Start("other-name.pem", "ca.pem", false, "localhost");
  const RunResult refused = LogOn();
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("QELCM072E"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("hostname mismatch"), std::string::npos) << refused.err;
  TearDown();

  // The vault's TLS port is the test's own listener: what the tunnel sends first is the
  // ClientHello, with the name in its server-name extension.
  uint16_t hello_port = 0;
  const int hello = testsupport::ListenOn("127.0.0.1", 0, &hello_port);
  ASSERT_GE(hello, 0);
  std::string first_bytes;
  std::thread reader([&] {
    pollfd p{hello, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) {
      return;
    }
    const int fd = ::accept4(hello, nullptr, nullptr, SOCK_CLOEXEC);
    char buf[4096];
    pollfd q{fd, POLLIN, 0};
    if (::poll(&q, 1, 10000) > 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        first_bytes.assign(buf, static_cast<size_t>(n));
      }
    }
    ::close(fd);
  });
  Start("localhost.pem", "ca.pem", false, "localhost", hello_port);
  EXPECT_EQ(LogOn().exit_code, 255);
  reader.join();
  ::close(hello);
  ASSERT_GE(first_bytes.size(), 6u) << "no ClientHello came";
  EXPECT_EQ(first_bytes[0], '\x16') << "not a TLS handshake record";
  EXPECT_NE(first_bytes.find("localhost"), std::string::npos)
      << "no server name in the ClientHello";
}

// Two vaults with a TLS port on one local port: the tunnel is the first one's, and a logon to
// the second fails with a message that says so instead of reaching the first vault.
TEST_F(TunnelRoadTest, ASecondVaultOnTheTunnelsPortNeverReachesTheFirst) {
  Start("vault.pem", "ca.pem");
  road_->Write("other.ini", "Vault=Other\nAddress=127.0.0.3\nPort=" + std::to_string(vault_port_) +
                                "\nTLSPort=" + std::to_string(FreePort("127.0.0.3")) +
                                "\nCTLFileName=" + pki_.File("other-ca.pem") + "\nTimeout=10\n");
  road_->Ok({"DEFINEFROMFILE", "PARMFILE=other.ini"}, road_->dir());
  const RunResult other =
      road_->Dorix({"LOGON", "VAULT=Other", "USER=demo"}, road_->dir(), password_);
  EXPECT_EQ(other.exit_code, 255);
  EXPECT_NE(
      other.err.find("the TLS tunnel of this session on 127.0.0.1:" + std::to_string(vault_port_) +
                     " relays to another vault defined with the same port"),
      std::string::npos)
      << other.err;
  EXPECT_NE(ErrorLog().find("Vault [Other] has the local port 127.0.0.1:" +
                            std::to_string(vault_port_) + " of the TLS tunnel of vault [Demo]"),
            std::string::npos)
      << ErrorLog();
  // The first vault still goes through its own tunnel.
  const RunResult logon = LogOn();
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
}

// A vault without a TLS port defined at an address that leads to 127.0.0.1 (by name, with
// leading zeros, or 0.0.0.0, which connects to this machine) and the tunnel's local port would
// reach the tunnel's vault through the tunnel: its logon is refused, naming both vaults, and the
// tunnel's vault is not touched.
TEST_F(TunnelRoadTest, APlainVaultOnTheTunnelsLocalPortNeverReachesTheTunnelsVault) {
  Start("vault.pem", "ca.pem");
  const std::string port = std::to_string(vault_port_);
  const RunResult first = LogOn();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  const struct {
    const char* name;
    const char* address;
  } kPlainVaults[] = {
      {"PlainAddress", "127.0.0.1"},
      {"PlainName", "localhost"},
      {"PlainZeros", "127.000.000.001"},
      {"PlainAny", "0.0.0.0"},
  };
  for (const auto& [name, address] : kPlainVaults) {
    SCOPED_TRACE(address);
    road_->Ok(
        {"DEFINE", std::string("VAULT=") + name, std::string("ADDRESS=") + address, "PORT=" + port},
        road_->dir());
    const RunResult plain =
        road_->Dorix({"LOGON", std::string("VAULT=") + name, "USER=demo"}, road_->dir(), password_);
    EXPECT_EQ(plain.exit_code, 255);
    EXPECT_NE(plain.err.find(std::string("NBSVM045E Vault [") + name +
                             "] is defined without a TLS port at 127.0.0.1:" + port +
                             ", where the TLS tunnel of vault [Demo] listens"),
              std::string::npos)
        << plain.err;
    EXPECT_EQ(plain.err.find("QELTS515E"), std::string::npos) << plain.err;
  }
  // An address list whose logon would walk on from a first address where nothing listens.
  road_->Write("list.ini", "Vault=PlainList\nAddress=127.0.0.2,127.0.0.1\nPort=" + port +
                               "\nTimeout=2\n");
  road_->Ok({"DEFINEFROMFILE", "VAULT=PlainList", "PARMFILE=list.ini"}, road_->dir());
  const RunResult listed =
      road_->Dorix({"LOGON", "VAULT=PlainList", "USER=demo"}, road_->dir(), password_);
  EXPECT_EQ(listed.exit_code, 255);
  EXPECT_NE(listed.err.find("NBSVM045E Vault [PlainList]"), std::string::npos) << listed.err;
  EXPECT_EQ(listed.err.find("QELTS515E"), std::string::npos) << listed.err;
  // The tunnel's vault kept its one session: the refused logons never reached it.
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
}

// A definition from a file that names another vault fails and leaves no tunnel behind: a later
// vault of that name with the same local port gets the tunnel and reaches its own vault (another
// emulator, with a safe of its own), never the first one's. The first name defined again with
// its file corrected is then another vault on the tunnel's port, and is refused.
TEST_F(TunnelRoadTest, AFailedDefinitionsTunnelNeverCarriesAnotherVaultsSession) {
  ASSERT_NO_FATAL_FAILURE(Launch("vault.pem", "ca.pem"));
  const std::string third = road_->Read(road_->dir() + "/vault.ini");
  std::string misnamed = third;
  misnamed.replace(misnamed.find("Vault=Demo"), 10, "Vault=Other");
  road_->Write("a.ini", misnamed);
  const RunResult failed =
      road_->Dorix({"DEFINEFROMFILE", "VAULT=Third", "PARMFILE=a.ini"}, road_->dir());
  EXPECT_EQ(failed.exit_code, 255);
  EXPECT_NE(failed.err.find("NBSVM001W"), std::string::npos) << failed.err;

  // The other vault answers TLS on 127.0.0.9 with a certificate for that address.
  const uint16_t other_tls_port = FreePort("127.0.0.9");
  DorixRoad other_vault("user demo password=Demo-Pw-1 safes-admin\nsafe Elsewhere\n"
                        "owner Elsewhere demo permissions=all\n",
                        {"--tls-port", std::to_string(other_tls_port), "--tls-address", "127.0.0.9",
                         "--tls-cert", pki_.File("elsewhere.pem"), "--tls-key",
                         pki_.File("vault.key")});
  road_->Write("b.ini", "Vault=Other\nAddress=127.0.0.9\nPort=" + std::to_string(vault_port_) +
                            "\nTLSPort=" + std::to_string(other_tls_port) +
                            "\nCTLFileName=" + pki_.File("ca.pem") + "\nTimeout=10\n");
  road_->Ok({"DEFINEFROMFILE", "VAULT=Other", "PARMFILE=b.ini"}, road_->dir());
  const RunResult other =
      road_->Dorix({"LOGON", "VAULT=Other", "USER=demo"}, road_->dir(), password_);
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Elsewhere\n\n");
  road_->Ok({"LOGOFF"}, road_->dir());

  std::string corrected = third;
  corrected.replace(corrected.find("Vault=Demo"), 10, "Vault=Third");
  road_->Write("a.ini", corrected);
  road_->Ok({"DEFINEFROMFILE", "VAULT=Third", "PARMFILE=a.ini"}, road_->dir());
  const RunResult refused =
      road_->Dorix({"LOGON", "VAULT=Third", "USER=demo"}, road_->dir(), password_);
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("relays to another vault defined with the same port"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
  // The session ends before the other vault: its pooled connections to that one close with it.
  EXPECT_EQ(road_->Dorix({"TERM"}).exit_code, 0);
}

// Right after TERM another session (another id) defines the same vault: the ended server gave
// the tunnel's port up before it answered TERM, and the new session logs on through its own
// tunnel.
TEST_F(TunnelRoadTest, ASessionStartedRightAfterTermGetsTheTunnelsPort) {
  Start("vault.pem", "ca.pem");
  ASSERT_EQ(LogOn().exit_code, 0);
  DorixRoad next(kSeed);
  next.Write("vault.ini", road_->Read(road_->dir() + "/vault.ini"));
  const std::string password = next.Write("password", "Demo-Pw-1\n");
  ASSERT_EQ(road_->Dorix({"TERM"}).exit_code, 0);
  ASSERT_EQ(next.Dorix({"INIT"}).exit_code, 0);
  next.Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, next.dir());
  const RunResult logon = next.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, next.dir(), password);
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  EXPECT_EQ(next.Ok({"SAFESLIST", "OUTPUT (NAME)"}, next.dir()), "Demo\n\n");
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
}

// TERM of a session logged on through the tunnel ends its server at once, the tunnel's
// relayed connections with it: they used to notice the stop only when their 5-second wait for
// data ran out, and a new server of the same id (an INIT right after the TERM) waited for them,
// and gave up when the ending took longer than its own 5 seconds. The lock file, which goes
// with the server, is gone well before that wait would have run out.
TEST_F(TunnelRoadTest, TermEndsTheServerAndItsRelayedConnectionsAtOnce) {
  Start("vault.pem", "ca.pem");
  ASSERT_EQ(LogOn().exit_code, 0);
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  const std::string lock = road_->dir() + "/run/dorix/DORIX_PIPE" + road_->session_id() + ".lock";
  ASSERT_TRUE(std::filesystem::exists(lock));
  ASSERT_EQ(road_->Dorix({"TERM"}).exit_code, 0);
  struct stat st;
  for (int i = 0; i < 100 && ::lstat(lock.c_str(), &st) == 0; ++i) {
    ::usleep(20 * 1000);
  }
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the server was still ending 2 seconds later";
  ASSERT_EQ(road_->Dorix({"INIT"}).exit_code, 0);
  road_->Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road_->dir());
  ASSERT_EQ(LogOn().exit_code, 0);
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
}

// The vault's TLS port takes the connection and never answers the handshake (a peer that is no
// TLS server, a stalled one): the logon fails at the vault's timeout, and the tunnel's
// connection gives the handshake up then too, so that TERM ends the server. The handshake used
// to wait for ever: the server answered TERM and never ended, and its id stayed in use.
TEST_F(TunnelRoadTest, AHandshakeThatNeverAnswersIsGivenUpAndTermEndsTheServer) {
  uint16_t silent_port = 0;
  const int silent = testsupport::ListenOn("127.0.0.2", 0, &silent_port);
  ASSERT_GE(silent, 0);
  ASSERT_NO_FATAL_FAILURE(Launch("vault.pem", "ca.pem", false, "127.0.0.2", silent_port));
  std::string ini = road_->Read(road_->dir() + "/vault.ini");
  ini.replace(ini.find("Timeout=10"), 10, "Timeout=2");
  road_->Write("vault.ini", ini);
  road_->Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road_->dir());
  const RunResult logon = LogOn();
  EXPECT_EQ(logon.exit_code, 255);
  // The logon's own time runs out first, or the tunnel's handshake, a moment after it began.
  EXPECT_TRUE(logon.err.find("QELCM012S") != std::string::npos ||
              logon.err.find("TLS handshake failed") != std::string::npos)
      << logon.err;
  ASSERT_EQ(road_->Dorix({"TERM"}).exit_code, 0);
  const std::string lock = road_->dir() + "/run/dorix/DORIX_PIPE" + road_->session_id() + ".lock";
  struct stat st;
  for (int i = 0; i < 500 && ::lstat(lock.c_str(), &st) == 0; ++i) {
    ::usleep(20 * 1000);
  }
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the server did not end";
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
  ::close(silent);
}

// A trust list that is no regular file (a FIFO that nobody writes, a folder) or larger than a
// trust list may be (16 MB) is refused when the vault is defined from its file, naming the list
// and why, at once: the tunnel's open of a FIFO used to hold its connection, and the session
// layer with it, for good, and a large list was read whole. A list that becomes such a file after
// the definition is refused by the tunnel at the logon, as a list that cannot be read, and the
// server still ends on TERM.
TEST_F(TunnelRoadTest, ATrustListThatIsNoRegularFileOrTooLargeIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(pki_.File("fifo.pem").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(pki_.File("folder.pem").c_str(), 0700), 0);
  std::ofstream(pki_.File("big.pem"), std::ios::binary).close();
  std::filesystem::resize_file(pki_.File("big.pem"), 100u << 20);
  const std::string not_regular = "is not a regular file";
  const std::string too_large = "is larger than 16 MB, the most a trust list may hold";
  const struct {
    const char* list;
    const std::string& why;
  } kCases[] = {{"fifo.pem", not_regular}, {"folder.pem", not_regular}, {"big.pem", too_large}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    ASSERT_NO_FATAL_FAILURE(Launch("vault.pem", c.list));
    const auto start = std::chrono::steady_clock::now();
    const RunResult defined = road_->Dorix({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road_->dir());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(defined.exit_code, 255);
    EXPECT_NE(
        defined.err.find("The certificate trust list file " + pki_.File(c.list) + " " + c.why),
        std::string::npos)
        << defined.err;
    TearDown();
  }

  // Defined with a good list, which then is swapped for a FIFO.
  const std::string swapped = pki_.File("swapped.pem");
  std::filesystem::copy_file(pki_.File("ca.pem"), swapped);
  ASSERT_NO_FATAL_FAILURE(Start("vault.pem", "swapped.pem"));
  ASSERT_EQ(::unlink(swapped.c_str()), 0);
  ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  const RunResult logon = LogOn();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(logon.exit_code, 255);
  const std::string refused =
      "QELCM072E Vault certificate verification failed.\n(Reason: the trust list " + swapped;
  EXPECT_NE(logon.err.find(refused + " is not a regular file"), std::string::npos) << logon.err;
  ASSERT_EQ(road_->Dorix({"TERM"}).exit_code, 0);
  EXPECT_TRUE(ServerGoneWithin(5)) << "the server did not end";
}

// The vault's TLS port takes the connection and never answers the handshake: the logon says
// that the TLS handshake with the vault's TLS port got no answer, not only that the time ran
// out, whichever of the logon's and the tunnel's waits ends first.
TEST_F(TunnelRoadTest, AHandshakeThatGetsNoAnswerIsNamed) {
  uint16_t silent_port = 0;
  const int silent = testsupport::ListenOn("127.0.0.2", 0, &silent_port);
  ASSERT_GE(silent, 0);
  ASSERT_NO_FATAL_FAILURE(StartWithTimeout("vault.pem", "ca.pem", 2, silent_port));
  const RunResult logon = LogOn();
  EXPECT_EQ(logon.exit_code, 255);
  EXPECT_NE(logon.err.find("the TLS handshake with the vault's TLS port 127.0.0.2:" +
                           std::to_string(silent_port) + " got no answer within 2 seconds"),
            std::string::npos)
      << logon.err;
  ASSERT_EQ(road_->Dorix({"TERM"}).exit_code, 0);
  EXPECT_TRUE(ServerGoneWithin(10)) << "the server did not end";
  ::close(silent);
}

// The vault's certificate names a CRL distribution point that takes the connection and never
// answers: the tunnel's connection waits there for the download's 30 seconds, and the session
// layer cannot end before it. TERM still means that the server ends: within the time a new
// server of the id waits for an ending one, the old one is gone with its lock (saying so in its
// error log), and an INIT of the id starts the session anew.
TEST_F(TunnelRoadTest, TermEndsAServerWhoseSessionLayerCannotEnd) {
  const int silent_crl = testsupport::ListenOn("127.0.0.1", pki_.SilentCrlPort(), nullptr);
  ASSERT_GE(silent_crl, 0);
  ASSERT_NO_FATAL_FAILURE(StartWithTimeout("crl-silent.pem", "ca.pem", 2));
  const RunResult logon = LogOn();
  EXPECT_EQ(logon.exit_code, 255);
  // The vault answered the handshake; what never answers is the CRL's server.
  EXPECT_EQ(logon.err.find("got no answer"), std::string::npos) << logon.err;
  ASSERT_EQ(road_->Dorix({"TERM"}).exit_code, 0);
  EXPECT_TRUE(ServerGoneWithin(10)) << "the server did not end";
  EXPECT_NE(ErrorLog().find("Session server ended without its session layer"), std::string::npos)
      << ErrorLog();
  const RunResult init = road_->Dorix({"INIT"});
  EXPECT_EQ(init.exit_code, 0) << init.err;
  ::close(silent_crl);
}

// Another process holds the tunnel's port when the vault is defined: the logon says so, and
// once the port is free the next logon starts the tunnel and goes through it.
TEST_F(TunnelRoadTest, ATunnelPortHeldByAnotherProcessIsNamedAndTakenOnceFree) {
  ASSERT_NO_FATAL_FAILURE(Launch("vault.pem", "ca.pem"));
  const int holder = testsupport::ListenOn("127.0.0.1", vault_port_, nullptr);
  ASSERT_GE(holder, 0);
  road_->Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road_->dir());
  const RunResult held = LogOn();
  EXPECT_EQ(held.exit_code, 255);
  EXPECT_NE(held.err.find("no TLS tunnel of this session listens on 127.0.0.1:" +
                          std::to_string(vault_port_) + ": another process holds that port"),
            std::string::npos)
      << held.err;
  EXPECT_FALSE(SomeoneConnected(holder)) << "the session went to a listener not ours";
  ::close(holder);
  const RunResult logon = LogOn();
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
}

// A connection to the tunnel's port from another process is closed without anything relayed to
// the vault, and logged; the session server's own connections go on through.
TEST_F(TunnelRoadTest, TheTunnelRelaysOnlyTheSessionServersOwnConnections) {
  Start("vault.pem", "ca.pem", true);
  const int intruder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(vault_port_);
  where.sin_addr.s_addr = inet_addr("127.0.0.1");
  ASSERT_EQ(::connect(intruder, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  // The tunnel may close the stranger's connection before these bytes go out: then the send
  // fails, and the connection is closed all the same.
  (void)::send(intruder, "hello", 5, MSG_NOSIGNAL);
  pollfd p{intruder, POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 10000), 0) << "the tunnel kept the connection open";
  char buf[64];
  EXPECT_LE(::recv(intruder, buf, sizeof buf, 0), 0) << "the tunnel answered a stranger";
  ::close(intruder);
  EXPECT_EQ(relay_->Accepted(), 0) << "the tunnel relayed a stranger's connection to the vault";
  EXPECT_NE(ErrorLog().find("Tunnel refused the connection from 127.0.0.1:"), std::string::npos)
      << ErrorLog();
  const RunResult logon = LogOn();
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  EXPECT_GT(relay_->Accepted(), 0);
}

// The private temporary folder, where a downloaded CRL goes, is refused when it is not the
// user's own with mode 0700 (here: open to everyone): the logon says which folder and that
// TMPDIR names another one; with a folder of the user's own the same vault is taken.
TEST_F(TunnelRoadTest, ARefusedPrivateTemporaryFolderIsNamedWithItsRemedy) {
  const auto crl_server = pki_.ServeCrl();
  testpki::TempFolder tmp;
  const std::string own = tmp.File("dorix-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
  // The session server (and what it starts) takes TMPDIR from the statements' environment.
  struct ScopedTmpdir {
    explicit ScopedTmpdir(const std::string& dir) {
      if (const char* old = std::getenv("TMPDIR")) {
        saved = old;
        had = true;
      }
      ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpdir() {
      if (had) {
        ::setenv("TMPDIR", saved.c_str(), 1);
      } else {
        ::unsetenv("TMPDIR");
      }
    }
    std::string saved;
    bool had = false;
  } tmpdir(tmp.Path());
  Start("listed.pem", "ca.pem");
  const RunResult refused = LogOn();
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("QELCM072E"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("the private temporary folder " + own + "/ is refused"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("set TMPDIR"), std::string::npos) << refused.err;
  TearDown();
  ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
  Start("listed.pem", "ca.pem");
  const RunResult logon = LogOn();
  EXPECT_EQ(logon.exit_code, 0) << logon.err;
  TearDown();
}

// The tunnel's far side is cut in the middle of a 16 MiB retrieve: the retrieve fails with a
// coded message, leaves no partial file as the retrieved one, and the same statement afterwards
// brings the whole file.
TEST_F(TunnelRoadTest, ARetrieveCutOnTheFarSideFailsClearlyAndRunsAgain) {
  Start("vault.pem", "ca.pem", true);
  const RunResult logon = LogOn();
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  const std::string big = BigFile();
  std::filesystem::create_directories(road_->dir() + "/out");
  road_->Write("big.bin", big);
  road_->Ok({"OPENSAFE", "SAFE=Demo"}, road_->dir());
  road_->Ok({"STOREFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=."}, road_->dir());
  relay_->CutAfter(4u << 20);
  const RunResult cut =
      road_->Dorix({"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"}, road_->dir());
  EXPECT_EQ(relay_->Cuts(), 1);
  EXPECT_EQ(cut.exit_code, 255);
  EXPECT_NE(cut.err.find("QELTS805E The data connection failed"), std::string::npos) << cut.err;
  EXPECT_FALSE(std::filesystem::exists(road_->dir() + "/out/big.bin"))
      << "a cut retrieve left a file behind as if retrieved";
  road_->Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=big.bin", "LOCALFOLDER=out"}, road_->dir());
  EXPECT_TRUE(road_->Read(road_->dir() + "/out/big.bin") == big) << "the retrieved file differs";
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
}

}  // namespace
