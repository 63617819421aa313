// UXRSLogon and UXRSLogoff: the "Logon" request with the logon exchange as its reply callback,
// the vault certificate check and the session key block of a pre-authenticated secured
// session, the proxy retry, the clock difference to the vault, and "Logoff".
#include "qelglbl/logon/UXRSLogon.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>

#include "TSPKI/tspki_cert.h"
#include "crypto/tscrypto_encoding.h"
#include "keywords/TSSVCKeywords.h"
#include "nimbrageneric/NimbraSedes/NBVServiceInParms.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/core/NBVaultProtocolBaseException.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/requests/uxrsserv.h"
#include "records/SNBGLogonResultRecords.h"

namespace {

constexpr BINVERSIONINFO kVersion1_60 = {1, 60, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion7_00 = {7, 0, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr size_t kRequestReserve = 22000;
constexpr size_t kUserNameTextSize = 129;
constexpr int kLogonReplyStatus = 403;
constexpr int kProxyNoMethod = -2;
constexpr int kProxyRefusedAgain = -9;
constexpr int kMessageBoxId = -1;
constexpr int kMessageBoxTitle = 20026;
constexpr int kMessageBoxStyle = 0x2030;

const char* AuthTypeLetter(int32_t kind) {
  switch (kind) {
    case kAuthKindPassword:
      return "P";
    case kAuthKindChallengeKey:
      return "N";
    case kAuthKindPKI:
      return "S";
    case kAuthKindRadius:
      return "R";
    case kAuthKindLdap:
      return "L";
    case kAuthKindAuto:
      return "A";
    case kAuthKindAutoRadius:
      return "B";
    case kAuthKindToken:
      return "T";
    default:
      return "";
  }
}

// The vault certificate waits in an OwnedCertificate for the session key block, whose set-up
// takes it over.
int SetUpKeyBlock(Comm_server_block* block, void* context, std::vector<uint8_t>& out_block) {
  return SetUpSessionKey(static_cast<OwnedCertificate*>(context)->Release(), block, out_block);
}

void CloseSockets(Comm_server_block* block) {
  CommSocketContext ctx{block, block->iTimeoutMs / 1000, 0};
  ClientCloseSocket(kCommControlSocket | kCommDataSocket, &ctx, 0);
}

bool IsProxyAuthAnswer(const Comm_server_block* block) {
  const int status = block->ProxySettings.iLastProxyStatus;
  return block->ProxySettings.bUseProxy != 0 && (status == 407 || status == 401);
}

// The authentication schemes the proxy offered, one per line, from its response header.
std::string OfferedSchemes(const char* header) {
  std::string upper(header);
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string schemes;
  const std::string key = "PROXY-AUTHENTICATE:";
  for (size_t at = upper.find(key); at != std::string::npos; at = upper.find(key, at + 1)) {
    size_t begin = at + key.size();
    while (begin < upper.size() && upper[begin] == ' ') {
      ++begin;
    }
    size_t end = begin;
    while (end < upper.size() && upper[end] != ' ' && upper[end] != '\r' && upper[end] != '\n') {
      ++end;
    }
    if (end > begin) {
      schemes.append(upper, begin, end - begin).append("\n");
    }
  }
  return schemes;
}

void ShowProxyMessage(void* owner, const char* text) {
  UIShowMessageBox(owner, kMessageBoxId, kMessageBoxTitle, kMessageBoxStyle, text, "");
}

// After a frame that the proxy answered with 401 or 407: 1 to log on again, else the result.
int ProxyRetry(Comm_server_block* block, void* owner) {
  PROXYSETTINGS& proxy = block->ProxySettings;
  char text[kQelErrorTextSize];
  if (proxy.bProxyCredentials != 0) {
    // The credentials in use were refused.
    QelFormat(text, sizeof(text), QelMsg::QELCM044S, proxy.szProxyUser);
    ShowProxyMessage(owner, text);
  }
  if (proxy.ucProxyType == kProxyTypeHttps || proxy.ucProxyType == kProxyTypeHttp) {
    // The scheme is chosen again from this answer alone: one agreed before must not outlive it.
    proxy.szProxyAuthScheme[0] = '\0';
    const std::string schemes = OfferedSchemes(proxy.szLastProxyFailure);
    const char* chosen = nullptr;
    if (schemes.find("BASIC\n") != std::string::npos) {
      chosen = "Basic";
    }
    if (schemes.find("NTLM\n") != std::string::npos && block->bHttpTunnel == 0) {
      chosen = "NTLM";
    }
    // The proxy asked for credentials: the next attempt is one with credentials, whether or
    // not a scheme of ours fits.
    proxy.bProxyCredentials = 1;
    if (chosen == nullptr) {
      QelFormat(text, sizeof(text), QelMsg::QELCM047S, schemes.c_str());
      ShowProxyMessage(owner, text);
      return kProxyNoMethod;
    }
    nbos_strncpy(proxy.szProxyAuthScheme, chosen, sizeof(proxy.szProxyAuthScheme));
  } else if (proxy.ucProxyType == kProxyTypeSocks5) {
    proxy.bProxyCredentials = 1;
  } else {
    return kProxyNoMethod;
  }
  UIBusyState busy{};
  UISuspendBusy(&busy);
  const int answer = UIAskProxyCredentials(&proxy, owner);
  UIResumeBusy(&busy);
  if (answer == 1) {
    return 1;
  }
  if (answer == kProxyRefusedAgain) {
    QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::QELCM044S, proxy.szProxyUser);
    return kProxyRefusedAgain;
  }
  return kProxyNoMethod;
}

// The user certificate's subject of a certificate logon, one line Base64-encoded, after the
// check that the certificate serves client authentication; 0, or -1 with the reason.
int UserDistinguishedName(Comm_server_block* block, LogonCredentials* credentials,
                          std::string* out_text) {
  char* error = block->szErrorText;
  auto* pki = static_cast<PKICredentials*>(credentials->pMethodRecord);
  if (pki == nullptr || pki->pCertificate == nullptr) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELTS252E);
    return -1;
  }
  int fits = 0;
  if (const int rc = TSPKI_CertCheckPurpose(pki->pCertificate, "sslclient", 0, &fits);
      rc != TSPKI_OK) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM084E, rc);
    return -1;
  }
  if (fits != 1) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM085E);
    return -1;
  }
  char* subject = TSPKI_CertGetSubjectText(pki->pCertificate, TSPKI_NAME_TEXT_FLAGS);
  if (subject == nullptr) {
    nbos_strncpy(error, "Cannot allocate memory", kQelErrorTextSize);
    return -1;
  }
  const size_t length = std::strlen(subject);
  std::string encoded(length / 3 * 4 + 5, '\0');
  const int n = tscrypto_base64_encode(reinterpret_cast<const unsigned char*>(subject), length,
                                       encoded.data(), encoded.size());
  std::free(subject);
  if (n < 0) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM081E);
    return -1;
  }
  encoded.resize(static_cast<size_t>(n));
  *out_text = std::move(encoded);
  return 0;
}

// The kinds whose full impersonation may change the user's password: those of a password.
bool KindChangesPasswordOnImpersonation(int32_t kind) {
  return kind == kAuthKindPassword || kind == kAuthKindLdap || kind == kAuthKindAuto ||
         kind == kAuthKindAutoRadius;
}

// The request text of the Logon request; 0, or the protocol exception's code.
int BuildLogonRequest(Comm_server_block* block, LogonCredentials* credentials,
                      int keepOtherSessions, const char* clientId, const LogonService& as,
                      std::string* out_text) {
  const char* service = as.name;
  std::string distinguishedName;
  if (credentials->iKind == kAuthKindPKI) {
    if (const int rc = UserDistinguishedName(block, credentials, &distinguishedName); rc != 0) {
      return rc;
    }
  }
  try {
    NBVServiceInParms parms(block->szSeparator, GetCommBlockVaultVersion(block));
    parms.Reserve(kRequestReserve);
    const BINVERSIONINFO* client = GetClientVersion();
    char version[64];
    nbos_snprintf(version, sizeof(version), "%u.%u.%u.%u", client->major, client->minor,
                  client->build, client->revision);
    parms.AddTextParm(TSSVCKEYWORD_SERVICENAME_ASSIGN_CLASS::kNumber,
                      service != nullptr                  ? service
                      : credentials->iKind == kAuthKindPKI ? "LogonDNServ"
                                                           : "Logon");
    parms.AddTextParm(TSSVCKEYWORD_VERSION_ASSIGN_CLASS::kNumber, version);
    parms.AddTextParm(TSSVCKEYWORD_AUTHTYPE_ASSIGN_CLASS::kNumber,
                      as.auth_type != nullptr ? as.auth_type : AuthTypeLetter(credentials->iKind));
    const bool changes_password =
        credentials->pNewPassword != nullptr &&
        (!as.full_impersonation || KindChangesPasswordOnImpersonation(credentials->iKind));
    parms.AddTextParm(TSSVCKEYWORD_CHANGEPASSWORD_ASSIGN_CLASS::kNumber,
                      changes_password ? "1" : "0");
    parms.AddTextParm(TSSVCKEYWORD_DISTINGUISHEDNAME_ASSIGN_CLASS::kNumber,
                      distinguishedName.c_str());
    parms.AddTextParm(TSSVCKEYWORD_DISCONNECT_USER_ASSIGN_CLASS::kNumber,
                      keepOtherSessions != 0 ? "N" : "Y");
    parms.AddTextParm(TSSVCKEYWORD_CLIENT_ID_ASSIGN_CLASS::kNumber,
                      clientId != nullptr ? clientId : "");
    parms.AddTextParm(TSSVCKEYWORD_CLIENT_IP_ASSIGN_CLASS::kNumber,
                      as.client_ip != nullptr ? as.client_ip : "");
    if (credentials->bOptions != 0 && !as.full_impersonation) {
      parms.AddInt64Parm(TSSVCKEYWORD_OPTIONS_ASSIGN_CLASS::kNumber, 1);
    } else {
      parms.AddTextParm(TSSVCKEYWORD_OPTIONS_ASSIGN_CLASS::kNumber, "0");
    }
    parms.AddInt64Parm(TSSVCKEYWORD_USER_SESSION_ID_ASSIGN_CLASS::kNumber,
                       credentials->iUserSessionId);
    if (as.full_impersonation) {
      CNBGI18NString domain;
      if (as.domain_name != nullptr) {
        domain.Assign(*as.domain_name);
      }
      parms.AddI18NParm(TSSVCKEYWORD_DOMAINNAME_ASSIGN_CLASS::kNumber, &domain, kVersion7_00);
      parms.AddI18NParm(TSSVCKEYWORD_USERNAME_ASSIGN_CLASS::kNumber, &credentials->UserName,
                        kVersion7_00);
    } else {
      parms.AddI18NParm(TSSVCKEYWORD_USERNAME_ASSIGN_CLASS::kNumber, &credentials->UserName,
                        BINVERSIONINFO{0, 0, 0, 0});
      parms.AddInt64Parm(TSSVCKEYWORD_CLIENT_TIME_OUT_ASSIGN_CLASS::kNumber,
                         block->iTimeoutMs / 1000);
    }
    *out_text = parms.GetText();
    return 0;
  } catch (const NBVaultProtocolBaseException& e) {
    nbos_strncpy(block->szErrorText, e.GetReason().c_str(), sizeof(block->szErrorText));
    return e.GetCode() != 0 ? e.GetCode() : -1;
  } catch (const CNBGException& e) {
    nbos_strncpy(block->szErrorText, e.GetReason().c_str(), sizeof(block->szErrorText));
    return -1;
  }
}

// Sends the request whose only parameter is the service name (Logoff, BuildAuthVecServ) with
// legacy request code 2; the service call's result.
int SendServiceOnly(Comm_server_block* block, void* owner, const char* service) {
  NBVServiceInParms parms(block->szSeparator, GetCommBlockVaultVersion(block));
  parms.AddTextParm(TSSVCKEYWORD_SERVICENAME_ASSIGN_CLASS::kNumber, service);
  UXRSRequestContext request;
  request.pBlock = block;
  request.pOwner = owner;
  request.pClientVersion = GetClientVersion();
  UXRSServiceOutput out;
  InitServiceOutput(&out);
  const int rc = UXRSServ(&request, nullptr, parms.GetText().c_str(), 0, &out, nullptr, nullptr,
                          kRequestCodeLogoff, nullptr);
  FreeServiceOutput(&out);
  return rc;
}

// Fills |info| from the logon result record (type 24) among the reply's records, when the
// reply carries one.
void FillLogonInfoFromReply(SNBGLogonInfo* info, const BINVERSIONINFO* version,
                            const BUNDLEVECENTRY& entry) {
  constexpr int32_t kLogonResultRecord = 24;
  if (entry.pReplyRecords == nullptr || entry.pReplyData == nullptr) {
    return;
  }
  for (uint32_t i = 0; i < entry.uRecordCount; ++i) {
    int32_t type = 0;
    uint32_t offset = 0;
    std::memcpy(&type, entry.pReplyRecords + 8 * i, 4);
    std::memcpy(&offset, entry.pReplyRecords + 8 * i + 4, 4);
    if (type != kLogonResultRecord || offset > entry.uReplyDataLength) {
      continue;
    }
    std::span<const uint8_t> cursor(entry.pReplyData + offset, entry.uReplyDataLength - offset);
    try {
      info->ReadFromOutput(version, cursor);
    } catch (const CNBGException& e) {
      LogCMLT("UXRSLogon", __LINE__, "The logon result record is not readable: %s",
              e.GetReason().c_str());
    }
    return;
  }
}

// The exchange of one logon attempt, after the user-interface state was opened; the result of
// the attempt and, through |out_retry|, whether it is to be run once more.
int LogonAttempt(Comm_server_block* block, const char* vaultName, void* owner,
                 LogonCredentials* credentials, SNBGLogonInfo* logonInfo, int keepOtherSessions,
                 const char* clientId, const LogonService& service, bool* out_retry,
                 bool* out_opened) {
  char* error = block->szErrorText;
  block->iUserIndex = -1;
  block->iClientIndex = -1;
  if (service.on_parent_session) {
    if (block->pParentBlock == nullptr || block->pParentBlock->pSeal == nullptr ||
        block->pSeal == nullptr) {
      QelFormat(error, kQelErrorTextSize, QelMsg::QELCM062S);
      return -1;
    }
  } else {
    FreeCommBlockSeal(block);
    std::memset(block->VaultInfo, 0, sizeof(block->VaultInfo));
    std::memset(block->VaultInfoExtra, 0, sizeof(block->VaultInfoExtra));
    std::memset(block->SessionTicket, 0, sizeof(block->SessionTicket));
  }

  if (const int rc = block->ResolveAddresses(); rc != 0) {
    char previous[kQelErrorTextSize];
    std::memcpy(previous, error, sizeof(previous));
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM043S, vaultName != nullptr ? vaultName : "",
              previous);
    return -1;
  }
  const bool pre_authenticated = (block->uFlags & kCommFlagPreAuthSecuredSession) != 0;
  OwnedCertificate key_source;
  if (pre_authenticated) {
    int self_signed = 0;
    int verified = 0;
    *out_opened = true;
    if (VerifyVaultCertificate(block, owner, &key_source.cert, &self_signed, &verified) != 0) {
      if (IsProxyAuthAnswer(block)) {
        const int retry = ProxyRetry(block, owner);
        *out_retry = retry == 1;
        return retry == 1 ? 0 : retry;
      }
      return -1;
    }
    if (self_signed != 0 && (block->uFlags & kCommFlagTrustSelfSigned) == 0) {
      QelFormat(error, kQelErrorTextSize, QelMsg::QELCM073W);
      return -1;
    }
    if (self_signed != 0 && credentials->iKind == kAuthKindRadius &&
        (block->uFlags & kCommFlagSelfSignedForExternalAuth) == 0) {
      QelFormat(error, kQelErrorTextSize, QelMsg::QELCM078E, "RADIUS");
      return -1;
    }
  } else if (const char* method = ClearTextMethodName(credentials->iKind);
             method != nullptr && !service.on_parent_session) {
    // These methods hand the vault a password or token as it is: only a pre-authenticated
    // session protects it, or the seal of the session the logon rides on.
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM080E, method);
    return -1;
  }

  std::memcpy(block->szSeparator, "\xFD", 2);
  std::string text;
  if (const int rc = BuildLogonRequest(block, credentials, keepOtherSessions, clientId, service,
                                         &text);
      rc != 0) {
    return rc;
  }
  char user_name[kUserNameTextSize] = {};
  try {
    nbos_strncpy(user_name, credentials->UserName.GetAscii(), sizeof(user_name));
  } catch (const CNBGException& e) {
    nbos_strncpy(error, e.GetReason().c_str(), kQelErrorTextSize);
    return -1;
  }
  block->UserNameI18N.Assign(credentials->UserName);
  TraceServiceCall(text.c_str(), block, false);

  LogonReplyContext context;
  context.pCredentials = credentials;
  context.pOwner = owner;
  BUNDLEINFO* bundle = CreateBundleInfo(block, kBundleModeSingle);
  if (bundle == nullptr) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELUI405S);
    return -1;
  }
  struct BundleGuard {
    BUNDLEINFO*& bundle;
    ~BundleGuard() { ReleaseBundleInfo(&bundle); }
  } bundle_guard{bundle};
  if (AddBundleRequest(bundle, nullptr, service.request_code, 0, nullptr, nullptr, text.c_str(),
                       &LogonReplyCallback, &context, nullptr) != 0 ||
      bundle->BuildEntries() != 0) {
    OPENSSL_cleanse(text.data(), text.size());
    return -1;
  }
  OPENSSL_cleanse(text.data(), text.size());

  // The frame: the connection that fetched the certificate goes on; otherwise a new one.
  if (!pre_authenticated) {
    CloseSockets(block);
  } else {
    CommSocketContext ctx{block, block->iTimeoutMs / 1000, 0};
    ClientCloseSocket(kCommDataSocket, &ctx, 0);
  }
  *out_opened = true;
  const int64_t sent_at = static_cast<int64_t>(std::time(nullptr));
  int code = kLogonReplyStatus;
  const SessionKeyBlockRequest key_block{&SetUpKeyBlock, &key_source};
  if (bundle->SendAndProcessReply(&code, user_name, block, pre_authenticated ? &key_block : nullptr,
                                  owner, nullptr) != 0) {
    if (IsProxyAuthAnswer(block)) {
      const int retry = ProxyRetry(block, owner);
      *out_retry = retry == 1;
      return retry == 1 ? 0 : retry;
    }
    return -1;
  }
  if (code != kReplyCodeDone || bundle->iEntryCount < 1) {
    QelFormat(error, kQelErrorTextSize, QelMsg::IllegalResponse);
    return -1;
  }
  BUNDLEVECENTRY& entry = bundle->pEntries[0];
  block->bIsSatellite = entry.bIsSatellite;
  block->uVaultState = entry.uVaultState;
  block->tMasterStartupTime = entry.tMasterStartupTime;
  if (entry.iResult != 0) {
    try {
      nbos_strncpy(error, entry.Message.GetAscii(), kQelErrorTextSize);
      block->ErrorTextI18N.Assign(entry.Message);
    } catch (const CNBGException& e) {
      nbos_strncpy(error, e.GetReason().c_str(), kQelErrorTextSize);
    }
    return -1;
  }
  block->LastGtid = entry.Gtid;
  if (logonInfo != nullptr) {
    FillLogonInfoFromReply(logonInfo, GetCommBlockVaultVersion(block), entry);
    const int64_t local = sent_at + context.tLocalSessionInfo;
    const int64_t vault = context.tVaultInput + context.tVaultOutput;
    logonInfo->TimeDiff = static_cast<int32_t>((local - vault) / 2);
  }
  block->UserNameI18N.Assign(credentials->UserName);
  block->tLastRequest = static_cast<int64_t>(std::time(nullptr));
  block->iAuthKind = credentials->iKind;
  block->iSecondaryAuthKind = credentials->iSecondaryKind;
  if (!IsUnknownVaultVersion(*GetCommBlockVaultVersion(block)) &&
      BinVersionIsOlder(*GetCommBlockVaultVersion(block), kVersion1_60)) {
    SendServiceOnly(block, owner, "BuildAuthVecServ");
    block->tLastRequest = static_cast<int64_t>(std::time(nullptr));
  }
  return 0;
}

}  // namespace

int LogonRequestText(Comm_server_block* block, LogonCredentials* credentials,
                     int keepOtherSessions, const char* clientId, const LogonService& service,
                     std::string* out_text) {
  return BuildLogonRequest(block, credentials, keepOtherSessions, clientId, service, out_text);
}

void SetCTLFileName(const char* text) {
  nbos_strncpy(GetCTLFileName(), text != nullptr ? text : "", kCTLFileNameSize);
}

int UXRSLogon(Comm_server_block* block, const char* vaultName, void* owner,
              LogonCredentials* credentials, SNBGLogonInfo* logonInfo, int keepOtherSessions,
              const char* clientId) {
  return UXRSLogonToService(block, vaultName, owner, credentials, logonInfo, keepOtherSessions,
                            clientId, LogonService{nullptr, kRequestCodeLogon});
}

int UXRSLogonToService(Comm_server_block* block, const char* vaultName, void* owner,
                       LogonCredentials* credentials, SNBGLogonInfo* logonInfo,
                       int keepOtherSessions, const char* clientId, const LogonService& service) {
  if (block == nullptr || credentials == nullptr) {
    return -1;
  }
  UIBeginBusy(owner);
  UISetStatusText(-1, block, "Logging on %s...", vaultName != nullptr ? vaultName : "");
  UIBeginComm(owner, block);
  bool retry = false;
  bool opened = false;
  int result = LogonAttempt(block, vaultName, owner, credentials, logonInfo, keepOtherSessions,
                            clientId, service, &retry, &opened);
  const bool cancelled = IsOperationCancelled() != 0 || UICancelRequested() != 0;
  if (cancelled) {
    QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::LogonCanceled);
    SetThreadCancelRequested(0);
    result = -1;
  }
  if ((result != 0 || cancelled || retry) && opened) {
    CloseSockets(block);
  }
  if (result != 0) {
    // A failed logon leaves no session behind: no seal, no user index, no key or ticket.
    FreeCommBlockSeal(block);
    block->iUserIndex = -1;
    OPENSSL_cleanse(block->SessionKeyMaterial, sizeof(block->SessionKeyMaterial));
    OPENSSL_cleanse(block->SessionTicket, sizeof(block->SessionTicket));
    // Every failure carries its coded message; a step that left none is named by its result.
    if (block->szErrorText[0] == '\0') {
      QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::QELCM083E, result);
    }
    LogCMLTTrace("UXRSLogon", __LINE__, "Service returned error message - %s", block->szErrorText);
  }
  UIEndComm(owner, block);
  UISetStatusText(-1, block, "");
  UIEndBusy();
  if (retry && !cancelled) {
    return UXRSLogonToService(block, vaultName, owner, credentials, logonInfo, keepOtherSessions,
                              clientId, service);
  }
  return result;
}

int UXRSLogoff(Comm_server_block* block, void* owner) {
  block->iClientIndex = -1;
  UIBeginBusy(owner);
  UISetStatusText(-1, block, "Logging off %s...", block->szVaultAddress);
  UIBeginComm(owner, block);
  const int rc = SendServiceOnly(block, owner, "Logoff");
  UIEndComm(owner, block);
  UISetStatusText(-1, block, "");
  UIEndBusy();
  return rc;
}
