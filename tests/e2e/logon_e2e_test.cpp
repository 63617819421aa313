// Logon and logoff of the client library against the vault emulator on loopback: the password
// exchange for a recent and an older vault (both seal kinds), the vault's refusals, the
// pre-authenticated secured session with a test CA, tampered sealed messages, a password change
// at logon, and no password in any log file.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "TSPKI/TestPki.h"
#include "emulator/VaultemuProcess.h"
#include "keywords/TSSVCKeywords.h"
#include "nimbrageneric/core/CNBGLogger.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGenGplLogger.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/UXRSLogon.h"
#include "records/SNBGLogonResultRecords.h"
#include "tests/e2e/FrameExchangeTestSupport.h"

namespace {

constexpr char kPassword[] = "Tr0ub4dor&3-xq";
constexpr char kCertificateRequest[] = "0=GetServerCertificateServ\xFD";
constexpr BINVERSIONINFO kRecentVault = {12, 1, 0, 0};
constexpr BINVERSIONINFO kOlderVault = {9, 70, 0, 0};
constexpr BINVERSIONINFO kPreUnicodeVault = {6, 50, 0, 0};

struct LogonResult {
  int rc = 0;
  std::string error;
  SNBGLogonInfo info;
};

class LogonTest : public FrameExchangeFixture {
 protected:
  void SetUp() override {
    FrameExchangeFixture::SetUp();
    SetProtocolRandomGenerator(rng_);
    SetCTLFileName("");
  }
  void TearDown() override {
    SetCTLFileName("");
    SetProtocolRandomGenerator(nullptr);
    FrameExchangeFixture::TearDown();
  }

  // A vault with the users alice (kPassword), bob (locked) and, for a pre-authenticated
  // session, the key and certificate in its state folder.
  void StartVaultWithUsers(BINVERSIONINFO version, X509* certificate = nullptr,
                           EVP_PKEY* key = nullptr) {
    VaultEmulatorOptions options;
    options.version = version;
    options.state_dir = state_->Path();
    if (certificate != nullptr) {
      ASSERT_TRUE(testpki::TestPki::WriteKey(state_->File("vault.key"), key));
      ASSERT_TRUE(testpki::TestPki::WritePem(state_->File("vault.crt"), {certificate}));
    }
    StartVault(options);
    std::string why;
    ASSERT_TRUE(vault_->users().Add("alice", kPassword, false, &why)) << why;
    ASSERT_TRUE(vault_->users().Add("bob", kPassword, true, &why)) << why;
  }

  LogonResult Logon(Comm_server_block& block, const char* user, const char* password,
                    const char* new_password = nullptr) {
    PasswordCredentials method;
    method.UserName.AssignAscii(user);
    method.Password.AssignUTF8(password);
    CNBGI18NDestructibleString changed;
    LogonCredentials credentials;
    credentials.UserName.AssignAscii(user);
    credentials.iKind = kAuthKindPassword;
    credentials.pMethodRecord = &method;
    if (new_password != nullptr) {
      changed.AssignUTF8(new_password);
      credentials.pNewPassword = &changed;
    }
    LogonResult result;
    result.rc = UXRSLogon(&block, "Vault", nullptr, &credentials, &result.info, 0, "TESTS");
    result.error = block.szErrorText;
    return result;
  }

  std::unique_ptr<testpki::TempFolder> state_ = std::make_unique<testpki::TempFolder>();
};

// Both seal kinds: a recent vault asks for encrypt-then-MAC, an older one keeps
// hash-and-encrypt. Each logon is followed by sealed calls and a logoff.
TEST_F(LogonTest, LogonCallsAndLogoffForRecentAndOlderVaults) {
  const struct {
    BINVERSIONINFO version;
    int seal_kind;
  } cases[] = {{kRecentVault, TSCRYPTO_SEAL_ENCRYPT_THEN_MAC},
               {kOlderVault, TSCRYPTO_SEAL_HASH_AND_ENCRYPT},
               // Before 7.0 the password exchange takes its texts in the local code page.
               {kPreUnicodeVault, TSCRYPTO_SEAL_HASH_AND_ENCRYPT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor));
    StartVaultWithUsers(c.version);
    auto block = NewBlock();
    const LogonResult r = Logon(*block, "Alice", kPassword);  // names ignore case
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_GE(block->iUserIndex, 1);
    ASSERT_NE(block->pSeal, nullptr);
    EXPECT_TRUE(BinVersionEquals(*GetCommBlockVaultVersion(block.get()), c.version));
    EXPECT_EQ(tscrypto_symseal_select_type(*GetCommBlockVaultVersion(block.get()),
                                           block->VaultInfo[kVaultInfoSealKindOffset]),
              c.seal_kind);
    EXPECT_EQ(block->iAuthKind, kAuthKindPassword);
    EXPECT_EQ(block->bNewPasswordExchange, c.version.major >= 7 ? 1 : 0);
    EXPECT_EQ(std::string(block->UserNameI18N.GetAscii()), "Alice");
    EXPECT_LE(std::abs(r.info.TimeDiff), 2);
    // The logon result record of the reply.
    EXPECT_LE(std::abs(r.info.LastLogonDate - static_cast<int64_t>(std::time(nullptr))), 5);
    EXPECT_EQ(r.info.PwdExpirationSeconds, 90 * 24 * 3600);
    EXPECT_EQ(vault_->SessionCount(), 1u);
    // Two calls in a row on the session: the seals of both ends stay in step.
    for (int i = 0; i < 2; ++i) {
      const CallResult call = Call(*block, kCertificateRequest, 217);
      EXPECT_EQ(call.rc, 0) << call.error;
    }
    EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0) << block->szErrorText;
    EXPECT_EQ(vault_->SessionCount(), 0u);
    // The session is gone: the vault no longer opens the frame.
    EXPECT_NE(Call(*block, kCertificateRequest, 217).rc, 0);
    CloseAndSettle(*block);
    vault_.reset();
  }
}

// What the Logon request tells the vault: these parameters and nothing else (no password
// among them).
TEST_F(LogonTest, LogonRequestCarriesTheSettingsOfTheLogon) {
  VaultEmulatorOptions options;
  options.state_dir = state_->Path();
  vault_ = std::make_unique<VaultEmulator>(options);
  // The pairs by keyword number, as the client wrote them.
  std::map<std::string, std::string> seen;
  vault_->services().Add(
      "Logon",
      [&seen](const ServiceCall& call, ServiceResult& result) {
        for (const auto& [key, value] : call.request.Pairs()) {
          seen[std::string(key)] = std::string(value);
        }
        HandleLogon(call, result);
      },
      false);
  std::string why;
  ASSERT_TRUE(vault_->Start(&why)) << why;
  ASSERT_TRUE(vault_->users().Add("alice", kPassword, false, &why)) << why;
  auto block = NewBlock();
  block->iTimeoutMs = 600000;
  PasswordCredentials method;
  method.UserName.AssignAscii("alice");
  method.Password.AssignUTF8(kPassword);
  LogonCredentials credentials;
  credentials.UserName.AssignAscii("alice");
  credentials.pMethodRecord = &method;
  credentials.iUserSessionId = 77;
  ASSERT_EQ(UXRSLogon(block.get(), "Vault", nullptr, &credentials, nullptr, 1, "TESTS"), 0)
      << block->szErrorText;
  const BINVERSIONINFO* client = GetClientVersion();
  const std::string version = std::to_string(client->major) + "." + std::to_string(client->minor) +
                              "." + std::to_string(client->build) + "." +
                              std::to_string(client->revision);
  auto key = [](int32_t number) { return std::to_string(number); };
  const std::map<std::string, std::string> expected = {
      {key(TSSVCKEYWORD_SERVICENAME_ASSIGN_CLASS::kNumber), "Logon"},
      {key(TSSVCKEYWORD_VERSION_ASSIGN_CLASS::kNumber), version},
      {key(TSSVCKEYWORD_AUTHTYPE_ASSIGN_CLASS::kNumber), "P"},
      {key(TSSVCKEYWORD_CHANGEPASSWORD_ASSIGN_CLASS::kNumber), "0"},
      {key(TSSVCKEYWORD_DISTINGUISHEDNAME_ASSIGN_CLASS::kNumber), ""},
      {key(TSSVCKEYWORD_DISCONNECT_USER_ASSIGN_CLASS::kNumber), "N"},
      {key(TSSVCKEYWORD_CLIENT_ID_ASSIGN_CLASS::kNumber), "TESTS"},
      {key(TSSVCKEYWORD_CLIENT_IP_ASSIGN_CLASS::kNumber), ""},
      {key(TSSVCKEYWORD_OPTIONS_ASSIGN_CLASS::kNumber), "0"},
      {key(TSSVCKEYWORD_USER_SESSION_ID_ASSIGN_CLASS::kNumber), "77"},
      {key(TSSVCKEYWORD_USERNAME_ASSIGN_CLASS::kNumber), "alice"},
      {key(TSSVCKEYWORD_CLIENT_TIME_OUT_ASSIGN_CLASS::kNumber), "600"}};
  EXPECT_EQ(seen, expected);
  CloseAndSettle(*block);
}

// The vault refuses with its own coded texts; no session is left behind, and a logon that
// was refused leaves the block without a seal or session.
TEST_F(LogonTest, RefusedLogonsCarryTheVaultsCodedTexts) {
  StartVaultWithUsers(kRecentVault);
  const struct {
    const char* user;
    const char* password;
    const char* code;
  } cases[] = {{"alice", "wrong-password", "QELTS810E"},
               {"carol", kPassword, "QELTS811E"},
               {"bob", kPassword, "QELTS812E"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    auto block = NewBlock();
    const LogonResult r = Logon(*block, c.user, c.password);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error.rfind(c.code, 0), 0u) << r.error;
    EXPECT_EQ(block->iUserIndex, -1);
    EXPECT_EQ(vault_->SessionCount(), 0u);
    CloseAndSettle(*block);
  }
}

// Methods that would hand over a password or token as it is need a pre-authenticated session;
// without one the logon stops before anything is sent.
TEST_F(LogonTest, ClearTextMethodsNeedAPreAuthenticatedSession) {
  StartVaultWithUsers(kRecentVault);
  const struct {
    int32_t kind;
    const char* text;
  } cases[] = {{kAuthKindRadius, "RADIUS"}, {kAuthKindLdap, "LDAP"}, {kAuthKindToken, "token"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto block = NewBlock();
    LdapCredentials method;
    method.Password.AssignUTF8(kPassword);
    LogonCredentials credentials;
    credentials.UserName.AssignAscii("alice");
    credentials.iKind = c.kind;
    credentials.pMethodRecord = &method;
    EXPECT_EQ(UXRSLogon(block.get(), "Vault", nullptr, &credentials, nullptr, 0, "TESTS"), -1);
    EXPECT_EQ(std::string(block->szErrorText),
              std::string("QELCM080E ") + c.text +
                  " authentication is not allowed without establishing pre-authentication "
                  "secured session");
    EXPECT_EQ(vault_->RepliesSent(), 0u) << "nothing went to the vault";
  }
}

TEST_F(LogonTest, PasswordChangeAtLogonReplacesTheVerifier) {
  StartVaultWithUsers(kRecentVault);
  constexpr char kNewPassword[] = "N3w-Secret!";
  auto block = NewBlock();
  ASSERT_EQ(Logon(*block, "alice", kPassword, kNewPassword).rc, 0) << block->szErrorText;
  EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0);
  CloseAndSettle(*block);
  auto again = NewBlock();
  EXPECT_EQ(Logon(*again, "alice", kPassword).error.rfind("QELTS810E", 0), 0u);
  CloseAndSettle(*again);
  auto fresh = NewBlock();
  EXPECT_EQ(Logon(*fresh, "alice", kNewPassword).rc, 0) << fresh->szErrorText;
  CloseAndSettle(*fresh);
}

// The unlock service re-authenticates the session's user: with the right password the session
// goes on under the new key of message 99; a wrong one is refused and the old key stays.
TEST_F(LogonTest, ReauthenticationRenewsTheSessionKey) {
  StartVaultWithUsers(kRecentVault);
  auto block = NewBlock();
  ASSERT_EQ(Logon(*block, "alice", kPassword).rc, 0) << block->szErrorText;
  const struct {
    const char* password;
    const char* code;  // null: re-authenticated
  } cases[] = {{kPassword, nullptr}, {"not-the-password", "QELTS810E"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    PasswordCredentials method;
    method.UserName.AssignAscii("alice");
    method.Password.AssignUTF8(c.password);
    LogonCredentials credentials;
    credentials.UserName.AssignAscii("alice");
    credentials.pMethodRecord = &method;
    LogonCredentials* data = &credentials;
    std::vector<uint8_t> key_before(block->SessionKeyMaterial, block->SessionKeyMaterial + 80);
    UXRSRequestContext context;
    context.pBlock = block.get();
    context.pClientVersion = GetClientVersion();
    UXRSServiceOutput out;
    InitServiceOutput(&out);
    const int rc = UXRSServ(&context, nullptr, "0=UnlockServ\xFD", 0, &out, &ReauthenticateCallback,
                            &data, kRequestCodeUnlockUser, nullptr);
    FreeServiceOutput(&out);
    const bool renewed =
        std::memcmp(key_before.data(), block->SessionKeyMaterial, key_before.size()) != 0;
    if (c.code == nullptr) {
      EXPECT_EQ(rc, 0) << block->szErrorText;
      EXPECT_TRUE(renewed);
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(std::string(block->szErrorText).rfind(c.code, 0), 0u) << block->szErrorText;
      EXPECT_FALSE(renewed);
    }
    // Either way both ends still hold the same session key.
    const CallResult after = Call(*block, kCertificateRequest, 217);
    EXPECT_EQ(after.rc, 0) << after.error;
  }
  EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0) << block->szErrorText;
  CloseAndSettle(*block);
}

// The state folder keeps salts and verifiers only; a vault started again on it knows its
// users, and the locked mark stays.
TEST_F(LogonTest, UsersOutliveTheVaultWithoutTheirPasswords) {
  StartVaultWithUsers(kRecentVault);
  vault_.reset();
  std::ifstream in(state_->File("users"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("alice "), std::string::npos);
  EXPECT_EQ(text.str().find(kPassword), std::string::npos);
  VaultEmulatorOptions options;
  options.state_dir = state_->Path();
  StartVault(options);
  auto block = NewBlock();
  EXPECT_EQ(Logon(*block, "alice", kPassword).rc, 0) << block->szErrorText;
  CloseAndSettle(*block);
  auto locked = NewBlock();
  EXPECT_EQ(Logon(*locked, "bob", kPassword).error.rfind("QELTS812E", 0), 0u);
  CloseAndSettle(*locked);
}

// The program: users from the command line, the older seal kind from --version.
TEST_F(LogonTest, ProgramTakesUsersFromTheCommandLine) {
  const std::string alice = std::string("alice:") + kPassword;
  const std::string bob = std::string("bob:") + kPassword + ":locked";
  VaultemuProcess emu(VAULTEMU_BINARY, {"--version", "9.70", "--state", state_->Path(), "--user",
                                        alice, "--user", bob});
  const std::string& line = emu.line();
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "vaultemu listening on 127.0.0.1:%u", &port), 1) << line;
  for (const auto& [user, code] : {std::pair{"alice", ""}, std::pair{"bob", "QELTS812E"}}) {
    Comm_server_block block;
    Comm_server_block::Reset(&block);
    std::strcpy(block.szVaultAddress, "127.0.0.1");
    block.usVaultPort = static_cast<uint16_t>(port);
    block.iTimeoutMs = 5000;
    const LogonResult r = Logon(block, user, kPassword);
    if (*code == '\0') {
      EXPECT_EQ(r.rc, 0) << r.error;
      EXPECT_EQ(block.VaultInfo[kVaultInfoSealKindOffset], TSCRYPTO_SEAL_HASH_AND_ENCRYPT);
      EXPECT_EQ(UXRSLogoff(&block, nullptr), 0) << block.szErrorText;
    } else {
      EXPECT_EQ(r.error.rfind(code, 0), 0u) << r.error;
    }
    Xtcpcls(&block);
    FreeCommBlockSeal(&block);
  }
  int status = 0;
  ASSERT_TRUE(emu.Stop(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(state_->File("users"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("bob "), std::string::npos);
  EXPECT_EQ(text.str().find(kPassword), std::string::npos);
}

// A pre-authenticated secured session: the vault certificate is checked against the trust list
// and the vault's name before the session key block goes out.
TEST_F(LogonTest, PreAuthenticatedLogonChecksTheVaultCertificate) {
  const testpki::TestPki& pki = testpki::TestPki::Shared();
  testpki::KeyPtr other_key = testpki::TestPki::NewRsaKey();
  testpki::CertSpec other;
  other.subject = "C=US,O=Orvane Test,CN=other.test";
  other.dns_names = {"other.test"};
  testpki::X509Ptr other_name = pki.Issue(other, other_key.get());
  testpki::TempFolder trust;
  const std::string trusted_ca = trust.File("trusted-ca.pem");
  const std::string trusted_other = trust.File("trusted-other.pem");
  ASSERT_TRUE(testpki::TestPki::WritePem(trusted_ca, {pki.Ca()}));
  ASSERT_TRUE(testpki::TestPki::WritePem(trusted_other, {pki.SelfSigned()}));
  // A null certificate: the vault's own self-signed one (CN 127.0.0.1).
  const struct {
    const char* name;
    X509* certificate;
    EVP_PKEY* key;
    const std::string* trust_list;
    const char* address;
    uint32_t flags;
    const char* code;  // null: the logon succeeds
  } cases[] = {
      {"by address", pki.Server(), pki.ServerKey(), &trusted_ca, "127.0.0.1", 0, nullptr},
      {"by host name", pki.Server(), pki.ServerKey(), &trusted_ca, "localhost", 0, nullptr},
      {"untrusted", pki.Server(), pki.ServerKey(), &trusted_other, "127.0.0.1", 0, "QELCM072E"},
      {"untrusted, self-signed trusted", pki.Server(), pki.ServerKey(), &trusted_other, "127.0.0.1",
       kCommFlagTrustSelfSigned, nullptr},
      {"name mismatch", other_name.get(), other_key.get(), &trusted_ca, "127.0.0.1", 0,
       "QELCM074E"},
      {"self-signed", nullptr, nullptr, &trusted_ca, "127.0.0.1", 0, "QELCM073W"},
      {"self-signed allowed", nullptr, nullptr, &trusted_ca, "127.0.0.1", kCommFlagTrustSelfSigned,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_ = std::make_unique<testpki::TempFolder>();
    StartVaultWithUsers(kRecentVault, c.certificate, c.key);
    auto block = NewBlock();
    std::strcpy(block->szVaultAddress, c.address);
    block->uFlags |= kCommFlagPreAuthSecuredSession | c.flags;
    std::strcpy(block->szCTLFileName, c.trust_list->c_str());
    const LogonResult r = Logon(*block, "alice", kPassword);
    if (c.code == nullptr) {
      ASSERT_EQ(r.rc, 0) << r.error;
      EXPECT_EQ(Call(*block, kCertificateRequest, 217).rc, 0);
      EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0) << block->szErrorText;
    } else {
      EXPECT_EQ(r.rc, -1);
      EXPECT_EQ(r.error.rfind(c.code, 0), 0u) << r.error;
    }
    EXPECT_EQ(vault_->SessionCount(), 0u);
    CloseAndSettle(*block);
    vault_.reset();
  }
}

// A wrong password over a pre-authenticated session is refused with the vault's text too:
// the reply comes back under the re-keyed pre-authentication seal.
TEST_F(LogonTest, PreAuthenticatedWrongPasswordIsRefused) {
  const testpki::TestPki& pki = testpki::TestPki::Shared();
  StartVaultWithUsers(kOlderVault, pki.Server(), pki.ServerKey());
  ASSERT_TRUE(testpki::TestPki::WritePem(state_->File("trusted.pem"), {pki.Ca()}));
  SetCTLFileName(state_->File("trusted.pem").c_str());
  auto block = NewBlock();
  block->uFlags |= kCommFlagPreAuthSecuredSession;
  const LogonResult r = Logon(*block, "alice", "not-it");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.error.rfind("QELTS810E", 0), 0u) << r.error;
  auto good = NewBlock();
  good->uFlags |= kCommFlagPreAuthSecuredSession;
  EXPECT_EQ(Logon(*good, "alice", kPassword).rc, 0) << good->szErrorText;
  CloseAndSettle(*block);
  CloseAndSettle(*good);
}

// A TCP relay between the client and the vault that can flip one byte of the next chunk in
// either direction.
class TamperingRelay {
 public:
  explicit TamperingRelay(uint16_t vault_port) : vault_port_(vault_port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listen_fd_, 8);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TamperingRelay() {
    stop_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
  }
  uint16_t port() const { return port_; }
  // Flips byte |offset| of the next chunk sent by the client (to_vault) or by the vault.
  void Arm(bool to_vault, size_t offset) {
    offset_ = offset;
    (to_vault ? arm_to_vault_ : arm_to_client_) = true;
  }

 private:
  void Run() {
    std::vector<std::thread> pumps;
    while (!stop_) {
      const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        break;
      }
      const int vault = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(vault_port_);
      if (connect(vault, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(client);
        close(vault);
        continue;
      }
      pumps.emplace_back([this, client, vault] { Pump(client, vault); });
    }
    for (std::thread& t : pumps) {
      t.join();
    }
  }
  void Pump(int client, int vault) {
    pollfd fds[2] = {{client, POLLIN, 0}, {vault, POLLIN, 0}};
    uint8_t buffer[65536];
    while (!stop_) {
      if (poll(fds, 2, 100) <= 0) {
        continue;
      }
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (fds[i].revents == 0) {
          continue;
        }
        const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
        if (n <= 0) {
          done = true;
          break;
        }
        std::atomic<bool>& armed = i == 0 ? arm_to_vault_ : arm_to_client_;
        if (armed.exchange(false) && offset_ < static_cast<size_t>(n)) {
          buffer[offset_] ^= 0x5A;
        }
        if (write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) != n) {
          done = true;
        }
      }
      if (done) {
        break;
      }
    }
    close(client);
    close(vault);
  }

  uint16_t vault_port_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> arm_to_vault_{false};
  std::atomic<bool> arm_to_client_{false};
  std::atomic<size_t> offset_{0};
};

// After logon every message is sealed: a byte changed on the way is refused by the vault (the
// request is not run) and by the client (the reply is not taken).
TEST_F(LogonTest, TamperedSealedMessagesAfterLogonAreRefused) {
  StartVaultWithUsers(kRecentVault);
  TamperingRelay relay(vault_->port());
  for (const bool to_vault : {true, false}) {
    SCOPED_TRACE(to_vault ? "request" : "reply");
    auto block = NewBlock();
    block->usVaultPort = relay.port();
    ASSERT_EQ(block->ResolveAddresses(), 0);
    ASSERT_EQ(Logon(*block, "alice", kPassword).rc, 0) << block->szErrorText;
    // The vault counts a reply once it is written: let the logon's reply be counted first.
    uint64_t replies = vault_->RepliesSent();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const uint64_t now = vault_->RepliesSent();
      if (now == replies) {
        break;
      }
      replies = now;
    }
    // Byte 10 lies in the sealed request header (after the 4-byte frame value), or in the
    // sealed reply header.
    relay.Arm(to_vault, 10);
    const CallResult r = Call(*block, kCertificateRequest, 217);
    EXPECT_NE(r.rc, 0);
    EXPECT_FALSE(r.error.empty());
    if (to_vault) {
      EXPECT_EQ(vault_->RepliesSent(), replies);
    }
    CloseAndSettle(*block);
  }
}

std::string ReadFolder(const std::string& path) {
  std::string all;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      const std::string full = path + "/" + name;
      if (e->d_type == DT_DIR) {
        all += ReadFolder(full);
      } else {
        std::ifstream in(full, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
      }
    }
    closedir(dir);
  }
  return all;
}

// Every log mask on: neither the log files nor the error texts ever hold the password, on a
// good logon, a refused one and a password change.
TEST_F(LogonTest, PasswordAppearsInNoLogFileAtAnyMask) {
  testpki::TempFolder logs_dir;
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetFlushEveryLine(true);
  SNBGLogRetentionParms retention;
  CNBGLogger all(retention, nullptr, CNBGWinFSFileName(logs_dir.Path().c_str()),
                 CNBGWinFSFileName("Everything.log"), CNBGWinFSFileName("./old"), 31,
                 MuscleString(" "), 0);
  ASSERT_EQ(logs->AddLogger(&all, 0xFFFFFFFFu, 0xFF), 0);
  CNBGComponentLoggerBase::MaskMap every;
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    every[bit] = 0xFFFFFFFFu;
  }
  GetCMLTLogger()->Configure(&CNBGLogsMgr::LogComponentMessage, every, "", "");
  NBVaultProtocolLogger::GetInstance()->Configure(&CNBGLogsMgr::LogComponentMessage, every, "", "");
  CNBGenGplLogger::GetInstance()->Configure(&CNBGLogsMgr::LogComponentMessage, every, "", "");

  StartVaultWithUsers(kRecentVault);
  std::string errors;
  {
    auto block = NewBlock();
    errors += Logon(*block, "alice", "Wr0ngPass").error;
    CloseAndSettle(*block);
  }
  {
    auto block = NewBlock();
    const LogonResult r = Logon(*block, "alice", kPassword, "Fresh-Pass-77");
    errors += r.error;
    EXPECT_EQ(r.rc, 0) << r.error;
    UXRSLogoff(block.get(), nullptr);
    errors += block->szErrorText;
    CloseAndSettle(*block);
  }
  LogCMLT(__FILE__, __LINE__, "marker line of the password test");
  GetCMLTLogger()->Reset();
  NBVaultProtocolLogger::GetInstance()->Reset();
  CNBGenGplLogger::GetInstance()->Reset();
  logs->RemoveLogger(&all);
  logs->SetFlushEveryLine(false);

  const std::string written = ReadFolder(logs_dir.Path()) + ReadFolder(state_->Path());
  EXPECT_NE(written.find("marker line of the password test"), std::string::npos)
      << "the log file did not receive the lines";
  for (const char* secret : {kPassword, "Wr0ngPass", "Fresh-Pass-77"}) {
    EXPECT_EQ(written.find(secret), std::string::npos) << secret;
    EXPECT_EQ(errors.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
