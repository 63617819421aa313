#include "nimbraserver/agent/CNBSFileEncryptionInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"

namespace {

std::unique_ptr<CNBSFileEncryptionInfo> Filled(const void* owner) {
  auto info = std::make_unique<CNBSFileEncryptionInfo>(owner);
  std::fill_n(info->GetTailBlock(), CNBSFileEncryptionInfo::kTailBlockSize, 0x5A);
  info->m_tailLength = 17;
  std::fill_n(info->m_descriptor, CNBSFileEncryptionInfo::kDescriptorSize, 0xA5);
  info->m_fileSize = 480 * 3 + 17;
  return info;
}

TEST(CNBSFileEncryptionInfoTest, StartsZeroedAndWipesItsKeyMaterial) {
  CNBSFileEncryptionInfo fresh;
  const uint8_t* tail = fresh.GetTailBlock();
  ASSERT_NE(tail, nullptr);
  EXPECT_TRUE(std::all_of(tail, tail + CNBSFileEncryptionInfo::kTailBlockSize,
                          [](uint8_t b) { return b == 0; }));

  auto info = Filled(nullptr);
  info->Wipe();
  EXPECT_TRUE(std::all_of(info->GetTailBlock(),
                          info->GetTailBlock() + CNBSFileEncryptionInfo::kTailBlockSize,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(std::begin(info->m_descriptor), std::end(info->m_descriptor),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(info->m_tailLength, 0);
}

// Keys are handed out once, an unknown or removed key is refused with NBSGN234E, and a
// session's end drops its own records and no other session's.
TEST(CNBSFileEncryptionInfoTest, ProcessTableKeysAndSessionEnd) {
  EXPECT_EQ(InitSessionStructs(), 0);
  auto& table = GetSessionStructs();
  EXPECT_EQ(&table, &GetSessionStructs());
  const size_t before = table.Count();
  int session_a = 0;
  int session_b = 0;

  int32_t first = table.Add(Filled(&session_a));
  const int32_t second = table.Add(Filled(&session_a));
  const int32_t other = table.Add(Filled(&session_b));
  EXPECT_NE(first, second);
  EXPECT_EQ(table.Get(second).m_fileSize, 480 * 3 + 17);
  EXPECT_EQ(table.Get(second).GetTailBlock()[16], 0x5A);

  table.Remove(first);
  EXPECT_EQ(first, 0);
  EXPECT_THROW((void)table.Get(second + 1000), CNBGExceptionAssertion);
  EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), CNBGMessages::CodeToNumber("NBSGN234E"));

  EXPECT_EQ(DropSessionEncryptionInfos(&session_a), 1u);
  EXPECT_THROW((void)table.Get(second), CNBGExceptionAssertion);
  EXPECT_EQ(table.Get(other).m_tailLength, 17);
  EXPECT_EQ(DropSessionEncryptionInfos(nullptr), 0u);
  EXPECT_EQ(DropSessionEncryptionInfos(&session_b), 1u);
  EXPECT_EQ(table.Count(), before);
}

}  // namespace
