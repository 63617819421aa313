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
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TSPKI/TestPki.h"
#include "TSPKI/TestProcess.h"
#include "tests/e2e/DorixRoadSupport.h"
#include "testsupport/LoopbackPort.h"

namespace {

constexpr char kSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo\n"
    "owner Demo demo permissions=all\n";

// A listening socket on |address| at a free port; the port through |out_port|.
int ListenOn(const char* address, uint16_t* out_port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = inet_addr(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof where;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &len);
  *out_port = ntohs(where.sin_port);
  return fd;
}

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
  const int foreign = ListenOn("127.0.0.1", &local_port);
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
// has sent that many more bytes; then it is disarmed.
class CuttingRelay {
 public:
  CuttingRelay(uint16_t to_port) : to_port_(to_port) {
    listener_ = ListenOn("127.0.0.2", &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~CuttingRelay() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  void CutAfter(int64_t bytes) { cut_after_ = bytes; }
  int Cuts() const { return cuts_.load(); }

 private:
  void Run() {
    std::vector<std::thread> pumps;
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      const int near = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int far = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in where{};
      where.sin_family = AF_INET;
      where.sin_port = htons(to_port_);
      where.sin_addr.s_addr = inet_addr("127.0.0.2");
      if (near < 0 || ::connect(far, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(near);
        ::close(far);
        continue;
      }
      pumps.emplace_back([this, near, far] { Pump(near, far); });
    }
    for (std::thread& t : pumps) {
      t.join();
    }
  }
  void Pump(int near, int far) {
    char buf[65536];
    pollfd fds[2] = {{near, POLLIN, 0}, {far, POLLIN, 0}};
    bool open = true;
    while (open && !stop_) {
      if (::poll(fds, 2, 100) <= 0) {
        continue;
      }
      for (int i = 0; i < 2 && open; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
          continue;
        }
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        if (i == 1) {
          const int64_t left = cut_after_.load();
          if (left >= 0 && left < n) {
            cut_after_ = -1;
            ++cuts_;
            open = false;
            break;
          }
          if (left >= 0) {
            cut_after_ = left - n;
          }
        }
        const int to = i == 0 ? far : near;
        for (ssize_t at = 0; at < n;) {
          const ssize_t sent = ::send(to, buf + at, static_cast<size_t>(n - at), MSG_NOSIGNAL);
          if (sent <= 0) {
            open = false;
            break;
          }
          at += sent;
        }
      }
    }
    for (const int fd : {near, far}) {
      linger abortive{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      ::close(fd);
    }
  }

  uint16_t to_port_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> cut_after_{-1};
  std::atomic<int> cuts_{0};
  std::thread thread_;
};

// The vault's certificates, key and trust lists, in a folder of their own: "vault.pem" for
// 127.0.0.2, "revoked.pem" for the same address with a CRL distribution point on loopback whose
// list (served by `python3 -m http.server`) revokes it.
class VaultPki {
 public:
  VaultPki() {
    using testpki::TestPki;
    key_ = TestPki::NewRsaKey(2048);
    crl_port_ = FreePort("127.0.0.1");
    std::ofstream(dir_.File("ca.crl"), std::ios::binary) << TestPki::Shared().MakeCrl({0x6666});
    for (const auto& [name, serial] : {std::pair{"vault", 0x4242}, std::pair{"revoked", 0x6666}}) {
      testpki::CertProfile profile;
      profile.subject = std::string("CN=") + name + ".test";
      profile.serial = static_cast<uint64_t>(serial);
      profile.ip_addresses = {"127.0.0.2"};
      if (serial == 0x6666) {
        profile.crl_points = {"URI:http://127.0.0.1:" + std::to_string(crl_port_) + "/ca.crl"};
      }
      auto cert = TestPki::Shared().Issue(profile, key_.get());
      TestPki::WritePem(dir_.File(std::string(name) + ".pem"), {cert.get()});
    }
    TestPki::WriteKey(dir_.File("vault.key"), key_.get());
    TestPki::WritePem(dir_.File("ca.pem"), {TestPki::Shared().Ca()});
    TestPki::WritePem(dir_.File("other-ca.pem"), {TestPki::Shared().SelfSigned()});
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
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
    }
  }
  // The emulator answering TLS with the certificate |cert|; the session's vault trusts
  // |trust_list|.
  // |vault_address| is where the emulator's own port listens.
  void Start(const std::string& cert, const std::string& trust_list, bool relayed = false,
             const std::string& vault_address = "127.0.0.1") {
    tls_port_ = FreePort("127.0.0.2");
    // The tunnel listens on 127.0.0.1 at the vault's port: a port free on 127.0.0.2 is no use
    // when some other listener already holds it on 127.0.0.1.
    for (int attempt = 0; attempt < 20; ++attempt) {
      capture_ = ListenOn("127.0.0.2", &vault_port_);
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
                                        "127.0.0.2", "--tls-cert", pki_.File(cert), "--tls-key",
                                        pki_.File("vault.key"), "--address", vault_address});
    password_ = road_->Write("password", "Demo-Pw-1\n");
    if (relayed) {
      relay_ = std::make_unique<CuttingRelay>(tls_port_);
    }
    const uint16_t defined_tls_port = relayed ? relay_->port() : tls_port_;
    road_->Write("vault.ini", "Vault=Demo\nAddress=127.0.0.2\nPort=" + std::to_string(vault_port_) +
                                  "\nTLSPort=" + std::to_string(defined_tls_port) +
                                  "\nCTLFileName=" + pki_.File(trust_list) + "\nTimeout=10\n");
    ASSERT_EQ(road_->Dorix({"INIT"}).exit_code, 0);
    road_->Ok({"DEFINEFROMFILE", "PARMFILE=vault.ini"}, road_->dir());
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
  Start("vault.pem", "ca.pem", false, "127.0.0.2");
  const RunResult logon = LogOn();
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  EXPECT_EQ(road_->Ok({"SAFESLIST", "OUTPUT (NAME)"}, road_->dir()), "Demo\n\n");
  EXPECT_EQ(road_->Dorix({"TERM"}).exit_code, 0);
  EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
}

// The tunnel refuses a vault whose certificate does not chain to the vault's trust list, and one
// that its CRL revokes: the logon fails, the session server's error log says why, and nothing
// falls back to the vault's plain port.
TEST_F(TunnelRoadTest, AVaultCertificateNotVouchedForOrRevokedIsRefused) {
  const auto crl_server = pki_.ServeCrl();
  const struct {
    const char* why;
    const char* cert;
    const char* trust_list;
  } cases[] = {
      {"a trust list of another CA", "vault.pem", "other-ca.pem"},
      {"a certificate its CRL revokes", "revoked.pem", "ca.pem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Start(c.cert, c.trust_list);
    const RunResult logon = LogOn();
    EXPECT_EQ(logon.exit_code, 255);
    EXPECT_NE(logon.err.find("QELCM020S"), std::string::npos) << logon.err;
    EXPECT_NE(ErrorLog().find("SSL_Connect"), std::string::npos) << ErrorLog();
    EXPECT_FALSE(SomeoneConnected(capture_)) << "the vault's plain port saw a connection";
    TearDown();
    capture_ = -1;
  }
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
