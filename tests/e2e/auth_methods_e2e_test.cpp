// The logon methods other than the password exchange, through the client library against the
// vault emulator on loopback: challenge with the user's key, RADIUS with its challenge rounds,
// LDAP, token and agent logons, the automatic kinds, and the SecurID second step; each with the
// vault's refusals (wrong answer, too many rounds, unknown user, method not offered), with and
// without a pre-authenticated secured session. The users come from a users file.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "Qelui/Authentication/AuthAnswers.h"
#include "TSPKI/TestPki.h"
#include "emulator/auth/AuthMethods.h"
#include "emulator/frontends/HttpTunnelFrontEnd.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "records/SNBGLogonResultRecords.h"
#include "tests/e2e/FrameExchangeTestSupport.h"

namespace {

constexpr char kPassword[] = "Tr0ub4dor&3-xq";
// The client names its version (Version, 115), as every certificate request does.
constexpr char kCertificateRequest[] = "0=GetServerCertificateServ\xFD" "115=12.1.0.0\xFD";
constexpr BINVERSIONINFO kRecentVault = {12, 1, 0, 0};

std::vector<uint8_t> Pattern(uint8_t seed) {
  std::vector<uint8_t> key(80);
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(seed + i * 7);
  }
  return key;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// The message boxes a logon shows.
int g_message_boxes = 0;
int CountMessageBox(void*, int, int, int, const char*, const char*) {
  ++g_message_boxes;
  return 0;
}

struct Outcome {
  int rc = 0;
  std::string error;
};

// The method records of one logon, and the answers its prompts get.
struct Method {
  Method(int32_t k, std::string s, std::vector<uint8_t> key_bytes = {},
         std::vector<std::string> a = {}, bool step = false, std::string code = "")
      : kind(k), secret(std::move(s)), key(std::move(key_bytes)), answers(std::move(a)),
        securid(step), passcode(std::move(code)) {}
  int32_t kind;
  std::string secret;
  std::vector<uint8_t> key;  // challenge key or agent seal key
  std::vector<std::string> answers;
  bool securid;
  std::string passcode;  // empty: asked for
};

class AuthMethodsTest : public FrameExchangeFixture {
 protected:
  void SetUp() override {
    FrameExchangeFixture::SetUp();
    SetProtocolRandomGenerator(rng_);
    SetCTLFileName("");
    g_message_boxes = 0;
  }
  void TearDown() override {
    FillDefaultUICallbacks(GetUICallbacks());
    SetCTLFileName("");
    SetProtocolRandomGenerator(nullptr);
    FrameExchangeFixture::TearDown();
  }

  // A vault with the certificate of the test CA, whose users come from a users file.
  void StartVaultWithMethodUsers(BINVERSIONINFO version = kRecentVault) {
    const testpki::TestPki& pki = testpki::TestPki::Shared();
    VaultEmulatorOptions options;
    options.version = version;
    options.state_dir = state_.Path();
    ASSERT_TRUE(testpki::TestPki::WriteKey(state_.File("vault.key"), pki.ServerKey()));
    ASSERT_TRUE(testpki::TestPki::WritePem(state_.File("vault.crt"), {pki.Server()}));
    ASSERT_TRUE(testpki::TestPki::WritePem(state_.File("trusted.pem"), {pki.Ca()}));
    SetCTLFileName(state_.File("trusted.pem").c_str());
    StartVault(options);
    const std::string path = state_.File("users.txt");
    {
      std::ofstream out(path);
      out << "alice:" << kPassword << "\n"
          << "# one user per method\n"
          << "@ldap carol Ldap-Secret1\n"
          << "@token tom tok-123456\n"
          << "@radius rita Radius-Pw 1111 2222\n"
          << "@radius rob Radius-Pw\n"
          << "@challenge chuck " << Hex(Pattern(3)) << "\n"
          << "@agent robot agent-secret " << Hex(Pattern(9)) << "\n"
          << "@ldap sid Sid-Pw\n"
          << "@securid sid 123456 654321\n"
          << "pam:" << kPassword << "\n"
          << "@securid pam 777777\n";
    }
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    std::string why;
    ASSERT_TRUE(vault_->users().AddFromUsersFile(path, &why)) << why;
  }

  Outcome Logon(const std::string& user, const Method& m, bool pre_auth) {
    auto block = NewBlock();
    if (web_ != nullptr) {
      block->usVaultPort = web_->port();
      block->bHttpTunnel = 1;
      EXPECT_EQ(block->ResolveAddresses(), 0);
    }
    if (pre_auth) {
      block->uFlags |= kCommFlagPreAuthSecuredSession;
    }
    AuthAnswers answers;
    for (const std::string& a : m.answers) {
      answers.Add(a);
    }
    GetUICallbacks()->pfnUIRadiusChallenge = &AnswerRadiusChallenge;
    GetUICallbacks()->pfnUIShowMessageBox = &CountMessageBox;
    PasswordCredentials password;
    password.UserName.AssignAscii(user.c_str());
    password.Password.AssignUTF8(m.secret.c_str());
    LdapCredentials ldap;
    ldap.Password.AssignUTF8(m.secret.c_str());
    TokenCredentials token;
    token.TokenData.AssignUTF8(m.secret.c_str());
    RadiusCredentials radius;
    radius.szPassword = m.secret.c_str();
    radius.pOwner = &answers;
    ChallengeKeyCredentials challenge;
    uint8_t identity[32] = {};
    if (m.kind == kAuthKindChallengeKey) {
      unsigned int len = 0;
      EVP_Digest(m.key.data(), m.key.size(), identity, &len, EVP_sha256(), nullptr);
      std::memcpy(challenge.Key, m.key.data(), sizeof(challenge.Key));
      challenge.pIdentity = identity;
      challenge.iIdentityLength = static_cast<int32_t>(len);
    }
    CNBGI18NString agent_secret;
    agent_secret.AssignUTF8(m.secret.c_str());
    AgentCredentials agent;
    agent.pSecret = &agent_secret;
    ISymmetricSeal* agent_seal = nullptr;
    if (m.kind == kAuthKindAgent) {
      const VaultIdentity& id = vault_->identity();
      const MethodContext ctx{id.version, id.cipher_id, id.hash_id, id.seal_kind, rng_, nullptr, nullptr, nullptr};
      agent_seal = MakeAgentSeal(ctx, m.key.data(), /*vault_side=*/false);
      agent.pAgentSeal = agent_seal;
    }
    SecurIDCredentials securid;
    securid.szPasscode = m.passcode.empty() ? nullptr : m.passcode.c_str();
    securid.pOwner = &answers;
    securid.pPrompts = &kAuthAnswersSecurIDPrompts;

    LogonCredentials credentials;
    credentials.UserName.AssignAscii(user.c_str());
    credentials.iKind = m.kind;
    switch (m.kind) {
      case kAuthKindLdap:
        credentials.pMethodRecord = &ldap;
        break;
      case kAuthKindToken:
        credentials.pMethodRecord = &token;
        break;
      case kAuthKindRadius:
        credentials.pMethodRecord = &radius;
        break;
      case kAuthKindChallengeKey:
        credentials.pMethodRecord = &challenge;
        break;
      case kAuthKindAgent:
        credentials.pMethodRecord = &agent;
        break;
      default:
        credentials.pMethodRecord = &password;
        break;
    }
    if (m.securid) {
      credentials.iSecondaryKind = kSecondaryKindSecurID;
      credentials.pSecondaryRecord = &securid;
    }
    SNBGLogonInfo info;
    Outcome out;
    out.rc = UXRSLogon(block.get(), "Vault", nullptr, &credentials, &info, 0, "TESTS");
    out.error = block->szErrorText;
    if (out.rc == 0) {
      // The session seal both ends hold: a sealed call, then logoff.
      const CallResult call = Call(*block, kCertificateRequest, 217);
      EXPECT_EQ(call.rc, 0) << call.error;
      EXPECT_EQ(UXRSLogoff(block.get(), nullptr), 0) << block->szErrorText;
    }
    tscrypto_symseal_free(&agent_seal);
    CloseAndSettle(*block);
    EXPECT_EQ(vault_->SessionCount(), 0u);
    return out;
  }

  testpki::TempFolder state_;
  // Set: the logons go through the vault's web front end (HTTP tunnelling).
  std::unique_ptr<HttpTunnelFrontEnd> web_;
};

// Each method logs on with the right secret and is refused as the vault refuses it otherwise,
// over a pre-authenticated secured session.
TEST_F(AuthMethodsTest, EachMethodLogsOnAndIsRefused) {
  StartVaultWithMethodUsers();
  const std::vector<uint8_t> chuck_key = Pattern(3);
  const std::vector<uint8_t> robot_key = Pattern(9);
  const struct {
    const char* what;
    const char* user;
    Method method;
    const char* expected;  // empty: logged on; else the start of the error text
  } cases[] = {
      {"LDAP", "carol", {kAuthKindLdap, "Ldap-Secret1"}, ""},
      {"LDAP, wrong password", "carol", {kAuthKindLdap, "Ldap-Secret2"}, "QELTS004E"},
      {"token", "tom", {kAuthKindToken, "tok-123456"}, ""},
      {"token, wrong token", "tom", {kAuthKindToken, "tok-000000"}, "QELTS004E"},
      {"RADIUS, two rounds", "rita", {kAuthKindRadius, "Radius-Pw", {}, {"1111", "2222"}}, ""},
      {"RADIUS, a wrong answer asked again",
       "rita",
       {kAuthKindRadius, "Radius-Pw", {}, {"1111", "9999", "2222"}},
       ""},
      {"RADIUS, too many rounds",
       "rita",
       {kAuthKindRadius, "Radius-Pw", {}, {"0", "0", "0", "0", "0"}},
       "QELTS817E"},
      {"RADIUS, wrong password", "rita", {kAuthKindRadius, "Radius-Px", {}, {"1111"}}, "QELTS004E"},
      {"RADIUS without an answer",
       "rita",
       {kAuthKindRadius, "Radius-Pw"},
       "QELTS542E RADIUS Challenge/Response authentication is not supported by this product. "
       "(RADIUS server message: Code 1 of 2)\n"},
      {"RADIUS without challenge rounds", "rob", {kAuthKindRadius, "Radius-Pw"}, ""},
      {"challenge", "chuck", {kAuthKindChallengeKey, "", chuck_key}, ""},
      {"challenge, another key", "chuck", {kAuthKindChallengeKey, "", robot_key}, "QELTS004E"},
      {"agent", "robot", {kAuthKindAgent, "agent-secret", robot_key}, ""},
      {"agent, wrong secret", "robot", {kAuthKindAgent, "agent-secreT", robot_key}, "QELTS004E"},
      {"unknown user, LDAP", "nobody", {kAuthKindLdap, "x"}, "QELTS811E"},
      {"unknown user, challenge", "nobody", {kAuthKindChallengeKey, "", chuck_key}, "QELTS811E"},
      {"unknown user, agent", "nobody", {kAuthKindAgent, "x", robot_key}, "QELTS811E"},
      {"method not offered: token for an LDAP user",
       "carol",
       {kAuthKindToken, "Ldap-Secret1"},
       "QELTS816E"},
      {"method not offered: LDAP for a password user", "alice", {kAuthKindLdap, kPassword},
       "QELTS816E"},
      {"method not offered: password for a RADIUS user", "rob", {kAuthKindPassword, "Radius-Pw"},
       "QELTS816E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = Logon(c.user, c.method, /*pre_auth=*/true);
    if (c.expected[0] == '\0') {
      EXPECT_EQ(out.rc, 0) << out.error;
    } else {
      EXPECT_EQ(out.rc, -1);
      EXPECT_EQ(out.error.rfind(c.expected, 0), 0u) << out.error;
    }
  }
}

// Each method logs on through the vault's web front end, which answers each request once: the
// markers of the logon and of the methods ask the vault for its next word where the client waits
// for it, and the vault's 4-byte answers come where the client reads them.
TEST_F(AuthMethodsTest, EachMethodLogsOnThroughTheWebFrontEnd) {
  StartVaultWithMethodUsers();
  web_ = std::make_unique<HttpTunnelFrontEnd>(HttpTunnelOptions{.vault_port = vault_->port()});
  std::string why;
  ASSERT_TRUE(web_->Start(&why)) << why;
  const struct {
    const char* what;
    const char* user;
    Method method;
  } cases[] = {
      {"password", "alice", {kAuthKindPassword, kPassword}},
      {"LDAP", "carol", {kAuthKindLdap, "Ldap-Secret1"}},
      {"token", "tom", {kAuthKindToken, "tok-123456"}},
      {"RADIUS, two rounds", "rita", {kAuthKindRadius, "Radius-Pw", {}, {"1111", "2222"}}},
      {"challenge", "chuck", {kAuthKindChallengeKey, "", Pattern(3)}},
      {"agent", "robot", {kAuthKindAgent, "agent-secret", Pattern(9)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = Logon(c.user, c.method, /*pre_auth=*/true);
    EXPECT_EQ(out.rc, 0) << out.error;
    EXPECT_EQ(web_->Unanswered(), 0u);
  }
  web_->Stop();
  web_.reset();
}

// Without a pre-authenticated session the challenge and agent methods still log on (they send
// no secret as it is); LDAP, token and RADIUS are refused before anything is sent, and so is an
// automatic kind that the vault would send to LDAP or token.
TEST_F(AuthMethodsTest, WithoutAPreAuthenticatedSessionOnlyTheProofMethodsRun) {
  StartVaultWithMethodUsers();
  const std::vector<uint8_t> chuck_key = Pattern(3);
  const std::vector<uint8_t> robot_key = Pattern(9);
  EXPECT_EQ(Logon("chuck", {kAuthKindChallengeKey, "", chuck_key}, false).rc, 0);
  EXPECT_EQ(Logon("robot", {kAuthKindAgent, "agent-secret", robot_key}, false).rc, 0);
  const Outcome wrong = Logon("robot", {kAuthKindAgent, "not-it", robot_key}, false);
  EXPECT_EQ(wrong.error.rfind("QELTS004E", 0), 0u) << wrong.error;
  const struct {
    const char* user;
    int32_t kind;
    const char* method;
  } refused[] = {{"carol", kAuthKindLdap, "LDAP"},
                 {"tom", kAuthKindToken, "token"},
                 {"rita", kAuthKindRadius, "RADIUS"},
                 {"carol", kAuthKindAuto, "LDAP"},
                 {"tom", kAuthKindAuto, "token"},
                 {"rob", kAuthKindAutoRadius, "RADIUS"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.user) + " " + r.method);
    const Outcome out = Logon(r.user, {r.kind, "secret"}, false);
    EXPECT_EQ(out.rc, -1);
    EXPECT_EQ(out.error, std::string("QELCM080E ") + r.method +
                             " authentication is not allowed without establishing "
                             "pre-authentication secured session");
  }
}

// The automatic kinds follow the vault's method letter: "L" and "T" take the password as the
// LDAP password or the token, "R" only for the second form.
TEST_F(AuthMethodsTest, AutomaticKindsFollowTheVaultsMethod) {
  StartVaultWithMethodUsers();
  EXPECT_EQ(Logon("carol", {kAuthKindAuto, "Ldap-Secret1"}, true).rc, 0);
  EXPECT_EQ(Logon("tom", {kAuthKindAuto, "tok-123456"}, true).rc, 0);
  EXPECT_EQ(Logon("rob", {kAuthKindAutoRadius, "Radius-Pw"}, true).rc, 0);
  EXPECT_EQ(Logon("alice", {kAuthKindAutoRadius, kPassword}, true).rc, 0);
  const Outcome first_form = Logon("rob", {kAuthKindAuto, "Radius-Pw"}, true);
  EXPECT_EQ(first_form.error,
            "QELTS236E User cannot logon using auto authentication method. Vault returned "
            "unknown authentication method (Additional Infromation :[R])\n");
  EXPECT_EQ(Logon("carol", {kAuthKindAuto, "Ldap-Secret2"}, true).error.rfind("QELTS004E", 0),
            0u);
}

// The SecurID step after LDAP (with a next-tokencode question) and after the password exchange
// (without a pre-authenticated session): given and prompted passcodes, three wrong ones, and a
// logon that has no SecurID record for it.
TEST_F(AuthMethodsTest, SecurIDStepFollowsTheFirstMethod) {
  StartVaultWithMethodUsers();
  Method sid{kAuthKindLdap, "Sid-Pw", {}, {"654321"}, true, "123456"};
  EXPECT_EQ(Logon("sid", sid, true).rc, 0);
  EXPECT_EQ(g_message_boxes, 0);
  // Prompted passcodes: the first wrong costs a try and shows a box.
  sid.passcode.clear();
  sid.answers = {"111111", "123456", "654321"};
  EXPECT_EQ(Logon("sid", sid, true).rc, 0);
  EXPECT_EQ(g_message_boxes, 1);
  // Three wrong passcodes: two boxes, then the vault's refusal.
  g_message_boxes = 0;
  sid.answers = {"1", "2", "3"};
  const Outcome wrong = Logon("sid", sid, true);
  EXPECT_EQ(wrong.rc, -1);
  EXPECT_EQ(wrong.error.rfind("QELTS004E", 0), 0u) << wrong.error;
  EXPECT_EQ(g_message_boxes, 2);
  // No answer left: the step is abandoned as cancelled.
  sid.answers = {};
  EXPECT_EQ(Logon("sid", sid, true).error, "QELTS106I Logon has been canceled.\n");
  // The password exchange's seal carries the step on a plain connection.
  EXPECT_EQ(Logon("pam", {kAuthKindPassword, kPassword, {}, {}, true, "777777"}, false).rc, 0);
  EXPECT_EQ(Logon("pam", {kAuthKindPassword, kPassword}, false).error,
            "The vault requested an unsupported authentication method. Logon failed (reason: "
            "-8).");
}

// Method users survive a restart on the same state folder; the file keeps no secret that the
// vault only compares.
TEST_F(AuthMethodsTest, MethodUsersAreKeptInTheStateFolder) {
  StartVaultWithMethodUsers();
  vault_.reset();
  StartVault([&] {
    VaultEmulatorOptions options;
    options.state_dir = state_.Path();
    return options;
  }());
  EXPECT_EQ(Logon("carol", {kAuthKindLdap, "Ldap-Secret1"}, true).rc, 0);
  EXPECT_EQ(Logon("rita", {kAuthKindRadius, "Radius-Pw", {}, {"1111", "2222"}}, true).rc, 0);
  std::ifstream in(state_.File("methods"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ldap carol"), std::string::npos);
  for (const char* secret : {"Ldap-Secret1", "tok-123456", "Radius-Pw", "Sid-Pw"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  struct stat info {};
  ASSERT_EQ(stat(state_.File("methods").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
