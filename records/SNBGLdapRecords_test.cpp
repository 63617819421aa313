#include "records/SNBGLdapRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "records/RecordsTestSupport.h"

namespace {

using records_test::CheckCase;
using records_test::Dump;
using records_test::FieldLines;
using records_test::Str;

class LdapRecordsTest : public records_test::RecordsTest {};

TEST_F(LdapRecordsTest, ConfigurationDumpsAndMasksTheBindPassword) {
  SNBGGetLDAPConfiguraitonData config;
  const std::string empty = Dump(config, true);
  EXPECT_EQ(empty.find("<Fields>"), std::string::npos);
  EXPECT_NE(empty.find("<!-- No Profiles items. -->"), std::string::npos);
  EXPECT_NE(empty.find("End of Profiles list. Total: 0"), std::string::npos);
  EXPECT_NE(empty.find("End of Directorys list. Total: 0"), std::string::npos);

  auto* directory = new SNBGLDAPDirectory;
  directory->LDAPDirName.AssignUTF8("corp");
  directory->BindUserName.AssignUTF8("binder");
  directory->BindPassword.AssignUTF8("Bind-Pa55");
  directory->UseLDAPCertificatesOnly = true;
  directory->ProvisionDisabledUsers = true;
  config.Directorys.push_back(directory);
  auto* profile = new SNBGLDAPProfile;
  profile->ProfileName.AssignUTF8("AD");
  profile->ObjectSID.AssignUTF8("objectSid");
  profile->UserUnixId.AssignUTF8("uidNumber");
  config.Profiles.push_back(profile);

  const std::string full = Dump(*directory, false);
  EXPECT_EQ(full.find("Bind-Pa55"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"BindPassword\" Type=\"I18NString\">...</Field>"),
            std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"UseLDAPCertificatesOnly\" Type=\"bool\">1</Field>"),
            std::string::npos);
  EXPECT_EQ(FieldLines(full), 22u);
  EXPECT_EQ(Dump(*directory, true), full) << "nothing of a directory is left out in brief";
  EXPECT_LT(full.find("ProvisionDisabledUsers"), full.find("End of Hosts list. Total: 0"));

  EXPECT_EQ(FieldLines(Dump(*profile, false)), 58u);
  EXPECT_EQ(FieldLines(Dump(*profile, true)), 56u) << "no ObjectSID, no alternative identifier";
  const std::string nested = Dump(config, true);
  EXPECT_NE(nested.find("\t\t\t<Item Name=\"LDAPProfile\" ItemNumber=\"1\">"), std::string::npos);
  EXPECT_EQ(nested.find("objectSid"), std::string::npos) << "brief reaches every element";
}

TEST_F(LdapRecordsTest, CopiesAreDeepAndListsCompareTheirElements) {
  SNBGLDAPDirectory directory;
  directory.DirUsage = 3;
  directory.BindPassword.AssignUTF8("pw");
  SNBGLDAPDirectory copy(directory);
  EXPECT_TRUE(copy.IsEqualTo(directory)) << "no hosts: equal";
  EXPECT_STREQ(copy.BindPassword.GetUTF8(), "pw");
  directory.Hosts.push_back(new SNBGLDAPHost);
  directory.Hosts[0]->Port = 636;
  SNBGLDAPDirectory with_host(directory);
  ASSERT_EQ(with_host.Hosts.size(), 1u);
  EXPECT_NE(with_host.Hosts[0], directory.Hosts[0]);
  EXPECT_EQ(with_host.Hosts[0]->Port, 636);
  EXPECT_FALSE(with_host.IsEqualTo(directory)) << "hosts compare by pointer";

  SNBGGetLDAPConfiguraitonData config;
  config.Directorys.push_back(new SNBGLDAPDirectory(directory));
  SNBGGetLDAPConfiguraitonData appended(config);
  appended.CopyFrom(config, true);
  EXPECT_EQ(appended.Directorys.size(), 2u);
  EXPECT_EQ(appended.Directorys[1]->Hosts.size(), 1u);
  appended.Reset();
  EXPECT_TRUE(appended.Directorys.empty());

  SNBGBinVersionInfo version;
  version.ElementsArray = {12, 1, 0, 7};
  SNBGBinVersionInfo same;
  same = version;
  EXPECT_TRUE(same.IsEqualTo(version));
  same.ElementsArray[3] = 8;
  EXPECT_FALSE(same.IsEqualTo(version)) << "the revision counts";
  same.Reset();
  EXPECT_EQ(same.ElementsArray, SNBGVersionParts{});
}

TEST_F(LdapRecordsTest, BranchesAndMappings) {
  const struct {
    const char* what;
    bool (*same)();
    bool expected;
  } kCases[] = {
      {"map names differ in case",
       [] {
         SNBGLDAPBranchDetails a, b;
         a.ObjectName = "Map";
         b.ObjectName = "MAP";
         return a.IsEqualTo(b);
       },
       true},
      {"queries differ in case",
       [] {
         SNBGLDAPBranchDetails a, b;
         a.LDAPQuery = "(cn=*)";
         b.LDAPQuery = "(CN=*)";
         return a.IsEqualTo(b);
       },
       false},
      {"request pairs through their getters",
       [] {
         SNBGAddLDAPBranchParms a, b;
         a.LDAPMapName = "corp map";
         b.LDAPMapNameI18N.AssignUTF8("CORP MAP");
         return a.IsEqualTo(b);
       },
       true},
      {"mapping lists compare their list modes",
       [] {
         SNBGMappingListParms a, b;
         b.RuleListMode = 'A';
         return a.IsEqualTo(b);
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.same(), c.expected);
  }

  SNBGLDAPBranchDetails branch;
  branch.i64OLBRecordId = 7;
  branch.i18nObjectName.AssignUTF8("Map");
  const std::string full = Dump(branch, false);
  EXPECT_NE(full.find("<Field Name=\"LDAPBranchId\" Type=\"int64\">7</Field>"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"LDAPMapName\" Type=\"TSEntityNameI18N\">Map</Field>"),
            std::string::npos);
  EXPECT_EQ(FieldLines(Dump(branch, true)), 5u) << "the two ids left out";

  SNBGMappingList mappings;
  auto* map = new SNBGMapDetails;
  map->iOptions = 2147483648u;
  map->TemplateName.AssignUTF8("tmpl");
  mappings.Mappingss.push_back(map);
  EXPECT_NE(Dump(mappings, true).find("<Field Name=\"iOptions\" Type=\"unsigned int\">"
                                      "-2147483648</Field>"),
            std::string::npos);
  SNBGMappingList copy(mappings);
  copy.CopyFrom(mappings, true);
  ASSERT_EQ(copy.Mappingss.size(), 2u);
  EXPECT_TRUE(copy.Mappingss[0]->IsEqualTo(*map));
  EXPECT_FALSE(copy.IsEqualTo(mappings));

  SNBGLDAPDirectoryConfTestDetails test;
  test.Message.AssignUTF8("OK");
  test.LDAPHostConfTestDetailsLists.push_back(new SNBGLDAPHostConfTestDetails);
  test.LDAPHostConfTestDetailsLists.push_back(new SNBGLDAPHostConfTestDetails);
  EXPECT_NE(Dump(test, true).find("ItemNumber=\"2\""), std::string::npos);
  test.Reset();
  EXPECT_TRUE(test.LDAPHostConfTestDetailsLists.empty());
  SNBGLDAPDirectoryConfTestDetails other;
  other.Message.AssignUTF8("ok");
  EXPECT_FALSE(test.IsEqualTo(other));
  test.Message.AssignUTF8("OK");
  EXPECT_TRUE(test.IsEqualTo(other)) << "messages ignoring case, both host lists empty";
}

TEST_F(LdapRecordsTest, RequestChecksAndReset) {
  const auto add = [](const char* name) {
    SNBGAddLDAPBranchParms p;
    p.LDAPMapNameI18N.AssignUTF8(name);
    return p.CheckParms();
  };
  const auto list = [](const char* name) {
    SNBGLDAPBranchesListParms p;
    p.LDAPMapName = name;
    return p.CheckParms();
  };
  const std::string n128(128, 'm');
  const std::string n129(129, 'm');
  const CheckCase kCases[] = {
      {"empty map name", [&] { return add(""); }, "NBSVL009E"},
      {"Unicode name only", [&] { return add("corp"); }, ""},
      {"a slash passes", [&] { return add("corp/emea"); }, ""},
      {"128 characters", [&] { return add(n128.c_str()); }, ""},
      {"129 characters", [&] { return add(n129.c_str()); }, "NBSVL011E"},
      {"trailing full stop", [&] { return add("corp."); }, "NBSVL012E"},
      {"the star on add", [&] { return add("*"); }, "NBSVL010E"},
      {"the star on list", [&] { return list("*"); }, ""},
      {"list needs a name", [&] { return list(""); }, "NBSVL009E"},
      {"update", [] { return SNBGUpdateLDAPBranchParms().CheckParms(); }, "NBSVL009E"},
      {"delete", [] {
         SNBGDeleteLDAPBranchParms p;
         p.LDAPMapName = "corp";
         return p.CheckParms();
       }, ""},
  };
  records_test::ExpectCheckCases(kCases);

  SNBGUpdateLDAPBranchParms update;
  update.LDAPMapNameI18N.AssignUTF8("kept");
  update.LDAPMapName = "gone";
  update.LDAPBranchId = 9;
  update.Reset();
  EXPECT_EQ(update.LDAPBranchId, 0);
  EXPECT_STREQ(update.GetLDAPMapNameI18N().GetUTF8(), "kept");
  SNBGMappingListParms mapping;
  mapping.RuleListMode = 'A';
  mapping.UseCachedResult = true;
  mapping.Reset();
  EXPECT_EQ(mapping.RuleListMode, 'M');
  EXPECT_TRUE(mapping.UseCachedResult) << "the cache flags are not reset";
  SNBGExternalObjectOperationParms external;
  external.ExternalObjectType = 4;
  external.ExternalObjectOperationMode = 3;
  external.Reset();
  EXPECT_EQ(external.ExternalObjectType, 4);
  EXPECT_EQ(external.ExternalObjectOperationMode, 0u);
}

}  // namespace
