// The stubs of the vault information, configuration and keep-alive services
// (services/VaultInfoServices.def).
#include "services/VaultServiceStubs.h"

namespace {

// The LogDays text of a statistics period selector; every unknown selector asks for all days.
const char* StatSumDays(int32_t selector) {
  switch (selector) {
    case 3015:
      return "1";
    case 3003:
      return "3";
    case 3004:
      return "7";
    case 3005:
      return "30";
    default:
      return "-1";
  }
}

}  // namespace

#define NB_SERVICE_AREA "services/VaultInfoServices.def"
#include "services/VaultServiceStubDefine.inc"

// The flag is changed only once the vault took the mode: a refused request leaves the block as
// it was.
int SetModeRequest(UXRSRequestContext* context, SetModeInput* input) {
  const int rc = SendStubRequestOnce(context, kStub_SetMode,
                                     &StubEntry<SetModeInput, &SetModeRequest>, *input,
                                     &BuildSetModeRequest, nullptr, nullptr);
  if (rc != 0) {
    return rc;
  }
  Comm_server_block& block = *context->pBlock;
  if (input->BatchMode != 0) {
    block.uFlags &= ~kCommFlagSafeOpenedHook;
  } else {
    block.uFlags |= kCommFlagSafeOpenedHook;
  }
  return 0;
}
