#include "nimbraserver/caches/CNBSFlatMetaDataCache.h"

#include <mutex>
#include <shared_mutex>
#include <type_traits>

namespace {

constexpr const char* kClassName = "class CNBSFlatMetaDataCache";
constexpr const char* kNodeClassName = "class CNBSMetaDataFlatNode";

// |folder|\|name|, without a second backslash after a folder that ends with one.
CNBGVaultFileName JoinPath(const MuscleString& folder, const MuscleString& name) {
  MuscleString path;
  path.AppendPath(folder, name);
  return CNBGVaultFileName(path);
}

// The text of |path| followed by one backslash: the start of everything below it.
CNBGVaultFileName BelowPrefix(const CNBGVaultFileName& path) {
  MuscleString prefix(path.WithoutTrailingSeparator());
  prefix.AppendChar('\\');
  return CNBGVaultFileName(prefix);
}

bool StartsWithNoCase(const MuscleString& text, const MuscleString& prefix) {
  return text.Length() >= prefix.Length() &&
         Stringic::CompareNoCase(MuscleString(text, 0, prefix.Length()), prefix) == 0;
}

}  // namespace

// ---- CNBSMetaDataFlatNode ----

void CNBSMetaDataFlatNode::AddEntry(const CNBGVaultFileName& path,
                                    std::unique_ptr<CNBSMetaDataCacheEntry> entry) {
  auto found = m_entries.find(path);
  if (found != m_entries.end()) {
    found->second = std::move(entry);
    return;
  }
  m_entries.emplace(path, std::move(entry));
}

int CNBSMetaDataFlatNode::RemoveEntry(const CNBGVaultFileName& path) {
  auto found = m_entries.find(path);
  if (found == m_entries.end()) {
    return -1;
  }
  m_entries.erase(found);
  return 0;
}

int CNBSMetaDataFlatNode::RemoveBelow(const CNBGVaultFileName& folder) {
  const CNBGVaultFileName prefix = BelowPrefix(folder);
  int removed = 0;
  // Under the case-insensitive order every path that begins with the prefix follows it in one
  // run.
  auto it = m_entries.lower_bound(prefix);
  while (it != m_entries.end() && StartsWithNoCase(it->first, prefix)) {
    it = m_entries.erase(it);
    ++removed;
  }
  return removed;
}

bool CNBSMetaDataFlatNode::FindEntry(const CNBGVaultFileName& path,
                                     CNBSMetaDataCacheEntry*& out_entry) const {
  auto found = m_entries.find(path);
  if (found == m_entries.end()) {
    out_entry = nullptr;
    return false;
  }
  out_entry = found->second.get();
  return true;
}

void CNBSMetaDataFlatNode::Collect(const CNBSFlatMetaDataCache& cache, int64_t period_us,
                                   int64_t now_us) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    CNBSMetaDataCacheEntry* entry = it->second.get();
    if (entry == nullptr) {
      cache.TraceLine("Iterator with no entry", "");
      ++it;
      continue;
    }
    // No write stores an entry without a record: one is a broken cache, raised (the session's
    // collection turns it into a status and a log line) rather than passed over.
    if (entry->GetFile() == nullptr) {
      cache.RaiseFromNode("MDCFilesFlat Entry with neither Data nor DataEX.", __LINE__);
    }
    if (entry->IsValid(period_us, now_us)) {
      cache.TraceLine("Entry [%s\\%s] is valid", entry->GetFolderName().Cstr(),
                      entry->GetFileName().Cstr());
      ++it;
      continue;
    }
    cache.TraceLine("Entry [%s\\%s] has expired and will be removed", entry->GetFolderName().Cstr(),
                    entry->GetFileName().Cstr());
    it = m_entries.erase(it);
  }
}

// ---- CNBSFlatMetaDataCache ----

CNBSFlatMetaDataCache::CNBSFlatMetaDataCache(uint32_t period_seconds, NBSCacheLogNames names)
    : CNBSMetaDataCache(period_seconds, std::move(names)) {
  Trace(kClassName, "Started FLAT Meta-Data-Cache.");
}

CNBSFlatMetaDataCache::~CNBSFlatMetaDataCache() {
  Trace(kClassName, "Ended Meta-Data-Cache.");
  m_safeNodes.clear();
}

void CNBSFlatMetaDataCache::TraceLine(const char* format, const char* a, const char* b) const {
  Trace(kNodeClassName, format, a, b);
}

void CNBSFlatMetaDataCache::RaiseFromNode(const char* reason, int line) const {
  Assert(kNodeClassName, reason, line, -1);
}

CNBSMetaDataFlatNode* CNBSFlatMetaDataCache::GetSafeNode(const Stringic& safe, bool find_only) {
  auto found = m_safeNodes.find(safe);
  if (found != m_safeNodes.end()) {
    return found->second.get();
  }
  if (find_only) {
    return nullptr;
  }
  auto inserted = m_safeNodes.emplace(safe, std::make_unique<CNBSMetaDataFlatNode>());
  if (!inserted.second) {
    Assert(kClassName, "CNBSFlatMetaDataCache::GetSafeNode: Failed to insert item to map",
           __LINE__);
  }
  return inserted.first->second.get();
}

bool CNBSFlatMetaDataCache::FindEntry(const Stringic& safe, const CNBGVaultFileName& path,
                                      CNBSMetaDataCacheEntry*& out_entry) {
  out_entry = nullptr;
  CNBSMetaDataFlatNode* node = GetSafeNode(safe, true);
  if (node == nullptr || path.Length() == 0 || path.StartsWith(MuscleString("\\")) ||
      path.EndsWith(MuscleString("\\"))) {
    return false;
  }
  return node->FindEntry(path, out_entry);
}

void CNBSFlatMetaDataCache::RemoveSafe(const Stringic& safe) { m_safeNodes.erase(safe); }

void CNBSFlatMetaDataCache::SetFileEntry(const SNBGFile& record) {
  auto entry = std::make_unique<CNBSMetaDataCacheEntry>(record);
  const CNBGVaultFileName path = JoinPath(entry->GetFolderName(), entry->GetFileName());
  GetSafeNode(record.SafeName, false)->AddEntry(path, std::move(entry));
}

void CNBSFlatMetaDataCache::SetFileEntry(const SNBGFileEX& record) {
  auto entry = std::make_unique<CNBSMetaDataCacheEntry>(record);
  AddFolderEntries(record.File.SafeName, entry->GetFolderName());
  const CNBGVaultFileName path = JoinPath(entry->GetFolderName(), entry->GetFileName());
  GetSafeNode(record.File.SafeName, false)->AddEntry(path, std::move(entry));
}

void CNBSFlatMetaDataCache::AddFolderEntries(const Stringic& safe,
                                             const CNBGVaultFileName& folder) {
  CNBSMetaDataFlatNode* node = GetSafeNode(safe, false);
  const CNBGVaultFileName whole(folder.WithoutTrailingSeparator());
  for (int at = whole.IndexOfChar('\\'); at >= 0; at = whole.IndexOfChar('\\', at + 1)) {
    const CNBGVaultFileName prefix(MuscleString(whole, 0, static_cast<uint32_t>(at)));
    if (prefix.Equals(MuscleString("Root")) || node->Contains(prefix)) {
      continue;
    }
    node->AddEntry(prefix, nullptr);
  }
  if (!whole.EqualsNoCase(MuscleString("Root")) && !node->Contains(whole)) {
    node->AddEntry(whole, nullptr);
  }
}

int CNBSFlatMetaDataCache::RemovePathAndBelow(const Stringic& safe,
                                              const CNBGVaultFileName& path) {
  CNBSMetaDataCacheEntry* entry = nullptr;
  if (FindEntry(safe, path, entry) && entry == nullptr) {
    RemoveSafe(safe);
    return -1;
  }
  CNBSMetaDataFlatNode* node = GetSafeNode(safe, true);
  if (node == nullptr) {
    return -1;
  }
  // A folder known only from its records (no placeholder) still takes what lies below it.
  const int own = node->RemoveEntry(path);
  const int below = node->RemoveBelow(path);
  return own == 0 || below > 0 ? 0 : -1;
}

int CNBSFlatMetaDataCache::GarbageCollector() {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  const int64_t now = NBSCacheNowMicroseconds();
  for (auto& [safe, node] : m_safeNodes) {
    Trace(kClassName, "MDC GarbageCollector processing safe [%s] ", safe.Cstr());
    node->Collect(*this, PeriodMicroseconds(), now);
    Trace(kClassName, "Done processing safe [%s] ", safe.Cstr());
  }
  return 0;
}

template <typename Out>
int CNBSFlatMetaDataCache::GetEntryInto(const Stringic& safe, const CNBGVaultFileName& path,
                                        Out& out) {
  if (!path.IsValidPath()) {
    Assert(kClassName,
           "CNBSFlatMetaDataCache::GetEntry: Invalid path was accepted. GetEntry is called after "
           "path was checked and found valid",
           __LINE__);
  }
  std::shared_lock<CNBGRWLock> hold(m_lock);
  CNBSMetaDataCacheEntry* entry = nullptr;
  if (!FindEntry(safe, path, entry) || entry == nullptr ||
      !entry->IsValid(PeriodMicroseconds(), NBSCacheNowMicroseconds())) {
    return -1;
  }
  if constexpr (std::is_same_v<Out, SNBGFileEX>) {
    if (entry->GetDataEX() == nullptr) {
      return -1;
    }
    out = *entry->GetDataEX();
  } else {
    out = *entry->GetFile();
  }
  Trace(kClassName, "File [%s] data prepared from Meta-Data-Cache.", path.Cstr());
  return 0;
}

int CNBSFlatMetaDataCache::GetEntry(const Stringic& safe, const CNBGVaultFileName& path,
                                    SNBGFileEX& out) {
  return GetEntryInto(safe, path, out);
}

int CNBSFlatMetaDataCache::GetEntry(const Stringic& safe, const CNBGVaultFileName& path,
                                    SNBGFile& out) {
  return GetEntryInto(safe, path, out);
}

int CNBSFlatMetaDataCache::RemoveEntry(const Stringic& safe, const CNBGVaultFileName& path,
                                       uint32_t sequence) {
  std::unique_lock<CNBGRWLock> hold(m_lock);
  if (!AcceptSequence(sequence)) {
    return -1;
  }
  CNBSMetaDataCacheEntry* entry = nullptr;
  if (FindEntry(safe, path, entry) && entry == nullptr) {
    RemoveSafe(safe);
    return -1;
  }
  if (GetSafeNode(safe, true) == nullptr) {
    return -1;
  }
  const int rc = RemovePathAndBelow(safe, path);
  StoreSequence(sequence);
  return rc;
}

int CNBSFlatMetaDataCache::RemoveEntry(const Stringic& safe, const CNBGVaultFileName& folder,
                                       const CNBGVaultFileName& name, uint32_t sequence) {
  if (folder.IsValidPath() && name.IsBareName()) {
    return RemoveEntry(safe, JoinPath(folder, name), sequence);
  }
  if (name.Length() == 0) {
    return 0;
  }
  Assert(kClassName,
         "CNBSTreeMetaDataCache::RemoveEntry: Invalid folder or filename was accepted. Remove "
         "entry is called after vault transaction so folder and filename cannot be invalid",
         __LINE__);
}

int CNBSFlatMetaDataCache::SetEntry(const Stringic& safe, const CNBGVaultFileName& folder,
                                    uint32_t sequence) {
  return WriteInSequence(sequence, [&] { AddFolderEntries(safe, folder); });
}

int CNBSFlatMetaDataCache::SetEntry(const SNBGFile& record, uint32_t sequence) {
  return WriteInSequence(sequence, [&] { SetFileEntry(record); });
}

int CNBSFlatMetaDataCache::MoveEntry(const Stringic& safe, const CNBGVaultFileName& old_folder,
                                     const CNBGVaultFileName& old_name,
                                     const SNBGFile& new_record, uint32_t sequence) {
  if (!old_folder.IsValidPath() || !old_name.IsBareName()) {
    Assert(kClassName,
           "CNBSFlatMetaDataCache::MoveEntry: Invalid folder or filename was accepted. MoveEntry "
           "is called after successful transaction in the vault and paths cannot be invalid",
           __LINE__);
  }
  return WriteInSequence(sequence, [&] {
    const CNBGVaultFileName old_path = JoinPath(old_folder, old_name);
    CNBSMetaDataCacheEntry* entry = nullptr;
    if (FindEntry(safe, old_path, entry) && entry == nullptr) {
      RemoveSafe(safe);
      return false;
    }
    if (GetSafeNode(safe, true) != nullptr) {
      (void)RemovePathAndBelow(safe, old_path);
    }
    SetFileEntry(new_record);
    return true;
  });
}

int CNBSFlatMetaDataCache::RefreshNodeByFilesList(const SNBGFilesListEX& list,
                                                  uint32_t sequence) {
  if (list.FileEXs.empty()) {
    return 0;
  }
  return WriteInSequence(sequence, [&] {
    for (const SNBGFileEX* record : list.FileEXs) {
      SetFileEntry(*record);
    }
  });
}

int CNBSFlatMetaDataCache::RefreshNodeByFilesList(const SNBGFilesList& list,
                                                  const CNBGVaultFileName&, int, int,
                                                  uint32_t sequence) {
  if (list.Files.empty()) {
    return 0;
  }
  return WriteInSequence(sequence, [&] {
    for (const SNBGFile* record : list.Files) {
      SetFileEntry(*record);
    }
  });
}

int CNBSFlatMetaDataCache::GetNodeListing(const Stringic&, const CNBGVaultFileName&, int, int,
                                          bool, SNBGFilesList&) {
  return -1;
}

int CNBSFlatMetaDataCache::DataExFileCategoryAction(const Stringic& safe,
                                                    const CNBGVaultFileName& folder,
                                                    const CNBGVaultFileName& name,
                                                    const CNBGVaultFileName& file_table_name,
                                                    int action,
                                                    const SNBGFileCategory& category) {
  const CNBGVaultFileName path = JoinPath(folder, name);
  if (!path.IsValidPath()) {
    Assert(kClassName,
           "CNBSFlatMetaDataCache::DataExFileCategoryAction: Invalid path was accepted. "
           "Shouldn't be because folder & filename were returned out of successful TSSVC",
           __LINE__);
  }
  std::unique_lock<CNBGRWLock> hold(m_lock);
  CNBSMetaDataCacheEntry* entry = nullptr;
  if (!FindEntry(safe, path, entry) || entry == nullptr ||
      !entry->IsValid(PeriodMicroseconds(), NBSCacheNowMicroseconds()) ||
      entry->GetDataEX() == nullptr) {
    return -1;
  }
  if (file_table_name.Length() != 0) {
    const CNBGVaultFileName cached_table(entry->GetDataEX()->File.FileTableNameNarrow);
    CNBGI18NString unicode_table(entry->GetDataEX()->File.FileTableName);
    const CNBGVaultFileName table = unicode_table.IsEmpty()
                                        ? cached_table
                                        : CNBGVaultFileName(unicode_table.GetAscii());
    if (!file_table_name.EqualsNoCase(table)) {
      return -1;
    }
  }
  const int rc = entry->ApplyCategoryAction(action, category);
  if (rc == 0) {
    Trace(kClassName, "File [%s] data modified in Meta-Data-Cache.", path.Cstr());
  }
  return rc;
}
