// Bundles through the client session, its local bridge and the session transactions manager
// against an emulator: AccountCreate sends the new account object and its file categories in
// one bundle that begins on the vault, and the account is there to list and read after it;
// a step of that bundle that fails fails the whole transaction with its code, and nothing after
// it is applied; an operation collected in a caller's bundle fills its result only when the
// bundle executes, and BundleEnd lets it go.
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

class BundlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice password=") + kAlicePassword +
                                      "\nsafe Payroll options=16\n"
                                      "owner Payroll alice permissions=all\n"
                                      "category Payroll Owner\ncategory Payroll Port\n",
                                  &why))
        << why;
    SessionHarness::Session created = harness_.CreateSession("Main", "alice");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    token_ = created.token;
    session_ = std::make_unique<CNBCSession>(created.token);
    ASSERT_EQ(LogOnAndOpen(*session_, kAlicePassword, {"Payroll"}), 0) << LastErrorText();
  }

  static SNBGAccountCreateParms Account(const char* name) {
    SNBGAccountCreateParms account;
    account.SafeName = Stringic("Payroll");
    account.Folder = CNBGVaultFileName("Root");
    account.FileName = CNBGVaultFileName(name);
    account.FileStoreFileCategoryIds = Text("Owner\x1ePort");
    account.FileStoreFileCategoryNames = Text("carol\x1e" "22");
    return account;
  }

  // "name=value;" for each category of Root\|name|.
  std::string Categories(const char* name) {
    SNBGFileListCategoriesParms list;
    list.SafeName = Stringic("Payroll");
    list.FolderI18N = Text("Root");
    list.FileNameI18N = Text(name);
    SNBGFileCategoriesList categories;
    if (session_->FileListCategories(list, categories) != 0) {
      return "(" + LastErrorText() + ")";
    }
    std::string text;
    for (SNBGFileCategory* c : categories.Categorys) {
      text += std::string(c->Name.GetUTF8()) + "=" + c->Value.GetUTF8() + ";";
    }
    return text;
  }

  // An executed bundle as "requests successful: Rc Rc ...": its two counts and each entry's Rc.
  static std::string Summary(const SNBGBundleResult& executed) {
    std::string text = std::to_string(executed.TSSVCsNumber) + " " +
                       std::to_string(executed.TSSVCsSuccessfullyProcessedNumber) + ":";
    for (const SNBGError* entry : executed.TSSVCResultss) {
      text += " " + std::to_string(entry->Rc);
    }
    return text;
  }

  std::string Files() {
    SNBGFilesListParms parms;
    parms.SafeName = Stringic("Payroll");
    parms.Folder = CNBGVaultFileName("Root");
    SNBGFilesList list;
    EXPECT_EQ(session_->FilesList(parms, list), 0) << LastErrorText();
    std::string text;
    for (const SNBGFile* f : list.Files) {
      text += std::string(f->FileNameNarrow.Cstr()) + ";";
    }
    return text;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  CNBGToken token_;
  std::unique_ptr<CNBCSession> session_;
};

TEST_F(BundlesTest, AccountCreateMakesTheAccountWithItsCategories) {
  SNBGFile created;
  ASSERT_EQ(session_->AccountCreate(Account("db-admin"), created), 0) << LastErrorText();
  EXPECT_STREQ(created.FileNameNarrow.Cstr(), "db-admin");
  EXPECT_FALSE(session_->IsBundleStarted());
  EXPECT_EQ(Files(), "db-admin;");
  EXPECT_EQ(Categories("db-admin"), "Owner=carol;Port=22;");
  EXPECT_EQ(session_->GetBridge().GetManager().GetLiveOperationCount(), 0);

  // The account object's details are there to retrieve.
  SNBGFileDetailsParms details;
  details.SafeNameI18N = Text("Payroll");
  details.FolderI18N = Text("Root");
  details.FileNameI18N = Text("db-admin");
  SNBGFile file;
  ASSERT_EQ(session_->FileDetails(details, file), 0) << LastErrorText();
  EXPECT_STREQ(file.FileNameNarrow.Cstr(), "db-admin");
  EXPECT_EQ(file.FileSize, 0);

  // Values that outnumber the names open no bundle.
  SNBGAccountCreateParms uneven = Account("uneven");
  uneven.FileStoreFileCategoryNames = Text("carol\x1e" "22\x1e" "extra");
  EXPECT_EQ(session_->AccountCreate(uneven, created), Number("NBSTM124E"));
  EXPECT_FALSE(session_->IsBundleStarted());
  EXPECT_EQ(Files(), "db-admin;");
}

TEST_F(BundlesTest, AFailingStepFailsTheWholeBundle) {
  // The vault answers the first category with a failure (the test switch answers a request it
  // ran, so that category is set): the transaction fails with that code, and the second
  // category, after it in the bundle, is not applied.
  FaultSwitches faults;
  faults.fail_service = "AddFileCategoryServ";
  faults.fail_code = "QELTS833E";
  faults.fail_times = 1;
  vault_->SetFaults(faults);
  SNBGFile created;
  EXPECT_EQ(session_->AccountCreate(Account("svc"), created), Number("QELTS833E"));
  vault_->SetFaults(FaultSwitches());
  EXPECT_NE(LastErrorText().find("QELTS833E"), std::string::npos) << LastErrorText();
  EXPECT_FALSE(session_->IsBundleStarted());
  EXPECT_EQ(Categories("svc"), "Owner=carol;");

  // Inside a bundle of the caller's, AccountCreate is refused.
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(session_->BundleStart(SNBGBundleStartParms(), none), 0) << LastErrorText();
  EXPECT_EQ(session_->AccountCreate(Account("later"), created), Number("NBSTM601E"));
  ASSERT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), none), 0);
}

TEST_F(BundlesTest, ACollectedOperationIsAnsweredWhenTheBundleExecutes) {
  SNBGSessionTransactionGenericResult none;
  SNBGBundleResult executed;
  EXPECT_EQ(session_->BundleExecute(SNBGSessionTransactionGenericParms(), executed),
            Number("NBSTM612E"));
  ASSERT_EQ(session_->BundleStart(SNBGBundleStartParms(), none), 0) << LastErrorText();
  SNBGFoldersListParms folders;
  folders.SafeName = Stringic("Payroll");
  SNBGFilesList listed;
  ASSERT_EQ(session_->FoldersList(folders, listed), 0) << LastErrorText();
  SNBGSafeDetailsParms details;
  details.SafeName = Stringic("NoSuchSafe");
  SNBGSafeDetails safe;
  ASSERT_EQ(session_->GetSafeDetails(details, safe), 0) << LastErrorText();
  EXPECT_TRUE(listed.Files.empty()) << "collected, not sent";

  CNBGError::Current().Clear();
  ASSERT_EQ(session_->BundleExecute(SNBGSessionTransactionGenericParms(), executed), 0)
      << LastErrorText();
  // The bundle's failure is the thread's error as well, as the vault gave it.
  EXPECT_NE(LastErrorText().find("QELTS821E"), std::string::npos) << LastErrorText();
  // The counts say how many requests went and how many succeeded; the list what each did.
  EXPECT_EQ(Summary(executed), "2 1: 0 " + std::to_string(Number("QELTS821E")));
  EXPECT_FALSE(listed.Files.empty()) << "filled when the bundle executed";
  ASSERT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), none), 0);
  EXPECT_FALSE(session_->IsBundleStarted());
}

TEST_F(BundlesTest, SafeOneListExReadsTheSafeAndItsDetailsInOneBundle) {
  SNBGSafeOneListParms one;
  one.SafeName = Stringic("Payroll");
  SNBGSafeOneListExResult found;
  ASSERT_EQ(session_->SafeOneListEx(one, found), 0) << LastErrorText();
  EXPECT_STREQ(found.Safe.SafeName.Cstr(), "Payroll");
  EXPECT_EQ(found.SafeDetails.Options & 0x10u, 0x10u) << "the details came with the entry";
  EXPECT_FALSE(session_->IsBundleStarted()) << "its own bundle is closed again";
  EXPECT_EQ(session_->GetBridge().GetManager().GetLiveOperationCount(), 0);

  // A safe the user cannot see: the bundle's first failure is the answer, and no bundle stays.
  one.SafeName = Stringic("NoSuchSafe");
  SNBGSafeOneListExResult missing;
  EXPECT_EQ(session_->SafeOneListEx(one, missing), Number("QELTS821E")) << LastErrorText();
  EXPECT_FALSE(session_->IsBundleStarted());
  EXPECT_EQ(session_->GetBridge().GetManager().GetLiveOperationCount(), 0);

  // Inside a caller's bundle both requests join it and are answered when it executes.
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(session_->BundleStart(SNBGBundleStartParms(), none), 0) << LastErrorText();
  one.SafeName = Stringic("Payroll");
  SNBGSafeOneListExResult later;
  ASSERT_EQ(session_->SafeOneListEx(one, later), 0) << LastErrorText();
  EXPECT_STREQ(later.Safe.SafeName.Cstr(), "") << "collected, not sent";
  SNBGBundleResult executed;
  ASSERT_EQ(session_->BundleExecute(SNBGSessionTransactionGenericParms(), executed), 0)
      << LastErrorText();
  EXPECT_EQ(Summary(executed), "2 2: 0 0");
  EXPECT_STREQ(later.Safe.SafeName.Cstr(), "Payroll");
  EXPECT_EQ(later.SafeDetails.Options & 0x10u, 0x10u);
  ASSERT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), none), 0);
  EXPECT_EQ(session_->GetBridge().GetManager().GetLiveOperationCount(), 0);
}

// The searches take their reply records one by one when the instance asks for it (option
// 0x80): run alone or collected in a bundle, with the option set or clear, the extended search
// finds both text files and the statistics search counts them, and the bundle's result counts
// its requests.
TEST_F(BundlesTest, BundledSearchesFillTheirResultsWithRecordsOneByOne) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                "file Payroll \"Root\\a.txt\" content=one by=alice\n"
                                "file Payroll \"Root\\b.txt\" content=two by=alice\n"
                                "file Payroll \"Root\\c.xls\" content=three by=alice\n",
                                &why))
      << why;
  std::shared_ptr<CNBSSessionInstance> instance = harness_.Instance(token_);
  ASSERT_NE(instance, nullptr);
  SNBGFindFilesParms find;
  find.SafeName = Stringic("Payroll");
  find.FilePattern = CNBGVaultFileName("*.txt");
  for (const bool one_by_one : {false, true}) {
    SNBGSessionInstanceCharacters characters;
    instance->GetCharacters(characters);
    characters.SessionInstanceOptions =
        one_by_one ? characters.SessionInstanceOptions | 0x80u
                   : characters.SessionInstanceOptions & ~0x80u;
    instance->SetCharacters(characters);
    for (const bool bundled : {false, true}) {
      SCOPED_TRACE(std::string(one_by_one ? "one by one" : "at the end") +
                   (bundled ? ", bundled" : ", alone"));
      SNBGSessionTransactionGenericResult none;
      if (bundled) {
        ASSERT_EQ(session_->BundleStart(SNBGBundleStartParms(), none), 0) << LastErrorText();
      }
      SNBGFilesListEX found;
      SNBGFindFilesStatsList stats;
      ASSERT_EQ(session_->FindFilesEX(find, found), 0) << LastErrorText();
      ASSERT_EQ(session_->FindFilesStats(find, stats), 0) << LastErrorText();
      if (bundled) {
        EXPECT_TRUE(found.FileEXs.empty()) << "collected, not sent";
        SNBGBundleResult executed;
        ASSERT_EQ(session_->BundleExecute(SNBGSessionTransactionGenericParms(), executed), 0)
            << LastErrorText();
        EXPECT_EQ(Summary(executed), "2 2: 0 0");
      }
      std::string names;
      for (const SNBGFileEX* f : found.FileEXs) {
        names += std::string(f->File.FileNameNarrow.Cstr()) + ";";
      }
      EXPECT_EQ(names, "a.txt;b.txt;");
      ASSERT_EQ(stats.FilesStats.size(), 1u);
      EXPECT_EQ(stats.FilesStats[0]->i64FoundFilesSum, 2);
      if (bundled) {
        ASSERT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), none), 0);
      }
    }
  }
  EXPECT_EQ(session_->GetBridge().GetManager().GetLiveOperationCount(), 0);
}

}  // namespace
