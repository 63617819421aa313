// The tables of the vault service stubs, expanded once from services/VaultServices.def: each
// stub's parameters (keyword numbers looked up by name at compile time), its reply record types
// and its alternate service, as the StubServiceInfo rows that services/VaultServiceStubs.h
// declares.
#include <iterator>
#include <string_view>

#include "services/VaultServiceStubs.h"

namespace {
// The parameter, reply and alternate tables are this file's own; the rows that point at them
// are the header's.
// clang-format off
// The parameters of each service, the service name first.
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS) \
  constexpr StubParmInfo k##OP##StubParms[] = {{0, StubEncoding::kText, VERSION_ANY, false, false},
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
  constexpr int32_t k##OP##StubReplies[] = {0,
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
  constexpr StubAlternate k##OP##StubAlternates[] = {{nullptr, 0},
#define NB_ALTERNATE(SERVICE, CODE, CONDITION) {SERVICE, CODE},
#define NB_SERVICE_END(OP) \
  }                        \
  ;
#include "services/VaultServiceRowDefaults.inc"
#include "services/VaultServices.def"
#include "services/VaultServiceRowUndef.inc"

// clang-format on
}  // namespace

// clang-format off
// The rows as StubServiceInfo.
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS)                                          \
  constexpr StubServiceInfo kStub_##OP = {                                              \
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
  constexpr StubServiceInfo kStub_##OP = {                                              \
      #OP, SERVICE, CODE, StubReply::REPLY, OPTIONS, kStub_##LIKE.parms, kStub_##LIKE.replies, \
      nullptr, 0};
#include "services/VaultServiceRowDefaults.inc"
#include "services/VaultServices.def"
#include "services/VaultServiceRowUndef.inc"

// Every stub, in table order.
#define NB_SERVICE(OP, SERVICE, CODE, REPLY, OPTIONS) &kStub_##OP,
#define NB_SERVICE_AS(OP, SERVICE, CODE, REPLY, OPTIONS, LIKE) &kStub_##OP,
constexpr const StubServiceInfo* kVaultServiceStubs[kVaultServiceStubCount] = {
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

const StubServiceInfo* FindServiceStub(std::string_view stub) {
  for (const StubServiceInfo* info : kVaultServiceStubs) {
    if (stub == info->stub) {
      return info;
    }
  }
  return nullptr;
}
