#include "nimbrageneric/NimbraSedes/NBVRequestRecords.h"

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

using testsupport::kPeer3_10, testsupport::kPeer3_50, testsupport::kPeer3_51,
    testsupport::kPeer4_00, testsupport::kPeer5_00, testsupport::kPeer5_50, testsupport::kPeer6_00,
    testsupport::kPeer7_00, testsupport::kPeer7_10, testsupport::kPeer8_60;

class RequestRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

using testsupport::Text;

std::string Supplier(const NBVOutputFieldBase& main) {
  return main.GetSource() == nullptr ? "" : main.GetSource()->GetName();
}

TEST_F(RequestRecordsTest, EmptyRecordSizesByVersion) {
  const EmptyRecordSize kSizes[] = {
      {33, kPeer3_10, 4},  // every field is 3.50 or newer
      // The fixed forms: Req350 601, Reserved350 2, names 29 and 171, the note 201.
      {33, kPeer3_50, 4 + 4 + 601 + 2 + 29 + 201 + 8 + 8 + 4 + 29 + 171 + 11 * 4},
      {33, kPeer3_51, 1105 + 4},  // + FileNumber
      // Every text zero-terminated, one byte when empty.
      {33, kPeer5_00, 4 + 4 + 1 + 1 + 1 + 1 + 16 + 4 + 1 + 1 + 11 * 4 + 4},
      {33, kPeer6_00, 82},  // the note is Unicode now: one byte when empty too
      {33, kPeer7_00, 82},
      {33, kPeer8_60, 82 + 3 * 4},  // the confirmation levels
      {54, kPeer3_10, 4},
      {54, kPeer3_50, 4 + 28 + 28 + 8 + 8 + 4 + 4 + 201},
      {54, kPeer5_00, 4 + 1 + 1 + 8 + 8 + 4 + 4 + 1},
      {54, kPeer6_00, 31},
      {54, kPeer7_00, 31},
  };
  ExpectEmptyRecordSizes(kSizes);
}

// One request as four generations of vaults send it: the request text comes from Req350, Req500,
// Req600 and Req, and is the main field's value every time.
TEST_F(RequestRecordsTest, RequestFromFourVaultGenerations) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
    const char* req_from;
    const char* note_from;
    uint32_t file_number;
    int32_t required_levels;
  } kCases[] = {
      {"safe_request_3_50.hex", kPeer3_50, 1105, "Req350", "szReqNote350", 0, 0},
      {"safe_request_5_50.hex", kPeer5_50, 110, "Req500", "szReqNote550", 12, 0},
      {"safe_request_6_00.hex", kPeer6_00, 142, "Req600", "szReqNote", 12, 0},
      {"safe_request_8_60.hex", kPeer8_60, 280, "Req", "szReqNote", 12, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    SafeRequestOutputNG request;
    EXPECT_EQ(request.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), c.size);
    EXPECT_EQ(request.m_ReqId.GetValue(), 7);
    EXPECT_EQ(Supplier(request.m_Req), c.req_from);
    EXPECT_EQ(Text(request.m_Req.Value()), "read");
    EXPECT_STREQ(request.m_Reserved.GetTextStorage(), "");
    EXPECT_EQ(Text(request.m_UserName.Value()), "alice");
    EXPECT_EQ(Supplier(request.m_szReqNote), c.note_from);
    EXPECT_EQ(Text(request.m_szReqNote.Value()), "urgent");
    EXPECT_EQ(request.m_i64SafeObjectId.GetValue(), 42);
    EXPECT_EQ(request.m_i64UserObjectId.GetValue(), 9);
    EXPECT_EQ(Text(request.m_i18nSafeName.Value()), "Payroll");
    EXPECT_EQ(Text(request.m_i18nFullFileName.Value()), "Root\\f");
    EXPECT_EQ(request.m_iRequestState.GetValue(), 2);
    EXPECT_EQ(request.m_ttExpirationDate.GetValue(), 1600086400);
    EXPECT_EQ(request.m_ttRequestUsableTo.GetValue(), 1600003600);
    EXPECT_EQ(request.m_FileNumber.GetValue(), c.file_number);
    EXPECT_EQ(request.m_RequiredConfirmLevels.GetValue(), c.required_levels);

    ExpectWrittenBackAsRead(wire, c.peer);
    ExpectEveryCutRefused(wire, c.peer);
  }
}

// The reader of the flat buffer takes the request text where its main field stands, whichever
// form supplied it, and finds the 8.60 fields only for a vault that sends them.
TEST_F(RequestRecordsTest, FlattenedRequestReadsBackInTableOrder) {
  for (const auto& [vector, peer] : {std::pair{"safe_request_3_50.hex", kPeer3_50},
                                     std::pair{"safe_request_8_60.hex", kPeer8_60}}) {
    SCOPED_TRACE(vector);
    const Bytes wire = LoadNBVVector(vector);
    const ExactBytes received(wire, wire.size());
    SafeRequestOutputNG flattener;
    uint64_t taken = 0;
    uint64_t size = 0;
    flattener.DirectFlatten(&peer, received.span(), {}, taken, size);
    Bytes flat(size);
    flattener.DirectFlatten(&peer, received.span(), flat, taken, size);
    EXPECT_EQ(taken, wire.size());

    const SafeRequestOutputNG reader;
    std::span<const uint8_t> cursor = flat;
    CNBGI18NString text;
    EXPECT_EQ(reader.m_ReqId.ReadFromOutputBuffer(&peer, cursor), 7);
    reader.m_Req.ReadFromOutputBuffer(&peer, cursor, text);
    EXPECT_EQ(Text(text), "read");
    EXPECT_STREQ(reader.m_Reserved.ReadFromBuffer(&peer, cursor), "");
    reader.m_UserName.ReadFromOutputBuffer(&peer, cursor, text);
    EXPECT_EQ(Text(text), "alice");
    reader.m_szReqNote.ReadFromOutputBuffer(&peer, cursor, text);
    EXPECT_EQ(Text(text), "urgent");
    EXPECT_EQ(reader.m_i64SafeObjectId.ReadFromOutputBuffer(&peer, cursor), 42);
    EXPECT_EQ(reader.m_i64UserObjectId.ReadFromOutputBuffer(&peer, cursor), 9);
    EXPECT_EQ(reader.m_iObjectType.ReadFromOutputBuffer(&peer, cursor), 1);
    reader.m_i18nSafeName.ReadFromOutputBuffer(&peer, cursor, text);
    EXPECT_EQ(Text(text), "Payroll");
    reader.m_i18nFullFileName.ReadFromOutputBuffer(&peer, cursor, text);
    EXPECT_EQ(Text(text), "Root\\f");
    cursor = cursor.subspan(11 * 4);  // iRequestState to ttRequestUsableTo
    const bool recent = !BinVersionIsOlder(peer, kPeer8_60);
    EXPECT_EQ(reader.m_FileNumber.ReadFromOutputBuffer(&peer, cursor), recent ? 12u : 0u);
    EXPECT_EQ(reader.m_CurrentLevel.ReadFromOutputBuffer(&peer, cursor), recent ? 1 : 0);
    EXPECT_EQ(reader.m_RequiredConfirmLevels.ReadFromOutputBuffer(&peer, cursor), recent ? 2 : 0);
    EXPECT_EQ(reader.m_RequiredConfirmersCountLevel2.ReadFromOutputBuffer(&peer, cursor),
              recent ? 3 : 0);
    EXPECT_TRUE(cursor.empty());
  }
}

void FillGroupConfirmation(ConfirmationStatusListOutputNG& status, int32_t action,
                           int64_t supervisor) {
  status.m_i64SupervisorUserObjectId.SetValue(supervisor);
  status.m_i18nGroupSupervisorName.Value().AssignAscii("Approvers");
  status.m_i64GroupSupervisorUserObjectId.SetValue(77);
  status.m_iAction.SetValue(action);
  status.m_ttActionDate.SetValue(1600000000);
  status.m_szNotes.Value().AssignAscii("ok");
}

// A vault before 4.00 knows no group supervisors: the group supervisor's confirmation goes out
// as the supervisor's, and the record keeps the values so adapted.
TEST_F(RequestRecordsTest, GroupConfirmationForAVaultBefore400) {
  const Bytes expected = LoadNBVVector("confirmation_status_3_50.hex");
  ASSERT_EQ(expected.size(), 285u);
  ConfirmationStatusListOutputNG status;
  FillGroupConfirmation(status, 2, -1);
  EXPECT_EQ(HexOf(WriteRecord(status, kPeer3_50)), HexOf(expected));
  EXPECT_EQ(status.m_i64SupervisorUserObjectId.GetValue(), 77);
  EXPECT_EQ(Text(status.m_i18nSupervisorName.Value()), "Approvers");
  EXPECT_EQ(status.m_i64GroupSupervisorUserObjectId.GetValue(), -1);
  EXPECT_TRUE(status.m_i18nGroupSupervisorName.Value().IsEmpty());

  ConfirmationStatusListOutputNG read;
  EXPECT_EQ(read.Deserialize(&kPeer3_50, ExactBytes(expected, expected.size()).span()), 285u);
  EXPECT_EQ(Text(read.m_i18nSupervisorName.Value()), "Approvers");
  EXPECT_EQ(read.m_i64SupervisorUserObjectId.GetValue(), 77);
  ExpectEveryCutRefused(expected, kPeer3_50);
}

TEST_F(RequestRecordsTest, ConfirmationsLeftAsTheyAre) {
  const struct {
    BINVERSIONINFO peer;
    int32_t action;
    int64_t supervisor;
  } kCases[] = {
      {kPeer4_00, 2, -1},  // knows group supervisors
      {kPeer7_10, 2, -1},
      {kPeer3_50, 1, -1},  // not a group supervisor's confirmation
      {kPeer3_50, 2, 5},   // a supervisor of its own
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(VersionText(c.peer) + " action " + std::to_string(c.action));
    ConfirmationStatusListOutputNG status;
    FillGroupConfirmation(status, c.action, c.supervisor);
    const Bytes wire = WriteRecord(status, c.peer);
    EXPECT_EQ(status.m_i64SupervisorUserObjectId.GetValue(), c.supervisor);
    EXPECT_EQ(status.m_i64GroupSupervisorUserObjectId.GetValue(), 77);
    EXPECT_EQ(Text(status.m_i18nGroupSupervisorName.Value()), "Approvers");
    EXPECT_TRUE(status.m_i18nSupervisorName.Value().IsEmpty());

    ConfirmationStatusListOutputNG read;
    EXPECT_EQ(read.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), wire.size());
    EXPECT_EQ(read.m_i64GroupSupervisorUserObjectId.GetValue(), 77);
    EXPECT_EQ(Text(read.m_i18nGroupSupervisorName.Value()), "Approvers");
  }
}

TEST_F(RequestRecordsTest, StoredNames) {
  EXPECT_STREQ(SafeRequestOutputNG().GetName(), "ReqRecordOutput");
  EXPECT_STREQ(ConfirmationStatusListOutputNG().GetName(), "ConfirmationStatusListOutput");
  ConfirmationStatusListOutputNG status;
  EXPECT_STREQ(status.m_i18nSupervisorNameg00.GetName(), "i18nSupervisorNameg00");
  EXPECT_STREQ(status.m_i64GroupSupervisorUserObjectId.GetName(), "i64GroupSupervisorUserObjectId");
}

}  // namespace
