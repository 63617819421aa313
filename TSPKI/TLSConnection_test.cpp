#include "TSPKI/TLSConnection.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TSPKI/TestPki.h"
#include "TSPKI/TestProcess.h"
#include "testsupport/TestPeer.h"

namespace {

using testpki::CertProfile;
using testpki::ChildProcess;
using testpki::TempFolder;
using testpki::TestPki;

using testpki::Pki;

std::vector<unsigned char> Bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Files of the test CA and its server certificate (CN=localhost, DNS localhost, IP 127.0.0.1).
class TlsFiles {
 public:
  TlsFiles() {
    TestPki::WritePem(Ca(), {Pki().Ca()});
    TestPki::WritePem(Cert(), {Pki().Server()});
    TestPki::WriteKey(Key(), Pki().ServerKey());
  }
  std::string Ca() const { return dir_.File("ca.pem"); }
  std::string Cert() const { return dir_.File("server.pem"); }
  std::string Key() const { return dir_.File("server.key"); }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  TempFolder dir_;
};

// The openssl program is the peer of these tests: when it cannot start, the test says why.
#define REQUIRE_OPENSSL(why_not) \
  NB_REQUIRE_PEER("openssl", testpeer::Installed("openssl"), (why_not))

// An `openssl s_server` that answers each line with the line reversed.
class SServer {
 public:
  SServer(const TlsFiles& files, const std::vector<std::string>& extra,
          const std::string& cert = "", const std::string& key = "")
      : port_(testpki::FreePort()) {
    std::vector<std::string> argv = {"openssl",
                                     "s_server",
                                     "-accept",
                                     std::to_string(port_),
                                     "-cert",
                                     cert.empty() ? files.Cert() : cert,
                                     "-key",
                                     key.empty() ? files.Key() : key,
                                     "-rev",
                                     "-quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ChildProcess>(argv);
  }
  // "" once it listens, else the peer's own error ("openssl not found", what it printed).
  std::string WhyNotReady() { return process_->WhyNotListening(port_); }
  int Port() const { return port_; }

 private:
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

// A client connection with the socket it owns.
struct Client {
  ~Client() {
    if (fd >= 0) {
      close(fd);
    }
  }
  TLSClientConnection tls;
  int fd = -1;
};

// Connects a client for |host| to the server; the thrown text, "" on success.
std::string ConnectTo(const SServer& server, const TlsFiles& files, const std::string& host,
                      Client* client) {
  client->tls.TLSInit(host, files.Ca(), false);
  client->fd = testpki::ConnectLoopback(server.Port());
  if (client->fd < 0) {
    return "no connection";
  }
  try {
    client->tls.Connect(client->fd);
  } catch (const TLSException& e) {
    return e.what();
  }
  return "";
}

std::string ReadLine(TLSConnection* tls) {
  std::string text;
  std::vector<unsigned char> buf(256);
  while (text.find('\n') == std::string::npos) {
    const int n = tls->Read(buf);
    text.append(buf.begin(), buf.begin() + n);
  }
  return text;
}

TEST(TlsClientTest, TalksTls12ToOpensslServerByNameAndByAddress) {
  TlsFiles files;
  // -servername_fatal: a client that names another server is refused, so the name is sent.
  SServer server(files, {"-tls1_2", "-servername", "localhost", "-servername_fatal", "-cert2",
                         files.Cert(), "-key2", files.Key()});
  REQUIRE_OPENSSL(server.WhyNotReady());
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    Client client;
    ASSERT_EQ(ConnectTo(server, files, host, &client), "");
    EXPECT_EQ(client.tls.Write(Bytes("hello\n")), 6);
    EXPECT_EQ(ReadLine(&client.tls), "olleh\n");
    EXPECT_EQ(client.tls.Pending(), 0);
    EXPECT_EQ(client.tls.Write({}), 0);
    client.tls.TLSShutDown();
  }
}

TEST(TlsClientTest, RefusesWhatTheSettingsExclude) {
  TlsFiles files;
  auto key = TestPki::NewRsaKey(2048);
  CertProfile wild;
  wild.subject = "CN=*.localhost.test";
  wild.dns_names = {"*.localhost.test"};
  auto wildcard = Pki().Issue(wild, key.get());
  TestPki::WritePem(files.File("wild.pem"), {wildcard.get()});
  TestPki::WriteKey(files.File("wild.key"), key.get());

  SServer tls11(files, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  SServer tls13(files, {"-tls1_3"});
  SServer good(files, {"-tls1_2"});
  SServer wildcard_server(files, {"-tls1_2"}, files.File("wild.pem"), files.File("wild.key"));
  for (SServer* s : {&tls11, &tls13, &good, &wildcard_server}) {
    REQUIRE_OPENSSL(s->WhyNotReady());
  }
  // A refused certificate is named with OpenSSL's verification result; a handshake that fails
  // otherwise is no certificate refusal.
  const struct {
    const char* name;
    const SServer* server;
    const char* host;
    const char* thrown;
  } kCases[] = {
      {"a server of TLS 1.1 only", &tls11, "localhost", "SSL_Connect: "},
      {"a server of TLS 1.3 only", &tls13, "localhost", "SSL_Connect: "},
      {"a name the certificate does not hold", &good, "other.test",
       "SSL_Connect: certificate refused: hostname mismatch (verify result 62)"},
      {"an address the certificate does not hold", &good, "127.0.0.2",
       "SSL_Connect: certificate refused: IP address mismatch (verify result 64)"},
      {"a name matched only by a wildcard", &wildcard_server, "a.localhost.test",
       "SSL_Connect: certificate refused: hostname mismatch (verify result 62)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Client client;
    const std::string thrown = ConnectTo(*c.server, files, c.host, &client);
    EXPECT_EQ(thrown.rfind(c.thrown, 0), 0u) << thrown;
    EXPECT_EQ(thrown.find("certificate refused") != std::string::npos,
              std::string(c.thrown).find("certificate refused") != std::string::npos)
        << thrown;
  }
}

TEST(TlsClientTest, VerifiesChainsOfOneTwoAndThreeCertificates) {
  TlsFiles files;
  auto inter_key = TestPki::NewRsaKey(2048);
  CertProfile inter_profile;
  inter_profile.subject = "C=US,O=Orvane Test,CN=Orvane Test Issuing CA";
  inter_profile.serial = 0x300;
  inter_profile.ca = true;
  auto inter = Pki().Issue(inter_profile, inter_key.get());
  CertProfile leaf_profile;
  leaf_profile.subject = "CN=localhost";
  leaf_profile.serial = 0x301;
  leaf_profile.dns_names = {"localhost"};
  auto leaf = TestPki::MakeCert(leaf_profile, Pki().ServerKey(), inter.get(), inter_key.get());
  TestPki::WritePem(files.File("leaf.pem"), {leaf.get()});
  TestPki::WritePem(files.File("inter.pem"), {inter.get()});
  // One certificate: a self-signed server certificate, trusted as it is.
  CertProfile self_profile;
  self_profile.subject = "CN=localhost";
  self_profile.dns_names = {"localhost"};
  auto self = TestPki::MakeCert(self_profile, Pki().ServerKey(), nullptr, nullptr);
  TestPki::WritePem(files.File("self.pem"), {self.get()});

  SServer two(files, {"-tls1_2"});
  SServer three(files, {"-tls1_2", "-cert_chain", files.File("inter.pem")}, files.File("leaf.pem"));
  SServer three_without_middle(files, {"-tls1_2"}, files.File("leaf.pem"));
  SServer one(files, {"-tls1_2"}, files.File("self.pem"));
  for (SServer* s : {&two, &three, &three_without_middle, &one}) {
    REQUIRE_OPENSSL(s->WhyNotReady());
  }
  const struct {
    const char* name;
    const SServer* server;
    std::string ca;
    const char* thrown;
  } kCases[] = {
      {"two: server and CA", &two, files.Ca(), ""},
      {"one: a self-signed server certificate trusted", &one, files.File("self.pem"), ""},
      {"one, not trusted", &one, files.Ca(),
       "SSL_Connect: certificate refused: self-signed certificate (verify result 18)"},
      {"three: leaf, intermediate sent by the server, CA", &three, files.Ca(), ""},
      {"three without the intermediate", &three_without_middle, files.Ca(),
       "SSL_Connect: certificate refused: unable to get local issuer certificate (verify result "
       "20)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Client client;
    client.tls.TLSInit("localhost", c.ca, false);
    client.fd = testpki::ConnectLoopback(c.server->Port());
    std::string thrown;
    try {
      client.tls.Connect(client.fd);
    } catch (const TLSException& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, c.thrown);
  }
}

TEST(TlsClientTest, SetUpAndUseFailuresThrowTheirTexts) {
  TlsFiles files;
  {
    TLSClientConnection tls;
    try {
      tls.TLSInit("bad host", files.Ca(), false);
      ADD_FAILURE() << "no exception";
    } catch (const TLSException& e) {
      EXPECT_STREQ(e.what(), "TLSInit::Illegal server name/ip");
    }
  }
  {
    TLSClientConnection tls;
    try {
      tls.TLSInit("localhost", files.File("absent.pem"), false);
      ADD_FAILURE() << "no exception";
    } catch (const TLSException& e) {
      // A trust list that cannot be read refuses every server, and says which file it is.
      const std::string expected = "the trust list " + files.File("absent.pem") + " cannot be read";
      EXPECT_EQ(
          std::string(e.what()).rfind("TLSInit::SSL_CTX_load_verify_locations: " + expected, 0), 0u)
          << e.what();
      EXPECT_TRUE(e.CertificateRefused());
      EXPECT_EQ(e.Reason().rfind(expected, 0), 0u) << e.Reason();
    }
  }
  TLSClientConnection unconnected;
  std::vector<unsigned char> buf(4);
  EXPECT_THROW(unconnected.Read(buf), TLSException);
  EXPECT_THROW(unconnected.Write(Bytes("x")), TLSException);
  unconnected.TLSShutDown();  // nothing to shut down: no failure
}

// Our server on a loopback socket against `openssl s_client`.
class TlsServerTest : public ::testing::Test {
 protected:
  // Starts s_client with |extra| against a new server; the accepted socket, or -1.
  int Start(const std::vector<std::string>& extra, const std::string& input) {
    int port = 0;
    listener_ = testpki::ListenLoopback(&port);
    std::vector<std::string> argv = {"openssl",   "s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(port), "-CAfile",
                                     files_.Ca(), "-verify_return_error", "-servername",
                                     "localhost", "-quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    client_ = std::make_unique<ChildProcess>(argv, files_.File("client.out"), input);
    pollfd waiter{listener_, POLLIN, 0};
    if (poll(&waiter, 1, 10000) != 1) {
      const int status = client_->Wait(0);
      why_ = status == 127 && client_->Output().empty()
                 ? std::string("openssl not found")
                 : "openssl s_client did not connect (status " + std::to_string(status) +
                       "): " + client_->Output();
      return -1;
    }
    accepted_ = accept(listener_, nullptr, nullptr);
    return accepted_;
  }
  void TearDown() override {
    client_.reset();
    if (accepted_ >= 0) {
      close(accepted_);
    }
    if (listener_ >= 0) {
      close(listener_);
    }
  }
  TlsFiles files_;
  std::unique_ptr<ChildProcess> client_;
  std::string why_;  // why Start had no connection
  int listener_ = -1;
  int accepted_ = -1;
};

TEST_F(TlsServerTest, AnswersAnOpensslClientOverTls12) {
  TLSServerConnection tls;
  ASSERT_EQ(tls.TLSInit(files_.Cert(), files_.Key(), 0), 0);
  const int fd = Start({"-tls1_2"}, "ping\n");
  REQUIRE_OPENSSL(fd >= 0 ? "" : why_);
  ASSERT_EQ(tls.Accept(fd), 0);
  EXPECT_EQ(ReadLine(&tls), "ping\n");
  EXPECT_EQ(tls.Write(Bytes("pong\n")), 5);
  tls.TLSShutDown();
  shutdown(fd, SHUT_RDWR);
  EXPECT_EQ(client_->Wait(10000), 0);
  EXPECT_NE(testpki::ReadFileText(files_.File("client.out")).find("pong"), std::string::npos);
  // The peer is gone: a read ends in the read failure.
  std::vector<unsigned char> buf(16);
  EXPECT_THROW(tls.Read(buf), TLSException);
}

// A peer that hung up fails the writes that follow; none of them raises SIGPIPE, whose default
// action would end the process.
TEST_F(TlsServerTest, WritesToAPeerThatHungUpFailWithoutSigpipe) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGPIPE, &plain, &saved), 0);
  TLSServerConnection tls;
  ASSERT_EQ(tls.TLSInit(files_.Cert(), files_.Key(), 0), 0);
  const int fd = Start({"-tls1_2"}, "ping\n");
  REQUIRE_OPENSSL(fd >= 0 ? "" : why_);
  ASSERT_EQ(tls.Accept(fd), 0);
  EXPECT_EQ(ReadLine(&tls), "ping\n");
  client_.reset();  // the peer ends and its socket closes
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) {
    try {
      tls.Write(Bytes(std::string(4096, 'x')));
      usleep(10000);
    } catch (const TLSException&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE is left pending";
  sigaction(SIGPIPE, &saved, nullptr);
}

TEST_F(TlsServerTest, RefusesClientsOfOtherVersions) {
  for (const auto& version : std::vector<std::vector<std::string>>{
           {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, {"-tls1_3"}}) {
    SCOPED_TRACE(version[0]);
    TLSServerConnection tls;
    ASSERT_EQ(tls.TLSInit(Pki().Server(), Pki().ServerKey(), 0), 0);
    const int fd = Start(version, "");
    REQUIRE_OPENSSL(fd >= 0 ? "" : why_);
    try {
      tls.Accept(fd);
      ADD_FAILURE() << "accepted";
    } catch (const TLSException& e) {
      EXPECT_STREQ(e.what(), "Accept::SSL_accept");
    }
    TearDown();
    listener_ = accepted_ = -1;
  }
}

TEST(TlsServerSetUpTest, KeyFileAndGroup) {
  TlsFiles files;
  TLSServerConnection tls;
  try {
    tls.TLSInit(files.Cert(), files.File("absent.key"), 0);
    ADD_FAILURE() << "no exception";
  } catch (const TLSException& e) {
    EXPECT_STREQ(e.what(), "TlsInit::SSL_CTX_use_PrivateKey");
  }
  EVP_PKEY* dh = Get_DH3072();
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(dh), 3072);
  BIGNUM* g = nullptr;
  BIGNUM* p = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(dh, OSSL_PKEY_PARAM_FFC_G, &g), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(dh, OSSL_PKEY_PARAM_FFC_P, &p), 1);
  EXPECT_TRUE(BN_is_word(g, 2));
  // The RFC 3526 primes begin and end with 64 set bits.
  unsigned char bytes[384];
  ASSERT_EQ(BN_bn2binpad(p, bytes, sizeof(bytes)), 384);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 8), std::vector<unsigned char>(8, 0xFF));
  EXPECT_EQ(std::vector<unsigned char>(bytes + 376, bytes + 384),
            std::vector<unsigned char>(8, 0xFF));
  BN_free(g);
  BN_free(p);
  EVP_PKEY_free(dh);
}

}  // namespace
