// CNBSFlatMetaDataCache: the files metadata cache of a session whose options ask for the flat
// kind. Per safe it keeps a map from full path (Root\Folder\File, matched ignoring case) to the
// record stored there, plain or extended. Folders appear as placeholders, paths mapped to no
// record, so that the removal or move of a folder drops the whole safe (what lay below it
// cannot be patched one by one). It is the only files cache that keeps extended records and
// their categories, and the only one with a garbage collector; it cannot answer a listing.
//
//   CNBSFlatMetaDataCache cache(30, names);
//   cache.SetEntry(file_record, sequence);
//   SNBGFile out;
//   if (cache.GetEntry(safe, CNBGVaultFileName("Root\\A\\f.txt"), out) == 0) { ... }
#ifndef NIMBRASERVER_CACHES_CNBSFLATMETADATACACHE_H_
#define NIMBRASERVER_CACHES_CNBSFLATMETADATACACHE_H_

#include <map>
#include <memory>

#include "nimbraserver/caches/CNBSMetaDataCache.h"

class CNBSFlatMetaDataCache;

// One safe of the flat cache: path to entry (none: a folder placeholder).
class CNBSMetaDataFlatNode : public CNBSMetaDataBaseNodeCollection {
 public:
  using Entries =
      std::map<CNBGVaultFileName, std::unique_ptr<CNBSMetaDataCacheEntry>, StringicNoCaseLess>;

  // Replaces what |path| held (a record or a placeholder) with |entry| (none: placeholder).
  void AddEntry(const CNBGVaultFileName& path, std::unique_ptr<CNBSMetaDataCacheEntry> entry);
  // 0 removed, -1 absent.
  int RemoveEntry(const CNBGVaultFileName& path);
  // Removes every path below |folder| (folder\...); the number removed.
  int RemoveBelow(const CNBGVaultFileName& folder);
  // True when |path| is there, with its entry (null for a placeholder).
  bool FindEntry(const CNBGVaultFileName& path, CNBSMetaDataCacheEntry*& out_entry) const;
  bool Contains(const CNBGVaultFileName& path) const { return m_entries.count(path) != 0; }
  // Drops the expired entries; logs each path. An entry without a record is an assertion (code
  // -1, extended code -1); the walk stops there.
  void Collect(const CNBSFlatMetaDataCache& cache, int64_t period_us, int64_t now_us);
  const Entries& GetEntries() const { return m_entries; }

 private:
  Entries m_entries;
};

class CNBSFlatMetaDataCache : public CNBSMetaDataCache {
 public:
  CNBSFlatMetaDataCache(uint32_t period_seconds, NBSCacheLogNames names);
  ~CNBSFlatMetaDataCache() override;

  int GarbageCollector() override;
#include "nimbraserver/caches/NBSFilesCacheOverrides.inc"
  bool IsFlat() const override { return true; }

  // For the node's collector: its lines, and its assertion (code and extended code -1).
  void TraceLine(const char* format, const char* a, const char* b = "") const;
  [[noreturn]] void RaiseFromNode(const char* reason, int line) const;

 protected:
  // The caller holds the lock. The safe's node; created unless |find_only|.
  CNBSMetaDataFlatNode* GetSafeNode(const Stringic& safe, bool find_only);

 private:
  using SafeNodes = std::map<Stringic, std::unique_ptr<CNBSMetaDataFlatNode>, StringicNoCaseLess>;

  template <typename Out>
  int GetEntryInto(const Stringic& safe, const CNBGVaultFileName& path, Out& out);
  // The caller holds the lock.
  bool FindEntry(const Stringic& safe, const CNBGVaultFileName& path,
                 CNBSMetaDataCacheEntry*& out_entry);
  void RemoveSafe(const Stringic& safe);
  void SetFileEntry(const SNBGFile& record);
  void SetFileEntry(const SNBGFileEX& record);
  void AddFolderEntries(const Stringic& safe, const CNBGVaultFileName& folder);
  // Removes |path| and everything below it: -1 when the safe is dropped (a placeholder), 0 when
  // something was removed, -1 when nothing was there.
  int RemovePathAndBelow(const Stringic& safe, const CNBGVaultFileName& path);

  SafeNodes m_safeNodes;
};

#endif  // NIMBRASERVER_CACHES_CNBSFLATMETADATACACHE_H_
