// The transactions on a vault file worked on through a handle: FileOpen opens the file on the
// vault and keeps its record (SNBGFileHandle) in the session's handle table under a new number
// (FileCreate makes an empty file and does the same when the vault keeps it open),
// FileReadBlock reads byte ranges of it, FileSeekWrite positions a write into a file open for
// writing and FileWrite writes blocks there, FileClose closes it (after a final write when asked)
// and releases the number. A handle number holds for every instance of its session and ends
// with the session; a number of another session is not found.
//
// On a satellite of a distributed vault a step that the satellite cannot serve goes to the
// master: an open for writing from the start, a read after the satellite refused it (the file
// is opened on the master again first). A handle opened on the master stays bound to it.
//
// A seek handle handed back by the caller is taken only when it decodes to the length of a
// write state. A close that fails keeps the handle, so that the close can be tried again; a close
// whose final write failed, or had to be skipped because the master was not available, fails the
// same way and keeps the handle (the final write's failure, or NBSTM067E) instead of closing a
// file whose last data did not reach the vault.
//
// A write on a handle that is not open for writing is refused (NBSTM008E) before anything is
// sent; so is a write whose data size is more than the data it carries (NBSGS025E).
//
// With the session's files cache on, the open, the create and the close tell it what the vault
// answered for the file (UpdateMDCOnFileTransaction): the close of a file written through its
// handle replaces the record that the cache held from before the writes.
#include <memory>
#include <optional>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/SNBGBase64Records.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"
#include "nimbraserver/transactions/NBSTransactionHelpers.h"

namespace {

// Bit value of the open mode: the file is open for writing.
constexpr int32_t kOpenForWriting = 2;
// Bit value of the request's option word that asks for the master too.
constexpr int32_t kOpenOptionMaster = 2;
// Bit value of the safe details' options word: a virus-free safe. (Its Flags member is the
// safe's confirmation type, which does not stop a file from being opened.)
constexpr uint32_t kSafeOptionVirusFree = 2;

bool OpensForWriting(int32_t mode) { return mode != 0 && mode != 1; }

// A seek handle is a write state: its fixed part and a name of at most 256 bytes with its
// terminating zero.
constexpr uint32_t kWriteStateFixedSize = 1780;
constexpr uint32_t kSeekHandleMinSize = kWriteStateFixedSize + 1;
constexpr uint32_t kSeekHandleMaxSize = kWriteStateFixedSize + 256 + 1;

// A seek handle the caller hands back in Base64 into |out|; false (|out| unchanged) when the
// text does not decode or decodes to a length no write state has, so that no block write or
// close ever reads a write state from too few or too many bytes.
bool DecodeSeekHandle(const MuscleString& text, CNBGDestructableBuffer& out) {
  SNBGBase64DecodeParms parms;
  parms.Base64Data = destructablestring(text.Cstr());
  SNBGBase64DecodeResult decoded;
  CNBGCryptoSvcs* crypto = CNBGCryptoSvcs::GetInstance();
  if (crypto == nullptr || crypto->Base64Decode(parms, decoded) != 0) {
    return false;
  }
  const uint32_t size = decoded.DecodedBuffer.GetSize();
  if (size < kSeekHandleMinSize || size > kSeekHandleMaxSize) {
    return false;
  }
  out = decoded.DecodedBuffer;
  return true;
}

// The names of the file that |handle| opened: the request's safe, folder and file, and the
// vault's table of the file (its Unicode name when the record has one).
template <typename Request>
void NameHandle(SNBGFileHandle& handle, const Request& request, SNBGFile& file) {
  handle.SafeName = request.SafeName;
  handle.Folder = request.Folder;
  handle.FileName = request.FileName;
  const char* table = file.FileTableName.GetAscii();
  handle.TableName = table != nullptr && *table != '\0' ? CNBGVaultFileName(table)
                                                        : file.FileTableNameNarrow;
}

}  // namespace

bool CNBSSessionTransactionsMgr::IsMasterRerouteError(int status) {
  for (const char* code : {"QELTS372E", "QELPE282E", "QELPE281E"}) {
    if (status == CNBGMessages::CodeToNumber(code)) {
      return true;
    }
  }
  return false;
}

int CNBSSessionTransactionsMgr::RunOnMaster(const std::function<int()>& step) {
  if (!m_instance->SwitchToRoutedIfMasterAvailable()) {
    return Record(__LINE__, "NBSTM067E");
  }
  const int rc = step();
  m_instance->SetRoutingState(0);
  return rc;
}

SNBGFileHandle* CNBSSessionTransactionsMgr::FindFileHandle(int32_t number, int* out_status) {
  // An unknown number: the table records NBSGN234E and raises it; the transaction fails with it.
  try {
    return &m_instance->GetSession()->GetHandle(number);
  } catch (const CNBGExceptionAssertion&) {
    *out_status = CNBGError::Current().GetLastErrorNumber();
    return nullptr;
  }
}

int CNBSSessionTransactionsMgr::FileOpen(const SNBGFileOpenParms& request,
                                         SNBGFileHandleResult& result) {
  CNBSSession* session = m_instance->GetSession();
  const bool on_master =
      session->IsRoutedSession() && (OpensForWriting(request.OpenObjectOptions) ||
                                     (request.FileOptions & kOpenOptionMaster) != 0);
  m_logSafeName = MuscleString(request.SafeName);
  if (const int rc = RefuseInBundle("FileOpen"); rc != 0) {
    return rc;
  }
  SNBGSafeDetails details;
  const auto safe_details = [&] { return FileSafeDetails("FileOpen", request.SafeName, details); };
  int rc = on_master ? RunOnMaster(safe_details) : safe_details();
  if ((details.Options & kSafeOptionVirusFree) != 0) {
    return Record(__LINE__, "NBSTM041E");
  }
  if (rc < 0) {
    return rc == CNBGMessages::CodeToNumber("NBSTM067E")
               ? rc
               : FileSafeDetailsFailed(__LINE__, "TSSVCFileOpen");
  }
  auto handle = std::make_unique<SNBGFileHandle>();
  handle->OpenRequest = request;
  handle->SafeDetails = details;
  SNBGFileOpenParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  // The open's update sequence once it ran (not when the master was not available).
  std::optional<uint32_t> sequence;
  const auto open = [&] {
    CNBSTSSVCFileOpen operation(*this, copy, &result.File);
    // The token keeps the safe's content policy, by which the blocks read are checked.
    operation.GetInput().ContentPolicy = GetCheckVirusMode(details);
    AttachFileHandle(operation, *handle);
    const int opened = RunOperation(operation);
    sequence = operation.GetCacheUpdateSequence();
    return opened;
  };
  if (on_master) {
    handle->MasterBound = true;
    rc = RunOnMaster(open);
  } else {
    rc = open();
  }
  if (sequence.has_value() && ShouldUpdateMDC(false)) {
    UpdateMDCOnFileTransaction(result.File, request.SafeName, request.Folder, request.FileName, rc,
                               *sequence);
  }
  if (rc != 0) {
    return rc;
  }
  NameHandle(*handle, request, result.File);
  handle->OpenMode = request.OpenObjectOptions;
  result.FileHandle = session->AddHandle(std::move(handle));
  return 0;
}

// The client session sends a create to the master of a distributed vault itself, so the create
// runs where it is sent; on a satellite session the new handle is bound to the master.
int CNBSSessionTransactionsMgr::FileCreate(const SNBGFileCreateParms& request,
                                           SNBGFileHandleResult& result) {
  m_logSafeName = MuscleString(request.SafeName);
  if (const int rc = RefuseInBundle("FileCreate"); rc != 0) {
    return rc;
  }
  const CNBGVaultFileName path = NBSJoinVaultPath(request.Folder, request.FileName);
  auto handle = std::make_unique<SNBGFileHandle>();
  int rc = 0;
  {
    // The file's mark is held until the create and its cache update are done, whatever their
    // outcome (an exception too).
    const bool marked = SetDirtyMark(request.SafeName, path);
    const NBSReleaseAtEnd release([&] { ReleaseDirtyMark(request.SafeName, path, marked); });
    SNBGSafeDetails details;
    if (FileSafeDetails("FileCreate", request.SafeName, details) < 0) {
      return FileSafeDetailsFailed(__LINE__, "TSSVCFileCreate");
    }
    handle->SafeDetails = details;
    SNBGFileCreateParms copy;
    copy = request;
    CNBSTransactionEntry::Stamp(*this, copy);
    CNBSTSSVCFileCreate operation(*this, copy, &result.File);
    operation.GetInput().ContentPolicy = GetCheckVirusMode(details);
    AttachFileHandle(operation, *handle);
    rc = RunOperation(operation);
    if (ShouldUpdateMDC(false)) {
      UpdateMDCOnFileTransaction(result.File, request.SafeName, request.Folder, request.FileName,
                                 rc, operation.GetCacheUpdateSequence());
    }
  }
  if (rc != 0 || !handle->OpenMark) {
    return rc;
  }
  NameHandle(*handle, request, result.File);
  handle->OpenMode = request.OpenFile ? 3 : 0;
  CNBSSession* session = m_instance->GetSession();
  handle->MasterBound = session->IsRoutedSession();
  result.FileHandle = session->AddHandle(std::move(handle));
  return 0;
}

SNBGFileHandle* CNBSSessionTransactionsMgr::HandleOfTransaction(const char* name, int32_t number,
                                                                int* out_status) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle(name); rc != 0) {
    *out_status = rc;
    return nullptr;
  }
  int lookup = 0;
  SNBGFileHandle* handle = FindFileHandle(number, &lookup);
  if (handle == nullptr) {
    *out_status = lookup != 0 ? lookup : Record(__LINE__, "NBSTM008E");
  }
  return handle;
}

int CNBSSessionTransactionsMgr::FileReadBlock(const SNBGFileReadBlockParms& request,
                                              SNBGReadBlockResult& result) {
  int status = 0;
  SNBGFileHandle* handle = HandleOfTransaction("FileReadBlock", request.FileHandle, &status);
  if (handle == nullptr) {
    return status;
  }
  m_logSafeName = MuscleString(handle->SafeName);
  SNBGFileReadBlockParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  const auto read = [&] {
    CNBSTSSVCFileReadBlock operation(*this, copy, &result);
    AttachFileHandle(operation, *handle);
    return RunOperation(operation);
  };
  const bool bound_at_start = handle->MasterBound;
  int rc = 0;
  if (!bound_at_start) {
    rc = read();
    CNBSSession* session = m_instance->GetSession();
    if (IsMasterRerouteError(rc) && session->IsRoutedSession() &&
        m_instance->SwitchToRoutedIfMasterAvailable()) {
      // The satellite cannot serve the file: it is opened on the master again.
      SNBGFileOpenParms reopen;
      reopen = handle->OpenRequest;
      SNBGFileHandle master;
      SNBGFile file;
      CNBSTSSVCFileOpen operation(*this, reopen, &file);
      AttachFileHandle(operation, master);
      const int opened = RunOperation(operation);
      m_instance->SetRoutingState(0);
      if (opened != 0) {
        return opened;
      }
      handle->MasterBound = true;
      handle->OpenFileBlock = master.OpenFileBlock;
    }
    if (!handle->MasterBound) {
      return rc;
    }
  }
  if (!m_instance->SwitchToRoutedIfMasterAvailable()) {
    return bound_at_start ? Record(__LINE__, "NBSTM067E") : rc;
  }
  rc = read();
  m_instance->SetRoutingState(0);
  return rc;
}

int CNBSSessionTransactionsMgr::FileClose(const SNBGFileCloseParms& request, SNBGFile& result) {
  CNBSSession* session = m_instance->GetSession();
  int status = 0;
  SNBGFileHandle* handle = HandleOfTransaction("FileClose", request.FileHandle, &status);
  if (handle == nullptr) {
    return status;
  }
  if (request.LastBlockBase64.Length() > 0) {
    if (!DecodeSeekHandle(request.LastBlockBase64, handle->SeekHandle.Bytes)) {
      return Record(__LINE__, "NBSTM061E");
    }
    handle->SeekMark = true;
  }
  m_logSafeName = MuscleString(handle->SafeName);
  int32_t number = request.FileHandle;
  if ((handle->OpenMode & kOpenForWriting) == 0) {
    session->RemoveHandle(number);
    return 0;
  }
  // The final write sends the bytes still pending. A close whose final write failed, or could
  // not reach the master, fails with it and keeps the handle: the file is not closed without
  // its last data. A handle whose write was never positioned has no write under way and
  // nothing pending: it is closed as it is.
  if (request.FlushBeforeClose && handle->SeekMark) {
    SNBGFileWriteParms last;
    last.LastWrite = true;
    last.ReturnFileDetails = true;
    last.FileHandle = number;
    last.DataSize = 0;
    CNBSTransactionEntry::Stamp(*this, last);
    const auto final_write = [&] {
      CNBSTSSVCFileWrite operation(*this, last, &result);
      if (!AttachFileHandle(operation, *handle)) {
        return Record(__LINE__, "NBSTM061E");
      }
      int rc = operation.Execute();
      if (rc == 0) {
        rc = operation.ProcessOutput();
      }
      return rc;
    };
    if (const int rc = handle->MasterBound ? RunOnMaster(final_write) : final_write(); rc != 0) {
      return rc;
    }
  }
  SNBGFileCloseParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  std::optional<uint32_t> sequence;
  const auto close = [&] {
    CNBSTSSVCFileClose operation(*this, copy, &result);
    AttachFileHandle(operation, *handle);
    if (!AttachWriteState(operation, *handle)) {
      return Record(__LINE__, "NBSTM061E");
    }
    const int closed = RunOperation(operation);
    sequence = operation.GetCacheUpdateSequence();
    return closed;
  };
  const int rc = handle->MasterBound ? RunOnMaster(close) : close();
  if (sequence.has_value() && ShouldUpdateMDC(false)) {
    UpdateMDCOnFileTransaction(result, handle->SafeName, handle->Folder, handle->FileName, rc,
                               *sequence);
  }
  if (rc != 0) {
    return rc;
  }
  session->RemoveHandle(number);
  return 0;
}

int CNBSSessionTransactionsMgr::FileSeekWrite(const SNBGFileSeekWriteParms& request,
                                              SNBGFileWriteResult& result) {
  int status = 0;
  SNBGFileHandle* handle = HandleOfTransaction("FileSeekWrite", request.FileHandle, &status);
  if (handle == nullptr) {
    return status;
  }
  m_logSafeName = MuscleString(handle->SafeName);
  if ((handle->OpenMode & kOpenForWriting) == 0) {
    return Record(__LINE__, "NBSTM008E");
  }
  SNBGFileSeekWriteParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  CNBSTSSVCFileSeekWrite operation(*this, copy, &result.File);
  AttachFileHandle(operation, *handle);
  const int rc = RunOperation(operation);
  if (rc == 0) {
    handle->SeekMark = true;
  }
  return rc;
}

int CNBSSessionTransactionsMgr::FileWrite(const SNBGFileWriteParms& request,
                                          SNBGFileWriteResult& result) {
  int status = 0;
  SNBGFileHandle* handle = HandleOfTransaction("FileWrite", request.FileHandle, &status);
  if (handle == nullptr) {
    return status;
  }
  if (request.DataBase64.Length() > 0) {
    if (!DecodeSeekHandle(request.DataBase64, handle->SeekHandle.Bytes)) {
      return Record(__LINE__, "NBSTM061E");
    }
    handle->SeekMark = true;
  }
  m_logSafeName = MuscleString(handle->SafeName);
  if ((handle->OpenMode & kOpenForWriting) == 0) {
    return Record(__LINE__, "NBSTM008E");
  }
  if (!handle->SeekMark) {
    return Record(__LINE__, "NBSTM044E");
  }
  if (request.DataSize < 0 || static_cast<uint32_t>(request.DataSize) > request.Data.GetLength()) {
    return Record(__LINE__, "NBSGS025E", "DataSize");
  }
  SNBGFileWriteParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  CNBSTSSVCFileWrite operation(*this, copy, &result.File);
  if (!AttachFileHandle(operation, *handle)) {
    return Record(__LINE__, "NBSTM061E");
  }
  if (const int rc = RunOperation(operation); rc != 0) {
    return rc;
  }
  SNBGBase64EncodeParms parms;
  parms.DataToEncode = handle->SeekHandle.Bytes;
  SNBGBase64EncodeResult encoded;
  CNBGCryptoSvcs* crypto = CNBGCryptoSvcs::GetInstance();
  if (crypto == nullptr || crypto->Base64Encode(parms, encoded) != 0) {
    return Record(__LINE__, "NBSTM060E");
  }
  result.EncodedSeekHandle = encoded.Base64EncodedData;
  return 0;
}
