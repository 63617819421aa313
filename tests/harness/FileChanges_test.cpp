// The transactions that change one file or folder of a safe, and the file details built on
// them, through the client session, its local bridge and the session transactions manager
// against an emulator: folder moves, renames, adds and deletes seen in the next folders list;
// a file moved and deleted seen in the next files list; the details of one file, whether a file
// exists (the vault's "no such object" is a negative answer), the details of a file found by a
// search; a gateway's byte-range locks and CIFS attributes, a file's account metadata and a
// session's risk score; and the transactions that refuse an open bundle.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


using testsupport::Number;
using testsupport::Text;

class FileChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice password=") + kAlicePassword +
                                      "\nsafe Payroll\nowner Payroll alice permissions=all\n"
                                      "folder Payroll Root\\A\\B\nfolder Payroll Root\\C\n"
                                      "file Payroll \"Root\\A\\B\\sheet.xls\" content=x by=alice\n"
                                      "file Payroll \"Root\\notes.txt\" content=hello by=alice\n",
                                  &why))
        << why;
    SessionHarness::Session created = harness_.CreateSession("Main", "alice");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    session_ = std::make_unique<CNBCSession>(created.token);
    ASSERT_EQ(LogOnAndOpen(*session_, kAlicePassword, {"Payroll"}), 0) << LastErrorText();
  }

  // The folders of the safe, "path|name;" each.
  std::string Folders() {
    SNBGFoldersListParms parms;
    parms.SafeName = Stringic("Payroll");
    SNBGFilesList list;
    EXPECT_EQ(session_->FoldersList(parms, list), 0) << LastErrorText();
    std::string text;
    for (const SNBGFile* f : list.Files) {
      text += std::string(f->Path.Cstr()) + "|" + f->FileNameNarrow.Cstr() + ";";
    }
    return text;
  }
  std::string Files(const char* folder) {
    SNBGFilesListParms parms;
    parms.SafeName = Stringic("Payroll");
    parms.Folder = CNBGVaultFileName(folder);
    SNBGFilesList list;
    EXPECT_EQ(session_->FilesList(parms, list), 0) << LastErrorText();
    std::string text;
    for (const SNBGFile* f : list.Files) {
      text += std::string(f->FileNameNarrow.Cstr()) + ";";
    }
    return text;
  }
  SNBGFileDetailsParms Details(const char* folder, const char* name) {
    SNBGFileDetailsParms parms;
    parms.SafeNameI18N = Text("Payroll");
    parms.FolderI18N = Text(folder);
    parms.FileNameI18N = Text(name);
    return parms;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> session_;
};

TEST_F(FileChangesTest, FolderChangesAreSeenInTheNextListing) {
  SNBGSessionTransactionGenericResult none;
  EXPECT_EQ(Folders(), "|Root;Root|A;Root\\A|B;Root|C;");
  // A move keeps the folder's name below its new parent, with what it holds.
  SNBGFolderMoveParms move;
  move.SafeNameI18N = Text("Payroll");
  move.FolderI18N = Text("Root\\A\\B");
  move.NewLocationI18N = Text("Root\\C");
  ASSERT_EQ(session_->FolderMove(move, none), 0) << LastErrorText();
  EXPECT_EQ(Folders(), "|Root;Root|A;Root|C;Root\\C|B;");
  EXPECT_EQ(Files("Root\\C\\B"), "sheet.xls;");
  // A rename gives it the new path as it is.
  SNBGFolderRenameParms rename;
  rename.SafeName = Stringic("Payroll");
  rename.SafeNameI18N = Text("Payroll");
  rename.FolderI18N = Text("Root\\C\\B");
  rename.NewNameI18N = Text("Root\\C\\Z");
  ASSERT_EQ(session_->FolderRename(rename, none), 0) << LastErrorText();
  EXPECT_EQ(Folders(), "|Root;Root|A;Root|C;Root\\C|Z;");
  // Moving a folder onto one that exists is the vault's coded refusal; nothing moves.
  rename.FolderI18N = Text("Root\\A");
  rename.NewNameI18N = Text("Root\\C");
  EXPECT_LT(session_->FolderRename(rename, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS827E"), std::string::npos) << LastErrorText();
  // Added and deleted folders.
  SNBGFolderAddParms add;
  add.SafeName = Stringic("Payroll");
  add.Folder = CNBGVaultFileName("Root\\New");
  ASSERT_EQ(session_->FolderAdd(add, none), 0) << LastErrorText();
  SNBGFolderDelParms del;
  del.SafeName = Stringic("Payroll");
  del.Folder = CNBGVaultFileName("Root\\A");
  ASSERT_EQ(session_->FolderDel(del, none), 0) << LastErrorText();
  EXPECT_EQ(Folders(), "|Root;Root|C;Root\\C|Z;Root|New;");
}

TEST_F(FileChangesTest, FileMovesAndDeletesAreSeenInTheNextListing) {
  SNBGFileMoveParms move;
  move.SafeNameI18N = Text("Payroll");
  move.FolderI18N = Text("Root");
  move.FileNameI18N = Text("notes.txt");
  move.NewFolderI18N = Text("Root\\C");
  move.NewFileNameI18N = Text("kept.txt");
  SNBGFile moved;
  ASSERT_EQ(session_->FileMove(move, moved), 0) << LastErrorText();
  // The moved file is named from where it now is.
  EXPECT_STREQ(moved.FileNameNarrow.Cstr(), "kept.txt");
  EXPECT_STREQ(moved.Path.Cstr(), "Root\\C");
  EXPECT_EQ(Files("Root"), "");
  EXPECT_EQ(Files("Root\\C"), "kept.txt;");
  SNBGFileDeleteParms del;
  del.SafeNameI18N = Text("Payroll");
  del.FolderI18N = Text("Root\\C");
  del.FileNameI18N = Text("kept.txt");
  SNBGFile deleted;
  ASSERT_EQ(session_->FileDelete(del, deleted), 0) << LastErrorText();
  EXPECT_NE(deleted.DeletionDate, 0);
  EXPECT_EQ(Files("Root\\C"), "");
  SNBGFileUndeleteParms undel;
  undel.SafeNameI18N = Text("Payroll");
  undel.FolderI18N = Text("Root\\C");
  undel.FileNameI18N = Text("kept.txt");
  SNBGFile back;
  ASSERT_EQ(session_->FileUndelete(undel, back), 0) << LastErrorText();
  EXPECT_EQ(back.DeletionDate, 0);
  EXPECT_EQ(Files("Root\\C"), "kept.txt;");
}

TEST_F(FileChangesTest, DetailsAndExistenceOfOneFile) {
  SNBGFile file;
  ASSERT_EQ(session_->FileDetails(Details("Root\\A\\B", "sheet.xls"), file), 0) << LastErrorText();
  EXPECT_STREQ(file.FileNameNarrow.Cstr(), "sheet.xls");
  EXPECT_STREQ(file.Path.Cstr(), "Root\\A\\B");

  const struct {
    const char* name;
    const char* folder;
    const char* file;
    const char* fail_code;  // the vault's answer to the details, empty: its own
    int rc;
    bool folder_exists;
    bool file_exists;
  } kCases[] = {
      {"a file the vault holds", "Root", "notes.txt", "", 0, true, true},
      {"the vault's no such object is a negative answer", "Root", "absent.txt", "QELTS055E", 0,
       false, false},
      {"any other failure is the transaction's", "Root", "absent.txt", "", Number("NBSTM003E"),
       false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FaultSwitches faults;
    if (c.fail_code[0] != '\0') {
      faults.fail_service = "FilesList";
      faults.fail_code = c.fail_code;
    }
    vault_->SetFaults(faults);
    SNBGFileExistResult exists;
    exists.bFolderExists = exists.bFileExists = true;
    const int rc = session_->DoesFileExist(Details(c.folder, c.file), exists);
    vault_->SetFaults(FaultSwitches());
    if (c.rc < 0) {
      EXPECT_LT(rc, 0);
    } else {
      EXPECT_EQ(rc, c.rc) << LastErrorText();
    }
    EXPECT_EQ(exists.bFolderExists, c.folder_exists);
    EXPECT_EQ(exists.bFileExists, c.file_exists);
  }

  // By a search: the file of the folder asked for, not one of the same name elsewhere.
  SNBGFileEX found;
  ASSERT_EQ(session_->FileDetailsEX(Details("Root\\A\\B", "sheet.xls"), found), 0) << LastErrorText();
  EXPECT_STREQ(found.File.FileNameNarrow.Cstr(), "sheet.xls");
  SNBGFileExistEXResult ex;
  EXPECT_EQ(session_->DoesFileExistEX(Details("Root\\A\\B", "sheet.xls"), ex), 0) << LastErrorText();
  EXPECT_TRUE(ex.bFileExists);
  EXPECT_EQ(session_->DoesFileExistEX(Details("Root", "sheet.xls"), ex), 0) << LastErrorText();
  EXPECT_FALSE(ex.bFileExists);
  EXPECT_EQ(session_->FileDetailsEX(Details("Root", "sheet.xls"), found), Number("NBSTM004E"));
  EXPECT_NE(LastErrorText().find("Object [sheet.xls] was not found on Safe [Payroll]"),
            std::string::npos)
      << LastErrorText();
}

// A file-system gateway's byte-range locks and CIFS attributes, through the session: the file
// of each answer, a range another user holds refused with the vault's code, and the attributes
// seen in the file's details afterwards.
TEST_F(FileChangesTest, GatewayByteRangeLocksAndCIFSAttributes) {
  const struct {
    const char* user;
    int64_t begin;
    int64_t end;
    const char* refused;  // empty: locked
  } kLocks[] = {
      {"alice", 0, 99, ""},
      {"bob", 90, 120, "QELTS845E"},
      {"bob", 100, 120, ""},
      {"alice", 110, 110, "QELTS845E"},
  };
  for (const auto& c : kLocks) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.begin));
    SNBGFileByteLevelLockParms parms;
    parms.SafeName = Stringic("Payroll");
    parms.Folder = CNBGVaultFileName("Root");
    parms.FileName = CNBGVaultFileName("notes.txt");
    parms.UserName = Stringic(c.user);
    parms.LockBeginOffset = c.begin;
    parms.LockEndOffset = c.end;
    SNBGFile file;
    if (c.refused[0] == '\0') {
      ASSERT_EQ(session_->FileByteLevelLock(parms, file), 0) << LastErrorText();
      EXPECT_STREQ(file.FileNameNarrow.Cstr(), "notes.txt");
    } else {
      EXPECT_EQ(session_->FileByteLevelLock(parms, file), Number(c.refused)) << LastErrorText();
    }
  }

  SNBGFileSetCIFSAttributesParms attributes;
  attributes.SafeName = Stringic("Payroll");
  attributes.Folder = CNBGVaultFileName("Root\\A\\B");
  attributes.FileName = CNBGVaultFileName("sheet.xls");
  attributes.CIFSFileAttributes = 0x22;
  SNBGFile changed;
  ASSERT_EQ(session_->FileSetCIFSAttributes(attributes, changed), 0) << LastErrorText();
  EXPECT_EQ(changed.CIFSFileAttributes, 0x22);
  SNBGFile file;
  ASSERT_EQ(session_->FileDetails(Details("Root\\A\\B", "sheet.xls"), file), 0) << LastErrorText();
  EXPECT_EQ(file.CIFSFileAttributes, 0x22);
  attributes.FileName = CNBGVaultFileName("absent.xls");
  EXPECT_EQ(session_->FileSetCIFSAttributes(attributes, changed), Number("QELTS828E"))
      << LastErrorText();
}

// The account metadata of a file through the session: the values after an update and read back;
// an unknown file refused. And the risk score of a session, which a user who does not
// administer users may not report.
TEST_F(FileChangesTest, AccountMetadataAndSessionRiskScore) {
  auto values = [](const SNBGAccountMetadataItemsList& list) {
    std::string text;
    for (const SNBGAccountMetadataItem* item : list.Items) {
      CNBGI18NString value = item->Value;
      text += std::string(value.GetUTF8()) + ";";
    }
    return text;
  };
  SNBGUpdateAccountMetadataParms update;
  update.SafeName = Text("Payroll");
  update.Folder = Text("Root");
  update.FileName = Text("notes.txt");
  update.AccountMetadataTypeName = Text("Hosts");
  update.AddList = Text("web1,web2");
  SNBGAccountMetadataItemsList after;
  ASSERT_EQ(session_->UpdateAccountMetadata(update, after), 0) << LastErrorText();
  EXPECT_EQ(values(after), "web1;web2;");

  SNBGGetAccountMetadataParms get;
  get.SafeName = Text("Payroll");
  get.Folder = Text("Root");
  get.FileName = Text("notes.txt");
  get.AccountMetadataTypeName = Text("Hosts");
  SNBGAccountMetadataItemsList held;
  ASSERT_EQ(session_->GetAccountMetadata(get, held), 0) << LastErrorText();
  EXPECT_EQ(values(held), "web1;web2;");
  get.FileName = Text("absent.txt");
  SNBGAccountMetadataItemsList none;
  EXPECT_EQ(session_->GetAccountMetadata(get, none), Number("QELTS828E")) << LastErrorText();

  SNBGUpdateSessionRiskScoreParms risk;
  risk.SessionUUID = Text("2f1c6a3e-0d4b-4e8a-9c57-1b2d3e4f5a6b");
  risk.RiskScore = 40;
  risk.IncidentDetails = Text("odd hours");
  SNBGSessionTransactionGenericResult result;
  EXPECT_EQ(session_->UpdateSessionRiskScore(risk, result), Number("QELTS825E"))
      << LastErrorText();
}

TEST_F(FileChangesTest, TheTransactionsThatRefuseABundle) {
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(session_->BundleStart(SNBGBundleStartParms(), none), 0) << LastErrorText();
  const uint64_t replies = vault_->RepliesSent();
  SNBGFile file;
  EXPECT_EQ(session_->FileDetails(Details("Root", "notes.txt"), file), Number("NBSTM601E"));
  EXPECT_NE(LastErrorText().find("[FileDetails]"), std::string::npos) << LastErrorText();
  SNBGFileExistResult exists;
  EXPECT_EQ(session_->DoesFileExist(Details("Root", "notes.txt"), exists), Number("NBSTM601E"));
  EXPECT_NE(LastErrorText().find("[DoesFileExist]"), std::string::npos) << LastErrorText();
  SNBGFileUndeleteParms undel;
  undel.SafeNameI18N = Text("Payroll");
  undel.FolderI18N = Text("Root");
  undel.FileNameI18N = Text("notes.txt");
  EXPECT_EQ(session_->FileUndelete(undel, file), Number("NBSTM601E"));
  EXPECT_NE(LastErrorText().find("[FileUndelete]"), std::string::npos) << LastErrorText();
  EXPECT_EQ(vault_->RepliesSent(), replies) << "nothing went to the vault";
  ASSERT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), none), 0);
}

}  // namespace
