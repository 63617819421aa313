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
  SetMarks(safe, MarksOf(path, nullptr));
}

void CNBSMetaDataCacheDirty::ClearEntry(const Stringic& safe, const CNBGVaultFileName& path) {
  ClearMarks(safe, MarksOf(path, nullptr));
}

void CNBSMetaDataCacheDirty::SetEntries(const Stringic& safe, const CNBGVaultFileName& first,
                                        const CNBGVaultFileName& second) {
  SetMarks(safe, MarksOf(first, &second));
}

void CNBSMetaDataCacheDirty::ClearEntries(const Stringic& safe, const CNBGVaultFileName& first,
                                          const CNBGVaultFileName& second) {
  ClearMarks(safe, MarksOf(first, &second));
}

CNBSMetaDataCacheDirty::MarksOfWrite CNBSMetaDataCacheDirty::MarksOf(
    const CNBGVaultFileName& path, const CNBGVaultFileName* second) {
  MarksOfWrite marks;
  AddMarksOf(path, marks);
  if (second != nullptr) {
    AddMarksOf(*second, marks);
  }
  return marks;
}

void CNBSMetaDataCacheDirty::AddMarksOf(const CNBGVaultFileName& path, MarksOfWrite& marks) {
  const int first = path.IndexOfChar('\\');
  if (first < 0) {
    return;
  }
  // The folders below the safe's root, then the path itself: for Root\A\B\c the marks Root\A,
  // Root\A\B and Root\A\B\c. A folder that the other path of the write needs exclusively
  // stays exclusive.
  for (int at = path.IndexOfChar('\\', first + 1); at >= 0; at = path.IndexOfChar('\\', at + 1)) {
    (void)marks.emplace(CNBGVaultFileName(MuscleString(path, 0, static_cast<uint32_t>(at))), false);
  }
  marks[path] = true;
}

void CNBSMetaDataCacheDirty::SetMarks(const Stringic& safe, const MarksOfWrite& marks) {
  CNBSSafeDirtyMarks& set = GetSafeVec(safe);
  if (marks.empty()) {
    return;
  }
  std::vector<std::pair<CNBSMetaDataCacheEntryDirty*, bool>> held;
  {
    std::unique_lock<CNBGRWLock> hold(set.lock);
    for (const auto& [path, exclusive] : marks) {
      held.emplace_back(SetEntryInternal(set, path), exclusive);
    }
  }
  // Waits without the set's lock, in path order (a folder before what lies below it), so that
  // no two writers wait on each other.
  for (const auto& [mark, exclusive] : held) {
    if (exclusive) {
      mark->m_lock.WriteLock();
    } else {
      mark->m_lock.ReadLock();
    }
  }
}

void CNBSMetaDataCacheDirty::ClearMarks(const Stringic& safe, const MarksOfWrite& marks) {
  CNBSSafeDirtyMarks& set = GetSafeVec(safe);
  std::unique_lock<CNBGRWLock> hold(set.lock);
  // Deepest first: exactly the marks SetMarks took for the same paths.
  for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
    auto found = set.marks.find(it->first);
    if (found == set.marks.end()) {
      continue;
    }
    found->second->m_lock.Unlock();
    if (--found->second->m_refCount == 0) {
      set.marks.erase(found);
    }
  }
}

int32_t CNBSMetaDataCacheDirty::GetRefCount(const Stringic& safe, const CNBGVaultFileName& path) {
  CNBSSafeDirtyMarks& set = GetSafeVec(safe);
  std::unique_lock<CNBGRWLock> hold(set.lock);
  auto found = set.marks.find(path);
  return found != set.marks.end() ? found->second->m_refCount : 0;
}
