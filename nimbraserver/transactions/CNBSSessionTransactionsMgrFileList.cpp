// The transactions that read what a safe holds, written by hand: the files of a folder, the
// folders of a safe and the searches. Each runs one operation of nimbraserver/operations; the
// lists and the extended search may join an open bundle, the lists offer the files cache their
// result, the plain search refuses a bundle.
//
// Not in this build: the answers from the files metadata cache (the lists always ask the
// vault), the search's file-category names turned into ids, and the re-run of a satellite's
// search through the master vault.
#include "nimbraserver/transactions/CNBSTransactionEntry.h"

namespace {
using Shape = TransactionShape;
}  // namespace

int CNBSSessionTransactionsMgr::FilesList(const SNBGFilesListParms& request,
                                          SNBGFilesList& result) {
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCFilesList, -1>(
      *this, "FilesList", request, result);
}

int CNBSSessionTransactionsMgr::FoldersList(const SNBGFoldersListParms& request,
                                            SNBGFilesList& result) {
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
