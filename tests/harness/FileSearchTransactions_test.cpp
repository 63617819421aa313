// The search transactions and the file-category, version and metadata transactions through the
// client session, its local bridge and the manager, against an emulator: the statistics search
// and its counts, a file's versions and categories, a file's category values set, read and
// removed, the category names of a search turned into ids (or refused), the names passed
// unconverted inside a bundle, and a satellite's "not here" answer returned as it came on a
// vault that is not distributed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/CNBCBridgeLocalSession.h"
#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


using testsupport::Number;

using testsupport::Text;

class FileSearchTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(
        *vault_,
        std::string("user alice safes-admin password=") + kAlicePassword +
            "\nsafe Payroll options=16\nowner Payroll alice permissions=all\n"
            "category Payroll Owner\n"
            "file Payroll \"Root\\notes.txt\" content=one by=alice category:Owner=bob\n"
            "file Payroll \"Root\\notes.txt\" content=second by=alice\n"
            "file Payroll \"Root\\Q1\\sheet.xls\" content=figures by=alice category:Owner=ann\n",
        &why))
        << why;
    SessionHarness::Session created = harness_.CreateSession("Main", "alice");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    session_ = std::make_unique<CNBCSession>(created.token);
    ASSERT_EQ(LogOnAndOpen(*session_, kAlicePassword, {"Payroll"}), 0) << LastErrorText();
  }

  CNBSSessionTransactionsMgr& Manager() { return session_->GetBridge().GetManager(); }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> session_;
};

TEST_F(FileSearchTransactionsTest, CountsVersionsAndCategories) {
  SNBGFindFilesParms find;
  find.SafeName = Stringic("Payroll");
  find.CategoryNamesToSum = Stringic("Owner");
  SNBGFindFilesStatsList stats;
  ASSERT_EQ(session_->FindFilesStats(find, stats), 0) << LastErrorText();
  ASSERT_EQ(stats.FilesStats.size(), 1u);
  EXPECT_EQ(stats.FilesStats[0]->i64FoundFilesSum, 2);
  ASSERT_EQ(stats.CategoriesStats.size(), 2u);
  EXPECT_STREQ(stats.CategoriesStats[0]->CategoryValue.Cstr(), "ann");
  EXPECT_STREQ(stats.CategoriesStats[1]->CategoryValue.Cstr(), "bob");

  // A reply record of a type the statistics never answer with is not taken for a count.
  FaultSwitches foreign;
  foreign.foreign_record_service = "FindFilesServ";
  vault_->SetFaults(foreign);
  SNBGFindFilesStatsList again;
  ASSERT_EQ(session_->FindFilesStats(find, again), 0) << LastErrorText();
  EXPECT_EQ(again.FilesStats.size(), 1u);
  vault_->SetFaults({});

  SNBGFileVersionsParms versions_parms;
  versions_parms.SafeName = Stringic("Payroll");
  versions_parms.FileName = CNBGVaultFileName("Root\\notes.txt");
  SNBGFilesList versions;
  ASSERT_EQ(session_->FileVersions(versions_parms, versions), 0) << LastErrorText();
  ASSERT_EQ(versions.Files.size(), 2u);
  EXPECT_STREQ(versions.Files[1]->Path.Cstr(), "Root\\");
  EXPECT_STREQ(versions.Files[1]->SafeName.Cstr(), "Payroll");
  EXPECT_EQ(versions.Files[1]->FileSize, 6);

  SNBGFileListCategoriesParms list;
  list.SafeName = Stringic("Payroll");
  list.FolderI18N = Text("Root\\Q1");
  list.FileNameI18N = Text("sheet.xls");
  SNBGFileCategoriesList categories;
  ASSERT_EQ(session_->FileListCategories(list, categories), 0) << LastErrorText();
  ASSERT_EQ(categories.Categorys.size(), 1u);
  EXPECT_STREQ(categories.Categorys[0]->Name.GetUTF8(), "Owner");
}

// The category names of a search: the vault's own fields pass as names, counts that differ and
// names the safe does not define are refused before anything is sent; with skip-missing the
// unknown names are left out, and a search left with none is refused naming them all.
TEST_F(FileSearchTransactionsTest, CategoryNamesBecomeIds) {
  CNBSSessionTransactionsMgr& manager = Manager();
  const Stringic safe("Payroll");
  CNBGI18NString ids;
  CNBGI18NString values;
  ASSERT_EQ(manager.ConvertFileCategoriesToIDs(safe, Text("Description,Keywords"), ids,
                                               Text("a,b"), values, false, ",", ","),
            0)
      << LastErrorText();
  EXPECT_STREQ(ids.GetUTF8(), "Description,Keywords");
  EXPECT_STREQ(values.GetUTF8(), "a,b");
  EXPECT_EQ(manager.ConvertFileCategoriesToIDs(safe, Text("A,B"), ids, Text("x"), values, false,
                                               ",", ","),
            Number("NBSTM124E"));
  EXPECT_EQ(manager.ConvertFileCategoriesToIDs(safe, Text(""), ids, Text(""), values, false, ",",
                                               ","),
            0);
  EXPECT_TRUE(ids.IsEmpty());
  // keywords, an unknown name, description: the unknown one is left out.
  ASSERT_EQ(manager.ConvertFileCategoriesToIDs(safe, Text("keywords,Colour,description"), ids,
                                               Text("k,c,d"), values, true, ",", ","),
            0)
      << LastErrorText();
  EXPECT_STREQ(ids.GetUTF8(), "keywords,description");
  EXPECT_STREQ(values.GetUTF8(), "k,d");
  EXPECT_EQ(manager.ConvertFileCategoriesToIDs(safe, Text("Colour,Size"), ids, Text("c,s"), values,
                                               true, ",", ","),
            Number("NBSTM122E"));
  EXPECT_NE(LastErrorText().find("[Colour,Size]"), std::string::npos) << LastErrorText();

  SNBGFindFilesParms find;
  find.SafeName = Stringic("Payroll");
  find.CategoryIds = Stringic("Colour");
  find.CategoryValues = Stringic("red");
  SNBGFilesList found;
  EXPECT_EQ(session_->FindFiles(find, found), Number("NBSTM122E"));
  SNBGFindFilesStatsList stats;
  EXPECT_EQ(session_->FindFilesStats(find, stats), Number("NBSTM122E"));
  EXPECT_TRUE(found.Files.empty());

  // Inside a bundle no lookup can be made: the names go as they are.
  SNBGSessionTransactionGenericResult generic;
  ASSERT_EQ(session_->BundleStart(SNBGBundleStartParms(), generic), 0) << LastErrorText();
  ASSERT_EQ(manager.ConvertFileCategoriesToIDs(safe, Text("Colour"), ids, Text("red"), values,
                                               false, ",", ","),
            0);
  EXPECT_STREQ(ids.GetUTF8(), "Colour");
  EXPECT_EQ(manager.ConvertFileCategoriesToIDs(safe, Text(""), ids, Text("red"), values, false,
                                               ",", ","),
            Number("NBSTM124E"));
  ASSERT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), generic), 0);
}

// The vault finds the files with the category values asked for: every pair, or one of them
// with OrBetweenFindCategories.
TEST_F(FileSearchTransactionsTest, TheVaultFindsByCategoryValues) {
  const struct {
    const char* names;
    const char* values;
    bool any;
    size_t found;
  } kCases[] = {
      {"Owner", "ann", false, 1},
      {"Owner,Owner", "ann,bob", false, 0},
      {"Owner,Owner", "ann,bob", true, 2},
      {"Owner,Description", "bob,x", true, 1},
      {"Owner", "Bob", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.names) + "=" + c.values + (c.any ? " (any)" : ""));
    SNBGFindFilesParms find;
    find.SafeName = Stringic("Payroll");
    find.CategoryIds = Stringic(c.names);
    find.CategoryValues = Stringic(c.values);
    find.OrBetweenFindCategories = c.any;
    SNBGFilesList found;
    ASSERT_EQ(session_->FindFiles(find, found), 0) << LastErrorText();
    EXPECT_EQ(found.Files.size(), c.found);
  }
}

// A file's category values set, read back by name, and removed; a category the safe does not
// define is refused before anything is sent; the access mark's reset brings the file back.
TEST_F(FileSearchTransactionsTest, AFilesCategoryValuesAreSetReadAndRemoved) {
  SNBGFileAddUpdateCategoryParms set;
  set.SafeNameI18N = Text("Payroll");
  set.FolderI18N = Text("Root");
  set.FileNameI18N = Text("notes.txt");
  set.CategoryNameI18N = Text("Owner");
  set.ValueI18N = Text("carol");
  SNBGFileCategory changed;
  ASSERT_EQ(session_->FileUpdateCategory(set, changed), 0) << LastErrorText();

  SNBGFileGetCategoryParms get;
  get.SafeName = Stringic("Payroll");
  get.Folder = CNBGVaultFileName("Root");
  get.FileName = CNBGVaultFileName("notes.txt");
  get.CategoryName = MuscleString("owner");  // the Unicode name matches ignoring case
  SNBGFileCategory got;
  ASSERT_EQ(session_->FileGetCategory(get, got), 0) << LastErrorText();
  EXPECT_STREQ(got.Value.GetUTF8(), "carol");

  SNBGFileDeleteCategoryParms del;
  del.SafeNameI18N = Text("Payroll");
  del.FolderI18N = Text("Root");
  del.FileNameI18N = Text("notes.txt");
  del.CategoryNameI18N = Text("Owner");
  SNBGSessionTransactionGenericResult generic;
  ASSERT_EQ(session_->FileDeleteCategory(del, generic), 0) << LastErrorText();
  EXPECT_EQ(session_->FileGetCategory(get, got), Number("NBSTM123E"));
  EXPECT_STREQ(LastErrorText().c_str(), "NBSTM123E File category [owner] does not exist.");

  set.ValueI18N = Text("dave");
  ASSERT_EQ(session_->FileAddCategory(set, changed), 0) << LastErrorText();
  ASSERT_EQ(session_->FileGetCategory(get, got), 0) << LastErrorText();
  EXPECT_STREQ(got.Value.GetUTF8(), "dave");
  // Added twice: the vault refuses the second.
  EXPECT_NE(session_->FileAddCategory(set, changed), 0);

  set.CategoryNameI18N = Text("Colour");
  EXPECT_EQ(session_->FileAddCategory(set, changed), Number("NBSTM122E"));
  EXPECT_NE(LastErrorText().find("[Colour]"), std::string::npos) << LastErrorText();

  SNBGFileResetAccessMarkParms reset;
  reset.SafeNameI18N = Text("Payroll");
  reset.FolderI18N = Text("Root");
  reset.FileNameI18N = Text("notes.txt");
  EXPECT_EQ(session_->FileResetAccessMark(reset, generic), 0) << LastErrorText();
}

// "Not on this vault" is re-run through the master only for a routed session of a distributed
// vault; elsewhere it is returned as it came, once.
TEST_F(FileSearchTransactionsTest, ASatellitesNotHereIsReturnedOnAPlainVault) {
  FaultSwitches not_here;
  not_here.fail_service = "FindFilesServ";
  not_here.fail_code = "QELDM119E";
  vault_->SetFaults(not_here);
  const uint64_t replies = vault_->RepliesSent();
  SNBGFindFilesParms find;
  SNBGFilesList found;
  EXPECT_EQ(session_->FindFiles(find, found), Number("QELDM119E"));
  EXPECT_EQ(vault_->RepliesSent(), replies + 1);
  SNBGFindRecordingsParms recordings;
  SNBGFilesListEX found_ex;
  not_here.fail_service = "FindRecordingsServ";
  vault_->SetFaults(not_here);
  EXPECT_EQ(session_->FindRecordings(recordings, found_ex), Number("QELDM119E"));
  vault_->SetFaults({});
  EXPECT_EQ(session_->FindRecordings(recordings, found_ex), 0) << LastErrorText();
}

}  // namespace
