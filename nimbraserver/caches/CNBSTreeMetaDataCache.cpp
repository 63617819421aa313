#include "nimbraserver/caches/CNBSTreeMetaDataCache.h"

#include <mutex>
#include <shared_mutex>

namespace {

constexpr const char* kClassName = "class CNBSTreeMetaDataCache";
constexpr const char* kBaseClassName = "class CNBSTreeMetaDataCacheBase";

const MuscleString& RootName() {
  static const MuscleString root("Root");
  return root;
}

bool IsRoot(const MuscleString& component) { return Stringic::CompareNoCase(component, RootName()) == 0; }

CNBGVaultFileName JoinPath(const MuscleString& folder, const MuscleString& name) {
  MuscleString path;
  path.AppendPath(folder, name);
  return CNBGVaultFileName(path);
}

// The components of |path| between backslashes (empty ones kept).
std::vector<MuscleString> Components(const MuscleString& path) {
  std::vector<MuscleString> parts;
  uint32_t start = 0;
  for (int at = path.IndexOfChar('\\'); at >= 0; at = path.IndexOfChar('\\', at + 1)) {
    parts.emplace_back(path, start, static_cast<uint32_t>(at));
    start = static_cast<uint32_t>(at) + 1;
  }
  parts.emplace_back(path, start, path.Length());
  return parts;
}

}  // namespace

// ---- CNBSMetaDataTreeNode ----

CNBSMetaDataTreeNode::CNBSMetaDataTreeNode(std::unique_ptr<CNBSMetaDataCacheEntry> entry)
    : m_entry(std::move(entry)) {}

CNBSMetaDataTreeNode::~CNBSMetaDataTreeNode() {
  m_index.clear();
  m_children.clear();
  m_entry.reset();
}

std::string CNBSMetaDataTreeNode::Key(const MuscleString& name) {
  const MuscleString folded = name.ToLowerCase();
  return std::string(folded.Cstr(), folded.Length());
}

CNBSMetaDataTreeNode* CNBSMetaDataTreeNode::FindChild(const MuscleString& name) const {
  auto found = m_index.find(Key(name));
  if (found == m_index.end() || found->second.empty()) {
    return nullptr;
  }
  return found->second.front()->get();
}

CNBSMetaDataTreeNode* CNBSMetaDataTreeNode::FindChild(const MuscleString& name,
                                                      const MuscleString& folder) const {
  auto found = m_index.find(Key(name));
  if (found == m_index.end()) {
    return nullptr;
  }
  for (const Children::iterator& child : found->second) {
    CNBSMetaDataCacheEntry* entry = (*child)->GetEntry();
    if (entry != nullptr && entry->GetFolderName().EqualsNoCase(folder)) {
      return child->get();
    }
  }
  return nullptr;
}

CNBSMetaDataTreeNode* CNBSMetaDataTreeNode::AppendChild(
    std::unique_ptr<CNBSMetaDataTreeNode> child) {
  const std::string key = child->GetEntry() != nullptr ? Key(child->GetEntry()->GetFileName())
                                                       : std::string();
  m_children.push_back(std::move(child));
  auto it = std::prev(m_children.end());
  m_index[key].push_back(it);
  return it->get();
}

int CNBSMetaDataTreeNode::RemoveChild(const MuscleString& name) {
  auto found = m_index.find(Key(name));
  if (found == m_index.end() || found->second.empty()) {
    return -1;
  }
  const Children::iterator child = found->second.front();
  found->second.erase(found->second.begin());
  if (found->second.empty()) {
    m_index.erase(found);
  }
  m_children.erase(child);
  return 0;
}

// ---- CNBSTreeMetaDataCacheBase ----

CNBSMetaDataTreeNode* CNBSTreeMetaDataCacheBase::GetSafeNode(const Stringic& safe,
                                                             bool find_only) {
  auto found = m_safeNodes.find(safe);
  if (found != m_safeNodes.end()) {
    return found->second.get();
  }
  if (find_only) {
    return nullptr;
  }
  auto inserted = m_safeNodes.emplace(safe, std::make_unique<CNBSMetaDataTreeNode>(nullptr));
  if (!inserted.second) {
    Assert(kBaseClassName, "CNBSTreeMetaDataCacheBase::GetSafeNode: Failed to insert item to map",
           __LINE__);
  }
  CNBSMetaDataTreeNode* node = inserted.first->second.get();
  node->AppendChild(std::make_unique<CNBSMetaDataTreeNode>(
      std::make_unique<CNBSMetaDataCacheEntry>(CNBGVaultFileName(), CNBGVaultFileName("Root"),
                                               true)));
  return node;
}

bool CNBSTreeMetaDataCacheBase::FindChild(CNBSMetaDataTreeNode*& node, const MuscleString& name) {
  CNBSMetaDataTreeNode* child = node->FindChild(name);
  if (child == nullptr) {
    return false;
  }
  node = child;
  return true;
}

// ---- CNBSTreeMetaDataCache ----

CNBSTreeMetaDataCache::CNBSTreeMetaDataCache(uint32_t period_seconds, NBSCacheLogNames names)
    : CNBSTreeMetaDataCacheBase(period_seconds, std::move(names)) {
  Trace(kClassName, "Started Meta-Data-Cache.");
}

CNBSTreeMetaDataCache::~CNBSTreeMetaDataCache() { Trace(kClassName, "Ended Meta-Data-Cache."); }

CNBSMetaDataTreeNode* CNBSTreeMetaDataCache::FindNode(const Stringic& safe,
                                                      const MuscleString& path, bool find_only,
                                                      bool of_folder) {
  CNBSMetaDataTreeNode* node = GetSafeNode(safe, find_only);
  if (node == nullptr || path.Length() == 0 || path.StartsWith(MuscleString("\\")) ||
      path.EndsWith(MuscleString("\\"))) {
    return nullptr;
  }
  CNBSMetaDataTreeNode* const root = node->GetChildren().front().get();
  const std::vector<MuscleString> parts = Components(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    // A folder named Root, in any letter case at any depth, is the root; the object a path of
    // an entry names (its last component) is looked for by its name.
    if ((of_folder || i + 1 < parts.size()) && IsRoot(parts[i])) {
      node = root;
      continue;
    }
    if (!FindChild(node, parts[i])) {
      return nullptr;
    }
  }
  return node;
}

void CNBSTreeMetaDataCache::InsertFile(const SNBGFile& record, CNBSMetaDataTreeNode*& inout_hint,
                                       bool use_hint) {
  if (!use_hint) {
    inout_hint = nullptr;
  }
  CNBSMetaDataTreeNode* safe_node = GetSafeNode(record.SafeName, false);
  CNBSMetaDataTreeNode* parent = safe_node;
  const CNBGVaultFileName folder = NBSFolderNameOf(record);
  CNBSMetaDataCacheEntry* hint_entry = inout_hint != nullptr ? inout_hint->GetEntry() : nullptr;
  if (use_hint && hint_entry != nullptr &&
      folder.EqualsNoCase(JoinPath(hint_entry->GetFolderName(), hint_entry->GetFileName()))) {
    parent = inout_hint;
  } else if (IsRoot(folder)) {
    parent = safe_node->GetChildren().front().get();
  } else {
    const std::vector<MuscleString> parts = Components(folder);
    uint32_t consumed = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const MuscleString& part = parts[i];
      const uint32_t before = consumed;
      consumed += part.Length() + 1;
      if (IsRoot(part)) {
        parent = safe_node->GetChildren().front().get();
        continue;
      }
      if (part.Length() == 0) {
        continue;
      }
      if (FindChild(parent, part)) {
        continue;
      }
      if (i == 0) {
        continue;  // a first component that is not the root creates nothing
      }
      const CNBGVaultFileName above(
          MuscleString(folder, 0, before > 0 ? before - 1 : 0));
      parent = parent->AppendChild(std::make_unique<CNBSMetaDataTreeNode>(
          std::make_unique<CNBSMetaDataCacheEntry>(above, CNBGVaultFileName(part), true)));
    }
  }
  AddChildEntry(record, *parent);
  inout_hint = parent;
}

void CNBSTreeMetaDataCache::AddChildEntry(const SNBGFile& record, CNBSMetaDataTreeNode& parent) {
  auto entry = std::make_unique<CNBSMetaDataCacheEntry>(record);
  CNBSMetaDataTreeNode* same = parent.FindChild(entry->GetFileName(), entry->GetFolderName());
  if (same != nullptr) {
    if (same->GetEntry() != nullptr) {
      entry->CopyListingMarks(*same->GetEntry());
    }
    same->SetEntry(std::move(entry));
    return;
  }
  parent.AppendChild(std::make_unique<CNBSMetaDataTreeNode>(std::move(entry)));
}

int CNBSTreeMetaDataCache::GetEntry(const Stringic&, const CNBGVaultFileName&, SNBGFileEX&) {
  return -1;
}

int CNBSTreeMetaDataCache::GetEntry(const Stringic& safe, const CNBGVaultFileName& path,
                                    SNBGFile& out) {
  if (!path.IsValidPath()) {
    Assert(kClassName,
           "CNBSTreeMetaDataCache::GetEntry: Invalid path was accepted. GetEntry is called after "
           "path was checked and found valid",
           __LINE__);
  }
  std::shared_lock<CNBGRWLock> hold(m_lock);
  CNBSMetaDataTreeNode* node = FindNode(safe, path, true, false);
  CNBSMetaDataCacheEntry* entry = node != nullptr ? node->GetEntry() : nullptr;
  if (entry == nullptr || !entry->IsValid(PeriodMicroseconds(), NBSCacheNowMicroseconds())) {
    return -1;
  }
  out = *entry->GetFile();
  Trace(kClassName, "File [%s] data prepared from Meta-Data-Cache.", path.Cstr());
  return 0;
}

int CNBSTreeMetaDataCache::RemoveEntry(const Stringic& safe, const CNBGVaultFileName& path,
                                       uint32_t sequence) {
  MuscleString folder;
  MuscleString name;
  (void)path.SplitAtLastSeparator(folder, name);
  return RemoveEntry(safe, CNBGVaultFileName(folder), CNBGVaultFileName(name), sequence);
}

int CNBSTreeMetaDataCache::RemoveEntry(const Stringic& safe, const CNBGVaultFileName& folder,
                                       const CNBGVaultFileName& name, uint32_t sequence) {
  if (!folder.IsValidPath() || !name.IsBareName()) {
    if (name.Length() == 0) {
      return 0;
    }
    Assert(kClassName,
           "CNBSTreeMetaDataCache::RemoveEntry: Invalid folder or filename was accepted. Remove "
           "entry is called after vault transaction so folder and filename cannot be invalid",
           __LINE__);
  }
  std::unique_lock<CNBGRWLock> hold(m_lock);
  if (!AcceptSequence(sequence)) {
    return -1;
  }
  CNBSMetaDataTreeNode* node = FindNode(safe, folder, false, true);
  const int rc = node != nullptr ? node->RemoveChild(name) : -1;
  StoreSequence(sequence);
  return rc;
}

int CNBSTreeMetaDataCache::SetEntry(const Stringic& safe, const CNBGVaultFileName& folder,
                                    uint32_t sequence) {
  if (!folder.IsValidPath()) {
    Assert(kClassName,
           "CNBSTreeMetaDataCache::SetEntry: folder name is invalid. SetEntry is called after "
           "successful transaction to the vault and folder name cannot be invalid",
           __LINE__);
  }
  SNBGFile record;
  MuscleString parent;
  MuscleString name;
  if (folder.SplitAtLastSeparator(parent, name) == 0) {
    record.Path = CNBGVaultFileName(parent);
    record.FileNameNarrow = CNBGVaultFileName(name);
  } else {
    record.Path = folder;
  }
  record.bDir = true;
  record.SafeName = safe;
  return CNBSTreeMetaDataCache::SetEntry(record, sequence);
}

int CNBSTreeMetaDataCache::SetEntry(const SNBGFile& record, uint32_t sequence) {
  return WriteInSequence(sequence, [&] {
    CNBSMetaDataTreeNode* hint = nullptr;
    InsertFile(record, hint, false);
  });
}

int CNBSTreeMetaDataCache::MoveEntry(const Stringic& safe, const CNBGVaultFileName& old_folder,
                                     const CNBGVaultFileName& old_name,
                                     const SNBGFile& new_record, uint32_t sequence) {
  if (!old_folder.IsValidPath() || !old_name.IsBareName()) {
    Assert(kClassName,
           "CNBSTreeMetaDataCache::MoveEntry: Invalid folder or filename was accepted. MoveEntry "
           "is called after successful transaction in the vault and paths cannot be invalid",
           __LINE__);
  }
  return WriteInSequence(sequence, [&] {
    if (CNBSMetaDataTreeNode* node = FindNode(safe, old_folder, false, true)) {
      (void)node->RemoveChild(old_name);
    }
    CNBSMetaDataTreeNode* hint = nullptr;
    InsertFile(new_record, hint, false);
  });
}

int CNBSTreeMetaDataCache::RefreshNodeByFilesList(const SNBGFilesListEX&, uint32_t) { return 0; }

int CNBSTreeMetaDataCache::RefreshNodeByFilesList(const SNBGFilesList& list,
                                                  const CNBGVaultFileName& folder,
                                                  int files_level, int folders_level,
                                                  uint32_t sequence) {
  if (!folder.IsValidPath(true)) {
    Assert(kClassName,
           "CNBSTreeMetaDataCache::RefreshNodeByFilesList: PathOfListing is invalid. "
           "RefreshNodeByFilesList is called after successful transaction to the vault and path "
           "cannot be invalid",
           __LINE__);
  }
  if (list.Files.empty()) {
    return 0;
  }
  std::unique_lock<CNBGRWLock> hold(m_lock);
  if (!AcceptSequence(sequence)) {
    return -1;
  }
  CNBSMetaDataTreeNode* hint = nullptr;
  bool first = true;
  for (const SNBGFile* record : list.Files) {
    InsertFile(*record, hint, !first);
    first = false;
  }
  const MuscleString listed(folder.WithoutTrailingSeparator());
  CNBSMetaDataTreeNode* node = FindNode(list.Files.front()->SafeName, listed, false, true);
  if (node == nullptr) {
    Assert(kClassName,
           "CNBSTreeMetaDataCache::RefreshNodeByFilesList: we just entered the childs of this "
           "entry so it must be in",
           __LINE__);
  }
  CNBSMetaDataCacheEntry* entry = node->GetEntry();
  if (entry == nullptr) {
    Assert(kClassName,
           "CNBSTreeMetaDataCache::RefreshNodeByFilesList: failed getting the entry under the "
           "root node",
           __LINE__);
  }
  entry->Touch();
  if (files_level == 1) {
    entry->MarkFilesListed(1);
  }
  if (folders_level == 1) {
    entry->MarkFoldersListed(1);
  } else if (folders_level == 2) {
    MarkFoldersListedRecursively(*node, 2);
  }
  StoreSequence(sequence);
  return 0;
}

void CNBSTreeMetaDataCache::MarkFoldersListedRecursively(CNBSMetaDataTreeNode& node, int level) {
  if (node.GetEntry() != nullptr) {
    node.GetEntry()->MarkFoldersListed(level);
  }
  for (const auto& child : node.GetChildren()) {
    if (child->GetEntry() != nullptr && child->GetEntry()->IsFolder()) {
      MarkFoldersListedRecursively(*child, level);
    }
  }
}

int CNBSTreeMetaDataCache::GetNodeListing(const Stringic& safe, const CNBGVaultFileName& folder,
                                          int files_level, int folders_level,
                                          bool include_folder, SNBGFilesList& out) {
  if (!folder.IsValidPath(true)) {
    Assert(kClassName,
           "CNBSTreeMetaDataCache::GetNodeListing: PathOfListing is invalid and it must be "
           "because we are called after it was checked",
           __LINE__);
  }
  std::shared_lock<CNBGRWLock> hold(m_lock);
  const MuscleString listed(folder.WithoutTrailingSeparator());
  CNBSMetaDataTreeNode* node = FindNode(safe, listed, true, true);
  if (node == nullptr) {
    return -1;
  }
  CNBSMetaDataCacheEntry* entry = node->GetEntry();
  if (entry == nullptr) {
    Assert(kClassName, "CNBSTreeMetaDataCache::GetNodeListing: failed getting entry of node",
           __LINE__);
  }
  const int64_t now = NBSCacheNowMicroseconds();
  if (!entry->IsListingValid(files_level, folders_level, PeriodMicroseconds(), now)) {
    return -1;
  }
  const int count = CollectListing(*node, files_level, folders_level, include_folder, out, now);
  Trace(kClassName, "Files list prepared from Meta-Data-Cache.");
  return count;
}

int CNBSTreeMetaDataCache::CollectListing(const CNBSMetaDataTreeNode& node, int files_level,
                                          int folders_level, bool include_folder,
                                          SNBGFilesList& out, int64_t now_us) const {
  const CNBSMetaDataCacheEntry* entry = node.GetEntry();
  if (entry == nullptr || !entry->IsValid(PeriodMicroseconds(), now_us)) {
    return 0;
  }
  int count = 0;
  if (include_folder) {
    out.Files.push_back(entry->CloneFile());
    ++count;
  }
  for (const auto& child : node.GetChildren()) {
    const CNBSMetaDataCacheEntry* child_entry = child->GetEntry();
    if (child_entry == nullptr || !child_entry->IsValid(PeriodMicroseconds(), now_us)) {
      continue;
    }
    if (!child_entry->IsFolder()) {
      if (files_level != 0) {
        out.Files.push_back(child_entry->CloneFile());
        ++count;
      }
    } else if (folders_level != 0) {
      count += CollectListing(*child, files_level == 1 ? 0 : files_level,
                              folders_level == 1 ? 0 : folders_level, true, out, now_us);
    }
  }
  return count;
}

int CNBSTreeMetaDataCache::DataExFileCategoryAction(const Stringic&, const CNBGVaultFileName&,
                                                    const CNBGVaultFileName&,
                                                    const CNBGVaultFileName&, int,
                                                    const SNBGFileCategory&) {
  return -1;
}
