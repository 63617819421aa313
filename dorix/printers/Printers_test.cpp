// The printers of the main road over records built here, under the real command table's entries;
// every expected text is written out by hand.
#include "dorix/printers/Printers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "dorix/printers/PrinterTestSupport.h"

namespace {

using printers_test::Flags;
using printers_test::ScopedTimeZone;
using printers_test::Statement;

constexpr int64_t kJan2nd1980 = 315626635;  // Wed Jan 02 02:03:55 1980 UTC

template <typename Printer>
PrintedText PrintWith(const typename Printer::Record& record, const Statement& statement) {
  const Printer printer(record, statement.command_name(), statement.entry(), statement.context());
  return printer.Str();
}

class PrintersTest : public ::testing::Test {
 protected:
  void SetUp() override { printers_test::StartUnicodeLayer(); }
  ScopedTimeZone utc_{"UTC0"};
};

TEST_F(PrintersTest, Logon) {
  SNBGLogonInfo logon;
  logon.PasswordCanExpire = true;
  logon.PasswordExpirationDate = kJan2nd1980;
  logon.LastLogonDate = 0;
  logon.ViolationsCount = 3;
  logon.SessionKeyKey = destructablestring("00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(PrintWith<PrintableSNBGLogonInfo>(
                logon, Statement("LOGON", {"PASSWORDNEVEREXPIRES", "VIOLATIONSCOUNT"})),
            "NO 3");
  EXPECT_EQ(PrintWith<PrintableSNBGLogonInfo>(logon, Statement("LOGON", {}, Flags{.all = true})),
            "NO Wed Jan 02 02:03:55 1980 -- 3");
  EXPECT_EQ(PrintWith<PrintableSNBGLogonInfo>(
                logon, Statement("LOGON", {}, Flags{.all = true, .enclose = true, .raw = true})),
            "\"NO\",\"315626635\",\"0\",\"3\"");
  EXPECT_EQ(PrintWith<PrintableSNBGLogonInfo>(logon, Statement("LOGON", {})), "");
  logon.PasswordCanExpire = false;
  EXPECT_EQ(PrintWith<PrintableSNBGLogonInfo>(logon, Statement("LOGON", {"PASSWORDNEVEREXPIRES"})),
            "YES");
}

class SafePrintersTest : public PrintersTest {
 protected:
  void SetUp() override {
    PrintersTest::SetUp();
    finance_.SafeName = Stringic("Finance");
    finance_.AccessLevel = 0x6;
    finance_.Opened = 256;  // YES to OPENSAFE (all 32 bits), NO to SAFESLIST (the low byte)
    finance_.LastUsed = 0;
    finance_.bFileWasAccessed = 1;
    finance_.CurrSafeSize = 1024;
    finance_.SafeOptions = 0x00C2;
    finance_.MaxSafeSize = 50;
    finance_.Location = Stringic("\\Branch");
    finance_.i64SafeObjectId = 12;
    finance_.i64LocationId = 1;
  }
  SNBGSafe finance_;
};

TEST_F(SafePrintersTest, OpenSafe) {
  EXPECT_EQ(PrintWith<PrintableSNBGSafe>(finance_, Statement("OPENSAFE", {}, Flags{.all = true})),
            "Finance YES -- YES 1024 YES 192 NO NO NO NO NO \\Branch 12 1");
  // ACCESSLEVEL and MAXSIZE are registered but are no outputs of OPENSAFE.
  EXPECT_EQ(PrintWith<PrintableSNBGSafe>(
                finance_, Statement("OPENSAFE", {"NAME", "STATUS", "ACCESSLEVEL", "MAXSIZE"})),
            "Finance YES ");
}

TEST_F(SafePrintersTest, SafesList) {
  SNBGSafesList list;
  list.Safes.push_back(new SNBGSafe());
  list.Safes.back()->CopyFrom(finance_);
  list.Safes.push_back(new SNBGSafe());
  list.Safes.back()->SafeName = Stringic("HR");
  list.Safes.back()->Opened = 1;
  list.Safes.back()->SafeOptions = 0x1001;
  EXPECT_EQ(PrintWith<PrintableSNBGSafesList>(
                list, Statement("SAFESLIST", {"NAME", "STATUS", "SIZE"}, Flags{.enclose = true})),
            "\"Finance\",\"NO\",\"1024\"\n\"HR\",\"YES\",\"0\"\n");
  EXPECT_EQ(
      PrintWith<PrintableSNBGSafesList>(list, Statement("SAFESLIST", {}, Flags{.all = true})),
      "Finance (Retrieve,Store) NO -- YES 1024 YES 192 NO NO NO NO NO NO NO 50 \\Branch 12 1\n"
      "HR () YES -- NO 0 NO 0 NO YES NO NO NO NO YES 0  0 0\n");
  EXPECT_EQ(PrintWith<PrintableSNBGSafesList>(SNBGSafesList(),
                                              Statement("SAFESLIST", {}, Flags{.all = true})),
            "");
}

TEST_F(PrintersTest, SafeDetails) {
  SNBGSafeDetails details;
  details.SafeDesc = Stringic("Payroll");
  details.SafeDelay = 5;
  details.SafeLogRetPd = 30;
  details.Flags = 0x2;
  details.MaxSafeSize = 100;
  details.FromHour = 8;
  details.ToHour = 18;
  details.DailyVersions = 1;
  details.MonthlyVersions = 2;
  details.YearlyVersions = 3;
  details.WSSecurityLevel = 0x21;
  details.Options = 0x00C2;
  details.DefaultDisplayAccessFlagsMask = 0x6;
  details.QuotaOwner = Stringic("alice");
  details.SafeObjectsRetPd = 7;
  details.i64CurrSafeSize = 2048;
  details.ConfirmSupervisorsCount = 2;
  details.Location = Stringic("\\Branch");
  details.lRequestRetentionPeriod = 9;
  details.MaxFileSize = 4096;
  details.AllowedFileTypes = Stringic("*.txt");
  details.SafeKeyFile = destructablestring("C:\\keys\\payroll.key");
  EXPECT_EQ(PrintWith<PrintableSNBGSafeDetails>(details,
                                                Statement("SAFEDETAILS", {}, Flags{.all = true})),
            "Payroll 5 30 Open safe 100 8 18 1 2 3 (Internal Location,Unsecured Network Area) "
            "NO NO YES NO NO NO NO 192 NO (New,Viewed) alice 7 2048 2 \\Branch 9 4096 *.txt");
  // RENAMESAFE builds the same printer, but has no output slots.
  EXPECT_EQ(PrintWith<PrintableSNBGSafeDetails>(
                details, Statement("RENAMESAFE", {"DESCRIPTION"}, Flags{.all = true})),
            "");
}

SNBGFile* NewFile(const char* folder, const char* name) {
  auto* file = new SNBGFile();
  file->Path = CNBGVaultFileName(folder);
  file->FileNameNarrow = CNBGVaultFileName(name);
  return file;
}

TEST_F(PrintersTest, FilesList) {
  SNBGFilesList list;
  SNBGFile* file = NewFile("Root", "Report.txt");
  list.Files.push_back(file);
  file->FileTableNameNarrow = CNBGVaultFileName("Report.txt_1");
  file->CreationDate = kJan2nd1980;
  file->CreatedByNarrow = Stringic("alice");
  file->FileSize = 1234;
  file->History = 1;
  file->FileAccessMarkFlags = 0x4;
  file->FileNumber = 17;
  file->bRetrieveLock = true;
  file->Options = 0x10;
  file->SafeName = Stringic("Finance");
  auto* identifier = new SNBGFileIdentifier();
  identifier->FileNumber = 99;
  list.FileIdentifiers.push_back(identifier);

  EXPECT_EQ(PrintWith<PrintableSNBGFilesList>(list, Statement("FILESLIST", {"NAME", "FILEID"})),
            "Report.txt 17\n99\n");
  EXPECT_EQ(PrintWith<PrintableSNBGFilesList>(list, Statement("FILESLIST", {"FILEID", "NAME"})),
            "17 Report.txt\n99 \n");
  EXPECT_EQ(PrintWith<PrintableSNBGFilesList>(
                list, Statement("FILESLIST", {"NAME", "FILEID"}, Flags{.enclose = true})),
            "\"Report.txt\",\"17\"\n\"99\"\n");
  EXPECT_EQ(PrintWith<PrintableSNBGFilesList>(list, Statement("FILESLIST", {}, Flags{.all = true})),
            "Report.txt Report.txt_1 Wed Jan 02 02:03:55 1980 alice --  --  1234 YES YES --  17 "
            "NO YES  VALID 0\n"
            "99 \n");
  // SAFENAME is registered ("SafeName") but is no output of FILESLIST.
  EXPECT_EQ(PrintWith<PrintableSNBGFilesList>(list, Statement("FILESLIST", {"SAFENAME"})), "");
  EXPECT_EQ(PrintWith<PrintableSNBGFilesList>(SNBGFilesList(), Statement("FILESLIST", {"NAME"})),
            "");
}

TEST_F(PrintersTest, FoldersList) {
  SNBGFilesList list;
  list.Files.push_back(NewFile("Root\\Sub", "Child"));
  list.Files.back()->FileAccessMarkFlags = 0x100;  // 3 reads the low byte: NO
  list.Files.push_back(NewFile("Root\\Sub", ""));
  list.Files.back()->FileAccessMarkFlags = 0x1;
  list.Files.push_back(NewFile("", "Top"));
  list.FileIdentifiers.push_back(new SNBGFileIdentifier());  // no FOLDERSLIST output prints it
  EXPECT_EQ(PrintWith<PrintableSNBGFilesList>(list, Statement("FOLDERSLIST", {"NAME", "ACCESSED"})),
            "Root\\Sub\\Child NO\nRoot\\Sub YES\nTop NO\n");
  EXPECT_STREQ(FileFullPath(*list.Files[1]).Cstr(), "Root\\Sub\\");
  EXPECT_STREQ(FileFullPath(SNBGFile()).Cstr(), "");
}

TEST_F(PrintersTest, FindFiles) {
  SNBGFilesListEX found;
  auto* file = new SNBGFileEX();
  found.FileEXs.push_back(file);
  file->File.FileNameNarrow = CNBGVaultFileName("Plan.doc");
  file->File.Path = CNBGVaultFileName("Root\\Docs");
  file->File.SafeName = Stringic("Finance");
  file->File.FileAccessMarkFlags = 0x1;
  file->File.LockedByUserId = 44;
  file->File.FileNumber = 3;
  for (const auto& [name, value] : {std::pair{"Owner", "Finance"}, std::pair{"Dept", "Sales"}}) {
    auto* category = new SNBGFileCategory();
    category->NameNarrow = MuscleString(name);
    category->ValueNarrow = MuscleString(value);
    file->FileCategories.Categorys.push_back(category);
  }
  // The vault may send the identifiers first; they still print after the files.
  auto* identifier = new SNBGFileIdentifier();
  identifier->FileNumber = 5;
  found.FileIdentifiers.push_back(identifier);

  Statement statement("FINDFILES",
                      {"NAME", "FOLDER", "SAFE", "ACCESSED", "LOCKEDBYUSERID", "FILECATEGORIES"});
  statement.AddParameter("FILECATEGORIESSEPARATOR", "#");
  statement.AddParameter("FILECATEGORYVALUESSEPARATOR", ":");
  EXPECT_EQ(PrintWith<PrintableSNBGFilesListEX>(found, statement),
            "Plan.doc Root\\Docs Finance Updated 44 Owner:Finance#Dept:Sales#\n");
  EXPECT_EQ(PrintWith<PrintableSNBGFilesListEX>(
                found, Statement("FINDFILES", {"NAME", "FILEID"}, Flags{.enclose = true})),
            "\"Plan.doc\",\"3\"\n\"5\"\n");
  EXPECT_EQ(PrintWith<PrintableSNBGFilesListEX>(SNBGFilesListEX(),
                                                Statement("FINDFILES", {}, Flags{.all = true})),
            "");
}

TEST_F(PrintersTest, RetrievePasswordObject) {
  SNBGPasswordObject object;
  object.File.FileNameNarrow = CNBGVaultFileName("db-admin");
  object.Password = destructablestring("s3 cr\"et,pw");
  const auto print = [&object](const Statement& statement) {
    return PrintWith<PrintableSNBGPasswordObject>(object, statement);
  };
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {"PASSWORD"})), "s3 cr\"et,pw");
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {"PASSWORD"}, Flags{.enclose = true})),
            "\"s3 cr\"et,pw\"");
  EXPECT_EQ(
      print(Statement("RETRIEVEPASSWORDOBJECT", {"PASSWORD"}, Flags{.oem = true, .raw = true})),
      "s3 cr\"et,pw");
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {}, Flags{.all = true})), "s3 cr\"et,pw");
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {"PASSWORD"}, Flags{.all = true})),
            "s3 cr\"et,pw s3 cr\"et,pw");
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {"NAME"})), "") << "not an output of it";
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {})), "");
  object.Password = destructablestring();
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {"PASSWORD"}, Flags{.enclose = true})),
            "\"\"");
}

TEST_F(PrintersTest, SingleFileCommandsPrintNothing) {
  SNBGFile file;
  file.FileNameNarrow = CNBGVaultFileName("a.txt");
  for (const char* command : {"DELETEFILE", "MOVEFILE", "UNDELETEFILE", "UNLOCKFILE", "LOCKFILE"}) {
    EXPECT_EQ(PrintWith<PrintableSNBGFile>(file, Statement(command, {"NAME"}, Flags{.all = true})),
              "")
        << command;
  }
}

// An entry whose one slot names |member|, for the printers that no command of the table uses.
std::unique_ptr<CommandTableEntry> EntryNaming(const char* member, int display_type) {
  auto entry = std::make_unique<CommandTableEntry>();
  std::strcpy(entry->name, "TESTCOMMAND");
  std::strcpy(entry->outputs[0].output_name, "VALUE");
  std::strcpy(entry->outputs[0].member_name, member);
  entry->outputs[0].display_type = display_type;
  entry->output_count = 1;
  return entry;
}

TEST_F(PrintersTest, SessionAndVaultResults) {
  OutputNameList names;
  ASSERT_TRUE(add_output_name(names, "VALUE"));
  ExecutionContext context;
  context.outputs = &names;

  const SNBGSessionCharacters characters;  // SessionOptions 0x228
  const auto options = EntryNaming("SessionOptions", 36);
  EXPECT_EQ(PrintableSNBGSessionCharacters(characters, "TESTCOMMAND", *options, context).Str(),
            "552");
  // Under every command of the table it prints nothing: no slot names its members.
  for (int i = 0; i < kCommandCount; ++i) {
    OutputNameList all;
    ASSERT_TRUE(expand_all_outputs(all, kCommandTable[i]));
    ExecutionContext every = context;
    every.outputs = &all;
    EXPECT_EQ(
        PrintableSNBGSessionCharacters(characters, kCommandTable[i].name, kCommandTable[i], every)
            .Str(),
        "")
        << kCommandTable[i].name;
  }

  // Printers without members print nothing even where a slot names a member of their record.
  printers_test::StartUnicodeLayer();
  SNBGSessionFactoryResult factory;
  factory.TSSVCsNum = 4;
  const auto tssvcs = EntryNaming("TSSVCsNum", 2);
  EXPECT_EQ(PrintableSNBGSessionFactoryResult(factory, "TESTCOMMAND", *tssvcs, context).Str(), "");
  SNBGError error;
  error.Rc = -1;
  const auto rc = EntryNaming("Rc", 2);
  EXPECT_EQ(PrintableSNBGError(error, "TESTCOMMAND", *rc, context).Str(), "");
  EXPECT_EQ(PrintableSNBGVaultDetails(SNBGVaultDetails(), "TESTCOMMAND", *rc, context).Str(), "");
}

}  // namespace
