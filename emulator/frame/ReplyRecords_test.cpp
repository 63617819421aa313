#include "emulator/frame/ReplyRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "testsupport/VaultVersions.h"

namespace {

struct WrittenSafeRow {
  const char* name;
  const char* location;
  int32_t access;
  int64_t size;
};

// The record of |row| written as a service writes it, into a reply of its own.
std::vector<uint8_t> WrittenFreshRecord(const WrittenSafeRow& row, const BINVERSIONINFO& version) {
  SafesListOutputNG safe;
  safe.m_SafeName.SetElement(row.name, 0);
  safe.m_AccessLevel.SetValue(row.access);
  safe.m_CurrSafeSize.SetValue(row.size);
  safe.m_i18nLocation.Value().AssignUTF8(row.location);
  EntryReply reply;
  AppendReplyRecord(safe, version, &reply);
  EXPECT_EQ(reply.record_count, 1u);
  return reply.records;
}

WrittenRecords::Key WrittenKeyOf(const WrittenSafeRow& row, const BINVERSIONINFO& version) {
  WrittenRecords::Key key("SafesListOutput", version);
  key.AddValue(row.name).AddValue(row.location).AddValue(row.access).AddValue(row.size);
  return key;
}

// Appends |row| through |written|: the kept bytes when there are, else a fresh record kept.
void WrittenAppendThrough(WrittenRecords& written, const WrittenSafeRow& row,
                          const BINVERSIONINFO& version, EntryReply* reply) {
  const WrittenRecords::Key key = WrittenKeyOf(row, version);
  if (written.AppendKept(key, reply)) {
    return;
  }
  const size_t from = reply->records.size();
  const uint32_t count = reply->record_count;
  const std::vector<uint8_t> fresh = WrittenFreshRecord(row, version);
  reply->records.insert(reply->records.end(), fresh.begin(), fresh.end());
  ++reply->record_count;
  written.Keep(key, *reply, from, count);
}

class ReplyRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

// A list written twice through the kept records is, both times and for every version, the
// records written one by one; rows that differ in one value (or in the version only) are kept
// apart.
TEST_F(ReplyRecordsTest, KeptRecordsAreTheRecordsWrittenAgain) {
  const WrittenSafeRow kRows[] = {
      {"Payroll", "\\", 0x3FFFFFE, 0},
      {"Payroll", "\\", 0x3FFFFFE, 21},  // only the size differs
      {"Payroll", "\\Branch", 0x3FFFFFE, 0},
      {"Archive", "", 0x2, 1LL << 40},
      // Name and location join to the same text "Abc" in both: the key keeps them apart.
      {"Ab", "c", 0, 0},
      {"A", "bc", 0, 0},
  };
  const BINVERSIONINFO kVersions[] = {testsupport::kPeer3_10, testsupport::kPeer5_00,
                                      testsupport::kPeer7_00, testsupport::kPeer9_60};
  WrittenRecords written;
  for (int pass = 0; pass < 2; ++pass) {
    for (const BINVERSIONINFO& version : kVersions) {
      SCOPED_TRACE(std::to_string(version.major) + "." + std::to_string(version.minor) + " pass " +
                   std::to_string(pass));
      EntryReply through;
      std::vector<uint8_t> expected;
      for (const WrittenSafeRow& row : kRows) {
        WrittenAppendThrough(written, row, version, &through);
        const std::vector<uint8_t> fresh = WrittenFreshRecord(row, version);
        expected.insert(expected.end(), fresh.begin(), fresh.end());
      }
      EXPECT_EQ(through.records, expected);
      EXPECT_EQ(through.record_count, std::size(kRows));
    }
  }
  EXPECT_EQ(written.size(), std::size(kRows) * std::size(kVersions));
}

// Only bytes that are exactly one record are kept: nothing appended, or two records, keep none.
TEST_F(ReplyRecordsTest, KeepsOnlyOneWholeRecord) {
  const WrittenSafeRow row = {"Payroll", "\\", 2, 0};
  const WrittenRecords::Key key = WrittenKeyOf(row, testsupport::kPeer9_60);
  WrittenRecords written;
  EntryReply reply;
  written.Keep(key, reply, 0, 0);  // nothing appended
  const std::vector<uint8_t> one = WrittenFreshRecord(row, testsupport::kPeer9_60);
  reply.records = one;
  reply.records.insert(reply.records.end(), one.begin(), one.end());
  reply.record_count = 2;
  written.Keep(key, reply, 0, 0);  // two records
  EXPECT_EQ(written.size(), 0u);
  EntryReply again;
  EXPECT_FALSE(written.AppendKept(key, &again));
  EXPECT_TRUE(again.records.empty());
  EXPECT_EQ(again.record_count, 0u);
}

// A run of records (a whole list, or an empty one) is kept as it was appended and counts its
// records again when appended; past its limit the store starts over.
TEST_F(ReplyRecordsTest, KeptRunsComeBackWithTheirRecordCount) {
  const std::vector<uint8_t> one =
      WrittenFreshRecord({"Payroll", "\\", 2, 0}, testsupport::kPeer9_60);
  const std::vector<uint8_t> two =
      WrittenFreshRecord({"Archive", "", 0, 7}, testsupport::kPeer9_60);
  WrittenRecords lists(/*max_kept=*/2);
  const WrittenRecords::Key both = WrittenRecords::Key("List", testsupport::kPeer9_60).AddValue(1);
  const WrittenRecords::Key none = WrittenRecords::Key("List", testsupport::kPeer9_60).AddValue(2);
  const WrittenRecords::Key third = WrittenRecords::Key("List", testsupport::kPeer9_60).AddValue(3);
  EntryReply reply;
  reply.records = {0xAA};  // what the reply held before the list
  reply.record_count = 5;
  reply.records.insert(reply.records.end(), one.begin(), one.end());
  reply.records.insert(reply.records.end(), two.begin(), two.end());
  reply.record_count += 2;
  lists.KeepRun(both, reply, 1, 5);
  lists.KeepRun(none, reply, reply.records.size(), reply.record_count);

  EntryReply again;
  again.record_count = 1;
  ASSERT_TRUE(lists.AppendKept(both, &again));
  EXPECT_EQ(again.records, std::vector<uint8_t>(reply.records.begin() + 1, reply.records.end()));
  EXPECT_EQ(again.record_count, 3u);
  ASSERT_TRUE(lists.AppendKept(none, &again));
  EXPECT_EQ(again.record_count, 3u);
  EXPECT_EQ(again.records.size(), one.size() + two.size());
  EXPECT_EQ(lists.size(), 2u);
  lists.KeepRun(third, reply, 1, 5);
  EXPECT_EQ(lists.size(), 1u);
  EXPECT_FALSE(lists.AppendKept(both, &again));
  EXPECT_TRUE(lists.AppendKept(third, &again));

  // A run longer than the store's limit is not kept; one of the limit's size is.
  WrittenRecords small(/*max_kept=*/4, /*max_run_bytes=*/one.size());
  EntryReply two_records;
  two_records.records = one;
  two_records.records.insert(two_records.records.end(), two.begin(), two.end());
  two_records.record_count = 2;
  small.KeepRun(both, two_records, 0, 0);
  EXPECT_EQ(small.size(), 0u);
  small.KeepRun(both, two_records, two_records.records.size() - one.size(), 1);
  EXPECT_EQ(small.size(), 1u);
}

}  // namespace
