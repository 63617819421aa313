#include "nimbraserver/caches/CNBSFlatMetaDataCache.h"

#include <gtest/gtest.h>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbraserver/caches/CacheTestSupport.h"

namespace {

const Stringic kSafe("Payroll");

CNBGVaultFileName P(const char* path) { return CNBGVaultFileName(path); }

class FlatCacheTest : public ::testing::Test {
 protected:
  bool Has(const char* path, const Stringic& safe = kSafe) {
    SNBGFile out;
    return cache_.GetEntry(safe, P(path), out) == 0;
  }

  ManualCacheClock clock_;
  CNBSFlatMetaDataCache cache_{30, TestLogNames()};
};

TEST_F(FlatCacheTest, PathsAndSafesMatchIgnoringCase) {
  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root\\A", "file.txt"), 0), 0);
  SNBGFile out;
  ASSERT_EQ(cache_.GetEntry(Stringic("PAYROLL"), P("ROOT\\a\\FILE.TXT"), out), 0);
  EXPECT_STREQ(out.FileNameNarrow.Cstr(), "file.txt");
  EXPECT_FALSE(Has("Root\\A\\other.txt"));
  SNBGFileEX extended;
  EXPECT_EQ(cache_.GetEntry(kSafe, P("Root\\A\\file.txt"), extended), -1)
      << "a plain record does not answer the extended read";
  SNBGFilesList listing;
  EXPECT_EQ(cache_.GetNodeListing(kSafe, P("Root\\A"), 1, 0, false, listing), -1);
}

TEST_F(FlatCacheTest, AFolderPlaceholderMetByARemovalOrMoveDropsTheSafe) {
  SNBGFilesListEX listed;
  listed.FileEXs.push_back(new SNBGFileEX(ExtendedRecord("Payroll", "Root\\A\\B", "f.txt")));
  ASSERT_EQ(cache_.RefreshNodeByFilesList(listed, 0), 0);
  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root", "top.txt"), 0), 0);
  SNBGFileEX extended;
  ASSERT_EQ(cache_.GetEntry(kSafe, P("Root\\A\\B\\f.txt"), extended), 0);

  EXPECT_EQ(cache_.RemoveEntry(kSafe, P("Root\\A"), 0), -1) << "Root\\A is a placeholder";
  EXPECT_FALSE(Has("Root\\A\\B\\f.txt"));
  EXPECT_FALSE(Has("Root\\top.txt")) << "the whole safe went";

  ASSERT_EQ(cache_.RefreshNodeByFilesList(listed, 0), 0);
  EXPECT_EQ(cache_.MoveEntry(kSafe, P("Root\\A"), P("B"), FileRecord("Payroll", "Root", "B", true),
                             0),
            -1);
  EXPECT_FALSE(Has("Root\\A\\B\\f.txt"));
  EXPECT_FALSE(Has("Root\\B")) << "the moved folder is not stored either";
}

// A folder known only from the records stored below it (no placeholder) takes them with it when
// it is removed or moved, and leaves its neighbours whose names merely begin alike.
TEST_F(FlatCacheTest, RemovingOrMovingAFolderWithoutPlaceholderDropsWhatLiesBelowIt) {
  for (const char* name : {"x.txt", "y.txt"}) {
    ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root\\A", name), 0), 0);
  }
  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root\\A\\Deep", "z.txt"), 0), 0);
  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root\\AB", "keep.txt"), 0), 0);
  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root", "A.txt"), 0), 0);

  EXPECT_EQ(cache_.RemoveEntry(kSafe, P("root\\a"), 0), 0);
  EXPECT_FALSE(Has("Root\\A\\x.txt"));
  EXPECT_FALSE(Has("Root\\A\\y.txt"));
  EXPECT_FALSE(Has("Root\\A\\Deep\\z.txt"));
  EXPECT_TRUE(Has("Root\\AB\\keep.txt"));
  EXPECT_TRUE(Has("Root\\A.txt"));
  EXPECT_EQ(cache_.RemoveEntry(kSafe, P("Root\\A"), 0), -1) << "nothing left to remove";

  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root\\AB", "more.txt"), 0), 0);
  ASSERT_EQ(cache_.MoveEntry(kSafe, P("Root"), P("AB"), FileRecord("Payroll", "Root\\Z", "AB", true),
                             0),
            0);
  EXPECT_FALSE(Has("Root\\AB\\keep.txt"));
  EXPECT_FALSE(Has("Root\\AB\\more.txt"));
  EXPECT_TRUE(Has("Root\\Z\\AB"));
}

TEST_F(FlatCacheTest, AMovedFileIsFoundAtItsNewPathOnly) {
  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root\\A", "old.txt"), 0), 0);
  ASSERT_EQ(cache_.MoveEntry(kSafe, P("Root\\A"), P("old.txt"),
                             FileRecord("Payroll", "Root\\B", "new.txt"), 0),
            0);
  EXPECT_FALSE(Has("Root\\A\\old.txt"));
  EXPECT_TRUE(Has("Root\\B\\new.txt"));
}

TEST_F(FlatCacheTest, UpdatesApplyOnlyWithSequenceZeroOrAGreaterOne) {
  struct Case {
    uint32_t first;
    uint32_t second;
    bool applies;
  };
  const Case cases[] = {
      {7, 5, false}, {7, 7, false}, {7, 8, true}, {7, 0, true}, {0, 1, true},
      {0x7FFFFFFF, 0x80000000u, true},  // compared unsigned
      {0x80000000u, 5, false},
  };
  for (const Case& c : cases) {
    CNBSFlatMetaDataCache cache(30, TestLogNames());
    ASSERT_EQ(cache.SetEntry(FileRecord("Payroll", "Root", "a.txt"), c.first), 0);
    const int rc = cache.RemoveEntry(kSafe, P("Root"), P("a.txt"), c.second);
    SNBGFile out;
    EXPECT_EQ(cache.GetEntry(kSafe, P("Root\\a.txt"), out) != 0, c.applies)
        << c.first << " then " << c.second;
    EXPECT_EQ(rc == 0, c.applies);
  }
}

TEST_F(FlatCacheTest, AnEntryIsValidForItsPeriodAndAChangedPeriodAppliesAtOnce) {
  ASSERT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root", "a.txt"), 0), 0);
  clock_.AdvanceSeconds(30);
  EXPECT_TRUE(Has("Root\\a.txt")) << "valid up to and including T + P";
  clock_.AdvanceMicroseconds(1);
  EXPECT_FALSE(Has("Root\\a.txt"));
  cache_.SetExpirationPeriod(60);
  EXPECT_EQ(cache_.GetExpirationPeriod(), 60u);
  EXPECT_TRUE(Has("Root\\a.txt")) << "a longer period revives what the collector left";
  cache_.SetExpirationPeriod(10);
  EXPECT_FALSE(Has("Root\\a.txt"));
}

// Gives the tests a way to plant what no public operation makes: an entry without a record.
class PlantingFlatCache : public CNBSFlatMetaDataCache {
 public:
  using CNBSFlatMetaDataCache::CNBSFlatMetaDataCache;
  struct EmptyEntry : CNBSMetaDataCacheEntry {};
  void PlantEmptyEntry(const Stringic& safe, const CNBGVaultFileName& path) {
    GetSafeNode(safe, false)->AddEntry(path, std::make_unique<EmptyEntry>());
  }
  size_t Count(const Stringic& safe) { return GetSafeNode(safe, false)->GetEntries().size(); }
};

TEST_F(FlatCacheTest, TheCollectorDropsOnlyExpiredEntries) {
  PlantingFlatCache cache(30, TestLogNames());
  SNBGFilesListEX listed;
  listed.FileEXs.push_back(new SNBGFileEX(ExtendedRecord("Payroll", "Root\\A", "old.txt")));
  ASSERT_EQ(cache.RefreshNodeByFilesList(listed, 0), 0);  // placeholder Root\A
  clock_.AdvanceSeconds(20);
  ASSERT_EQ(cache.SetEntry(FileRecord("Payroll", "Root", "young.txt"), 0), 0);
  clock_.AdvanceSeconds(15);
  ASSERT_EQ(cache.Count(kSafe), 3u);

  EXPECT_EQ(cache.GarbageCollector(), 0);
  EXPECT_EQ(cache.Count(kSafe), 2u) << "the placeholder and the young entry stay";
  SNBGFile out;
  EXPECT_EQ(cache.GetEntry(kSafe, P("Root\\young.txt"), out), 0);

  clock_.AdvanceSeconds(60);
  EXPECT_EQ(cache.GarbageCollector(), 0);
  EXPECT_EQ(cache.Count(kSafe), 1u) << "a safe whose entries expired keeps its node";
}

// An entry without a record, which no write stores, is a broken cache: the collector raises it
// (code -1) and gives the lock back.
TEST_F(FlatCacheTest, TheCollectorRaisesAnEntryWithoutARecord) {
  PlantingFlatCache cache(30, TestLogNames());
  ASSERT_EQ(cache.SetEntry(FileRecord("Payroll", "Root", "a.txt"), 0), 0);
  cache.PlantEmptyEntry(kSafe, P("Root\\broken.txt"));
  try {
    (void)cache.GarbageCollector();
    ADD_FAILURE() << "no assertion";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(), "MDCFilesFlat Entry with neither Data nor DataEX.");
    EXPECT_EQ(e.GetCode(), -1);
    EXPECT_EQ(e.GetCodeEx(), -1);
  }
  EXPECT_EQ(cache.Count(kSafe), 2u) << "nothing was dropped";
  EXPECT_EQ(cache.SetEntry(FileRecord("Payroll", "Root", "b.txt"), 0), 0) << "the lock is free";
}

TEST_F(FlatCacheTest, CategoryActionsPatchACachedExtendedRecord) {
  auto category = [](uint32_t id, const char* name) {
    SNBGFileCategory c;
    c.Id = id;
    c.NameNarrow = MuscleString(name);
    return c;
  };
  auto names = [&] {
    SNBGFileEX out;
    EXPECT_EQ(cache_.GetEntry(kSafe, P("Root\\f.txt"), out), 0);
    std::string text;
    for (const SNBGFileCategory* c : out.FileCategories.Categorys) {
      text += std::to_string(c->Id) + ":" + c->NameNarrow.Cstr() + ";";
    }
    return text;
  };
  SNBGFilesListEX listed;
  listed.FileEXs.push_back(new SNBGFileEX(ExtendedRecord("Payroll", "Root", "f.txt")));
  ASSERT_EQ(cache_.RefreshNodeByFilesList(listed, 0), 0);
  EXPECT_EQ(cache_.DataExFileCategoryAction(kSafe, P("Root"), P("f.txt"), P(""), 0,
                                            category(1, "Owner")),
            -1)
      << "an empty category list is never patched";
  EXPECT_EQ(names(), "");

  listed.FileEXs[0]->FileCategories.Categorys.push_back(new SNBGFileCategory(category(1, "Owner")));
  ASSERT_EQ(cache_.RefreshNodeByFilesList(listed, 0), 0);
  EXPECT_EQ(cache_.DataExFileCategoryAction(kSafe, P("Root"), P("f.txt"), P(""), 0,
                                            category(9, "OWNER")),
            0);
  EXPECT_EQ(names(), "9:OWNER;") << "the same name in another case is overwritten";
  EXPECT_EQ(cache_.DataExFileCategoryAction(kSafe, P("Root"), P("f.txt"), P(""), 1,
                                            category(2, "Region")),
            0);
  EXPECT_EQ(names(), "9:OWNER;2:Region;");
  EXPECT_EQ(cache_.DataExFileCategoryAction(kSafe, P("Root"), P("f.txt"), P(""), 2,
                                            category(5, "Missing")),
            0);
  EXPECT_EQ(cache_.DataExFileCategoryAction(kSafe, P("Root"), P("f.txt"), P(""), 2,
                                            category(9, "x")),
            0);
  EXPECT_EQ(names(), "2:Region;");
  EXPECT_EQ(cache_.DataExFileCategoryAction(kSafe, P("Root"), P("f.txt"), P("OtherTable"), 2,
                                            category(2, "Region")),
            -1)
      << "another file table";
  EXPECT_EQ(cache_.DataExFileCategoryAction(kSafe, P("Root"), P("f.txt"), P(""), 7,
                                            category(2, "Region")),
            -1);
}

TEST_F(FlatCacheTest, InvalidPathsFromACallerAreAssertions) {
  SNBGFile out;
  EXPECT_THROW(cache_.GetEntry(kSafe, P("\\Root\\a"), out), CNBGExceptionAssertion);
  EXPECT_EQ(cache_.RemoveEntry(kSafe, P("Root\\A"), P(""), 0), 0) << "an empty name is no-op";
  EXPECT_THROW(cache_.RemoveEntry(kSafe, P(""), P("a.txt"), 0), CNBGExceptionAssertion);
  EXPECT_THROW(cache_.MoveEntry(kSafe, P("Root"), P("a\\b"), FileRecord("Payroll", "Root", "b"), 0),
               CNBGExceptionAssertion);
  // The lock was given back: the cache still works.
  EXPECT_EQ(cache_.SetEntry(FileRecord("Payroll", "Root", "a.txt"), 0), 0);
}

}  // namespace
