#include "nimbrageneric/NimbraSedes/NBVLogRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVRecordTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "testsupport/VaultVersions.h"
#include "testsupport/TestText.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer3_50, testsupport::kPeer3_51, testsupport::kPeer4_50,
    testsupport::kPeer4_60, testsupport::kPeer5_00, testsupport::kPeer6_00, testsupport::kPeer7_00,
    testsupport::kPeer7_10, testsupport::kPeer7_20_10, testsupport::kPeer9_00,
    testsupport::kPeer9_01;

class LogRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

using testsupport::Text;

TEST_F(LogRecordsTest, EmptyRecordSizesByVersion) {
  const EmptyRecordSize kSizes[] = {
      {9, kPeer3_50, 4 + 4 + 4 + 501},                   // the data's fixed form
      {9, kPeer3_51, 513 + 8 + 8 + 5 * 8},               // + the two ids and the related objects
      {9, kPeer4_50, 569 + 11},                          // + ClientId450
      {9, kPeer4_60, 4 + 16 + 8 + 1 + 40 + 11 + 4 + 4},  // the data zero-terminated
      {9, kPeer5_00, 4 + 16 + 8 + 1 + 40 + 1 + 8 + 4 + 1},
      {9, kPeer6_00, 83},  // Unicode texts, one byte each when empty
      {9, kPeer7_00, 83 + 1},
      {72, kPeer4_60, 4},  // every licence field needs 5.00
      {72, kPeer5_00, 4 + 101 + 4 + 8 + 10 * 4 + 1025 + 1025 + 2 + 8 + 4},
      {72, kPeer9_00, 2221},
      {72, kPeer9_01, 2221 + 4},  // lLicensedSSHKeys
      {73, kPeer4_60, 4},
      {73, kPeer5_00, 4 + 129 + 4 + 100 + 8 + 5 * 4 + 1024},
  };
  ExpectEmptyRecordSizes(kSizes);
}

TEST_F(LogRecordsTest, LogEntryFromThreeVaultGenerations) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
    int64_t record_id;
    const char* client_id;
    int32_t user_type;
    const char* external_id;
  } kCases[] = {
      {"log_sum_3_50.hex", kPeer3_50, 513, 0, "", 0, ""},
      {"log_sum_4_60.hex", kPeer4_60, 105, 1001, "PVWA", 0, ""},
      {"log_sum_7_00.hex", kPeer7_00, 254, 1001, "PVWA", 3, "ext-1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    LogSumOutputNG entry;
    EXPECT_EQ(entry.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), c.size);
    EXPECT_EQ(entry.m_i64RecordId.GetValue(), c.record_id);
    EXPECT_EQ(entry.m_Time.GetValue(), 1600000000);
    EXPECT_EQ(entry.m_TsMsgCode.GetValue(), 22);
    EXPECT_EQ(Text(entry.m_TsMsgData.Value()), "U=alice/S=Payroll");
    EXPECT_EQ(*entry.m_i64RelatedObjectIdVec.GetElement(0), c.record_id == 0 ? 0 : 42);
    EXPECT_EQ(Text(entry.m_ClientId.Value()), c.client_id);
    EXPECT_EQ(entry.m_iUserTypeId.GetValue(), c.user_type);
    EXPECT_EQ(Text(entry.m_ExternalIdentifier.Value()), c.external_id);

    ExpectWrittenBackAsRead(wire, c.peer);
    ExpectEveryCutRefused(wire, c.peer);
  }
}

TEST_F(LogRecordsTest, LicenceRecordsOfAVaultBefore500AreTheHeaderAlone) {
  for (int32_t id : {72, 73}) {
    SCOPED_TRACE(id);
    std::unique_ptr<NBVOutputRecordBase> record(CreateOutputRecord(id));
    const Bytes header = {0, 0, 0, static_cast<uint8_t>(id)};
    EXPECT_EQ(record->Deserialize(&kPeer4_60, ExactBytes(header, 4).span()), 4u);
  }
  LicenseInformationOutputNG licence;
  licence.m_lLicensedSSHKeys.SetValue(5);
  licence.m_szCustomerId.SetElement("C-1", 0);
  const Bytes wire = WriteRecord(licence, kPeer9_01);
  ASSERT_EQ(wire.size(), 2225u);
  EXPECT_EQ(wire[4], 'C');
  EXPECT_EQ(wire[4 + 100], 0) << "the customer id takes 101 fixed bytes";
  EXPECT_EQ(HexOf(std::span(wire).last(4)), "00 00 00 05 ");
  ExpectEveryCutRefused(wire, kPeer9_01);
}

TEST_F(LogRecordsTest, ShortenItemValues) {
  const std::string v40(40, 'v');
  const std::string v28(28, 'v');
  const struct {
    std::string source;
    char separator;
    const char* key;
    std::string expected;
  } kCases[] = {
      {"A=1/U=" + v40 + "/B=2", '/', "U=", "A=1/U=" + v28 + "/B=2"},
      {"U=" + v40 + "/B=2", '/', "U=", "U=" + v28 + "/B=2"},  // an item at the very start
      {"A=1/U=" + v40, '/', "U=", "A=1/U=" + v28},            // the value ends the data
      {"A=1/U=a/b" + v40, '/', "U=", "A=1/U=a/b" + v40},      // "/" ends the value "a"
      {"A=1\x1EU=a/b" + v40 +
           "\x1E"
           "B=2",
       '\x1E', "U=",
       "A=1\x1EU=a/b" + std::string(25, 'v') +
           "\x1E"
           "B=2"},                                    // "/" is text in a value
      {"A=1/Ur=" + v40, '/', "U=", "A=1/Ur=" + v40},  // not a "U=" item
      {"A=1/Ur=" + v40 + "/U=" + v40, '/', "Ur=", "A=1/Ur=" + v28 + "/U=" + v40},
      {"A=1/B=2", '/', "U=", "A=1/B=2"},
      {"", '/', "U=", ""},
      {"A=1/U=x/U=" + v40 + "/C=3", '/', "U=", "A=1/U=x/U=" + v28 + "/C=3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.source);
    char out[4000];
    ASSERT_EQ(ShortenItemValues(c.source.c_str(), c.separator, c.key, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), c.expected);
  }
  char small[8];
  EXPECT_EQ(ShortenItemValues("A=1/B=2/C=3", '/', "U=", small, sizeof small), 0);
  EXPECT_STREQ(small, "A=1/B=2") << "cut to the area, always terminated";
  EXPECT_EQ(ShortenItemValues(nullptr, '/', "U=", small, sizeof small), -1);
  EXPECT_EQ(ShortenItemValues("A", '/', "U=", small, 0), -1);
}

// The entry as the size pass leaves it for the peer.
struct Adapted {
  int32_t code;
  std::string data;
};
Adapted WriteFor(const BINVERSIONINFO& peer, int32_t code, const std::string& data,
                 int32_t options = 0) {
  LogSumOutputNG entry;
  entry.m_TsMsgCode.SetValue(code);
  entry.m_iOptions.SetValue(options);
  entry.m_TsMsgData.Value().AssignAscii(data.c_str());
  const Bytes wire = WriteRecord(entry, peer);
  // What was written is what the record now holds.
  LogSumOutputNG read;
  EXPECT_EQ(read.Deserialize(&peer, ExactBytes(wire, wire.size()).span()), wire.size());
  EXPECT_EQ(Text(read.m_TsMsgData.Value()), Text(entry.m_TsMsgData.Value()));
  EXPECT_EQ(read.m_TsMsgCode.GetValue(), entry.m_TsMsgCode.GetValue());
  return {entry.m_TsMsgCode.GetValue(), Text(entry.m_TsMsgData.Value())};
}

TEST_F(LogRecordsTest, EntryIsAdaptedToAnOlderVault) {
  const std::string v40(40, 'v');
  const std::string v28(28, 'v');
  const struct {
    BINVERSIONINFO peer;
    int32_t code;
    std::string data;
    int32_t options;
    int32_t expected_code;
    std::string expected_data;
  } kCases[] = {
      // Codes above 299 are unknown before 5.00.
      {kPeer4_60, 310, "A=1", 0, 299, "A=1"},
      {kPeer4_60, 299, "A=1", 0, 299, "A=1"},
      {kPeer5_00, 310, "A=1", 0, 310, "A=1"},
      // User names keep 28 characters before 5.00, with either separator.
      {kPeer4_60, 10, "A=1/U=" + v40 + "/B=2", 0, 10, "A=1/U=" + v28 + "/B=2"},
      {kPeer4_60, 10,
       "A=1\x1EU=a/" + v40 +
           "\x1E"
           "B=2",
       1, 10,
       "A=1\x1EU=a/" + std::string(26, 'v') +
           "\x1E"
           "B=2"},
      {kPeer4_60, 10, "Ur=" + v40 + "/U=" + v40, 0, 10, "Ur=" + v28 + "/U=" + v28},
      {kPeer5_00, 10, "A=1/U=" + v40, 0, 10, "A=1/U=" + v40},
      {kPeer4_60, 10, "A=1/B=2", 0, 10, "A=1/B=2"},
      // The data of codes 105 to 107 ends before "/N=" before 7.20.10.
      {kPeer7_10, 106, "A=1/N=x/B=2", 0, 106, "A=1"},
      {kPeer7_10, 105, "/N=x", 0, 105, ""},
      {kPeer7_10, 108, "A=1/N=x", 0, 108, "A=1/N=x"},
      {kPeer7_20_10, 107, "A=1/N=x", 0, 107, "A=1/N=x"},
      // And that of 51, 99 and 295 before 4.00.
      {kPeer3_50, 51, "A=1/N=x/B=2", 0, 51, "A=1"},
      {kPeer3_50, 295, "A=1/N=x", 0, 295, "A=1"},
      {kPeer3_50, 52, "A=1/N=x", 0, 52, "A=1/N=x"},
      // Codes above 299 become 299 first, which is no code that is cut.
      {kPeer3_50, 500, "A=1/N=x", 0, 299, "A=1/N=x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(VersionText(c.peer) + " code " + std::to_string(c.code) + " " + c.data);
    const Adapted adapted = WriteFor(c.peer, c.code, c.data, c.options);
    EXPECT_EQ(adapted.code, c.expected_code);
    EXPECT_EQ(adapted.data, c.expected_data);
  }
}

// Before 5.00 the data passes through a work area of 3999 characters (and goes out in at most
// 500); from 6.00 it is sent whole.
TEST_F(LogRecordsTest, DataLongerThanTheWorkAreaIsCutBefore500) {
  for (const auto& [peer, kept] :
       {std::pair{kPeer4_60, size_t{3999}}, std::pair{kPeer6_00, size_t{4500}}}) {
    SCOPED_TRACE(VersionText(peer));
    LogSumOutputNG entry;
    entry.m_TsMsgData.Value().AssignAscii(std::string(4500, 'x').c_str());
    entry.SerializeRecord(&peer, {});
    EXPECT_EQ(Text(entry.m_TsMsgData.Value()), std::string(kept, 'x'));
  }
}

// Only the size pass adapts: a write pass (or a call with a destination) changes nothing.
TEST_F(LogRecordsTest, PrepareSerializeWithADestinationChangesNothing) {
  for (const BINVERSIONINFO& peer : {kPeer3_50, kPeer4_60, kPeer7_10}) {
    SCOPED_TRACE(VersionText(peer));
    LogSumOutputNG entry;
    entry.m_TsMsgCode.SetValue(310);
    entry.m_TsMsgData.Value().AssignAscii(("A=1/N=x/U=" + std::string(40, 'v')).c_str());
    uint8_t area[8];
    entry.PrepareSerialize(&peer, area);
    EXPECT_EQ(entry.m_TsMsgCode.GetValue(), 310);
    EXPECT_EQ(Text(entry.m_TsMsgData.Value()), "A=1/N=x/U=" + std::string(40, 'v'));
  }
}

TEST_F(LogRecordsTest, StoredNames) {
  EXPECT_STREQ(LogSumOutputNG().GetName(), "LogSumOutput");
  EXPECT_STREQ(LicenseInformationOutputNG().GetName(), "LicenseInformationOutput");
  EXPECT_STREQ(LicensedUserTypeInformationOutputNG().GetName(), "LicensedUserTypeInformationOutp");
  EXPECT_STREQ(LicenseInformationOutputNG().m_lTotalLicensedWDLConcurrentSessions.GetName(),
               "lTotalLicensedWDLConcurrentSess");
}

}  // namespace
