// What the caches' tests share: a clock they move by hand and the records they store.
#ifndef NIMBRASERVER_CACHES_CACHETESTSUPPORT_H_
#define NIMBRASERVER_CACHES_CACHETESTSUPPORT_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbraserver/caches/CNBSMetaDataCache.h"
#include "records/SNBGFileRecords.h"

// The Unicode layer the records' names need.
inline void StartUnicodeForCaches() {
  if (!SNBGI18NGlobal::IsStarted()) {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
  }
}

// Installs a clock that stands still at a fixed second until moved; the real clock comes back
// with the object.
class ManualCacheClock {
 public:
  ManualCacheClock() {
    StartUnicodeForCaches();
    Now() = int64_t{1'800'000'000} * 1'000'000;
    NBSSetCacheClock(&Read);
  }
  ~ManualCacheClock() { NBSSetCacheClock(nullptr); }
  ManualCacheClock(const ManualCacheClock&) = delete;
  ManualCacheClock& operator=(const ManualCacheClock&) = delete;

  void AdvanceSeconds(int64_t seconds) { Now() += seconds * 1'000'000; }
  void AdvanceMicroseconds(int64_t microseconds) { Now() += microseconds; }

 private:
  static std::atomic<int64_t>& Now() {
    static std::atomic<int64_t> now{0};
    return now;
  }
  static CNBGTimeStamp Read() {
    CNBGTimeStamp stamp;
    stamp.SetMicroseconds(Now().load());
    return stamp;
  }
};

inline NBSCacheLogNames TestLogNames() { return NBSCacheLogNames{Stringic("alice"), Stringic("Main")}; }

// A record of |safe| in |folder| named |name|.
inline SNBGFile FileRecord(const char* safe, const char* folder, const char* name,
                           bool is_folder = false) {
  SNBGFile file;
  file.SafeName = Stringic(safe);
  file.Path = CNBGVaultFileName(folder);
  file.FileNameNarrow = CNBGVaultFileName(name);
  file.bDir = is_folder;
  return file;
}

inline SNBGFileEX ExtendedRecord(const char* safe, const char* folder, const char* name) {
  SNBGFileEX file;
  file.File = FileRecord(safe, folder, name);
  return file;
}

// "folder|name[/]" of each record, in order ("/" marks a folder).
inline std::string Names(const SNBGFilesList& list) {
  std::string text;
  for (const SNBGFile* file : list.Files) {
    text += std::string(file->Path.Cstr()) + "|" + NBSFileNameOf(*file).Cstr() +
            (file->bDir ? "/" : "") + ";";
  }
  return text;
}

inline SNBGFilesList ListOf(const std::vector<SNBGFile>& files) {
  SNBGFilesList list;
  for (const SNBGFile& file : files) {
    auto copy = new SNBGFile();
    *copy = file;
    list.Files.push_back(copy);
  }
  return list;
}

#endif  // NIMBRASERVER_CACHES_CACHETESTSUPPORT_H_
