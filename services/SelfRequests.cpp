// The stubs of the services on the vault itself: tokens, signing keys, a replica's registration,
// the wait for replication and the tunnel start (services/SelfServices.def).
#include "services/VaultServiceStubs.h"

#define NB_SERVICE_AREA "services/SelfServices.def"
#include "services/VaultServiceStubDefine.inc"

int GetVaultRegistrationDataRequest(UXRSRequestContext* context,
                                    GetVaultRegistrationDataInput* input) {
  Comm_server_block& block = *context->pBlock;
  StubRequestWriter writer(block, kStub_GetVaultRegistrationData);
  if (const int refused = PrepareStubRequest(
          writer, kStub_GetVaultRegistrationData, block,
          [&](StubRequestWriter& w) { return BuildGetVaultRegistrationDataRequest(w, *input); });
      refused != 0) {
    return refused;
  }
  LogStubRequest(kStub_GetVaultRegistrationData, writer);
  const std::string text = writer.RequestText();
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  int rc = 0;
  try {
    rc = UXRSServ(context,
                  &StubEntry<GetVaultRegistrationDataInput, &GetVaultRegistrationDataRequest>,
                  text.c_str(), 0, &reply, input->pCallback, input->pRegistration,
                  kStub_GetVaultRegistrationData.request_code, nullptr);
  } catch (...) {
    FreeServiceOutput(&reply);
    return -1;
  }
  if (rc != 0) {
    FreeServiceOutput(&reply);
    return -1;
  }
  return HandStubReply(StubReply::kCopyOrDiscard, ReplyTargetOf(*input), reply, block);
}
