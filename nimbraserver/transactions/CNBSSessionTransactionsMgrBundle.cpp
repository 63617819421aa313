// The bundles of operations: BundleStart opens one (on the vault too when its options ask),
// every operation run meanwhile is collected instead of sent, BundleExecute sends them in one
// exchange and lets each held operation read its own reply, BundleEnd deletes them and closes
// the bundle. AccountCreate uses a bundle of its own: the account's file and each of its file
// categories in one exchange that stands or falls together.
//
// No transaction updates the caches while its operation is held; BundleExecute makes each held
// operation's update after the exchange, as its transaction would have after a run of its own.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbraserver/TSSVCExecuters/CNBSTSSVCExecuter.h"
#include "nimbraserver/agent/INBSSessionCaches.h"
#include "nimbraserver/operations/CNBSTSSVCBundleExecute.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"
#include "nimbraserver/transactions/NBSTransactionHelpers.h"
#include "qelglbl/requests/BUNDLEINFO.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGSessionRecords.h"

namespace {

// BundleStartOptions: begin the bundle with the vault service "BundleStart".
constexpr int64_t kBundleStartOnVault = 0x1;
constexpr char kCategorySeparator[] = "\x1e";

std::string Utf8Of(const CNBGI18NString& text) {
  CNBGI18NString copy(text);
  const char* utf8 = copy.GetUTF8();
  return utf8 != nullptr ? utf8 : "";
}

// The parts of |list| between the separators, empty parts left out.
std::vector<std::string> Parts(const CNBGI18NString& list) {
  std::vector<std::string> parts;
  const std::string text = Utf8Of(list);
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(kCategorySeparator[0], begin);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (end > begin) {
      parts.push_back(text.substr(begin, end - begin));
    }
    begin = end + 1;
  }
  return parts;
}

// The reply of a search brought the categories of its files (records 41, each read into the
// found file before it): a search for the extended records, which the files cache takes.
bool BroughtCategories(const SNBGFilesListEX& found) {
  for (const SNBGFileEX* file : found.FileEXs) {
    if (file != nullptr && !file->FileCategories.Categorys.empty()) {
      return true;
    }
  }
  return false;
}

// The folder and the name of the file that a request on one file names, as the caches key them.
template <typename Request>
void FolderAndNameOf(Request& request, CNBGVaultFileName& folder, CNBGVaultFileName& name) {
  folder = NBSNarrow(request.GetFolderI18N());
  name = NBSNarrow(request.GetFileNameI18N());
}

// A category id as the conversion gives it: decimal, or hexadecimal after "0x", or octal after
// a leading 0; the names it keeps (Description, Keywords) read as 0.
int32_t CategoryIdOf(const std::string& text) {
  return static_cast<int32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

}  // namespace

int CNBSSessionTransactionsMgr::BundleStart(const SNBGBundleStartParms& request,
                                            SNBGSessionTransactionGenericResult&) {
  m_logSafeName = MuscleString();
  if (IsBundleOpen()) {
    return Record(__LINE__, "NBSTM611E");
  }
  m_openBundle = CreateBundleInfo(m_instance->GetCommServerBlock().GetLegacyBlock(),
                                  kBundleModeCollected);
  if (m_openBundle == nullptr) {
    return Record(__LINE__, "NBSTM065E");
  }
  m_instance->ClearBundledOperations();
  if ((request.BundleStartOptions & kBundleStartOnVault) != 0) {
    // Its request is the bundle's first entry; the held list owns it from here on.
    auto start = std::make_unique<CNBSTSSVCBundleStart>(*this, request);
    const int rc = RunOperation(*start);
    HandOverIfHeld(std::move(start));
    if (rc != 0) {
      return rc;
    }
  }
  Log(__LINE__, 2, "Bundle Started.");
  return 0;
}

int CNBSSessionTransactionsMgr::RunDirect(CNBSTSSVC& operation) {
  if (!m_instance->IsLoggedOn()) {
    return CNBGError::Current().SetErrorWithMask(1, "NBSTM006E");
  }
  m_instance->SyncWithSession(false);
  bool applied = false;
  int rc = ApplySessionKey(applied);
  if (rc == 0) {
    rc = TakeSessionSockets();
    if (rc == 0) {
      try {
        // The reply's records reach the operations they belong to as the reply is decoded.
        const CNBSReplyRecordScope records(*this, operation);
        rc = operation.RunOwnRequest();
      } catch (const CNBGI18NBaseException& e) {
        rc = e.GetCode();
      }
      if (rc != 0) {
        // The request's failure as its error text names it; a message the instance ignores is
        // recorded without a log line.
        Comm_server_block* block = operation.GetCommBlock();
        char code[10] = {};
        if (block != nullptr) {
          std::memcpy(code, block->szErrorText, sizeof code - 1);
        }
        rc = SetErrorFromReply(block, m_instance->IsMessageIgnored(MuscleString(code)));
      }
      (void)ReleaseSessionSockets();
      m_instance->PublishToSession();
    }
  }
  if (applied) {
    (void)CheckSessionKey();  // the key the request went under is made ready for the next
  }
  return rc;
}

NBSServerReplyCallback CNBSSessionTransactionsMgr::TakeServerReplyCallback() {
  const NBSServerReplyCallback callback = m_instance->GetServerReplyCallback();
  (void)m_instance->SetServerReplyCallback(nullptr);
  return callback;
}

CNBSTSSVC* CNBSSessionTransactionsMgr::GetBundledOperation(int index) {
  return m_instance->GetBundledOperation(index);
}

uint32_t CNBSSessionTransactionsMgr::GetInstanceOptions() {
  SNBGSessionInstanceCharacters characters;
  m_instance->GetCharacters(characters);
  return characters.SessionInstanceOptions;
}

int CNBSSessionTransactionsMgr::BundleExecute(const SNBGSessionTransactionGenericParms&,
                                              SNBGBundleResult& result) {
  m_logSafeName = MuscleString();
  if (!IsBundleOpen()) {
    return Record(__LINE__, "NBSTM612E");
  }
  // Sent directly: no executer and no recovery. What each entry did is in the list, one record
  // per request; the two counts stay 0 unless the bundle is sent.
  result.TSSVCsNumber = 0;
  result.TSSVCsSuccessfullyProcessedNumber = 0;
  // A bundle that was sent answers per entry, whatever the run's status (a failed entry fails
  // the run too); a run that could not send it is the answer.
  CNBSTSSVCBundleExecute execute(*this, *m_openBundle, &result);
  if (const int rc = execute.ExecuteDirect();
      rc != 0 && m_openBundle->iState != kBundleStateExecuted) {
    return rc;
  }
  (void)execute.ProcessOutput();
  if (ShouldUpdateMDC(true)) {
    for (int i = 0; i < m_openBundle->iEntryCount; ++i) {
      if (CNBSTSSVC* operation = m_instance->GetBundledOperation(i)) {
        UpdateCacheAfterBundle(*operation, m_openBundle->pEntries[i].iResult);
      }
    }
  }
  Log(__LINE__, 2, "Bundle Executed.");
  return 0;
}

// The cache update that the transaction makes after a run of its own, made here for the held
// operation: its own update when it has one; the extended records of a search that brought
// them; the file record of an operation with a files-list output (a new account among them) or
// of one on a single file (a lock, an unlock; a delete or a move whose entry failed), stored or
// dropped by the entry's result.
void CNBSSessionTransactionsMgr::UpdateCacheAfterBundle(CNBSTSSVC& operation, int result) {
  if (result == 0 && operation.UpdateMetaDataCache() == 0) {
    return;
  }
  const uint32_t sequence = operation.GetCacheUpdateSequence();
  if (auto* search = dynamic_cast<CNBSTSSVCFindFilesEx*>(&operation)) {
    if (result == 0 && search->GetResult() != nullptr && BroughtCategories(*search->GetResult())) {
      if (INBSMetaDataCache* cache = FilesCacheForUpdate()) {
        (void)cache->SetEntriesEX(*search->GetResult(), sequence);
      }
    }
    return;
  }
  // An operation with a files-list output tells the files cache of its file: stored when the
  // entry succeeded, gone when the vault says so.
  if (operation.HasFilesListOutput()) {
    auto& files = static_cast<CNBSTSSVCwithFilesListOutput&>(operation);
    if (const SNBGFile* file = files.GetFileOutput(); file != nullptr) {
      const std::string path = files.GetVaultPath().Cstr();
      const size_t cut = path.rfind('\\');
      const bool in_folder = cut != std::string::npos && cut > 0;
      const CNBGVaultFileName folder(in_folder ? path.substr(0, cut).c_str() : "Root");
      const CNBGVaultFileName name(in_folder ? path.substr(cut + 1).c_str() : path.c_str());
      UpdateMDCOnFileTransaction(*file, operation.GetSafeName(), folder, name, result, sequence);
    }
    return;
  }
  const auto one_file = [&](auto* op) {
    if (op == nullptr || op->GetResult() == nullptr) {
      return false;
    }
    CNBGVaultFileName folder;
    CNBGVaultFileName name;
    FolderAndNameOf(op->GetRequest(), folder, name);
    UpdateMDCOnFileTransaction(*op->GetResult(), operation.GetSafeName(), folder, name, result,
                               sequence);
    return true;
  };
  (void)(one_file(dynamic_cast<CNBSTSSVCFileLock*>(&operation)) ||
         one_file(dynamic_cast<CNBSTSSVCFileUnlock*>(&operation)) ||
         one_file(dynamic_cast<CNBSTSSVCFileDelete*>(&operation)) ||
         one_file(dynamic_cast<CNBSTSSVCFileMove*>(&operation)));
}

int CNBSSessionTransactionsMgr::BundleEnd(const SNBGSessionTransactionGenericParms&,
                                          SNBGSessionTransactionGenericResult&) {
  m_logSafeName = MuscleString();
  if (!IsBundleOpen()) {
    return Record(__LINE__, "NBSTM612E");
  }
  // The collected operations die with the bundle, whether it executed or not.
  for (int i = 0; i < m_instance->GetBundledOperationCount(); ++i) {
    delete m_instance->GetBundledOperation(i);
  }
  m_instance->ClearBundledOperations();
  ReleaseBundleInfo(&m_openBundle);
  m_openBundle = nullptr;
  Log(__LINE__, 2, "Bundle Ended.");
  return 0;
}

void CNBSSessionTransactionsMgr::HandOverIfHeld(std::unique_ptr<CNBSTSSVC> operation) {
  for (int i = 0; i < m_instance->GetBundledOperationCount(); ++i) {
    if (m_instance->GetBundledOperation(i) == operation.get()) {
      (void)operation.release();  // the bundle's held list owns it now
      return;
    }
  }
}

int CNBSSessionTransactionsMgr::SetErrorFromBundle() {
  if (!IsBundleOpen()) {
    return 0;
  }
  const BUNDLEINFO& bundle = *m_openBundle;
  for (int i = 0; i < bundle.iEntryCount; ++i) {
    const BUNDLEVECENTRY& entry = bundle.pEntries[i];
    if (entry.iResult == 0) {
      continue;
    }
    const std::string text = Utf8Of(entry.Message);
    char code[10] = {};
    const int number = ConvertClientMessageCode(text.c_str(), code);
    const bool quiet = m_instance->IsMessageIgnored(MuscleString(code));
    return CNBGError::Current().AddError(code, number, MuscleString(text.c_str()), "QEL", quiet);
  }
  return 0;
}

int CNBSSessionTransactionsMgr::AccountCreate(const SNBGAccountCreateParms& request,
                                              SNBGFile& result) {
  m_logSafeName = MuscleString(request.SafeName);
  if (IsBundleOpen()) {
    return Record(__LINE__, "NBSTM601E", "AccountCreate");
  }
  SNBGAccountCreateParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  const CNBGVaultFileName path(
      (std::string(copy.Folder.Cstr()) + "\\" + copy.FileName.Cstr()).c_str());
  // The held category operations write their replies here when the bundle executes: these
  // records must outlive the bundle.
  std::vector<std::unique_ptr<SNBGFileCategory>> category_outputs;
  int rc = 0;
  {
    // The file's mark is held, and the bundle kept open, until the bundle's exchange and its
    // cache updates are done, whatever their outcome (an exception too): then the mark goes
    // and the bundle ends.
    const bool marked = SetDirtyMark(copy.SafeName, path);
    const NBSReleaseAtEnd release([&] {
      ReleaseDirtyMark(copy.SafeName, path, marked);
      if (IsBundleOpen()) {
        Log(__LINE__, 2, "AccountCreate: Ending Bundle.");
        SNBGSessionTransactionGenericResult none;
        (void)BundleEnd(SNBGSessionTransactionGenericParms(), none);
      }
    });
    Log(__LINE__, 2, "AccountCreate: Get File Categories IDs");
    CNBGI18NString ids;
    CNBGI18NString values;
    rc = ConvertFileCategoriesToIDs(copy.SafeName, copy.FileStoreFileCategoryIds, ids,
                                    copy.FileStoreFileCategoryNames, values, true,
                                    kCategorySeparator, kCategorySeparator);
    const std::vector<std::string> id_parts = Parts(ids);
    const std::vector<std::string> value_parts = Parts(values);
    if (rc >= 0 && id_parts.size() != value_parts.size()) {
      rc = Record(__LINE__, "NBSTM124E");
    }
    if (rc >= 0) {
      rc = 0;
      Log(__LINE__, 2, "AccountCreate: Starting Bundle.");
      SNBGBundleStartParms start;
      start.BundleStartOptions = kBundleStartOnVault;
      SNBGSessionTransactionGenericResult none;
      (void)BundleStart(start, none);
      auto account = std::make_unique<CNBSTSSVCAccountCreate>(*this, copy, &result);
      rc = RunOperation(*account);
      HandOverIfHeld(std::move(account));
      if (rc >= 0) {
        for (size_t i = 0; i < id_parts.size() && IsBundleOpen(); ++i) {
          SNBGFileAddUpdateCategoryParms category;
          category.SafeName = copy.SafeName;
          category.SafeNameI18N.AssignUTF8(copy.SafeName.Cstr());
          category.Folder = MuscleString(copy.Folder.Cstr());
          category.FolderI18N.AssignUTF8(copy.Folder.Cstr());
          category.FileName = MuscleString(copy.FileName.Cstr());
          category.FileNameI18N.AssignUTF8(copy.FileName.Cstr());
          category.CategoryId = CategoryIdOf(id_parts[i]);
          category.Value = MuscleString(value_parts[i].c_str());
          category.ValueI18N.AssignUTF8(value_parts[i].c_str());
          CNBSTransactionEntry::Stamp(*this, category);
          category_outputs.push_back(std::make_unique<SNBGFileCategory>());
          auto add = std::make_unique<CNBSTSSVCFileAddUpdateCategory>(
              *this, 0, category, category_outputs.back().get());
          (void)RunOperation(*add);
          HandOverIfHeld(std::move(add));
        }
        Log(__LINE__, 2, "AccountCreate: Executing Bundle.");
        m_instance->AddIgnoredMessage(MuscleString("QELTS068W"));
        SNBGBundleResult executed;
        (void)BundleExecute(SNBGSessionTransactionGenericParms(), executed);
        rc = SetErrorFromBundle();
      }
    }
  }
  return rc;
}

// The safe's entry and its details in one exchange: the safes caches answer when they hold
// both; otherwise both requests go in a bundle of this transaction's own, or join the caller's
// bundle (then nothing is sent here and the caller's BundleExecute fills the result).
int CNBSSessionTransactionsMgr::SafeOneListEx(const SNBGSafeOneListParms& request,
                                              SNBGSafeOneListExResult& result) {
  SNBGSafeOneListParms copy;
  copy = request;
  m_logSafeName = CNBSTransactionEntry::SafeNameOf(copy);
  CNBSTransactionEntry::Stamp(*this, copy);
  SNBGSafeDetailsParms details;
  details.SafeName = copy.SafeName;
  CNBSTransactionEntry::Stamp(*this, details);
  if (UseSafesMDC() && GetSafeOneListFromMDC(copy, result.Safe) == 0 &&
      GetSafeDetailsFromMDC(details, result.SafeDetails) == 0) {
    Log(__LINE__, 16, "SafeOneListEx: Data retrieved from MDC.");
    return 0;
  }
  const bool own_bundle = !IsBundleOpen();
  if (own_bundle) {
    Log(__LINE__, 2, "SafeOneListEX: Starting Bundle.");
    SNBGSessionTransactionGenericResult none;
    (void)BundleStart(SNBGBundleStartParms(), none);
  }
  Log(__LINE__, 2, "SafeOneListEX: Generate SafeOneList.");
  auto one = std::make_unique<CNBSTSSVCSafeOneList>(*this, copy, &result.Safe);
  (void)RunOperation(*one);
  HandOverIfHeld(std::move(one));
  Log(__LINE__, 2, "SafeOneListEX: Generate GetSafeDetails.");
  auto safe_details = std::make_unique<CNBSTSSVCSafeDetails>(*this, details, &result.SafeDetails);
  int rc = RunOperation(*safe_details);
  HandOverIfHeld(std::move(safe_details));
  if (own_bundle && IsBundleOpen()) {
    if (rc == 0) {
      Log(__LINE__, 2, "SafeOneListEX: Executing Bundle.");
      SNBGBundleResult executed;
      (void)BundleExecute(SNBGSessionTransactionGenericParms(), executed);
      rc = SetErrorFromBundle();
      Log(__LINE__, 2, "SafeOneListEX: Ending Bundle.");
    }
    SNBGSessionTransactionGenericResult none;
    (void)BundleEnd(SNBGSessionTransactionGenericParms(), none);
  }
  return rc;
}
