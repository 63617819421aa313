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

}  // namespace
