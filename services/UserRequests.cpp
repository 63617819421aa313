// The stubs of the services on vault users (services/UserServices.def).
#include <cstdint>
#include <cstring>
#include <string>

#include "qelglbl/logon/UXRSLogon.h"
#include "services/StubValues.h"
#include "services/VaultServiceStubs.h"

namespace {

constexpr size_t kFingerprintSize = 64;

void AppendHex(std::string& text, const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text.reserve(text.size() + size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
}

// The authentication type goes with the bits 0x30, except for a template that does not apply
// to users.
int64_t UserAuthType(const UserAccountRecord& account) {
  const int64_t type = account.AuthType;
  const bool template_user = (account.UserOptions & 0x40) != 0;
  const bool applies_to_users = (account.TemplateFlags & 0x2) != 0;
  return template_user && !applies_to_users ? type : (type | 0x30);
}

// The authorization mask with the four admin flags merged in.
int64_t MergeUserAuthsMask(const UserAccountRecord& account) {
  uint32_t mask = account.AuthsMask;
  mask |= account.UsersAdmin != 0 ? 0x1u : 0u;
  mask |= account.SafesAdmin != 0 ? 0x2u : 0u;
  mask |= account.StationsAdmin != 0 ? 0x4u : 0u;
  mask |= account.RulesAdmin != 0 ? 0x8u : 0u;
  return mask;
}

// Vaults before 4.50 take the expiry in local time; 0 stays "none".
int64_t UserExpiration(const StubRequestWriter& w, int64_t expiry) {
  return expiry == 0 ? 0 : TimeForVault(w, expiry);
}

// The distinguished name's UTF-8 bytes as upper-case hexadecimal digits. The text is sized to
// the name, so a long name is never cut or written past its area.
std::string UserDistinguishedNameHex(CNBGI18NString* name) {
  std::string text;
  if (name == nullptr) {
    return text;
  }
  const char* utf8 = name->GetUTF8();
  if (utf8 != nullptr) {
    AppendHex(text, reinterpret_cast<const uint8_t*>(utf8), std::strlen(utf8));
  }
  return text;
}

// The 64 fingerprint bytes as 128 hexadecimal digits; a user without a certificate sends zeros.
std::string UserFingerprintHex(const uint8_t* fingerprint) {
  static constexpr uint8_t kNone[kFingerprintSize] = {};
  std::string text;
  AppendHex(text, fingerprint != nullptr ? fingerprint : kNone, kFingerprintSize);
  return text;
}

// The name under which the session logged on.
CNBGI18NString SessionUserName(const StubRequestWriter& w) {
  return CNBGI18NString(w.Block().UserNameI18N);
}

}  // namespace

#define NB_SERVICE_AREA "services/UserServices.def"
#include "services/VaultServiceStubDefine.inc"

int UnlockRequest(UXRSRequestContext* context, UnlockInput* input) {
  Comm_server_block& block = *context->pBlock;
  StubRequestWriter writer(block, kStub_Unlock);
  if (const int refused =
          PrepareStubRequest(writer, kStub_Unlock, block,
                             [&](StubRequestWriter& w) { return BuildUnlockRequest(w, *input); });
      refused != 0) {
    return refused;
  }
  LogStubRequest(kStub_Unlock, writer);
  const std::string text = writer.RequestText();
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  // The callback reads the credentials through the input block's pointer to them.
  const int rc = UXRSServ(context, &StubEntry<UnlockInput, &UnlockRequest>, text.c_str(), 0,
                          &reply, &ReauthenticateCallback, &input->pCredentials,
                          kStub_Unlock.request_code, nullptr);
  FreeServiceOutput(&reply);
  if (rc != 0) {
    return -1;
  }
  block.bUserLockedRetry = 0;
  return 0;
}
