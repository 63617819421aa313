// The whole-file transactions written by hand: a local file stored into a safe or retrieved
// from it, a file or password object stored from memory, a password object retrieved into
// memory. Each reads the safe's details first (their content policy goes to the operation's
// content check), then runs one operation of nimbraserver/operations.
//
// A store that the vault answers with "resume possible" asks for the vault's account of the
// interrupted upload (GetTransferFileDetailsServ) and resumes it when it is the same file;
// otherwise, or when the resume fails, the file is stored again without resume.
//
// A retrieve on a satellite of a distributed vault that the satellite cannot serve runs again
// on the master, and the satellite then waits until it has replicated the master's transaction
// (nimbraserver/transactions/NBSMasterReroute.h). A retrieve that may send a confirmation
// request (bit value 2 of its request-usage bits) goes to the master at once, its safe details
// too, and never runs on the satellite.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/operations/CNBSTSSVCVaultToVault.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"
#include "nimbraserver/transactions/NBSTransactionHelpers.h"
#include "qelglbl/requests/uxrsserv.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "services/FileTransferRequests.h"

namespace {

// The local target of a retrieve, as its operation builds it.
std::string LocalTargetOf(const SNBGFileFetchParms& r) {
  std::string target = r.LocalFolder.Length() > 0 ? r.LocalFolder.Cstr() : "";
  const std::string file = r.LocalFile.Length() > 0  ? r.LocalFile.Cstr()
                           : r.FileName.Length() > 0 ? r.FileName.Cstr()
                                                     : "";
  if (!target.empty() && target.back() != '/') {
    target += '/';
  }
  return target + file;
}

// The vault's answer that a store can be resumed: QELPE278E with "code = 1".
bool IsStoreResumePossible() {
  const MuscleString text = CNBGError::Current().GetLastErrorText();
  return IsFileExistsInStagingAreaError(text.Length() > 0 ? text.Cstr() : "") != 0;
}

}  // namespace

// The safe's details before a file transaction; the status of GetSafeDetails.
int CNBSSessionTransactionsMgr::FileSafeDetails(const char* transaction, const Stringic& safe,
                                                SNBGSafeDetails& details) {
  Log(__LINE__, 2, "%s: Generate SafesDetails.", transaction);
  SNBGSafeDetailsParms parms;
  parms.SafeName = safe;
  return GetSafeDetails(parms, details);
}

// The resume of a store the vault answered with "resume possible": the vault's account of the
// interrupted upload is asked for, and the same operation runs again from it when the upload is
// the one being stored: the same name and the same size (the store's own replay then proves
// the content too). True when the resumed store succeeded (|rc| 0).
template <typename Run>
bool CNBSSessionTransactionsMgr::ResumeStore(const SNBGFileStoreParms& request,
                                             CNBSTSSVCFileStore& operation, Run& run, int& rc) {
  SNBGFileTransferDetailsParms parms;
  parms.SafeName = request.SafeName;
  parms.Folder = request.Folder;
  parms.FileName = request.FileName;
  SNBGFileTransferDetails vault;
  CNBSTSSVCGetTransferFileDetails details(*this, parms, &vault);
  if (RunOperation(details) != 0) {
    Log(__LINE__, 8, "GetTransferDetails failed, we'll try to store with no resume");
    SetLineInfo(__LINE__);
    CNBGLogsMgr::GetInstance()->SetLineLogMask(3);
    (void)SetErrorFromReply(GetSessionBlock(), false);
    return false;
  }
  const std::string local = request.LocalFile.Length() > 0 ? request.LocalFile.Cstr() : "";
  struct stat st {};
  int64_t local_size = ::stat(local.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  // A vault-to-vault store sends the retrieve's encrypted copy: the file's own size is the one
  // its retrieve learned.
  const LocalTransferFileInfo& transfer = operation.GetOwnRecord().transfer;
  if (transfer.bPreEncrypted != 0) {
    local_size = static_cast<int64_t>(transfer.u64LocalFileSize);
  }
  const std::string vault_name = vault.FileName.Length() > 0 ? vault.FileName.Cstr() : "";
  const std::string name = request.FileName.Length() > 0 ? request.FileName.Cstr() : "";
  if (local_size != vault.OriginalFileSize || vault_name != name) {
    Log(__LINE__, 8,
        "GetTransferDetails returned filename or size different than ours (%s ?= %s, %" PRId64
        " ?= %" PRId64 "), we'll try to store with no resume",
        name.c_str(), vault_name.c_str(), vault.OriginalFileSize, local_size);
    return false;
  }
  Log(__LINE__, 8,
      "GetTransferDetails returned filename and size equal to ours, we'll try to store with "
      "resume");
  if (!SetResumeDetails(operation, details)) {
    return false;
  }
  CNBGError::Current().Clear();
  rc = run(operation);
  if (rc != 0) {
    Log(__LINE__, 8, "Store with resume failed, we'll try to store with no resume.");
    CNBGError::Current().Clear();
    return false;
  }
  return true;
}

int CNBSSessionTransactionsMgr::FileSafeDetailsFailed(int line, const char* operation) {
  CNBGError& error = CNBGError::Current();
  MuscleString cause = error.GetLastErrorTextOf("QEL");
  if (cause.Length() == 0) {
    cause = error.GetLastErrorText();
  }
  // The cause's first line and its diagnostic line (or the reason line of a web server's
  // answer that says what to change): its advice paragraphs would not fit the reply beside
  // this text.
  const std::string whole = cause.Length() > 0 ? cause.Cstr() : "";
  std::string reason = whole.substr(0, whole.find('\n'));
  if (const size_t why = whole.find("\nReason: "); why != std::string::npos &&
                                                   why == reason.size()) {
    reason += " " + whole.substr(why + 1, whole.find('\n', why + 1) - why - 1);
  }
  if (const size_t diagnostic = whole.find("\n(Diagnostic information");
      diagnostic != std::string::npos) {
    reason += whole.substr(diagnostic, whole.find('\n', diagnostic + 1) - diagnostic);
  }
  const int rc = Record(line, "NBSPS024E", operation);
  if (!reason.empty() && !error.GetEntries().empty()) {
    const CNBGError::Entry newest = error.GetEntries().front();
    MuscleString text = newest.text;
    text += " Reason: ";
    text += reason.c_str();
    (void)error.AddError(newest.code, newest.number, text, newest.component, true);
  }
  return rc;
}

NBSMasterReroute CNBSSessionTransactionsMgr::MasterReroute(std::function<int()> run) {
  NBSMasterReroute route;
  route.is_satellite_session = [this] { return m_instance->GetSession()->IsRoutedSession(); };
  route.master_unavailable = [this] { return Record(__LINE__, "NBSTM067E"); };
  route.forget_satellite_run = [] { CNBGError::Current().Clear(); };
  route.run = std::move(run);
  route.master_transaction_id = [this] {
    const Comm_server_block* block = GetOperationBlock();
    return block != nullptr && block->LastGtid.Length() > 0 ? std::string(block->LastGtid.Cstr())
                                                            : std::string();
  };
  route.give_routing_back = [this] { m_instance->SetRoutingState(CNBSSessionInstance::kDecide); };
  route.still_replicating = [] {
    return CNBGError::Current().GetLastErrorNumberOf("QEL") ==
           CNBGMessages::CodeToNumber("QELTS079I");
  };
  route.wait_for_replication = [this](const std::string& gtid) {
    SNBGWaitForReplicationParms parms;
    parms.MasterGTID = MuscleString(gtid.c_str());
    SNBGSessionTransactionGenericResult ignored;
    (void)WaitForReplication(parms, ignored);
  };
  return route;
}

int CNBSSessionTransactionsMgr::FileStore(const SNBGFileStoreParms& request,
                                          SNBGFileHandleResult& result) {
  m_logSafeName = MuscleString(request.SafeName);
  if (const int rc = RefuseInBundle("FileStore"); rc != 0) {
    return rc;
  }
  // The file's mark is held from before the safe's details until the store and its cache update
  // are done, whatever their outcome.
  const CNBGVaultFileName path = NBSJoinVaultPath(request.Folder, request.FileName);
  const bool marked = SetDirtyMark(request.SafeName, path);
  const NBSReleaseAtEnd release([&] { ReleaseDirtyMark(request.SafeName, path, marked); });
  return StoreFile(request, result);
}

int CNBSSessionTransactionsMgr::StoreFile(const SNBGFileStoreParms& request,
                                          SNBGFileHandleResult& result) {
  SNBGSafeDetails details;
  if (FileSafeDetails("FileStore", request.SafeName, details) < 0) {
    return FileSafeDetailsFailed(__LINE__, "TSSVCFileStore");
  }
  SNBGFileStoreParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  // A vault-to-vault store: the key of this session's vault-to-vault retrieve names the file.
  const int32_t v2v_key = copy.TransferOption ? copy.FileHandle : 0;
  // The record is out of the table while the store runs, so that a close of the handle from
  // another instance of the session cannot free it under the store.
  std::unique_ptr<CNBSFileEncryptionInfo> v2v_info;
  if (v2v_key != 0) {
    v2v_info = TakeEncryptionInfo(v2v_key, m_instance->GetSession());
    if (v2v_info == nullptr) {
      return Record(__LINE__, "NBSGN234E", v2v_key);
    }
  }
  const auto run = [&](CNBSTSSVCFileStore& operation) {
    operation.GetInput().ContentPolicy = GetCheckVirusMode(details);
    SetStoreTransferOptions(operation, details);
    if (v2v_info != nullptr) {
      UseEncryptionInfo(operation, *v2v_info);
    }
    const int rc = RunOperation(operation);
    if (ShouldUpdateMDC(false)) {
      UpdateMDCOnFileTransaction(result.File, copy.SafeName, copy.Folder, copy.FileName, rc,
                                 operation.GetCacheUpdateSequence());
    }
    return rc;
  };
  CNBSTSSVCFileStore operation(*this, copy, &result.File);
  int rc = run(operation);
  if (rc != 0 && copy.ResumeParms.ResumeMode == 1 && IsStoreResumePossible()) {
    Log(__LINE__, 8, "Store failed because resume is possible");
    if (!ResumeStore(copy, operation, run, rc)) {
      SNBGFileStoreParms again;
      again = copy;
      again.ResumeParms.ResumeMode = 0;
      CNBGError::Current().Clear();
      CNBSTSSVCFileStore fresh(*this, again, &result.File);
      rc = run(fresh);
    }
  }
  if (rc == 0) {
    result.FileHandle = 0;
  } else if (v2v_key != 0) {
    RestoreEncryptionInfo(v2v_key, std::move(v2v_info));
  }
  return rc;
}

int CNBSSessionTransactionsMgr::FileFetch(const SNBGFileFetchParms& request,
                                          SNBGFileFetchResult& result) {
  // Bit value of the request-usage bits: the retrieve may send a confirmation request.
  constexpr int32_t kMaySendRequest = 2;
  const bool on_master = m_instance->GetSession()->IsRoutedSession() &&
                         (request.ConfirmationHandling & kMaySendRequest) != 0;
  m_logSafeName = MuscleString(request.SafeName);
  if (const int rc = RefuseInBundle("FileFetch"); rc != 0) {
    return rc;
  }
  const std::string target = LocalTargetOf(request);
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  SNBGSafeDetails details;
  const auto safe_details = [&] { return FileSafeDetails("FileFetch", request.SafeName, details); };
  if (const int rc = on_master ? RunOnMaster(safe_details) : safe_details(); rc < 0) {
    return rc == CNBGMessages::CodeToNumber("NBSTM067E")
               ? rc
               : FileSafeDetailsFailed(__LINE__, "TSSVCFileFetch");
  }
  SNBGFileFetchParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  std::unique_ptr<CNBSTSSVCFileFetch> operation;
  const char* folder = copy.Folder.Length() > 0 ? copy.Folder.Cstr() : "";
  const char* file = copy.FileName.Length() > 0 ? copy.FileName.Cstr() : "";
  const auto run = [&] {
    operation = std::make_unique<CNBSTSSVCFileFetch>(*this, copy, &result);
    operation->GetInput().ContentPolicy = GetCheckVirusMode(details);
    // The operation continues the partial file of an earlier retrieve when the request names
    // one that holds data.
    if (operation->GetOwnRecord().transfer.bResume != 0) {
      LogMessage(__LINE__, 2, "NBSPS023I", folder, file);
    }
    return RunOperation(*operation);
  };
  NBSMasterReroute route = MasterReroute(run);
  route.route_to_master = [this] { return m_instance->SwitchToRoutedIfMasterAvailable(); };
  route.log_reroute = [this] {
    Log(__LINE__, 1, "FileFetch: Re-Route to master vault.");
    Log(__LINE__, 2, "FileFetch: Re-Route to master vault.");
  };
  route.log_wait = [this] { Log(__LINE__, 2, "FileFetch: Generate waitForReplication."); };
  if (copy.TransferOption) {
    LogMessage(__LINE__, 2, "NBSPS021I", folder, file);
  }
  const int rc = on_master ? RunOnMasterAndWait(route) : RunWithMasterReroute(run(), route);
  if (rc == 0 && copy.TransferOption) {
    result.FetchInfo.V2VHandle = KeepEncryptionInfo(*operation, m_instance->GetSession());
  }
  // A failed run converts no reply, so the partial file that a resumable retrieve keeps is
  // handed back here, for the next retrieve to go on from.
  // A temporary partial file of its own that got nothing goes instead.
  if (rc < 0 && operation != nullptr && copy.ResumeParms.ResumeFetch) {
    LocalTransferFileInfo& transfer = operation->GetOwnRecord().transfer;
    if (operation->GetOwnRecord().own_partial && transfer.TransferFile.GetAscii() != nullptr &&
        ::stat(transfer.TransferFile.GetAscii(), &st) == 0 && st.st_size == 0) {
      WipeTransferFiles(transfer.TransferFile.GetAscii());
      transfer.TransferFile = CNBGI18NString();
    }
    if (transfer.bKeepResumeData != 0 && transfer.TransferFile.GetAscii() != nullptr) {
      result.FetchInfo.TempFullFileNameForResume =
          CNBGWinFSFileName(transfer.TransferFile.GetAscii());
    }
  }
  // No operation ran when the master was not available for a retrieve that goes there at once.
  if (operation != nullptr && ShouldUpdateMDC(false)) {
    UpdateMDCOnFileTransaction(result.File, copy.SafeName, copy.Folder, copy.FileName, rc,
                               operation->GetCacheUpdateSequence());
  }
  // A failed retrieve leaves no empty file where there was none.
  if (rc < 0 && !existed && ::stat(target.c_str(), &st) == 0 && st.st_size == 0) {
    ::unlink(target.c_str());
  }
  return rc;
}

int CNBSSessionTransactionsMgr::GetPasswordObject(const SNBGGetPasswordObjectParms& request,
                                                  SNBGPasswordObject& result) {
  m_logSafeName = MuscleString(request.SafeName);
  if (const int rc = RefuseInBundle("GetPasswordObject"); rc != 0) {
    return rc;
  }
  SNBGSafeDetails details;
  if (FileSafeDetails("GetPasswordObject", request.SafeName, details) < 0) {
    return FileSafeDetailsFailed(__LINE__, "GetPasswordObject");
  }
  SNBGGetPasswordObjectParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  const auto run = [&] {
    CNBSTSSVCGetPasswordObject operation(*this, copy, &result);
    operation.GetInput().ContentPolicy = GetCheckVirusMode(details);
    return RunOperation(operation);
  };
  NBSMasterReroute route = MasterReroute(run);
  route.route_to_master = [this] {
    if (!IsMasterAvailableForRouting()) {
      return false;
    }
    m_instance->SetRoutingState(CNBSSessionInstance::kRouted);
    return true;
  };
  route.log_reroute = [this] { Log(__LINE__, 2, "GetPasswordObject: Re-Route to master vault."); };
  route.log_wait = [this] {
    Log(__LINE__, 2, "GetPasswordObject: Generate waitForReplication.");
  };
  return RunWithMasterReroute(run(), route);
}

// FileStoreMem and PutPasswordObject: one algorithm, the operation class differs; both name
// themselves "FileStoreMem".
template <typename Op, typename Req>
int CNBSSessionTransactionsMgr::StoreObjectMem(const Req& request, SNBGFileHandleResult& result) {
  SNBGSafeDetails details;
  if (const int rc = PrepareStoreObjectMem(request.SafeName, details); rc != 0) {
    return rc;
  }
  Req copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  Op operation(*this, copy, &result.File);
  operation.GetInput().ContentPolicy = GetCheckVirusMode(details);
  CNBSTSSVCStoreObjectMem::ApplySafeOptions(operation.GetOwnRecord().transfer, details);
  return CompleteStoreObjectMem(RunOperation(operation), nullptr, result);
}

int CNBSSessionTransactionsMgr::PrepareStoreObjectMem(const Stringic& safe_name,
                                                      SNBGSafeDetails& details) {
  m_logSafeName = MuscleString(safe_name);
  if (const int rc = RefuseInBundle("FileStoreMem"); rc != 0) {
    return rc;
  }
  const int rc = FileSafeDetails("FileStoreMem", safe_name, details);
  return rc < 0 ? rc : 0;
}

int CNBSSessionTransactionsMgr::CompleteStoreObjectMem(int status, SNBGFileHandle* pending,
                                                       SNBGFileHandleResult& result) {
  if (status == 0) {
    result.FileHandle = 0;
  } else {
    delete pending;
  }
  return status;
}

int CNBSSessionTransactionsMgr::FileStoreMem(const SNBGFileStoreMemParms& request,
                                             SNBGFileHandleResult& result) {
  return StoreObjectMem<CNBSTSSVCFileStoreMem>(request, result);
}

int CNBSSessionTransactionsMgr::PutPasswordObject(const SNBGPutPasswordObjectParms& request,
                                                  SNBGFileHandleResult& result) {
  return StoreObjectMem<CNBSTSSVCPutPasswordObject>(request, result);
}
