// The safe and safe file-category transactions written by hand, and the safe checks other
// transactions ask.
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"
#include "nimbraserver/transactions/NBSTransactionHelpers.h"

// The operation classes of the hand-written safe transactions (defined once their rows in
// nimbraserver/operations are built).
class CNBSTSSVCSafeOpen;
class CNBSTSSVCSafeClose;
class CNBSTSSVCSafeAddUpdate;
class CNBSTSSVCSafeDel;
class CNBSTSSVCSafeOwners;
class CNBSTSSVCSafeOwnerAddUpdate;
class CNBSTSSVCSafeOwnerDel;
class CNBSTSSVCSafeFileCategoriesList;
class CNBSTSSVCAddSafeFileCategory;
class CNBSTSSVCUpdateSafeFileCategory;
class CNBSTSSVCDeleteSafeFileCategory;

namespace {

using Shape = TransactionShape;

// Safe options: the safe forces file categories. Safe flags: opening needs a confirmation.
constexpr uint32_t kSafeForcesFileCategories = 0x10;
constexpr int32_t kSafeOpenNeedsConfirmation = 2;
// SessionInstanceOptions: the safe recovery behaviour re-opens a safe that a session lost.
constexpr uint32_t kInstanceRecoverSafe = 0x10;

// AccessLevel of the user's own safe record: the user may view the safe's owners.
constexpr int32_t kAccessViewOwners = 0x100000;

bool IsSystemSafe(const Stringic& name) { return name.EqualsNoCase(MuscleString("System")); }

// A category matches by its Unicode name (ignoring case), or else by its narrow name.
bool CategoryNamed(SNBGSafeFileCategory& category, const CNBGI18NString& name) {
  CNBGI18NString wanted(name);
  if (!category.i18nName.IsEmpty() && category.i18nName.Compare(wanted, true, -1, 0) == 0) {
    return true;
  }
  return category.Name.Length() != 0 && category.Name.EqualsNoCase(MuscleString(wanted.GetAscii()));
}

}  // namespace

int CNBSSessionTransactionsMgr::SafeAddUpdate(const SNBGSafeAddUpdateParms& request,
                                              SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<Shape::kRefusesUpdate, kLogSafe, CNBSTSSVCSafeAddUpdate, -1>(
      *this, "SafeAddUpdate", request, result);
}

int CNBSSessionTransactionsMgr::SafeDel(const SNBGSafeDelParms& request,
                                        SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<Shape::kRefusesUpdate, kLogSafe, CNBSTSSVCSafeDel, -1>(
      *this, "SafeDel", request, result);
}

int CNBSSessionTransactionsMgr::SafeOwnerAddUpdate(const SNBGSafeOwnerAddUpdParms& request,
                                                   SNBGSafeOwner& result) {
  return CNBSTransactionEntry::Run<Shape::kRefusesUpdate, kLogSafe, CNBSTSSVCSafeOwnerAddUpdate,
                                   -1>(*this, "SafeOwnerAddUpdate", request, result);
}

int CNBSSessionTransactionsMgr::SafeOwnerDel(const SNBGSafeOwnerDelParms& request,
                                             SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<Shape::kRefusesUpdate, kLogSafe, CNBSTSSVCSafeOwnerDel, -1>(
      *this, "SafeOwnerDel", request, result);
}

int CNBSSessionTransactionsMgr::SafeOwnersList(const SNBGSafeOwnersParms& request,
                                               SNBGSafeOwnersList& result) {
  // A list asked for one owner name is never answered from the cached owners of the safe; the
  // cached owners serve only a user whose own safe record grants the view of the owners.
  SNBGSafeOwnersParms copy;
  copy = request;
  const Stringic safe(copy.GetSafePatternI18N().GetAscii());
  if (copy.GetUserPatternI18N().IsEmpty() && UseSafesMDC()) {
    INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
    INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
    SNBGSafe own;
    if (personal != nullptr && safes != nullptr && personal->GetSafe(safe, own) == 0 &&
        (own.AccessLevel & kAccessViewOwners) != 0 &&
        safes->GetSafeOwnersList(personal, safe, result) == 0) {
      m_logSafeName = safe;
      Log(__LINE__, 16, "SafeOwnersList: Data retrieved from MDC.");
      return 0;
    }
  }
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCSafeOwners, -1>(
      *this, "SafeOwnersList", request, result);
}

int CNBSSessionTransactionsMgr::OpenSafeOnce(const SNBGSafeOpenParms& request, SNBGSafe& out_safe) {
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCSafeOpen, -1>(
      *this, "SafeOpen", request, out_safe);
}

int CNBSSessionTransactionsMgr::SafeOpen(const SNBGSafeOpenParms& request, SNBGSafe& result) {
  const int rc = OpenSafeOnce(request, result);
  // On a routed session the safe is opened on the master too; that second open never changes
  // the transaction's result.
  CNBSSession& session = *m_instance->GetSession();
  if (session.IsRoutedSession() && !m_instance->IsRouted() && session.IsMasterSessionOpened() &&
      m_instance->SwitchToRoutedIfMasterAvailable()) {
    SNBGSafe routed;
    if (OpenSafeOnce(request, routed) != 0) {
      Log(__LINE__, 8, "Cannot open safe in routed session.");
    }
    m_instance->SetRoutingState(CNBSSessionInstance::kDecide);
  }
  return rc;
}

int CNBSSessionTransactionsMgr::SafeClose(const SNBGSafeCloseParms& request,
                                          SNBGSessionTransactionGenericResult& result) {
  m_logSafeName = MuscleString(request.SafeName);
  if (const int rc = RefuseInBundle("SafeClose"); rc != 0) {
    return rc;
  }
  // A safe the user's list shows closed needs no close; one it shows open is shown closed after
  // a successful close.
  SNBGSafe cached;
  const bool known = UseSafesMDC() && NBSPersonalCacheOf(*m_instance) != nullptr &&
                     NBSPersonalCacheOf(*m_instance)->GetSafe(request.SafeName, cached) == 0;
  if (known && cached.Opened == 0) {
    Log(__LINE__, 16, "SafeClose: Data retrieved from MDC.");
    return 0;
  }
  // A recovery during the close must not re-open the safe being closed: the instance's safe
  // recovery is off for the run and restored on every way out.
  SNBGSessionInstanceCharacters kept;
  m_instance->GetCharacters(kept);
  SNBGSessionInstanceCharacters closing;
  closing = kept;
  closing.SessionInstanceOptions &= ~kInstanceRecoverSafe;
  m_instance->SetCharacters(closing);
  struct Restore {
    CNBSSessionInstance& instance;
    const SNBGSessionInstanceCharacters& characters;
    ~Restore() { instance.SetCharacters(characters); }
  } restore{*m_instance, kept};
  const int rc = CNBSTransactionEntry::Run<Shape::kRefusesUpdate, kLogSafe, CNBSTSSVCSafeClose,
                                            -1>(*this, "SafeClose", request, result);
  if (rc == 0 && known && ShouldUpdateMDC(false)) {
    cached.Opened = 0;
    (void)MDCSetSafe(cached);
  }
  return rc;
}

int CNBSSessionTransactionsMgr::DoesSafeExist(const SNBGSafeOneListParms& request,
                                              SNBGSafe& result) {
  m_logSafeName = MuscleString(request.SafeName);
  if (const int rc = RefuseInBundle("DoesSafeExist"); rc != 0) {
    return rc;
  }
  if (UseSafesMDC()) {
    INBSMDCSafesUserPersonal* personal = NBSPersonalCacheOf(*m_instance);
    if (personal->GetSafe(request.SafeName, result) == 0) {
      Log(__LINE__, 16, "DoesSafeExist: Data retrieved from MDC.");
      return 0;
    }
    if (personal->IsSafesListValid()) {
      Log(__LINE__, 16, "DoesSafeExist: MDCSafes is updated, but safe does not exist.");
      return -1;
    }
    Log(__LINE__, 16, "DoesSafeExist: MDCSafes is not enabled nor updated. Generate SafesList.");
  }
  if (m_instance->HasSafesCaches()) {
    SNBGSafesListParms all;
    SNBGSafesList safes;
    if (const int rc = SafesList(all, safes); rc != 0) {
      return rc;
    }
    return FindSafeInList(safes, request.SafeName, result);
  }
  // A safe the vault does not know is an answer here, not a failure to log; the transaction
  // still reports it as missing.
  AddIgnoredMessage(MuscleString("QELTS373E"));
  AddIgnoredMessage(MuscleString("QELTS040E"));
  const int rc = SafeOneList(request, result);
  m_logSafeName = MuscleString(request.SafeName);
  const int newest = CNBGError::Current().GetLastErrorNumberOf("QEL");
  if (rc != 0 && (newest == CNBGMessages::CodeToNumber("QELTS373E") ||
                  newest == CNBGMessages::CodeToNumber("QELTS040E"))) {
    CNBGError::Current().Clear();
  }
  return rc;
}

int CNBSSessionTransactionsMgr::SafeFileCategoriesList(
    const SNBGSafeFileCategoriesListParms& request, SNBGSafeFileCategoriesList& result) {
  // The cached categories are all of the safe's: they answer a list without a pattern only. The
  // safe "System" needs no entry in the user's safes list for it.
  SNBGSafeFileCategoriesListParms copy;
  copy = request;
  const Stringic safe(copy.GetSafeNameI18N().GetAscii());
  INBSMDCSafes* safes = UseSafesMDC() ? NBSSafesCacheOf(*m_instance) : nullptr;
  if (safes != nullptr && copy.GetFileCategoryPatternI18N().IsEmpty() &&
      safes->GetSafeFileCategoriesList(
          IsSystemSafe(safe) ? nullptr : NBSPersonalCacheOf(*m_instance), safe, result) == 0) {
    m_logSafeName = safe;
    Log(__LINE__, 16, "SafeFileCategoriesList: Data retrieved from MDC.");
    return 0;
  }
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCSafeFileCategoriesList,
                                   -1>(*this, "SafeFileCategoriesList", request, result);
}

int CNBSSessionTransactionsMgr::SafeFileCategoryAdd(const SNBGSafeFileCategoryAddParms& request,
                                                    SNBGSafeFileCategory& result) {
  SNBGSafeFileCategoryAddParms parms;
  parms = request;
  const int rc = CNBSTransactionEntry::Run<Shape::kRefusesUpdate, kLogSafe,
                                            CNBSTSSVCAddSafeFileCategory, -1>(
      *this, "SafeFileCategoryAdd", parms, result);
  // The safe's cached categories, when it has them, take the new one.
  if (INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
      rc == 0 && ShouldUpdateMDC(false) && safes != nullptr) {
    (void)safes->AddSafeFileCategory(Stringic(parms.GetSafeNameI18N().GetAscii()), result);
  }
  return rc;
}

template <typename Parms>
int CNBSSessionTransactionsMgr::PrepareCategoryRequest(const char* transaction, Parms& parms) {
  m_logSafeName = MuscleString(parms.GetSafeNameI18N().GetAscii());
  if (const int rc = RefuseInBundle(transaction); rc != 0) {
    return rc;
  }
  if (parms.FileCategoryId == 0 && !parms.GetFileCategoryNameI18N().IsEmpty()) {
    int32_t id = 0;
    if (const int rc = GetCategoryIDByName(Stringic(m_logSafeName), parms.GetFileCategoryNameI18N(),
                                           0, id, false);
        rc != 0) {
      return rc;
    }
    parms.FileCategoryId = static_cast<uint32_t>(id);
  }
  return 0;
}

int CNBSSessionTransactionsMgr::SafeFileCategoryUpdate(
    const SNBGSafeFileCategoryUpdateParms& request, SNBGSafeFileCategory& result) {
  SNBGSafeFileCategoryUpdateParms parms;
  parms = request;
  if (const int rc = PrepareCategoryRequest("SafeFileCategoryUpdate", parms); rc != 0) {
    return rc;
  }
  const int rc = CNBSTransactionEntry::Run<Shape::kRefusesUpdate, kLogSafe,
                                            CNBSTSSVCUpdateSafeFileCategory, -1>(
      *this, "SafeFileCategoryUpdate", parms, result);
  if (INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
      rc == 0 && ShouldUpdateMDC(false) && safes != nullptr) {
    (void)safes->UpdateSafeFileCategory(Stringic(parms.GetSafeNameI18N().GetAscii()), result);
  }
  return rc;
}

int CNBSSessionTransactionsMgr::SafeFileCategoryDelete(
    const SNBGSafeFileCategoryDeleteParms& request, SNBGSessionTransactionGenericResult& result) {
  SNBGSafeFileCategoryDeleteParms parms;
  parms = request;
  if (const int rc = PrepareCategoryRequest("SafeFileCategoryDelete", parms); rc != 0) {
    return rc;
  }
  const int rc = CNBSTransactionEntry::Run<Shape::kRefusesUpdate, kLogSafe,
                                            CNBSTSSVCDeleteSafeFileCategory, -1>(
      *this, "SafeFileCategoryDelete", parms, result);
  if (INBSMDCSafes* safes = NBSSafesCacheOf(*m_instance);
      rc == 0 && ShouldUpdateMDC(false) && safes != nullptr) {
    (void)safes->DeleteSafeFileCategory(Stringic(parms.GetSafeNameI18N().GetAscii()),
                                        static_cast<int>(parms.FileCategoryId));
  }
  return rc;
}

int CNBSSessionTransactionsMgr::SafeFileCategoryGet(const SNBGSafeFileCategoryGetParms& request,
                                                    SNBGSafeFileCategory& result) {
  SNBGSafeFileCategoryGetParms parms;
  parms = request;
  m_logSafeName = MuscleString(parms.SafeName);
  if (const int rc = RefuseInBundle("SafeFileCategoryGet"); rc != 0) {
    return rc;
  }
  Log(__LINE__, 2, "SafeFileCategoryGet: Generate SafesFileCategoriesList.");
  SNBGSafeFileCategoriesListParms list_parms;
  list_parms.SafeName = parms.SafeName;
  SNBGSafeFileCategoriesList categories;
  if (const int rc = SafeFileCategoriesList(list_parms, categories); rc != 0) {
    return rc;
  }
  CNBGI18NString wanted(parms.GetFileCategoryNameI18N());
  for (SNBGSafeFileCategory* category : categories.Categorys) {
    if (category == nullptr) {
      continue;
    }
    const bool match = parms.FileCategoryId != 0 ? category->Id == parms.FileCategoryId
                       : wanted.IsEmpty()        ? category->Id == 0
                                                 : CategoryNamed(*category, wanted);
    if (match) {
      result = *category;
      return 0;
    }
  }
  return Record(__LINE__, "NBSTM122E", parms.FileCategoryName.Cstr(), parms.SafeName.Cstr());
}

int CNBSSessionTransactionsMgr::GetCategoryIDByName(const Stringic& safe_name,
                                                    const CNBGI18NString& name, int32_t id,
                                                    int32_t& out_id, bool quiet) {
  Log(__LINE__, 8, "Entering GetCategoryIDByName.");
  CNBGI18NString wanted(name);
  if (IsBundleOpen()) {
    if (id != 0 && wanted.IsEmpty()) {
      out_id = id;
      Log(__LINE__, 8, "Exiting GetCategoryIDByName with Rc=0.");
      return 0;
    }
    return Record(__LINE__, id != 0 ? "NBSTM622E" : "NBSTM621E");
  }
  if (!IsSystemSafe(safe_name) && !IsSafeForceFileCategories(safe_name)) {
    return CNBGError::Current().GetLastErrorNumber();
  }
  Log(__LINE__, 2, "GetCategoryIDByName: Generate SafesFileCategoriesList.");
  SNBGSafeFileCategoriesListParms list_parms;
  list_parms.SafeName = safe_name;
  SNBGSafeFileCategoriesList categories;
  const int listed = SafeFileCategoriesList(list_parms, categories);
  if (listed == 0) {
    for (SNBGSafeFileCategory* category : categories.Categorys) {
      if (category != nullptr && CategoryNamed(*category, wanted)) {
        out_id = static_cast<int32_t>(category->Id);
        Log(__LINE__, 8, "Exiting GetCategoryIDByName with Rc=0.");
        return 0;
      }
    }
  }
  if (quiet) {
    return CNBGMessages::CodeToNumber("NBSTM122E");
  }
  if (IsSystemSafe(safe_name)) {
    return Record(__LINE__, "NBSTM120E", wanted.GetAscii());
  }
  const int newest = CNBGError::Current().GetLastErrorNumber();
  if (listed != 0 && (newest == CNBGMessages::CodeToNumber("QELTS023E") ||
                      newest == CNBGMessages::CodeToNumber("NBSTM066E") ||
                      newest == CNBGMessages::CodeToNumber("NBSTM068E"))) {
    return newest;
  }
  return Record(__LINE__, "NBSTM122E", wanted.GetAscii(), safe_name.Cstr());
}

bool CNBSSessionTransactionsMgr::IsSafeForceFileCategories(const Stringic& safe_name) {
  Log(__LINE__, 2, "IsSafeForceFileCategories: Generate SafesDetails.");
  SNBGSafeDetailsParms parms;
  parms.SafeName = safe_name;
  SNBGSafeDetails details;
  if (GetSafeDetails(parms, details) != 0) {
    return false;
  }
  if ((static_cast<uint32_t>(details.Options) & kSafeForcesFileCategories) != 0) {
    return true;
  }
  (void)Record(__LINE__, "NBSTM121E", safe_name.Cstr());
  return false;
}

bool CNBSSessionTransactionsMgr::DoesSafeOpenNeedConfirm(const Stringic& safe_name) {
  Log(__LINE__, 2, "DoesSafeOpenNeedConfirm: Generate SafesDetails.");
  SNBGSafeDetailsParms parms;
  parms.SafeName = safe_name;
  SNBGSafeDetails details;
  return GetSafeDetails(parms, details) == 0 && (details.Flags & kSafeOpenNeedsConfirmation) != 0;
}
