#include "records/SNBGFileRequestRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "records/RecordsTestSupport.h"
#include "records/SNBGObjectRequestRecords.h"

namespace {

class FileRequestRecordsTest : public records_test::RecordsTest {};

using records_test::CheckCase;
using records_test::Str;

TEST_F(FileRequestRecordsTest, DefaultsComeBackAfterReset) {
  SNBGFilesListParms list;
  SNBGFileFetchParms fetch;
  SNBGFindFilesParms find;
  SNBGGetPasswordObjectParms get;
  SNBGAccountCreateParms account;
  SNBGFileUnlockParms unlock;
  SNBGFileReadBlockParms read;
  SNBGFileStoreParms store;
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(Str(list.Folder), "Root");
    EXPECT_TRUE(list.HideDeletedFolders);
    EXPECT_TRUE(list.HideDeletedFiles);
    EXPECT_EQ(fetch.RequestID, -1);
    EXPECT_TRUE(fetch.StagingArea);
    EXPECT_EQ(Str(find.Folder), "Root");
    EXPECT_TRUE(find.Recursive);
    EXPECT_EQ(find.FileStateMask, 63);
    EXPECT_EQ(Str(find.SafeName), "");
    EXPECT_EQ(get.RequestID, -1);
    EXPECT_FALSE(get.ForceModeE);
    EXPECT_TRUE(account.AccountCaseSensitive);
    EXPECT_EQ(Str(unlock.Folder), "Root");
    EXPECT_EQ(read.BlockType.CommType, 1);
    EXPECT_EQ(store.ResumeParms.ResumeMode, 1);
    EXPECT_EQ(store.CIFSParms.SmbLockOptions, 0);
  };
  check("constructed");
  list.Folder = "Root\\Sub";
  list.HideDeletedFiles = false;
  fetch.RequestID = 7;
  fetch.StagingArea = false;
  find.Folder = "Root\\Deep";
  find.Recursive = false;
  find.FileStateMask = 1;
  find.SafeName = "Finance";
  get.RequestID = 3;
  get.ForceModeE = true;
  account.AccountCaseSensitive = false;
  unlock.Folder = "Elsewhere";
  read.BlockType.CommType = 0;
  store.ResumeParms.ResumeMode = 0;
  store.CIFSParms.SmbLockOptions = 9;
  list.Reset();
  fetch.Reset();
  find.Reset();
  get.Reset();
  account.Reset();
  unlock.Reset();
  read.Reset();
  store.Reset();
  check("after Reset");
}

TEST_F(FileRequestRecordsTest, UnicodeHalfWinsAndSurvivesReset) {
  SNBGFileUnlockParms parms;
  parms.FileName = "narrow.txt";
  EXPECT_STREQ(parms.GetFileNameI18N().GetUTF8(), "narrow.txt");
  parms.FileNameI18N.AssignUTF8("unicode.txt");
  EXPECT_STREQ(parms.GetFileNameI18N().GetUTF8(), "unicode.txt");
  parms.Folder = "Root\\A";
  parms.FolderI18N.AssignUTF8("Root\\B");
  parms.Reset();
  EXPECT_EQ(Str(parms.FileName), "");
  EXPECT_EQ(Str(parms.Folder), "Root");
  EXPECT_STREQ(parms.GetFileNameI18N().GetUTF8(), "unicode.txt");
  EXPECT_STREQ(parms.GetFolderI18N().GetUTF8(), "Root\\B");
}

TEST_F(FileRequestRecordsTest, EqualityComparesWhatChangesTheRequest) {
  SNBGFileDeleteParms narrow;
  narrow.SafeName = "Finance";
  narrow.Folder = "Root\\Reports";
  narrow.FileName = "Q3.xlsx";
  SNBGFileDeleteParms unicode;
  unicode.SafeNameI18N.AssignUTF8("FINANCE");
  unicode.FolderI18N.AssignUTF8("root\\reports");
  unicode.FileNameI18N.AssignUTF8("q3.XLSX");
  unicode.BundleParms.BundleEntryValue1 = 5;
  unicode.UseResultCache = true;
  unicode.StoreInResultCache = true;
  EXPECT_TRUE(narrow.IsEqualTo(unicode)) << "names by their getters, ignoring case; tail ignored";
  unicode.ForceIfLocked = true;
  EXPECT_FALSE(narrow.IsEqual(unicode));

  SNBGFileCloseParms a;
  SNBGFileCloseParms b;
  a.LastBlockBase64 = "QUJD";
  b.LastBlockBase64 = "qujd";
  EXPECT_FALSE(a.IsEqualTo(b)) << "Base64 text compares exactly";

  SNBGFindFilesParms f1;
  SNBGFindFilesParms f2;
  f2.UseResultCache = true;
  EXPECT_TRUE(f1.IsEqualTo(f2));
  f2.FileStateMask = 62;
  EXPECT_FALSE(f1.IsEqualTo(f2));

  SNBGCheckPasswordHistoryMatchParms p1;
  SNBGCheckPasswordHistoryMatchParms p2;
  p1.Password.AssignUTF8("Secret");
  p2.Password.AssignUTF8("sECRET");
  EXPECT_TRUE(p1.IsEqualTo(p2)) << "Unicode passwords compare ignoring case and accents";
}

TEST_F(FileRequestRecordsTest, CopiesTakeTheBundleHeaderButNoBlockOrFlags) {
  SNBGFileStoreParms from;
  from.SafeName = "Ops";
  from.LocalFile = "/tmp/in.bin";
  from.CIFSParms.UseCIFSFileAttributes = true;
  from.BundleParms.BundleEntryValue1 = 4;
  from.UseResultCache = true;
  ASSERT_NE(from.GetServiceInParms(), nullptr);

  SNBGFileStoreParms copy(from);
  EXPECT_EQ(copy.GetServiceInParms(), nullptr);
  EXPECT_FALSE(copy.UseResultCache);
  EXPECT_EQ(copy.BundleParms.BundleEntryValue1, 4);
  EXPECT_TRUE(copy.IsEqualTo(from));

  SNBGFileStoreParms assigned;
  NBVServiceInParms* block = assigned.GetServiceInParms();
  assigned = from;
  EXPECT_EQ(assigned.GetServiceInParms(), block);
  EXPECT_FALSE(assigned.UseResultCache);
  EXPECT_TRUE(assigned.CIFSParms.UseCIFSFileAttributes);
  EXPECT_TRUE(assigned.IsEqualTo(from));
  EXPECT_EQ(from.GetStructVersion(), 1);
  EXPECT_EQ(SNBGFindFilesParms().GetStructVersion(), 1);
}

TEST_F(FileRequestRecordsTest, ResetWipesThePasswords) {
  SNBGPutPasswordObjectParms put;
  put.Password.AssignChars("hunter2hunter2");
  const char* storage = put.Password.Cstr();
  const size_t length = put.Password.Length();
  put.Reset();
  EXPECT_EQ(put.Password.Length(), 0u);
  if (put.Password.Cstr() == storage) {  // the wiping string keeps its storage for reuse
    for (size_t i = 0; i < length; ++i) {
      EXPECT_EQ(storage[i], '\0') << "byte " << i;
    }
  }
  SNBGCheckPasswordHistoryMatchParms check;
  check.Password.AssignUTF8("old-secret");
  check.Reset();
  EXPECT_TRUE(check.Password.IsEmpty());
}

std::string LongText(size_t n, char c = 'a') { return std::string(n, c); }

TEST_F(FileRequestRecordsTest, CheckParmsRunsTheValidatorsInOrder) {
  const CheckCase cases[] = {
      {"folders list without a safe", [] { return SNBGFoldersListParms().CheckParms(); }, nullptr},
      {"folder add without a safe", [] { return SNBGFolderAddParms().CheckParms(); }, "NBSVL013E"},
      {"folder add without a folder",
       [] {
         SNBGFolderAddParms p;
         p.SafeName = "Ops";
         return p.CheckParms();
       },
       "NBSVL001E"},
      {"valid delete through the Unicode halves",
       [] {
         SNBGFileDeleteParms p;
         p.SafeNameI18N.AssignUTF8("Ops");
         p.FolderI18N.AssignUTF8("Root");
         p.FileNameI18N.AssignUTF8("a.txt");
         return p.CheckParms();
       },
       nullptr},
      {"delete without a file name",
       [] {
         SNBGFileDeleteParms p;
         p.SafeName = "Ops";
         p.Folder = "Root";
         return p.CheckParms();
       },
       "NBSVL005E"},
      {"versions of a path that ends with a backslash",
       [] {
         SNBGFileVersionsParms p;
         p.SafeName = "Ops";
         p.FileName = "Root\\a\\";
         return p.CheckParms();
       },
       "NBSVL004E"},
      {"lock without a user",
       [] {
         SNBGFileLockParms p;
         p.SafeName = "Ops";
         p.Folder = "Root";
         p.FileName = "a.txt";
         return p.CheckParms();
       },
       nullptr},
      {"lock for a user with a forbidden character",
       [] {
         SNBGFileLockParms p;
         p.SafeName = "Ops";
         p.Folder = "Root";
         p.FileName = "a.txt";
         p.UserName = "bad?user";
         return p.CheckParms();
       },
       "NBSVL010E"},
      {"move checks the new folder before the file names",
       [] {
         SNBGFileMoveParms p;
         p.SafeName = "Ops";
         p.Folder = "Root";
         return p.CheckParms();
       },
       "NBSVL001E"},
      {"files list does not check the folder",
       [] {
         SNBGFilesListParms p;
         p.SafeName = "Ops";
         p.Folder = "";
         return p.CheckParms();
       },
       nullptr},
      {"open with an overlong request reason",
       [] {
         SNBGFileOpenParms p;
         p.SafeName = "Ops";
         p.Folder = "Root";
         p.FileName = "a.txt";
         p.OperationReason.AssignUTF8(LongText(3700).c_str());
         return p.CheckParms();
       },
       "NBSVL020E"},
      {"blocks always pass",
       [] {
         SNBGFileWriteParms w;
         SNBGFileCloseParms c;
         SNBGFileSeekWriteParms s;
         w.DataSize = -4;
         return w.CheckParms() | c.CheckParms() | s.CheckParms();
       },
       nullptr},
      {"find without a safe", [] { return SNBGFindFilesParms().CheckParms(); }, nullptr},
      {"find with 500 search-in-all characters",
       [] {
         SNBGFindFilesParms p;
         p.SearchInAllValues = LongText(500).c_str();
         return p.CheckParms();
       },
       nullptr},
      {"find with 501 search-in-all characters",
       [] {
         SNBGFindFilesParms p;
         p.SearchInAllValues = LongText(501).c_str();
         return p.CheckParms();
       },
       "NBSVL020E"},
      {"account name of 170 characters in a long folder",
       [] {
         SNBGAccountCreateParms p;
         p.SafeName = "Ops";
         p.Folder = ("Root\\" + LongText(100, 'f')).c_str();
         p.FileName = LongText(170).c_str();
         return p.CheckParms();
       },
       nullptr},
      {"account name of 171 characters",
       [] {
         SNBGAccountCreateParms p;
         p.SafeName = "Ops";
         p.Folder = "Root";
         p.FileName = LongText(171).c_str();
         return p.CheckParms();
       },
       "NBSVL007E"},
      {"content check of a path that ends with a backslash",
       [] {
         SNBGValidateObjectContentParms p;
         p.SafeName = "Ops";
         p.FileName = "Root\\obj\\";
         return p.CheckParms();
       },
       "NBSVL004E"},
      // The safe may be left out; the file within its folder may not, and the folder comes
      // first.
      {"get category without a safe",
       [] {
         SNBGFileGetCategoryParms p;
         p.FileName = "a.txt";
         return p.CheckParms();
       },
       nullptr},
      {"get category without a file name",
       [] {
         SNBGFileGetCategoryParms p;
         p.SafeName = "Ops";
         return p.CheckParms();
       },
       "NBSVL005E"},
      {"get category in an invalid folder, without a file name",
       [] {
         SNBGFileGetCategoryParms p;
         p.SafeName = "Ops";
         p.Folder = "Root\\\\x";
         return p.CheckParms();
       },
       "NBSVL004E"},
      {"get category with an invalid safe name",
       [] {
         SNBGFileGetCategoryParms p;
         p.SafeName = "a.b";
         p.FileName = "a.txt";
         return p.CheckParms();
       },
       "NBSVL014E"},
      {"any password object content passes",
       [] {
         SNBGPutPasswordObjectParms p;
         p.SafeName = "Ops";
         p.Folder = "Root";
         p.FileName = "pw";
         p.Password.AssignChars(LongText(300).c_str());
         return p.CheckParms();
       },
       nullptr},
  };
  records_test::ExpectCheckCases(cases);
}

}  // namespace
