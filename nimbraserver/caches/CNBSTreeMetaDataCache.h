// CNBSTreeMetaDataCache: the files metadata cache of a session whose options ask for the tree
// kind. Per safe it keeps a tree: a safe node whose first child is the folder "Root", below it
// one node per folder and per file with the record's SNBGFile. Besides single records a folder
// remembers whether and when its files and subfolders were listed into the cache, so that a
// files list or a folders list of it can be answered from the cache (GetNodeListing). It keeps
// no extended records and has no garbage collector: entries past their period are skipped by the
// reads and replaced by the next write.
//
// A folder component named Root, in any letter case and at any depth, stands for the root:
// "Root\ROOT\x.txt" is Root\x.txt. Children are found by name ignoring case through an index of
// each folder, so a lookup costs one step per path component whatever the number of files in a
// folder; listings follow the order in which the children were inserted.
//
//   CNBSTreeMetaDataCache cache(30, names);
//   cache.RefreshNodeByFilesList(files, CNBGVaultFileName("Root\\A"), 1, 0, sequence);
//   SNBGFilesList out;
//   if (cache.GetNodeListing(safe, CNBGVaultFileName("Root\\A"), 1, 0, false, out) >= 0) { ... }
#ifndef NIMBRASERVER_CACHES_CNBSTREEMETADATACACHE_H_
#define NIMBRASERVER_CACHES_CNBSTREEMETADATACACHE_H_

#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "nimbraserver/caches/CNBSMetaDataCache.h"

// One folder or file of the tree (a safe node has no entry).
class CNBSMetaDataTreeNode : public CNBSMetaDataBaseNodeCollection {
 public:
  using Children = std::list<std::unique_ptr<CNBSMetaDataTreeNode>>;

  explicit CNBSMetaDataTreeNode(std::unique_ptr<CNBSMetaDataCacheEntry> entry);
  ~CNBSMetaDataTreeNode() override;

  CNBSMetaDataCacheEntry* GetEntry() const { return m_entry.get(); }
  // Replaces the entry; the node keeps its children.
  void SetEntry(std::unique_ptr<CNBSMetaDataCacheEntry> entry) { m_entry = std::move(entry); }
  const Children& GetChildren() const { return m_children; }
  // The first child (in insertion order) whose entry has |name|, ignoring case; null for none.
  CNBSMetaDataTreeNode* FindChild(const MuscleString& name) const;
  // The first child of |name| whose entry's folder is |folder| too.
  CNBSMetaDataTreeNode* FindChild(const MuscleString& name, const MuscleString& folder) const;
  CNBSMetaDataTreeNode* AppendChild(std::unique_ptr<CNBSMetaDataTreeNode> child);
  // Deletes the first child of |name| with its whole subtree: 0, or -1 when there is none.
  int RemoveChild(const MuscleString& name);

 private:
  static std::string Key(const MuscleString& name);

  std::unique_ptr<CNBSMetaDataCacheEntry> m_entry;
  Children m_children;
  // Folded name to the children of that name, in insertion order.
  std::unordered_map<std::string, std::vector<Children::iterator>> m_index;
};

// The tree cache's own operations on top of the files cache's.
class CNBSTreeMetaDataCacheBase : public CNBSMetaDataCache {
 public:
  using CNBSMetaDataCache::CNBSMetaDataCache;

  int GarbageCollector() override { return -1; }
  bool IsFlat() const override { return false; }

 protected:
  // The caller holds the lock.
  virtual void AddChildEntry(const SNBGFile& record, CNBSMetaDataTreeNode& parent) = 0;
  // The safe's node, created with its Root node unless |find_only|.
  CNBSMetaDataTreeNode* GetSafeNode(const Stringic& safe, bool find_only);
  // |node| becomes its child |name| when there is one.
  static bool FindChild(CNBSMetaDataTreeNode*& node, const MuscleString& name);

 private:
  std::map<Stringic, std::unique_ptr<CNBSMetaDataTreeNode>, StringicNoCaseLess> m_safeNodes;
};

class CNBSTreeMetaDataCache : public CNBSTreeMetaDataCacheBase {
 public:
  CNBSTreeMetaDataCache(uint32_t period_seconds, NBSCacheLogNames names);
  ~CNBSTreeMetaDataCache() override;

#include "nimbraserver/caches/NBSFilesCacheOverrides.inc"

 protected:
  void AddChildEntry(const SNBGFile& record, CNBSMetaDataTreeNode& parent) override;

 private:
  // The caller holds the lock. The node of |path|: of an entry (its last component is the
  // entry's own name), or with |of_folder| of a folder (where a last component Root is the root
  // too, as every other one is).
  CNBSMetaDataTreeNode* FindNode(const Stringic& safe, const MuscleString& path, bool find_only,
                                 bool of_folder);
  // Stores |record| below its folder; |inout_hint| is the parent used last (with |use_hint|).
  void InsertFile(const SNBGFile& record, CNBSMetaDataTreeNode*& inout_hint, bool use_hint);
  int CollectListing(const CNBSMetaDataTreeNode& node, int files_level, int folders_level,
                     bool include_folder, SNBGFilesList& out, int64_t now_us) const;
  static void MarkFoldersListedRecursively(CNBSMetaDataTreeNode& node, int level);
};

#endif  // NIMBRASERVER_CACHES_CNBSTREEMETADATACACHE_H_
