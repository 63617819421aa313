#include "records/SNBGRuleRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVOlacRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"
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

class RuleReadersTest : public records_test::ReplyReadersTest {};
using records_test::ReadWhole;
using records_test::Utf8;

constexpr BINVERSIONINFO kPeer1107 = {11, 7, 0, 0};

TEST_F(RuleReadersTest, SafesFilesAndPermissions) {
  UserSafesListOutputNG safe_reply;
  safe_reply.m_SafeName.SetElement("Payroll", 0);
  safe_reply.m_AccessLevel.SetValue(0x7F);
  safe_reply.m_Expdt.SetValue(-1);
  safe_reply.m_SafeOwnershipOptions.SetValue(3);
  const struct {
    const char* why;
    BINVERSIONINFO peer;
    int32_t ownership;
  } kSafeCases[] = {
      {"a current vault", kPeer1107, 3},
      {"before the ownership options", {5, 0, 0, 0}, 0},
      {"the fixed name of a 3.10 vault", {3, 10, 0, 0}, 0},
  };
  for (const auto& c : kSafeCases) {
    SCOPED_TRACE(c.why);
    SNBGSafeMinDetails safe;
    safe.Files.push_back(new SNBGFileMinDetails);
    ReadWhole(safe_reply, safe, c.peer);
    EXPECT_EQ(Str(safe.SafeName), "Payroll");
    EXPECT_EQ(safe.AccessLevel, 0x7F);
    EXPECT_EQ(safe.Expdt, -1) << "widened with its sign";
    EXPECT_EQ(safe.SafeOwnershipOptions, c.ownership);
    EXPECT_EQ(safe.Files.size(), 1u) << "the reader leaves the files alone";
  }

  UserSafeFilesListOutputNG file_reply;
  file_reply.m_Folder.SetElement("Root\\Docs", 0);
  file_reply.m_FolderNumber.SetValue(4);
  file_reply.m_FileName.SetElement("plan.txt", 0);
  file_reply.m_FileNumber.SetValue(12);
  for (const BINVERSIONINFO& peer : {kPeer1107, BINVERSIONINFO{4, 50, 0, 0}}) {
    SCOPED_TRACE(peer.major);
    SNBGFileMinDetails file;
    ReadWhole(file_reply, file, peer);
    EXPECT_EQ(Str(file.Folder), "Root\\Docs");
    EXPECT_EQ(file.FolderNumber, 4);
    EXPECT_EQ(Str(file.FileName), "plan.txt");
    EXPECT_EQ(file.FileNumber, 12);
  }

  OlacObjectEffectivePermissionOutputNG permission_reply;
  permission_reply.m_AccessLevel.SetValue(0xFFFFFFFFu);
  permission_reply.m_Effect.SetValue(uint16_t{0xFFFF});
  permission_reply.m_i64EffectiveRuleId.SetValue(int64_t{-9});
  permission_reply.m_SafeOwnershipOptions.SetValue(1);
  SNBGOlacObjectEffectivePermission permission;
  ReadWhole(permission_reply, permission, kPeer1107);
  EXPECT_EQ(permission.AccessLevel, 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<int32_t>(permission.Effect), 65535) << "widened with zeros, not -1";
  EXPECT_EQ(permission.EffectiveRuleId, -9);
  EXPECT_EQ(permission.SafeOwnershipOptions, 1);
  EXPECT_EQ(permission.RuleDetails.i64RuleId, 0) << "the rule comes in its own record";
}

TEST_F(RuleReadersTest, RuleDetailsAndTheirBags) {
  OlacObjectRuleDetailsOutputNG reply;
  reply.m_i64RuleId.SetValue(int64_t{5});
  reply.m_UserName.Value().AssignUTF8("alice");
  reply.m_i64UserId.SetValue(int64_t{6});
  reply.m_SafeName.SetElement("Payroll", 0);
  reply.m_i64SafeId.SetValue(int64_t{7});
  reply.m_i64ObjectId.SetValue(int64_t{8});
  reply.m_FullObjectName.SetElement("Root\\plan.txt", 0);
  reply.m_Effect.SetValue(uint16_t{2});
  reply.m_RuleCreationDate.SetValue(int64_t{1700000000});
  reply.m_szAttributesXmlStream.SetElement("<a/>", 0);
  reply.m_i64Options.SetValue(int64_t{1});
  reply.m_ExternalObject.SetElement("ext", 0);
  reply.m_RuleDescription.SetElement("weekdays only", 0);
  const struct {
    const char* why;
    BINVERSIONINFO peer;
    bool legacy;
    bool six;  // the fields from 6.00
  } kCases[] = {
      {"a current vault", kPeer1107, false, true},
      {"the legacy switch on", kPeer1107, true, true},
      {"a 5.00 vault", {5, 0, 0, 0}, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    SetRecordsUnicodeOnly(!c.legacy);
    SNBGOlacObjectRuleDetails rule;
    ReadWhole(reply, rule, c.peer);
    EXPECT_EQ(rule.i64RuleId, 5);
    EXPECT_EQ(c.legacy ? Str(rule.UserName) : Utf8(rule.i18nUserName), "alice");
    EXPECT_EQ(Utf8(rule.i18nUserName), c.legacy ? "" : "alice");
    EXPECT_EQ(rule.i64UserId, 6);
    EXPECT_EQ(Str(rule.SafeName), "Payroll");
    EXPECT_EQ(rule.i64SafeId, 7);
    EXPECT_EQ(rule.i64ObjectId, 8);
    EXPECT_EQ(Str(rule.FullObjectName), "Root\\plan.txt");
    EXPECT_EQ(static_cast<int32_t>(rule.Effect), 2);
    EXPECT_EQ(rule.RuleCreationDate, 1700000000);
    EXPECT_EQ(Str(rule.AttributesXmlStream), "<a/>");
    EXPECT_EQ(rule.i64Options, c.six ? 1 : 0);
    EXPECT_EQ(Str(rule.ExternalObject), c.six ? "ext" : "");
    EXPECT_EQ(Str(rule.RuleDescription), c.six ? "weekdays only" : "");
  }

  // The three bags: one layout, each from its own reply record.
  OlacObjectRuleResourceBagOutputNG resource_reply;
  OlacObjectRuleEnvironmentBagOutputNG environment_reply;
  OlacObjectRuleObligationBagOutputNG obligation_reply;
  const auto fill = [](auto& bag, int32_t type) {
    bag.m_Type.SetValue(type);
    bag.m_Name.SetElement("hour", 0);
    bag.m_Operator.SetValue(-2);
    bag.m_StringValue.SetElement("9-17", 0);
    bag.m_NumericValue.SetValue(17);
  };
  fill(resource_reply, 1);
  fill(environment_reply, 2);
  fill(obligation_reply, 3);
  SNBGOlacObjectRuleResourceBag resource;
  SNBGOlacObjectRuleEnvironmentBag environment;
  SNBGOlacObjectRuleObligationBag obligation;
  ReadWhole(resource_reply, resource, kPeer1107);
  ReadWhole(environment_reply, environment, kPeer1107);
  ReadWhole(obligation_reply, obligation, kPeer1107);
  EXPECT_EQ(resource.Type, 1);
  EXPECT_EQ(environment.Type, 2);
  EXPECT_EQ(obligation.Type, 3);
  EXPECT_EQ(Str(obligation.Name), "hour");
  EXPECT_EQ(obligation.Operator, -2);
  EXPECT_EQ(Str(obligation.StringValue), "9-17");
  EXPECT_EQ(obligation.NumericValue, 17);
  SNBGOlacObjectRuleResourceBag old;
  ReadWhole(resource_reply, old, BINVERSIONINFO{5, 0, 0, 0});
  EXPECT_EQ(old.Type, 0) << "no bag fields before 6.00";
  EXPECT_EQ(Str(old.Name), "");
}

}  // namespace
