// The stubs of the file store and retrieve services (services/FileTransferServices.def) and the
// local routines that the file services share.
//
// What these stubs do beyond the table's request:
// - A retrieve never opens the local path itself: the receive callback writes a temporary file
//   beside it and renames it over the local path only once the digest and the signature were
//   checked and the safe's content check took it, so a failed or refused retrieve leaves an
//   existing local file as it was. The stub checks up
//   front that a file can be made in the local path's folder (result 2 otherwise).
// - The content checks run with the vault's own list of virus-safe suffixes
//   ("GetVirusSafeFSuffixesServ"), asked for when the safe's policy asks for a check.
#include "services/FileTransferRequests.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_kdf.h"
#include "crypto/tscrypto_symkey.h"
#include "platform/nbos_file.h"
#include "platform/nbos_text.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/TransferCompression.h"
#include "qelglbl/transport/UICallbacks.h"
#include "services/StubRequestText.h"
#include "services/StubValues.h"
#include "services/VaultServiceStubs.h"
#include "services/contentcheck/ScanFileContent.h"

namespace {

constexpr int32_t kFileRecordType = 12;
constexpr int32_t kOpenFileTokenRecordType = 46;
constexpr int32_t kSuffixRecordType = 52;
constexpr int32_t kTextObjectType = 1;
constexpr size_t kShortTextObjectSize = 500;
constexpr size_t kWipeBlockSize = 4096;
// Steps of QELCM027S that name where the safe key's digest failed.
constexpr int kStepDigestSize = 5;
constexpr int kStepImportSafeKey = 6;
constexpr int kStepSafeKeyDigest = 7;
constexpr int kStepReleaseHash = 10;
// Bit of the transfer's options: the store sends the compressed copy.
constexpr uint32_t kStoreCompressedCopy = 0x04;

const char* Or(const char* text, const char* otherwise) {
  return text != nullptr ? text : otherwise;
}

bool StartsWith(const char* text, const char* prefix, bool ignore_case) {
  const size_t n = std::strlen(prefix);
  if (text == nullptr || std::strlen(text) < n) {
    return false;
  }
  return ignore_case ? strncasecmp(text, prefix, n) == 0 : std::strncmp(text, prefix, n) == 0;
}

// The name of the retrieved file: the text at the start of the caller's file record buffer
// (bounded by the buffer), else the block's file name.
std::string RetrievedFileNameText(const GetFileInput& in) {
  if (in.pFileRecord != nullptr && !in.pFileRecord->empty() && in.pFileRecord->front() != 0) {
    const auto* begin = reinterpret_cast<const char*>(in.pFileRecord->data());
    return std::string(begin, ::strnlen(begin, in.pFileRecord->size()));
  }
  return Or(in.FileName, "");
}

}  // namespace

// The row values (read by the definition pass below).
namespace {

const char* ForceFetchText(int32_t mode) {
  switch (mode) {
    case 1:
      return "Y";
    case 2:
      return "E";
    default:
      return "N";
  }
}

const char* LockOnFetchText(int32_t mode) {
  switch (mode) {
    case 0:
      return "N";
    case 1:
      return "Y";
    case 4:
      return "E";
    default:
      return "D";
  }
}

int64_t ResumeRecordOf(const LocalTransferFileInfo* transfer) {
  return transfer != nullptr && transfer->bResume != 0
             ? static_cast<int64_t>(transfer->u64RecordsDone)
             : 0;
}

// The transfer pacing of the session for the direction: (records per chunk << 16) | records
// per send.
StubWordPair RetrievePacing(const StubRequestWriter& w) {
  const Comm_server_block& block = w.Block();
  return StubWordPair{block.iRecordsPerSend, block.iRecordsPerChunk};
}
StubWordPair StorePacing(const StubRequestWriter& w) {
  const Comm_server_block& block = w.Block();
  return StubWordPair{block.iRecordsPerSend, block.iRecordsCount3};
}

bool IsEmptyFileStore(const PutFileInput& in) {
  return in.pTransfer != nullptr && in.pTransfer->iKind == kTransferEmptyFile;
}

const char* StoreResumeTypeText(const PutFileInput& in) {
  const LocalTransferFileInfo* t = in.pTransfer;
  if (t != nullptr && t->bKeepResumeData != 0 && in.EmptyResumeType != 0) {
    return "";
  }
  return ResumeRecordOf(t) != 0 ? "Y" : "N";
}

std::string Utf8Text(CNBGI18NString* text) {
  const char* utf8 = text != nullptr ? text->GetUTF8() : nullptr;
  return utf8 != nullptr ? utf8 : "";
}

}  // namespace

#define NB_SERVICE_AREA "services/FileTransferServices.def"
#include "services/VaultServiceStubDefine.inc"

namespace {

// Writes a QelMsg into the block's error text; returns |result|.
int Fail(Comm_server_block& block, int result, QelMsg message, ...) {
  va_list args;
  va_start(args, message);
  QelFormatV(block.szErrorText, sizeof block.szErrorText, message, args);
  va_end(args);
  return result;
}

// Fail with |reason| after the message's own text: "cannot open file x: it is a folder".
int FailWithReason(Comm_server_block& block, int result, QelMsg message, const char* path,
                   const std::string& reason) {
  (void)Fail(block, result, message, path);
  const size_t used = std::strlen(block.szErrorText);
  std::snprintf(block.szErrorText + used, sizeof block.szErrorText - used, ": %s",
                reason.c_str());
  return result;
}

// Fail with the system's reason (|error|, an errno value) after the message's own text, so that
// "cannot open file x" also says "No such file or directory" or "Permission denied".
int FailWithCause(Comm_server_block& block, int result, QelMsg message, const char* path,
                  int error) {
  return FailWithReason(block, result, message, path, std::strerror(error));
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string PathOf(CNBGI18NString& path) { return Or(path.GetAscii(), ""); }

// The safe key digest as SafeKeyHash sends it: twice-the-digest-size upper-case hexadecimal
// characters, zeros without a safe key (key kinds other than 2 and 3). 0, or -1 with QELCM027S.
int SafeKeyHashText(Comm_server_block& block, const LocalTransferFileInfo* transfer,
                    std::string* out) {
  const uint32_t hash_id = static_cast<uint32_t>(block.iHashAlgorithmId);
  uint32_t digest_size = 0;
  if (const int rc = tscrypto_hashalg_get_size(hash_id, &digest_size); rc != 0) {
    return Fail(block, -1, QelMsg::QELCM027S, rc, kStepDigestSize);
  }
  digest_size = std::min<uint32_t>(digest_size, kTransferDigestSize);
  uint8_t digest[kTransferDigestSize] = {};
  if (transfer != nullptr &&
      (transfer->iKeyMode == kTransferKeyWrapped || transfer->iKeyMode == kTransferKeyWrappedAlt)) {
    tscrypto_symkey* key = nullptr;
    int rc = tscrypto_symkey_import(kTransferKeyBlobSize, transfer->WrappingKeyBlob, &key);
    if (rc != 0) {
      return Fail(block, -1, QelMsg::QELCM027S, rc, kStepImportSafeKey);
    }
    size_t len = 0;
    rc = tscrypto_symkey_digest(key, hash_id, sizeof digest, &len, digest);
    tscrypto_symkey_free(&key);
    if (rc != 0) {
      OPENSSL_cleanse(digest, sizeof digest);
      return Fail(block, -1, QelMsg::QELCM027S, rc, kStepSafeKeyDigest);
    }
  }
  char hex[2 * kTransferDigestSize + 1] = {};
  nbos_bin_to_hex(digest, hex, kTransferDigestSize);
  out->assign(hex, 2 * digest_size);
  OPENSSL_cleanse(digest, sizeof digest);
  OPENSSL_cleanse(hex, sizeof hex);
  return 0;
}

// The records of |type| in a reply, as spans of their flat bytes.
std::vector<std::span<const uint8_t>> RecordsOf(const UXRSServiceOutput& out, int32_t type) {
  std::vector<std::span<const uint8_t>> found;
  for (uint32_t i = 0; i < out.uRecordCount; ++i) {
    int32_t record_type = 0;
    const std::span<const uint8_t> bytes = ServiceOutputRecord(out, i, record_type);
    if (record_type == type) {
      found.push_back(bytes);
    }
  }
  return found;
}

// Makes |t| continue an interrupted store from where the vault's own account of it stands, not
// from the client's count: the acknowledgement of the vault's last run may have been lost with
// the connection, so the vault can hold more blocks than the client saw acknowledged. The
// vault's records of the upload (types 48 and 51) are replayed over the local data at |source|
// (PrepareResumedStore), which also proves that the upload is this one. 0 ready; otherwise the
// store cannot go on from there. The block's error text stays the interruption's.
int AlignWithVaultsAccount(UXRSRequestContext* context, const PutFileInput& in,
                           const std::string& source, LocalTransferFileInfo* t) {
  constexpr int32_t kTransferDetailsRecordType = 48;
  constexpr int32_t kSeekWriteRecordType = 51;
  Comm_server_block& block = *context->pBlock;
  const KeptFailureText saved(block);
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  GetTransferFileDetailsInput ask;
  ask.pOutput = &reply;
  ask.SafeName = in.SafeName;
  ask.Folder = in.Folder;
  ask.FileName = in.FileName;
  WireTransferDetails details{};
  WireSeekWriteBlock state{};
  bool got_details = false;
  bool got_state = false;
  int rc = GetTransferFileDetailsRequest(context, &ask);
  if (rc == 0) {
    for (const std::span<const uint8_t> record : RecordsOf(reply, kTransferDetailsRecordType)) {
      got_details = record.size() >= sizeof details;
      std::memcpy(&details, record.data(), std::min(record.size(), sizeof details));
    }
    for (const std::span<const uint8_t> record : RecordsOf(reply, kSeekWriteRecordType)) {
      got_state = record.size() >= sizeof state;
      std::memcpy(&state, record.data(), std::min(record.size(), sizeof state));
    }
  }
  FreeServiceOutput(&reply);
  if (rc == 0 && got_details && got_state && details.i64RecordsDone > 0) {
    details.szFileName[sizeof details.szFileName - 1] = '\0';
    StoreResumeDetails vault;
    vault.pszFileName = details.szFileName;
    vault.u64FileSize = static_cast<uint64_t>(std::max<int64_t>(0, details.i64FileSize));
    vault.u64RecordsDone = static_cast<uint64_t>(details.i64RecordsDone);
    vault.pKeyBlob = details.KeyBlob;
    vault.pInitialVector = details.InitialVector;
    vault.iHashAlgorithmId = details.iHashAlgId;
    vault.pSavedHashState = state.StoredMdCtx;
    vault.uSavedHashStateLength = sizeof state.StoredMdCtx;
    vault.pLastVector = state.LastIV;
    rc = PrepareResumedStore(source.c_str(), vault, 1, t, GetCommBlockVaultVersion(&block),
                             static_cast<uint32_t>(block.iSymAlgorithmId), block.szErrorText);
  } else {
    rc = -1;
  }
  OPENSSL_cleanse(&details, sizeof details);
  OPENSSL_cleanse(&state, sizeof state);
  saved.PutBack(block);
  return rc;
}

// The vault's virus-safe suffixes. The session's list comes through the safe-file-types
// callback (the session layer caches it per vault); without one that answers, the vault is
// asked. False (the error text in the block) when it cannot be asked.
bool VaultSuffixes(UXRSRequestContext* context, std::vector<SafeFileType>* out) {
  Comm_server_block& block = *context->pBlock;
  const KeptFailureText saved(block);
  int count = -1;
  const char* listed = UIGetSafeFileTypes(context->pOwner, &block, &count);
  if (listed != nullptr || count == 0) {
    for (int i = 0; i < count; ++i) {
      SafeFileType type{};
      std::memcpy(&type, listed + static_cast<size_t>(i) * sizeof type, sizeof type);
      type.name[sizeof type.name - 1] = '\0';
      type.second[sizeof type.second - 1] = '\0';
      out->push_back(type);
    }
    return true;
  }
  // The callback's refusal text is not the store's.
  saved.PutBack(block);
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  GetVirusSafeFSuffixesInput in;
  in.pOutput = &reply;
  if (GetVirusSafeFSuffixesRequest(context, &in) != 0) {
    FreeServiceOutput(&reply);
    return false;
  }
  for (const std::span<const uint8_t> record : RecordsOf(reply, kSuffixRecordType)) {
    SafeFileType type{};
    if (record.size() >= sizeof type) {
      std::memcpy(&type, record.data(), sizeof type);
      type.name[sizeof type.name - 1] = '\0';
      type.second[sizeof type.second - 1] = '\0';
      out->push_back(type);
    }
  }
  FreeServiceOutput(&reply);
  return true;
}

bool ScanRefuses(int32_t rc) {
  return rc < 0 || rc == kScanContainsMacros || rc == kScanHtmlWithScripts;
}

// The content check of a store (|storing| 1) or a retrieve under the safe's |policy|, with the
// vault's suffixes. 0 accepted; else -1 with the refusal's text in the block. |ignore| is a
// result that counts as accepted.
int CheckContent(UXRSRequestContext* context, const ContentCheckRequest& request, int storing,
                 const char* object_name, int32_t ignore = 0) {
  Comm_server_block& block = *context->pBlock;
  std::vector<SafeFileType> suffixes;
  if (!VaultSuffixes(context, &suffixes)) {
    return -1;
  }
  ContentCheckFinding finding;
  const int32_t rc = CheckFileContent(request, suffixes.empty() ? nullptr : suffixes.data(),
                                      static_cast<int32_t>(suffixes.size()), &finding);
  if (!ScanRefuses(rc) || (ignore != 0 && rc == ignore)) {
    return 0;
  }
  ScanResultToMessage(rc, storing, request.policy, finding.value, finding.position,
                      block.szErrorText, sizeof block.szErrorText, object_name);
  return -1;
}

}  // namespace

void UnlockFileKeepingText(UXRSRequestContext* context, const char* safe_name,
                           const char* folder_name, const char* file_name) {
  Comm_server_block& block = *context->pBlock;
  const KeptFailureText saved(block);
  CNBGI18NString safe;
  CNBGI18NString folder;
  CNBGI18NString file;
  safe.AssignAscii(Or(safe_name, ""));
  folder.AssignAscii(Or(folder_name, ""));
  file.AssignAscii(Or(file_name, ""));
  FileUnlockInput unlock;
  unlock.SafeName = &safe;
  unlock.Folder = &folder;
  unlock.FileName = &file;
  (void)FileUnlockRequest(context, &unlock);
  saved.PutBack(block);
}

int CheckRangeContent(UXRSRequestContext* context, const char* path, const uint8_t* data,
                      uint64_t data_len, uint32_t policy, int64_t offset, const char* object_name,
                      int storing) {
  Comm_server_block& block = *context->pBlock;
  std::vector<SafeFileType> suffixes;
  if (!VaultSuffixes(context, &suffixes)) {
    return -1;
  }
  ContentCheckRequest request;
  request.path = data != nullptr ? object_name : path;
  request.rule_name = object_name;
  request.data = data;
  request.data_len = static_cast<int64_t>(data_len);
  request.policy = policy;
  ContentCheckFinding finding;
  const int32_t rc = CheckFileContent(request, suffixes.empty() ? nullptr : suffixes.data(),
                                      static_cast<int32_t>(suffixes.size()), &finding);
  if (!ScanRefuses(rc)) {
    return 0;
  }
  ScanResultToMessage(rc, storing, policy, finding.value,
                      finding.position >= 0 ? finding.position + offset : finding.position,
                      block.szErrorText, sizeof block.szErrorText, object_name);
  return -1;
}

namespace {

// The length of a text object up to its first zero byte.
int64_t TextLength(const uint8_t* data, uint64_t length) {
  const void* zero = data != nullptr ? std::memchr(data, 0, length) : nullptr;
  return zero != nullptr ? static_cast<const uint8_t*>(zero) - data : static_cast<int64_t>(length);
}

// A failed call that may go on from the transfer's resume record.
bool ResumableFailure(const char* error, const char* second_code) {
  return (StartsWith(error, "QELCM", true) && !StartsWith(error, "QELCM042S", true)) ||
         StartsWith(error, second_code, true);
}

// Sends |text| with the reply callback until it succeeds or cannot go on; |may_resend| says
// whether a failure is sent again (it updates the text first).
template <typename MayResend>
int SendLoop(UXRSRequestContext* context, UXRSStubFunction reply_id, std::string& text,
             int32_t code, UXRSReplyCallback callback, void* data, UXRSServiceOutput* reply,
             MayResend&& may_resend) {
  for (;;) {
    FreeServiceOutput(reply);
    const int rc =
        UXRSServ(context, reply_id, text.c_str(), 0, reply, callback, data, code, nullptr);
    if (rc == 0 || !may_resend()) {
      return rc == 0 ? 0 : -1;
    }
  }
}

// Unlocks the file a failed retrieve had locked on fetch; the retrieve's error text stays. From
// vault 1.60 on the transfer connection is closed too, so that the aborted transfer leaves
// nothing behind on it.
void UnlockAfterFailedRetrieve(UXRSRequestContext* context, const GetFileInput& in,
                               const std::string& name) {
  Comm_server_block& block = *context->pBlock;
  UnlockFileKeepingText(context, in.SafeName, in.Folder, name.c_str());
  if (!BinVersionIsOlder(*GetCommBlockVaultVersion(&block), kVaultVersion1_60)) {
    CommSocketContext ctx{&block, block.iTimeoutMs / 1000, 0};
    ClientCloseSocket(kCommDataSocket, &ctx, 0);
  }
}

}  // namespace

int GetFileRequest(UXRSRequestContext* context, GetFileInput* input) {
  Comm_server_block& block = *context->pBlock;
  GetFileInput in = *input;
  LocalTransferFileInfo* t = in.pTransfer;
  const bool resumable_vault =
      !BinVersionIsOlder(*GetCommBlockVaultVersion(&block), kVaultVersion1_60);
  const bool details_only = in.DetailsOnly != 0 || t == nullptr;
  if (t != nullptr && t->bKeepResumeData == 0) {
    t->bResume = 0;
  }
  const bool resume_allowed = t != nullptr && t->bKeepResumeData != 0;
  // Taken before the reply's file record replaces what the buffer held.
  const std::string name = RetrievedFileNameText(in);
  const std::string transfer_file = t != nullptr ? PathOf(t->TransferFile) : std::string();
  if (t != nullptr && t->bResume != 0 && ReadResumeRecord(transfer_file.c_str(), t)) {
    WipeTransferFiles(transfer_file.c_str());
    return Fail(block, 3, QelMsg::CannotResumeRetrieve);
  }
  const std::string local_path = t != nullptr ? PathOf(t->LocalPath) : std::string();
  if (!details_only && t->iKind == kTransferLocalFile) {
    if (const std::string why = LocalTargetProblem(local_path); !why.empty()) {
      return FailWithReason(block, 2, QelMsg::CannotOpenWorkspaceFile, local_path.c_str(), why);
    }
  }
  if (SafeKeyHashText(block, t, &in.SafeKeyHashText) != 0) {
    return -1;
  }
  StubRequestWriter writer(block, kStub_GetFile);
  if (const int refused =
          PrepareStubRequest(writer, kStub_GetFile, block,
                             [&](StubRequestWriter& w) { return BuildGetFileRequest(w, in); });
      refused != 0) {
    return refused;
  }
  LogStubRequest(kStub_GetFile, writer);
  std::string text = writer.RequestText();
  const UXRSStubFunction reply_id = &StubEntry<GetFileInput, &GetFileRequest>;
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  int rc = 0;
  if (details_only) {
    rc = UXRSServ(context, reply_id, text.c_str(), 0, &reply, nullptr, nullptr,
                  kStub_GetFile.request_code, nullptr) == 0
             ? 0
             : -1;
    if (rc == 0 && in.pFileRecord != nullptr) {
      const std::vector<std::span<const uint8_t>> files = RecordsOf(reply, kFileRecordType);
      in.pFileRecord->assign(kEmptyFileRecordSize, 0);
      if (!files.empty()) {
        std::copy_n(files.back().begin(), std::min(files.back().size(), kEmptyFileRecordSize),
                    in.pFileRecord->begin());
      }
    }
    FreeServiceOutput(&reply);
    return rc;
  }
  uint64_t carried = ResumeRecordOf(t);
  // A vault older than 1.60 answers a staging-area retrieve without the data, which a second
  // request then collects.
  const bool two_steps = !resumable_vault && in.StagingArea != 0;
  rc = SendLoop(
      context, reply_id, text, kStub_GetFile.request_code,
      two_steps ? nullptr : &ReceiveFileCallback, two_steps ? nullptr : t, &reply, [&] {
        if (!resumable_vault || !resume_allowed ||
            !ResumableFailure(block.szErrorText, "QELPE266E") ||
            ReadResumeRecord(transfer_file.c_str(), t) || t->u64RecordsDone <= carried ||
            ReplaceRequestValue("152", std::to_string(t->u64RecordsDone).c_str(), text) == 0) {
          return false;
        }
        t->bResume = 1;
        carried = t->u64RecordsDone;
        return true;
      });
  // A retrieve that locked the file unlocks it when it fails after the vault answered (or
  // when the user cancelled it).
  const bool locked = in.LockOnFetch == 1 && !details_only;
  const bool call_done = rc == 0;
  const auto unlock_if = [&](int result) {
    if (result != 0 && locked && (call_done || (UICancelEnabled() && UICancelRequested()))) {
      UnlockAfterFailedRetrieve(context, in, name);
    }
    return result;
  };
  if (rc == 0 && two_steps) {
    StagingAreaRetrieveInput second;
    second.pTransfer = t;
    rc = StagingAreaRetrieveRequest(context, &second);
  }
  if (rc == 0 && in.pFileRecord != nullptr) {
    const std::vector<std::span<const uint8_t>> files = RecordsOf(reply, kFileRecordType);
    if (!files.empty()) {
      in.pFileRecord->assign(files.back().begin(), files.back().end());
    }
  }
  FreeServiceOutput(&reply);
  const bool check = in.SkipContentCheck == 0 && in.ContentPolicy != 0;
  // The content check sees the received file where it waits, under the local file's name, so
  // that a refused file never replaces the local one.
  bool checked = false;
  const auto accept = [&](const char* ready) {
    checked = true;
    ContentCheckRequest request;
    request.policy = in.ContentPolicy;
    request.path = ready;
    request.rule_name = local_path.c_str();
    return CheckContent(context, request, 0, name.c_str());
  };
  // The data waits in the transfer file until the call succeeded: the checked file or a
  // resumable retrieve's partial file is moved over the local path, compressed data inflated.
  if (rc == 0 && (t->bDecompressAfterwards != 0 || t->bPlaceAfterwards != 0 ||
                  (resume_allowed && in.KeepTransferFile == 0))) {
    rc = FinishReceivedFile(t, block.szErrorText,
                            check && t->iKind == kTransferLocalFile
                                ? std::function<int(const char*)>(accept)
                                : nullptr);
  }
  if (rc != 0) {
    // The data may all have arrived before the call failed (its final reply lost): the local
    // file stays as it was.
    DiscardReceivedFile(t);
    return unlock_if(-1);
  }
  if (check && !checked) {
    ContentCheckRequest request;
    request.policy = in.ContentPolicy;
    if (t->iKind == kTransferMemory) {
      request.path = name.c_str();
      request.data = t->pMemory;
      request.data_len = in.ObjectType == kTextObjectType
                             ? TextLength(t->pMemory, t->u64MemoryLength)
                             : static_cast<int64_t>(t->u64MemoryLength);
    } else {
      request.path = local_path.c_str();
    }
    if (CheckContent(context, request, 0, name.c_str()) != 0) {
      return unlock_if(-1);
    }
  }
  return 0;
}

int PutFileRequest(UXRSRequestContext* context, PutFileInput* input) {
  Comm_server_block& block = *context->pBlock;
  PutFileInput in = *input;
  LocalTransferFileInfo* t = in.pTransfer;
  if (t == nullptr) {
    return Fail(block, -1, QelMsg::CannotResumeStore);
  }
  const bool resumable_vault =
      !BinVersionIsOlder(*GetCommBlockVaultVersion(&block), kVaultVersion1_60);
  const bool empty_file = t->iKind == kTransferEmptyFile;
  // A short text object goes as 500 bytes, zero-filled; the caller's buffer is put back.
  uint8_t* const caller_memory = t->pMemory;
  const uint64_t caller_length = t->u64MemoryLength;
  uint8_t padded[kShortTextObjectSize] = {};
  const bool pad = t->iKind == kTransferMemory && in.ObjectType == kTextObjectType &&
                   t->pMemory != nullptr && t->u64MemoryLength < kShortTextObjectSize &&
                   !(t->u64MemoryLength == 1 && t->pMemory[0] == 0);
  if (pad) {
    std::memcpy(padded, t->pMemory, t->u64MemoryLength);
    t->pMemory = padded;
    t->u64MemoryLength = kShortTextObjectSize;
  }
  const auto finish = [&](int result) {
    t->pMemory = caller_memory;
    t->u64MemoryLength = caller_length;
    OPENSSL_cleanse(padded, sizeof padded);
    return result;
  };
  const std::string local_path = PathOf(t->LocalPath);
  const std::string name = Or(in.FileName, "");
  if (t->iKind == kTransferLocalFile) {
    // A device, a pipe or a folder has no size to announce: /dev/zero would go as an empty
    // file, a pipe would never end. One that cannot be read at all is refused below.
    struct stat local {};
    if (::stat(local_path.c_str(), &local) == 0 && !S_ISREG(local.st_mode)) {
      return finish(Fail(block, 2, QelMsg::LocalFileNotRegular, local_path.c_str()));
    }
  }
  if (in.SkipContentCheck == 0 && in.ContentPolicy != 0) {
    if (empty_file && in.ContentPolicy == kPolicyVirusFree) {
      return finish(Fail(block, -1, QelMsg::BlockModeScanNotSupported));
    }
    ContentCheckRequest request;
    request.policy = in.ContentPolicy;
    if (empty_file) {
      request.path = name.c_str();
    } else if (t->iKind == kTransferMemory) {
      request.path = local_path.empty() ? name.c_str() : local_path.c_str();
      request.data = t->pMemory;
      request.data_len = in.ObjectType == kTextObjectType
                             ? TextLength(t->pMemory, t->u64MemoryLength)
                             : static_cast<int64_t>(t->u64MemoryLength);
    } else {
      request.path = local_path.c_str();
    }
    if (CheckContent(context, request, 1, name.c_str(), empty_file ? kScanOpenFailed : 0) != 0) {
      return finish(-1);
    }
  }
  if (in.DirectAccessMode == kDirectAccessYes) {
    t->uOptions &= ~kStoreCompressedCopy;
  }
  if (t->bKeepResumeData == 0 || empty_file) {
    t->bResume = 0;
  }
  if (empty_file) {
    t->bKeepResumeData = 0;
    in.DataLess = 0;
  }
  const bool resume_allowed = t->bKeepResumeData != 0;
  // A file already encrypted goes as it is: its compression is that of the data it holds.
  const bool compressed = t->iKind == kTransferLocalFile && t->bPreEncrypted == 0 &&
                          in.DirectAccessMode != kDirectAccessYes &&
                          ((t->uOptions & kStoreCompressedCopy) != 0 || in.CompressedCopy != 0);
  if (compressed) {
    t->uOptions |= kStoreCompressedCopy;
  }
  std::string transfer_file = PathOf(t->TransferFile);
  if (t->iKind == kTransferLocalFile) {
    if (::access(local_path.c_str(), R_OK) != 0) {
      return finish(FailWithCause(block, 2, QelMsg::CannotOpenWorkspaceFile, local_path.c_str(),
                                  errno));
    }
    if (compressed) {
      // A compressed copy that an interrupted store left is sent again; a new one is made.
      if (!transfer_file.empty() && resume_allowed && PathExists(transfer_file)) {
        t->CompressedPath.AssignAscii(transfer_file.c_str());
        t->OffsetTablePath.AssignAscii((transfer_file + kOffsetTableSuffix).c_str());
      } else if (CompressObjectForTransfer(block, *t) != 0) {
        return finish(-1);
      }
      transfer_file = PathOf(t->TransferFile);
      struct stat st {};
      if (::stat(local_path.c_str(), &st) == 0) {
        t->u64LocalFileSize = static_cast<uint64_t>(st.st_size);
      }
    }
  }
  if (t->bResume != 0 && resumable_vault) {
    if (in.pTransferDetails == nullptr) {
      return finish(Fail(block, -1, QelMsg::CannotResumeStore));
    }
    const std::string source = compressed ? transfer_file : local_path;
    const int prepared = PrepareResumedStore(
        source.c_str(), *in.pTransferDetails, 1, t, GetCommBlockVaultVersion(&block),
        static_cast<uint32_t>(block.iSymAlgorithmId), block.szErrorText);
    if (prepared == 2) {
      return finish(Fail(block, -1, QelMsg::CanceledByUser));
    }
    if (prepared != 0) {
      if (compressed) {
        WipeTransferFiles(transfer_file.c_str());
      }
      return finish(3);
    }
  }
  StubRequestWriter writer(block, kStub_PutFile);
  if (const int refused =
          PrepareStubRequest(writer, kStub_PutFile, block,
                             [&](StubRequestWriter& w) { return BuildPutFileRequest(w, in); });
      refused != 0) {
    return finish(refused);
  }
  LogStubRequest(kStub_PutFile, writer);
  std::string text = writer.RequestText();
  const bool no_data = empty_file || (in.DataLess != 0 && !resumable_vault);
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  uint64_t carried = ResumeRecordOf(t);
  const bool was_resuming = t->bResume != 0;
  const std::string resume_source = compressed ? transfer_file : local_path;
  int rc = SendLoop(
      context, &StubEntry<PutFileInput, &PutFileRequest>, text, kStub_PutFile.request_code,
      no_data ? nullptr : &SendFileCallback, no_data ? nullptr : t, &reply, [&] {
        if (!resumable_vault || !resume_allowed ||
            !ResumableFailure(block.szErrorText, "QELPE267E") ||
            IsFileExistsInStagingAreaError(block.szErrorText) != 0 ||
            t->u64RecordsDone <= carried) {
          return false;
        }
        if (t->iKind == kTransferLocalFile && t->bPreEncrypted == 0 &&
            AlignWithVaultsAccount(context, in, resume_source, t) != 0) {
          return false;
        }
        if (t->u64RecordsDone <= carried ||
            ReplaceRequestValue("152", std::to_string(t->u64RecordsDone).c_str(), text) == 0 ||
            ReplaceRequestValue("181", "Y", text) == 0) {
          return false;
        }
        t->bResume = 1;
        carried = t->u64RecordsDone;
        return true;
      });
  if (rc == 0) {
    if (in.pFileRecord != nullptr) {
      const std::vector<std::span<const uint8_t>> files = RecordsOf(reply, kFileRecordType);
      if (!files.empty()) {
        in.pFileRecord->assign(files.back().begin(), files.back().end());
      }
    }
    if (in.OpenFile != 0 && in.pToken != nullptr) {
      const std::vector<std::span<const uint8_t>> tokens =
          RecordsOf(reply, kOpenFileTokenRecordType);
      if (tokens.empty() || tokens.front().size() < kOpenFileTokenRecordSize) {
        rc = Fail(block, -1, QelMsg::QELCM039S);
      } else {
        std::memcpy(in.pToken, tokens.front().data(), kOpenFileTokenRecordSize);
        const int32_t policy = static_cast<int32_t>(in.ContentPolicy);
        std::memcpy(in.pToken + kOpenFileTokenRecordSize, &policy, 4);
        std::memcpy(in.pToken + kOpenFileTokenRecordSize + 4, &in.SkipContentCheck, 4);
      }
    }
  }
  FreeServiceOutput(&reply);
  if (!was_resuming) {
    t->bResume = 0;
  }
  if (compressed && PathExists(transfer_file) &&
      !(rc != 0 && IsFileExistsInStagingAreaError(block.szErrorText) != 0) &&
      !(rc != 0 && resume_allowed)) {
    WipeTransferFiles(transfer_file.c_str());
    CNBGI18NString table;
    table.AssignAscii((transfer_file + kOffsetTableSuffix).c_str());
    WipeLocalFile(table);
  }
  if (t->pSavedHash != nullptr && rc == 0) {
    if (const int freed = tscrypto_hash_free(&t->pSavedHash); freed != 0) {
      return finish(Fail(block, 3, QelMsg::QELCM027S, freed, kStepReleaseHash));
    }
  }
  OPENSSL_cleanse(t->KeyBlob, sizeof t->KeyBlob);
  return finish(rc);
}

std::string LocalTargetProblem(const std::string& path) {
  const int kind = nbos_path_kind(path.c_str());
  if (kind == NBOS_PATH_FOLDER) {
    return "it is a folder";
  }
  // The retrieved file takes the place of what is there: a FIFO, a device or a socket would
  // be replaced by a plain file, which is never what the one who named it meant.
  if (kind != NBOS_PATH_MISSING && kind != NBOS_PATH_REGULAR && kind != NBOS_PATH_LINK) {
    return "it is not a regular file";
  }
  if (FolderTakesNewFile(path)) {
    return "";
  }
  const int error = errno;
  if (std::string why = nbos_folder_problem(path); !why.empty()) {
    return why;
  }
  return std::strerror(error);
}

bool FolderTakesNewFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string probe =
      (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.nbprobe.XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

int MakeTempFileName(CNBGI18NString& out) {
  char name[kWorkspaceNameMax + 1] = {};
  if (GetWorkspaceFolder(name, sizeof name) != 0) {
    return 0;
  }
  out.AssignAscii(name);
  return 1;
}

int WipeLocalFile(CNBGI18NString& path) {
  const char* text = path.GetAscii();
  if (text == nullptr || *text == '\0') {
    return -1;
  }
  const int fd = ::open(text, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  static const uint8_t kZeros[kWipeBlockSize] = {};
  uint64_t left = static_cast<uint64_t>(st.st_size);
  bool written = true;
  while (left > 0 && written) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kWipeBlockSize));
    written = ::write(fd, kZeros, n) == static_cast<ssize_t>(n);
    left -= n;
  }
  ::fsync(fd);
  ::close(fd);
  ::unlink(text);
  return static_cast<int>(std::strlen(text));
}

int CompressObjectForTransfer(Comm_server_block& block, LocalTransferFileInfo& transfer) {
  if (transfer.iKind != kTransferLocalFile || (transfer.uOptions & kStoreCompressedCopy) == 0) {
    return 0;
  }
  std::string copy = PathOf(transfer.TransferFile);
  if (copy.empty()) {
    char temp[kWorkspaceNameMax + 1] = {};
    if (GetWorkspaceFolder(temp, sizeof temp) != 0) {
      return Fail(block, -1, QelMsg::QELCM031S, temp, errno);
    }
    copy = temp;
    transfer.TransferFile.AssignAscii(temp);
  }
  transfer.CompressedPath.AssignAscii(copy.c_str());
  transfer.OffsetTablePath.AssignAscii((copy + kOffsetTableSuffix).c_str());
  CNBGI18NString source;
  source.AssignAscii(PathOf(transfer.LocalPath).c_str());
  if (const int result =
          CompressTransferFile(transfer.CompressedPath, transfer.OffsetTablePath, source);
      result != 0) {
    const int system_error = errno;
    WipeTransferFiles(copy.c_str());
    WipeLocalFile(transfer.OffsetTablePath);
    FormatCompressionFailure(block.szErrorText, result, system_error, copy.c_str());
    return -1;
  }
  return 0;
}

int IsFileExistsInStagingAreaError(const char* text) {
  return StartsWith(text, "QELPE278E", false) && std::strstr(text, "code = 1") != nullptr ? 1 : 0;
}

namespace {


bool IsOldVault(Comm_server_block& block) {
  return BinVersionIsOlder(*GetCommBlockVaultVersion(&block), kVaultVersion1_60);
}

// Removes a picture store's compressed copy and its offset table.
void WipeCompressedCopy(LocalTransferFileInfo& t) {
  const std::string copy = PathOf(t.CompressedPath);
  if (PathExists(copy)) {
    WipeTransferFiles(copy.c_str());
    WipeLocalFile(t.OffsetTablePath);
  }
}

}  // namespace

int StagingAreaStoreRequest(UXRSRequestContext* context, StagingAreaStoreInput* input) {
  return SendStubRequestOnce(context, kStub_StagingAreaStore,
                  &StubEntry<StagingAreaStoreInput, &StagingAreaStoreRequest>, *input,
                  &BuildStagingAreaStoreRequest, &SendFileCallback, input->pTransfer);
}

int StagingAreaRetrieveRequest(UXRSRequestContext* context, StagingAreaRetrieveInput* input) {
  return SendStubRequestOnce(context, kStub_StagingAreaRetrieve,
                  &StubEntry<StagingAreaRetrieveInput, &StagingAreaRetrieveRequest>, *input,
                  &BuildStagingAreaRetrieveRequest, &ReceiveFileCallback, input->pTransfer);
}

// A user's picture into the transfer's local path, which it replaces only once it is whole.
int RetrievePictureRequest(UXRSRequestContext* context, RetrievePictureInput* input) {
  Comm_server_block& block = *context->pBlock;
  LocalTransferFileInfo* t = input->pTransfer;
  if (t == nullptr) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  t->bResume = 0;
  t->bKeepResumeData = 0;
  const std::string local_path = PathOf(t->LocalPath);
  if (t->iKind == kTransferLocalFile) {
    if (const std::string why = LocalTargetProblem(local_path); !why.empty()) {
      return FailWithReason(block, 2, QelMsg::CannotOpenWorkspaceFile, local_path.c_str(), why);
    }
  }
  const bool two_steps = IsOldVault(block) && input->StagingArea != 0;
  int rc = SendStubRequestOnce(context, kStub_RetrievePicture,
                    &StubEntry<RetrievePictureInput, &RetrievePictureRequest>, *input,
                    &BuildRetrievePictureRequest, two_steps ? nullptr : &ReceiveFileCallback,
                    two_steps ? nullptr : t);
  if (rc == 0 && two_steps) {
    StagingAreaRetrieveInput second;
    second.pTransfer = t;
    rc = StagingAreaRetrieveRequest(context, &second);
  }
  if (rc == 0) {
    rc = FinishReceivedFile(t, block.szErrorText);
  }
  if (rc != 0) {
    DiscardReceivedFile(t);
  }
  return rc == 0 ? 0 : -1;
}

// A user's picture from the transfer's local path, sent as a compressed copy.
int PutStagingAreaDataRequest(UXRSRequestContext* context, PutStagingAreaDataInput* input) {
  Comm_server_block& block = *context->pBlock;
  LocalTransferFileInfo* t = input->pTransfer;
  if (t == nullptr) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  t->bResume = 0;
  t->bKeepResumeData = 0;
  const std::string local_path = PathOf(t->LocalPath);
  if (::access(local_path.c_str(), R_OK) != 0) {
    return Fail(block, 2, QelMsg::CannotOpenWorkspaceFile, local_path.c_str());
  }
  // A picture always goes as a compressed copy of its local file.
  t->uOptions |= kStoreCompressedCopy;
  if (CompressObjectForTransfer(block, *t) != 0) {
    return -1;
  }
  struct stat st {};
  if (::stat(local_path.c_str(), &st) == 0) {
    t->u64LocalFileSize = static_cast<uint64_t>(st.st_size);
  }
  const bool two_steps = IsOldVault(block) && input->StagingArea != 0;
  int rc = 0;
  if (two_steps) {
    StagingAreaStoreInput first;
    first.pTransfer = t;
    rc = StagingAreaStoreRequest(context, &first);
  }
  if (rc == 0) {
    rc = SendStubRequestOnce(context, kStub_PutStagingAreaData,
                  &StubEntry<PutStagingAreaDataInput, &PutStagingAreaDataRequest>, *input,
                  &BuildPutStagingAreaDataRequest, two_steps ? nullptr : &SendFileCallback,
                  two_steps ? nullptr : t);
  }
  WipeCompressedCopy(*t);
  return rc == 0 ? 0 : -1;
}
