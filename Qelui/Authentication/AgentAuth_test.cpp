// The agent method against the emulator's side of it on a socket pair, at an old vault (a
// 16-byte challenge and a 20-byte digest) and a recent one (80 and 64); and tickets of the test
// NT-authentication agent over its pipe, with the pipe's refusals.
#include "Qelui/Authentication/AgentAuth.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_alg.h"
#include "emulator/auth/AuthMethods.h"
#include "emulator/auth/NTAuthTestAgent.h"
#include "nimbrageneric/crypto/CryptoSvcsFixture.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "platform/nbos_process.h"
#include "qelglbl/transport/ProtocolRandom.h"
#include "qelglbl/transport/TSSessTcputil.h"

namespace {

// How long a client waits for the test agent's answer or hang-up. No case waits for this time
// to run out, so it only bounds a hang: on a loaded machine the agent's thread may take seconds
// to get to a connection.
constexpr int kAnswerWaitMs = 120000;

std::vector<uint8_t> AgentKey() {
  std::vector<uint8_t> key(80);
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(0x40 + i);
  }
  return key;
}

class AgentAuthTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
    SetProtocolRandomGenerator(rng_);
    SetCommTimeout(5000);
  }
  void TearDown() override {
    SetProtocolRandomGenerator(nullptr);
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }

  struct Run {
    int client = 0;
    MethodResult vault = MethodResult::kBroken;
    bool same_seal = false;  // a message sealed by the client opens with the vault's seal
  };

  // The agent logon of |secret| against a vault of |version| that knows "agent-secret".
  Run Exchange(const BINVERSIONINFO& version, int32_t cipher, int32_t hash, uint8_t seal_kind,
               const char* secret) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const MethodContext ctx{version, cipher, hash, seal_kind, rng_, nullptr, nullptr, nullptr};
    UserRecord user;
    user.name = "robot";
    user.how.method = LogonMethod::kAgent;
    const std::string vault_secret = "agent-secret";
    user.how.secret.assign(vault_secret.begin(), vault_secret.end());
    user.how.key = AgentKey();
    Run run;
    MethodSeal vault_seal;
    std::thread vault([&, fd = fds[1]] {
      SocketStream stream(fd, 5000);
      EmuMessageId why = kEmuWrongPassword;
      run.vault = RunAgentExchange(ctx, user, stream, &why, &vault_seal);
    });
    Comm_server_block block;
    Comm_server_block::Reset(&block);
    block.iTimeoutMs = 5000;
    block.iSymAlgorithmId = cipher;
    block.iHashAlgorithmId = hash;
    block.VaultInfo[kVaultInfoSealKindOffset] = seal_kind;
    CNBGI18NString agent_secret;
    agent_secret.AssignUTF8(secret);
    AgentCredentials credentials;
    credentials.pSecret = &agent_secret;
    credentials.pAgentSeal = MakeAgentSeal(ctx, user.how.key.data(), /*vault_side=*/false);
    QelSocket socket = fds[0];
    ISymmetricSeal* seal = nullptr;
    char error[257] = {};
    run.client = AuthenticateAgent(&socket, &credentials, sizeof(error), error, &seal, &version,
                                   &block);
    vault.join();
    close(fds[0]);
    if (seal != nullptr && vault_seal.get() != nullptr) {
      const std::vector<unsigned char> plain = {'h', 'e', 'l', 'l', 'o'};
      std::vector<unsigned char> sealed, opened;
      run.same_seal = seal->Seal(plain, sealed) == 0 &&
                      vault_seal.get()->Unseal(sealed, opened) == 0 && opened == plain;
    }
    tscrypto_symseal_free(&seal);
    tscrypto_symseal_free(&credentials.pAgentSeal);
    return run;
  }

  tscrypto_rng* rng_ = nullptr;
};

// Both sizes of the exchange: a client that sent or read the other size would break the seal
// of its message at the vault, or wait for bytes that never come.
TEST_F(AgentAuthTest, AgentExchangeAtAnOldAndARecentVault) {
  const struct {
    const char* what;
    BINVERSIONINFO version;
    int32_t cipher;
    int32_t hash;
    uint8_t seal_kind;
  } cases[] = {
      {"2.0: 16-byte challenge, 20-byte digest", {2, 0, 0, 0}, TSCRYPTO_SYM_3DES112,
       TSCRYPTO_HASH_SHA1, TSCRYPTO_SEAL_HASH_AND_ENCRYPT},
      {"12.1: 80-byte challenge, 64-byte digest", {12, 1, 0, 0}, TSCRYPTO_SYM_AES256,
       TSCRYPTO_HASH_SHA1, TSCRYPTO_SEAL_ENCRYPT_THEN_MAC},
      {"9.70: hash-and-encrypt, SHA-512", {9, 70, 0, 0}, TSCRYPTO_SYM_AES256,
       TSCRYPTO_HASH_SHA2_512, TSCRYPTO_SEAL_HASH_AND_ENCRYPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Run good = Exchange(c.version, c.cipher, c.hash, c.seal_kind, "agent-secret");
    EXPECT_EQ(good.client, 1);
    EXPECT_EQ(good.vault, MethodResult::kDone);
    EXPECT_TRUE(good.same_seal) << "both ends key the next seal from the same challenge";
    const Run wrong = Exchange(c.version, c.cipher, c.hash, c.seal_kind, "agent-secreT");
    EXPECT_EQ(wrong.vault, MethodResult::kRefused);
    EXPECT_FALSE(wrong.same_seal);
  }
}

TEST_F(AgentAuthTest, AgentWithoutItsSealFailsBeforeReading) {
  Comm_server_block block;
  Comm_server_block::Reset(&block);
  AgentCredentials credentials;
  QelSocket socket = -1;
  ISymmetricSeal* seal = nullptr;
  char error[257] = {};
  const BINVERSIONINFO version = {12, 1, 0, 0};
  EXPECT_EQ(AuthenticateAgent(&socket, &credentials, sizeof(error), error, &seal, &version, &block),
            -93);
  EXPECT_STREQ(error, "QELCM027S Communication error.\n(Diagnostic information: 527, -1, 114)\n");
}

// The test agent on the pipe folder of a temporary XDG_RUNTIME_DIR.
class NTPipeTest : public AgentAuthTest {
 protected:
  void SetUp() override {
    AgentAuthTest::SetUp();
    char folder[] = "/tmp/ntpipe-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    runtime_ = folder;
    const char* old = getenv("XDG_RUNTIME_DIR");
    old_runtime_ = old != nullptr ? old : "";
    had_runtime_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ASSERT_EQ(tscrypto_asymkey_generate(TSCRYPTO_ASYM_RSA2048, TSCRYPTO_RNG_OPENSSL, nullptr,
                                        nullptr, &agent_key_),
              0);
    ticket_key_.assign(NTAuthTestAgent::kTicketKeySize, 0x5A);
    char pipe_path[108];
    ASSERT_TRUE(NTAuthPipePath("\\\\localhost\\pipe\\Tessaly_NT_Authentication_Pipe", pipe_path,
                               sizeof(pipe_path)));
    pipe_path_ = pipe_path;
    for (size_t i = 0; i < sizeof(initial_key_); ++i) {
      initial_key_[i] = static_cast<uint8_t>(i * 3 + 7);
    }
  }
  void TearDown() override {
    agent_.Stop();
    tscrypto_asymkey_free(&agent_key_);
    if (had_runtime_) {
      setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    (void)!std::system(("rm -rf '" + runtime_ + "'").c_str());
    AgentAuthTest::TearDown();
  }

  void StartAgent(const std::string& path, mode_t mode = 0600) {
    std::string why;
    ASSERT_TRUE(agent_.Start(path, agent_key_, ticket_key_, rng_, mode, &why)) << why;
  }

  int Ask(const char* host, int* length, uint8_t* ticket) {
    return NTAuthenticateThroughPipe(host, TSCRYPTO_SYM_AES256, agent_key_, kAnswerWaitMs,
                                     initial_key_, length, ticket);
  }

  std::string runtime_, old_runtime_, pipe_path_;
  bool had_runtime_ = false;
  tscrypto_asymkey* agent_key_ = nullptr;
  std::vector<uint8_t> ticket_key_;
  uint8_t initial_key_[80];
  NTAuthTestAgent agent_;
};

// A ticket names the asking user and carries the initial key; the answer is handed back as it
// came, into a buffer of exactly its length too.
TEST_F(NTPipeTest, TicketThroughTheTestAgent) {
  StartAgent(pipe_path_);
  uint8_t ticket[400];
  int length = sizeof(ticket);
  ASSERT_EQ(Ask("localhost", &length, ticket), 0);
  EXPECT_EQ(agent_.tickets_issued(), 1u);
  std::string user;
  uint8_t key[80] = {};
  ASSERT_TRUE(NTAuthTestAgent::OpenTicket(ticket_key_, ticket, static_cast<size_t>(length), &user,
                                          key));
  EXPECT_EQ(user, getpwuid(geteuid())->pw_name);
  EXPECT_EQ(std::memcmp(key, initial_key_, sizeof(key)), 0);
  // The same answer into a buffer of its length; one byte less is refused.
  int exact = length;
  uint8_t again[400];
  EXPECT_EQ(Ask(".", &exact, again), 0);
  EXPECT_EQ(exact, length);
  int short_length = length - 1;
  EXPECT_EQ(Ask("localhost", &short_length, again), -7);
}

TEST_F(NTPipeTest, RefusalsOfThePipeClient) {
  uint8_t ticket[400];
  int length = sizeof(ticket);
  // No agent listening.
  EXPECT_EQ(Ask("localhost", &length, ticket), -1);
  StartAgent(pipe_path_);
  // Host names: missing, too long (checked before any pipe is opened), another host.
  EXPECT_EQ(NTAuthenticateThroughPipe(nullptr, TSCRYPTO_SYM_AES256, agent_key_, 2000,
                                      initial_key_, &length, ticket),
            -7);
  EXPECT_EQ(Ask(std::string(219, 'h').c_str(), &length, ticket), -7);
  EXPECT_EQ(Ask("other-host.example", &length, ticket), -1);
  // No agent key, or an unknown cipher.
  EXPECT_EQ(NTAuthenticateThroughPipe("localhost", TSCRYPTO_SYM_AES256, nullptr, 2000,
                                      initial_key_, &length, ticket),
            -6);
  EXPECT_EQ(NTAuthenticateThroughPipe("localhost", 77, agent_key_, 2000, initial_key_, &length,
                                      ticket),
            -6);
  EXPECT_EQ(agent_.tickets_issued(), 0u);
  // A request under another agent key is not opened.
  tscrypto_asymkey* other = nullptr;
  ASSERT_EQ(tscrypto_asymkey_generate(TSCRYPTO_ASYM_RSA2048, TSCRYPTO_RNG_OPENSSL, nullptr,
                                      nullptr, &other),
            0);
  EXPECT_EQ(NTAuthenticateThroughPipe("localhost", TSCRYPTO_SYM_AES256, other, kAnswerWaitMs,
                                      initial_key_, &length, ticket),
            -5);
  tscrypto_asymkey_free(&other);
  EXPECT_EQ(agent_.bad_requests(), 1u);
  EXPECT_EQ(agent_.tickets_issued(), 0u);
}

// The agent serves its own user only: a peer that runs as another user is dropped unanswered.
TEST_F(NTPipeTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the refusal is tested with a child that switches to the user "
                    "nobody, which only root can do";
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // A folder and socket the other user can reach, so that only the peer check stands between.
  const std::string folder = runtime_ + "/open";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
  const std::string path = folder + "/agent";
  StartAgent(path, 0666);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(gid) != 0 || setuid(uid) != 0) {
      _exit(3);
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      _exit(4);
    }
    const char request[300] = {'5', '1', '2'};
    (void)!send(fd, request, sizeof(request), MSG_NOSIGNAL);
    // The agent hangs up when its thread gets to the connection, which on a loaded machine may
    // take seconds: the time-out only bounds a hang.
    timeval wait{kAnswerWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char answer[714];
    ssize_t n = -1;
    do {
      n = recv(fd, answer, sizeof(answer), 0);
    } while (n < 0 && errno == EINTR);
    // 0: the agent hung up without an answer (an end of data, or a reset for the request it
    // left unread).
    _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : n > 0 ? 5 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(agent_.refused_peers(), 1u);
  EXPECT_EQ(agent_.tickets_issued(), 0u);
  // The agent's own user is still served.
  agent_.Stop();
  StartAgent(pipe_path_);
  uint8_t ticket[400];
  int length = sizeof(ticket);
  EXPECT_EQ(Ask("localhost", &length, ticket), 0);
}

// The crypto services' Windows-authentication step: the client's key file, the initial key and
// the agent's ticket, with the coded failures.
class NTTicketTest : public CryptoSvcsFixture {
 protected:
  void SetUp() override {
    CryptoSvcsFixture::SetUp();
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
    SetProtocolRandomGenerator(CNBGCryptoSvcs::GetRandomGenerator());
    char folder[] = "/tmp/ntticket-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    runtime_ = folder;
    const char* old = getenv("XDG_RUNTIME_DIR");
    had_runtime_ = old != nullptr;
    old_runtime_ = old != nullptr ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ASSERT_EQ(tscrypto_asymkey_generate(TSCRYPTO_ASYM_RSA2048, TSCRYPTO_RNG_OPENSSL, nullptr,
                                        nullptr, &key_),
              0);
    uint32_t size = 0;
    ASSERT_EQ(tscrypto_asymkey_export_size(key_, &size), 0);
    std::vector<unsigned char> blob(size);
    ASSERT_EQ(tscrypto_asymkey_export(key_, blob.size(), blob.data()), 0);
    key_file_ = runtime_ + "/client.key";
    std::ofstream(key_file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(size));
    char pipe_path[108];
    ASSERT_TRUE(NTAuthPipePath("\\\\.\\pipe\\Tessaly_NT_Authentication_Pipe", pipe_path,
                               sizeof(pipe_path)));
    pipe_path_ = pipe_path;
    ticket_key_.assign(NTAuthTestAgent::kTicketKeySize, 0x33);
  }
  void TearDown() override {
    agent_.Stop();
    CNBGCryptoSvcs::SetNTAuthPipeFunction(nullptr);
    SetProtocolRandomGenerator(nullptr);
    tscrypto_asymkey_free(&key_);
    if (had_runtime_) {
      setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    (void)!std::system(("rm -rf '" + runtime_ + "'").c_str());
    CryptoSvcsFixture::TearDown();
  }

  std::string runtime_, old_runtime_, key_file_, pipe_path_;
  bool had_runtime_ = false;
  tscrypto_asymkey* key_ = nullptr;
  std::vector<uint8_t> ticket_key_;
  NTAuthTestAgent agent_;
};

TEST_F(NTTicketTest, TicketWithAFreshInitialKey) {
  std::string why;
  ASSERT_TRUE(agent_.Start(pipe_path_, key_, ticket_key_, CNBGCryptoSvcs::GetRandomGenerator(),
                           0600, &why))
      << why;
  CNBGCryptoSvcs::SetNTAuthPipeFunction(&NTAuthenticateThroughPipe);
  unsigned char initial_key[80] = {};
  unsigned char ticket[400];
  int length = sizeof(ticket);
  ASSERT_EQ(svcs_->GetNTAuthTicket(key_file_.c_str(), "localhost", kAnswerWaitMs, initial_key,
                                   ticket, &length),
            0)
      << LastCode();
  std::string user;
  uint8_t carried[80] = {};
  ASSERT_TRUE(NTAuthTestAgent::OpenTicket(ticket_key_, ticket, static_cast<size_t>(length), &user,
                                          carried));
  EXPECT_EQ(std::memcmp(carried, initial_key, sizeof(carried)), 0);
  EXPECT_NE(std::vector<uint8_t>(initial_key, initial_key + 80), std::vector<uint8_t>(80, 0));
}

TEST_F(NTTicketTest, FailuresAreCodedByTheirStep) {
  unsigned char initial_key[80] = {};
  unsigned char ticket[400] = {};
  int length = sizeof(ticket);
  // No key file: nothing else is done.
  const int missing = svcs_->GetNTAuthTicket((runtime_ + "/none.key").c_str(), "localhost", 2000,
                                             initial_key, ticket, &length);
  EXPECT_LT(missing, 0);
  EXPECT_EQ(LastCode(), "NBSGS032E");
  EXPECT_EQ(LastText(), "Failed loading key, Code: 1020.");
  EXPECT_EQ(length, static_cast<int>(sizeof(ticket)));
  EXPECT_EQ(std::vector<uint8_t>(initial_key, initial_key + 80), std::vector<uint8_t>(80, 0));
  // No agent on the pipe, and no pipe client at all: the pipe step's code.
  CNBGCryptoSvcs::SetNTAuthPipeFunction(&NTAuthenticateThroughPipe);
  const int no_agent =
      svcs_->GetNTAuthTicket(key_file_.c_str(), "localhost", 500, initial_key, ticket, &length);
  EXPECT_LT(no_agent, 0);
  EXPECT_EQ(LastCode(), "NBSGS034E");
  EXPECT_EQ(LastText(), "Request NT Auth Ticket failed, Code: -1.");
  CNBGCryptoSvcs::SetNTAuthPipeFunction(nullptr);
  CNBGError::Current().Clear();
  EXPECT_EQ(svcs_->GetNTAuthTicket(key_file_.c_str(), "localhost", 500, initial_key, ticket,
                                   &length),
            no_agent);
  EXPECT_EQ(LastCode(), "NBSGS034E");
}

}  // namespace
