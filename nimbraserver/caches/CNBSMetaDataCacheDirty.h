// CNBSMetaDataCacheDirty: the dirty marks of a session's files cache. A mark says that a write
// on a file or folder path is running and its cache update is not done yet; it is a
// reference-counted read-write lock. Setting the mark of a path takes the path's own lock
// exclusively and the locks of the folders above it (below the safe's root) shared, from the
// shallowest down, so two writes on one path, or on a folder and anything below it, run one
// after the other while writes on different paths of one folder run side by side.
//
//   marks.SetEntry(safe, CNBGVaultFileName("Root\\A\\f.txt"));   // waits for conflicting marks
//   ...the write and its cache update...
//   marks.ClearEntry(safe, CNBGVaultFileName("Root\\A\\f.txt"));
//
// A write on two paths (a move or a rename) sets and clears both as one (SetEntries and
// ClearEntries): each mark that either path needs is taken once, exclusive when it is one of the
// two paths, so a path below the other, or the same path twice, does not wait for its own write.
// Every set operation takes its marks in path order (a folder before what lies below it), so
// that no two writers wait on each other.
//
// Three levels of locks: the table's (only to find or make a safe's set), each safe set's (only
// while marks are found, made, counted or deleted, never while waiting for a mark) and each
// mark's (from SetEntry to ClearEntry). Safe names and paths match ignoring case.
#ifndef NIMBRASERVER_CACHES_CNBSMETADATACACHEDIRTY_H_
#define NIMBRASERVER_CACHES_CNBSMETADATACACHEDIRTY_H_

#include <cstdint>
#include <map>
#include <memory>

#include "nimbrageneric/core/CNBGRWLock.h"
#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/agent/INBSSessionCaches.h"

// One mark.
class CNBSMetaDataCacheEntryDirty {
 public:
  explicit CNBSMetaDataCacheEntryDirty(const CNBGVaultFileName& path) : m_path(path) {}
  virtual ~CNBSMetaDataCacheEntryDirty() = default;

  CNBGVaultFileName m_path;
  int32_t m_refCount = 1;
  CNBGRWLock m_lock;
};

// The marks of one safe.
struct CNBSSafeDirtyMarks {
  std::map<CNBGVaultFileName, std::unique_ptr<CNBSMetaDataCacheEntryDirty>, StringicNoCaseLess>
      marks;
  CNBGRWLock lock;
};

class CNBSMetaDataCacheDirty : public INBSMetaDataCacheDirty {
 public:
  CNBSMetaDataCacheDirty() = default;
  ~CNBSMetaDataCacheDirty() override;

  void SetEntry(const Stringic& safe, const CNBGVaultFileName& path) override;
  void ClearEntry(const Stringic& safe, const CNBGVaultFileName& path) override;
  void SetEntries(const Stringic& safe, const CNBGVaultFileName& first,
                  const CNBGVaultFileName& second) override;
  void ClearEntries(const Stringic& safe, const CNBGVaultFileName& first,
                    const CNBGVaultFileName& second) override;

  // The safe's set, made (with its mark "Root") when missing.
  CNBSSafeDirtyMarks& GetSafeVec(const Stringic& safe);
  // The caller holds |set|'s lock: the mark of |path|, made or counted up.
  static CNBSMetaDataCacheEntryDirty* SetEntryInternal(CNBSSafeDirtyMarks& set,
                                                       const CNBGVaultFileName& path);
  // The mark's reference count, 0 when there is none (for the tests).
  int32_t GetRefCount(const Stringic& safe, const CNBGVaultFileName& path);

 private:
  // The marks of one write: path to whether it is held exclusively (the write's own path) or
  // shared (a folder above it), in the order in which they are taken.
  using MarksOfWrite = std::map<CNBGVaultFileName, bool, StringicNoCaseLess>;

  // The marks of a write on |path| (and |second|, when not null).
  static MarksOfWrite MarksOf(const CNBGVaultFileName& path, const CNBGVaultFileName* second);
  static void AddMarksOf(const CNBGVaultFileName& path, MarksOfWrite& marks);
  void SetMarks(const Stringic& safe, const MarksOfWrite& marks);
  void ClearMarks(const Stringic& safe, const MarksOfWrite& marks);

  CNBGRWLock m_lock;
  std::map<Stringic, std::unique_ptr<CNBSSafeDirtyMarks>, StringicNoCaseLess> m_safes;
};

#endif  // NIMBRASERVER_CACHES_CNBSMETADATACACHEDIRTY_H_
