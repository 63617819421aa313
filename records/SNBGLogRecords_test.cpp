#include "records/SNBGLogRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "records/RecordsTestSupport.h"

namespace {

using records_test::CheckCase;
using records_test::Dump;
using records_test::FieldLines;
using records_test::Str;

class LogRecordsTest : public records_test::RecordsTest {};

TEST_F(LogRecordsTest, EntryDefaultsResetCopyAndDump) {
  SNBGLogOutput entry;
  EXPECT_EQ(entry.RecordId, -1);
  EXPECT_EQ(entry.RequestId, -1);
  EXPECT_EQ(entry.Info3Id, -1);
  EXPECT_EQ(entry.TempIDsVec, SNBGRelatedObjectIds{});
  entry.RecordId = 10;
  entry.Time = -1;
  entry.Msg.AssignUTF8("Retrieve File");
  entry.TempIDsVec = {1, 2, 3, 4, 5};
  entry.ClientId.AssignUTF8("PVWA");
  entry.Info1Type = static_cast<EnumLogInfoType>(4);
  entry.RecordUniqueID = "u-1";
  auto* category = new SNBGFileCategory;
  category->Name.AssignUTF8("Dept");
  entry.FileCategories.Categorys.push_back(category);

  SNBGLogOutput copy(entry);
  EXPECT_TRUE(copy.TempIDsVec == entry.TempIDsVec);
  EXPECT_EQ(copy.Info1Type, 4);
  ASSERT_EQ(copy.FileCategories.Categorys.size(), 1u);
  EXPECT_NE(copy.FileCategories.Categorys[0], category) << "the categories are copied deeply";

  const std::string full = Dump(entry, false);
  EXPECT_NE(full.find("<Field Name=\"Time\" Type=\"TimeNG\">-1</Field>"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"Info1Type\" Type=\"LogInfoType\">4</Field>"),
            std::string::npos);
  EXPECT_LT(full.find("RecordUniqueID"), full.find("<Item Name=\"FileCategoriesList\">"));
  EXPECT_LT(full.find("<Item Name=\"FileCategoriesList\">"), full.find("\t\t</Fields>\n"));
  SNBGLogOutput fresh;
  EXPECT_EQ(FieldLines(Dump(fresh, false)), 27u);
  const std::string brief = Dump(entry, true);
  for (const char* gone : {"RecordId", "IssuerId", "\"Time\"", "ClientId", "ExternalOperationTime",
                           "UserTypeId", "RequestId", "SafeId", "Info1Id", "RecordUniqueID"}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(brief.find(gone), std::string::npos);
  }

  entry.Reset();
  EXPECT_EQ(entry.RecordId, -1);
  EXPECT_EQ(entry.Time, 0);
  EXPECT_EQ(entry.TempIDsVec, SNBGRelatedObjectIds{});
  EXPECT_TRUE(entry.Msg.IsEmpty());
  EXPECT_EQ(Str(entry.RecordUniqueID), "");
  EXPECT_TRUE(entry.FileCategories.Categorys.empty());
  EXPECT_EQ(entry.Info1Type, 4) << "Reset leaves the info types";
}

TEST_F(LogRecordsTest, EqualityAndListAppend) {
  SNBGLogOutput a, b;
  b.TempIDsVec[4] = 1;
  EXPECT_FALSE(a.IsEqualTo(b));
  b.TempIDsVec[4] = 0;
  b.Msg.AssignUTF8("X");
  a.Msg.AssignUTF8("x");
  EXPECT_TRUE(a.IsEqualTo(b));

  SNBGLicenseInformationOutput l1, l2;
  l1.CustomerId = "ACME";
  l2.CustomerId = "acme";
  EXPECT_TRUE(l1.IsEqualTo(l2));
  l2.LicenseVersion[1] = 1;
  EXPECT_FALSE(l1.IsEqualTo(l2)) << "one version part";

  SNBGUserLogParms u1, u2;
  u1.UserName = "alice";
  u2.i18nUserName.AssignUTF8("ALICE");
  EXPECT_TRUE(u1.IsEqualTo(u2));

  SNBGLogOutputList list;
  list.LogOutputs.push_back(new SNBGLogOutput);
  SNBGLogOutputList empty;
  empty.EndOfData = true;
  list.CopyFrom(empty, true);
  EXPECT_EQ(list.LogOutputs.size(), 1u) << "appending an empty list changes only EndOfData";
  EXPECT_TRUE(list.EndOfData);
  SNBGLogOutputList twice(list);
  twice.CopyFrom(list, true);
  EXPECT_EQ(twice.LogOutputs.size(), 2u);

  SNBGGetLicenseInformationOutput licence;
  licence.LicenseInformation.LicensedSSHKeys = 5;
  licence.LicensedUserTypeInformations.push_back(new SNBGLicensedUserTypeInformationOutput);
  const std::string dump = Dump(licence, true);
  EXPECT_NE(dump.find("\t\t\t<Item Name=\"LicenseInformationOutput\">"), std::string::npos);
  EXPECT_NE(dump.find("End of LicensedUserTypeInformations list. Total: 1"), std::string::npos);
  EXPECT_EQ(dump.find("CustomerId"), std::string::npos);
}

TEST_F(LogRecordsTest, SumLogSplitsItsIdentifiers) {
  SNBGSumLogParms sum;
  EXPECT_EQ(sum.MaxRecordsToOutput, -1);
  EXPECT_EQ(sum.RequestID, -1);
  EXPECT_EQ(sum.VaultFileCategoriesFilterType, 1);
  EXPECT_EQ(sum.SafeFileCategoriesFilterType, 1);
  EXPECT_EQ(sum.GetSplitProperty(), &sum.ObjectIdentifiers);
  EXPECT_EQ(sum.GetSplitIndex(), -1);
  sum.SetSplitIndex(10);
  EXPECT_EQ(sum.MaxRecordsToOutput, 10);
  EXPECT_EQ(sum.GetSplitIntegralSize(), 3);
  sum.LogSumOptions = 0x200;
  EXPECT_EQ(sum.GetSplitIntegralSize(), 2);

  sum.ObjectIdentifiers.Assign(CNBGI18NString(2, "1,2,3,4,5,6"));
  sum.ObjectIdentifiers.NextChunk(6, 3);
  SNBGSumLogParms copy(sum);
  EXPECT_EQ(copy.GetServiceInParms(), nullptr);
  EXPECT_EQ(copy.GetSplitProperty(), &copy.ObjectIdentifiers) << "a copy points at its own";
  copy.SetSplitIndex(3);
  EXPECT_EQ(sum.MaxRecordsToOutput, 10);
  EXPECT_EQ(copy.ObjectIdentifiers.GetNextPart(), 0u) << "the copy starts its own sequence";
  EXPECT_STREQ(CNBGI18NString(copy.ObjectIdentifiers.GetFullValue()).GetAscii(),
               sum.ObjectIdentifiers.GetAscii())
      << "the source's current chunk becomes the copy's full value";
  SNBGSumLogParms other;
  other.SetSplitIndex(10);
  other.LogSumOptions = 0x200;
  other.ObjectIdentifiers.Assign(sum.ObjectIdentifiers);
  EXPECT_TRUE(other.IsEqualTo(sum)) << "the split property by its current text";

  sum.Reset();
  EXPECT_EQ(sum.MaxRecordsToOutput, -1);
  EXPECT_EQ(sum.LogSumOptions, 0);
  EXPECT_EQ(sum.VaultFileCategoriesFilterType, 1);
  EXPECT_TRUE(sum.ObjectIdentifiers.IsEmpty());
}

TEST_F(LogRecordsTest, LogChecks) {
  const CheckCase kCases[] = {
      {"file log: safe mandatory", [] { return SNBGFileLogParms().CheckParms(); }, "NBSVL013E"},
      {"file log: then the file's folder",
       [] {
         SNBGFileLogParms p;
         p.SafeName = "Payroll";
         return p.CheckParms();
       },
       "NBSVL001E"},
      {"file log: accepted",
       [] {
         SNBGFileLogParms p;
         p.SafeName = "Payroll";
         p.FileName = "Root\\report.txt";
         return p.CheckParms();
       },
       ""},
      {"safe log: mandatory", [] { return SNBGSafeLogParms().CheckParms(); }, "NBSVL013E"},
      {"user log: the narrow name through the getter",
       [] {
         SNBGUserLogParms p;
         p.UserName = "a*b";
         return p.CheckParms();
       },
       "NBSVL010E"},
      {"user log: mandatory", [] { return SNBGUserLogParms().CheckParms(); }, "NBSVL009E"},
  };
  records_test::ExpectCheckCases(kCases);
}

}  // namespace
