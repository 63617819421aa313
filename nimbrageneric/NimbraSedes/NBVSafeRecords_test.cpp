#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

class SafeRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

// The safe of both vectors, set the way the emulator fills a record before writing it.
void FillPayroll(SafesListOutputNG& safe) {
  safe.m_SafeName.SetElement("Payroll", 0);
  safe.m_AccessLevel.SetValue(63);
  safe.m_Opened.SetValue(1);
  safe.m_OpenDate.SetValue(1600000000);
  safe.m_LastUsed.SetValue(1600000016);
  safe.m_FileWasAccessed.SetValue(1);
  safe.m_CurrSafeSize.SetValue(1048576);
  safe.m_DisplayAccessFlagsMask.SetValue(7);
  safe.m_bOwnerIsGroup.SetValue(1);
  safe.m_OwnerOptions.SetValue(2);
  safe.m_MaxSafeSize.SetValue(1024);
  safe.m_i18nLocation.Value().AssignAscii("\\Loc");
  safe.m_i64SafeObjectId.SetValue(42);
  safe.m_i64LocationId.SetValue(3);
  safe.m_xtLastUpdated.SetValue(1600000032);
}

TEST_F(SafeRecordsTest, SafesListOfAnOldAndARecentVault) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
    uint32_t options;  // as the main field holds them
    int16_t flags;
  } kCases[] = {
      // Name and location as fixed areas; the options as a 16-bit -2; no Flags before 4.60.
      {"safes_list_4_00.hex", {4, 0, 0, 0}, 236, 0xFFFFFFFEu, 0},
      {"safes_list_10_01.hex", {10, 1, 0, 0}, 125, 65536, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    const ExactBytes received(wire, wire.size());

    SafesListOutputNG safe;
    EXPECT_EQ(safe.Deserialize(&c.peer, received.span()), c.size);
    EXPECT_STREQ(safe.m_SafeName.GetTextStorage(), "Payroll");
    EXPECT_EQ(safe.m_AccessLevel.GetValue(), 63);
    EXPECT_EQ(safe.m_CurrSafeSize.GetValue(), 1048576);
    EXPECT_EQ(safe.m_SafeOptions.GetValue(), c.options);
    EXPECT_STREQ(safe.m_i18nLocation.Value().GetUTF8(), "\\Loc");
    EXPECT_EQ(safe.m_i64SafeObjectId.GetValue(), 42);
    EXPECT_EQ(safe.m_xtLastUpdated.GetValue(), 1600000032);
    EXPECT_EQ(safe.m_Flags.GetValue(), c.flags);

    // The reader of the flat buffer takes the main fields only, whichever form supplied them.
    SafesListOutputNG reader;
    uint64_t taken = 0;
    uint64_t flat_size = 0;
    reader.DirectFlatten(&c.peer, received.span(), {}, taken, flat_size);
    Bytes flat(flat_size);
    reader.DirectFlatten(&c.peer, received.span(), flat, taken, flat_size);
    EXPECT_EQ(taken, c.size);
    std::span<const uint8_t> cursor = flat;
    EXPECT_STREQ(reader.m_SafeName.ReadFromBuffer(&c.peer, cursor), "Payroll");
    EXPECT_EQ(reader.m_AccessLevel.ReadFromOutputBuffer(&c.peer, cursor), 63);
    EXPECT_EQ(reader.m_Opened.ReadFromOutputBuffer(&c.peer, cursor), 1);
    EXPECT_EQ(reader.m_OpenDate.ReadFromOutputBuffer(&c.peer, cursor), 1600000000);
    EXPECT_EQ(reader.m_LastUsed.ReadFromOutputBuffer(&c.peer, cursor), 1600000016);
    EXPECT_EQ(reader.m_FileWasAccessed.ReadFromOutputBuffer(&c.peer, cursor), 1);
    EXPECT_EQ(reader.m_CurrSafeSize.ReadFromOutputBuffer(&c.peer, cursor), 1048576);
    EXPECT_EQ(reader.m_SafeOptions.ReadFromOutputBuffer(&c.peer, cursor), c.options);
    EXPECT_EQ(reader.m_DisplayAccessFlagsMask.ReadFromOutputBuffer(&c.peer, cursor), 7);
    reader.m_SecondsUntilOpen.ReadFromOutputBuffer(&c.peer, cursor);
    reader.m_bNewNotes.ReadFromOutputBuffer(&c.peer, cursor);
    EXPECT_EQ(reader.m_bOwnerIsGroup.ReadFromOutputBuffer(&c.peer, cursor), 1);
    reader.m_Expdt.ReadFromOutputBuffer(&c.peer, cursor);
    EXPECT_EQ(reader.m_OwnerOptions.ReadFromOutputBuffer(&c.peer, cursor), 2);
    EXPECT_EQ(reader.m_MaxSafeSize.ReadFromOutputBuffer(&c.peer, cursor), 1024);
    CNBGI18NString location;
    reader.m_i18nLocation.ReadFromOutputBuffer(&c.peer, cursor, location);
    EXPECT_STREQ(location.GetUTF8(), "\\Loc");
    EXPECT_EQ(reader.m_i64SafeObjectId.ReadFromOutputBuffer(&c.peer, cursor), 42);
    EXPECT_EQ(reader.m_i64LocationId.ReadFromOutputBuffer(&c.peer, cursor), 3);
    EXPECT_EQ(reader.m_xtLastUpdated.ReadFromOutputBuffer(&c.peer, cursor), 1600000032);
    EXPECT_EQ(reader.m_Flags.ReadFromOutputBuffer(&c.peer, cursor), c.flags);
    EXPECT_TRUE(cursor.empty()) << "every entry of the flat record was read";

    // Written for the version it plays, the record is the vector byte for byte.
    SafesListOutputNG written;
    FillPayroll(written);
    written.m_SafeOptions.SetValue(c.options);
    written.m_Flags.SetValue(c.flags);
    EXPECT_EQ(HexOf(WriteRecord(written, c.peer)), HexOf(wire));
  }
}

TEST_F(SafeRecordsTest, SafesListOfA310VaultLeavesTheNewerFieldsZero) {
  const BINVERSIONINFO peer = {3, 10, 0, 0};
  SafesListOutputNG sender;
  FillPayroll(sender);
  sender.m_Flags.SetValue(5);
  const Bytes wire = WriteRecord(sender, peer);
  // Header, 29, the scalars, a 2-byte options and a 129-byte location; no ids, no time, no flags.
  EXPECT_EQ(wire.size(), 4u + 29 + 16 + 2 + 8 + 2 + 2 + 4 + 2 + 2 + 4 + 4 + 4 + 129);

  SafesListOutputNG safe;
  const ExactBytes received(wire, wire.size());
  EXPECT_EQ(safe.Deserialize(&peer, received.span()), wire.size());
  EXPECT_EQ(safe.m_i64SafeObjectId.GetValue(), 0);
  EXPECT_EQ(safe.m_i64LocationId.GetValue(), 0);
  EXPECT_EQ(safe.m_xtLastUpdated.GetValue(), 0);
  EXPECT_EQ(safe.m_Flags.GetValue(), 0);
  EXPECT_STREQ(safe.m_i18nLocation.Value().GetUTF8(), "\\Loc");
}

TEST_F(SafeRecordsTest, OlderFormsOfTheOwnersNames) {
  const struct {
    BINVERSIONINFO peer;
    uint64_t size;  // 0: the Unicode forms, not counted here
  } kCases[] = {
      // Header, both names as fixed 29-byte areas, five ints, two ids; no ActiveFrom.
      {{4, 60, 0, 0}, 4 + 29 + 29 + 20 + 16},
      // Both names zero-terminated: "Payroll" and "alice".
      {{5, 0, 0, 0}, 4 + 8 + 6 + 20 + 16},
      {{7, 0, 0, 0}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    OwnersListOutputNG owner;
    owner.m_SafeName.Value().AssignAscii("Payroll");
    owner.m_UserName.Value().AssignAscii("alice");
    owner.m_ActiveFrom.SetValue(9);
    const Bytes wire = WriteRecord(owner, c.peer);
    if (c.size != 0) {
      EXPECT_EQ(wire.size(), c.size);
    }
    OwnersListOutputNG read;
    const ExactBytes received(wire, wire.size());
    EXPECT_EQ(read.Deserialize(&c.peer, received.span()), wire.size());
    EXPECT_STREQ(read.m_UserName.Value().GetUTF8(), "alice");
    EXPECT_STREQ(read.m_SafeName.Value().GetUTF8(), "Payroll");
    EXPECT_EQ(read.m_ActiveFrom.GetValue(), c.size == 0 ? 9 : 0);
  }
}

TEST_F(SafeRecordsTest, TheFieldOfEachGroupThatAVersionReceives) {
  // The width of the event data as a version receives it, and of a file category's values.
  const struct {
    BINVERSIONINFO peer;
    const char* event_data;
    const char* valid_values;
  } kCases[] = {
      {{3, 50, 0, 0}, "szEventData350", "ValidValues_3_50"},
      {{4, 0, 0, 0}, "szEventData400", "ValidValues_4_00"},
      {{4, 60, 0, 0}, "szEventData460", "ValidValues_4_00"},
      {{5, 50, 0, 0}, "szEventData", "ValidValues_4_00"},
      {{6, 0, 0, 0}, "szEventData", "ValidValues_6_00"},
      {{8, 0, 0, 0}, "szEventData", "ValidValues_7_00"},
      {{8, 60, 0, 0}, "szEventData", "ValidValues"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.event_data);
    SafeEventOutputNG event;
    SafeFileCategoryOutputNG category;
    const auto sent = [&](const NBVOutputRecordBase& record, const NBVOutputFieldBase& main) {
      for (const NBVOutputFieldBase* field : record.GetFields()) {
        if ((field == &main || field->GetReferencedField() == &main) &&
            field->IsSupported(&c.peer)) {
          return std::string(field->GetName());
        }
      }
      return std::string();
    };
    EXPECT_EQ(sent(event, event.m_szEventData), c.event_data);
    EXPECT_EQ(sent(category, category.m_ValidValues), c.valid_values);
  }
}

TEST_F(SafeRecordsTest, FileCategoryValuesOfAn800VaultAreReadBackAsUnicode) {
  const BINVERSIONINFO peer = {8, 0, 0, 0};
  SafeFileCategoryOutputNG sender;
  sender.m_Name.Value().AssignAscii("Dept");
  sender.m_ValidValues.Value().AssignUTF8(
      "r\xC3\xA9"
      "d,blue");
  const Bytes wire = WriteRecord(sender, peer);

  SafeFileCategoryOutputNG reader;
  const ExactBytes received(wire, wire.size());
  uint64_t taken = 0;
  uint64_t flat_size = 0;
  reader.DirectFlatten(&peer, received.span(), {}, taken, flat_size);
  Bytes flat(flat_size);
  reader.DirectFlatten(&peer, received.span(), flat, taken, flat_size);
  std::span<const uint8_t> cursor = flat;
  for (int i = 0; i < 4; ++i) {  // Id, UseCount, Type, Options
    cursor = cursor.subspan(4);
  }
  CNBGI18NString name;
  CNBGI18NString values;
  reader.m_Name.ReadFromOutputBuffer(&peer, cursor, name);
  reader.m_ValidValues.ReadFromOutputBuffer(&peer, cursor, values);
  EXPECT_STREQ(name.GetUTF8(), "Dept");
  EXPECT_STREQ(values.GetUTF8(),
               "r\xC3\xA9"
               "d,blue");
}

TEST_F(SafeRecordsTest, EventDataIsNarrowBefore600AndUnicodeFrom600) {
  const struct {
    BINVERSIONINFO peer;
    bool unicode;
  } kCases[] = {
      {{5, 50, 0, 0}, false},  // szEventData itself, in the legacy local-code-page form
      {{6, 0, 0, 0}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.unicode);
    SafeEventOutputNG event;
    event.m_szSafeName.SetElement("Payroll", 0);
    event.m_szEventData.Value().AssignAscii("opened");
    const Bytes wire = WriteRecord(event, c.peer);
    // The record ends with the event data: "opened" and a zero, or the serialised form.
    const std::string tail(wire.end() - 7, wire.end());
    EXPECT_EQ(tail == std::string("opened", 7), !c.unicode) << HexOf(wire);
    SafeEventOutputNG read;
    const ExactBytes received(wire, wire.size());
    EXPECT_EQ(read.Deserialize(&c.peer, received.span()), wire.size());
    EXPECT_STREQ(read.m_szEventData.Value().GetUTF8(), "opened");
    EXPECT_STREQ(read.m_szSafeName.GetTextStorage(), "Payroll");
  }
}

TEST_F(SafeRecordsTest, RunBLServiceBeforeItsVersionIsOnlyAHeader) {
  const BINVERSIONINFO peer = {7, 0, 0, 0};
  RunBLServiceOutput result;
  result.m_Result.Value().AssignAscii("done");
  const Bytes wire = WriteRecord(result, peer);
  EXPECT_EQ(HexOf(wire), "00 00 01 03 ");
  RunBLServiceOutput read;
  const ExactBytes received(wire, wire.size());
  EXPECT_EQ(read.Deserialize(&peer, received.span()), 4u);
  EXPECT_TRUE(read.m_Result.Value().IsEmpty());
}

TEST_F(SafeRecordsTest, LongFieldNamesAreKeptBy31Characters) {
  SafeDetailsOutputNG details;
  SafeEventOutputNG event;
  EXPECT_STREQ(details.m_iConfirmedVersionsRetentionCount.GetName(),
               "iConfirmedVersionsRetentionCoun");
  EXPECT_STREQ(event.m_i64IssuerBehalfAgentUserObjectId.GetName(),
               "i64IssuerBehalfAgentUserObjectI");
}

}  // namespace
