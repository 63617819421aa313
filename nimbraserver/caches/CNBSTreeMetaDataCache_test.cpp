#include "nimbraserver/caches/CNBSTreeMetaDataCache.h"

#include <gtest/gtest.h>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbraserver/caches/CacheTestSupport.h"

namespace {

const Stringic kSafe("Payroll");

CNBGVaultFileName P(const char* path) { return CNBGVaultFileName(path); }

class TreeCacheTest : public ::testing::Test {
 protected:
  // The listing of |folder| at the levels, or "miss".
  std::string Listing(const char* folder, int files, int folders, bool include) {
    SNBGFilesList out;
    const int count = cache_.GetNodeListing(kSafe, P(folder), files, folders, include, out);
    if (count < 0) {
      return "miss";
    }
    EXPECT_EQ(static_cast<size_t>(count), out.Files.size());
    return Names(out);
  }
  bool Has(const char* path) {
    SNBGFile out;
    return cache_.GetEntry(kSafe, P(path), out) == 0;
  }

  ManualCacheClock clock_;
  CNBSTreeMetaDataCache cache_{30, TestLogNames()};
};

TEST_F(TreeCacheTest, AFoldersListAnswersFromTheCacheUntilItExpires) {
  EXPECT_EQ(Listing("Root", 0, 2, true), "miss") << "a fresh cache knows nothing";
  const SNBGFilesList folders = ListOf({FileRecord("Payroll", "", "Root", true),
                                        FileRecord("Payroll", "Root", "A", true),
                                        FileRecord("Payroll", "Root\\A", "Inner", true),
                                        FileRecord("Payroll", "Root", "B", true)});
  ASSERT_EQ(cache_.RefreshNodeByFilesList(folders, P("Root"), 0, 2, 0), 0);
  EXPECT_EQ(Listing("Root", 0, 2, true), "|Root/;Root|A/;Root\\A|Inner/;Root|B/;")
      << "the Root record first, then every folder depth first";
  EXPECT_EQ(Listing("Root", 0, 1, false), "Root|A/;Root|B/;") << "level 2 covers level 1";
  EXPECT_EQ(Listing("Root", 1, 0, false), "miss") << "the files were never listed";
  EXPECT_TRUE(Has("Root"));
  clock_.AdvanceSeconds(31);
  EXPECT_EQ(Listing("Root", 0, 2, true), "miss");
  EXPECT_FALSE(Has("Root\\A"));
}

TEST_F(TreeCacheTest, AFilesListCoversOnlyTheLevelsItListed) {
  const SNBGFilesList files = ListOf({FileRecord("Payroll", "Root\\A", "x.txt"),
                                      FileRecord("Payroll", "Root\\A", "y.txt"),
                                      FileRecord("Payroll", "Root\\A", "Sub", true)});
  ASSERT_EQ(cache_.RefreshNodeByFilesList(files, P("Root\\A\\"), 1, 0, 0), 0);
  EXPECT_EQ(Listing("Root\\A", 1, 1, false), "miss") << "no subfolders were listed";
  EXPECT_EQ(Listing("Root\\A", 1, 0, false), "Root\\A|x.txt;Root\\A|y.txt;");
  EXPECT_EQ(Listing("ROOT\\a\\", 1, 0, true), "Root|A/;Root\\A|x.txt;Root\\A|y.txt;");
  // Root\A was never cached itself: the list made it, with its parent's path and the folder flag.
  SNBGFile folder;
  ASSERT_EQ(cache_.GetEntry(kSafe, P("Root\\A"), folder), 0);
  EXPECT_STREQ(folder.Path.Cstr(), "Root");
  EXPECT_TRUE(folder.bDir);
}

TEST_F(TreeCacheTest, ARecordStoredAgainKeepsTheFolderChildrenAndListingMarks) {
  const SNBGFilesList files = ListOf({FileRecord("Payroll", "Root\\A", "x.txt")});
  ASSERT_EQ(cache_.RefreshNodeByFilesList(files, P("Root\\A"), 1, 0, 0), 0);
  SNBGFile again = FileRecord("Payroll", "Root", "a", true);  // another case
  again.FileSize = 42;
  ASSERT_EQ(cache_.SetEntry(again, 0), 0);
  EXPECT_EQ(Listing("Root\\A", 1, 0, true), "Root|a/;Root\\A|x.txt;");
  SNBGFile out;
  ASSERT_EQ(cache_.GetEntry(kSafe, P("Root\\A"), out), 0);
  EXPECT_EQ(out.FileSize, 42);
}

TEST_F(TreeCacheTest, AMovedFolderLeavesItsSubtreeBehind) {
  const SNBGFilesList files = ListOf({FileRecord("Payroll", "Root\\A", "x.txt"),
                                      FileRecord("Payroll", "Root\\A\\Deep", "z.txt")});
  ASSERT_EQ(cache_.RefreshNodeByFilesList(files, P("Root\\A"), 1, 0, 0), 0);
  ASSERT_EQ(cache_.MoveEntry(kSafe, P("Root"), P("A"), FileRecord("Payroll", "Root\\B", "A", true),
                             0),
            0);
  EXPECT_FALSE(Has("Root\\A"));
  EXPECT_FALSE(Has("Root\\A\\x.txt"));
  EXPECT_TRUE(Has("Root\\B\\A"));
  EXPECT_FALSE(Has("Root\\B\\A\\x.txt")) << "reappears without children";
  EXPECT_EQ(Listing("Root\\B\\A", 1, 0, false), "miss") << "and without listing marks";
}

// A folder named Root in any letter case at any depth is the root, for reads, writes and
// removals; the last component of an entry's path is the entry's own name.
TEST_F(TreeCacheTest, ARootFolderAtAnyDepthStandsForTheRoot) {
  SNBGFile top = FileRecord("Payroll", "Root", "x.txt");
  top.FileSize = 7;
  ASSERT_EQ(cache_.SetEntry(top, 0), 0);
  SNBGFile out;
  for (const char* path : {"Root\\x.txt", "Root\\ROOT\\x.txt", "root\\Root\\rOOt\\x.txt"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(cache_.GetEntry(kSafe, P(path), out), 0);
    EXPECT_EQ(out.FileSize, 7);
  }
  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root\\root\\A", "y.txt"), 0), 0);
  EXPECT_TRUE(Has("Root\\A\\y.txt")) << "stored below Root\\A";
  EXPECT_TRUE(Has("Root\\A"));
  EXPECT_FALSE(Has("Root\\root")) << "no folder of that name was made";
  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root\\A", "root"), 0), 0);
  EXPECT_TRUE(Has("Root\\A\\root")) << "a file of that name";
  EXPECT_TRUE(Has("ROOT\\A\\y.txt"));
  ASSERT_EQ(cache_.RemoveEntry(kSafe, P("Root\\ROOT\\x.txt"), 0), 0);
  EXPECT_FALSE(Has("Root\\x.txt"));
}

TEST_F(TreeCacheTest, RemovalsAndTheirEdges) {
  ASSERT_EQ(cache_.SetEntry(kSafe, P("Root\\A\\B"), 0), 0);
  EXPECT_TRUE(Has("Root\\A")) << "the folders above are made too";
  EXPECT_EQ(cache_.RemoveEntry(kSafe, P("Root"), 0), 0) << "no backslash: nothing to do";
  EXPECT_TRUE(Has("Root"));
  EXPECT_EQ(cache_.RemoveEntry(kSafe, P("Root\\A\\missing"), 0), -1);
  EXPECT_EQ(cache_.RemoveEntry(kSafe, P("Root\\A"), 0), 0);
  EXPECT_FALSE(Has("Root\\A\\B"));
  EXPECT_EQ(cache_.GarbageCollector(), -1);
  SNBGFileEX extended;
  EXPECT_EQ(cache_.GetEntry(kSafe, P("Root"), extended), -1) << "the tree keeps no extended";
  EXPECT_THROW(cache_.SetEntry(kSafe, P("\\Root\\X"), 0), CNBGExceptionAssertion);
  SNBGFilesList out;
  EXPECT_THROW(cache_.GetNodeListing(kSafe, P("Nowhere"), 1, 0, false, out),
               CNBGExceptionAssertion);
}

TEST_F(TreeCacheTest, AnOlderSequenceChangesNothing) {
  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root", "a.txt"), 9), 0);
  EXPECT_EQ(cache_.RemoveEntry(kSafe, P("Root"), P("a.txt"), 8), -1);
  EXPECT_TRUE(Has("Root\\a.txt"));
  EXPECT_EQ(cache_.RefreshNodeByFilesList(ListOf({FileRecord("Payroll", "Root", "b.txt")}),
                                          P("Root"), 1, 0, 9),
            -1);
  EXPECT_FALSE(Has("Root\\b.txt"));
  EXPECT_EQ(cache_.RemoveEntry(kSafe, P("Root"), P("a.txt"), 10), 0);
  EXPECT_FALSE(Has("Root\\a.txt"));
}

}  // namespace
