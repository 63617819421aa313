#include "qelglbl/transport/Comm_server_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_rng.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"

namespace {

void SetVaultVersion(Comm_server_block& block, uint16_t major, uint16_t minor) {
  *GetCommBlockVaultVersion(&block) = {major, minor, 0, 0};
}

TEST(CommBlock, ConstructionAndResetGiveTheDocumentedStart) {
  Comm_server_block block;
  EXPECT_EQ(block.iRequestTimeoutMs, -1);
  EXPECT_EQ(block.iUserIndex, 0);
  EXPECT_EQ(block.pSeal, nullptr);
  block.iUserIndex = 7;
  block.bAutoLoggedOff = 1;
  block.uFlags = 6;
  std::strcpy(block.szErrorText, "old");
  Comm_server_block::Reset(&block);
  EXPECT_EQ(block.iClientIndex, -1);
  EXPECT_EQ(block.iUserIndex, -1);
  EXPECT_EQ(block.szErrorText[0], '\0');
  EXPECT_EQ(block.ProxySettings.uRecordSize, 1709u);
  EXPECT_EQ(block.iRecordsPerSend, 0x000F000F);
  EXPECT_EQ(block.uFlags, 0u);
  EXPECT_EQ(block.bAutoLoggedOff, 1) << "Reset leaves the auto-logoff mark";
}

TEST(CommBlock, RecordCountsAreNormalised) {
  struct Case {
    int perSend;
    int perChunk;
    int send;
    int counts;
  };
  const Case kCases[] = {
      {300, 60, 300, 60},       {0, 0, 15, 15},   {2500, 2500, 15, 15}, {15, 15, 15, 15},
      {2000, 2000, 2000, 2000}, {2001, 5, 15, 5}, {40, 0, 40, 40},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.perSend << "/" << c.perChunk);
    Comm_server_block block;
    block.iRecordsPerSend = (c.perChunk << 16) | c.perSend;
    NormalizeRecordCounts(&block);
    EXPECT_EQ(block.iRecordsPerSend, c.send);
    for (int count : {block.iRecordsPerChunk, block.iRecordsCount3, block.iRecordsCount4,
                      block.iRecordsCount5}) {
      EXPECT_EQ(count, c.counts);
    }
  }
}

TEST(CommBlock, OnlyDefaultCountsOnADirectConnectionAreTunedAutomatically) {
  struct Case {
    int perSend;
    int count5;
    uint8_t proxyType;
    int http10;
    bool expected;
  };
  const Case kCases[] = {
      {15, 15, kProxyTypeNone, 0, true},   {16, 2, kProxyTypeNone, 0, true},
      {50, 50, kProxyTypeSocks5, 0, true}, {15, 15, kProxyTypeHttp, 0, false},
      {15, 15, kProxyTypeNone, 1, false},  {300, 60, kProxyTypeNone, 0, false},
  };
  for (const Case& c : kCases) {
    Comm_server_block block;
    block.iRecordsPerSend = c.perSend;
    block.iRecordsCount5 = c.count5;
    block.ProxySettings.ucProxyType = c.proxyType;
    block.bHttp10Only = c.http10;
    EXPECT_EQ(UsesDefaultRecordCounts(&block), c.expected) << c.perSend << "/" << c.count5;
  }
}

TEST(CommBlock, NetworkTuningAndFileTransferVariantFollowTheVaultVersion) {
  Comm_server_block block;
  block.iRecordsPerSend = 15;
  SetVaultVersion(block, 1, 50);
  SetHighPerformanceNetwork(&block, true);
  EXPECT_EQ(block.iRecordsPerSend, 15) << "vaults before 1.60 are left alone";
  EXPECT_EQ(SetRecordCountsForOldVault(&block), -1);
  EXPECT_EQ(block.iRecordsCount5, 15);

  SetVaultVersion(block, 9, 69);
  EXPECT_EQ(GetFileTransferVariant(&block), 1);
  SetHighPerformanceNetwork(&block, false);
  EXPECT_EQ(block.iRecordsPerSend, 15);
  EXPECT_EQ(block.iRecordsPerChunk, 50);
  SetLowPerformanceNetwork(&block, true);
  EXPECT_EQ(block.iRecordsPerSend, 16);
  EXPECT_EQ(block.iRecordsCount4, 2);
  EXPECT_EQ(SetRecordCountsForOldVault(&block), 1);
  EXPECT_EQ(block.iRecordsPerSend, 16);

  SetVaultVersion(block, 9, 70);
  EXPECT_EQ(GetFileTransferVariant(&block), 3);
  block.uFlags = kCommFlagSafeOpenedHook | kCommFlagTrustSelfSigned;
  EXPECT_EQ(WantsSafeOpenedHook(&block), 1);
}

std::vector<std::string> g_logged;
void CaptureLog(CNBGLogMessageInfo& message) {
  g_logged.push_back(message.GetClassName() + "|" + message.GetText());
}

TEST(CommBlock, AutoLogoffTextAndItsHintForNotificationWaits) {
  GetCMLTLogger()->Configure(&CaptureLog, {{8, 8}}, "", "");
  g_logged.clear();
  Comm_server_block block;
  ReportAutoLogoff(&block);
  EXPECT_STREQ(block.szErrorText,
               "QELCM040S User was automatically logged off from Vault  (Diagnostic information: "
               "540).\n\nLogoff from the Vault and logon again.\n");
  EXPECT_TRUE(g_logged.empty());
  block.iCurrentRequestCode = 249;
  ReportAutoLogoff(&block);
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0],
            "STATIC|Receive failed, probabely due to unlock/logoff/relogon. SyncWithSession is "
            "needed.");
  GetCMLTLogger()->Reset();
}

TEST(CommBlock, ThreadCommStateIsPerThread) {
  SetCommTimeout(1234);
  SetCommErrorCode(501);
  EXPECT_EQ(GetThreadCommState()->bBlockingHookEnabled, 1);
  std::thread other([] {
    EXPECT_EQ(GetCommTimeout(), 0);
    EXPECT_EQ(GetCommErrorCode(), 0);
    EXPECT_EQ(GetThreadCommState()->bBlockingHookEnabled, 1);
    SetCommTimeout(99);
  });
  other.join();
  EXPECT_EQ(GetCommTimeout(), 1234);
  EXPECT_EQ(GetCommErrorCode(), 501);
  SetCommTimeout(0);
  SetCommErrorCode(0);
}

class CommBlockSealTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
    Comm_server_block::Reset(&source_);
    Comm_server_block::Reset(&target_);
    for (Comm_server_block* block : {&source_, &target_}) {
      block->iSymAlgorithmId = TSCRYPTO_SYM_AES256;
      SetVaultVersion(*block, 12, 2);
      block->VaultInfo[kVaultInfoSealKindOffset] = 1;
    }
    key_.assign(80, 0);
    for (size_t i = 0; i < key_.size(); ++i) {
      key_[i] = static_cast<unsigned char>(i + 1);
    }
  }
  void TearDown() override {
    FreeCommBlockSeal(&source_);
    FreeCommBlockSeal(&target_);
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }
  // True when |a| seals a message that |b| opens.
  static bool Interoperate(ISymmetricSeal* a, ISymmetricSeal* b) {
    std::vector<unsigned char> sealed;
    std::vector<unsigned char> plain;
    return a->Seal({1, 2, 3, 4, 5}, sealed) == 0 && b->Unseal(sealed, plain) == 0 &&
           plain == std::vector<unsigned char>({1, 2, 3, 4, 5});
  }

  tscrypto_rng* rng_ = nullptr;
  Comm_server_block source_;
  Comm_server_block target_;
  std::vector<unsigned char> key_;
};

TEST_F(CommBlockSealTest, ACopyGetsItsOwnSealOnlyWhenAskedOrWhenKeyed) {
  ASSERT_EQ(Comm_server_block::InstallSealKey(&source_, 80, key_.data(), rng_), 0);
  ASSERT_NE(source_.pSeal, nullptr);
  source_.LastGtid = MuscleString("gtid-1");
  source_.iUserIndex = 12;

  ASSERT_EQ(CopyCommBlock(&target_, &source_, true), 0);
  EXPECT_NE(target_.pSeal, nullptr);
  EXPECT_NE(target_.pSeal, source_.pSeal);
  EXPECT_TRUE(Interoperate(target_.pSeal, source_.pSeal));
  EXPECT_EQ(target_.iUserIndex, 12);
  EXPECT_STREQ(target_.LastGtid.Cstr(), "") << "the global transaction id is not copied";

  // Without duplication the copy shares the pointer until it is keyed itself; keying stores a
  // new seal without freeing the shared one.
  ASSERT_EQ(CopyCommBlock(&target_, &source_, false), 0);
  EXPECT_EQ(target_.pSeal, source_.pSeal);
  std::vector<unsigned char> other(80, 0x77);
  ASSERT_EQ(Comm_server_block::InstallSealKey(&target_, 80, other.data(), rng_), 0);
  ASSERT_NE(target_.pSeal, nullptr);
  EXPECT_NE(target_.pSeal, source_.pSeal);
  EXPECT_FALSE(Interoperate(target_.pSeal, source_.pSeal));
}

TEST_F(CommBlockSealTest, ARepeatedCopyKeepsTheTargetsSealWhileItsKeysAreTheSame) {
  for (Comm_server_block* block : {&source_, &target_}) {
    block->VaultInfo[kVaultInfoSealKindOffset] = 2;  // numbered messages
  }
  ASSERT_EQ(Comm_server_block::InstallSealKey(&source_, 80, key_.data(), rng_), 0);
  ASSERT_NE(source_.pSeal, nullptr);
  ASSERT_EQ(source_.pSeal->GetType(), TSCRYPTO_SEAL_ENCRYPT_THEN_MAC);
  ASSERT_EQ(CopyCommBlock(&target_, &source_, true), 0);
  ISymmetricSeal* first = target_.pSeal;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first, source_.pSeal);

  // The source moves on (the vault's side opens what it seals); the copy back keeps the seal.
  int error = 0;
  ISymmetricSeal* vault = tscrypto_symseal_create(
      TSCRYPTO_SEAL_ENCRYPT_THEN_MAC, TSCRYPTO_SYM_AES256, 80, key_.data(), rng_,
      TSCRYPTO_SEAL_ROLE_VAULT, &error);
  ASSERT_NE(vault, nullptr);
  EXPECT_TRUE(Interoperate(source_.pSeal, vault));
  EXPECT_TRUE(Interoperate(source_.pSeal, vault));
  ASSERT_EQ(CopyCommBlock(&target_, &source_, true), 0);
  EXPECT_EQ(target_.pSeal, first);
  EXPECT_TRUE(Interoperate(target_.pSeal, vault));
  EXPECT_TRUE(Interoperate(source_.pSeal, vault));

  // Keyed anew, the source's seal is another lineage: the target gets a clone of it.
  std::vector<unsigned char> other(80, 0x77);
  ISymmetricSeal* old_seal = source_.pSeal;
  ASSERT_EQ(Comm_server_block::InstallSealKey(&source_, 80, other.data(), rng_), 0);
  tscrypto_symseal_free(&old_seal);
  ASSERT_EQ(CopyCommBlock(&target_, &source_, true), 0);
  ASSERT_NE(target_.pSeal, nullptr);
  EXPECT_NE(target_.pSeal, source_.pSeal);
  tscrypto_symseal_free(&vault);
  vault = tscrypto_symseal_create(TSCRYPTO_SEAL_ENCRYPT_THEN_MAC, TSCRYPTO_SYM_AES256, 80,
                                  other.data(), rng_, TSCRYPTO_SEAL_ROLE_VAULT, &error);
  ASSERT_NE(vault, nullptr);
  EXPECT_TRUE(Interoperate(target_.pSeal, vault));
  EXPECT_TRUE(Interoperate(source_.pSeal, vault));
  tscrypto_symseal_free(&vault);
}

TEST_F(CommBlockSealTest, KeysMoveBetweenBlocksAndShortOrZeroKeysChangeNothing) {
  // Shorter than the algorithm's key size: nothing changes, 0.
  EXPECT_EQ(Comm_server_block::InstallSealKey(&source_, 16, key_.data(), rng_), 0);
  EXPECT_EQ(source_.pSeal, nullptr);
  EXPECT_EQ(source_.SessionKeyMaterial[0], 0);

  // All-zero material installs no seal.
  const std::vector<unsigned char> zeros(80, 0);
  ASSERT_EQ(Comm_server_block::InstallSealKey(&source_, 80, key_.data(), rng_), 0);
  EXPECT_EQ(ImportSessionKey(80, zeros.data(), &target_, source_.pSeal), 0);
  EXPECT_EQ(target_.pSeal, nullptr);
  EXPECT_EQ(ImportSessionKey(79, key_.data(), &target_, source_.pSeal), -1);

  // Export from one block, import into another with the first's seal as template.
  std::vector<unsigned char> exported(80);
  int size = 0;
  EXPECT_EQ(GetSessionKeySize(&source_, &size), 0);
  EXPECT_EQ(size, 80);
  EXPECT_EQ(ExportSessionKey(&source_, 79, exported.data()), -1);
  ASSERT_EQ(ExportSessionKey(&source_, 80, exported.data()), 0);
  EXPECT_EQ(exported, key_);
  ASSERT_EQ(ImportSessionKey(80, exported.data(), &target_, source_.pSeal), 0);
  ASSERT_NE(target_.pSeal, nullptr);
  EXPECT_TRUE(Interoperate(source_.pSeal, target_.pSeal));

  Comm_server_block unkeyed;
  EXPECT_EQ(ExportSessionKey(&unkeyed, 80, exported.data()), -1);
  EXPECT_EQ(FreeCommBlockSeal(&target_), 0);
  EXPECT_EQ(target_.pSeal, nullptr);
}

}  // namespace
