// The transactions that change one file or folder of a safe, and the file details with the
// answers built on them (does a file exist, the details of a file found by a search), written
// by hand. Each write runs one operation of nimbraserver/operations; those that the table of
// INBSessionTransactions.def marks as refusing a bundle answer NBSTM601E while one is open.

#include <cstring>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"
#include "nimbraserver/transactions/NBSTransactionHelpers.h"

namespace {

using Shape = TransactionShape;
using Entry = CNBSTransactionEntry;

// The vault's answer for an object it does not hold.
constexpr char kNoSuchObject[] = "QELTS055E";

bool SameNoCase(CNBGI18NString& a, CNBGI18NString& b) {
  return Stringic(a.GetAscii()).EqualsNoCase(MuscleString(b.GetAscii()));
}

template <typename Req>
CNBGVaultFileName FilePathOf(Req& r) {
  return NBSJoinVaultPath(NBSNarrow(r.GetFolderI18N()), NBSNarrow(r.GetFileNameI18N()));
}

// The transactions whose file the cache stores, or drops, after the run.
template <Shape kShape, typename Op, typename Req>
int RunFileUpdate(CNBSSessionTransactionsMgr& m, const char* name, const Req& request,
                  SNBGFile& result) {
  return Entry::RunAround<kShape, Op>(
      m, name, request, result, [](CNBSSessionTransactionsMgr&, Req&) { return 0; },
      [&](CNBSSessionTransactionsMgr& mgr, Op& op, Req& copy, int rc, int) {
        mgr.UpdateMDCOnFileTransaction(
            result, NBSNarrowSafe(copy.GetSafeNameI18N()), NBSNarrow(copy.GetFolderI18N()),
            NBSNarrow(copy.GetFileNameI18N()), rc, op.GetCacheUpdateSequence());
        return rc;
      });
}

}  // namespace

int CNBSSessionTransactionsMgr::FileUnlock(const SNBGFileUnlockParms& request, SNBGFile& result) {
  return RunFileUpdate<Shape::kPlain, CNBSTSSVCFileUnlock>(*this, "FileUnlock", request, result);
}

int CNBSSessionTransactionsMgr::FileLock(const SNBGFileLockParms& request, SNBGFile& result) {
  return RunFileUpdate<Shape::kPlain, CNBSTSSVCFileLock>(*this, "FileLock", request, result);
}

int CNBSSessionTransactionsMgr::FileUndelete(const SNBGFileUndeleteParms& request,
                                             SNBGFile& result) {
  return Entry::RunAround<Shape::kRefuses, CNBSTSSVCFileUndelete>(
      *this, "FileUndelete", request, result,
      [](CNBSSessionTransactionsMgr& m, SNBGFileUndeleteParms& copy) {
        const bool marked =
            m.SetDirtyMark(NBSNarrowSafe(copy.GetSafeNameI18N()), FilePathOf(copy));
        return NBSReleaseAtEnd(
            [&m, &copy, marked] { m.ReleaseDirtyMarkOnFileUndelete(copy, marked); });
      },
      [&](CNBSSessionTransactionsMgr& m, CNBSTSSVCFileUndelete& op, SNBGFileUndeleteParms& copy,
          int rc, const auto&) {
        m.UpdateMDCOnFileTransaction(
            result, NBSNarrowSafe(copy.GetSafeNameI18N()), NBSNarrow(copy.GetFolderI18N()),
            NBSNarrow(copy.GetFileNameI18N()), rc, op.GetCacheUpdateSequence());
        return rc;
      });
}

int CNBSSessionTransactionsMgr::FileResetAccessMark(const SNBGFileResetAccessMarkParms& request,
                                                    SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<Shape::kRefuses, kLogSafe, CNBSTSSVCFileResetAcessMark, -1>(
      *this, "FileResetAccessMark", request, result);
}

int CNBSSessionTransactionsMgr::FileSetCIFSAttributes(const SNBGFileSetCIFSAttributesParms& request,
                                                      SNBGFile& result) {
  return Entry::RunAround<Shape::kRefuses, CNBSTSSVCFileSetCIFSAttributes>(
      *this, "FileSetCIFSAttributes", request, result,
      [](CNBSSessionTransactionsMgr&, SNBGFileSetCIFSAttributesParms&) { return 0; },
      [&](CNBSSessionTransactionsMgr& m, CNBSTSSVCFileSetCIFSAttributes& op,
          SNBGFileSetCIFSAttributesParms& copy, int rc, int) {
        m.UpdateMDCOnFileTransaction(result, copy.SafeName, copy.Folder, copy.FileName, rc,
                                     op.GetCacheUpdateSequence());
        return rc;
      });
}

// The files cache answers for a file whose path is valid when deleted folders and files are
// skipped; 1 for a file it knows as deleted.
int CNBSSessionTransactionsMgr::FileDetails(const SNBGFileDetailsParms& request, SNBGFile& result) {
  SNBGFileDetailsParms r;
  r = request;
  const Stringic safe = NBSNarrowSafe(r.GetSafeNameI18N());
  m_logSafeName = safe;
  if (const int rc = RefuseInBundle("FileDetails"); rc != 0) {
    return rc;
  }
  const bool skip_deleted = r.HideDeletedFolders && r.HideDeletedFiles;
  const CNBGVaultFileName path = FilePathOf(r);
  if (path.IsValidPath() && skip_deleted && UseFilesMDC(safe) &&
      GetFileDetailsFromMDC(safe, path, NBSNarrow(r.GetFileTableNameI18N()), result)) {
    Log(__LINE__, 16, "FileDetails: Data retrieved from MDC.");
    if (r.HideDeletedFiles && result.DeletionDate != 0) {
      Log(__LINE__, 16, "FileDetails: file is marked as deleted, and bSkipDeletedFiles is true");
      return 1;
    }
    return 0;
  }
  return Entry::RunAround<Shape::kRefuses, CNBSTSSVCFileDetails>(
      *this, "FileDetails", request, result,
      [](CNBSSessionTransactionsMgr&, SNBGFileDetailsParms&) { return 0; },
      [&](CNBSSessionTransactionsMgr& m, CNBSTSSVCFileDetails& op, SNBGFileDetailsParms& copy,
          int rc, int) {
        if (skip_deleted) {
          m.UpdateMDCOnFileTransaction(
              result, NBSNarrowSafe(copy.GetSafeNameI18N()), NBSNarrow(copy.GetFolderI18N()),
              NBSNarrow(copy.GetFileNameI18N()), rc, op.GetCacheUpdateSequence());
        }
        return rc;
      });
}

int CNBSSessionTransactionsMgr::FileMove(const SNBGFileMoveParms& request, SNBGFile& result) {
  return Entry::RunAround<Shape::kPlain, CNBSTSSVCFileMove>(
      *this, "FileMove", request, result,
      [](CNBSSessionTransactionsMgr& m, SNBGFileMoveParms& copy) {
        const bool marked =
            m.SetDirtyMarks(NBSNarrowSafe(copy.GetSafeNameI18N()), FilePathOf(copy),
                            NBSJoinVaultPath(NBSNarrow(copy.GetNewFolderI18N()),
                                             NBSNarrow(copy.GetNewFileNameI18N())));
        return NBSReleaseAtEnd(
            [&m, &copy, marked] { m.ReleaseDirtyMarksOnFileMove(copy, marked); });
      },
      [](CNBSSessionTransactionsMgr&, CNBSTSSVCFileMove& op, SNBGFileMoveParms&, int rc,
         const auto&) {
        (void)op.UpdateMetaDataCache();
        return rc;
      });
}

int CNBSSessionTransactionsMgr::FileByteLevelLock(const SNBGFileByteLevelLockParms& request,
                                                  SNBGFile& result) {
  return CNBSTransactionEntry::Run<Shape::kRefuses, kLogSafe, CNBSTSSVCFileByteLevelLock, -1>(
      *this, "FileByteLevelLock", request, result);
}

int CNBSSessionTransactionsMgr::FileDelete(const SNBGFileDeleteParms& request, SNBGFile& result) {
  return Entry::RunAround<Shape::kPlain, CNBSTSSVCFileDelete>(
      *this, "FileDelete", request, result,
      [](CNBSSessionTransactionsMgr& m, SNBGFileDeleteParms& copy) {
        const bool marked =
            m.SetDirtyMark(NBSNarrowSafe(copy.GetSafeNameI18N()), FilePathOf(copy));
        return NBSReleaseAtEnd(
            [&m, &copy, marked] { m.ReleaseDirtyMarkOnFileDelete(copy, marked); });
      },
      [](CNBSSessionTransactionsMgr&, CNBSTSSVCFileDelete& op, SNBGFileDeleteParms&, int rc,
         const auto&) {
        (void)op.UpdateMetaDataCache();
        return rc;
      });
}

int CNBSSessionTransactionsMgr::FolderAdd(const SNBGFolderAddParms& request,
                                          SNBGSessionTransactionGenericResult& result) {
  return Entry::RunAround<Shape::kPlain, CNBSTSSVCFolderAdd>(
      *this, "FolderAdd", request, result,
      [](CNBSSessionTransactionsMgr& m, SNBGFolderAddParms& copy) {
        const bool marked = m.SetDirtyMark(copy.SafeName, copy.Folder);
        return NBSReleaseAtEnd([&m, &copy, marked] { m.ReleaseDirtyMarkOnFolder(copy, marked); });
      },
      [](CNBSSessionTransactionsMgr&, CNBSTSSVCFolderAdd& op, SNBGFolderAddParms&, int rc,
         const auto&) {
        (void)op.UpdateMetaDataCache();
        return rc;
      });
}

int CNBSSessionTransactionsMgr::FolderDel(const SNBGFolderDelParms& request,
                                          SNBGSessionTransactionGenericResult& result) {
  return Entry::RunAround<Shape::kPlain, CNBSTSSVCFolderDel>(
      *this, "FolderDel", request, result,
      [](CNBSSessionTransactionsMgr& m, SNBGFolderDelParms& copy) {
        const bool marked = m.SetDirtyMark(copy.SafeName, copy.Folder);
        return NBSReleaseAtEnd([&m, &copy, marked] { m.ReleaseDirtyMarkOnFolder(copy, marked); });
      },
      [](CNBSSessionTransactionsMgr&, CNBSTSSVCFolderDel& op, SNBGFolderDelParms&, int rc,
         const auto&) {
        (void)op.UpdateMetaDataCache();
        return rc;
      });
}

int CNBSSessionTransactionsMgr::FolderRename(const SNBGFolderRenameParms& request,
                                             SNBGSessionTransactionGenericResult& result) {
  return Entry::RunAround<Shape::kPlain, CNBSTSSVCFolderRename>(
      *this, "FolderRename", request, result,
      [](CNBSSessionTransactionsMgr& m, SNBGFolderRenameParms& copy) {
        const bool marked =
            m.SetDirtyMarks(NBSNarrowSafe(copy.GetSafeNameI18N()),
                            NBSNarrow(copy.GetFolderI18N()), NBSNarrow(copy.GetNewNameI18N()));
        return NBSReleaseAtEnd(
            [&m, &copy, marked] { m.ReleaseDirtyMarksOnFolderRename(copy, marked); });
      },
      [](CNBSSessionTransactionsMgr&, CNBSTSSVCFolderRename& op, SNBGFolderRenameParms&, int rc,
         const auto&) {
        (void)op.UpdateMetaDataCache();
        return rc;
      });
}

int CNBSSessionTransactionsMgr::FolderMove(const SNBGFolderMoveParms& request,
                                           SNBGSessionTransactionGenericResult& result) {
  return Entry::RunAround<Shape::kPlain, CNBSTSSVCFolderMove>(
      *this, "FolderMove", request, result,
      [](CNBSSessionTransactionsMgr& m, SNBGFolderMoveParms& copy) {
        const bool marked = m.SetDirtyMarks(NBSNarrowSafe(copy.GetSafeNameI18N()),
                                            NBSNarrow(copy.GetFolderI18N()),
                                            NBSNarrow(copy.GetNewLocationI18N()));
        return NBSReleaseAtEnd(
            [&m, &copy, marked] { m.ReleaseDirtyMarksOnFolderMove(copy, marked); });
      },
      [](CNBSSessionTransactionsMgr&, CNBSTSSVCFolderMove& op, SNBGFolderMoveParms&, int rc,
         const auto&) {
        (void)op.UpdateMetaDataCache();
        return rc;
      });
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
  const Stringic safe = NBSNarrowSafe(r.GetSafeNameI18N());
  const CNBGVaultFileName path = FilePathOf(r);
  if (path.IsValidPath() && r.HideDeletedFolders && r.HideDeletedFiles && UseFilesMDC(safe) &&
      GetFileDetailsEXFromMDC(safe, path, NBSNarrow(r.GetFileTableNameI18N()), result)) {
    Log(__LINE__, 16, "FileDetailsEX: Data retrieved from MDC.");
    found = true;
    if (r.HideDeletedFiles && result.File.DeletionDate != 0) {
      Log(__LINE__, 16,
          "FileDetailsExInternal: file is marked as deleted, and bSkipDeletedFiles is true");
      found = false;
    }
    return 0;
  }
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
