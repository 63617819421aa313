// The printers of results that no command of the table prints (a file with one read block, the
// licence report, the file-category switch, a version value, the user search), each under an
// entry of its own whose slots name the printer's keys; every expected text is written out by
// hand.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "dorix/printers/PrinterTestSupport.h"
#include "dorix/printers/Printers.h"

namespace {

constexpr int64_t kJan2nd1980 = 315626635;  // Wed Jan 02 02:03:55 1980 UTC

using printers_test::EntryWith;
using printers_test::SlotRow;

template <typename Printer>
std::string PrintUnder(const typename Printer::Record& record, const CommandTableEntry& entry,
                       std::initializer_list<const char*> outputs, uint8_t enclose = 0) {
  OutputNameList names;
  for (const char* name : outputs) {
    EXPECT_TRUE(add_output_name(names, name)) << name;
  }
  ExecutionContext context;
  context.outputs = &names;
  context.enclose = enclose;
  return std::string(Printer(record, "TESTCOMMAND", entry, context).Str().c_str());
}

class ReportPrintersTest : public ::testing::Test {
 protected:
  void SetUp() override { printers_test::StartUnicodeLayer(); }
  printers_test::ScopedTimeZone utc_{"UTC0"};
};

// The file rows read the embedded file record and the block rows the embedded block; the file
// printer's composed "FullPath" is not one of them.
TEST_F(ReportPrintersTest, FileWithItsReadBlock) {
  SNBGReadBlockResult result;
  result.File.FileNameNarrow = CNBGVaultFileName("Plan.doc");
  result.File.Path = CNBGVaultFileName("Root\\Docs");
  result.File.SafeName = Stringic("Finance");
  result.File.CreationDate = kJan2nd1980;
  result.ReadBlock.InitialDataOffset = 5000000000LL;
  result.ReadBlock.DataLength = 480;
  result.ReadBlock.FileSizeChangesCounter = -2;
  const unsigned char bytes[20] = {0xDE, 0xAD, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0,    0,    0, 0, 0, 0, 0, 0, 0, 0x01};
  result.ReadBlock.OutBlock.Assign(bytes, sizeof bytes);
  const auto entry = EntryWith({{"NAME", "FileName", 1},
                                {"FOLDER", "FolderName", 1},
                                {"SAFE", "SafeName", 1},
                                {"CREATED", "CreationDate", 4},
                                {"PATH", "FullPath", 1},
                                {"BLOCK", "OutBlock", 48},
                                {"OFFSET", "InitialDataOffset", 13},
                                {"LENGTH", "DataLength", 2},
                                {"CHANGES", "FileSizeChangesCounter", 13}});
  EXPECT_EQ(PrintUnder<PrintableSNBGReadBlockResult>(
                result, *entry,
                {"NAME", "FOLDER", "SAFE", "CREATED", "OFFSET", "LENGTH", "CHANGES", "BLOCK"}),
            "Plan.doc Root\\Docs Finance Wed Jan 02 02:03:55 1980 5000000000 480 -2 "
            "DEAD000000000000000000000000000000000001");
  EXPECT_EQ(PrintUnder<PrintableSNBGReadBlockResult>(result, *entry, {"PATH", "LENGTH"}, 1),
            "\"480\"");
}

// The user type lines come first although the record holds the summary first; a user type
// whose text is empty adds no line; the summary's version prints from a copy of its parts.
TEST_F(ReportPrintersTest, LicenceReport) {
  SNBGGetLicenseInformationOutput report;
  SNBGLicenseInformationOutput& license = report.LicenseInformation;
  license.CustomerId = Stringic("ACME");
  license.LicenseVersion = {12, 3, 45, 6};
  license.LicenseExpirationDate = kJan2nd1980;
  license.TotalLicensedUsers = 100;
  license.ExistingFiles = 7;
  license.IgnoreDisabledUsers = 1;
  license.ComponentFlag = 0x100000000LL;
  license.TotalUsedUsers = 42;
  license.LicensedSSHKeys = 9;  // no key reads it
  const struct {
    const char* name;
    int32_t id;
    int32_t logged_on;
  } kTypes[] = {{"EPVUser", 1, 3}, {"", 2, 0}, {"AppProvider", 30, 1}};
  for (const auto& t : kTypes) {
    report.LicensedUserTypeInformations.push_back(new SNBGLicensedUserTypeInformationOutput());
    report.LicensedUserTypeInformations.back()->UserTypeName = Stringic(t.name);
    report.LicensedUserTypeInformations.back()->UserTypeID = t.id;
    report.LicensedUserTypeInformations.back()->CurrentlyLoggedOnUsers = t.logged_on;
  }
  const auto entry = EntryWith({{"CUSTOMER", "szCustomerId", 1},
                                {"VERSION", "LicenseVersion", 79},
                                {"EXPIRES", "ttLicenseExpirationDate", 4},
                                {"USERS", "lTotalLicensedUsers", 2},
                                {"FILES", "iExistingFiles", 2},
                                {"IGNOREDISABLED", "bIgnoreDisabledUsers", 2},
                                {"COMPONENTS", "i64ComponentFlag", 13},
                                {"USED", "iTotalUsedUsers", 2},
                                {"SSHKEYS", "lLicensedSSHKeys", 2},
                                {"TYPENAME", "szUserTypeName", 1},
                                {"LOGGEDON", "iCurrentlyLoggedOnUsers", 2},
                                {"WRONGCASE", "iUserTypeId", 2}});
  const std::initializer_list<const char*> kSummary = {"CUSTOMER",   "VERSION", "EXPIRES",
                                                       "USERS",      "FILES",   "IGNOREDISABLED",
                                                       "COMPONENTS", "USED",    "SSHKEYS"};
  const std::string summary = "ACME 12.03.045 Wed Jan 02 02:03:55 1980 100 7 1 4294967296 42 ";
  EXPECT_EQ(PrintUnder<PrintableSNBGLicenseInformationOutput>(license, *entry, kSummary), summary);
  EXPECT_EQ(PrintUnder<PrintableSNBGGetLicenseInformationOutput>(report, *entry, kSummary),
            summary);
  // A user type's keys print on its own line only (the unnamed type's line is its separator);
  // the audit printer's "iUserTypeId" is not "iUserTypeID".
  EXPECT_EQ(PrintUnder<PrintableSNBGGetLicenseInformationOutput>(
                report, *entry, {"TYPENAME", "WRONGCASE", "CUSTOMER"}),
            "EPVUser \n \nAppProvider \nACME");
  EXPECT_EQ(PrintUnder<PrintableSNBGGetLicenseInformationOutput>(report, *entry, {"TYPENAME"}),
            "EPVUser\nAppProvider\n");
  EXPECT_EQ(PrintUnder<PrintableSNBGLicensedUserTypeInformationOutput>(
                *report.LicensedUserTypeInformations[0], *entry, {"LOGGEDON", "CUSTOMER"}),
            "3 ");
  EXPECT_EQ(PrintUnder<PrintableSNBGGetLicenseInformationOutput>(SNBGGetLicenseInformationOutput(),
                                                                 *entry, {"TYPENAME"}),
            "");
}

TEST_F(ReportPrintersTest, CategorySwitchAndVersionValue) {
  const auto entry = EntryWith({{"ENABLED", "bEnabled", 3},
                                {"OPTIONS", "Options", 36},
                                {"VERSION", "ElementsArray", 79},
                                {"FIRST", "ElementsArray", 2}});
  SNBGSafeFileCategoryStatus status;
  status.bEnabled = true;
  status.Options = 0x80000001u;
  EXPECT_EQ(PrintUnder<PrintableSNBGSafeFileCategoryStatus>(status, *entry,
                                                            {"OPTIONS", "ENABLED", "VERSION"}),
            "2147483649 YES ");
  status.bEnabled = false;
  EXPECT_EQ(PrintUnder<PrintableSNBGSafeFileCategoryStatus>(status, *entry, {"ENABLED"}, 1),
            "\"NO\"");
  SNBGBinVersionInfo version;
  version.ElementsArray = {14, 2, 7, 99};
  EXPECT_EQ(PrintUnder<PrintableSNBGBinVersionInfo>(version, *entry, {"VERSION", "OPTIONS"}),
            "14.02.007 ");
  // The first two parts as one 32-bit number: the copy holds the four parts in record order.
  EXPECT_EQ(PrintUnder<PrintableSNBGBinVersionInfo>(version, *entry, {"FIRST"}), "131086");
}

// A found user: its metadata lines first, then its own line; the personal texts come from the
// embedded details, and the metadata key prints in both places.
TEST_F(ReportPrintersTest, UserSearch) {
  SNBGFindUsersList list;
  list.FindUsers.push_back(new SNBGFindUser());
  SNBGFindUser& alice = *list.FindUsers.back();
  alice.UserName = Stringic("alice");
  alice.bSafesAdmin = 1;
  alice.FromHour = 8;
  alice.AuthType = 4;
  alice.PersonalDetails.FirstName = Stringic("Alice");
  alice.PersonalDetails.Notes = Stringic("on call");
  alice.ApplicationMetadata = Stringic("user-level");
  alice.i18nApplicationMetadata.AssignUTF8("not this copy");
  alice.CreatedBy.AssignUTF8("admin");
  alice.LDAPDirName = CNBGWinFSFileName("corp");
  for (const char* item : {"app=one", "app=two"}) {
    alice.ExtendMetaDataLists.push_back(new SNBGExtendMetaData());
    alice.ExtendMetaDataLists.back()->ApplicationMetadata.AssignUTF8(item);
  }
  list.FindUsers.push_back(new SNBGFindUser());
  list.FindUsers.back()->UserName = Stringic("bob");
  const auto entry = EntryWith({{"NAME", "UserName", 1},
                                {"SAFESADMIN", "SafesAdmin", 2},
                                {"FROMHOUR", "FromHour", 5},
                                {"AUTHTYPE", "AuthType", 12},
                                {"FIRSTNAME", "FirstName", 1},
                                {"NOTES", "Notes", 1},
                                {"DIRECTORY", "LDAPDirName", 1},
                                {"CREATEDBY", "CreatedBy", 1},
                                {"METADATA", "i18nApplicationMetadata", 1}});
  EXPECT_EQ(
      PrintUnder<PrintableSNBGFindUsersList>(list, *entry,
                                             {"NAME", "SAFESADMIN", "FROMHOUR", "AUTHTYPE",
                                              "FIRSTNAME", "NOTES", "DIRECTORY", "CREATEDBY"}),
      "alice 1 8 YES Alice on call corp admin\n"
      "bob 0 0 NO    \n");
  EXPECT_EQ(PrintUnder<PrintableSNBGFindUsersList>(list, *entry, {"METADATA", "NAME"}),
            "app=one \napp=two \nuser-level alice\n bob\n");
  EXPECT_EQ(PrintUnder<PrintableSNBGFindUsersList>(list, *entry, {"NAME"}, 1),
            "\"alice\"\n\"bob\"\n");
  EXPECT_EQ(PrintUnder<PrintableSNBGFindUsersList>(SNBGFindUsersList(), *entry, {"NAME"}), "");
}

// The LDAP configuration: the profile lines, then per directory its host lines and its own line.
// The keys that hosts and directories share print each record's own value; the enumeration
// flag prints as stored; a key a printer does not register prints nothing, not even its
// separator (the profile's last members, the directory's domain name).
TEST_F(ReportPrintersTest, LdapConfiguration) {
  SNBGGetLDAPConfiguraitonData config;
  const auto entry = EntryWith({{"PROFILE", "i18nProfileName", 1},
                                {"BASE", "i18nBaseContextAttr", 1},
                                {"UNIXID", "i18nUserUnixId", 1},
                                {"DIR", "i18nLDAPDirName", 1},
                                {"SSL", "iSSLConnect", 2},
                                {"HOST", "i18nLDAPHostName", 1},
                                {"PORT", "iPort", 2},
                                {"ORDER", "iDirQueryOrder", 2},
                                {"ENUM", "bUserEnumerationEnabled", 3},
                                {"DOMAIN", "i18nDomainName", 1}});
  EXPECT_EQ(PrintUnder<PrintableSNBGGetLDAPConfiguraitonData>(config, *entry, {"DIR", "PROFILE"}),
            "");
  config.Profiles.push_back(new SNBGLDAPProfile());
  config.Profiles.back()->ProfileName.AssignUTF8("AD");
  config.Profiles.back()->BaseContext.AssignUTF8("dc=corp");
  config.Profiles.back()->UserUnixId.AssignUTF8("uidNumber");  // not registered
  config.Profiles.push_back(new SNBGLDAPProfile());  // empty values, separators still written
  config.Directorys.push_back(new SNBGLDAPDirectory());
  SNBGLDAPDirectory& corp = *config.Directorys.back();
  corp.LDAPDirName.AssignUTF8("corp");
  corp.SSLConnect = 1;
  corp.DirQueryOrder = 2;
  corp.DisableUserEnumeration = true;
  for (const char* host : {"dc1", "dc2"}) {
    corp.Hosts.push_back(new SNBGLDAPHost());
    corp.Hosts.back()->LDAPHostName.AssignUTF8(host);
    corp.Hosts.back()->LDAPDirName.AssignUTF8("host-dir");
    corp.Hosts.back()->Port = 636;
  }
  config.Directorys.push_back(new SNBGLDAPDirectory());
  config.Directorys.back()->LDAPDirName.AssignUTF8("lab");
  EXPECT_EQ(PrintUnder<PrintableSNBGGetLDAPConfiguraitonData>(
                config, *entry, {"PROFILE", "BASE", "UNIXID", "DIR", "SSL", "HOST", "PORT"}),
            "AD dc=corp \n"
            "  \n"
            "host-dir 0 dc1 636\n"
            "host-dir 0 dc2 636\n"
            "corp 1 \n"
            "lab 0 \n");
  EXPECT_EQ(PrintUnder<PrintableSNBGGetLDAPConfiguraitonData>(config, *entry,
                                                              {"ORDER", "ENUM", "DOMAIN"}),
            "2 YES \n0 NO \n");
  // Hosts whose lines print, under a directory whose own walk prints nothing: an empty line.
  EXPECT_EQ(PrintUnder<PrintableSNBGGetLDAPConfiguraitonData>(config, *entry, {"HOST"}),
            "dc1\ndc2\n\n");
}

// A vault configuration's test results: per directory its host lines, then its own line, and
// the run's own fields last.
TEST_F(ReportPrintersTest, VaultConfigurationTest) {
  SNBGControlVaultConfigurationDetails run;
  run.Status = 1;
  run.Message.AssignUTF8("partly");
  run.LDAPDirectoryConfTestDetailsLists.push_back(new SNBGLDAPDirectoryConfTestDetails());
  SNBGLDAPDirectoryConfTestDetails& corp = *run.LDAPDirectoryConfTestDetailsLists.back();
  corp.Directory.AssignUTF8("corp");
  corp.Message.AssignUTF8("one host down");
  corp.Status = 2;
  const struct {
    const char* host;
    int32_t status;
  } kHosts[] = {{"dc1", 0}, {"dc2", 5}};
  for (const auto& h : kHosts) {
    corp.LDAPHostConfTestDetailsLists.push_back(new SNBGLDAPHostConfTestDetails());
    corp.LDAPHostConfTestDetailsLists.back()->Host.AssignUTF8(h.host);
    corp.LDAPHostConfTestDetailsLists.back()->Status = h.status;
  }
  const auto entry = EntryWith({{"HOST", "Host", 1},
                                {"DIRECTORY", "Directory", 1},
                                {"STATUS", "Status", 2},
                                {"MESSAGE", "Message", 1}});
  EXPECT_EQ(PrintUnder<PrintableSNBGControlVaultConfigurationDetails>(
                run, *entry, {"HOST", "DIRECTORY", "STATUS", "MESSAGE"}, 1),
            "\"dc1\",\"0\",\"\"\n"
            "\"dc2\",\"5\",\"\"\n"
            "\"corp\",\"2\",\"one host down\"\n"
            "\"1\",\"partly\"");
  EXPECT_EQ(PrintUnder<PrintableSNBGControlVaultConfigurationDetails>(run, *entry, {"DIRECTORY"}),
            "corp\n");
}

}  // namespace
