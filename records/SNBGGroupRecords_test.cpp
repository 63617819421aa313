#include "records/SNBGGroupRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "records/RecordsTestSupport.h"

namespace {

using records_test::CheckCase;
using records_test::Dump;
using records_test::Str;

class GroupRecordsTest : public records_test::RecordsTest {};

TEST_F(GroupRecordsTest, Checks) {
  const auto member = [](const char* group, const char* user) {
    SNBGGroupAddMemberParms p;
    p.GroupNameI18N.AssignUTF8(group);
    p.UserName = user;
    return p.CheckParms();
  };
  const std::string n128(128, 'u');
  const std::string n129(129, 'u');
  const CheckCase kCases[] = {
      {"delete: a slash passes",
       [] {
         SNBGGroupDeleteParms p;
         p.GroupName = "ops/emea";
         return p.CheckParms();
       },
       ""},
      {"delete: a colon",
       [] {
         SNBGGroupDeleteParms p;
         p.GroupName = "ops:emea";
         return p.CheckParms();
       },
       "NBSVL010E"},
      {"details: mandatory", [] { return SNBGGroupDetailsParms().CheckParms(); }, "NBSVL009E"},
      {"member: empty member after the group", [&] { return member("Ops", ""); }, "NBSVL009E"},
      {"member: empty group first", [&] { return member("", "a/b"); }, "NBSVL009E"},
      {"member: 128 characters", [&] { return member("Ops", n128.c_str()); }, ""},
      {"member: 129 characters", [&] { return member("Ops", n129.c_str()); }, "NBSVL011E"},
      {"member: a slash passes", [&] { return member("Ops", "a/b"); }, ""},
      {"member: a bar", [&] { return member("Ops", "a|b"); }, "NBSVL010E"},
      {"delete member: the same checks",
       [] {
         SNBGGroupDeleteMemberParms p;
         p.GroupName = "Ops";
         return p.CheckParms();
       },
       "NBSVL009E"},
      {"rename: new name ends with a full stop",
       [] {
         SNBGGroupRenameParms p;
         p.GroupName = "Ops";
         p.NewGroupName = "Ops.";
         return p.CheckParms();
       },
       "NBSVL012E"},
      {"add/update: only the group name",
       [] {
         SNBGGroupAddUpdateParms p;
         p.GroupNameI18N.AssignUTF8("Ops");
         p.Description = "a*b:c";
         return p.CheckParms();
       },
       ""},
  };
  records_test::ExpectCheckCases(kCases);
}

TEST_F(GroupRecordsTest, RequestsResetCompareAndCopy) {
  SNBGGroupAddUpdateParms add;
  EXPECT_EQ(Str(add.Location), "\\");
  EXPECT_STREQ(add.GetLocationI18N().GetUTF8(), "\\") << "the root goes out as the location";
  add.GroupNameI18N.AssignUTF8("Ops");
  add.GroupName = "narrow";
  add.Description = "old";
  add.GroupOptions = 4;
  add.Reset();
  EXPECT_EQ(Str(add.Location), "\\");
  EXPECT_EQ(Str(add.Description), "");
  EXPECT_EQ(add.GroupOptions, 0);
  EXPECT_STREQ(add.GetGroupNameI18N().GetUTF8(), "Ops");

  SNBGGroupAddUpdateParms other;
  other.GroupNameI18N.AssignUTF8("OPS");
  EXPECT_TRUE(add.IsEqualTo(other));
  other.GroupOptions = 1;
  EXPECT_FALSE(add.IsEqualTo(other));

  SNBGGroupDetailsParms details;
  details.GroupName = "ops";
  details.UseCachedResult = true;
  SNBGGroupDetailsParms copy(details);
  EXPECT_FALSE(copy.UseCachedResult);
  EXPECT_EQ(copy.GetServiceInParms(), nullptr);
  SNBGGroupDetailsParms upper;
  upper.GroupNameI18N.AssignUTF8("OPS");
  EXPECT_TRUE(copy.IsEqualTo(upper));

  SNBGAreaDeleteParms d1, d2;
  d1.AreaDescription = "Lab";
  d2.AreaDescription = "LAB";
  EXPECT_TRUE(d1.IsEqualTo(d2));
  SNBGStationActDeActParms s1, s2;
  s1.StationDescription = "Lab";
  s2.StationDescription = "LAB";
  EXPECT_FALSE(s1.IsEqualTo(s2));
  EXPECT_TRUE(SNBGAreasListParms().IsEqualTo(SNBGAreasListParms()));
}

TEST_F(GroupRecordsTest, ResultsDumpOwnAndCopy) {
  SNBGGroupDetails group;
  group.i18nGroupName.AssignUTF8("Ops");
  group.i64CreatorObjectId = 5;
  for (int i = 0; i < 3; ++i) {
    auto* member = new SNBGGroupMember;
    member->i64UserObjectId = 100 + i;
    group.GroupMemberLists.push_back(member);
  }
  const std::string full = Dump(group, false);
  EXPECT_NE(full.find("<Item Name=\"GroupMember\" ItemNumber=\"3\">"), std::string::npos);
  EXPECT_NE(full.find("End of GroupMemberLists list. Total: 3"), std::string::npos);
  const std::string brief = Dump(group, true);
  EXPECT_EQ(brief.find("i64CreatorObjectId"), std::string::npos);
  EXPECT_EQ(brief.find("i64UserObjectId"), std::string::npos) << "brief reaches the members";

  SNBGGroupDetails copy(group);
  EXPECT_FALSE(copy.IsEqualTo(group)) << "the copy's members are new objects";
  const SNBGGroupDetails& same_group = group;
  group = same_group;  // assigned to itself
  EXPECT_EQ(group.GroupMemberLists.size(), 3u);

  SNBGArea area;
  area.WSSecurityLevel = static_cast<int16_t>(0x8000);
  EXPECT_NE(Dump(area, true).find("<Field Name=\"WSSecurityLevel\" Type=\"short\">-32768</Field>"),
            std::string::npos);

  SNBGControlVaultConfigurationDetails config;
  for (int hosts : {2, 1}) {
    auto* directory = new SNBGLDAPDirectoryConfTestDetails;
    for (int i = 0; i < hosts; ++i) {
      directory->LDAPHostConfTestDetailsLists.push_back(new SNBGLDAPHostConfTestDetails);
    }
    config.LDAPDirectoryConfTestDetailsLists.push_back(directory);
  }
  config.Message.AssignUTF8("2 of 3 hosts answered");
  const std::string tests = Dump(config, true);
  EXPECT_NE(tests.find("End of LDAPDirectoryConfTestDetailsLists list. Total: 2"),
            std::string::npos);
  EXPECT_NE(tests.find("End of LDAPHostConfTestDetailsLists list. Total: 2"), std::string::npos);
  EXPECT_NE(tests.find("End of LDAPHostConfTestDetailsLists list. Total: 1"), std::string::npos);
}

}  // namespace
