// The transactions on the vault itself, through the client session against an emulator: the
// vault's version and clock, the keep-alive (alone, aggregated, refused inside a bundle), the
// tokens the vault issues with the key that verifies them, a replica's registration and the
// wait for replication.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "records/SNBGControlRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


using testsupport::Number;

std::string FromBase64Url(std::string text) {
  for (char& c : text) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  const size_t pad = (4 - text.size() % 4) % 4;
  text.append(pad, '=');
  std::string out(text.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n) - pad);
  return out;
}

// True when |token| (header.payload.signature) carries an RS256 signature that the PEM public
// key |pem| verifies.
bool SignedBy(const std::string& token, const std::string& pem) {
  const size_t dot = token.rfind('.');
  if (dot == std::string::npos) {
    return false;
  }
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) {
    return false;
  }
  const std::string signature = FromBase64Url(token.substr(dot + 1));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(token.data()),
                       dot) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

class VaultSelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(
        *vault_, std::string("user alice safes-admin password=") + kAlicePassword + "\n", &why))
        << why;
    SessionHarness::Session created = harness_.CreateSession("Main", "alice");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    session_ = std::make_unique<CNBCSession>(created.token);
    ASSERT_EQ(LogOnAndOpen(*session_, kAlicePassword, {}), 0) << LastErrorText();
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> session_;
};

TEST_F(VaultSelfTest, TheVaultTellsItsVersionAndClock) {
  SNBGGetVaultInfoDetails info;
  ASSERT_EQ(session_->GetVaultInfo(SNBGGetVaultInfoParms(), info), 0) << LastErrorText();
  EXPECT_EQ(std::string(info.VaultServerVersion.Cstr()).rfind("12.1", 0), 0u)
      << info.VaultServerVersion.Cstr();
  EXPECT_NEAR(static_cast<double>(info.VaultServerTime), static_cast<double>(std::time(nullptr)),
              60.0);
}

TEST_F(VaultSelfTest, KeepAliveAloneAggregatedAndNotInABundle) {
  const uint64_t replies = vault_->RepliesSent();
  SNBGSessionTransactionGenericResult generic;
  EXPECT_EQ(session_->IAmAlive(SNBGSessionTransactionGenericParms(), generic), 0)
      << LastErrorText();
  SNBGIAmAliveAggregatedParms aggregated;
  aggregated.UserIdentifiersList.AssignUTF8("alice,bob");
  EXPECT_EQ(session_->IAmAliveAggregated(aggregated, generic), 0) << LastErrorText();
  EXPECT_EQ(vault_->RepliesSent(), replies + 2);

  SNBGBundleStartParms start;
  ASSERT_EQ(session_->BundleStart(start, generic), 0) << LastErrorText();
  EXPECT_EQ(session_->IAmAlive(SNBGSessionTransactionGenericParms(), generic),
            Number("NBSTM601E"));
  EXPECT_NE(LastErrorText().find("[IAmAlive]"), std::string::npos) << LastErrorText();
  EXPECT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), generic), 0);
}

TEST_F(VaultSelfTest, TokensAreSignedByTheKeyTheVaultPublishes) {
  SNBGGenerateCustomTokenParams ask;
  ask.CustomPayloadClaims.AssignUTF8("{\"role\":\"reader\"}");
  ask.TokenAudience.AssignUTF8("reports");
  ask.TokenValidityPeriod = 600;
  SNBGGenerateCustomTokenDetails custom;
  ASSERT_EQ(session_->GenerateCustomToken(ask, custom), 0) << LastErrorText();
  const std::string token = custom.CustomToken.Cstr();
  ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 2) << token;
  const std::string payload = FromBase64Url(token.substr(token.find('.') + 1,
                                                         token.rfind('.') - token.find('.') - 1));
  EXPECT_NE(payload.find("\"aud\":\"reports\""), std::string::npos) << payload;
  EXPECT_NE(payload.find("\"sub\":\"alice\""), std::string::npos) << payload;

  SNBGGetTokenSigningPublicKeysParams keys_ask;
  SNBGTokenSigningPublicKeyInfosList keys;
  ASSERT_EQ(session_->GetTokenSigningPublicKeys(keys_ask, keys), 0) << LastErrorText();
  ASSERT_EQ(keys.TokenSigningPublicKeyInfos.size(), 1u);
  const SNBGTokenSigningPublicKeyInfo& key = *keys.TokenSigningPublicKeyInfos[0];
  EXPECT_TRUE(key.IsCurrent);
  EXPECT_STREQ(key.PublicKeyAlg.Cstr(), "RS256");
  EXPECT_EQ(std::string(key.PublicKeyGUID.Cstr()).size(), 36u);
  EXPECT_NE(std::string(key.PublicKeyJson.Cstr()).find(key.PublicKeyGUID.Cstr()),
            std::string::npos);
  EXPECT_TRUE(SignedBy(token, key.PublicKey.Cstr()));

  // An access token for the session token, signed the same way; a token altered by one byte
  // of its signature is refused.
  SNBGGetOpenIdAccessTokenParams access_ask;
  access_ask.NimbraToken.AssignUTF8(token.c_str());
  access_ask.GatewayAddress.AssignUTF8("https://gw.example");
  SNBGGetOpenIdAccessTokenDetails access;
  ASSERT_EQ(session_->GetOpenIdAccessToken(access_ask, access), 0) << LastErrorText();
  EXPECT_TRUE(SignedBy(access.OpenIdAccessToken.Cstr(), key.PublicKey.Cstr()));
  std::string altered = token;
  char& flipped = altered[altered.rfind('.') + 10];
  flipped = flipped == 'A' ? 'B' : 'A';
  access_ask.NimbraToken.AssignUTF8(altered.c_str());
  SNBGGetOpenIdAccessTokenDetails refused;
  EXPECT_NE(session_->GetOpenIdAccessToken(access_ask, refused), 0);
  EXPECT_NE(LastErrorText().find("QELTS890E"), std::string::npos) << LastErrorText();
  EXPECT_STREQ(refused.OpenIdAccessToken.Cstr(), "");
}

TEST_F(VaultSelfTest, AReplicaRegistersAndReplicationIsWaitedFor) {
  SNBGRegisterSlaveParms replica;
  replica.SlaveIP = Stringic("10.0.0.7");
  replica.SlaveServerID = 7;
  replica.SlaveAuthenticationKeys.AssignUTF8("replica-keys");
  SNBGRegisterSlaveDetails ports;
  ASSERT_EQ(session_->RegisterSlave(replica, ports), 0) << LastErrorText();
  EXPECT_EQ(ports.MasterVirtualPort, 1);
  EXPECT_EQ(ports.SlaveVirtualPort, 1007);
  replica.SlaveServerID = 0;
  EXPECT_NE(session_->RegisterSlave(replica, ports), 0);

  SNBGWaitForReplicationParms wait;
  wait.MasterGTID = Stringic("0-1-42");
  SNBGSessionTransactionGenericResult generic;
  EXPECT_EQ(session_->WaitForReplication(wait, generic), 0) << LastErrorText();
}

// The agent's keep-alive job: once a session has been idle for the interval, the job sends the
// vault's keep-alive for it without any statement.
TEST(KeepAliveJobTest, AnIdleSessionIsKeptAliveByTheJob) {
  SessionHarness harness;
  SessionHarness::SetKeepAliveStep(&CNBSSessionTransactionsMgr::KeepAliveSessionStep);
  SNBGServerInfraGlobal settings = harness.DefaultSettings();
  settings.NoBackgroundJobs = false;
  settings.ImAliveInterval = 1;
  settings.RunGarbageCollectorJob = false;
  settings.RunPeriodicPasswordChangeJob = false;
  ASSERT_EQ(harness.StartAgent(settings), 1) << SessionHarness::LastError();
  SessionHarness::SetKeepAliveStep(nullptr);
  VaultEmulator& vault = harness.AddVault("Main");
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(
      vault, std::string("user alice safes-admin password=") + kAlicePassword + "\n", &why))
      << why;
  SessionOptions options;
  options.session.SessionOptions |= kNBSKeepAlive;
  SessionHarness::Session created = harness.CreateSession("Main", "alice", options);
  ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
  CNBCSession session(created.token);
  ASSERT_EQ(LogOnAndOpen(session, kAlicePassword, {}), 0) << LastErrorText();
  const uint64_t replies = vault.RepliesSent();
  SessionHarness::AdvanceClock(5);
  for (int i = 0; i < 60 && vault.RepliesSent() == replies; ++i) {
    usleep(100 * 1000);
  }
  SessionHarness::ResetClock();
  EXPECT_GT(vault.RepliesSent(), replies) << "no keep-alive reached the vault";
}

}  // namespace
