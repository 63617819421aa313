#include "TSPKI/tspki_crl.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TSPKI/TLSConnection.h"
#include "TSPKI/TestPki.h"
#include "TSPKI/TestProcess.h"
#include "testsupport/TestPeer.h"
#include "TSPKI/tspki_store.h"
#include "platform/nbos_file.h"

namespace {

using testpki::CertProfile;
using testpki::ChildProcess;
using testpki::TempFolder;
using testpki::TestPki;

using testpki::Pki;

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A loopback server that answers one request with |pieces| (a gap of |gap_ms| between them),
// then closes, or holds the connection open while |stall| until it goes.
class ScriptedServer {
 public:
  ScriptedServer(std::vector<std::string> pieces, int gap_ms = 0, bool stall = false)
      : pieces_(std::move(pieces)), gap_ms_(gap_ms), stall_(stall) {
    listener_ = testpki::ListenLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string Url(const std::string& path = "/ca.crl") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string Request() const { return request_; }

 private:
  void Serve() {
    pollfd waiter{listener_, POLLIN, 0};
    while (!stop_ && poll(&waiter, 1, 50) == 0) {
    }
    if (stop_) {
      return;
    }
    const int fd = accept(listener_, nullptr, nullptr);
    char buf[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(fd, buf, sizeof(buf), 0);
      if (got <= 0) {
        break;
      }
      request_.append(buf, static_cast<size_t>(got));
    }
    for (const std::string& piece : pieces_) {
      if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms_));
    }
    while (stall_ && !stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fd);
  }
  std::vector<std::string> pieces_;
  int gap_ms_;
  bool stall_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string request_;
  std::thread thread_;
};

class HttpGetTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = HttpGetGetLimits(); }
  void TearDown() override { HttpGetSetLimits(saved_); }
  int Get(const std::string& url, const std::string& out) {
    msg_[0] = '\0';
    return HttpGetToFile(url.c_str(), out.c_str(), msg_, sizeof(msg_));
  }
  std::string Msg() const { return msg_; }
  TempFolder dir_;
  char msg_[TSPKI_CRL_MSG_SIZE];
  HttpGetLimits saved_;
};

TEST_F(HttpGetTest, StoresTheBodyOfA200AndSendsTheRequestLines) {
  ScriptedServer server({"HTTP/1.0 200 OK\r\nContent-Type: x\r\n\r", "\nBODY-", "REST"}, 30);
  const std::string out = dir_.File("a.crl");
  ASSERT_EQ(Get(server.Url("/path/ca.crl"), out), 0) << Msg();
  // The blank line split across two pieces still ends the header; the body is whole.
  EXPECT_EQ(testpki::ReadFileText(out), "BODY-REST");
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(server.Request(),
            "GET /path/ca.crl HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: http_get\r\n"
            "Accept: */*\r\nAccept-Encoding: \r\nAccept-Language: en, *\r\n"
            "Accept-Charset: iso-8859-1,*,utf-8\r\n\r\n");
}

TEST_F(HttpGetTest, FailuresGiveTheirCodesAndMessages) {
  HttpGetLimits limits;
  limits.receive_timeout_ms = 300;
  limits.max_body_bytes = 64 * 1024;
  HttpGetSetLimits(limits);
  ScriptedServer not_found({"HTTP/1.0 404 Not Found\r\n\r\ngone"});
  ScriptedServer no_status({"garbage without a status"});
  ScriptedServer stalls({"HTTP/1.0 200 OK\r\n"}, 0, true);
  ScriptedServer stalls_in_body({"HTTP/1.0 200 OK\r\n\r\npart"}, 0, true);
  ScriptedServer too_much({"HTTP/1.0 200 OK\r\n\r\n", std::string(40000, 'x'),
                           std::string(40000, 'x')});
  const int refused_port = testpki::FreePort();
  const struct {
    const char* name;
    std::string url;
    int rc;
    const char* message;
  } kCases[] = {
      {"404", not_found.Url(), 404, "NBHTTP02S Could not get HTTP url requested."},
      {"no status line", no_status.Url(), -1, "NBHTTP01S"},
      {"stalls in the header", stalls.Url(), -3, "NBHTTP16S"},
      {"stalls in the body", stalls_in_body.Url(), -3, "NBHTTP16S"},
      {"sends too much", too_much.Url(), -3, "NBHTTP17S"},
      {"empty URL", "", -2, "NBHTTP03S Empty URL was specified.\n"},
      {"secure scheme", "https://127.0.0.1/ca.crl", -2, "NBHTTP04S Can't handle Non-HTTP URL"},
      {"unresolvable host", "http://no-such-host.invalid/ca.crl", -2, "NBHTTP10S"},
      {"refused connection", "http://127.0.0.1:" + std::to_string(refused_port) + "/", -3,
       "NBHTTP12S"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(c.url, dir_.File("out" + std::to_string(n++))), c.rc);
    EXPECT_EQ(Msg().rfind(c.message, 0), 0u) << Msg();
    // The time-outs end a stalled server's request well before the default limits would.
    if (std::string(c.message) == "NBHTTP16S") {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
  }
}

TEST_F(HttpGetTest, NeverWritesThroughAnExistingFileOrLink) {
  const std::string victim = dir_.File("victim");
  WriteFile(victim, "keep");
  const std::string link = dir_.File("link");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  for (const std::string& out : {victim, link}) {
    ScriptedServer server({"HTTP/1.0 200 OK\r\n\r\nnew"});
    EXPECT_EQ(Get(server.Url(), out), -4);
    EXPECT_EQ(Msg().rfind("NBHTTP15S Could not open output file", 0), 0u) << Msg();
  }
  EXPECT_EQ(testpki::ReadFileText(victim), "keep");
}

TEST(CdpTest, ReadsTheFirstHttpAddressOfEachPoint) {
  auto key = TestPki::NewRsaKey(1024);
  CertProfile profile;
  profile.crl_points = {"URI:ldap://ldap.test/cn=ca", "URI:HTTP://crl.test/ca.crl"};
  auto cert = Pki().Issue(profile, key.get());
  int count = -1;
  STACK_OF(DIST_POINT)* list = nullptr;
  char msg[TSPKI_CRL_MSG_SIZE] = "";
  ASSERT_EQ(TSPKI_CertGetCDPCount(cert.get(), &count, &list, msg, sizeof(msg)), 1);
  ASSERT_EQ(count, 2);
  char url[TSPKI_CRL_URL_SIZE];
  int kind = 0;
  EXPECT_EQ(TSPKI_CertGetCDPValue(list, 0, url, sizeof(url), &kind, msg, sizeof(msg)), 116);
  EXPECT_STREQ(msg, "CDP not supported (CDP ldap://ldap.test/cn=ca).\n");
  // The scheme is told in any letter case.
  EXPECT_EQ(TSPKI_CertGetCDPValue(list, 1, url, sizeof(url), &kind, msg, sizeof(msg)), 1);
  EXPECT_STREQ(url, "HTTP://crl.test/ca.crl");
  EXPECT_EQ(TSPKI_CertGetCDPValue(list, 2, url, sizeof(url), &kind, msg, sizeof(msg)), -24);
  EXPECT_EQ(TSPKI_CertGetCDPValue(list, -1, url, sizeof(url), &kind, msg, sizeof(msg)), -34);
  EXPECT_EQ(TSPKI_FreeCDPs(&list), 1);
  EXPECT_EQ(list, nullptr);

  ASSERT_EQ(TSPKI_CertGetCDPCount(Pki().Server(), &count, &list, msg, sizeof(msg)), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(TSPKI_CertGetCDPCount(nullptr, &count, &list, msg, sizeof(msg)), -34);
}

TEST(CrlLoadTest, DerAndPemLoadEmptyAndJunkDoNot) {
  TempFolder dir;
  const std::string der = Pki().MakeCrl({7});
  WriteFile(dir.File("der.crl"), der);
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  X509_CRL* parsed = d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size()));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_CRL(bio, parsed);
  char* pem = nullptr;
  const long pem_len = BIO_get_mem_data(bio, &pem);
  WriteFile(dir.File("pem.crl"), std::string(pem, static_cast<size_t>(pem_len)));
  BIO_free(bio);
  X509_CRL_free(parsed);
  WriteFile(dir.File("empty.crl"), "");
  WriteFile(dir.File("junk.crl"), "not a list");
  const struct {
    const char* file;
    int rc;
  } kCases[] = {{"der.crl", 1}, {"pem.crl", 1}, {"empty.crl", 101}, {"absent.crl", 101},
                {"junk.crl", 102}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    X509_CRL* crl = nullptr;
    char msg[TSPKI_CRL_MSG_SIZE] = "";
    EXPECT_EQ(TSPKI_CrlLoadFile(dir.File(c.file).c_str(), &crl, msg, sizeof(msg)), c.rc);
    EXPECT_EQ(crl != nullptr, c.rc == 1);
    X509_CRL_free(crl);
  }
}

std::vector<std::string>* g_logged = nullptr;
void Collect(const char* text, int severity) {
  if (g_logged != nullptr) {
    g_logged->push_back(std::to_string(severity) + ":" + text);
  }
}

// The CRLs of the test CA served by `python3 -m http.server` from a folder of the test.
class CrlCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testpki::FreePort();
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "python3", "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1",
        "--directory", served_.Path()});
    NB_REQUIRE_PEER("python3", testpeer::Installed("python3"),
                    server_->WhyNotListening(port_));
    ASSERT_EQ(TSPKI_StoreOpen(TSPKI_STORE_MEMORY, &trusted_, nullptr, 0), TSPKI_OK);
    ASSERT_EQ(TSPKI_StoreAddCert(trusted_, Pki().Ca()), TSPKI_OK);
    TLSCrl::InstallCallbacks();
    TSPKI_SetCrlLogFunction(Collect);
    g_logged = &logged_;
  }
  void TearDown() override {
    g_logged = nullptr;
    TSPKI_StoreClose(&trusted_);
  }
  std::string Point(const std::string& file) const {
    return "URI:http://127.0.0.1:" + std::to_string(port_) + "/" + file;
  }
  testpki::X509Ptr Cert(uint64_t serial, const std::vector<std::string>& points) {
    CertProfile profile;
    profile.subject = "CN=crl" + std::to_string(serial) + ".test";
    profile.serial = serial;
    profile.crl_points = points;
    return Pki().Issue(profile, key_.get());
  }
  int Verify(X509* cert) {
    int error = -1;
    char msg[256];
    EXPECT_EQ(TSPKI_VerifyCertChain(cert, trusted_, TSPKI_CrlVerifyCallback, &error,
                                    TSPKI_VERIFY_CRL_CHECK, msg, sizeof(msg)),
              TSPKI_OK);
    return error;
  }
  TempFolder served_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
  TSPKI_Store* trusted_ = nullptr;
  testpki::KeyPtr key_ = TestPki::NewRsaKey(1024);
  std::vector<std::string> logged_;
};

TEST_F(CrlCheckTest, DownloadedListDecides) {
  WriteFile(served_.File("ca.crl"), Pki().MakeCrl({0x66}));
  WriteFile(served_.File("old.crl"), Pki().MakeCrl({}, -7200, -3600));
  WriteFile(served_.File("junk.crl"), "junk");
  auto good = Cert(0x65, {Point("ca.crl")});
  auto revoked = Cert(0x66, {Point("ca.crl")});
  auto expired_list = Cert(0x67, {Point("old.crl")});
  auto missing_list = Cert(0x68, {Point("absent.crl")});
  auto junk_list = Cert(0x69, {Point("junk.crl")});
  auto ldap_only = Cert(0x6a, {"URI:ldap://ldap.test/cn=ca"});
  auto no_points = Cert(0x6b, {});
  const struct {
    const char* name;
    X509* cert;
    int error;
    const char* logged;
  } kCases[] = {
      {"listed nowhere", good.get(), 0, ""},
      {"revoked", revoked.get(), 23, ""},
      {"the list has expired", expired_list.get(), 12, "Invalid CRL downloaded"},
      {"the list is absent", missing_list.get(), 3, "NBHTTP02S"},
      {"the list is junk", junk_list.get(), 3, "Error loading CRL from"},
      {"only an LDAP point", ldap_only.get(), 3, "No supported CDP found for certificate.\n"},
      {"no points", no_points.get(), 3, "No supported CDP found for certificate.\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    logged_.clear();
    EXPECT_EQ(Verify(c.cert), c.error);
    std::string all;
    for (const std::string& line : logged_) {
      all += line;
    }
    EXPECT_NE(all.find(c.logged), std::string::npos) << all;
  }
  // Every downloaded file of this process was deleted again.
  char folder[TSPKI_CRL_PATH_SIZE];
  ASSERT_EQ(nbos_get_private_temp_dir(folder, sizeof(folder)), 1);
  char pattern[TSPKI_CRL_PATH_SIZE + 32];
  std::snprintf(pattern, sizeof(pattern), "%sts%05d*.tmp", folder, static_cast<int>(getpid()));
  EXPECT_EQ(nbos_find_first_file(pattern, folder, sizeof(folder)), 0);
}

TEST_F(CrlCheckTest, TlsClientRefusesARevokedServer) {
  WriteFile(served_.File("ca.crl"), Pki().MakeCrl({0x76}));
  TempFolder dir;
  TestPki::WritePem(dir.File("ca.pem"), {Pki().Ca()});
  for (const uint64_t serial : {0x75, 0x76}) {
    SCOPED_TRACE(serial);
    CertProfile profile;
    profile.subject = "CN=localhost";
    profile.serial = serial;
    profile.dns_names = {"localhost"};
    profile.crl_points = {Point("ca.crl")};
    auto cert = Pki().Issue(profile, Pki().ServerKey());
    TestPki::WritePem(dir.File("server.pem"), {cert.get()});
    TestPki::WriteKey(dir.File("server.key"), Pki().ServerKey());
    const int port = testpki::FreePort();
    ChildProcess server({"openssl", "s_server", "-accept", std::to_string(port), "-cert",
                         dir.File("server.pem"), "-key", dir.File("server.key"), "-tls1_2",
                         "-quiet"});
    NB_REQUIRE_PEER("openssl", testpeer::Installed("openssl"), server.WhyNotListening(port));
    TLSClientConnection tls;
    tls.TLSInit("localhost", dir.File("ca.pem"), true);
    TSPKI_SetCrlLogFunction(Collect);
    const int fd = testpki::ConnectLoopback(port);
    std::string thrown;
    try {
      tls.Connect(fd);
    } catch (const TLSException& e) {
      thrown = e.what();
    }
    close(fd);
    EXPECT_EQ(thrown,
              serial == 0x75
                  ? ""
                  : "SSL_Connect: certificate refused: certificate revoked (verify result 23)");
  }
}

}  // namespace
