#include "nimbraserver/caches/CNBSCachedTSSVCContainer.h"

#include <gtest/gtest.h>

#include "nimbraserver/caches/CacheTestSupport.h"
#include "records/SNBGObjectRequestRecords.h"

namespace {

SNBGFindFilesParms Search(const char* pattern) {
  SNBGFindFilesParms parms;
  parms.FilePattern = CNBGVaultFileName(pattern);
  return parms;
}

class ResultCacheTest : public ::testing::Test {
 protected:
  // Stores a result of |count| files for |key| and |parms|.
  void Add(const char* key, const SNBGFindFilesParms& parms, size_t count, uint32_t age = 30) {
    auto request = std::make_unique<SNBGFindFilesParms>();
    *request = parms;
    SNBGBase& request_ref = *request;
    auto result = std::make_unique<SNBGFilesList>();
    for (size_t i = 0; i < count; ++i) {
      result->Files.push_back(new SNBGFile(FileRecord("Payroll", "Root", "f")));
    }
    container_.Add(new CNBSCachedTSSVC(MuscleString(key), std::move(request), std::move(result),
                                       NBSCacheNow().GetSeconds64()),
                   MuscleString(key), age, request_ref);
  }
  // The number of files of the answer, -1 for a miss.
  int Find(const char* key, const SNBGFindFilesParms& parms, uint32_t age = 30) {
    SNBGFindFilesParms probe;
    probe = parms;
    CNBSCachedTSSVC* entry = nullptr;
    if (!container_.Find(MuscleString(key), probe, age, entry)) {
      return -1;
    }
    return static_cast<int>(static_cast<SNBGFilesList&>(entry->GetResult()).Files.size());
  }

  ManualCacheClock clock_;
  CNBSCachedTSSVCContainer container_;
};

TEST_F(ResultCacheTest, AnEqualRequestOfTheSameKeyIsAnsweredWithinTheAge) {
  Add("FindFiles", Search("*.xls"), 3);
  EXPECT_EQ(Find("FindFiles", Search("*.xls")), 3);
  EXPECT_EQ(Find("FindFilesEX", Search("*.xls")), -1) << "another key never answers";
  EXPECT_EQ(Find("FindFiles", Search("*.doc")), -1);
  clock_.AdvanceSeconds(29);
  EXPECT_EQ(Find("FindFiles", Search("*.xls")), 3) << "S + 29";
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(Find("FindFiles", Search("*.xls")), -1) << "S + 30 no longer answers";
  EXPECT_EQ(container_.EntryCount(MuscleString("FindFiles")), 1u) << "but is not swept yet";
}

TEST_F(ResultCacheTest, EachKeyKeepsOnlyItsNewestResult) {
  Add("FindFiles", Search("*.xls"), 1);
  Add("FindFiles", Search("*.doc"), 2);
  EXPECT_EQ(Find("FindFiles", Search("*.xls")), -1) << "the second request replaced the first";
  EXPECT_EQ(Find("FindFiles", Search("*.doc")), 2);
  Add("FindFiles", Search("*.doc"), 5);
  EXPECT_EQ(Find("FindFiles", Search("*.doc")), 5);
  EXPECT_EQ(container_.EntryCount(MuscleString("FindFiles")), 1u);
}

TEST_F(ResultCacheTest, AnAgeOfZeroNeverAnswers) {
  Add("FindFiles", Search("*.xls"), 1, 0);
  EXPECT_EQ(Find("FindFiles", Search("*.xls"), 0), -1);
}

TEST_F(ResultCacheTest, AnUntouchedGroupIsSweptAfterTwiceTheAge) {
  Add("FindFiles", Search("*.xls"), 1);
  clock_.AdvanceSeconds(60);
  Add("FindFilesEX", Search("*"), 1);
  EXPECT_EQ(container_.GroupCount(), 2u) << "U + 2A: left alone";
  clock_.AdvanceSeconds(1);
  Add("FindFilesEX", Search("*"), 1);
  EXPECT_EQ(container_.GroupCount(), 1u) << "swept and dropped once empty";
  EXPECT_EQ(container_.EntryCount(MuscleString("FindFiles")), 0u);
}

}  // namespace
