// The manager's side of the session's metadata caches: whether a transaction may answer from
// them, the reads that the cache-first transactions try before the vault, the updates that the
// operations and transactions make after a successful run, the dirty marks around the writes on
// files and folders, and the result cache of the local bridge. A missing cache is never an
// error: reads fall back to the vault and updates are skipped.
#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"
#include "nimbraserver/transactions/NBSTransactionHelpers.h"

namespace {

// AccessLevel bit that lets the files cache serve a safe for the user.
constexpr int32_t kAccessListFiles = 0x400;

// The request's switch that allows an answer from the result cache / the storing of a result.
template <typename Req, typename Res, typename UseFlag>
int CachedGet(CNBSSessionInstance& instance, const char* key, const Req& request,
              Res& out_result, UseFlag use) {
  if constexpr (NBSComplete<Req> && NBSComplete<Res>) {
    if (!use(request)) {
      return -1;
    }
    Req probe;
    probe = request;
    const bool hit = instance.GetSession()->FindCachedResult(
        MuscleString(key), probe,
        [&](SNBGBase& stored) { out_result = static_cast<Res&>(stored); });
    return hit ? 0 : -1;
  } else {
    NBSUnused(instance, key, request, out_result, use);
    return -1;
  }
}

template <typename Req, typename Res, typename StoreFlag>
void CachedPut(CNBSSessionInstance& instance, const char* key, const Req& request,
               const Res& result, StoreFlag store) {
  if constexpr (NBSComplete<Req> && NBSComplete<Res>) {
    if (!store(request)) {
      return;
    }
    auto request_copy = std::make_unique<Req>();
    *request_copy = request;
    auto result_copy = std::make_unique<Res>();
    *result_copy = result;
    instance.GetSession()->AddCachedResult(
        new CNBSCachedTSSVC(MuscleString(key), std::move(request_copy), std::move(result_copy),
                            CNBSSession::Now().GetSeconds64()));
  } else {
    NBSUnused(instance, key, request, result, store);
  }
}

}  // namespace

// ---- Decisions ----

bool CNBSSessionTransactionsMgr::UseFilesMDC(const Stringic& safe_name) {
  const char* refusal = nullptr;
  if (!m_instance->UseMetaDataCache()) {
    refusal = "Transaction will not use MDCFiles, because the session option UseMetaDataCache is "
              "off.";
  } else if (m_instance->DontUseFilesMetaDataCache()) {
    refusal = "Transaction will not use MDCFiles, because the session option "
              "SessionDontUseFilesMetaDataCache is on.";
  } else if (IsBundleOpen()) {
    refusal = "Transaction will not use MDCFiles, because bundle is started.";
  } else if (m_instance->IsMDCDisabledOnce() || m_instance->IsFilesMDCDisabledOnce()) {
    refusal = "Transaction will not use MDCFiles, because it's disabled once.";
  } else if (!m_instance->IsLoggedOn()) {
    refusal = "Transaction will not use MDCFiles, because user is not logged on.";
  } else if (!m_instance->IsAgentLoggedOn()) {
    refusal = "Transaction will not use MDCFiles, because Agent user is not logged on.";
  }
  if (refusal != nullptr) {
    Log(__LINE__, 16, "%s", refusal);
    return false;
  }
  if (!IsUserOwnerSafeForFilesList(safe_name)) {
    Log(__LINE__, 16,
        "Transaction will not use MDCFiles, because user is not an owner of this safe [%s].",
        safe_name.Cstr());
    return false;
  }
  return true;
}

bool CNBSSessionTransactionsMgr::UseSafesMDC() {
  const char* refusal = nullptr;
  if (!m_instance->UseMetaDataCache()) {
    refusal = "Transaction will not use MDCSafes, because the session option UseMetaDataCache is "
              "off.";
  } else if (IsBundleOpen()) {
    refusal = "Transaction will not use MDCSafes, because bundle is started.";
  } else if (m_instance->IsMDCDisabledOnce()) {
    refusal = "Transaction will not use MDCSafes, because it's disabled once.";
  } else if (!m_instance->IsLoggedOn()) {
    refusal = "Transaction will not use MDCSafes, because user is not logged on.";
  } else if (!m_instance->IsAgentLoggedOn()) {
    refusal = "Transaction will not use MDCSafes, because Agent user is not logged on.";
  } else if (!m_instance->AttachSafesCache()) {
    refusal = "Transaction will not use MDCSafes, because it's off.";
  } else if (!PrepareSafesCache()) {
    refusal = "Transaction will not use MDCSafes, because MDCSafesUserPersonal is off.";
  }
  if (refusal != nullptr) {
    Log(__LINE__, 16, "%s", refusal);
    return false;
  }
  return true;
}

bool CNBSSessionTransactionsMgr::PrepareSafesCache() {
  INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
  if (personal == nullptr) {
    return false;
  }
  if (personal->IsSafesListValid()) {
    return true;
  }
  Log(__LINE__, 16, "Generate SafesList, because MDCSafesUserPersonal is missing.");
  SNBGSafesListParms parms;
  SNBGSafesList list;
  if (RunSafesListForCache(parms, list) != 0) {
    Log(__LINE__, 16, "Transaction will not use MDCSafes, because SafesList was failed.");
    return false;
  }
  if (!personal->IsSafesListValid()) {
    Log(__LINE__, 16, "Transaction will not use MDCSafes, because of a bug.");
    return false;
  }
  return true;
}

bool CNBSSessionTransactionsMgr::ShouldUpdateMDC(bool for_bundle) {
  if (!m_instance->UseMetaDataCache()) {
    Log(__LINE__, 16,
        "Transaction will not update MDC, because the session option UseMetaDataCache is off.");
    return false;
  }
  if (for_bundle || !IsBundleOpen()) {
    return true;
  }
  Log(__LINE__, 16,
      "Transaction will not update MDC, because bundle was started. (MDC Update will occur in "
      "BundleExecute.)");
  return false;
}

bool CNBSSessionTransactionsMgr::IsSafeOpenInCache(const Stringic& safe_name) {
  INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
  return personal != nullptr && personal->IsSafeOpened(safe_name);
}

bool CNBSSessionTransactionsMgr::IsUserOwnerSafeForFilesList(const Stringic& safe_name) {
  if (UseSafesMDC()) {
    SNBGSafe cached;
    INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
    if (personal != nullptr && personal->GetSafe(safe_name, cached) == 0) {
      Log(__LINE__, 16, "Data retrieved from MDC, for IsUserOwnerSafeForFilesList check.");
      return (cached.AccessLevel & kAccessListFiles) != 0;
    }
  }
  Log(__LINE__, 2, "IsUserOwnerSafeForFilesList: Generate SafesList.");
  SNBGSafesListParms all;
  SNBGSafesList safes;
  if (SafesList(all, safes) != 0) {
    return false;
  }
  SNBGSafe found;
  return FindSafeInList(safes, safe_name, found) == 0 && (found.AccessLevel & kAccessListFiles) != 0;
}

int CNBSSessionTransactionsMgr::RunSafesListForCache(const SNBGSafesListParms& parms,
                                                     SNBGSafesList& out_list) {
  SNBGSafesListParms copy;
  copy = parms;
  CNBSTransactionEntry::Stamp(*this, copy);
  auto operation = CNBSTransactionEntry::Make<CNBSTSSVCSafeList, -1>(*this, copy, out_list);
  const int rc = RunOperation(*operation);
  if (ShouldUpdateMDC(false)) {
    (void)operation->UpdateMetaDataCache();
  }
  if (IsBundleOpen()) {
    (void)operation.release();  // the open bundle holds it now
  }
  return rc;
}

INBSMetaDataCache* CNBSSessionTransactionsMgr::GetFilesCache() {
  return m_instance->GetFlatMetaDataCache();
}

INBSMetaDataCache* CNBSSessionTransactionsMgr::FilesCacheForUpdate() {
  return m_instance->GetFlatMetaDataCache();
}

// ---- Reads ----

bool CNBSSessionTransactionsMgr::GetFileDetailsFromMDC(const Stringic& safe,
                                                       const CNBGVaultFileName& path,
                                                       const CNBGVaultFileName& requested_name,
                                                       SNBGFile& out_file) {
  INBSMetaDataCache* cache = GetFilesCache();
  if (cache == nullptr || cache->GetEntry(safe, path, out_file) != 0) {
    return false;
  }
  return requested_name.Length() == 0 ||
         requested_name.EqualsNoCase(NBSNarrow(out_file.GetFileNameNarrowI18N()));
}

bool CNBSSessionTransactionsMgr::GetFileDetailsEXFromMDC(const Stringic& safe,
                                                         const CNBGVaultFileName& path,
                                                         const CNBGVaultFileName& requested_name,
                                                         SNBGFileEX& out_file) {
  INBSMetaDataCache* cache = GetFilesCache();
  if (cache == nullptr || cache->GetEntryEX(safe, path, out_file) != 0) {
    return false;
  }
  return requested_name.Length() == 0 ||
         requested_name.EqualsNoCase(NBSNarrow(out_file.File.GetFileNameNarrowI18N()));
}

int CNBSSessionTransactionsMgr::GetFileListCategoriesFromMDC(
    const SNBGFileListCategoriesParms& parms, SNBGFileCategoriesList& out_list) {
  SNBGFileListCategoriesParms copy;
  copy = parms;
  // The cache holds every category of the file; the vault alone matches a category pattern.
  if (!copy.GetCategoryNameI18N().IsEmpty()) {
    return -1;
  }
  const CNBGVaultFileName path =
      NBSJoinVaultPath(NBSNarrow(copy.GetFolderI18N()), NBSNarrow(copy.GetFileNameI18N()));
  SNBGFileEX file;
  if (!GetFileDetailsEXFromMDC(NBSNarrowSafe(copy.GetSafeNameI18N()), path, CNBGVaultFileName(),
                               file)) {
    return -1;
  }
  out_list = file.FileCategories;
  return 0;
}

int CNBSSessionTransactionsMgr::GetSafeDetailsFromMDC(const SNBGSafeDetailsParms& parms,
                                                      SNBGSafeDetails& out_details) {
  INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
  if (safes == nullptr) {
    return -1;
  }
  SNBGSafeDetailsParms copy;
  copy = parms;
  return safes->GetSafeDetails(NBSPersonalCacheOf(*m_instance),
                               CNBSTransactionEntry::SafeNameOf(copy), out_details) == 0
             ? 0
             : -1;
}

int CNBSSessionTransactionsMgr::GetSafeOneListFromMDC(const SNBGSafeOneListParms& parms,
                                                      SNBGSafe& out_safe) {
  INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
  if (personal == nullptr) {
    return -1;
  }
  SNBGSafeOneListParms copy;
  copy = parms;
  return personal->GetSafe(CNBSTransactionEntry::SafeNameOf(copy), out_safe) == 0 ? 0 : -1;
}

int CNBSSessionTransactionsMgr::GetSafesListFromMDC(const SNBGSafesListParms&,
                                                    SNBGSafesList& out_list) {
  INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
  if (personal == nullptr) {
    return -1;
  }
  return personal->GetSafesList(out_list) == 0 ? 0 : -1;
}

int CNBSSessionTransactionsMgr::CheckFileCategoriesSafe(const SNBGFileListCategoriesParms& parms) {
  SNBGFileListCategoriesParms copy;
  copy = parms;
  if (IsSafeForceFileCategories(Stringic(CNBSTransactionEntry::SafeNameOf(copy)))) {
    return 0;
  }
  return CNBGError::Current().GetLastErrorNumber();
}

// ---- Updates the transactions make ----

void CNBSSessionTransactionsMgr::UpdateMDCOnFileTransaction(const SNBGFile& file,
                                                            const Stringic& safe,
                                                            const CNBGVaultFileName& folder,
                                                            const CNBGVaultFileName& name,
                                                            int result, uint32_t sequence) {
  INBSMetaDataCache* cache = FilesCacheForUpdate();
  if (cache == nullptr) {
    return;
  }
  if (result == 0) {
    (void)cache->SetFileEntry(file, sequence);
    return;
  }
  if (result == 1 ||
      CNBGError::Current().GetLastErrorNumberOf("QEL") == CNBGMessages::CodeToNumber("QELTS053E")) {
    (void)cache->RemoveEntry(safe, folder, name, sequence);
  }
}

void CNBSSessionTransactionsMgr::UpdateMDCOnFindFilesEX(const SNBGFilesListEX& list, int result,
                                                        uint32_t sequence) {
  if (result != 0) {
    return;
  }
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    (void)cache->SetEntriesEX(list, sequence);
  }
}

// ---- Dirty marks ----

bool CNBSSessionTransactionsMgr::SetDirtyMark(const Stringic& safe,
                                              const CNBGVaultFileName& path) {
  INBSMetaDataCacheDirty* marks = DirtyMarksFor(path, path);
  if (marks == nullptr) {
    return false;
  }
  marks->SetEntry(safe, path);
  return true;
}

bool CNBSSessionTransactionsMgr::SetDirtyMarks(const Stringic& safe, const CNBGVaultFileName& first,
                                               const CNBGVaultFileName& second) {
  INBSMetaDataCacheDirty* marks = DirtyMarksFor(first, second);
  if (marks == nullptr) {
    return false;
  }
  marks->SetEntries(safe, first, second);
  return true;
}

INBSMetaDataCacheDirty* CNBSSessionTransactionsMgr::DirtyMarksFor(const CNBGVaultFileName& first,
                                                                  const CNBGVaultFileName& second) {
  if (!first.IsValidPath() || !second.IsValidPath() || !m_instance->UseMetaDataCache() ||
      IsBundleOpen()) {
    return nullptr;
  }
  return m_instance->GetMetaDataCacheDirty();
}

void CNBSSessionTransactionsMgr::ReleaseDirtyMark(const Stringic& safe,
                                                  const CNBGVaultFileName& path, bool marked) {
  if (!marked) {
    return;
  }
  if (INBSMetaDataCacheDirty* marks = m_instance->GetMetaDataCacheDirty()) {
    marks->ClearEntry(safe, path);
  }
}

void CNBSSessionTransactionsMgr::ReleaseDirtyMarks(const Stringic& safe,
                                                   const CNBGVaultFileName& first,
                                                   const CNBGVaultFileName& second, bool marked) {
  if (!marked) {
    return;
  }
  if (INBSMetaDataCacheDirty* marks = m_instance->GetMetaDataCacheDirty()) {
    marks->ClearEntries(safe, first, second);
  }
}

void CNBSSessionTransactionsMgr::ReleaseDirtyMarkOnFileDelete(const SNBGFileDeleteParms& parms,
                                                              bool marked) {
  SNBGFileDeleteParms copy;
  copy = parms;
  ReleaseDirtyMark(
      NBSNarrowSafe(copy.GetSafeNameI18N()),
      NBSJoinVaultPath(NBSNarrow(copy.GetFolderI18N()), NBSNarrow(copy.GetFileNameI18N())), marked);
}

void CNBSSessionTransactionsMgr::ReleaseDirtyMarkOnFileUndelete(
    const SNBGFileUndeleteParms& parms, bool marked) {
  SNBGFileUndeleteParms copy;
  copy = parms;
  ReleaseDirtyMark(
      NBSNarrowSafe(copy.GetSafeNameI18N()),
      NBSJoinVaultPath(NBSNarrow(copy.GetFolderI18N()), NBSNarrow(copy.GetFileNameI18N())), marked);
}

void CNBSSessionTransactionsMgr::ReleaseDirtyMarksOnFileMove(const SNBGFileMoveParms& parms,
                                                             bool marked) {
  SNBGFileMoveParms copy;
  copy = parms;
  ReleaseDirtyMarks(
      NBSNarrowSafe(copy.GetSafeNameI18N()),
      NBSJoinVaultPath(NBSNarrow(copy.GetFolderI18N()), NBSNarrow(copy.GetFileNameI18N())),
      NBSJoinVaultPath(NBSNarrow(copy.GetNewFolderI18N()), NBSNarrow(copy.GetNewFileNameI18N())),
      marked);
}

void CNBSSessionTransactionsMgr::ReleaseDirtyMarkOnFolder(const SNBGFolderAddParms& parms,
                                                          bool marked) {
  ReleaseDirtyMark(parms.SafeName, parms.Folder, marked);
}

void CNBSSessionTransactionsMgr::ReleaseDirtyMarkOnFolder(const SNBGFolderDelParms& parms,
                                                          bool marked) {
  ReleaseDirtyMark(parms.SafeName, parms.Folder, marked);
}

void CNBSSessionTransactionsMgr::ReleaseDirtyMarksOnFolderMove(const SNBGFolderMoveParms& parms,
                                                               bool marked) {
  SNBGFolderMoveParms copy;
  copy = parms;
  ReleaseDirtyMarks(NBSNarrowSafe(copy.GetSafeNameI18N()), NBSNarrow(copy.GetFolderI18N()),
                    NBSNarrow(copy.GetNewLocationI18N()), marked);
}

void CNBSSessionTransactionsMgr::ReleaseDirtyMarksOnFolderRename(const SNBGFolderRenameParms& parms,
                                                                 bool marked) {
  SNBGFolderRenameParms copy;
  copy = parms;
  ReleaseDirtyMarks(NBSNarrowSafe(copy.GetSafeNameI18N()), NBSNarrow(copy.GetFolderI18N()),
                    NBSNarrow(copy.GetNewNameI18N()), marked);
}

// ---- The safe operations' updates ----

int CNBSSessionTransactionsMgr::MDCSetSafe(SNBGSafe& safe) {
  INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
  return personal != nullptr ? personal->SetSafe(safe) : -1;
}

int CNBSSessionTransactionsMgr::MDCSetSafesList(SNBGSafesList& list) {
  INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
  if (personal == nullptr) {
    return -1;
  }
  personal->SetSafesList(list);
  return 0;
}

bool CNBSSessionTransactionsMgr::MDCTakesSafesList() {
  return m_instance->UseMetaDataCache() && NBSPersonalCacheOf(*m_instance) != nullptr;
}

bool CNBSSessionTransactionsMgr::MDCTakesSafeOwnersList() {
  return m_instance->UseMetaDataCache() && NBSSafesCacheOf(*m_instance) != nullptr;
}

int CNBSSessionTransactionsMgr::MDCSetSafeDetails(const Stringic&, SNBGSafeDetails& details) {
  INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
  return safes != nullptr ? safes->SetSafeDetails(details) : -1;
}

int CNBSSessionTransactionsMgr::MDCSetSafeOwnersList(const Stringic& safe_name,
                                                     SNBGSafeOwnersList& owners) {
  INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
  return safes != nullptr ? safes->SetSafeOwnersList(safe_name, owners) : -1;
}

int CNBSSessionTransactionsMgr::MDCSetSafeFileCategoriesList(const Stringic& safe_name,
                                                             SNBGSafeFileCategoriesList& list) {
  INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
  return safes != nullptr ? safes->SetSafeFileCategoriesList(safe_name, list) : -1;
}

int CNBSSessionTransactionsMgr::MDCAddSafeOwner(const Stringic& safe_name, SNBGSafeOwner& owner) {
  INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
  return safes != nullptr ? safes->AddSafeOwner(safe_name, owner) : -1;
}

int CNBSSessionTransactionsMgr::MDCUpdateSafeOwner(const Stringic& safe_name,
                                                   SNBGSafeOwner& owner) {
  INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
  return safes != nullptr ? safes->UpdateSafeOwner(safe_name, owner) : -1;
}

int CNBSSessionTransactionsMgr::MDCDeleteSafeOwner(const Stringic& safe_name,
                                                   CNBGI18NString& owner_name) {
  INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
  if (safes == nullptr) {
    return -1;
  }
  int rc = safes->DeleteSafeOwner(safe_name, owner_name);
  CNBGI18NString user(m_instance->GetSession()->GetUserName());
  if (CNBSSessionMgr::CompareNames(owner_name, user) == 0) {
    INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
    if (personal == nullptr || personal->RemoveSafe(safe_name) != 0) {
      rc = -1;
    }
  }
  return rc == 0 ? 0 : -1;
}

int CNBSSessionTransactionsMgr::MDCRemoveSafe(const Stringic& safe_name) {
  INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
  INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
  // Both caches are asked, also when the first one fails.
  const int from_personal = personal != nullptr ? personal->RemoveSafe(safe_name) : -1;
  const int from_shared = safes != nullptr ? safes->RemoveSafe(safe_name) : -1;
  return from_personal == 0 && from_shared == 0 ? 0 : -1;
}

int CNBSSessionTransactionsMgr::MDCInvalidateSafesList() {
  INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
  return personal != nullptr ? personal->InvalidateSafesList() : -1;
}

// ---- The file and folder operations' updates ----

int CNBSSessionTransactionsMgr::MDCFileDeleted(const CNBSTSSVC& operation, const Stringic& safe,
                                               const CNBGVaultFileName& folder,
                                               const CNBGVaultFileName& name) {
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    (void)cache->RemoveEntry(safe, folder, name, operation.GetCacheUpdateSequence());
  }
  return 0;
}

int CNBSSessionTransactionsMgr::MDCFileMoved(const CNBSTSSVC& operation, const Stringic& safe,
                                             const CNBGVaultFileName& folder,
                                             const CNBGVaultFileName& name,
                                             const SNBGFile& moved) {
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    (void)cache->MoveEntry(safe, folder, name, moved, operation.GetCacheUpdateSequence());
  }
  return 0;
}

int CNBSSessionTransactionsMgr::MDCFilesListed(const CNBSTSSVC& operation,
                                               const SNBGFilesList& list,
                                               const CNBGVaultFileName& folder,
                                               int32_t subfolders_mode) {
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    (void)cache->RefreshNodeByFilesList(list, folder, 1,
                                        NBSFoldersLevelOfSubFoldersMode(subfolders_mode),
                                        operation.GetCacheUpdateSequence());
  }
  return 0;
}

int CNBSSessionTransactionsMgr::MDCFoldersListed(const CNBSTSSVC& operation,
                                                 const SNBGFilesList& list, bool preferred,
                                                 bool hide_deleted_folders) {
  if (preferred || !hide_deleted_folders) {
    return 0;
  }
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    (void)cache->RefreshNodeByFilesList(list, CNBGVaultFileName("Root"), 0, 2,
                                        operation.GetCacheUpdateSequence());
  }
  return 0;
}

int CNBSSessionTransactionsMgr::MDCFolderAdded(const CNBSTSSVC& operation, const Stringic& safe,
                                               const CNBGVaultFileName& folder) {
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    (void)cache->SetEntry(safe, folder, operation.GetCacheUpdateSequence());
  }
  return 0;
}

int CNBSSessionTransactionsMgr::MDCFolderDeleted(const CNBSTSSVC& operation,
                                                 const Stringic& safe,
                                                 const CNBGVaultFileName& folder) {
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    (void)cache->RemoveFolder(safe, folder, operation.GetCacheUpdateSequence());
  }
  return 0;
}

namespace {

// The files cache's move of |folder| (with what lies below it) to |new_parent|\|new_name|.
void MoveFolderInCache(INBSMetaDataCache& cache, const CNBSTSSVC& operation, const Stringic& safe,
                       const CNBGVaultFileName& folder, const MuscleString& new_parent,
                       const MuscleString& new_name) {
  MuscleString parent;
  MuscleString name;
  (void)folder.SplitAtLastSeparator(parent, name);
  SNBGFile record;
  record.SafeName = safe;
  record.bDir = true;
  record.Path = CNBGVaultFileName(new_parent);
  record.FileNameNarrow = CNBGVaultFileName(new_name);
  record.FileName.AssignAscii(new_name.Cstr());
  (void)cache.MoveEntry(safe, CNBGVaultFileName(parent), CNBGVaultFileName(name), record,
                        operation.GetCacheUpdateSequence());
}

}  // namespace

int CNBSSessionTransactionsMgr::MDCFolderMoved(const CNBSTSSVC& operation, const Stringic& safe,
                                               const CNBGVaultFileName& folder,
                                               const CNBGVaultFileName& new_location) {
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    MuscleString parent;
    MuscleString name;
    (void)folder.SplitAtLastSeparator(parent, name);
    MoveFolderInCache(*cache, operation, safe, folder, new_location, name);
  }
  return 0;
}

int CNBSSessionTransactionsMgr::MDCFolderRenamed(const CNBSTSSVC& operation, const Stringic& safe,
                                                 const CNBGVaultFileName& folder,
                                                 const CNBGVaultFileName& new_path) {
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    MuscleString new_parent;
    MuscleString new_name;
    (void)new_path.SplitAtLastSeparator(new_parent, new_name);
    MoveFolderInCache(*cache, operation, safe, folder, new_parent, new_name);
  }
  return 0;
}

// The files cache's change of one file's category value: |action| 0 add, 1 update, 2 delete.
int CNBSSessionTransactionsMgr::FileCategoryCacheAction(const Stringic& safe,
                                                        const CNBGVaultFileName& folder,
                                                        const CNBGVaultFileName& name, int action,
                                                        const SNBGFileCategory& category) {
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    (void)cache->DataExFileCategoryAction(safe, folder, name, CNBGVaultFileName(), action,
                                          category);
  }
  return 0;
}

int CNBSSessionTransactionsMgr::MDCFileCategoryAdded(const Stringic& safe,
                                                     const CNBGVaultFileName& folder,
                                                     const CNBGVaultFileName& name,
                                                     const SNBGFileCategory& category) {
  return FileCategoryCacheAction(safe, folder, name, 0, category);
}

int CNBSSessionTransactionsMgr::MDCFileCategoryUpdated(const Stringic& safe,
                                                       const CNBGVaultFileName& folder,
                                                       const CNBGVaultFileName& name,
                                                       const SNBGFileCategory& category) {
  return FileCategoryCacheAction(safe, folder, name, 1, category);
}

int CNBSSessionTransactionsMgr::MDCFileCategoryDeleted(const Stringic& safe,
                                                       const CNBGVaultFileName& folder,
                                                       const CNBGVaultFileName& name,
                                                       const SNBGFileCategory& category) {
  return FileCategoryCacheAction(safe, folder, name, 2, category);
}

int CNBSSessionTransactionsMgr::MDCObjectContentValidated(const CNBSTSSVC& operation,
                                                          const SNBGFile& record) {
  if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
    (void)cache->SetFileEntry(record, operation.GetCacheUpdateSequence());
  }
  return 0;
}

// ---- The result cache ----

#define NB_CACHED_RESULT(NAME, KEY, REQUEST, RESULT, STORE, USE)                              \
  int CNBSSessionTransactionsMgr::GetCached##NAME(const REQUEST& request,                     \
                                                  RESULT& out_result) {                       \
    return CachedGet(*m_instance, KEY, request, out_result,                                   \
                     [](const auto& parms) { return parms.USE; });                            \
  }                                                                                           \
  void CNBSSessionTransactionsMgr::PutCached##NAME(const REQUEST& request,                    \
                                                   const RESULT& result) {                    \
    CachedPut(*m_instance, KEY, request, result,                                              \
              [](const auto& parms) { return parms.STORE; });                                 \
  }
#include "nimbraserver/transactions/NBSResultCacheTransactions.def"
