// The logon exchange on the data connection of the Logon request: the logon reply header
// (message 94), the re-key of a pre-authenticated session, one authentication method, the
// session information record and the session seal, and a password change at logon. The
// unlock service's re-authentication runs the same method dispatch.
//
// Seals in turn: message 94 travels under the block's seal (none, or the pre-authentication
// seal); a pre-authenticated session is then re-keyed with the header's key material; the
// method hands out its own seal, which protects the session information; the session seal made
// from its "Session_Key" replaces the block's seal and protects everything after.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_kdf.h"
#include "crypto/tscrypto_symkey.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/transport/AuthResultMessages.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/logon/UXRSLogon.h"

namespace {

constexpr BINVERSIONINFO kVersion1_60 = {1, 60, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion2_00 = {2, 0, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion3_10 = {3, 10, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion3_50 = {3, 50, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion7_00 = {7, 0, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion7_10_20 = {7, 10, 20, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion7_20 = {7, 20, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion9_80 = {9, 80, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr int kLegacyCipher = 3;
constexpr int kLegacyHash = 1;
constexpr size_t kKeyMaterialSize = 64;
constexpr int kVaultEndedExchange = -66;
constexpr int kNoServerValues = -75;
constexpr int kPkiFailure = -40;
constexpr int kNoMethodHere = -93;
constexpr int kReauthReasonDone = 0;
constexpr int kReauthReasonSecurID = 8;
constexpr int16_t kSecurIDStepRequired = -8;

// The layouts a message to or from the vault takes: the vault's version once known, else the
// oldest.
const BINVERSIONINFO* LayoutVersion(Comm_server_block* block) {
  BINVERSIONINFO* v = GetCommBlockVaultVersion(block);
  return IsUnknownVaultVersion(*v) ? nullptr : v;
}

CommSocketContext ContextOf(Comm_server_block* block) {
  return CommSocketContext{block, block->iTimeoutMs / 1000, 0};
}

int SendTunnelMarker(Comm_server_block* block) {
  if (block->bHttpTunnel != 1) {
    return 0;
  }
  CommSocketContext ctx = ContextOf(block);
  int sent = 0;
  return SendRaw(&block->hDataSocket, sizeof(kMarkerReauthenticate), kMarkerReauthenticate,
                 block->szErrorText, &sent, &ctx);
}

// Re-keys the pre-authentication seal with the header's key material: the counter derivation
// of (key material | the n session key bytes) to n bytes; seal kind 2 takes the whole input.
int RekeyPreAuthenticated(Comm_server_block* block, const WireLogonReplyHeader& header) {
  char* error = block->szErrorText;
  uint32_t n = 0;
  if (const int rc =
          tscrypto_symalg_get_key_size(static_cast<uint32_t>(block->iSymAlgorithmId), &n);
      rc != 0 || n > kSessionKeyMaterialSize) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, rc, 175);
    return -1;
  }
  std::vector<uint8_t> input;
  try {
    input.resize(kKeyMaterialSize + n);
  } catch (const std::bad_alloc&) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELUI405S);
    return -1;
  }
  std::memcpy(input.data(), header.KeyMaterial, kKeyMaterialSize);
  std::memcpy(input.data() + kKeyMaterialSize, block->SessionKeyMaterial, n);
  OPENSSL_cleanse(block->SessionKeyMaterial, sizeof(block->SessionKeyMaterial));
  const CleanseOnExit wipe_input(input);
  if (const int rc = tscrypto_kdf_counter(static_cast<uint32_t>(block->iHashAlgorithmId),
                                          input.size(), input.data(), n, block->SessionKeyMaterial);
      rc != 0) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, rc, 176);
    return -1;
  }
  FreeCommBlockSeal(block);
  const int kind = tscrypto_symseal_select_type(*GetCommBlockVaultVersion(block),
                                                block->VaultInfo[kVaultInfoSealKindOffset]);
  const bool whole = kind == TSCRYPTO_SEAL_ENCRYPT_THEN_MAC;
  int seal_error = 0;
  block->pSeal =
      tscrypto_symseal_create(kind, static_cast<uint32_t>(block->iSymAlgorithmId),
                              whole ? static_cast<uint32_t>(input.size()) : n,
                              whole ? input.data() : block->SessionKeyMaterial,
                              GetProtocolRandomGenerator(), TSCRYPTO_SEAL_ROLE_CLIENT, &seal_error);
  if (block->pSeal == nullptr) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, seal_error, 178);
    return -1;
  }
  return 0;
}

// Runs the method of |kind| with |record|: 1 with its seal in *out_seal, else its result.
int RunMethod(Comm_server_block* block, int32_t kind, void* record, ISymmetricSeal** out_seal) {
  QelSocket* socket = &block->hDataSocket;
  constexpr int size = static_cast<int>(kQelErrorTextSize);
  char* error = block->szErrorText;
  const BINVERSIONINFO* version = GetCommBlockVaultVersion(block);
  switch (kind) {
    case kAuthKindPassword:
      return AuthenticatePassword(socket, static_cast<PasswordCredentials*>(record), size, error,
                                  out_seal, version, block->bNewPasswordExchange, block);
    case kAuthKindChallengeKey:
      return AuthenticateChallengeResponse(socket, static_cast<ChallengeKeyCredentials*>(record),
                                           size, error, out_seal, version, block);
    case kAuthKindPKI:
      return AuthenticatePKI(socket, static_cast<PKICredentials*>(record), size, error, out_seal,
                             block);
    case kAuthKindAgent:
      return AuthenticateAgent(socket, static_cast<AgentCredentials*>(record), size, error,
                               out_seal, version, block);
    case kAuthKindRadius:
      return AuthenticateRADIUS(socket, static_cast<RadiusCredentials*>(record), size, error,
                                out_seal, version, block);
    case kAuthKindLdap:
      return AuthenticateLDAP(socket, static_cast<LdapCredentials*>(record), size, error, out_seal,
                              version, block);
    case kAuthKindToken:
      return AuthenticateToken(socket, static_cast<TokenCredentials*>(record), size, error,
                               out_seal, version, block);
    default:
      // Kinds 4, 5 and 9 have no method: such a logon fails with a plain reason.
      QelFormat(error, kQelErrorTextSize, QelMsg::UnsupportedAuthMethod, kind);
      return kNoMethodHere;
  }
}

// The results of a failed SecurID step after which the vault's own reply is still read.
bool SecurIDFailureReadsReply(int result) {
  return result == -87 || result == kNoServerValues || result == kVaultEndedExchange ||
         result == kPkiFailure;
}

// The user name for the result messages.
const char* NameOf(CNBGI18NString& name) {
  try {
    return name.GetAscii();
  } catch (...) {
    return "";
  }
}

// The SecurID step the vault asked for, under the method's seal, then the tunnel's marker: 0
// to go on and read the vault's answer again, else what the exchange returns (1 when the
// vault's own reply is still read after a failed step).
int RunSecurIDStep(Comm_server_block* block, LogonCredentials* credentials,
                   CNBGI18NString& user_name, char* error, ISymmetricSeal* method_seal) {
  const int step = AuthenticateSecurID(
      &block->hDataSocket, static_cast<SecurIDCredentials*>(credentials->pSecondaryRecord),
      static_cast<int>(kQelErrorTextSize), error, method_seal, block);
  if (step != 1) {
    AuthResultToMessage(step, NameOf(user_name), error);
    return SecurIDFailureReadsReply(step) ? 1 : -1;
  }
  return SendTunnelMarker(block);
}

// The password of the current method record for a change at logon, or null.
CNBGI18NDestructibleString* CurrentPassword(LogonCredentials* credentials) {
  switch (credentials->iKind) {
    case kAuthKindPassword:
    case kAuthKindAuto:
    case kAuthKindAutoRadius:
      return &static_cast<PasswordCredentials*>(credentials->pMethodRecord)->Password;
    case kAuthKindLdap:
      return &static_cast<LdapCredentials*>(credentials->pMethodRecord)->Password;
    default:
      return nullptr;
  }
}

int ChangePasswordAtLogon(Comm_server_block* block, LogonCredentials* credentials,
                          char methodLetter) {
  char* error = block->szErrorText;
  if (methodLetter != 'L' && methodLetter != 'P') {
    const char letter[2] = {methodLetter, '\0'};
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM098E, letter);
    return -1;
  }
  CNBGI18NDestructibleString* current = CurrentPassword(credentials);
  if (current == nullptr) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM099E, credentials->iKind);
    return -1;
  }
  CommSocketContext ctx = ContextOf(block);
  try {
    PasswordChangeLogonNG change;
    change.SetPassword(current->GetUTF8());
    change.SetNew_Password(credentials->pNewPassword->GetUTF8());
    // The record goes without its record type header.
    const BINVERSIONINFO* version = GetCommBlockVaultVersion(block);
    std::vector<uint8_t> wire(change.Serialize(version, {}, /*omit_header=*/true));
    // Both passwords, also when the serialising below throws.
    const CleanseOnExit wipe_wire(wire);
    change.Serialize(version, wire, /*omit_header=*/true);
    int sent = 0;
    const int rc = SendSealed(&block->hDataSocket, static_cast<int>(wire.size()), block->pSeal,
                              wire.data(), error, &sent, &ctx);
    if (rc != 0) {
      return rc;
    }
  } catch (const CNBGException& e) {
    CopyMessageText(error, e.GetReason().c_str());
    return -1;
  }
  if (block->bHttpTunnel == 1) {
    char marker[4];
    int got = 0;
    return ReceiveRaw(block->hDataSocket, sizeof(marker), static_cast<int>(kQelErrorTextSize),
                      marker, error, &got, &ctx);
  }
  return 0;
}

}  // namespace

const char* ClearTextMethodName(int32_t kind) {
  switch (kind) {
    case kAuthKindRadius:
      return "RADIUS";
    case kAuthKindLdap:
      return "LDAP";
    case kAuthKindToken:
      return "token";
    default:
      return nullptr;
  }
}

int LogonReplyCallback(Comm_server_block* block, void* data, BUNDLEREQUEST* /*request*/) {
  // A refusal ends the exchange: the vault's reply on the control socket ends a wait here.
  ControlReplyEndsDataWait refusal_ends_wait;
  auto* context = static_cast<LogonReplyContext*>(data);
  LogonCredentials* credentials = context->pCredentials;
  char* error = block->szErrorText;
  CommSocketContext ctx = ContextOf(block);

  // 1. The logon reply header.
  WireLogonReplyHeader header{};
  std::memcpy(&header, block->VaultInfo, kVaultInfoSize);
  std::memcpy(reinterpret_cast<uint8_t*>(&header) + kVaultInfoSize, block->VaultInfoExtra,
              kVaultInfoExtraSize);
  const bool plain_default = block->pParentBlock != nullptr &&
                             !IsUnknownVaultVersion(*GetCommBlockVaultVersion(block)) &&
                             BinVersionIsOlder(*GetCommBlockVaultVersion(block), kVersion3_50);
  int got = 0;
  if (const int rc = ReceiveWireMessage(
          block->hDataSocket, kWireTypeLogonReplyHeader,
          plain_default ? nullptr : LayoutVersion(block), 0, plain_default ? nullptr : block->pSeal,
          static_cast<int>(kQelErrorTextSize), &header, sizeof(header), error, &got, &ctx);
      rc != 0) {
    OPENSSL_cleanse(header.KeyMaterial, sizeof(header.KeyMaterial));
    return rc;
  }
  struct WipeHeader {
    WireLogonReplyHeader& h;
    ~WipeHeader() { OPENSSL_cleanse(h.KeyMaterial, sizeof(h.KeyMaterial)); }
  } wipe_header{header};
  // The session information (user index, session key, ticket, vault id) has fields only from
  // 3.10 on: an older vault's logon can give no session, so none is attempted.
  if (BinVersionIsOlder(header.VaultVersion, kVersion3_10)) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM101E, header.VaultVersion.major,
              header.VaultVersion.minor, kVersion3_10.major, kVersion3_10.minor);
    return -1;
  }

  // 2. A pre-authenticated session is re-keyed first.
  if ((block->uFlags & kCommFlagPreAuthSecuredSession) != 0) {
    if (block->pSeal == nullptr) {
      QelFormat(error, kQelErrorTextSize, QelMsg::QELCM083E, 4);
      return -1;
    }
    if (RekeyPreAuthenticated(block, header) != 0) {
      return -1;
    }
  }

  // 3. What the vault announced.
  if (UICancelRequested() != 0) {
    return -1;
  }
  std::memcpy(block->VaultInfo, &header, kVaultInfoSize);
  std::memcpy(block->VaultInfoExtra, reinterpret_cast<const uint8_t*>(&header) + kVaultInfoSize,
              kVaultInfoExtraSize);
  OPENSSL_cleanse(block->VaultInfo + 72, kVaultInfoSize - 72);  // the key material's copy
  OPENSSL_cleanse(block->VaultInfoExtra, kVaultInfoExtraSize);
  const BINVERSIONINFO version = header.VaultVersion;
  if (BinVersionIsOlder(version, kVersion1_60)) {
    block->tControlSocketExpiry = 0;
    block->iSocketLifetime = 0;
  }
  if (BinVersionIsNewer(version, kVersion2_00)) {
    block->iSymAlgorithmId = header.SealSettings.iCipherAlgId;
    block->iHashAlgorithmId = header.SealSettings.iHashAlgId;
  } else {
    block->iSymAlgorithmId = kLegacyCipher;
    block->iHashAlgorithmId = kLegacyHash;
  }
  if (!BinVersionIsOlder(version, kVersion3_10)) {
    std::memcpy(block->szSeparator, header.szSeparator, sizeof(block->szSeparator));
    block->szSeparator[sizeof(block->szSeparator) - 1] = '\0';
  } else {
    std::memcpy(block->szSeparator, "\xFD", 2);
  }

  // 4, 5. Proxies and tunnelling.
  if (BinVersionIsOlder(version, kVersion1_60) && block->bHttpTunnel == 1 &&
      block->ProxySettings.bUseProxy != 0 && block->ProxySettings.ucProxyType == kProxyTypeHttp) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM046S, version.major, version.minor, 1, 60);
    return -1;
  }
  if (credentials->iKind != kAuthKindRadius) {
    if (const int rc = SendTunnelMarker(block); rc != 0) {
      return rc;
    }
  }

  // 6. The automatic kinds take the vault's method.
  const char letter = header.szFlagLetters[1];
  const int32_t asked_kind = credentials->iKind;
  void* const asked_record = credentials->pMethodRecord;
  LdapCredentials ldap;
  TokenCredentials token;
  RadiusCredentials radius;
  int32_t kind = asked_kind;
  void* record = asked_record;
  if (asked_kind == kAuthKindAuto || asked_kind == kAuthKindAutoRadius) {
    const BINVERSIONINFO& needed = asked_kind == kAuthKindAuto ? kVersion7_10_20 : kVersion7_20;
    if (BinVersionIsOlder(version, needed)) {
      QelFormat(error, kQelErrorTextSize, QelMsg::QELTS235E, version.major, version.minor,
                needed.major, needed.minor);
      return -1;
    }
    auto* password = static_cast<PasswordCredentials*>(asked_record);
    // "R" is the vault's choice only for the second form.
    const int32_t offered = letter == 'P'   ? kAuthKindPassword
                            : letter == 'L' ? kAuthKindLdap
                            : letter == 'T' ? kAuthKindToken
                            : letter == 'R' && asked_kind == kAuthKindAutoRadius ? kAuthKindRadius
                                                                                 : 0;
    if (offered == 0) {
      QelFormat(error, kQelErrorTextSize, QelMsg::QELTS236E, letter);
      return -1;
    }
    if (const char* method = ClearTextMethodName(offered);
        method != nullptr && (block->uFlags & kCommFlagPreAuthSecuredSession) == 0) {
      // The vault's method would take the password as it is over an unprotected connection.
      QelFormat(error, kQelErrorTextSize, QelMsg::QELCM080E, method);
      return -1;
    }
    kind = offered;
    try {
      if (offered == kAuthKindLdap) {
        ldap.Password.Assign(password->Password);
        record = &ldap;
      } else if (offered == kAuthKindToken) {
        token.TokenData.Assign(password->Password);
        record = &token;
      } else if (offered == kAuthKindRadius) {
        radius.szPassword = password->Password.GetAscii();
        record = &radius;
      }
    } catch (const CNBGException& e) {
      CopyMessageText(error, e.GetReason().c_str());
      return -1;
    }
  }

  // 7. The method.
  block->bNewPasswordExchange =
      !BinVersionIsOlder(version, kVersion7_00) && header.szFlagLetters[0] == 'U' ? 1 : 0;
  ISymmetricSeal* method_seal = nullptr;
  const int result = RunMethod(block, kind, record, &method_seal);
  credentials->iKind = asked_kind;
  credentials->pMethodRecord = asked_record;
  if (result != 1) {
    AuthResultToMessage(result, NameOf(credentials->UserName), error);
    return result == kVaultEndedExchange || result == kNoServerValues ? 1 : -1;
  }
  struct SealGuard {
    ISymmetricSeal*& seal;
    ~SealGuard() { tscrypto_symseal_free(&seal); }
  } seal_guard{method_seal};

  // 8, 9. The session information.
  LogonSessionInfoNG info;
  if (const int rc = SendTunnelMarker(block); rc != 0) {
    return rc;
  }
  if (const int rc = ReceiveNGRecord(&block->hDataSocket, &info, &version, method_seal,
                                     static_cast<int>(kQelErrorTextSize), error, &ctx);
      rc != 0) {
    return rc;
  }
  context->tLocalSessionInfo = static_cast<int64_t>(std::time(nullptr));
  context->tVaultInput = info.m_InputTimestamp.GetValue();
  context->tVaultOutput = info.m_OutputTimestamp.GetValue();
  if (info.m_User_Index.GetValue() == kSecurIDStepRequired &&
      credentials->iSecondaryKind == kSecondaryKindSecurID) {
    // The vault asks for the SecurID step, under the method's seal; then the session
    // information comes again.
    if (const int rc = RunSecurIDStep(block, credentials, credentials->UserName, error,
                                      method_seal);
        rc != 0) {
      return rc;
    }
    if (const int rc = ReceiveNGRecord(&block->hDataSocket, &info, &version, method_seal,
                                       static_cast<int>(kQelErrorTextSize), error, &ctx);
        rc != 0) {
      return rc;
    }
    context->tLocalSessionInfo = static_cast<int64_t>(std::time(nullptr));
    context->tVaultInput = info.m_InputTimestamp.GetValue();
    context->tVaultOutput = info.m_OutputTimestamp.GetValue();
  }
  if (const int16_t index = info.m_User_Index.GetValue(); index < 0) {
    // Another further step, or the SecurID step without a SecurID record.
    QelFormat(error, kQelErrorTextSize, QelMsg::UnsupportedAuthMethod, index);
    return -1;
  }

  // 10. The session seal. A vault older than 9.80 does not send the cipher suite version.
  const uint8_t seal_kind = block->VaultInfo[kVaultInfoSealKindOffset];
  if (!BinVersionIsOlder(version, kVersion9_80) &&
      info.m_CipherSuiteVersion.GetValue() != seal_kind) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, 29, 17);
    return -1;
  }
  ISymmetricSeal* previous = block->pSeal;
  block->pSeal = nullptr;
  const int installed = Comm_server_block::InstallSealKey(block, kSessionKeyMaterialSize,
                                                          info.m_Session_Key.GetElement(0),
                                                          GetProtocolRandomGenerator());
  if (installed != 0 || block->pSeal == nullptr) {
    block->pSeal = previous;
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, installed != 0 ? installed : -1, 17);
    return -1;
  }
  tscrypto_symseal_free(&previous);
  context->iUserIndex = info.m_User_Index.GetValue();
  block->iUserIndex = context->iUserIndex;
  std::memcpy(block->SessionTicket, info.m_Ticket.GetElement(0), sizeof(block->SessionTicket));
  std::memcpy(block->VaultId, info.m_Vault_Id.GetElement(0), sizeof(block->VaultId));

  // 11. A password change at logon.
  if (credentials->pNewPassword != nullptr) {
    return ChangePasswordAtLogon(block, credentials, letter);
  }
  return 0;
}

int ReauthenticateCallback(Comm_server_block* block, void* data, BUNDLEREQUEST* /*request*/) {
  ControlReplyEndsDataWait refusal_ends_wait;
  auto* credentials = *static_cast<LogonCredentials**>(data);
  char* error = block->szErrorText;
  ISymmetricSeal* method_seal = nullptr;
  int result = kNoMethodHere;
  switch (credentials->iKind) {
    case kAuthKindPassword:
    case kAuthKindChallengeKey:
    case kAuthKindPKI:
    case kAuthKindRadius:
    case kAuthKindLdap:
    case kAuthKindToken:
      result = RunMethod(block, credentials->iKind, credentials->pMethodRecord, &method_seal);
      break;
    default:
      return -1;
  }
  if (result != 1) {
    AuthResultToMessage(result, NameOf(block->UserNameI18N), error);
    return result == kNoServerValues || result == kVaultEndedExchange || result == kPkiFailure ? 1
                                                                                               : -1;
  }
  struct SealGuard {
    ISymmetricSeal*& seal;
    ~SealGuard() { tscrypto_symseal_free(&seal); }
  } seal_guard{method_seal};
  if (const int rc = SendTunnelMarker(block); rc != 0) {
    return rc;
  }
  CommSocketContext ctx = ContextOf(block);
  WireReauthenticationResult reply{};
  struct WipeReply {
    WireReauthenticationResult& r;
    ~WipeReply() { OPENSSL_cleanse(&r, sizeof(r)); }
  } wipe{reply};
  int got = 0;
  if (const int rc = ReceiveWireMessage(
          block->hDataSocket, kWireTypeReauthenticationResult, LayoutVersion(block), 0, method_seal,
          static_cast<int>(kQelErrorTextSize), &reply, sizeof(reply), error, &got, &ctx);
      rc != 0) {
    return rc;
  }
  if (reply.bReason == kReauthReasonSecurID &&
      credentials->iSecondaryKind == kSecondaryKindSecurID) {
    if (const int rc = RunSecurIDStep(block, credentials, block->UserNameI18N, error,
                                      method_seal);
        rc != 0) {
      return rc;
    }
    if (const int rc =
            ReceiveWireMessage(block->hDataSocket, kWireTypeReauthenticationResult,
                               LayoutVersion(block), 0, method_seal,
                               static_cast<int>(kQelErrorTextSize), &reply, sizeof(reply), error,
                               &got, &ctx);
        rc != 0) {
      return rc;
    }
  }
  if (reply.bReason != kReauthReasonDone) {
    QelFormat(error, kQelErrorTextSize, QelMsg::UnsupportedAuthMethod, reply.bReason);
    return -1;
  }
  ISymmetricSeal* previous = block->pSeal;
  block->pSeal = nullptr;
  const int installed = Comm_server_block::InstallSealKey(
      block, kSessionKeyMaterialSize, reply.SessionKey, GetProtocolRandomGenerator());
  if (installed != 0 || block->pSeal == nullptr) {
    block->pSeal = previous;
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM027S, installed != 0 ? installed : -1, 83);
    return -1;
  }
  tscrypto_symseal_free(&previous);
  return 0;
}

int VaultRegistrationDataCallback(Comm_server_block* block, void* data,
                                  BUNDLEREQUEST* /*request*/) {
  auto* registration = static_cast<VaultRegistrationCallbackData*>(data);
  char* error = block->szErrorText;
  if (registration == nullptr || registration->secret == nullptr ||
      registration->user_name == nullptr || registration->secret->IsEmpty() ||
      registration->user_name->IsEmpty()) {
    std::snprintf(error, kQelErrorTextSize, "%s", "CommSymSeal Failed - empty details");
    return -1;
  }
  PasswordCredentials credentials;
  credentials.UserName = *registration->user_name;
  credentials.Password = *registration->secret;
  block->bNewPasswordExchange = 0;
  ISymmetricSeal* seal = nullptr;
  const int result =
      AuthenticatePassword(&block->hDataSocket, &credentials, static_cast<int>(kQelErrorTextSize),
                           error, &seal, GetCommBlockVaultVersion(block), 0, block);
  if (result != 1) {
    tscrypto_symseal_free(&seal);
    AuthResultToMessage(result, NameOf(block->UserNameI18N), error);
    return result == kVaultEndedExchange || result == kNoServerValues ? 1 : -1;
  }
  registration->seal = seal;
  return 0;
}
