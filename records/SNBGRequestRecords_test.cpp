#include "records/SNBGRequestRecords.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
