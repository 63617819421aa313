// Eight threads read and write one session's caches at once, as the session server's threads,
// several instances of one session and the session manager's collection job do: the files cache
// of each kind with the collector, the dirty marks around writes, the safes caches read through
// the personal gate while both are fed, and the result cache under a lock standing in for the
// session's. The test program is also built under ThreadSanitizer (nbscaches_tsan_test), which
// fails it on any data race.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "nimbraserver/caches/CNBSCachedTSSVCContainer.h"
#include "nimbraserver/caches/CNBSFlatMetaDataCache.h"
#include "nimbraserver/caches/CNBSMDCSafes.h"
#include "nimbraserver/caches/CNBSMetaDataCacheDirty.h"
#include "nimbraserver/caches/CNBSTreeMetaDataCache.h"
#include "nimbraserver/caches/CacheTestSupport.h"
#include "records/SNBGObjectRequestRecords.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 150;

const Stringic kSafe("Payroll");

std::string Name(const char* stem, int n) { return std::string(stem) + std::to_string(n); }

// Runs |body|(thread, round) on kThreads threads at once.
template <typename Body>
void OnEightThreads(Body body) {
  StartUnicodeForCaches();
  std::atomic<int> ready = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
        std::this_thread::yield();
      }
      for (int round = 0; round < kRounds; ++round) {
        body(t, round);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

TEST(NBSCachesThreadsTest, FilesCachesOfBothKindsWithTheirDirtyMarks) {
  CNBSTreeMetaDataCache tree(30, TestLogNames());
  CNBSFlatMetaDataCache flat(30, TestLogNames());
  CNBSMetaDataCacheDirty marks;
  std::atomic<int> served = 0;
  OnEightThreads([&](int t, int round) {
    const std::string folder = "Root\\F" + std::to_string(round % 4);
    const std::string file = Name("f", t);
    const CNBGVaultFileName path((folder + "\\" + file).c_str());
    switch (t % 4) {
      case 0: {  // a writer: mark, change both caches, unmark
        marks.SetEntry(kSafe, path);
        SNBGFile record = FileRecord("Payroll", folder.c_str(), file.c_str());
        tree.SetEntry(record, 0);
        flat.SetEntry(record, 0);
        if (round % 3 == 0) {
          tree.RemoveEntry(kSafe, path, 0);
          flat.RemoveEntry(kSafe, path, 0);
        }
        marks.ClearEntry(kSafe, path);
        break;
      }
      case 1: {  // a lister: files lists into the tree and out of it
        const SNBGFilesList list = ListOf({FileRecord("Payroll", folder.c_str(), "a.txt"),
                                           FileRecord("Payroll", folder.c_str(), "b.txt")});
        tree.RefreshNodeByFilesList(list, CNBGVaultFileName(folder.c_str()), 1, 0, 0);
        SNBGFilesList out;
        if (tree.GetNodeListing(kSafe, CNBGVaultFileName(folder.c_str()), 1, 0, false, out) >=
            0) {
          ++served;
        }
        break;
      }
      case 2: {  // a reader of single records, and folder moves on the same folders
        SNBGFile out;
        tree.GetEntry(kSafe, CNBGVaultFileName((folder + "\\a.txt").c_str()), out);
        flat.GetEntry(kSafe, path, out);
        if (round % 10 == 0) {
          const CNBGVaultFileName moved(folder.c_str());
          marks.SetEntry(kSafe, moved);
          tree.MoveEntry(kSafe, CNBGVaultFileName("Root"),
                         CNBGVaultFileName(("F" + std::to_string(round % 4)).c_str()),
                         FileRecord("Payroll", "Root\\Moved", "F", true), 0);
          marks.ClearEntry(kSafe, moved);
        }
        break;
      }
      default: {  // the collection job and the period changes
        if (round % 5 == 0) {
          flat.GarbageCollector();
          flat.SetExpirationPeriod(30 + round % 2);
        }
        SNBGFilesListEX extended;
        extended.FileEXs.push_back(
            new SNBGFileEX(ExtendedRecord("Payroll", folder.c_str(), "x.txt")));
        flat.RefreshNodeByFilesList(extended, 0);
        SNBGFileEX out;
        flat.GetEntry(kSafe, CNBGVaultFileName((folder + "\\x.txt").c_str()), out);
        break;
      }
    }
  });
  EXPECT_GT(served.load(), 0);
  for (const char* folder : {"Root\\F0", "Root\\F1", "Root\\F2", "Root\\F3"}) {
    EXPECT_EQ(marks.GetRefCount(kSafe, CNBGVaultFileName(folder)), 0) << "all released";
  }
}

TEST(NBSCachesThreadsTest, SafesCachesAndResultCache) {
  CNBSMDCSafesUserPersonal personal(30, TestLogNames());
  CNBSMDCSafes safes(30, TestLogNames());
  CNBSCachedTSSVCContainer results;
  CNBGRWLock session_lock;
  OnEightThreads([&](int t, int round) {
    const Stringic safe(Name("Safe", round % 3).c_str());
    switch (t % 4) {
      case 0: {
        SNBGSafesList list;
        for (int i = 0; i < 3; ++i) {
          auto entry = new SNBGSafe();
          entry->SafeName = Stringic(Name("Safe", i).c_str());
          list.Safes.push_back(entry);
        }
        personal.SetSafesList(list);
        if (round % 7 == 0) {
          personal.InvalidateSafesList();
          personal.ResetOpenedFlags();
        }
        break;
      }
      case 1: {
        SNBGSafeDetails details;
        details.SafeName = safe;
        safes.SetSafeDetails(details);
        SNBGSafeOwnersList owners;
        auto owner = new SNBGSafeOwner();
        owner->UserName = Stringic("alice");
        owners.Owners.push_back(owner);
        safes.SetSafeOwnersList(safe, owners);
        SNBGSafeOwner bob;
        bob.UserName = Stringic("bob");
        safes.AddSafeOwner(safe, bob);
        if (round % 11 == 0) {
          safes.RemoveSafe(safe);
        }
        break;
      }
      case 2: {
        SNBGSafeDetails details;
        safes.GetSafeDetails(&personal, safe, details);
        SNBGSafeOwnersList owners;
        safes.GetSafeOwnersList(&personal, safe, owners);
        SNBGSafesList list;
        personal.GetSafesList(list);
        SNBGSafe one;
        personal.GetSafe(safe, one);
        break;
      }
      default: {
        SNBGFindFilesParms parms;
        parms.FilePattern = CNBGVaultFileName(Name("*.", round % 2).c_str());
        if (t % 2 == 0) {
          auto request = std::make_unique<SNBGFindFilesParms>();
          *request = parms;
          SNBGBase& key_request = *request;
          auto result = std::make_unique<SNBGFilesList>();
          std::unique_lock<CNBGRWLock> hold(session_lock);
          results.Add(new CNBSCachedTSSVC(MuscleString("FindFiles"), std::move(request),
                                          std::move(result), NBSCacheNow().GetSeconds64()),
                      MuscleString("FindFiles"), 30, key_request);
        } else {
          std::shared_lock<CNBGRWLock> hold(session_lock);
          CNBSCachedTSSVC* entry = nullptr;
          if (results.Find(MuscleString("FindFiles"), parms, 30, entry)) {
            SNBGFilesList copy;
            copy = static_cast<SNBGFilesList&>(entry->GetResult());
          }
        }
        break;
      }
    }
  });
  SNBGSafe one;
  EXPECT_EQ(personal.GetSafe(Stringic("Safe0"), one), 0) << "the list was stored last by a feeder";
}

}  // namespace
