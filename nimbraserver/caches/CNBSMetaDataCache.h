// CNBSMetaDataCache: what the flat and the tree files metadata caches share: the lock, the
// expiration period, the update sequence, the log names of the owning session, and the cached
// entry CNBSMetaDataCacheEntry. The two caches are CNBSFlatMetaDataCache and
// CNBSTreeMetaDataCache; the session makes one of them (NBSSessionCaches.h).
//
// An entry is valid while its time stamp plus the expiration period is not earlier than now
// (microseconds, now from CNBSSession::Now); validity is computed at every read from the current
// period, so a new period applies to the entries already stored. A write applies only when its
// update sequence is 0 or greater (unsigned) than the last one applied, which it then remembers.
//
// The lock guards the whole cache: reads take it shared, writes exclusive. No operation calls
// another public operation while holding it.
#ifndef NIMBRASERVER_CACHES_CNBSMETADATACACHE_H_
#define NIMBRASERVER_CACHES_CNBSMETADATACACHE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>

#include "nimbrageneric/core/CNBGRWLock.h"
#include "nimbrageneric/core/CNBGTimeStamp.h"
#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/agent/INBSSessionCaches.h"
#include "records/SNBGFileRecords.h"

// The user and vault names that the log lines of a session's caches carry.
struct NBSCacheLogNames {
  Stringic user;
  Stringic vault;
};

// The local-code-page name of a file record (its Unicode name when it has one, else the narrow
// twin), and its folder.
CNBGVaultFileName NBSFileNameOf(const SNBGFile& file);
CNBGVaultFileName NBSFolderNameOf(const SNBGFile& file);

// The caches' clock: CNBGTimeStamp::Now until another is installed (the factory installs the
// session layer's clock, CNBSSession::Now, so that the session layer's tests move both).
using NBSCacheClock = CNBGTimeStamp (*)();
void NBSSetCacheClock(NBSCacheClock clock);
CNBGTimeStamp NBSCacheNow();
// Now, in microseconds, on the caches' clock.
int64_t NBSCacheNowMicroseconds();

// The base of the nodes that hang in a cache.
class CNBSMetaDataBaseNodeCollection {
 public:
  virtual ~CNBSMetaDataBaseNodeCollection() = default;
};

// One cached record, plain (Data) or extended (DataEX), with the listing marks a tree folder
// keeps.
class CNBSMetaDataCacheEntry {
 public:
  // A record the cache makes on its own: a folder or file |name| in |folder|.
  CNBSMetaDataCacheEntry(const CNBGVaultFileName& folder, const CNBGVaultFileName& name,
                         bool is_folder);
  explicit CNBSMetaDataCacheEntry(const SNBGFile& file);
  explicit CNBSMetaDataCacheEntry(const SNBGFileEX& file);
  CNBSMetaDataCacheEntry(const CNBSMetaDataCacheEntry&) = delete;
  CNBSMetaDataCacheEntry& operator=(const CNBSMetaDataCacheEntry&) = delete;
  virtual ~CNBSMetaDataCacheEntry();

  // The file part: of DataEX when present, else Data; null for neither.
  const SNBGFile* GetFile() const;
  SNBGFileEX* GetDataEX() const { return m_dataEX.get(); }
  const CNBGVaultFileName& GetFolderName() const { return m_folder; }
  const CNBGVaultFileName& GetFileName() const { return m_name; }
  bool IsFolder() const;
  // A new copy of the file part, owned by the caller.
  SNBGFile* CloneFile() const;

  bool IsValid(int64_t period_us, int64_t now_us) const;
  // Folder listed at least at |files_level| and |folders_level| within the period.
  bool IsListingValid(int files_level, int folders_level, int64_t period_us,
                      int64_t now_us) const;
  void Touch() { m_timeStamp = NBSCacheNowMicroseconds(); }
  void MarkFilesListed(int level);
  void MarkFoldersListed(int level);
  void CopyListingMarks(const CNBSMetaDataCacheEntry& other);
  // Action 0 add, 1 update, 2 delete on DataEX's categories: 0 when applied, else -1.
  int ApplyCategoryAction(int action, const SNBGFileCategory& category);

 protected:
  // An entry without any record, what a failed copy would leave behind: the collector drops it.
  CNBSMetaDataCacheEntry() : m_timeStamp(NBSCacheNowMicroseconds()) {}

 private:
  void TakeNames(const SNBGFile& file);

  int64_t m_timeStamp;
  std::unique_ptr<SNBGFile> m_data;
  std::unique_ptr<SNBGFileEX> m_dataEX;
  CNBGVaultFileName m_folder;
  CNBGVaultFileName m_name;
  int32_t m_filesListLevel = 0;
  int64_t m_filesListTime = 0;
  int32_t m_foldersListLevel = 0;
  int64_t m_foldersListTime = 0;
};

class CNBSMetaDataCache : public INBSFilesMetaDataCache {
 public:
  CNBSMetaDataCache(uint32_t period_seconds, NBSCacheLogNames names);
  // Logs the teardown steps.
  ~CNBSMetaDataCache() override;

  void SetExpirationPeriod(uint32_t seconds) override;
  uint32_t GetExpirationPeriod() override;
  CNBGI18NString GetLogUserName() override;
  MuscleString GetLogVaultName() override;
  MuscleString GetLogSafeName() override { return MuscleString(); }

 protected:
  // The caller holds the lock. True when a write with |sequence| may apply.
  bool AcceptSequence(uint32_t sequence) const {
    return sequence == 0 || sequence > m_lastUpdateSequence;
  }
  void StoreSequence(uint32_t sequence) { m_lastUpdateSequence = sequence; }
  // One write of the cache: under the write lock, when |sequence| may apply, runs |change| and
  // records the sequence. 0, or -1 for a stale sequence; a |change| that returns bool ends the
  // write with -1, the sequence not recorded, when it returns false.
  template <typename Change>
  int WriteInSequence(uint32_t sequence, Change&& change) {
    std::unique_lock<CNBGRWLock> hold(m_lock);
    if (!AcceptSequence(sequence)) {
      return -1;
    }
    if constexpr (std::is_same_v<decltype(change()), bool>) {
      if (!change()) {
        return -1;
      }
    } else {
      change();
    }
    StoreSequence(sequence);
    return 0;
  }
  int64_t PeriodMicroseconds() const { return m_periodUs; }
  // A trace line (mask 8) of class |class_name|.
  void Trace(const char* class_name, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));
  // CNBGExceptionAssertion with |reason|, raised for |class_name| at |line|.
  [[noreturn]] static void Assert(const char* class_name, const char* reason, int line,
                                  int code = 0);

  mutable CNBGRWLock m_lock;

 private:
  int64_t m_periodUs;
  uint32_t m_lastUpdateSequence = 0;
  NBSCacheLogNames m_names;
};

#endif  // NIMBRASERVER_CACHES_CNBSMETADATACACHE_H_
