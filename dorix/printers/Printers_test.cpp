// The printers of the main road over records built here, under the real command table's entries;
// every expected text is written out by hand.
#include "dorix/printers/Printers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "dorix/printers/PrinterTestSupport.h"
#include "dorix/printers/StreamedLines.h"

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

// The safe details both safe printers' tests print: every member an output slot reads.
void FillSafeDetails(SNBGSafeDetails& details) {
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
  FillSafeDetails(details);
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

// A stored value adds no field and no record to what is printed: under ENCLOSE its double quotes
// are doubled, and its control bytes (and bytes that are not UTF-8) are written escaped, with
// and without ENCLOSE; text beyond ASCII stays as it is.
TEST_F(PrintersTest, AStoredValueStaysOneFieldOfOneLine) {
  const struct {
    const char* description;
    const char* plain;
    const char* enclosed;
  } kCases[] = {
      {"a\",\"EVIL", "a\",\"EVIL \\Branch", "\"a\"\",\"\"EVIL\",\"\\Branch\""},
      {"two\nlines\r", "two\\x0Alines\\x0D \\Branch", "\"two\\x0Alines\\x0D\",\"\\Branch\""},
      {"\x1B[2J\x07\x7F", "\\x1B[2J\\x07\\x7F \\Branch", "\"\\x1B[2J\\x07\\x7F\",\"\\Branch\""},
      {"csi\xC2\x9B \xFF", "csi\\xC2\\x9B \\xFF \\Branch", "\"csi\\xC2\\x9B \\xFF\",\"\\Branch\""},
      {"caf\xC3\xA9 \"\"", "caf\xC3\xA9 \"\" \\Branch", "\"caf\xC3\xA9 \"\"\"\"\",\"\\Branch\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.description)));
    SNBGSafeDetails details;
    FillSafeDetails(details);
    details.SafeDesc = Stringic(c.description);
    EXPECT_EQ(PrintWith<PrintableSNBGSafeDetails>(
                  details, Statement("SAFEDETAILS", {"DESCRIPTION", "LOCATION"})),
              c.plain);
    EXPECT_EQ(PrintWith<PrintableSNBGSafeDetails>(
                  details,
                  Statement("SAFEDETAILS", {"DESCRIPTION", "LOCATION"}, Flags{.enclose = true})),
              c.enclosed);
  }
}

TEST_F(PrintersTest, OwnerSafesList) {
  SNBGSafeMinDetailsList list;
  list.Safes.push_back(new SNBGSafeMinDetails());
  list.Safes.back()->SafeName = Stringic("Finance");
  list.Safes.back()->AccessLevel = 0x6;
  list.Safes.back()->Expdt = kJan2nd1980;
  list.Safes.back()->SafeOwnershipOptions = 5;  // registered, no output of the command
  list.Safes.push_back(new SNBGSafeMinDetails());
  list.Safes.back()->SafeName = Stringic("HR");
  EXPECT_EQ(PrintWith<PrintableSNBGSafeMinDetailsList>(
                list, Statement("OWNERSAFESLIST", {}, Flags{.all = true})),
            "Finance (Retrieve,Store) Wed Jan 02 02:03:55 1980\nHR () --\n");
  EXPECT_EQ(PrintWith<PrintableSNBGSafeMinDetailsList>(
                list, Statement("OWNERSAFESLIST", {"EXPIRATIONDATE", "NAME"},
                                Flags{.enclose = true, .raw = true})),
            "\"315626635\",\"Finance\"\n\"0\",\"HR\"\n");
  EXPECT_EQ(PrintWith<PrintableSNBGSafeMinDetailsList>(
                SNBGSafeMinDetailsList(), Statement("OWNERSAFESLIST", {}, Flags{.all = true})),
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

// A list whose files were printed one by one as the reply was read, followed by what the list
// still holds (its identifiers), prints exactly what the list printer prints of the whole list:
// the same lines, an element with an empty text adding none, the identifiers after the files.
TEST_F(PrintersTest, AStreamedFilesListPrintsWhatTheWholeListPrints) {
  SNBGFilesList whole;
  whole.Files.push_back(NewFile("Root", "Report.txt"));
  whole.Files.back()->FileNumber = 17;
  whole.Files.push_back(NewFile("Root\\Sub", "Plan.doc"));
  whole.Files.back()->FileNumber = 18;
  whole.FileIdentifiers.push_back(new SNBGFileIdentifier());
  whole.FileIdentifiers.back()->FileNumber = 99;
  SNBGFilesList rest;
  rest.FileIdentifiers.push_back(new SNBGFileIdentifier(*whole.FileIdentifiers.back()));
  struct Case {
    const char* command;
    std::initializer_list<const char*> outputs;
    Flags flags;
  };
  const Case cases[] = {
      {"FILESLIST", {"NAME", "FILEID"}, {}},
      {"FILESLIST", {"FILEID", "NAME"}, {}},
      {"FILESLIST", {"NAME", "FILEID"}, Flags{.enclose = true}},
      {"FILESLIST", {}, Flags{.all = true}},
      {"FILESLIST", {"SAFENAME"}, {}},  // no element prints: no lines at all
      {"FOLDERSLIST", {"NAME", "ACCESSED"}, {}},
  };
  for (const Case& c : cases) {
    const Statement statement(c.command, c.outputs, c.flags);
    SCOPED_TRACE(statement.command_name());
    StreamedLines<PrintableSNBGFile> lines(statement.entry(), statement.context());
    for (const SNBGFile* file : whole.Files) {
      lines.Consumer()(*file);
    }
    const PrintedText streamed = streamed_list_text<PrintableSNBGFilesList>(
        statement.entry(), statement.context(), rest, lines);
    EXPECT_EQ(streamed, PrintWith<PrintableSNBGFilesList>(whole, statement));
    // Nothing streamed (the list was held): the list printer alone.
    const StreamedLines<PrintableSNBGFile> none(statement.entry(), statement.context());
    EXPECT_EQ(streamed_list_text<PrintableSNBGFilesList>(statement.entry(), statement.context(),
                                                         whole, none),
              PrintWith<PrintableSNBGFilesList>(whole, statement));
  }
}

// Element printers of different classes under one slot plan (a list's own fields after its
// streamed lines, or two lists of one statement) each find their own fields: the places a class
// leaves in the plan are not taken for another class's fields.
TEST_F(PrintersTest, PrintersOfTwoClassesUnderOneSlotPlanFindTheirOwnFields) {
  SNBGSafe safe;
  safe.SafeName = Stringic("Payroll");
  safe.AccessLevel = 7;
  safe.Expdt = kJan2nd1980;
  safe.OpenDate = kJan2nd1980;
  SNBGSafeMinDetails owned;
  owned.SafeName = Stringic("Owned");
  owned.AccessLevel = 3;
  owned.Expdt = 0;
  const Statement cases[] = {
      Statement("SAFESLIST", {}, Flags{.all = true}),
      Statement("SAFESLIST", {}, Flags{.all = true, .enclose = true}),
  };
  for (const Statement& statement : cases) {
    const PrintedText safe_alone = PrintWith<PrintableSNBGSafe>(safe, statement);
    const PrintedText owned_alone = PrintWith<PrintableSNBGSafeMinDetails>(owned, statement);
    ASSERT_FALSE(safe_alone.empty());
    ASSERT_FALSE(owned_alone.empty());
    const OutputSlotPlanScope plan(statement.entry(), statement.context());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(PrintWith<PrintableSNBGSafe>(safe, statement), safe_alone);
      EXPECT_EQ(PrintWith<PrintableSNBGSafe>(safe, statement), safe_alone);
      EXPECT_EQ(PrintWith<PrintableSNBGSafeMinDetails>(owned, statement), owned_alone);
    }
  }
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
  // Under ENCLOSE its quote is doubled, as any value's is.
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {"PASSWORD"}, Flags{.enclose = true})),
            "\"s3 cr\"\"et,pw\"");
  EXPECT_EQ(
      print(Statement("RETRIEVEPASSWORDOBJECT", {"PASSWORD"}, Flags{.oem = true, .raw = true})),
      "s3 cr\"et,pw");
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {}, Flags{.all = true})), "s3 cr\"et,pw");
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {"PASSWORD"}, Flags{.all = true})),
            "s3 cr\"et,pw s3 cr\"et,pw");
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {"NAME"})), "") << "not an output of it";
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {})), "");
  // The password is its bytes, also a control byte or a byte that is not UTF-8.
  object.Password = destructablestring("P\xE4ss\tword");
  EXPECT_EQ(print(Statement("RETRIEVEPASSWORDOBJECT", {"PASSWORD"})), "P\xE4ss\tword");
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

TEST_F(PrintersTest, FindCounters) {
  SNBGFindFilesStatsList stats;
  // The vault may send the category counts first; the per-safe lines still come first.
  auto* by_category = new SNBGCategoriesStat();
  by_category->SafeName = Stringic("Finance");
  by_category->CategoryId = 4000000000u;  // 36 prints it unsigned
  by_category->CategoryName = MuscleString("Dept");
  by_category->CategoryValue = Stringic("Sales");
  by_category->i64FoundFilesSum = 3;
  stats.CategoriesStats.push_back(by_category);
  auto* by_safe = new SNBGFilesStat();
  by_safe->SafeName = Stringic("Finance");
  by_safe->i64FoundFilesSum = 12;
  stats.FilesStats.push_back(by_safe);
  const auto print = [&stats](const Statement& statement) {
    return PrintWith<PrintableSNBGFindFilesStatsList>(stats, statement);
  };

  EXPECT_EQ(print(Statement("FINDCOUNTERSBYCATEGORY", {}, Flags{.all = true})),
            "Finance 12\nFinance 4000000000 Dept Sales 3\n");
  // A per-safe line under the category command: the count and the blank after it.
  EXPECT_EQ(print(Statement("FINDCOUNTERSBYCATEGORY", {"NUMOFFILES", "CATEGORYNAME"})),
            "12 \n3 Dept\n");
  // CATEGORYID is no output of the per-safe command: nothing, and no separator.
  EXPECT_EQ(print(Statement("FINDCOUNTERSBYSAFE", {"SAFENAME", "CATEGORYID", "NUMOFFILES"})),
            "Finance 12\nFinance 3\n");
  EXPECT_EQ(print(Statement("FINDCOUNTERSBYSAFE", {}, Flags{.all = true, .enclose = true})),
            "\"Finance\",\"12\"\n\"Finance\",\"3\"\n");
  EXPECT_EQ(PrintWith<PrintableSNBGFindFilesStatsList>(
                SNBGFindFilesStatsList(), Statement("FINDCOUNTERSBYSAFE", {}, Flags{.all = true})),
            "");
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

SNBGLogOutput* NewAuditRecord(const char* user, int64_t request_id) {
  auto* log = new SNBGLogOutput();
  log->Time = static_cast<int32_t>(kJan2nd1980);
  log->MsgCode = 385;  // an action of kind 6: the safe is the record's own safe name
  log->Msg.AssignUTF8("Retrieve File");
  log->UserName.AssignUTF8(user);
  log->SafeName.AssignUTF8("Finance");
  log->Note.AssignUTF8("audit");
  log->Info1.AssignUTF8("Root\\Old");
  log->Info2.AssignUTF8("Root\\New");
  log->RequestId = request_id;
  return log;
}

TEST_F(PrintersTest, InspectAuditRecords) {
  SNBGLogOutputList list;
  list.EndOfData = true;  // registered, no output of the inspection commands
  list.LogOutputs.push_back(NewAuditRecord("alice", 42));
  list.LogOutputs.push_back(NewAuditRecord("bob", -1));
  const auto print = [&list](const Statement& statement) {
    return PrintWith<PrintableSNBGLogOutputList>(list, statement);
  };
  // NEWLOCATION (10) is the second detail and a blank; LOCATION (18) the first detail.
  EXPECT_EQ(print(Statement("INSPECTUSER", {}, Flags{.all = true})),
            "Wed Jan 02 02:03:55 1980 385 Retrieve File alice Finance audit Root\\New  Root\\Old 42\n"
            "Wed Jan 02 02:03:55 1980 385 Retrieve File bob Finance audit Root\\New  Root\\Old -1\n");
  // INSPECTSAFE's SAFE slot names the message member; what prints is the record's safe.
  EXPECT_EQ(print(Statement("INSPECTSAFE", {"USER", "SAFE", "ACTIVITY"})),
            "alice Finance Retrieve File\nbob Finance Retrieve File\n");
  EXPECT_EQ(print(Statement("INSPECTFILE", {"TIME", "PREVIOUSLOCATION", "CODE", "REQUESTID"},
                            Flags{.enclose = true, .raw = true})),
            "\"315626635\",\"Root\\New \",\"385\",\"42\"\n"
            "\"315626635\",\"Root\\New \",\"385\",\"-1\"\n");
  EXPECT_EQ(PrintWith<PrintableSNBGLogOutputList>(
                SNBGLogOutputList(), Statement("INSPECTFILE", {}, Flags{.all = true})),
            "");

  // The audit types print from the record whatever member the slot names.
  SNBGLogOutput& log = *list.LogOutputs[0];
  log.TempIDsVec = {1, 2, 3, 4, 5};
  OutputNameList names;
  ASSERT_TRUE(add_output_name(names, "VALUE"));
  ExecutionContext context;
  context.outputs = &names;
  const auto user_of_ids = EntryNaming("TempIDsVec", 8);
  EXPECT_EQ(PrintableSNBGLogOutput(log, "TESTCOMMAND", *user_of_ids, context).Str(), "alice");
  const auto record_id = EntryNaming("i64RecordId", 13);
  EXPECT_EQ(PrintableSNBGLogOutput(log, "TESTCOMMAND", *record_id, context).Str(), "-1");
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

using printers_test::EntryWith;
using printers_test::SlotRow;

template <typename Printer>
PrintedText PrintUnder(const typename Printer::Record& record, const CommandTableEntry& entry,
                       std::initializer_list<const char*> outputs, uint8_t enclose = 0) {
  OutputNameList names;
  for (const char* name : outputs) {
    EXPECT_TRUE(add_output_name(names, name));
  }
  ExecutionContext context;
  context.outputs = &names;
  context.enclose = enclose;
  return Printer(record, "TESTCOMMAND", entry, context).Str();
}

// The results that carry a whole file record print its members as the file printer does, have
// no "FullPath" (nothing, and no separator, for it), and add their own member last.
TEST_F(PrintersTest, FileResultsCarryingAFileRecord) {
  SNBGFile file;
  file.Path = CNBGVaultFileName("Root\\Docs");
  file.FileNameNarrow = CNBGVaultFileName("Plan.doc");
  file.FileSize = 4096;
  SNBGFileFetchResult fetched;
  fetched.File = file;
  SNBGFileHandleResult opened;
  opened.File = file;
  opened.FileHandle = 7;
  SNBGFileWriteResult written;
  written.File = file;
  written.EncodedSeekHandle = MuscleString("AAEC");
  const auto entry = EntryWith({{"NAME", "FileName", 1},
                                {"PATH", "FullPath", 1},
                                {"SIZE", "FileSize", 13},
                                {"HANDLE", "FileHandle", 2},
                                {"SEEK", "EncodedSeekHandle", 1},
                                {"RESUME", "TempFullFileNameForResume", 1},
                                {"V2V", "V2VHandle", 2}});

  EXPECT_EQ(PrintUnder<PrintableSNBGFile>(file, *entry, {"NAME", "PATH", "SIZE"}),
            "Plan.doc Root\\Docs\\Plan.doc 4096");
  EXPECT_EQ(PrintUnder<PrintableSNBGFileFetchResult>(fetched, *entry, {"NAME", "PATH", "SIZE"}),
            "Plan.doc 4096");
  EXPECT_EQ(PrintUnder<PrintableSNBGFileHandleResult>(opened, *entry, {"NAME", "SIZE", "PATH"}),
            "Plan.doc 4096 ");
  EXPECT_EQ(PrintUnder<PrintableSNBGFileWriteResult>(written, *entry, {"NAME", "PATH"}, 1),
            "\"Plan.doc\",");
  // The member of each result's own, and of none of the others.
  EXPECT_EQ(PrintUnder<PrintableSNBGFileHandleResult>(opened, *entry, {"HANDLE", "SEEK"}), "7 ");
  EXPECT_EQ(PrintUnder<PrintableSNBGFileWriteResult>(written, *entry, {"SEEK", "HANDLE"}),
            "AAEC ");
  EXPECT_EQ(PrintUnder<PrintableSNBGFileFetchResult>(fetched, *entry, {"V2V", "RESUME", "HANDLE"}),
            "0  ");
  written.EncodedSeekHandle = MuscleString();
  EXPECT_EQ(PrintUnder<PrintableSNBGFileWriteResult>(written, *entry, {"SEEK"}, 1), "\"\"");
  // RETRIEVEFILE has no output slots: its result prints nothing whatever is asked.
  EXPECT_EQ(PrintWith<PrintableSNBGFileFetchResult>(
                fetched, Statement("RETRIEVEFILE", {"NAME"}, Flags{.all = true})),
            "");
}

// The byte arrays of the block and transfer records print from copies of every byte: a zero
// first byte does not shorten them.
TEST_F(PrintersTest, FileBlockAndTransferResults) {
  const auto entry = EntryWith({{"FIRST4", "IV", 2},
                                {"HASH", "mdFileHash", 48},
                                {"CTX", "StoredMdCtx", 2},
                                {"KEY", "FileKey", 48},
                                {"RECORDS", "nRecordsCount", 13},
                                {"NAME", "FileName", 1},
                                {"EXISTS", "bFileExists", 3},
                                {"FOLDER", "bFolderExists", 3},
                                {"MATCH", "MatchFound", 3},
                                {"LENGTH", "DataLength", 2}});
  SNBGDirectReadBlock block;
  block.IV.bytes[1] = 1;  // the first four bytes read 256
  block.mdFileHash.bytes[19] = 0xAB;
  block.DataLength = 480;
  EXPECT_EQ(PrintUnder<PrintableSNBGDirectReadBlock>(block, *entry, {"FIRST4", "HASH", "LENGTH"}),
            "256 00000000000000000000000000000000000000AB 480");
  SNBGSeekWriteBlock seek;
  seek.StoredMdCtx.bytes[2] = 1;
  EXPECT_EQ(PrintUnder<PrintableSNBGSeekWriteBlock>(seek, *entry, {"CTX", "FIRST4"}), "65536 ");
  SNBGFileTransferDetails details;
  details.nRecordsCount = 12;
  details.FileName = MuscleString("Plan.doc");
  details.FileKey.bytes[0] = 0x11;
  details.szCategoryValue.bytes[3] = 1;
  EXPECT_EQ(PrintUnder<PrintableSNBGFileTransferDetails>(details, *entry,
                                                         {"RECORDS", "NAME", "FIRST4", "KEY"}),
            "12 Plan.doc 16777216 1100000000000000000000000000000000000000");
  SNBGFileExistResult exist;
  exist.bFileExists = true;
  EXPECT_EQ(PrintUnder<PrintableSNBGFileExistResult>(exist, *entry, {"FOLDER", "EXISTS"}),
            "NO YES");
  SNBGFileExistEXResult exist_ex;
  EXPECT_EQ(PrintUnder<PrintableSNBGFileExistEXResult>(exist_ex, *entry, {"EXISTS", "FOLDER"}),
            "NO ");
  SNBGCheckPasswordHistoryMatchResult match;
  match.MatchFound = true;
  EXPECT_EQ(PrintUnder<PrintableSNBGCheckPasswordHistoryMatchResult>(match, *entry, {"MATCH"}),
            "YES");
  SNBGReadBlock read;
  read.DataLength = 3;
  EXPECT_EQ(PrintUnder<PrintableSNBGReadBlock>(read, *entry, {"LENGTH"}), "3");
  EXPECT_EQ(PrintUnder<PrintableSNBGFileSizeChangesCounter>(SNBGFileSizeChangesCounter(), *entry,
                                                            {"LENGTH"}),
            "");
}

// What a printer without members prints under an entry whose one slot names |member| of its
// record, asked for twice, with and without ENCLOSE.
template <typename Printer>
void ExpectPrintsNothing(const typename Printer::Record& record, const char* member,
                         int display_type) {
  const auto entry = EntryNaming(member, display_type);
  OutputNameList names;
  ASSERT_TRUE(add_output_name(names, "VALUE"));
  ASSERT_TRUE(add_output_name(names, "VALUE"));
  for (const uint8_t enclose : {0, 1}) {
    ExecutionContext context;
    context.outputs = &names;
    context.enclose = enclose;
    EXPECT_EQ(Printer(record, "TESTCOMMAND", *entry, context).Str(), "") << member;
  }
}

TEST_F(PrintersTest, ResultsWithoutMembers) {
  SNBGBackupFile backup_file;
  backup_file.FileSize = 7;
  ExpectPrintsNothing<PrintableSNBGBackupFile>(backup_file, "FileSize", 13);
  SNBGBackupFilesList backup_files;
  backup_files.BackupFiles.push_back(new SNBGBackupFile());
  ExpectPrintsNothing<PrintableSNBGBackupFilesList>(backup_files, "FileSize", 13);
  SNBGFullBackupDetails full_backup;
  full_backup.BackupValue = 9;
  ExpectPrintsNothing<PrintableSNBGFullBackupDetails>(full_backup, "BackupValue", 13);
  SNBGSyncronizeMessage message;
  message.Message = MuscleString("restored");
  ExpectPrintsNothing<PrintableSNBGSyncronizeMessage>(message, "Message", 1);
  ExpectPrintsNothing<PrintableSNBGSynchronizeSafePostRestoreDetails>(
      SNBGSynchronizeSafePostRestoreDetails(), "Message", 1);
  SNBGWasObjectReplicatedByRequiredDRsDetails replicated;
  replicated.bReplicationPerformed = true;
  ExpectPrintsNothing<PrintableSNBGWasObjectReplicatedByRequiredDRsDetails>(
      replicated, "bReplicationPerformed", 3);
  SNBGCredFileInfoPasswordResult password_result;
  password_result.ExternalAuth = 3;
  ExpectPrintsNothing<PrintableSNBGCredFileInfoPasswordResult>(password_result, "ExternalAuth", 2);
  SNBGCredFileInfoVerifiersResult verifiers;
  verifiers.VerifiersFlags = 0x11;
  ExpectPrintsNothing<PrintableSNBGCredFileInfoVerifiersResult>(verifiers, "VerifiersFlags", 2);
  SNBGVaultCommunicationErrorOutput communication;
  communication.CommunicationError = 5;
  ExpectPrintsNothing<PrintableSNBGVaultCommunicationErrorOutput>(communication,
                                                                  "CommunicationError", 2);
  ExpectPrintsNothing<PrintableSNBGVaultActiveAddress>(SNBGVaultActiveAddress(), "Address", 1);
}

}  // namespace

namespace {

// One slot naming |member| with |display_type|, asked once.
template <typename Printer>
std::string PrintSlot(const typename Printer::Record& record, const char* member,
                      int display_type) {
  const auto entry = EntryNaming(member, display_type);
  OutputNameList names;
  EXPECT_TRUE(add_output_name(names, "VALUE"));
  ExecutionContext context;
  context.outputs = &names;
  return std::string(Printer(record, "TESTCOMMAND", *entry, context).Str().c_str());
}

TEST_F(PrintersTest, SafeWithItsDetails) {
  SNBGSafeEX safe;
  safe.Safe.SafeName = Stringic("Finance");
  safe.Safe.CurrSafeSize = 1024;
  safe.Safe.MaxSafeSize = 50;
  safe.Safe.Location = Stringic("\\Other");
  SNBGSafeDetails& details = safe.SafeDetails;
  details.SafeName = Stringic("Details name");
  FillSafeDetails(details);
  // The details' outputs, where the keys that both records hold read the safe's members.
  EXPECT_EQ(PrintWith<PrintableSNBGSafeEX>(safe, Statement("SAFEDETAILS", {}, Flags{.all = true})),
            "Payroll 5 30 Open safe 50 8 18 1 2 3 (Internal Location,Unsecured Network Area) "
            "NO NO YES NO NO NO NO 192 NO (New,Viewed) alice 7 1024 2 \\Other 9 4096 *.txt");
  EXPECT_EQ(PrintSlot<PrintableSNBGSafeEX>(safe, "SafeName", 1), "Finance");
  EXPECT_EQ(PrintSlot<PrintableSNBGSafeEX>(safe, "SafeDesc", 1), "Payroll");
  EXPECT_EQ(PrintSlot<PrintableSNBGSafeEX>(safe, "i64SafeObjectId", 13), "0");
}

TEST_F(PrintersTest, LockAndLogonSessionRecords) {
  SNBGSMBLockInfo lock;
  lock.szLockedBy = Stringic("alice");
  lock.iSmbLockOptions = 0x80000001u;
  EXPECT_EQ(PrintSlot<PrintableSNBGSMBLockInfo>(lock, "szLockedBy", 1), "alice");
  EXPECT_EQ(PrintSlot<PrintableSNBGSMBLockInfo>(lock, "iSmbLockOptions", 36), "2147483649");

  SNBGLogonSessionInfo session;
  session.User_Index = 7;
  session.InputTimestamp = kJan2nd1980;
  session.OutputTimestamp = 0;
  EXPECT_EQ(PrintSlot<PrintableSNBGLogonSessionInfo>(session, "InputTimestamp", 4),
            "Wed Jan 02 02:03:55 1980");
  EXPECT_EQ(PrintSlot<PrintableSNBGLogonSessionInfo>(session, "OutputTimestamp", 4), "--");
  EXPECT_EQ(PrintSlot<PrintableSNBGLogonSessionInfo>(session, "InputTimestamp", 13), "315626635");
  // Under every command of the table it prints nothing: no slot names its members.
  for (int i = 0; i < kCommandCount; ++i) {
    OutputNameList all;
    ASSERT_TRUE(expand_all_outputs(all, kCommandTable[i]));
    ExecutionContext every;
    every.outputs = &all;
    EXPECT_EQ(std::string(PrintableSNBGLogonSessionInfo(session, kCommandTable[i].name,
                                                        kCommandTable[i], every)
                              .Str()
                              .c_str()),
              "")
        << kCommandTable[i].name;
  }
}

TEST_F(PrintersTest, SessionControlResultsPrintNothing) {
  SNBGVaultIdResult vault_id;
  vault_id.VaultId = MuscleString("vault-7");
  ExpectPrintsNothing<PrintableSNBGVaultIdResult>(vault_id, "VaultId", 1);
  SNBGIsDisconnectedResult disconnected;
  disconnected.IsCommError = true;
  ExpectPrintsNothing<PrintableSNBGIsDisconnectedResult>(disconnected, "IsCommError", 3);
  SNBGGetErrorTypeResult error_type;
  error_type.CommErrorText.AssignUTF8("connection reset");
  error_type.IsCommError = true;
  ExpectPrintsNothing<PrintableSNBGGetErrorTypeResult>(error_type, "IsCommError", 3);
}

}  // namespace
