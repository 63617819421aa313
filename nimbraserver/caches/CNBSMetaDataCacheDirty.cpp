#include "nimbraserver/caches/CNBSMetaDataCacheDirty.h"

#include <mutex>
#include <vector>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"

namespace {

constexpr const char* kClassName = "class CNBSMetaDataCacheDirty";

[[noreturn]] void Assert(const char* reason, int line) {
  throw CNBGExceptionAssertion(MuscleString(reason), 0, 0, MuscleString(kClassName),
                               MuscleString("Nimb"), CNBGWinFSFileName("CNBSMetaDataCache"),
                               line);
}

}  // namespace

CNBSMetaDataCacheDirty::~CNBSMetaDataCacheDirty() { m_safes.clear(); }

CNBSSafeDirtyMarks& CNBSMetaDataCacheDirty::GetSafeVec(const Stringic& safe) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  auto found = m_safes.find(safe);
  if (found != m_safes.end()) {
    return *found->second;
  }
  auto inserted = m_safes.emplace(safe, std::make_unique<CNBSSafeDirtyMarks>());
  const CNBGVaultFileName root("Root");
  if (!inserted.second ||
      !inserted.first->second->marks
           .emplace(root, std::make_unique<CNBSMetaDataCacheEntryDirty>(root))
           .second) {
    Assert("CNBSMetaDataCacheDirty::GetSafeVec: Failed to insert item to map", __LINE__);
  }
  return *inserted.first->second;
}

CNBSMetaDataCacheEntryDirty* CNBSMetaDataCacheDirty::SetEntryInternal(
    CNBSSafeDirtyMarks& set, const CNBGVaultFileName& path) {
  if (!path.IsValidPath()) {
    Assert("CNBSMetaDataCacheDirty::SetEntryInternal: Path is not valid", __LINE__);
  }
  auto found = set.marks.find(path);
  if (found != set.marks.end()) {
    ++found->second->m_refCount;
    return found->second.get();
  }
  auto mark = std::make_unique<CNBSMetaDataCacheEntryDirty>(path);
  CNBSMetaDataCacheEntryDirty* raw = mark.get();
  set.marks.emplace(path, std::move(mark));
  return raw;
}

void CNBSMetaDataCacheDirty::SetEntry(const Stringic& safe, const CNBGVaultFileName& path) {
  CNBSSafeDirtyMarks& set = GetSafeVec(safe);
  const int first = path.IndexOfChar('\\');
  if (first < 0) {
    return;
  }
  std::vector<CNBSMetaDataCacheEntryDirty*> marks;
  {
    std::unique_lock<CNBGRWLock> hold(set.lock);
    // The folders below the safe's root, then the path itself: for Root\A\B\c the marks Root\A,
    // Root\A\B and Root\A\B\c.
    for (int at = path.IndexOfChar('\\', first + 1); at >= 0;
         at = path.IndexOfChar('\\', at + 1)) {
      marks.push_back(SetEntryInternal(
          set, CNBGVaultFileName(MuscleString(path, 0, static_cast<uint32_t>(at)))));
    }
    marks.push_back(SetEntryInternal(set, path));
  }
  // Waits without the set's lock, shallowest first, so that no two writers wait on each other.
  for (size_t i = 0; i + 1 < marks.size(); ++i) {
    marks[i]->m_lock.ReadLock();
  }
  marks.back()->m_lock.WriteLock();
}

void CNBSMetaDataCacheDirty::ClearEntry(const Stringic& safe, const CNBGVaultFileName& path) {
  CNBSSafeDirtyMarks& set = GetSafeVec(safe);
  std::unique_lock<CNBGRWLock> hold(set.lock);
  MuscleString text(path);
  // Deepest first: exactly the marks SetEntry took for the same path.
  for (int at = text.LastIndexOfChar('\\'); at > 0; at = text.LastIndexOfChar('\\')) {
    auto found = set.marks.find(CNBGVaultFileName(text));
    if (found != set.marks.end()) {
      found->second->m_lock.Unlock();
      if (--found->second->m_refCount == 0) {
        set.marks.erase(found);
      }
    }
    text = MuscleString(text, 0, static_cast<uint32_t>(at));
  }
}

int32_t CNBSMetaDataCacheDirty::GetRefCount(const Stringic& safe, const CNBGVaultFileName& path) {
  CNBSSafeDirtyMarks& set = GetSafeVec(safe);
  std::unique_lock<CNBGRWLock> hold(set.lock);
  auto found = set.marks.find(path);
  return found != set.marks.end() ? found->second->m_refCount : 0;
}
