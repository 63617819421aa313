// The transactions that change one file or folder of a safe, and the file details with the
// answers built on them (does a file exist, the details of a file found by a search), written
// by hand. Each write runs one operation of nimbraserver/operations; those that the table of
// INBSessionTransactions.def marks as refusing a bundle answer NBSTM601E while one is open.
#include <cstring>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"

namespace {

using Shape = TransactionShape;

// The vault's answer for an object it does not hold.
constexpr char kNoSuchObject[] = "QELTS055E";

bool SameNoCase(CNBGI18NString& a, CNBGI18NString& b) {
  return Stringic(a.GetAscii()).EqualsNoCase(MuscleString(b.GetAscii()));
}

}  // namespace

int CNBSSessionTransactionsMgr::FileUnlock(const SNBGFileUnlockParms& request, SNBGFile& result) {
  return CNBSTransactionEntry::Run<Shape::kPlain, kLogSafe, CNBSTSSVCFileUnlock, -1>(
      *this, "FileUnlock", request, result);
}

int CNBSSessionTransactionsMgr::FileLock(const SNBGFileLockParms& request, SNBGFile& result) {
  return CNBSTransactionEntry::Run<Shape::kPlain, kLogSafe, CNBSTSSVCFileLock, -1>(
      *this, "FileLock", request, result);
}

int CNBSSessionTransactionsMgr::FileUndelete(const SNBGFileUndeleteParms& request,
                                             SNBGFile& result) {
  return CNBSTransactionEntry::Run<Shape::kRefuses, kLogSafe, CNBSTSSVCFileUndelete, -1>(
      *this, "FileUndelete", request, result);
}

int CNBSSessionTransactionsMgr::FileResetAccessMark(const SNBGFileResetAccessMarkParms& request,
                                                    SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<Shape::kRefuses, kLogSafe, CNBSTSSVCFileResetAcessMark, -1>(
      *this, "FileResetAccessMark", request, result);
}

int CNBSSessionTransactionsMgr::FileSetCIFSAttributes(const SNBGFileSetCIFSAttributesParms& request,
                                                      SNBGFile& result) {
  return CNBSTransactionEntry::Run<Shape::kRefuses, kLogSafe, CNBSTSSVCFileSetCIFSAttributes, -1>(
      *this, "FileSetCIFSAttributes", request, result);
}

int CNBSSessionTransactionsMgr::FileDetails(const SNBGFileDetailsParms& request, SNBGFile& result) {
  return CNBSTransactionEntry::Run<Shape::kRefuses, kLogSafe, CNBSTSSVCFileDetails, -1>(
      *this, "FileDetails", request, result);
}

int CNBSSessionTransactionsMgr::FileMove(const SNBGFileMoveParms& request, SNBGFile& result) {
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCFileMove, -1>(
      *this, "FileMove", request, result);
}

int CNBSSessionTransactionsMgr::FileByteLevelLock(const SNBGFileByteLevelLockParms& request,
                                                  SNBGFile& result) {
  return CNBSTransactionEntry::Run<Shape::kRefuses, kLogSafe, CNBSTSSVCFileByteLevelLock, -1>(
      *this, "FileByteLevelLock", request, result);
}

int CNBSSessionTransactionsMgr::FileDelete(const SNBGFileDeleteParms& request, SNBGFile& result) {
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCFileDelete, -1>(
      *this, "FileDelete", request, result);
}

int CNBSSessionTransactionsMgr::FolderAdd(const SNBGFolderAddParms& request,
                                          SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCFolderAdd, -1>(
      *this, "FolderAdd", request, result);
}

int CNBSSessionTransactionsMgr::FolderDel(const SNBGFolderDelParms& request,
                                          SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCFolderDel, -1>(
      *this, "FolderDel", request, result);
}

int CNBSSessionTransactionsMgr::FolderRename(const SNBGFolderRenameParms& request,
                                             SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCFolderRename, -1>(
      *this, "FolderRename", request, result);
}

int CNBSSessionTransactionsMgr::FolderMove(const SNBGFolderMoveParms& request,
                                           SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCFolderMove, -1>(
      *this, "FolderMove", request, result);
}

// The vault's "no such object" is a negative answer, not a failure: it is ignored for the
// instance's log and both flags stay 0.
int CNBSSessionTransactionsMgr::DoesFileExist(const SNBGFileDetailsParms& request,
                                              SNBGFileExistResult& result) {
  m_logSafeName = CNBSTransactionEntry::SafeNameOf(const_cast<SNBGFileDetailsParms&>(request));
  if (const int rc = RefuseInBundle("DoesFileExist"); rc != 0) {
    return rc;
  }
  GetSessionInstance().AddIgnoredMessage(MuscleString(kNoSuchObject));
  result.bFolderExists = false;
  result.bFileExists = false;
  Log(__LINE__, 2, "DoesFileExist: Generate FileDetails.");
  SNBGFile file;
  const int rc = FileDetails(request, file);
  if (rc == 0) {
    result.bFolderExists = true;
    result.bFileExists = true;
    return 0;
  }
  const char* code = CNBGError::Current().GetLastErrorCodeOf("QEL");
  if (code != nullptr && std::strcmp(code, kNoSuchObject) == 0) {
    return 0;
  }
  if (rc == 1) {  // the file is known as deleted
    result.bFolderExists = true;
    return 0;
  }
  return rc;
}

// The details of a file found by a search: the first file of the request's folder with the
// request's name (and version, when a file table is given) that is not deleted when deleted
// files are skipped.
int CNBSSessionTransactionsMgr::FileDetailsExInternal(const SNBGFileDetailsParms& request,
                                                      SNBGFileEX& result, bool& found) {
  found = false;
  SNBGFileDetailsParms r;
  r = request;
  SNBGFindFilesParms find;
  find.SafeNameI18N.Assign(r.GetSafeNameI18N());
  find.FolderI18N.Assign(r.GetFolderI18N());
  find.FilePatternI18N.Assign(r.GetFileNameI18N());
  find.FindTopVersion = r.GetFileTableNameI18N().IsEmpty();
  Log(__LINE__, 2, "FileDetailsEX: Generate FindFilesEX.");
  SNBGFilesListEX list;
  const int rc = FindFilesEX(find, list);
  if (rc != 0) {
    return rc;
  }
  for (SNBGFileEX* candidate : list.FileEXs) {
    SNBGFile& file = candidate->File;
    CNBGI18NString folder;
    folder.AssignAscii(file.Path.Cstr());
    if (!SameNoCase(file.FileName, r.GetFileNameI18N()) || !SameNoCase(folder, r.GetFolderI18N())) {
      continue;
    }
    if (!r.GetFileTableNameI18N().IsEmpty() &&
        !SameNoCase(file.FileTableName, r.GetFileTableNameI18N())) {
      continue;
    }
    if (r.HideDeletedFiles && !file.DeletedBy.IsEmpty()) {
      continue;
    }
    result = *candidate;
    found = true;
    break;
  }
  return 0;
}

int CNBSSessionTransactionsMgr::DoesFileExistEX(const SNBGFileDetailsParms& request,
                                                SNBGFileExistEXResult& result) {
  m_logSafeName = CNBSTransactionEntry::SafeNameOf(const_cast<SNBGFileDetailsParms&>(request));
  if (const int rc = RefuseInBundle("DoesFileExistEX"); rc != 0) {
    return rc;
  }
  result.bFileExists = false;
  Log(__LINE__, 2, "DoesFileExistEX: Generate FileDetailsEX.");
  SNBGFileEX file;
  bool found = false;
  const int rc = FileDetailsExInternal(request, file, found);
  result.bFileExists = found && rc == 0;
  return rc;
}

int CNBSSessionTransactionsMgr::FileDetailsEX(const SNBGFileDetailsParms& request,
                                              SNBGFileEX& result) {
  m_logSafeName = CNBSTransactionEntry::SafeNameOf(const_cast<SNBGFileDetailsParms&>(request));
  if (const int rc = RefuseInBundle("FileDetailsEX"); rc != 0) {
    return rc;
  }
  bool found = false;
  const int rc = FileDetailsExInternal(request, result, found);
  if (found || rc != 0) {
    return rc;
  }
  SNBGFileDetailsParms r;
  r = request;
  return Record(__LINE__, "NBSTM004E", r.GetFileNameI18N().GetAscii(),
                r.GetSafeNameI18N().GetAscii());
}
