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

#include <cstddef>
#include <cstdint>
#include <variant>

#include "nimbraserver/operations/CNBSTSSVC.h"
#include "nimbraserver/operations/CNBSTSSVCTable.h"
#include <string>
#include <vector>

#include "qelglbl/FileTransferRecord.h"
#include "records/SNBGBackupRecords.h"
#include "records/SNBGFileRecords.h"
#include "records/SNBGFileRequestRecords.h"
#include "records/SNBGObjectRequestRecords.h"
#include "records/SNBGSafeAreaRecords.h"
#include "records/SNBGSafeRequestRecords.h"
#include "records/SNBGSafeResultRecords.h"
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
// of an object stored from memory.
struct NBSFileTransferState {
  LocalTransferFileInfo transfer;
  std::vector<uint8_t> file_record;
  std::string local_target;
};
template <>
struct NBSOwnRecordOf<GetFileInput> {
  using type = NBSFileTransferState;
};
template <>
struct NBSOwnRecordOf<PutFileInput> {
  using type = NBSFileTransferState;
};

// What a search keeps between its reply records: the extended file the categories that follow
// belong to (none before the first file).
struct NBSFoundFilesState {
  SNBGFileEX* current = nullptr;
};
template <>
struct NBSOwnRecordOf<FindFilesInput> {
  using type = NBSFoundFilesState;
};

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
    ~CLASS() override;                                                                           \
    int ProcessOutput() override;                                                                \
    int ProcessReplyRecord(uint32_t index, uint32_t record_type, const void* data,               \
                           uint32_t size) override;                                              \
    int UpdateMetaDataCache() override;                                                          \
    bool WorksWithoutOpenSafe() const override;                                                  \
    Request& GetRequest() { return m_request; }                                                  \
    ResultPtr GetResult() const { return m_result; }                                             \
    Input& GetInput() { return m_input; }                                                        \
    OwnRecord& GetOwnRecord() { return m_own; }                                                  \
    /* True once ProcessOutput read a record of the row's type. */                               \
    bool ReadARecord() const { return m_readRecord; }                                            \
    void SetReadARecord() { m_readRecord = true; }                                               \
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

// The transfer options of a store from a local file: the options word of the safe's details,
// whose bit 0x4 asks for the content to travel compressed; that bit is taken off for a local
// file whose extension marks it as compressed already (.zip, .jpg, .gz... in any letter case).
void SetStoreTransferOptions(CNBSTSSVCFileStore& op, const SNBGSafeDetails& details);

#endif  // NIMBRASERVER_OPERATIONS_CNBSTSSVCOPERATIONS_H_
