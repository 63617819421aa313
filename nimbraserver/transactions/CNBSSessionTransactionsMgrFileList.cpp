// The transactions that read what a safe holds, written by hand: the files of a folder, the
// folders of a safe and the searches. Each runs one operation of nimbraserver/operations; the
// lists and the extended search may join an open bundle, the lists offer the files cache their
// result, the plain search refuses a bundle.
//
// Not in this build: the search's file-category names turned into ids, and the re-run of a
// satellite's search through the master vault.
#include "nimbraserver/agent/INBSSessionCaches.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"

namespace {

using Shape = TransactionShape;

// The files cache's levels below a listed folder for FilesList's SubFolders mode: 0 none, 1
// every level, 2 the direct sub-folders; any other mode none.
int FoldersLevelOf(int32_t subfolders) {
  switch (subfolders) {
    case 1:
      return 2;
    case 2:
      return 1;
    default:
      return 0;
  }
}
}  // namespace

// The files cache answers a listing of a well-formed folder that skips deleted entries; a flat
// cache never lists, so the vault answers then.
int CNBSSessionTransactionsMgr::FilesList(const SNBGFilesListParms& request,
                                          SNBGFilesList& result) {
  const Stringic safe(request.SafeName);
  m_logSafeName = safe;
  if (request.Folder.MuscleString::IsValidPath(true) && request.HideDeletedFolders &&
      request.HideDeletedFiles && UseFilesMDC(safe)) {
    if (INBSMetaDataCache* cache = GetFilesCache();
        cache != nullptr &&
        cache->GetNodeListing(safe, request.Folder, 1, FoldersLevelOf(request.SubFolders), false,
                              result) >= 0) {
      Log(__LINE__, 16, "FilesList: Data retrieved from MDC.");
      return 0;
    }
  }
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCFilesList, -1>(
      *this, "FilesList", request, result);
}

int CNBSSessionTransactionsMgr::FoldersList(const SNBGFoldersListParms& request,
                                            SNBGFilesList& result) {
  const Stringic safe(request.SafeName);
  m_logSafeName = safe;
  if (!request.Preferred && request.HideDeletedFolders && UseFilesMDC(safe)) {
    if (INBSMetaDataCache* cache = GetFilesCache();
        cache != nullptr &&
        cache->GetNodeListing(safe, CNBGVaultFileName("Root"), 0, 2, true, result) >= 0) {
      Log(__LINE__, 16, "FoldersList: Data retrieved from MDC.");
      return 0;
    }
  }
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCFoldersList, -1>(
      *this, "FoldersList", request, result);
}

int CNBSSessionTransactionsMgr::FindFiles(const SNBGFindFilesParms& request,
                                          SNBGFilesList& result) {
  return CNBSTransactionEntry::Run<Shape::kRefuses, kLogSafe, CNBSTSSVCFindFiles, -1>(
      *this, "FindFiles", request, result);
}

int CNBSSessionTransactionsMgr::FindFilesEX(const SNBGFindFilesParms& request,
                                            SNBGFilesListEX& result) {
  return CNBSTransactionEntry::Run<Shape::kPlain, kLogSafe, CNBSTSSVCFindFilesEx, -1>(
      *this, "FindFilesEX", request, result);
}
