#include "nimbraserver/operations/CNBSTSSVCVaultToVault.h"

#include <gtest/gtest.h>

namespace {

// A key is found only by the session whose retrieve made it, and it goes once.
TEST(CNBSTSSVCVaultToVaultTest, AKeyBelongsToItsSession) {
  int mine = 0;
  int theirs = 0;
  const size_t before = GetSessionStructs().Count();
  const int32_t key = GetSessionStructs().Add(std::make_unique<CNBSFileEncryptionInfo>(&mine));
  EXPECT_NE(FindEncryptionInfo(key, &mine), nullptr);
  EXPECT_EQ(FindEncryptionInfo(key, &theirs), nullptr);
  EXPECT_EQ(FindEncryptionInfo(key, nullptr), nullptr);
  EXPECT_EQ(FindEncryptionInfo(key + 1, &mine), nullptr);
  ForgetEncryptionInfo(key);
  EXPECT_EQ(FindEncryptionInfo(key, &mine), nullptr);
  ForgetEncryptionInfo(key);  // gone already: nothing happens
  EXPECT_EQ(GetSessionStructs().Count(), before);
}

// A store takes its record out of the table: a close meanwhile finds nothing to free, another
// session cannot take it, and a failed store puts it back under the same key.
TEST(CNBSTSSVCVaultToVaultTest, AStoreHoldsItsRecordOutOfTheTable) {
  int mine = 0;
  int theirs = 0;
  const int32_t key = GetSessionStructs().Add(std::make_unique<CNBSFileEncryptionInfo>(&mine));
  EXPECT_EQ(TakeEncryptionInfo(key, &theirs), nullptr);
  std::unique_ptr<CNBSFileEncryptionInfo> taken = TakeEncryptionInfo(key, &mine);
  ASSERT_NE(taken, nullptr);
  taken->m_fileSize = 42;
  EXPECT_EQ(FindEncryptionInfo(key, &mine), nullptr);
  ForgetEncryptionInfo(key);  // a close from another instance: the record is not there
  RestoreEncryptionInfo(key, std::move(taken));
  CNBSFileEncryptionInfo* back = FindEncryptionInfo(key, &mine);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_fileSize, 42);
  ForgetEncryptionInfo(key);
}

}  // namespace
