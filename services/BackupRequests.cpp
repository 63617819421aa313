// The stubs of the backup services (services/BackupServices.def).
//
// The get of a backup file receives as a retrieve does (qelglbl/transfer/FileTransfer.h): the data goes
// to a temporary file beside the local path, or, when the caller keeps resume data, to the
// transfer's partial file with its resume record, and reaches the local path by a rename only
// once its digest and signature were checked. A get whose data connection breaks is sent again
// from the last record the partial file holds, as long as each attempt brings more of it. The
// put of a file back into a safe sends the local file as a store does (a compressed copy of it
// when the transfer asks for one); the vault keeps nothing of a put whose digest does not
// match.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qelglbl/requests/uxrsserv.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "qelglbl/transport/QelMessages.h"
#include "services/FileTransferRequests.h"
#include "services/StubValues.h"
#include "services/VaultServiceStubs.h"

namespace {

// The longest local path a backup transfer takes.
constexpr size_t kBackupLocalPathMax = 260;
// The transfer option of a put that sends a compressed copy of its file.
constexpr uint32_t kRestoreCompressedCopy = 0x04;

// The folder as the backup services send it: followed by a backslash, or empty.
std::string BackupFolderText(const char* folder) {
  if (folder == nullptr || *folder == '\0') {
    return std::string();
  }
  std::string text(folder);
  if (text.back() != '\\') {
    text += '\\';
  }
  return text;
}

int64_t BackupResumeRecord(const LocalTransferFileInfo* transfer) {
  return transfer != nullptr && transfer->bResume != 0
             ? static_cast<int64_t>(transfer->u64RecordsDone)
             : 0;
}

}  // namespace

#define NB_SERVICE_AREA "services/BackupServices.def"
#include "services/VaultServiceStubDefine.inc"

namespace {

int Fail(Comm_server_block& block, int result, QelMsg message, ...) {
  va_list args;
  va_start(args, message);
  QelFormatV(block.szErrorText, sizeof block.szErrorText, message, args);
  va_end(args);
  return result;
}

std::string PathOf(CNBGI18NString& path) {
  const char* text = path.GetAscii();
  return text != nullptr ? text : "";
}

// A failure after which the get may go on from its partial file: the connection broke.
bool BrokenTransfer(const char* error) {
  return std::strncmp(error, "QELCM", 5) == 0 && std::strncmp(error, "QELCM042S", 9) != 0;
}


}  // namespace

int BackupGetFileRequest(UXRSRequestContext* context, BackupGetFileInput* input) {
  Comm_server_block& block = *context->pBlock;
  BackupGetFileInput in = *input;
  LocalTransferFileInfo* t = in.pTransfer;
  if (t == nullptr) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  const std::string local = PathOf(t->LocalPath);
  if (local.empty() || local.size() > kBackupLocalPathMax || !FolderTakesNewFile(local)) {
    return Fail(block, 1, QelMsg::CannotOpenWorkspaceFile, local.c_str());
  }
  const bool resume_allowed = t->bKeepResumeData != 0;
  if (!resume_allowed) {
    t->bResume = 0;
  }
  const std::string partial = PathOf(t->TransferFile);
  if (t->bResume != 0 && ReadResumeRecord(partial.c_str(), t)) {
    WipeTransferFiles(partial.c_str());
    return Fail(block, 3, QelMsg::CannotResumeRetrieve);
  }
  uint64_t carried = static_cast<uint64_t>(BackupResumeRecord(t));
  int rc = 0;
  for (;;) {
    rc = SendStubRequestOnce(context, kStub_BackupGetFile,
                      &StubEntry<BackupGetFileInput, &BackupGetFileRequest>, in,
                      &BuildBackupGetFileRequest, &ReceiveFileCallback, t);
    if (rc == 0 || !resume_allowed || !BrokenTransfer(block.szErrorText) ||
        ReadResumeRecord(partial.c_str(), t) || t->u64RecordsDone <= carried) {
      break;
    }
    t->bResume = 1;
    carried = t->u64RecordsDone;
  }
  // The data is in place unless it waits in the partial file or still compressed.
  if (rc == 0 && (t->bDecompressAfterwards != 0 || resume_allowed)) {
    rc = FinishReceivedFile(t, block.szErrorText);
  }
  return rc == 0 ? 0 : -1;
}

int RestorePutFileRequest(UXRSRequestContext* context, RestorePutFileInput* input) {
  Comm_server_block& block = *context->pBlock;
  RestorePutFileInput in = *input;
  LocalTransferFileInfo* t = in.pTransfer;
  if (t == nullptr) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  t->bResume = 0;
  t->bKeepResumeData = 0;
  const std::string local = PathOf(t->LocalPath);
  struct stat st {};
  if (local.empty() || ::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(local.c_str(), R_OK) != 0) {
    return Fail(block, 1, QelMsg::CannotOpenWorkspaceFile, local.c_str());
  }
  t->u64LocalFileSize = static_cast<uint64_t>(st.st_size);
  // A transfer that asks for compression (option 0x04) sends a compressed copy of the file,
  // made first in the workspace, as a store does. A copy that cannot be made ends the put with
  // its own message: the send would only find the copy missing.
  const bool compressed = (t->uOptions & kRestoreCompressedCopy) != 0;
  if (CompressObjectForTransfer(block, *t) != 0) {
    return -1;
  }
  const int rc = SendStubRequestOnce(context, kStub_RestorePutFile,
                                     &StubEntry<RestorePutFileInput, &RestorePutFileRequest>, in,
                                     &BuildRestorePutFileRequest, &SendFileCallback, t);
  // The copy and its offset table go, whatever the outcome.
  if (compressed) {
    const std::string copy = PathOf(t->TransferFile);
    if (!copy.empty()) {
      WipeTransferFiles(copy.c_str());
    }
    (void)WipeLocalFile(t->OffsetTablePath);
  }
  return rc;
}
