#include "records/SNBGRequestRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVRequestRecords.h"
#include "records/RecordsTestSupport.h"

namespace {

using records_test::CheckCase;
using records_test::Dump;
using records_test::FieldLines;
using records_test::Str;

class RequestRecordsTest : public records_test::RecordsTest {};

TEST_F(RequestRecordsTest, ListSelectionDefaultsResetAndEquality) {
  SNBGRequestListParms list;
  EXPECT_EQ(list.RequestStateMask, 15);
  EXPECT_EQ(list.ReqObjectType, 7);
  EXPECT_FALSE(list.bShowOnlyRequestsUserShouldHandle);
  EXPECT_EQ(list.CheckParms(), 0);
  list.i18nSafePattern.AssignUTF8("Pay*");
  list.SafePattern = "narrow";
  list.RequestMyOrIncoming = 2;
  list.ShowInvalidRequests = 1;
  list.RequestStateMask = 1;
  list.ReqObjectType = 2;
  list.i64RequestID = 9;
  list.bShowOnlyRequestsUserShouldHandle = true;
  list.Reset();
  EXPECT_EQ(list.RequestStateMask, 15);
  EXPECT_EQ(list.ReqObjectType, 7);
  EXPECT_EQ(list.i64RequestID, 0);
  EXPECT_FALSE(list.bShowOnlyRequestsUserShouldHandle);
  EXPECT_EQ(list.RequestMyOrIncoming, 2) << "left by Reset";
  EXPECT_EQ(list.ShowInvalidRequests, 1);
  EXPECT_STREQ(list.GetSafePatternI18N().GetUTF8(), "Pay*");

  SNBGRequestListParms narrow;
  narrow.SafePattern = "payroll";
  SNBGRequestListParms unicode;
  unicode.i18nSafePattern.AssignUTF8("PAYROLL");
  unicode.bUseCachedResult = true;
  EXPECT_TRUE(narrow.IsEqualTo(unicode)) << "patterns through their getters, cache flags aside";
  unicode.ReqObjectType = 4;
  EXPECT_FALSE(narrow.IsEqualTo(unicode));
  SNBGRequestListParms copy(narrow);
  EXPECT_EQ(copy.GetServiceInParms(), nullptr);
  EXPECT_TRUE(copy.IsEqualTo(narrow));

  SNBGRequest a, b;
  a.FullFileName = "Root\\a.txt";
  b.FullFileName = "Root\\a.txt";
  a.RequestType = kRequestAccessMultiple;
  b.RequestType = kRequestAccessMultiple;
  a.RequestNote.AssignUTF8("Audit");
  b.RequestNote.AssignUTF8("AUDIT");
  a.i18nUserName.AssignUTF8("x");
  EXPECT_TRUE(a.IsEqualTo(b)) << "narrow halves and the note ignoring case";
  b.RequestType = kRequestAccessSingle;
  EXPECT_FALSE(a.IsEqualTo(b));
  a.Reset();
  EXPECT_EQ(a.RequestType, kRequestAccessMultiple) << "left by Reset";
  EXPECT_TRUE(a.RequestNote.IsEmpty());
  EXPECT_STREQ(a.i18nUserName.GetUTF8(), "x");

  SNBGRequestList requests;
  requests.Requests.push_back(new SNBGRequest(b));
  const SNBGRequestList& same_requests = requests;
  requests = same_requests;  // assigned to itself
  EXPECT_EQ(requests.Requests.size(), 1u) << "assigning a list to itself leaves it";
  SNBGRequestList copied(requests);
  EXPECT_TRUE(copied.Requests[0]->IsEqualTo(*requests.Requests[0]));
  EXPECT_FALSE(copied.IsEqualTo(requests));
}

TEST_F(RequestRecordsTest, ChecksNeedTheSafe) {
  const auto with_safe = [](auto record, const char* safe) {
    record.i18nSafeName.AssignUTF8(safe);
    return record.CheckParms();
  };
  const CheckCase kCases[] = {
      {"status: mandatory", [&] { return with_safe(SNBGConfirmationStatusParms(), ""); },
       "NBSVL013E"},
      {"status: accepted", [&] { return with_safe(SNBGConfirmationStatusParms(), "Pay"); }, ""},
      {"delete: no wildcards", [&] { return with_safe(SNBGRequestDeleteParms(), "P*"); },
       "NBSVL014E"},
      {"hide: mandatory", [&] { return with_safe(SNBGRequestHideParms(), ""); }, "NBSVL013E"},
      {"confirm: empty reason passes",
       [&] { return with_safe(SNBGRequestConfirmRejectParms(), "Pay"); }, ""},
      {"confirm: empty safe fails whatever the reason",
       [] {
         SNBGRequestConfirmRejectParms p;
         p.Reason.AssignUTF8("fine");
         return p.CheckParms();
       },
       "NBSVL013E"},
  };
  records_test::ExpectCheckCases(kCases);
}

TEST_F(RequestRecordsTest, DumpsAndBrief) {
  SNBGRequest request;
  request.RequestId = -1;
  request.i18nRequest.AssignUTF8("open");
  request.RequestNote.AssignUTF8("a & b");
  request.tCreationDate = 2147483647;
  request.RequestType = kRequestAccessMultiple;
  const std::string full = Dump(request, false);
  EXPECT_NE(full.find("<Field Name=\"RequestId\" Type=\"int64\">-1</Field>"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"RequestNote\" Type=\"RequestNoteI18N\">a &amp; b</Field>"),
            std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"RequestType\" Type=\"RequestAccessDurationType\">1</Field>"),
            std::string::npos);
  EXPECT_EQ(FieldLines(full), 25u);
  const std::string brief = Dump(request, true);
  EXPECT_EQ(FieldLines(brief), 16u) << "nine members left out";
  EXPECT_EQ(brief.find("<Field Name=\"Request\""), std::string::npos);

  SNBGConfirmationStatus status;
  status.Action = kRequestActionNone;
  status.Notes.AssignUTF8("later");
  EXPECT_NE(Dump(status, true).find("<Field Name=\"Action\" Type=\"RequestActionType\">2</Field>"),
            std::string::npos);
  EXPECT_EQ(FieldLines(Dump(status, false)), 7u);
  EXPECT_EQ(FieldLines(Dump(status, true)), 4u);
  status.Reset();
  EXPECT_EQ(status.Action, kRequestActionNone);
  EXPECT_TRUE(status.Notes.IsEmpty());
}

class RequestReadersTest : public records_test::ReplyReadersTest {};
using records_test::ReadWhole;
using records_test::Utf8;


TEST_F(RequestReadersTest, ARequestAcrossVersionsAndTheLegacySwitch) {
  SafeRequestOutputNG reply;
  reply.m_ReqId.SetValue(-1);
  reply.m_Req.Value().AssignUTF8("need access \xC3\xA9");
  reply.m_Reserved.SetElement("r", 0);
  reply.m_UserName.Value().AssignUTF8("alice");
  reply.m_szReqNote.Value().AssignUTF8("until Friday");
  reply.m_i64SafeObjectId.SetValue(int64_t{1} << 40);
  reply.m_i64UserObjectId.SetValue(int64_t{77});
  reply.m_iObjectType.SetValue(2);
  reply.m_i18nSafeName.Value().AssignUTF8("Payroll");
  reply.m_i18nFullFileName.Value().AssignUTF8("Root\\q1.xls");
  reply.m_iRequestState.SetValue(3);
  reply.m_iInvalidReason.SetValue(4);
  reply.m_iConfirmersCount.SetValue(5);
  reply.m_iRejectersCount.SetValue(6);
  reply.m_iLeftCount.SetValue(7);
  reply.m_ttCreationDate.SetValue(2147483647);
  reply.m_ttExpirationDate.SetValue(-5);
  reply.m_ttLastExecuteDate.SetValue(1700000000);
  reply.m_iRequestType.SetValue(1);
  reply.m_ttRequestUsableFrom.SetValue(1600000000);
  reply.m_ttRequestUsableTo.SetValue(1600003600);
  reply.m_FileNumber.SetValue(0xFFFFFFFEu);
  reply.m_CurrentLevel.SetValue(1);
  reply.m_RequiredConfirmLevels.SetValue(2);
  reply.m_RequiredConfirmersCountLevel2.SetValue(3);

  const struct {
    const char* why;
    BINVERSIONINFO peer;
    bool legacy;
    bool levels;
  } kCases[] = {
      {"narrow texts of a 5.00 vault", {5, 0, 0, 0}, true, false},
      {"a current vault", {11, 7, 0, 0}, false, true},
      {"before the confirmation levels", {8, 50, 0, 0}, false, false},
      {"the legacy switch on", {11, 7, 0, 0}, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    SetRecordsUnicodeOnly(!c.legacy);
    SNBGRequest request;
    ReadWhole(reply, request, c.peer);
    EXPECT_EQ(request.RequestId, -1) << "widened with its sign";
    EXPECT_EQ(Str(request.Reserved), "r");
    EXPECT_EQ(request.SafeObjectId, int64_t{1} << 40);
    EXPECT_EQ(request.UserObjectId, 77);
    EXPECT_EQ(request.ObjectType, 2);
    EXPECT_EQ(request.RequestState, 3);
    EXPECT_EQ(request.InvalidReason, 4);
    EXPECT_EQ(request.iConfirmersCount, 5);
    EXPECT_EQ(request.iRejectersCount, 6);
    EXPECT_EQ(request.iLeftCount, 7);
    EXPECT_EQ(request.tCreationDate, 2147483647);
    EXPECT_EQ(request.tExpirationDate, -5);
    EXPECT_EQ(request.tLastExecuteDate, 1700000000);
    EXPECT_EQ(request.RequestType, 1);
    EXPECT_EQ(request.tRequestUsableFrom, 1600000000);
    EXPECT_EQ(request.tRequestUsableTo, 1600003600);
    EXPECT_EQ(request.FileNumber, -2) << "kept bit for bit";
    EXPECT_EQ(request.CurrentLevel, c.levels ? 1 : 0);
    EXPECT_EQ(request.RequiredConfirmLevels, c.levels ? 2 : 0);
    EXPECT_EQ(request.RequiredConfirmersCountLevel2, c.levels ? 3 : 0);
    EXPECT_EQ(Utf8(request.RequestNote), "until Friday") << "no narrow twin";
    if (c.legacy) {
      EXPECT_EQ(Str(request.Request), "need access \xC3\xA9");
      EXPECT_EQ(Str(request.UserName), "alice");
      EXPECT_EQ(Str(request.SafeName), "Payroll");
      EXPECT_EQ(Str(request.FullFileName), "Root\\q1.xls");
      EXPECT_EQ(Utf8(request.i18nRequest), "");
      EXPECT_EQ(Utf8(request.i18nUserName), "");
      EXPECT_EQ(Utf8(request.i18nSafeName), "");
      EXPECT_EQ(Utf8(request.i18nFullFileName), "");
    } else {
      EXPECT_EQ(Utf8(request.i18nRequest), "need access \xC3\xA9");
      EXPECT_EQ(Utf8(request.i18nUserName), "alice");
      EXPECT_EQ(Utf8(request.i18nSafeName), "Payroll");
      EXPECT_EQ(Utf8(request.i18nFullFileName), "Root\\q1.xls");
      EXPECT_EQ(Str(request.Request), "");
    }
  }
}

TEST_F(RequestReadersTest, AConfirmationStatus) {
  ConfirmationStatusListOutputNG reply;
  reply.m_i18nSupervisorName.Value().AssignUTF8("boss");
  reply.m_i18nGroupSupervisorName.Value().AssignUTF8("Approvers");
  reply.m_i64SupervisorUserObjectId.SetValue(int64_t{12});
  reply.m_i64GroupSupervisorUserObjectId.SetValue(int64_t{-13});
  reply.m_iAction.SetValue(2);
  reply.m_ttActionDate.SetValue(1700000000);
  reply.m_szNotes.Value().AssignUTF8("ok");
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    SetRecordsUnicodeOnly(!legacy);
    SNBGConfirmationStatus status;
    ReadWhole(reply, status, BINVERSIONINFO{11, 7, 0, 0});
    EXPECT_EQ(status.SupervisorUserObjectId, 12);
    EXPECT_EQ(status.GroupSupervisorUserObjectId, -13);
    EXPECT_EQ(status.Action, 2);
    EXPECT_EQ(status.tActionDate, 1700000000);
    EXPECT_EQ(Utf8(status.Notes), "ok");
    EXPECT_EQ(legacy ? Str(status.SupervisorName) : Utf8(status.i18nSupervisorName), "boss");
    EXPECT_EQ(legacy ? Str(status.GroupSupervisorName) : Utf8(status.i18nGroupSupervisorName),
              "Approvers");
    EXPECT_EQ(Utf8(status.i18nSupervisorName), legacy ? "" : "boss");
  }
}

}  // namespace
