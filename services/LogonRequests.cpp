// The stubs of the logon-area services of other users (services/LogonServices.def).
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "crypto/tscrypto_encoding.h"
#include "qelglbl/transport/ProtocolRandom.h"
#include "records/SNBGLogonResultRecords.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "services/FileBlockSupport.h"
#include "services/FullImpersonateRequest.h"
#include "services/VaultServiceStubs.h"

namespace {

using file_block::Fail;
using file_block::FirstRecordOf;

// The letter under which the vault knows an authentication type; null for a type it has none
// for (4 and 5 among them).
const char* AuthTypeLetter(int16_t type) {
  switch (type) {
    case 1: return "P";
    case 2: return "N";
    case 3: return "S";
    case 6: return "F";
    case 7: return "R";
    case 8: return "L";
    case 9: return "O";
    case 10: return "T";
    default: return nullptr;
  }
}

// |text| in Base64; empty for a null or empty text, which has no encoding.
std::string Base64Text(const char* text) {
  const size_t len = text == nullptr ? 0 : std::strlen(text);
  if (len == 0) {
    return std::string();
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const int need = tscrypto_base64_encode(bytes, len, nullptr, 0);
  if (need < 1) {
    return std::string();
  }
  std::string out(static_cast<size_t>(need) + 1, '\0');
  const int n = tscrypto_base64_encode(bytes, len, out.data(), out.size());
  out.resize(n < 1 ? 0 : static_cast<size_t>(n));
  return out;
}

constexpr size_t kImpersonationTicketSize = 16;
constexpr size_t kImpersonationTokenSize = 1024;
constexpr int32_t kPartImperSessionInfoType = 45;

// |count| bytes as upper-case hexadecimal digits; empty for null.
std::string HexDigits(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  if (bytes == nullptr) {
    return text;
  }
  text.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// The session of a partial impersonation: |target| becomes a copy of the impersonating block
// |block| (its own seal made from the reply's session key, not the impersonator's), with the
// reply's user index and ticket, |user| as its user and |block| as its parent. Nothing of
// |target| changes unless the whole session could be made. 0, or -1 with the reason in
// |block|'s error text.
int MakeImpersonatedBlock(Comm_server_block& block, const UXRSServiceOutput& reply,
                          CNBGI18NString* user, Comm_server_block* target) {
  const std::span<const uint8_t> record = FirstRecordOf(reply, kPartImperSessionInfoType);
  if (record.empty()) {
    return Fail(block, -1, QelMsg::FailedToDuplicateSession);
  }
  SNBGPartialImpersonateSessionInfo info;
  try {
    std::span<const uint8_t> cursor = record;
    info.ReadFromOutput(GetCommBlockVaultVersion(&block), cursor);
  } catch (...) {
    return Fail(block, -1, QelMsg::FailedToDuplicateSession);
  }
  if (info.Session_Key.GetSize() < kSessionKeyMaterialSize ||
      info.Ticket.GetSize() < sizeof(target->SessionTicket)) {
    return Fail(block, -1, QelMsg::FailedToDuplicateSession);
  }
  auto made = std::make_unique<Comm_server_block>();
  Comm_server_block::Reset(made.get());
  if (CopyCommBlock(made.get(), &block, false) != 0) {
    return Fail(block, -1, QelMsg::FailedToDuplicateSession);
  }
  // The copy holds the impersonator's seal pointer: never free it through the copy.
  made->pSeal = nullptr;
  made->hControlSocket = 0;
  made->hDataSocket = 0;
  made->hListenSocket = 0;
  made->iUserIndex = static_cast<int16_t>(info.User_Index);
  if (user != nullptr) {
    made->UserNameI18N = *user;
  }
  if (Comm_server_block::InstallSealKey(made.get(), static_cast<int>(kSessionKeyMaterialSize),
                                        info.Session_Key.GetData(),
                                        GetProtocolRandomGenerator()) != 0 ||
      made->pSeal == nullptr) {
    FreeCommBlockSeal(made.get());
    return Fail(block, -1, QelMsg::FailedToDuplicateSession);
  }
  std::memcpy(made->SessionTicket, info.Ticket.GetData(), sizeof(made->SessionTicket));
  made->pParentBlock = &block;
  // The target's own seal goes; the new one moves in with the copy.
  CopyCommBlock(target, made.get(), false);
  made->pSeal = nullptr;
  return 0;
}

// A partial impersonation's request on |context|'s block, and the new session in |target|.
template <typename Input>
int RunPartialImpersonation(UXRSRequestContext* context, const StubServiceInfo& info,
                            UXRSStubFunction reply_id, Input& in,
                            int (*build)(StubRequestWriter&, Input&)) {
  Comm_server_block& block = *context->pBlock;
  if (in.pImpersonationBlock == nullptr) {
    return Fail(block, -1, QelMsg::FailedToDuplicateSession);
  }
  StubRequestWriter writer(block, info);
  if (const int refused = PrepareStubRequest(writer, info, block,
                                             [&](StubRequestWriter& w) { return build(w, in); });
      refused != 0) {
    return refused;
  }
  LogStubRequest(info, writer);
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  if (UXRSServ(context, reply_id, writer.RequestText().c_str(), 0, &reply, nullptr, nullptr,
               info.request_code, nullptr) != 0) {
    FreeServiceOutput(&reply);
    return -1;
  }
  if (MakeImpersonatedBlock(block, reply, in.UserName, in.pImpersonationBlock) != 0) {
    FreeServiceOutput(&reply);
    return -1;
  }
  StubReplyTarget target;
  target.output = in.pOutput;
  return HandStubReply(StubReply::kCopyOrDiscard, target, reply, block);
}

}  // namespace

#define NB_SERVICE_AREA "services/LogonServices.def"
#include "services/VaultServiceStubDefine.inc"

int PartImpersonateRequest(UXRSRequestContext* context, PartImpersonateInput* input) {
  return RunPartialImpersonation(context, kStub_PartImpersonate,
                                 &StubEntry<PartImpersonateInput, &PartImpersonateRequest>, *input,
                                 &BuildPartImpersonateRequest);
}

int TokenPartialImpersonateRequest(UXRSRequestContext* context,
                                   TokenPartialImpersonateInput* input) {
  return RunPartialImpersonation(
      context, kStub_TokenPartialImpersonate,
      &StubEntry<TokenPartialImpersonateInput, &TokenPartialImpersonateRequest>, *input,
      &BuildTokenPartialImpersonateRequest);
}

const char* FullImpersonateServiceOf(int32_t kind) {
  switch (kind) {
    case kAuthKindAgent:
      return "FullImpersonateServ";
    case kAuthKindPassword:
    case kAuthKindRadius:
    case kAuthKindLdap:
    case kAuthKindAuto:
    case kAuthKindAutoRadius:
    case kAuthKindToken:
      return "FullImpersonateTSAuthServ";
    default:
      return nullptr;
  }
}

int FullImpersonateTSAuthRequest(UXRSRequestContext* context, FullImpersonateTSAuthInput* input) {
  Comm_server_block& block = *context->pBlock;
  FullImpersonateTSAuthInput& in = *input;
  if (in.pLogonRecord == nullptr) {
    return Fail(block, -1, QelMsg::FailedToDuplicateSession);
  }
  LogonCredentials& record = *in.pLogonRecord;
  const char* service = FullImpersonateServiceOf(record.iKind);
  if (service == nullptr) {
    return Fail(block, -1, QelMsg::InvalidAuthenticationType);
  }
  // Without a block of the caller's the new session gets one of its own, made from the
  // session's, which the caller owns once the impersonation succeeded.
  std::unique_ptr<Comm_server_block> allocated;
  if (in.pImpersonationBlock == nullptr) {
    allocated.reset(new (std::nothrow) Comm_server_block());
    if (allocated == nullptr) {
      return Fail(block, -1, QelMsg::CannotAllocateMemoryDot);
    }
    Comm_server_block::Reset(allocated.get());
    if (CopyCommBlock(allocated.get(), &block, false) != 0) {
      allocated->pSeal = nullptr;
      return Fail(block, -1, QelMsg::FailedToDuplicateSession);
    }
    allocated->pSeal = nullptr;  // the session's, never freed through the copy
    in.pImpersonationBlock = allocated.get();
  }
  // A failure leaves the caller's member as it was.
  struct ReleaseAllocated {
    std::unique_ptr<Comm_server_block>& allocated;
    Comm_server_block*& member;
    ~ReleaseAllocated() {
      if (allocated != nullptr) {
        member = nullptr;
      }
    }
  } release_allocated{allocated, in.pImpersonationBlock};
  const bool agent = record.iKind == kAuthKindAgent;
  // The new session's block rides on the impersonating session: a copy of its block with a
  // clone of its seal and that block as its parent (the frame goes under the impersonator's
  // user index and seal, and the exchange's first messages under the clone), until the new
  // session's own seal replaces the clone. The agent kind also proves itself with the
  // impersonator's seal, which its method record names.
  auto made = std::make_unique<Comm_server_block>();
  Comm_server_block::Reset(made.get());
  if (CopyCommBlock(made.get(), &block, true) != 0 || made->pSeal == nullptr) {
    FreeCommBlockSeal(made.get());
    return Fail(block, -1, QelMsg::FailedToDuplicateSession);
  }
  made->hControlSocket = 0;
  made->hDataSocket = 0;
  made->hListenSocket = 0;
  made->iUserIndex = -1;
  made->bAutoLoggedOff = 0;
  std::memset(made->SessionTicket, ' ', sizeof(made->SessionTicket));
  made->uFlags &= ~kCommFlagPreAuthSecuredSession;
  made->pParentBlock = &block;
  if (in.UserName != nullptr) {
    made->UserNameI18N = *in.UserName;
    record.UserName = *in.UserName;
  }
  AgentCredentials* agent_record =
      agent ? static_cast<AgentCredentials*>(record.pMethodRecord) : nullptr;
  ISymmetricSeal* const lent_seal = agent_record != nullptr ? agent_record->pAgentSeal : nullptr;
  if (agent) {
    if (agent_record == nullptr) {
      FreeCommBlockSeal(made.get());
      return Fail(block, -1, QelMsg::FailedToDuplicateSession);
    }
    if (agent_record->pAgentSeal == nullptr) {
      agent_record->pAgentSeal = block.pSeal;
    }
  }
  // The transport runs the logon exchange in the reply of either code.
  LogonService as{service, agent ? kRequestCodeFullImpersonateAgent : kRequestCodeFullImpersonate,
                  agent ? "F" : nullptr};
  as.on_parent_session = true;
  as.full_impersonation = true;
  as.client_ip = in.ClientIP;
  as.domain_name = in.DomainName;
  SNBGLogonInfo scratch;
  SNBGLogonInfo* info = in.pLogonInfo != nullptr ? in.pLogonInfo : &scratch;
  const int rc = UXRSLogonToService(made.get(), block.szVaultAddress, context->pOwner, &record,
                                    info, in.bKeepConnected, in.ClientID, as);
  if (agent_record != nullptr) {
    agent_record->pAgentSeal = lent_seal;
  }
  if (rc != 0) {
    std::memcpy(block.szErrorText, made->szErrorText, sizeof(block.szErrorText));
    block.ErrorTextI18N.Assign(made->ErrorTextI18N);
    FreeCommBlockSeal(made.get());
    return -1;
  }
  made->pParentBlock = &block;
  in.iClockOffset = info->TimeDiff;
  // The target's own session goes; the new one moves in with the copy.
  CopyCommBlock(in.pImpersonationBlock, made.get(), false);
  made->pSeal = nullptr;
  (void)allocated.release();  // the caller's now
  return 0;
}
