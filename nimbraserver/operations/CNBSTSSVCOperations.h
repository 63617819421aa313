// The operation classes of nimbraserver/operations/CNBSTSSVCOperations.def: every NB_OPERATION
// row becomes one class, named and derived as its row says, built from the caller's request
// record and result record:
//
//   SNBGSafeOpenParms request;  request.SafeName = Stringic("Payroll");  request.RequestID = -1;
//   SNBGSafe safe;
//   CNBSTSSVCSafeOpen op(host, request, &safe);   // stub, arguments, bundle header set
//   if (op.Execute() == 0) op.RunProcessOutput();  // the reply's safe record into |safe|
//   op.UpdateMetaDataCache();                     // the host's safes caches, when it has them
//
// A class holds its copy of the request record, the caller's result pointer (not owned), the
// input block of its request stub (services/VaultServiceStubs.h) and, where the row says so, a
// record of its own. The constructor follows the row's pattern (OperationConstructor): the
// safe name from the row's source, the bundle header copied or its type mapped, the request's
// prepared text for the generated pattern, the stub's input filled from the copy and, for the
// reply services, pointed at the operation's reply. ProcessOutput converts the reply as the
// row's shape (OperationReply) says, reading only records of the row's type and only within
// their length; UpdateMetaDataCache reaches the caches only after a successful run that
// brought the record it stores.
#ifndef NIMBRASERVER_OPERATIONS_CNBSTSSVCOPERATIONS_H_
#define NIMBRASERVER_OPERATIONS_CNBSTSSVCOPERATIONS_H_

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <variant>

#include "nimbraserver/operations/CNBSTSSVC.h"
#include "nimbraserver/operations/CNBSTSSVCStoreObjectMem.h"
#include "nimbraserver/operations/CNBSTSSVCTable.h"
#include <string>
#include <vector>

#include "keywords/WireMessages.h"
#include "Qelui/Authentication/ClientAuth.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbraserver/agent/SNBGFileHandle.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "qelglbl/transfer/FileTransferRecord.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "records/SNBGAppSecretRecords.h"
#include "records/SNBGBackupRecords.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGFileBlockRecords.h"
#include "records/SNBGFileRecords.h"
#include "records/SNBGFileRequestRecords.h"
#include "records/SNBGGroupRecords.h"
#include "records/SNBGFindUserRecords.h"
#include "records/SNBGLdapRecords.h"
#include "records/SNBGLogRecords.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGObjectRequestRecords.h"
#include "records/SNBGProvisioningRecords.h"
#include "records/SNBGNotificationRecords.h"
#include "records/SNBGRequestRecords.h"
#include "records/SNBGRuleRecords.h"
#include "records/SNBGSafeAreaRecords.h"
#include "records/SNBGSafeRequestRecords.h"
#include "records/SNBGSafeResultRecords.h"
#include "records/SNBGUserDetailsRecords.h"
#include "records/SNBGUserRecords.h"
#include "services/FileTransferRequests.h"
#include "services/VaultServiceStubs.h"

// The caller's result argument: a pointer, or nothing for the rows without a result record.
template <typename R>
struct NBSResultOf {
  using Ptr = R*;
};
template <>
struct NBSResultOf<void> {
  using Ptr = std::nullptr_t;
};

// A record an operation keeps for itself (the safe add-or-update keeps the safe's details the
// vault answers with); none for the others.
template <typename Input>
struct NBSOwnRecordOf {
  using type = std::monostate;
};
template <>
struct NBSOwnRecordOf<SafeAddUpdateInput> {
  using type = SNBGSafeDetails;
};

// What an operation of the file store and retrieve services keeps for its request stub: the
// transfer it hands over, the file record buffer the stub fills from the reply, and the bytes
// of an object stored from memory. A create that keeps the file open also receives the vault's
// open-file token here, for the session's handle record.
struct NBSFileTransferState {
  NBSFileTransferState() = default;
  NBSFileTransferState(const NBSFileTransferState&) = delete;
  NBSFileTransferState& operator=(const NBSFileTransferState&) = delete;
  ~NBSFileTransferState() {
    OPENSSL_cleanse(&resume_details, sizeof resume_details);
    OPENSSL_cleanse(&resume_state, sizeof resume_state);
    OPENSSL_cleanse(token, sizeof token);
  }

  LocalTransferFileInfo transfer;
  std::vector<uint8_t> file_record;
  std::string local_target;
  // A resumable retrieve: its partial file is a temporary file it made itself.
  bool own_partial = false;
  // A resumed store: the vault's account of the interrupted upload, which |resume| points into.
  WireTransferDetails resume_details{};
  WireSeekWriteBlock resume_state{};
  StoreResumeDetails resume;
  SNBGFileHandle* handle = nullptr;  // the create's new handle record (not owned)
  uint8_t token[kOpenFileTokenSize] = {};
};
// What the vault-registration operation keeps for its stub: the data of the reply callback (the
// secret of the request, the session's user name, the seal the password exchange leaves), freed
// with the operation unless the decoding took it.
struct NBSRegistrationState {
  NBSRegistrationState() = default;
  NBSRegistrationState(const NBSRegistrationState&) = delete;
  NBSRegistrationState& operator=(const NBSRegistrationState&) = delete;
  ~NBSRegistrationState() { tscrypto_symseal_free(&callback.seal); }

  VaultRegistrationCallbackData callback;
};
template <>
struct NBSOwnRecordOf<GetVaultRegistrationDataInput> {
  using type = NBSRegistrationState;
};
template <>
struct NBSOwnRecordOf<GetFileInput> {
  using type = NBSFileTransferState;
};
template <>
struct NBSOwnRecordOf<PutFileInput> {
  using type = NBSFileTransferState;
};
template <>
struct NBSOwnRecordOf<BackupGetFileInput> {
  using type = NBSFileTransferState;
};
template <>
struct NBSOwnRecordOf<RestorePutFileInput> {
  using type = NBSFileTransferState;
};

// What the operations on an open file keep for their stub: the session's handle record (not
// owned), the file record buffer the stub fills, and the token copied out of the handle (written
// back into it after a successful call). A block read adds its read state and the vault's
// size-changes counter.
struct NBSOpenFileState {
  NBSOpenFileState() = default;
  NBSOpenFileState(const NBSOpenFileState&) = delete;
  NBSOpenFileState& operator=(const NBSOpenFileState&) = delete;
  ~NBSOpenFileState() { OPENSSL_cleanse(token, sizeof token); }

  SNBGFileHandle* handle = nullptr;
  std::vector<uint8_t> file_record;
  uint8_t token[kOpenFileTokenSize] = {};
};
struct NBSFileBlockReadState : NBSOpenFileState {
  NBSFileBlockReadState() = default;
  NBSFileBlockReadState(const NBSFileBlockReadState&) = delete;
  NBSFileBlockReadState& operator=(const NBSFileBlockReadState&) = delete;
  // A stream on the caller's file descriptor that no reply took is closed here.
  ~NBSFileBlockReadState() {
    if (read.pStream != nullptr) {
      std::fclose(read.pStream);
    }
  }
  TransferFileInfo read;
  int64_t size_changes = 0;
  // Where the block goes: memory (kTransferMemory) or the caller's file (kTransferGivenFile).
  int32_t target = kTransferMemory;
};
template <>
struct NBSOwnRecordOf<FileOpenInput> {
  using type = NBSOpenFileState;
};
// The block writes and the close of a file open for writing: the write state copied out of the
// handle's seek handle (written back after a successful call) and the read state the
// positioning decrypts the partial block with.
struct NBSFileBlockWriteState : NBSOpenFileState {
  BlockWriteState write;
  TransferFileInfo read;
};
template <>
struct NBSOwnRecordOf<FileCloseInput> {
  using type = NBSFileBlockWriteState;
};
template <>
struct NBSOwnRecordOf<FileSeekWriteInput> {
  using type = NBSFileBlockWriteState;
};
template <>
struct NBSOwnRecordOf<FileWriteInput> {
  using type = NBSFileBlockWriteState;
};
template <>
struct NBSOwnRecordOf<GetFileBlockInput> {
  using type = NBSFileBlockReadState;
};

// What the transfer details bring besides the record the caller sees: the header values (type
// 48) and the digest state (type 51) that a resumed store continues from.
struct NBSStoreResumeRecords {
  NBSStoreResumeRecords() = default;
  NBSStoreResumeRecords(const NBSStoreResumeRecords&) = delete;
  NBSStoreResumeRecords& operator=(const NBSStoreResumeRecords&) = delete;
  ~NBSStoreResumeRecords() {
    OPENSSL_cleanse(&details, sizeof details);
    OPENSSL_cleanse(&state, sizeof state);
  }

  WireTransferDetails details{};
  WireSeekWriteBlock state{};
  bool has_details = false;
  bool has_state = false;
};
template <>
struct NBSOwnRecordOf<GetTransferFileDetailsInput> {
  using type = NBSStoreResumeRecords;
};

// What a search keeps between its reply records: the extended file the categories that follow
// belong to (none before the first file).
struct NBSFoundFilesState {
  SNBGFileEX* current = nullptr;
  // A found file of a search whose files stream, held until its categories are read (the next
  // file or the end of the records hands it on).
  std::unique_ptr<SNBGFileEX> pending;
};
template <>
struct NBSOwnRecordOf<FindFilesInput> {
  using type = NBSFoundFilesState;
};

// What a log whose records stream keeps between its reply records: the audit record whose
// categories are still being read, and the normalising of the records read before it (which
// holds the one record that waits for its partner).
class LogOutputNormalizer;
struct NBSLogStreamState {
  std::unique_ptr<SNBGLogOutput> reading;
  std::shared_ptr<LogOutputNormalizer> normalizer;
};
template <>
struct NBSOwnRecordOf<FileLogInput> {
  using type = NBSLogStreamState;
};
template <>
struct NBSOwnRecordOf<SafeLogInput> {
  using type = NBSLogStreamState;
};
template <>
struct NBSOwnRecordOf<UserLogInput> {
  using type = NBSLogStreamState;
};
template <>
struct NBSOwnRecordOf<LogSumInput> {
  using type = NBSLogStreamState;
};

// What an operation on one file keeps for its request stub: the file record buffer the stub
// fills from the reply, and the file's folder and full path as the stub sends them.
struct NBSFileRecordState {
  std::vector<uint8_t> file_record;
  CNBGI18NString folder;
  CNBGI18NString path;
  std::string narrow_folder;
  std::string narrow_path;
};
#define NB_FILE_RECORD_STATE(INPUT) \
  template <>                       \
  struct NBSOwnRecordOf<INPUT> {    \
    using type = NBSFileRecordState; \
  };
NB_FILE_RECORD_STATE(FileByteLevelLockInput)
NB_FILE_RECORD_STATE(FileDeleteInput)
NB_FILE_RECORD_STATE(FileDetailsInput)
NB_FILE_RECORD_STATE(FileLockInput)
NB_FILE_RECORD_STATE(FileMoveInput)
NB_FILE_RECORD_STATE(FileSetCIFSAttributesInput)
NB_FILE_RECORD_STATE(FileUndeleteInput)
NB_FILE_RECORD_STATE(FileUnlockInput)
#undef NB_FILE_RECORD_STATE

// What the unlock keeps for the reply callback that answers the vault's challenge: the
// re-authentication credentials its stub points at and the method record they name. The
// secrets live only in wiping strings.
struct NBSUnlockCredentials {
  LogonCredentials credentials;
  PasswordCredentials password;
  LdapCredentials ldap;
  TokenCredentials token;
  RadiusCredentials radius;  // its texts point into |password| and |radius_state|
  MuscleString radius_state;
  // The SecurID second step a vault may ask for during the unlock: no code yet, the
  // operation's owner for what the step shows.
  SecurIDCredentials securid;
  // The Windows-authentication unlock: a fresh ticket of the machine's NT-authentication agent
  // (its bytes and length in |nt_ticket| and |nt|) and the initial key it carries. Both are
  // wiped when the operation goes.
  static constexpr size_t kNtTicketSize = 400;
  ChallengeKeyCredentials nt;
  uint8_t nt_ticket[kNtTicketSize] = {};
  NBSUnlockCredentials() = default;
  NBSUnlockCredentials(const NBSUnlockCredentials&) = delete;
  NBSUnlockCredentials& operator=(const NBSUnlockCredentials&) = delete;
  ~NBSUnlockCredentials() {
    OPENSSL_cleanse(nt.Key, sizeof(nt.Key));
    OPENSSL_cleanse(nt_ticket, sizeof(nt_ticket));
  }
};
template <>
struct NBSOwnRecordOf<UnlockInput> {
  using type = NBSUnlockCredentials;
};

// The classes one of whose constructors takes the mode of its transaction (0 add, 1 update).
template <typename Input>
inline constexpr bool kNBSTakesMode = false;
template <>
inline constexpr bool kNBSTakesMode<FileAddUpdateCategoryInput> = true;
template <>
inline constexpr bool kNBSTakesMode<GroupAddUpdateInput> = true;
template <>
inline constexpr bool kNBSTakesMode<LocationAddUpdateInput> = true;
template <>
inline constexpr bool kNBSTakesMode<AreaAddUpdateInput> = true;
template <>
inline constexpr bool kNBSTakesMode<UserAddUpdateInput> = true;

// A request stub called through the executer's plain stub pointer.
template <typename Input, int (*Stub)(UXRSRequestContext*, Input*)>
int NBSCallStub(UXRSServiceContext* context, void* arguments) {
  return Stub(context, static_cast<Input*>(arguments));
}

// clang-format off
#define NB_AREA(AREA)
#define NB_OPERATION_PENDING(CLASS, NAME, BASE, STUB, REQUEST, RESULT, SAFE, CTOR, REPLY, TYPE)
#define NB_OPERATION_LATER(CLASS, AREA)
#define NB_OPERATION(CLASS, NAME, BASE, STUB, REQUEST, RESULT, SAFE, CTOR, REPLY, TYPE)          \
  class CLASS : public BASE {                                                                    \
   public:                                                                                       \
    using Request = REQUEST;                                                                     \
    using Result = RESULT;                                                                       \
    using ResultPtr = NBSResultOf<RESULT>::Ptr;                                                  \
    using Input = STUB##Input;                                                                   \
    using OwnRecord = NBSOwnRecordOf<STUB##Input>::type;                                         \
    static constexpr const char* kOperationName = NAME;                                          \
    static constexpr OperationConstructor kConstructor = OperationConstructor::CTOR;             \
    static constexpr OperationReply kReply = OperationReply::REPLY;                              \
    static constexpr int32_t kRecordType = TYPE;                                                 \
    static constexpr auto kStub = &NBSCallStub<STUB##Input, &STUB##Request>;                     \
    CLASS(INBSOperationHost& host, const REQUEST& request, ResultPtr result = nullptr);          \
    /* The add-or-update classes: the same, with the mode of the transaction (0 add, 1 update). */ \
    template <typename Mode>                                                                     \
      requires(std::is_same_v<Mode, int> && kNBSTakesMode<STUB##Input>)                          \
    CLASS(INBSOperationHost& host, Mode mode, const REQUEST& request, ResultPtr result = nullptr) \
        : CLASS(host, request, result) {                                                         \
      ApplyOperationMode(*this, mode);                                                           \
    }                                                                                            \
    ~CLASS() override;                                                                           \
    int ProcessOutput() override;                                                                \
    int ProcessReplyRecord(uint32_t index, uint32_t record_type, const void* data,               \
                           uint32_t size) override;                                              \
    int UpdateMetaDataCache() override;                                                          \
    bool WorksWithoutOpenSafe() const override;                                                  \
    bool TakesRecordsOneByOne() const override;                                                  \
    Request& GetRequest() { return m_request; }                                                  \
    ResultPtr GetResult() const { return m_result; }                                             \
    Input& GetInput() { return m_input; }                                                        \
    OwnRecord& GetOwnRecord() { return m_own; }                                                  \
    /* True once ProcessOutput read a record of the row's type. */                               \
    bool ReadARecord() const { return m_readRecord; }                                            \
    void SetReadARecord() { m_readRecord = true; }                                               \
    void SetSafeName(const Stringic& name) { m_safeName = name; }                                \
                                                                                                 \
   private:                                                                                      \
    Request m_request;                                                                           \
    ResultPtr m_result;                                                                          \
    Input m_input;                                                                               \
    OwnRecord m_own;                                                                             \
    bool m_readRecord = false;                                                                   \
  };
#include "nimbraserver/operations/CNBSTSSVCOperations.def"
#undef NB_AREA
#undef NB_OPERATION
#undef NB_OPERATION_PENDING
#undef NB_OPERATION_LATER
// clang-format on

// The mode of the file category add-or-update: 0 adds (selector 1), 1 updates (selector 2), any
// other mode leaves the selector 0, which the vault and the files cache take for an update.
void ApplyOperationMode(CNBSTSSVCFileAddUpdateCategory& op, int mode);
// The mode of the group add-or-update: 0 adds (3011), 1 updates (3030); of the location
// add-or-update: 0 adds (3023), 1 updates (3021). Any other mode leaves the selector 0, which the
// request stub sends as the update.
void ApplyOperationMode(CNBSTSSVCGroupAddUpdate& op, int mode);
void ApplyOperationMode(CNBSTSSVCLocationAddUpdate& op, int mode);
// The mode of the network area add-or-update: 0 sends code 3009 (add), 1 code 3029 (update);
// any other mode keeps the request record's own code.
void ApplyOperationMode(CNBSTSSVCAreaAddUpdate& op, int mode);
// The mode of the user add-or-update: 0 adds (request code 3002), 1 updates (3034), any other
// mode leaves the code 0, which the stub sends as an update.
void ApplyOperationMode(CNBSTSSVCUserAddUpdate& op, int mode);

// The open file an operation on a handle works on: the handle's names, its token and, for the
// open, the record the open's reply goes into.
void AttachFileHandle(CNBSTSSVCFileOpen& op, SNBGFileHandle& handle);
void AttachFileHandle(CNBSTSSVCFileCreate& op, SNBGFileHandle& handle);
void AttachFileHandle(CNBSTSSVCFileReadBlock& op, SNBGFileHandle& handle);
void AttachFileHandle(CNBSTSSVCFileClose& op, SNBGFileHandle& handle);
// The block writes: the handle's names and token and, for a write and a close, the write state
// its seek handle holds. False when the handle holds a seek handle that is not a write state
// (the write or close is not to be run then).
bool AttachFileHandle(CNBSTSSVCFileSeekWrite& op, SNBGFileHandle& handle);
bool AttachFileHandle(CNBSTSSVCFileWrite& op, SNBGFileHandle& handle);
bool AttachWriteState(CNBSTSSVCFileClose& op, SNBGFileHandle& handle);

// The credentials with which the unlock re-authenticates |user|: by the method of the session's
// logon (|auth_kind|, as its communication block keeps it) with |secret| -- the LDAP password,
// the token, or the RADIUS password with the challenge state the logon left (|radius_state|)
// for those kinds; a Windows-authentication logon (kind 2) goes with the agent's ticket that
// the operation's own record holds (the secret is not used); every other kind goes as a
// password. The secret is
// copied; the operation wipes its copy. False when the secret has no form for the method (a
// RADIUS password that is not plain ASCII).
bool SetUnlockCredentials(CNBSTSSVCUserUnlock& op, const CNBGI18NString& user,
                          const CNBGI18NDestructibleString& secret, int32_t auth_kind,
                          const MuscleString& radius_state);

// Switches a store to resume the interrupted upload that |details| (a transfer-details run)
// reports, so that the same operation can run again: the vault's state goes to the stub, the
// transfer continues from it, the earlier result is cleared. False when |details| lacks the
// header values or the digest state.
bool SetResumeDetails(CNBSTSSVCFileStore& op, const CNBSTSSVCGetTransferFileDetails& details);
// The transfer options of a store from a local file: the options word of the safe's details,
// whose bit 0x4 asks for the content to travel compressed; that bit is taken off for a local
// file whose extension marks it as compressed already (.zip, .jpg, .gz... in any letter case).
void SetStoreTransferOptions(CNBSTSSVCFileStore& op, const SNBGSafeDetails& details);
// The content policy (CheckVirus mode) of a safe that retrieves, stores, creates and opens
// send: 1 when its options word says virus free (0x2), else 2 when it says text only (0x1000),
// else 0.
uint32_t GetCheckVirusMode(const SNBGSafeDetails& details);

// Builds the summary log's request as it would go to the session's vault, without sending it:
// 0 with the request text's length in |length|, or the failure of the build (its reason in the
// block's error text).
int ComposeLogSumRequest(CNBSTSSVCSumLog& op, size_t* length);
// Builds the key cache's request for |request| as it would go to the host's vault, before any
// operation exists: 0, or the failure of the build (its reason in the block's error text).
int KeyCacheOperationRequest(SNBGKeyCacheOperationParms& request, INBSOperationHost& host);

#endif  // NIMBRASERVER_OPERATIONS_CNBSTSSVCOPERATIONS_H_
