// The stubs of the network-area, trusted-network-area, LDAP-branch, external-object and
// provisioning services (services/NetworkAreaServices.def).
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/tscrypto_encoding.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "services/NetworkAreaRequests.h"
#include "services/VaultServiceStubs.h"

std::string Utf8Text(CNBGI18NString* text) {
  if (text == nullptr) {
    return std::string();
  }
  const char* utf8 = text->GetUTF8();
  return utf8 != nullptr ? std::string(utf8) : std::string();
}

// The encoder is asked for the size it needs, so that it cannot run short of room.
std::string Base64Utf8Text(CNBGI18NString* text) {
  const std::string utf8 = Utf8Text(text);
  if (utf8.empty()) {
    return std::string();
  }
  const auto* data = reinterpret_cast<const unsigned char*>(utf8.data());
  const int need = tscrypto_base64_encode(data, utf8.size(), nullptr, 0);
  std::string encoded(need > 0 ? static_cast<size_t>(need) : 0, '\0');
  const int written = tscrypto_base64_encode(data, utf8.size(), encoded.data(), encoded.size());
  encoded.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return encoded;
}

bool HasBase64Form(CNBGI18NString* text) {
  const std::string utf8 = Utf8Text(text);
  return utf8.empty() ||
         tscrypto_base64_encode(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
                                nullptr, 0) > 0;
}

int64_t Low32Signed(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
}

#define NB_SERVICE_AREA "services/NetworkAreaServices.def"
#include "services/VaultServiceStubDefine.inc"

int RulesListRequest(UXRSRequestContext* context, RulesListInput* input) {
  if (!BinVersionIsNewer(*GetCommBlockVaultVersion(context->pBlock), kVaultVersion1_41)) {
    return -1;
  }
  const int rc = RunServiceStub(context, *input, kStub_RulesList,
                                &StubEntry<RulesListInput, &RulesListRequest>,
                                &BuildRulesListRequest);
  if (rc == 0 && input->pOutput != nullptr) {
    CountRulesListRecords(input->ListMode, *input->pOutput);
  }
  return rc;
}

void CountRulesListRecords(char mode, UXRSServiceOutput& reply) {
  constexpr uint32_t kRuleRecordSize = 137;
  constexpr uint32_t kAllModeHeadSize = 4;
  if (reply.pRecords != nullptr) {
    return;
  }
  if (mode == 'A') {
    reply.uRecordCount = reply.uDataLength >= kAllModeHeadSize
                             ? (reply.uDataLength - kAllModeHeadSize) / kRuleRecordSize
                             : 0;
  } else if (mode == 'M') {
    reply.uRecordCount = reply.uDataLength / kRuleRecordSize;
  }
}
