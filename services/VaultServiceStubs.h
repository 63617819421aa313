// VaultServiceStubs: the request stubs of the vault services, their input blocks and what the
// table says of each, all expanded from services/VaultServices.def.
//
//   SafeOpenInput in;                      // iSize is set; every other member is 0 or null
//   in.pOutput = &reply;
//   in.SafeName = "Payroll";
//   in.RequestID = -1;
//   int rc = SafeOpenRequest(context, &in);   // 0, -1 or a protocol exception's code
//   if (rc != 0) { ...context->pBlock->szErrorText... }
//
// For each row block OP of the table:
//   struct OPInput                    the input block (its 32-bit size first, then the rows'
//                                     members in order)
//   int OPRequest(context, OPInput*)  the stub (services/StubFrame.h says what it does)
//   int BuildOPRequest(writer, in)    its parameters after the service name, for the frame
//   kStub_OP                          the row as a StubServiceInfo
// and kVaultServiceStubs lists every kStub_OP in table order.
#ifndef SERVICES_VAULTSERVICESTUBS_H_
#define SERVICES_VAULTSERVICESTUBS_H_

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keywords/KeywordTable.h"
#include "nimbrageneric/NimbraSedes/NBVVersionConstants.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "qelglbl/transfer/FileTransferRecord.h"
#include "qelglbl/requests/uxrsserv.h"
#include "services/BlockWriteState.h"
#include "services/StubFrame.h"

// The re-authentication credentials of the unlock and the callback data of the vault
// registration (qelglbl/logon/UXRSLogon.h).
struct LogonCredentials;
struct VaultRegistrationCallbackData;
// The tickets and requested fields of the ticket decryption (records/SNBGControlRecords.h).
struct SNBGDecryptTicketsParms;

// The passes over the table: each defines the row macros it uses and includes the rows between
// the defaults and their undefinition, in that order.
// clang-format off
// The input blocks and the stubs.
#define NB_RECORD(NAME) struct NAME {
#define NB_RECORD_END(NAME) \
  }                         \
  ;
#define NB_IN(TYPE, MEMBER) TYPE MEMBER{};
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS) \
  struct OP##Input {                                  \
    int32_t iSize = static_cast<int32_t>(sizeof(OP##Input));
#define NB_SERVICE_END(OP)                                          \
  }                                                                 \
  ;                                                                 \
  int OP##Request(UXRSRequestContext* context, OP##Input* input); \
  int Build##OP##Request(StubRequestWriter& w, OP##Input& in);
#define NB_SERVICE_AS(OP, SERVICE, CODE, REPLY, OPTIONS, LIKE) \
  using OP##Input = LIKE##Input;                               \
  int OP##Request(UXRSRequestContext* context, OP##Input* input);
#include "services/VaultServiceRowDefaults.inc"
#include "services/VaultServices.def"
#include "services/VaultServiceRowUndef.inc"

// The rows as StubServiceInfo, and every stub in table order. The tables behind them are built
// once, in services/VaultServiceTable.cpp: their keyword numbers are looked up by name at compile
// time, which is too costly to repeat in every file that calls a stub.
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS) extern const StubServiceInfo kStub_##OP;
#define NB_SERVICE_AS(OP, SERVICE, CODE, REPLY, OPTIONS, LIKE) extern const StubServiceInfo kStub_##OP;
#include "services/VaultServiceRowDefaults.inc"
#include "services/VaultServices.def"
#include "services/VaultServiceRowUndef.inc"

namespace vault_service_stubs_detail {
enum StubIndex : size_t {
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS) kIndex_##OP,
#define NB_SERVICE_AS(OP, SERVICE, CODE, REPLY, OPTIONS, LIKE) kIndex_##OP,
#include "services/VaultServiceRowDefaults.inc"
#include "services/VaultServices.def"
#include "services/VaultServiceRowUndef.inc"
  kStubCount
};
}  // namespace vault_service_stubs_detail
// clang-format on

inline constexpr size_t kVaultServiceStubCount = vault_service_stubs_detail::kStubCount;
extern const StubServiceInfo* const kVaultServiceStubs[kVaultServiceStubCount];

// The row of the stub <stub>Request, or null.
const StubServiceInfo* FindServiceStub(std::string_view stub);

#endif  // SERVICES_VAULTSERVICESTUBS_H_
