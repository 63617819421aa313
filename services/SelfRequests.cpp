// The stubs of the services on the vault itself: tokens, signing keys, a replica's registration,
// the wait for replication, the tunnel start, the key cache, the vault's registration data and
// the ticket decryption (services/SelfServices.def).
#include <string>

#include "qelglbl/logon/UXRSLogon.h"
#include "records/SNBGControlRecords.h"
#include "services/VaultServiceStubs.h"

namespace {

int64_t TicketCountOf(const SNBGDecryptTicketsParms* tickets) {
  return tickets != nullptr ? static_cast<int64_t>(tickets->Tickets.size()) : 0;
}

// The requested field numbers in decimal, joined by "," (empty for none).
std::string RequestedFieldsTextOf(const SNBGDecryptTicketsParms* tickets) {
  std::string text;
  if (tickets == nullptr) {
    return text;
  }
  for (size_t i = 0; i < tickets->RequestedFields.size(); ++i) {
    if (i != 0) {
      text += ",";
    }
    text += std::to_string(tickets->RequestedFields[i]->FieldID);
  }
  return text;
}

}  // namespace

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

// The reply goes straight into the caller's reply area, cleared first; it stays empty after a
// failed call.
int DecryptTicketsRequest(UXRSRequestContext* context, DecryptTicketsInput* input) {
  Comm_server_block& block = *context->pBlock;
  if (input->pOutput != nullptr) {
    InitServiceOutput(input->pOutput);
  }
  StubRequestWriter writer(block, kStub_DecryptTickets);
  if (const int refused = PrepareStubRequest(
          writer, kStub_DecryptTickets, block,
          [&](StubRequestWriter& w) { return BuildDecryptTicketsRequest(w, *input); });
      refused != 0) {
    return refused;
  }
  LogStubRequest(kStub_DecryptTickets, writer);
  const std::string text = writer.RequestText();
  try {
    const int rc = UXRSServ(context, &StubEntry<DecryptTicketsInput, &DecryptTicketsRequest>,
                            text.c_str(), 0, input->pOutput, input->pCallback, input,
                            kStub_DecryptTickets.request_code, nullptr);
    return rc == 0 ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
