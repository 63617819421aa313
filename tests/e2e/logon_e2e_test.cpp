// Logon and logoff of the client library against the vault emulator on loopback: the password
// exchange for a recent and an older vault (both seal kinds), the vault's refusals, the
// pre-authenticated secured session with a test CA, tampered sealed messages, a password change
// at logon, and no password in any log file.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "TSPKI/TestPki.h"
#include "emulator/process/VaultemuProcess.h"
#include "keywords/TSSVCKeywords.h"
#include "nimbrageneric/core/CNBGLogger.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGenGplLogger.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "records/SNBGLogonResultRecords.h"
#include "tests/e2e/FrameExchangeTestSupport.h"
#include "testsupport/TcpRelay.h"

namespace {

constexpr char kPassword[] = "Tr0ub4dor&3-xq";
// The client names its version (Version, 115), as every certificate request does.
constexpr char kCertificateRequest[] = "0=GetServerCertificateServ\xFD" "115=12.1.0.0\xFD";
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

// Logon works at every vault version whose session information has its fields (3.10 on, in
// every layout of messages 94, 109 and 110 and of the logon result record); older vaults are
// refused by the client with its coded text as soon as message 94 names their version.
TEST_F(LogonTest, LogonReachesEveryVaultFrom310AndRefusesOlderOnes) {
  const struct {
    BINVERSIONINFO version;
    bool reachable;
  } cases[] = {
      {{1, 41, 0, 0}, false}, {{1, 60, 0, 0}, false}, {{2, 0, 0, 0}, false}, {{2, 50, 0, 0}, false},
      {{3, 0, 0, 0}, false},  {{3, 10, 0, 0}, true},  {{3, 50, 0, 0}, true}, {{4, 60, 0, 0}, true},
      {{5, 0, 0, 0}, true},   {{6, 0, 0, 0}, true},   {{7, 0, 0, 0}, true},  {{9, 80, 0, 0}, true},
  };
  for (const auto& c : cases) {
    const std::string name =
        std::to_string(c.version.major) + "." + std::to_string(c.version.minor);
    SCOPED_TRACE(name);
    state_ = std::make_unique<testpki::TempFolder>();
    StartVaultWithUsers(c.version);
    auto block = NewBlock();
    const LogonResult r = Logon(*block, "alice", kPassword);
    if (c.reachable) {
      ASSERT_EQ(r.rc, 0) << r.error;
      EXPECT_TRUE(BinVersionEquals(*GetCommBlockVaultVersion(block.get()), c.version));
      EXPECT_EQ(vault_->SessionCount(), 1u);
      // Sealed calls in step with the vault: logoff ends the session.
      EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0) << block->szErrorText;
      EXPECT_EQ(vault_->SessionCount(), 0u);
    } else {
      EXPECT_EQ(r.rc, -1);
      EXPECT_EQ(r.error, "QELCM101E Logon to this vault is not possible: vault version " + name +
                             " gives no session information (vault version 3.10 or newer is "
                             "needed).\n");
      EXPECT_EQ(block->pSeal, nullptr);
      EXPECT_EQ(block->iUserIndex, -1);
    }
    CloseAndSettle(*block);
    EXPECT_EQ(vault_->SessionCount(), 0u);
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
  } cases[] = {{"alice", "wrong-password", "QELTS004E"},
               {"carol", kPassword, "QELTS811E"},
               {"bob", kPassword, "QELTS812E"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    auto block = NewBlock();
    const uint64_t watches = ResetWatchesTaken();
    const LogonResult r = Logon(*block, c.user, c.password);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error.rfind(c.code, 0), 0u) << r.error;
    // The vault ended the logon's data connection with its answer, which follows at once: no
    // receive waited for a reset after that end.
    EXPECT_EQ(ResetWatchesTaken(), watches);
    EXPECT_EQ(block->iUserIndex, -1);
    EXPECT_EQ(vault_->SessionCount(), 0u);
    CloseAndSettle(*block);
  }
}

bool AllZero(const uint8_t* bytes, size_t n) {
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// The client's own refusals of what the vault sent (a server value of 0 or N, algorithm ids
// that do not exist) carry a coded message, and no failed logon leaves a session in the block,
// also one that failed after the session seal was made.
TEST_F(LogonTest, FailedLogonsCarryACodedMessageAndLeaveNoSession) {
  const struct {
    const char* name;
    LogonFault fault;
    bool refused_after_exchange;
    const char* error;  // what the error text begins with
  } cases[] = {
      {"B = 0", LogonFault::kZeroServerValue, false,
       "QELCM027S Communication error.\n(Diagnostic information: 527, "},
      {"B = N", LogonFault::kModulusServerValue, false,
       "QELCM027S Communication error.\n(Diagnostic information: 527, "},
      {"no such algorithms in message 94", LogonFault::kBadAlgorithmIds, false,
       "QELCM027S Communication error.\n(Diagnostic information: 527, "},
      {"refused after the session seal was made", LogonFault::kNone, true, "QELTS899E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultEmulatorOptions options;
    options.state_dir = state_->Path();
    options.faults.logon = c.fault;
    vault_ = std::make_unique<VaultEmulator>(options);
    // The vault's answer to a logon whose exchange went through: a refusal all the same.
    vault_->services().Add(
        "Logon",
        [refuse = c.refused_after_exchange](const ServiceCall& call, ServiceResult& result) {
          HandleLogon(call, result);
          if (refuse) {
            auto phase = result.data_phase;
            std::shared_ptr<DataPhaseOutcome> outcome = result.outcome;
            result.data_phase = [phase, outcome](EmuStream& data) {
              const bool ran = phase(data);
              outcome->rc = -1;
              outcome->code = "QELTS899E";
              outcome->text = "Refused by the test after the exchange.";
              return ran;
            };
          }
        },
        false);
    std::string why;
    ASSERT_TRUE(vault_->Start(&why)) << why;
    ASSERT_TRUE(vault_->users().Add("alice", kPassword, false, &why)) << why;
    auto block = NewBlock();
    const LogonResult r = Logon(*block, "alice", kPassword);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
    EXPECT_EQ(block->pSeal, nullptr);
    EXPECT_EQ(block->iUserIndex, -1);
    EXPECT_TRUE(AllZero(block->SessionKeyMaterial, sizeof(block->SessionKeyMaterial)));
    EXPECT_TRUE(AllZero(block->SessionTicket, sizeof(block->SessionTicket)));
    CloseAndSettle(*block);
    vault_.reset();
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
  EXPECT_EQ(Logon(*again, "alice", kPassword).error.rfind("QELTS004E", 0), 0u);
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
  } cases[] = {{kPassword, nullptr}, {"not-the-password", "QELTS004E"}};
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

// The program: users from a users file (no password in its command line), the older seal kind
// from --version.
TEST_F(LogonTest, ProgramTakesUsersFromAUsersFile) {
  testpki::TempFolder files;
  const std::string users = files.File("users.txt");
  std::ofstream(users) << "alice:" << kPassword << "\nbob:" << kPassword << ":locked\n";
  ASSERT_EQ(chmod(users.c_str(), 0600), 0);
  VaultemuProcess emu(VAULTEMU_BINARY,
                      {"--version", "9.70", "--state", state_->Path(), "--users-file", users});
  const std::string& line = emu.line();
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "vaultemu listening on 127.0.0.1:%u", &port), 1) << line;
  {
    std::ifstream cmdline("/proc/" + std::to_string(emu.pid()) + "/cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    EXPECT_NE(args.find("--users-file"), std::string::npos);
    EXPECT_EQ(args.find(kPassword), std::string::npos) << "no password in /proc/PID/cmdline";
  }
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
  testpki::CertProfile other;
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

// The certificate request names the client's version, which the vault reads strictly: four
// dotted decimal parts or the entry fails. The client's own request carries it; its reply goes
// to the caller also when the call fails.
TEST_F(LogonTest, TheCertificateRequestNamesTheClientsVersion) {
  StartVaultWithUsers(kRecentVault);
  const struct {
    const char* text;
    bool answered;
  } kRequests[] = {
      {kCertificateRequest, true},
      {"0=GetServerCertificateServ\xFD", false},
      {"0=GetServerCertificateServ\xFD" "115=\xFD", false},
      {"0=GetServerCertificateServ\xFD" "115=12.1\xFD", false},
      {"0=GetServerCertificateServ\xFD" "115=12.1.0.0.7\xFD", false},
      {"0=GetServerCertificateServ\xFD" "115=12.1.x.0\xFD", false},
      {"0=GetServerCertificateServ\xFD" "115=70000.1.0.0\xFD", false},
  };
  for (const auto& c : kRequests) {
    SCOPED_TRACE(c.text);
    auto block = NewBlock();
    const CallResult r = Call(*block, c.text, 217);
    if (c.answered) {
      EXPECT_EQ(r.rc, 0) << r.error;
      EXPECT_EQ(r.records, 3u);
    } else {
      EXPECT_NE(r.rc, 0);
      EXPECT_EQ(r.error, "QELTS831E The value of parameter Version is not valid.");
    }
    CloseAndSettle(*block);
  }

  const auto fetch = [&](std::vector<uint8_t>* reply) {
    auto block = NewBlock();
    std::memcpy(block->szSeparator, "\xFD", 2);
    UXRSRequestContext context;
    context.pBlock = block.get();
    context.pClientVersion = GetClientVersion();
    const int rc = GetServerCertificateRequest(&context, reply);
    EXPECT_EQ(rc == 0, block->szErrorText[0] == '\0') << block->szErrorText;
    CloseAndSettle(*block);
    return rc;
  };
  std::vector<uint8_t> reply = {1, 2, 3};
  ASSERT_EQ(fetch(&reply), 0);
  EXPECT_GT(reply.size(), 36u);
  FaultSwitches refuse;
  refuse.fail_service = "GetServerCertificateServ";
  refuse.fail_code = "QELTS806E";
  refuse.fail_rc = 806;
  vault_->SetFaults(refuse);
  EXPECT_NE(fetch(&reply), 0);
  EXPECT_TRUE(reply.empty()) << "what the caller held before is gone";
  vault_->SetFaults(FaultSwitches());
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
  EXPECT_EQ(r.error.rfind("QELTS004E", 0), 0u) << r.error;
  auto good = NewBlock();
  good->uFlags |= kCommFlagPreAuthSecuredSession;
  EXPECT_EQ(Logon(*good, "alice", kPassword).rc, 0) << good->szErrorText;
  Xtcpcls(good.get());
  CloseAndSettle(*block);
}

// A TCP relay between the client and the vault that can flip one byte of the next chunk in
// either direction.
class TamperingRelay : public testsupport::TcpRelay {
 public:
  explicit TamperingRelay(uint16_t vault_port) : TcpRelay("127.0.0.1", 0, "127.0.0.1", vault_port) {
    Start();
  }
  ~TamperingRelay() override { Stop(); }
  // Flips byte |offset| of the next chunk sent by the client (to_vault) or by the vault.
  void Arm(bool to_vault, size_t offset) {
    offset_ = offset;
    (to_vault ? arm_to_vault_ : arm_to_client_) = true;
  }

 private:
  Verdict OnChunk(Link& /*link*/, Side from, uint8_t* data, size_t size) override {
    std::atomic<bool>& armed = from == kNear ? arm_to_vault_ : arm_to_client_;
    if (armed.exchange(false) && offset_ < size) {
      data[offset_] ^= 0x5A;
    }
    return Verdict::kPass;
  }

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

std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

std::string Hex(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The forms in which a secret could be written: as it is, in hex, and in Base64 at each of the
// three alignments it could have inside a longer Base64 text (the groups it shares with its
// neighbours left out).
std::vector<std::string> WrittenForms(const std::string& secret) {
  std::vector<std::string> forms = {secret, Hex(secret, false), Hex(secret, true)};
  for (const std::string pad : {"", "x", "xy"}) {
    const std::string coded = Base64(pad + secret);
    const size_t skip = pad.empty() ? 0 : 4;
    if (coded.size() >= skip + 8) {
      forms.push_back(coded.substr(skip, coded.size() - skip - 4));
    }
  }
  return forms;
}

std::string BytesOf(const uint8_t* bytes, size_t n) {
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// Every log mask on, and every exchange that exists run once: a refused logon, a logon with a
// password change, sealed calls, the re-authentication, logoff, and a pre-authenticated logon
// with its session key block. The logs receive the request and reply trace of each, and no
// file written (logs, the vault's state) nor any error text holds a password, a session key
// or a ticket, as they are, in hex or in Base64.
TEST_F(LogonTest, NoSecretReachesAnyFileAtAnyMask) {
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

  const testpki::TestPki& pki = testpki::TestPki::Shared();
  StartVaultWithUsers(kRecentVault, pki.Server(), pki.ServerKey());
  ASSERT_TRUE(testpki::TestPki::WritePem(state_->File("trusted.pem"), {pki.Ca()}));
  constexpr char kWrong[] = "Wr0ngPass";
  constexpr char kFresh[] = "Fresh-Pass-77";
  std::vector<std::string> secrets = {kPassword, kWrong, kFresh};
  auto keep_session = [&secrets](const Comm_server_block& block) {
    secrets.push_back(BytesOf(block.SessionKeyMaterial, sizeof(block.SessionKeyMaterial)));
    secrets.push_back(BytesOf(block.SessionTicket, sizeof(block.SessionTicket)));
  };
  std::string errors;
  {
    auto block = NewBlock();
    errors += Logon(*block, "alice", kWrong).error;
    CloseAndSettle(*block);
  }
  {
    auto block = NewBlock();
    const LogonResult r = Logon(*block, "alice", kPassword, kFresh);
    errors += r.error;
    ASSERT_EQ(r.rc, 0) << r.error;
    keep_session(*block);
    const CallResult call = Call(*block, kCertificateRequest, 217);
    EXPECT_EQ(call.rc, 0) << call.error;
    errors += call.error;
    // The unlock service proves the new password again; the session goes on under a new key.
    PasswordCredentials method;
    method.UserName.AssignAscii("alice");
    method.Password.AssignUTF8(kFresh);
    LogonCredentials credentials;
    credentials.UserName.AssignAscii("alice");
    credentials.pMethodRecord = &method;
    LogonCredentials* data = &credentials;
    UXRSRequestContext context;
    context.pBlock = block.get();
    context.pClientVersion = GetClientVersion();
    UXRSServiceOutput out;
    InitServiceOutput(&out);
    EXPECT_EQ(UXRSServ(&context, nullptr, "0=UnlockServ\xFD", 0, &out, &ReauthenticateCallback,
                       &data, kRequestCodeUnlockUser, nullptr),
              0)
        << block->szErrorText;
    FreeServiceOutput(&out);
    errors += block->szErrorText;
    keep_session(*block);
    EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0) << block->szErrorText;
    errors += block->szErrorText;
    CloseAndSettle(*block);
  }
  {
    auto block = NewBlock();
    block->uFlags |= kCommFlagPreAuthSecuredSession;
    std::strcpy(block->szCTLFileName, state_->File("trusted.pem").c_str());
    const LogonResult r = Logon(*block, "alice", kFresh);
    errors += r.error;
    ASSERT_EQ(r.rc, 0) << r.error;
    keep_session(*block);
    EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0) << block->szErrorText;
    errors += block->szErrorText;
    CloseAndSettle(*block);
  }
  GetCMLTLogger()->Reset();
  NBVaultProtocolLogger::GetInstance()->Reset();
  CNBGenGplLogger::GetInstance()->Reset();
  logs->RemoveLogger(&all);
  logs->SetFlushEveryLine(false);

  const std::string logged = ReadFolder(logs_dir.Path());
  for (const char* line :
       {"Service call by User: alice (Bundle=no) Parm: ServiceName=Logon",
        "Parm: ServiceName=GetServerCertificateServ", "Parm: ServiceName=UnlockServ",
        "Parm: ServiceName=Logoff", "Service returned error message - QELTS004E",
        "Reply to the request frame of 1 request(s) (first code 1): reply code 304, result 0",
        "(first code 65): reply code 304, result 0", "(first code 2): reply code 304, result 0"}) {
    EXPECT_NE(logged.find(line), std::string::npos) << "the logs lack the trace line: " << line;
  }
  const std::string written = logged + ReadFolder(state_->Path());
  for (const std::string& secret : secrets) {
    for (const std::string& form : WrittenForms(secret)) {
      EXPECT_EQ(written.find(form), std::string::npos) << Hex(secret, false);
      EXPECT_EQ(errors.find(form), std::string::npos) << Hex(secret, false);
    }
  }
}

}  // namespace
