// The transactions that read what a safe holds, written by hand: the files of a folder, the
// folders of a safe and the searches. Each runs one operation of nimbraserver/operations; the
// lists, the extended search and the statistics search may join an open bundle, the plain search
// refuses a bundle.
//
// The files metadata cache answers a list when it holds the folder (a tree cache; a flat one
// never lists), and otherwise takes the vault's answer. A search names file categories by name;
// the vault wants their ids, so the names are looked up in the safe first
// (ConvertFileCategoriesToIDs). A satellite that does not hold what a search asks for answers
// QELDM119E; the search then runs once more through the master vault. The extended search hands
// the files it found to the files cache.
#include "nimbraserver/agent/INBSSessionCaches.h"

#include <memory>
#include <vector>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"
#include "nimbraserver/transactions/NBSTransactionHelpers.h"
#include "records/SNBGListStream.h"

namespace {

using Shape = TransactionShape;

// The search fields that the vault takes as they are, not as category ids.
bool IsBuiltInSearchField(CNBGI18NString& name) {
  CNBGI18NString description;
  CNBGI18NString keywords;
  description.AssignUTF8("Description");
  keywords.AssignUTF8("Keywords");
  return name.Compare(description, true, -1, 0) == 0 || name.Compare(keywords, true, -1, 0) == 0;
}

CNBGI18NString I18NOf(const char* utf8) {
  CNBGI18NString text;
  text.AssignUTF8(utf8);
  return text;
}

// A search that does nothing after its run.
constexpr auto NoAfter = [](CNBSTSSVC&, int) {};

// The safe-less search: its categories are the vault's own ("System").
constexpr int32_t kSafeLessSearchBit = 0x1;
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
        cache->GetNodeListing(safe, request.Folder, 1,
                              NBSFoldersLevelOfSubFoldersMode(request.SubFolders), false,
                              result) >= 0) {
      Log(__LINE__, 16, "FilesList: Data retrieved from MDC.");
      return 0;
    }
  }
  // The files cache takes the whole listing after the reply: its entries are then held.
  const SNBGListStream<SNBGFile>::Hold held(FilesCacheForUpdate() != nullptr);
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
  const SNBGListStream<SNBGFile>::Hold held(FilesCacheForUpdate() != nullptr);
  return CNBSTransactionEntry::Run<Shape::kPlainUpdate, kLogSafe, CNBSTSSVCFoldersList, -1>(
      *this, "FoldersList", request, result);
}

int CNBSSessionTransactionsMgr::ConvertFileCategoriesToIDs(
    const Stringic& safe_name, const CNBGI18NString& names, CNBGI18NString& out_ids,
    const CNBGI18NString& values, CNBGI18NString& out_values, bool skip_missing,
    const char* in_separator, const char* out_separator) {
  CNBGI18NString wanted(names);
  CNBGI18NString given(values);
  if (IsBundleOpen()) {
    // No lookup inside a bundle: the names travel as they are.
    if (!wanted.IsEmpty()) {
      out_ids = wanted;
      out_values = given;
      return 0;
    }
    return given.IsEmpty() ? 0 : Record(__LINE__, "NBSTM124E");
  }
  out_ids = CNBGI18NString();
  out_values = CNBGI18NString();
  if (wanted.IsEmpty()) {
    return 0;
  }
  const Stringic safe = safe_name.Length() > 0 ? safe_name : Stringic("System");
  std::vector<CNBGI18NString> name_parts;
  std::vector<CNBGI18NString> value_parts;
  const CNBGI18NString in_sep = I18NOf(in_separator);
  const CNBGI18NString out_sep = I18NOf(out_separator);
  wanted.Split(in_sep, name_parts, false);
  given.Split(in_sep, value_parts, false);
  if (name_parts.size() != value_parts.size()) {
    return Record(__LINE__, "NBSTM124E");
  }
  const int missing = CNBGMessages::CodeToNumber("NBSTM122E");
  int rc = 0;
  bool first = true;
  for (size_t i = 0; i < name_parts.size(); ++i) {
    CNBGI18NString id_text;
    if (IsBuiltInSearchField(name_parts[i])) {
      id_text = name_parts[i];
    } else {
      int32_t id = 0;
      const int found = GetCategoryIDByName(safe, name_parts[i], 0, id, skip_missing);
      if (found != 0) {
        if (skip_missing && found == missing) {
          continue;
        }
        rc = found;
        break;
      }
      id_text = I18NOf(std::to_string(id).c_str());
    }
    if (!first) {
      out_ids.Append(out_sep);
      out_values.Append(out_sep);
    }
    first = false;
    out_ids.Append(id_text);
    out_values.Append(value_parts[i]);
  }
  if (skip_missing && out_ids.IsEmpty()) {
    if (safe.EqualsNoCase(MuscleString("System"))) {
      return Record(__LINE__, "NBSTM120E", wanted.GetAscii());
    }
    return Record(__LINE__, "NBSTM122E", wanted.GetAscii(), safe.Cstr());
  }
  return rc;
}

template <typename Op, typename Req, typename Res, typename After>
int CNBSSessionTransactionsMgr::RunSearch(const char* log_name, const Req& copy, Res& result,
                                          bool reroute, After&& after) {
  auto operation = std::make_unique<Op>(*this, copy, &result);
  int rc = RunOperation(*operation);
  if (reroute && rc == CNBGMessages::CodeToNumber("QELDM119E") && m_instance != nullptr &&
      m_instance->GetSession() != nullptr && m_instance->GetSession()->IsRoutedSession()) {
    if (IsMasterAvailableForRouting()) {
      CNBGError::Current().Clear();
      if (IsBundleOpen()) {
        (void)operation.release();  // the open bundle holds it now
      }
      operation.reset();
      Log(__LINE__, 2, "%s | Re-Route to master vault.", log_name);
      SetRoutingState(CNBSSessionInstance::kRouted);
      operation = std::make_unique<Op>(*this, copy, &result);
      rc = RunOperation(*operation);
      SetRoutingState(CNBSSessionInstance::kDecide);
    } else {
      rc = Record(__LINE__, "NBSTM067E");
    }
  }
  after(*operation, rc);
  if (IsBundleOpen()) {
    (void)operation.release();  // the open bundle holds it now
  }
  return rc;
}

// The copy of a search's request with its category names turned into ids.
int CNBSSessionTransactionsMgr::PrepareSearch(const SNBGFindFilesParms& request,
                                              SNBGFindFilesParms& copy) {
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  const bool safe_less = (static_cast<uint32_t>(request.OutputFlags) & kSafeLessSearchBit) != 0;
  const Stringic safe = safe_less ? Stringic("System") : Stringic(copy.GetSafeNameI18N().GetAscii());
  SNBGFindFilesParms& names = const_cast<SNBGFindFilesParms&>(request);
  CNBGI18NString ids;
  CNBGI18NString values;
  const int rc =
      ConvertFileCategoriesToIDs(safe, names.GetCategoryIdsI18N(), ids, names.GetCategoryValuesI18N(),
                                 values, request.CategoryListAction, ",", ",");
  if (rc != 0) {
    return rc;
  }
  copy.CategoryIds = Stringic();
  copy.CategoryIdsI18N = ids;
  copy.CategoryValues = Stringic();
  copy.CategoryValuesI18N = values;
  return 0;
}

int CNBSSessionTransactionsMgr::FindFiles(const SNBGFindFilesParms& request,
                                          SNBGFilesList& result) {
  m_logSafeName = CNBSTransactionEntry::SafeNameOf(const_cast<SNBGFindFilesParms&>(request));
  if (const int rc = RefuseInBundle("FindFiles"); rc != 0) {
    return rc;
  }
  SNBGFindFilesParms copy;
  if (const int rc = PrepareSearch(request, copy); rc != 0) {
    return rc;
  }
  return RunSearch<CNBSTSSVCFindFiles>("FindFiles", copy, result, true, NoAfter);
}

int CNBSSessionTransactionsMgr::FindFilesEX(const SNBGFindFilesParms& request,
                                            SNBGFilesListEX& result) {
  m_logSafeName = CNBSTransactionEntry::SafeNameOf(const_cast<SNBGFindFilesParms&>(request));
  SNBGFindFilesParms copy;
  if (const int rc = PrepareSearch(request, copy); rc != 0) {
    return rc;
  }
  // The files found go into the files cache with their categories, and into the result cache
  // when the request asks: the found files are then held, not streamed.
  const SNBGListStream<SNBGFileEX>::Hold held(FilesCacheForUpdate() != nullptr ||
                                              request.StoreInResultCache);
  return RunSearch<CNBSTSSVCFindFilesEx>(
      "FindFiles", copy, result, true, [&](CNBSTSSVCFindFilesEx& operation, int rc) {
        if (ShouldUpdateMDC(false)) {
          UpdateMDCOnFindFilesEX(result, rc, operation.GetCacheUpdateSequence());
        }
      });
}

int CNBSSessionTransactionsMgr::FindFilesStats(const SNBGFindFilesParms& request,
                                               SNBGFindFilesStatsList& result) {
  m_logSafeName = CNBSTransactionEntry::SafeNameOf(const_cast<SNBGFindFilesParms&>(request));
  SNBGFindFilesParms copy;
  if (const int rc = PrepareSearch(request, copy); rc != 0) {
    return rc;
  }
  return RunSearch<CNBSTSSVCFindFilesStats>("FindFilesStats", copy, result, false, NoAfter);
}

int CNBSSessionTransactionsMgr::FindRecordings(const SNBGFindRecordingsParms& request,
                                               SNBGFilesListEX& result) {
  m_logSafeName = MuscleString();
  SNBGFindRecordingsParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  return RunSearch<CNBSTSSVCFindRecordings>("FindRecordings", copy, result, true, NoAfter);
}
