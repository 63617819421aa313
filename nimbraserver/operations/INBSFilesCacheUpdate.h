// INBSFilesCacheUpdate: what the file and folder operations tell the session's files metadata
// cache after a successful run (the transactions manager's cache routines). The operation hands
// over the names of its request (local-code-page texts, as CNBGVaultFileName) and its result
// records; the routine takes the operation's update sequence (CNBSTSSVC::GetCacheUpdateSequence)
// and calls the cache. Every routine returns 0 whatever the cache does, and does nothing when
// the session has no files cache. A manager without caches gives no such object
// (INBSOperationHost::GetFilesCacheUpdate returns null) and the operations then update nothing.
//
//   int CNBSTSSVCFileDelete::UpdateMetaDataCache() {
//     if (GetResultCode() != 0) return -1;
//     if (INBSFilesCacheUpdate* cache = GetHost().GetFilesCacheUpdate())
//       (void)cache->MDCFileDeleted(*this, safe, folder, name);
//     return 0;
//   }
#ifndef NIMBRASERVER_OPERATIONS_INBSFILESCACHEUPDATE_H_
#define NIMBRASERVER_OPERATIONS_INBSFILESCACHEUPDATE_H_

#include <cstdint>

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/Stringic.h"

class CNBSTSSVC;
struct SNBGFile;
struct SNBGFileCategory;
struct SNBGFilesList;

class INBSFilesCacheUpdate {
 public:
  virtual ~INBSFilesCacheUpdate() = default;
  // FileDelete: RemoveEntry (safe, folder, name).
  virtual int MDCFileDeleted(const CNBSTSSVC& operation, const Stringic& safe,
                             const CNBGVaultFileName& folder, const CNBGVaultFileName& name) = 0;
  // FileMove: MoveEntry (safe, folder, name, the moved record from the reply).
  virtual int MDCFileMoved(const CNBSTSSVC& operation, const Stringic& safe,
                           const CNBGVaultFileName& folder, const CNBGVaultFileName& name,
                           const SNBGFile& moved) = 0;
  // FilesList: RefreshNodeByFilesList (list, folder, 1, folders level); the folders level is
  // 0 for subfolders mode 0, 2 for mode 1, 1 for mode 2 and 0 for any other mode.
  virtual int MDCFilesListed(const CNBSTSSVC& operation, const SNBGFilesList& list,
                             const CNBGVaultFileName& folder, int32_t subfolders_mode) = 0;
  // FoldersList: only when |preferred| is false and |hide_deleted_folders| is true,
  // RefreshNodeByFilesList (list, "Root", 0, 2).
  virtual int MDCFoldersListed(const CNBSTSSVC& operation, const SNBGFilesList& list,
                               bool preferred, bool hide_deleted_folders) = 0;
  // FolderAdd: SetEntry (safe, folder).
  virtual int MDCFolderAdded(const CNBSTSSVC& operation, const Stringic& safe,
                             const CNBGVaultFileName& folder) = 0;
  // FolderDel: RemoveEntry (safe, folder), with everything the cache holds below the folder.
  virtual int MDCFolderDeleted(const CNBSTSSVC& operation, const Stringic& safe,
                               const CNBGVaultFileName& folder) = 0;
  // FolderMove: the folder (parent\name) moves into |new_location| under its own name.
  virtual int MDCFolderMoved(const CNBSTSSVC& operation, const Stringic& safe,
                             const CNBGVaultFileName& folder,
                             const CNBGVaultFileName& new_location) = 0;
  // FolderRename: the folder becomes |new_path| (its parent and new name split at the last
  // backslash).
  virtual int MDCFolderRenamed(const CNBSTSSVC& operation, const Stringic& safe,
                               const CNBGVaultFileName& folder,
                               const CNBGVaultFileName& new_path) = 0;
  // FileAddUpdateCategory (|update| false: add, true: update) and FileDeleteCategory:
  // DataExFileCategoryAction (safe, folder, name, no file table name, action 0, 1 or 2).
  virtual int MDCFileCategoryAdded(const Stringic& safe, const CNBGVaultFileName& folder,
                                   const CNBGVaultFileName& name,
                                   const SNBGFileCategory& category) = 0;
  virtual int MDCFileCategoryUpdated(const Stringic& safe, const CNBGVaultFileName& folder,
                                     const CNBGVaultFileName& name,
                                     const SNBGFileCategory& category) = 0;
  virtual int MDCFileCategoryDeleted(const Stringic& safe, const CNBGVaultFileName& folder,
                                     const CNBGVaultFileName& name,
                                     const SNBGFileCategory& category) = 0;
  // ValidateObjectContent, and any operation that returns one file record: SetEntry (record).
  virtual int MDCObjectContentValidated(const CNBSTSSVC& operation, const SNBGFile& record) = 0;
};

#endif  // NIMBRASERVER_OPERATIONS_INBSFILESCACHEUPDATE_H_
