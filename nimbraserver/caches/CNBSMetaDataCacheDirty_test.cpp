#include "nimbraserver/caches/CNBSMetaDataCacheDirty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"

namespace {

using namespace std::chrono_literals;

const Stringic kSafe("Payroll");

CNBGVaultFileName P(const char* path) { return CNBGVaultFileName(path); }

// Whether a second writer's SetEntry on |second| waits while the first holds |first|.
bool SecondWaits(const char* first, const char* second, const char* second_safe = "Payroll") {
  CNBSMetaDataCacheDirty marks;
  marks.SetEntry(kSafe, P(first));
  std::atomic<bool> done = false;
  std::thread other([&] {
    marks.SetEntry(Stringic(second_safe), P(second));
    done = true;
    marks.ClearEntry(Stringic(second_safe), P(second));
  });
  std::this_thread::sleep_for(50ms);
  const bool waited = !done;
  marks.ClearEntry(kSafe, P(first));
  other.join();
  EXPECT_TRUE(done);
  return waited;
}

TEST(CNBSMetaDataCacheDirtyTest, WritesOnOnePathOrAFolderAndItsContentRunOneAfterTheOther) {
  struct Case {
    const char* first;
    const char* second;
    bool waits;
  };
  const Case cases[] = {
      {"Root\\A\\f.txt", "Root\\A\\f.txt", true},
      {"Root\\A\\f.txt", "Root\\A\\g.txt", false},  // Root\A held shared twice
      {"Root\\A", "Root\\A\\f.txt", true},
      {"Root\\A\\f.txt", "Root\\A", true},
      {"Root\\A\\f.txt", "root\\a\\F.TXT", true},  // names match ignoring case
      {"Root", "Root", false},                     // no backslash: nothing taken
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondWaits(c.first, c.second), c.waits) << c.first << " then " << c.second;
  }
  EXPECT_TRUE(SecondWaits("Root\\A\\f.txt", "Root\\A\\f.txt", "PAYROLL"));
}

TEST(CNBSMetaDataCacheDirtyTest, MarksAreCountedAndGoWithTheirLastClear) {
  CNBSMetaDataCacheDirty marks;
  marks.SetEntry(kSafe, P("Root\\A\\B\\c"));
  EXPECT_EQ(marks.GetRefCount(kSafe, P("Root\\A")), 1);
  EXPECT_EQ(marks.GetRefCount(kSafe, P("Root\\A\\B\\c")), 1);
  marks.ClearEntry(kSafe, P("Root\\A\\B\\c"));
  for (const char* path : {"Root\\A", "Root\\A\\B", "Root\\A\\B\\c"}) {
    EXPECT_EQ(marks.GetRefCount(kSafe, P(path)), 0) << path;
  }
  EXPECT_EQ(marks.GetRefCount(kSafe, P("Root")), 1) << "the safe's root mark stays";

  marks.SetEntry(kSafe, P("Root\\A\\x"));
  marks.SetEntry(kSafe, P("Root\\A\\y"));
  EXPECT_EQ(marks.GetRefCount(kSafe, P("Root\\A")), 2);
  marks.ClearEntry(kSafe, P("Root\\A\\x"));
  EXPECT_EQ(marks.GetRefCount(kSafe, P("Root\\A")), 1);
  marks.ClearEntry(kSafe, P("Root\\A\\y"));
  marks.ClearEntry(kSafe, P("Root\\Nothing\\here"));  // no marks: nothing released
  EXPECT_EQ(marks.GetRefCount(kSafe, P("Root\\A")), 0);
}

// A write on two paths sets both as one and never waits for itself: one path below the other,
// the same path twice (in any case) or two paths of one folder. Another writer on either path
// waits until the pair is cleared, which leaves no mark behind.
TEST(CNBSMetaDataCacheDirtyTest, TwoPathsOfOneWriteAreMarkedAsOne) {
  struct Case {
    const char* first;
    const char* second;
    const char* other;  // another writer's path, which must wait
  };
  const Case cases[] = {
      {"Root\\X\\Y\\Z", "Root\\X", "Root\\X\\Y"},  // a folder moved up to an ancestor
      {"Root\\X", "Root\\X\\Y\\Z", "Root\\X\\other"},
      {"Root\\A\\f.txt", "root\\a\\F.TXT", "Root\\A\\f.txt"},
      {"Root\\A\\x", "Root\\A\\y", "Root\\A"},
      {"Root\\A", "B", "Root\\A"},  // a folder renamed: the new name alone takes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " and " << c.second);
    CNBSMetaDataCacheDirty marks;
    std::atomic<bool> set = false;
    std::thread writer([&] {
      marks.SetEntries(kSafe, P(c.first), P(c.second));
      set = true;
    });
    for (int i = 0; i < 200 && !set; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(set) << "the write waited for itself";
    writer.join();
    std::atomic<bool> done = false;
    std::thread other([&] {
      marks.SetEntry(kSafe, P(c.other));
      done = true;
      marks.ClearEntry(kSafe, P(c.other));
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done) << c.other << " did not wait";
    marks.ClearEntries(kSafe, P(c.first), P(c.second));
    other.join();
    EXPECT_TRUE(done);
    for (const char* path : {c.first, c.second, c.other, "Root\\X", "Root\\A"}) {
      EXPECT_EQ(marks.GetRefCount(kSafe, P(path)), 0) << path;
    }
  }
}

TEST(CNBSMetaDataCacheDirtyTest, AnInvalidPathIsAnAssertionAndLeavesTheSetUsable) {
  CNBSMetaDataCacheDirty marks;
  EXPECT_THROW(marks.SetEntry(kSafe, P("Root\\A\\")), CNBGExceptionAssertion);
  marks.SetEntry(kSafe, P("Root\\B\\f"));
  marks.ClearEntry(kSafe, P("Root\\B\\f"));
  EXPECT_EQ(marks.GetRefCount(kSafe, P("Root\\B")), 0);
}

}  // namespace
