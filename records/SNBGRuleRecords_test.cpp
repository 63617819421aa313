#include "records/SNBGRuleRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "records/RecordsTestSupport.h"

namespace {

using records_test::CheckCase;
using records_test::Dump;
using records_test::FieldLines;
using records_test::Str;

class RuleRecordsTest : public records_test::RecordsTest {};

TEST_F(RuleRecordsTest, RequestDefaultsResetAndEquality) {
  SNBGOlacObjectRuleAddParms add;
  EXPECT_EQ(add.i64RuleIdToUpdate, -1);
  add.Effect = kRuleEffectObligations;
  add.i18nUserName.AssignUTF8("Auditors");
  add.UserName = "gone";
  add.bIsFolder = true;
  add.i64RuleIdToUpdate = 12;
  add.Reset();
  EXPECT_EQ(add.Effect, kRuleEffectObligations) << "Reset leaves the effect";
  EXPECT_EQ(add.i64RuleIdToUpdate, -1);
  EXPECT_FALSE(add.bIsFolder);
  EXPECT_STREQ(add.GetUserNameI18N().GetUTF8(), "Auditors");

  SNBGGetUserSafesListParms safes;
  EXPECT_EQ(safes.UserSafesListReportAuth, 2);
  safes.UserSafesListReportAuth = 0;
  safes.Reset();
  EXPECT_EQ(safes.UserSafesListReportAuth, 2);
  EXPECT_EQ(safes.CheckParms(), 0);

  const struct {
    const char* what;
    bool (*same)();
    bool expected;
  } kCases[] = {
      {"rule lists: safe names differ in case",
       [] {
         SNBGOlacGetObjectRulesParms a, b;
         a.SafeName = "Payroll";
         b.SafeName = "PAYROLL";
         return a.IsEqualTo(b);
       },
       true},
      {"rule lists: external object patterns differ in case",
       [] {
         SNBGOlacGetObjectRulesParms a, b;
         a.ExternalObjectRegExp = "^a";
         b.ExternalObjectRegExp = "^A";
         return a.IsEqualTo(b);
       },
       false},
      {"user safes: the user through the getter",
       [] {
         SNBGGetUserSafesListParms a, b;
         a.UserName = "bob";
         b.i18nUserName.AssignUTF8("BOB");
         return a.IsEqualTo(b);
       },
       true},
      {"rule details: narrow user only",
       [] {
         SNBGOlacObjectRuleDetails a, b;
         a.i18nUserName.AssignUTF8("one");
         b.i18nUserName.AssignUTF8("two");
         return a.IsEqualTo(b);
       },
       true},
      {"bags: names compare exactly",
       [] {
         SNBGOlacObjectRuleResourceBag a, b;
         a.Name = "ip";
         b.Name = "IP";
         return a.IsEqualTo(b);
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.same(), c.expected);
  }
}

TEST_F(RuleRecordsTest, Checks) {
  const CheckCase kCases[] = {
      {"add: all empty", [] { return SNBGOlacObjectRuleAddParms().CheckParms(); }, ""},
      {"add: safe with a star",
       [] {
         SNBGOlacObjectRuleAddParms p;
         p.SafeName = "Pay*";
         return p.CheckParms();
       },
       "NBSVL014E"},
      {"delete: folder of 171 after a good safe",
       [] {
         SNBGOlacObjectRuleParms p;
         p.SafeName = "Payroll";
         p.FullObjectName = ("Root\\" + std::string(170, 'x')).c_str();
         return p.CheckParms();
       },
       "NBSVL003E"},
      {"list: safe of 29",
       [] {
         SNBGOlacGetObjectRulesParms p;
         p.SafeName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012";
         return p.CheckParms();
       },
       "NBSVL015E"},
  };
  records_test::ExpectCheckCases(kCases);
}

TEST_F(RuleRecordsTest, TheUserSafesTreeDumpsAndOwnsItsLevels) {
  SNBGSafeMinDetailsList list;
  auto* safe = new SNBGSafeMinDetails;
  safe->SafeName = "Payroll";
  safe->AccessLevel = 0x7FF;
  safe->Expdt = -1;
  auto* file = new SNBGFileMinDetails;
  file->Folder = "Root\\Q3";
  file->FileName = "salaries.xlsx";
  file->FileNumber = 12;
  auto* permission = new SNBGOlacObjectEffectivePermission;
  permission->AccessLevel = 0x80000002u;
  permission->Effect = kRuleEffectAllow;
  permission->RuleDetails.i64RuleId = 4;
  permission->RuleDetails.Effect = kRuleEffectObligations;
  permission->RuleDetails.AttributesXmlStream = "<rule a=\"1\"/>";
  permission->RuleDetails.ObligationsLists.push_back(new SNBGOlacObjectRuleObligationBag);
  file->EffectivePermissions.push_back(permission);
  safe->Files.push_back(file);
  list.Safes.push_back(safe);

  const std::string full = Dump(list, false);
  EXPECT_NE(full.find("<Field Name=\"Expdt\" Type=\"time_t\">-1</Field>"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"AccessLevel\" Type=\"unsigned long\">-2147483646</Field>"),
            std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"Effect\" Type=\"RuleEffect\">1</Field>"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"Effect\" Type=\"RuleEffect\">2</Field>"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"AttributesXmlStream\" Type=\"icString\">"
                      "&lt;rule a=&quot;1&quot;/&gt;</Field>"),
            std::string::npos);
  EXPECT_NE(full.find("<Item Name=\"OlacObjectRuleObligationBag\" ItemNumber=\"1\">"),
            std::string::npos);
  EXPECT_LT(full.find("End of ResourceLists list"), full.find("End of ObligationsLists list"));
  EXPECT_LT(full.find("End of ObligationsLists list"), full.find("End of EnvironmentLists list"));
  const std::string brief = Dump(list, true);
  for (const char* gone : {"\"Expdt\"", "FileNumber", "EffectiveRuleId", "i64RuleId",
                           "i64UserId", "i64SafeId", "i64ObjectId", "RuleCreationDate"}) {
    SCOPED_TRACE(gone);
    EXPECT_NE(full.find(gone), std::string::npos);
    EXPECT_EQ(brief.find(gone), std::string::npos);
  }
  SNBGOlacObjectRuleEnvironmentBag bag;
  EXPECT_EQ(FieldLines(Dump(bag, true)), 5u) << "nothing of a bag is left out in brief";

  permission->Reset();
  EXPECT_EQ(permission->Effect, kRuleEffectAllow) << "the permission's effect is left";
  EXPECT_EQ(permission->RuleDetails.Effect, kRuleEffectDeny) << "the rule's effect goes to 0";
  EXPECT_TRUE(permission->RuleDetails.ObligationsLists.empty()) << "the rule's bags are deleted";
  list.Reset();
  EXPECT_TRUE(list.Safes.empty());
}

}  // namespace
