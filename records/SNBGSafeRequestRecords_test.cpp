#include "records/SNBGSafeRequestRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "records/RecordsTestSupport.h"

namespace {

class SafeRequestRecordsTest : public records_test::RecordsTest {};

TEST_F(SafeRequestRecordsTest, ChecksRunTheirValidatorsInOrder) {
  const std::string s28(28, 's');
  const records_test::CheckCase kCases[] = {
      {"open: 28 characters",
       [&] {
         SNBGSafeOpenParms p;
         p.SafeName.AssignChars(s28.c_str());
         return p.CheckParms();
       },
       ""},
      {"open: 29 characters",
       [&] {
         SNBGSafeOpenParms p;
         p.SafeName.AssignChars((s28 + "s").c_str());
         return p.CheckParms();
       },
       "NBSVL015E"},
      {"open: empty name is mandatory", [] { return SNBGSafeOpenParms().CheckParms(); },
       "NBSVL013E"},
      {"open: reason over the limit",
       [] {
         SNBGSafeOpenParms p;
         p.SafeName.AssignChars("Payroll");
         p.OperationReason.AssignUTF8(std::string(3700, 'r').c_str());
         return p.CheckParms();
       },
       "NBSVL020E"},
      {"close: mandatory", [] { return SNBGSafeCloseParms().CheckParms(); }, "NBSVL013E"},
      {"details: optional", [] { return SNBGSafeDetailsParms().CheckParms(); }, ""},
      {"clear history: optional", [] { return SNBGSafeClearHistoryParms().CheckParms(); }, ""},
      {"one list: mandatory", [] { return SNBGSafeOneListParms().CheckParms(); }, "NBSVL013E"},
      {"delete: narrow name passes the Unicode check",
       [] {
         SNBGSafeDelParms p;
         p.SafeName.AssignChars("Payroll");
         return p.CheckParms();
       },
       ""},
      {"delete: forbidden character",
       [] {
         SNBGSafeDelParms p;
         p.i18nSafeName.AssignUTF8("Pay/roll");
         return p.CheckParms();
       },
       "NBSVL014E"},
      {"rename: new name checked first",
       [] {
         SNBGSafeRenameParms p;
         p.NewSafeName.AssignChars("a.b");
         p.SafeName.AssignChars("c:d");
         return p.CheckParms();
       },
       "NBSVL014E"},
      {"add/update: then the details",
       [] {
         SNBGSafeAddUpdateParms p;
         p.SafeName.AssignChars("Payroll");
         p.SafeDetails.i18nQuotaOwner.AssignUTF8("a|b");
         return p.CheckParms();
       },
       "NBSVL010E"},
      {"owners: wildcards allowed",
       [] {
         SNBGSafeOwnersParms p;
         p.SafePattern.AssignChars("Pay*");
         p.UserPattern.AssignChars("a*");
         return p.CheckParms();
       },
       ""},
      {"owner add: strict user name",
       [] {
         SNBGSafeOwnerAddUpdParms p;
         p.SafeName.AssignChars("Payroll");
         p.UserName.AssignChars("a:b");
         return p.CheckParms();
       },
       "NBSVL010E"},
      {"owner delete: user mandatory",
       [] {
         SNBGSafeOwnerDelParms p;
         p.SafeName.AssignChars("Payroll");
         return p.CheckParms();
       },
       "NBSVL009E"},
      {"add share: both mandatory", [] { return SNBGSafeAddShareParms().CheckParms(); },
       "NBSVL013E"},
      {"delete share: both optional", [] { return SNBGSafeDelShareParms().CheckParms(); }, ""},
      {"event add: mandatory", [] { return SNBGSafeEventAddParms().CheckParms(); }, "NBSVL013E"},
      {"events list: no check", [] { return SNBGSafeEventsListParms().CheckParms(); }, ""},
      {"categories: mandatory", [] { return SNBGSafeFileCategoriesListParms().CheckParms(); },
       "NBSVL013E"},
      {"category get: mandatory", [] { return SNBGSafeFileCategoryGetParms().CheckParms(); },
       "NBSVL013E"},
      {"category exists: optional", [] { return SNBGSafeFileCategoryExistsParms().CheckParms(); },
       ""},
      {"user options: optional", [] { return SNBGSafeUpdateUserOptsParms().CheckParms(); }, ""},
  };
  records_test::ExpectCheckCases(kCases);
}

TEST_F(SafeRequestRecordsTest, SafesListStartsAtTheRootAndResetKeepsTheTwin) {
  SNBGSafesListParms list;
  EXPECT_EQ(list.GetStructVersion(), 1);
  EXPECT_NE(list.GetServiceInParms(), nullptr);
  EXPECT_STREQ(list.Location.Cstr(), "\\");
  EXPECT_TRUE(list.bIncludeSubLocations);
  EXPECT_STREQ(list.GetLocationI18N().GetUTF8(), "\\");

  list.Location.AssignChars("\\Branch");
  list.i18nLocation.AssignUTF8("\\Kept");
  list.bIncludeSubLocations = false;
  list.Reset();
  EXPECT_STREQ(list.Location.Cstr(), "\\");
  EXPECT_TRUE(list.bIncludeSubLocations);
  EXPECT_STREQ(list.GetLocationI18N().GetUTF8(), "\\Kept");
}

TEST_F(SafeRequestRecordsTest, EqualityIgnoresCaseAndCopiesCarryEveryMember) {
  SNBGSafeEventsListParms a;
  a.SafesPattern.AssignChars("Payroll*");
  a.FromTime = 1600000000;
  a.bCaseSensitive = true;
  a.EventsQueryOptions = 3;
  SNBGSafeEventsListParms b(a);
  EXPECT_EQ(b.GetServiceInParms(), nullptr) << "a copy owns no block";
  b.SafesPattern.AssignChars("PAYROLL*");
  EXPECT_TRUE(a.IsEqual(b));
  b.EventsQueryOptions = 4;
  EXPECT_FALSE(a.IsEqual(b));
  b.Reset();
  EXPECT_EQ(b.SafesPattern.Length(), 0u);
  EXPECT_EQ(b.FromTime, 0);
  EXPECT_FALSE(b.bCaseSensitive);

  // A narrow name and a Unicode name of another case are the same safe.
  SNBGSafeOwnerDelParms narrow;
  narrow.SafeName.AssignChars("payroll");
  SNBGSafeOwnerDelParms unicode;
  unicode.i18nSafeName.AssignUTF8("PAYROLL");
  EXPECT_TRUE(narrow.IsEqualTo(unicode));

  SNBGSafeAddUpdateParms add;
  add.SafeName.AssignChars("Payroll");
  add.bAddSafe = true;
  add.SafeDetails.MaxSafeSize = 500;
  SNBGSafeAddUpdateParms copy;
  copy = add;
  EXPECT_TRUE(copy.IsEqualTo(add));
  EXPECT_EQ(copy.SafeDetails.MaxSafeSize, 500);
  copy.SafeDetails.ToHour = 3;
  EXPECT_FALSE(copy.IsEqualTo(add)) << "the embedded details take part";
}

TEST_F(SafeRequestRecordsTest, FileCategoryDefaultsComeBackOnReset) {
  SNBGSafeFileCategoryAddParms add;
  EXPECT_EQ(add.FileCategoryType, 2);
  EXPECT_TRUE(add.bSafeIsOpen);
  add.FileCategoryType = 5;
  add.bSafeIsOpen = false;
  add.bFileCategoryRequired = true;
  add.Reset();
  EXPECT_EQ(add.FileCategoryType, 2);
  EXPECT_TRUE(add.bSafeIsOpen);
  EXPECT_FALSE(add.bFileCategoryRequired);

  SNBGSafeFileCategoryUpdateParms update;
  update.FileCategoryId = 9;
  update.bSafeIsOpen = false;
  update.Reset();
  EXPECT_EQ(update.FileCategoryId, 0u);
  EXPECT_TRUE(update.bSafeIsOpen);
}

}  // namespace
