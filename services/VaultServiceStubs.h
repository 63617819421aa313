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

// The re-authentication credentials of the unlock (qelglbl/logon/UXRSLogon.h).
struct LogonCredentials;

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

// The parameters of each service, the service name first.
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS) \
  inline constexpr StubParmInfo k##OP##StubParms[] = {{0, StubEncoding::kText, VERSION_ANY, false, false},
#define NB_PARM(KEYWORD, ENCODING, VALUE)                                        \
  {KeywordNumberOf(#KEYWORD), StubEncoding::k##ENCODING, VERSION_ANY, false, \
   KeywordNumberIsSecret(KeywordNumberOf(#KEYWORD))},
#define NB_PARM_FROM(KEYWORD, ENCODING, VALUE, GATE)                    \
  {KeywordNumberOf(#KEYWORD), StubEncoding::k##ENCODING, GATE, false, \
   KeywordNumberIsSecret(KeywordNumberOf(#KEYWORD))},
#define NB_PARM_IF(KEYWORD, ENCODING, VALUE, CONDITION)                        \
  {KeywordNumberOf(#KEYWORD), StubEncoding::k##ENCODING, VERSION_ANY, true, \
   KeywordNumberIsSecret(KeywordNumberOf(#KEYWORD))},
#define NB_SERVICE_END(OP) \
  }                        \
  ;
#include "services/VaultServiceRowDefaults.inc"
#include "services/VaultServices.def"
#include "services/VaultServiceRowUndef.inc"

// The reply record types of each service, after a leading 0.
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS) \
  inline constexpr int32_t k##OP##StubReplies[] = {0,
#define NB_REPLY(RECORD_TYPE) RECORD_TYPE,
#define NB_SERVICE_END(OP) \
  }                        \
  ;
#include "services/VaultServiceRowDefaults.inc"
#include "services/VaultServices.def"
#include "services/VaultServiceRowUndef.inc"

// The alternate service of each stub, after a leading empty entry.
struct StubAlternate {
  const char* service;
  int32_t request_code;
};
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS) \
  inline constexpr StubAlternate k##OP##StubAlternates[] = {{nullptr, 0},
#define NB_ALTERNATE(SERVICE, CODE, CONDITION) {SERVICE, CODE},
#define NB_SERVICE_END(OP) \
  }                        \
  ;
#include "services/VaultServiceRowDefaults.inc"
#include "services/VaultServices.def"
#include "services/VaultServiceRowUndef.inc"

// The rows as StubServiceInfo.
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS)                                          \
  inline constexpr StubServiceInfo kStub_##OP = {                                              \
      #OP,                                                                                     \
      SERVICE,                                                                                 \
      CODE,                                                                                    \
      StubReply::REPLY,                                                                        \
      OPTIONS,                                                                                 \
      k##OP##StubParms,                                                                        \
      std::span<const int32_t>(k##OP##StubReplies + 1, std::size(k##OP##StubReplies) - 1),   \
      k##OP##StubAlternates[std::size(k##OP##StubAlternates) - 1].service,                     \
      k##OP##StubAlternates[std::size(k##OP##StubAlternates) - 1].request_code};
#define NB_SERVICE_AS(OP, SERVICE, CODE, REPLY, OPTIONS, LIKE)                                  \
  inline constexpr StubServiceInfo kStub_##OP = {                                              \
      #OP, SERVICE, CODE, StubReply::REPLY, OPTIONS, kStub_##LIKE.parms, kStub_##LIKE.replies, \
      nullptr, 0};
#include "services/VaultServiceRowDefaults.inc"
#include "services/VaultServices.def"
#include "services/VaultServiceRowUndef.inc"

// Every stub, in table order.
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS) &kStub_##OP,
#define NB_SERVICE_AS(OP, SERVICE, CODE, REPLY, OPTIONS, LIKE) &kStub_##OP,
inline constexpr const StubServiceInfo* kVaultServiceStubs[] = {
#include "services/VaultServiceRowDefaults.inc"
#include "services/VaultServices.def"
#include "services/VaultServiceRowUndef.inc"
};
// clang-format on

namespace vault_service_stubs_detail {

constexpr bool StubNamesUnique() {
  for (size_t i = 0; i < std::size(kVaultServiceStubs); ++i) {
    for (size_t j = i + 1; j < std::size(kVaultServiceStubs); ++j) {
      if (std::string_view(kVaultServiceStubs[i]->stub) == kVaultServiceStubs[j]->stub) {
        return false;
      }
    }
  }
  return true;
}

constexpr bool ServiceNamesFirst() {
  for (const StubServiceInfo* info : kVaultServiceStubs) {
    if (info->parms.empty() || info->parms.front().keyword != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace vault_service_stubs_detail

static_assert(vault_service_stubs_detail::StubNamesUnique(),
              "two row blocks of services/VaultServices.def name the same stub");
static_assert(vault_service_stubs_detail::ServiceNamesFirst(),
              "every request starts with the service name as keyword 0");

// The row of the stub <stub>Request, or null.
const StubServiceInfo* FindServiceStub(std::string_view stub);

#endif  // SERVICES_VAULTSERVICESTUBS_H_
