// The vault certificate of a pre-authenticated secured session: fetched with
// "GetServerCertificateServ" before logon, verified against the trust list (the configured
// trust list file, else the system stores "ROOT" and "CA"), and matched against the vault's
// address and host name.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "TSPKI/tspki_cert.h"
#include "TSPKI/tspki_store.h"
#include "keywords/TSSVCKeywords.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "nimbrageneric/NimbraSedes/NBVServiceInParms.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "qelglbl/requests/uxrsserv.h"

namespace {

constexpr int kServerCertificateCode = 217;
constexpr size_t kReplyHeaderBytes = 36;  // version 8, seal settings 24, length 4
constexpr size_t kSealSettingsBytes = 24;
constexpr size_t kSealSettingsOffset = 8;
constexpr size_t kCertificateLengthOffset = 32;
constexpr int kSelfSignedInFirstPlace = 18;  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
constexpr int kIssuerNotFoundLocally = 20;   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
constexpr size_t kReasonSize = 261;

struct StoreGuard {
  TSPKI_Store* store = nullptr;
  ~StoreGuard() {
    if (store != nullptr) {
      TSPKI_StoreClose(&store);
    }
  }
};

int StoreFailure(char* error, int code, int step, TSPKI_Store* store) {
  const char* text = store != nullptr ? TSPKI_StoreGetErrorText(store) : "";
  QelFormat(error, kQelErrorTextSize, QelMsg::QELCM077E, code, step, text != nullptr ? text : "");
  return -1;
}

// Fills |trust| with the trust anchors: the trust list file when one is configured, else the
// system stores "ROOT" and "CA" copied into a memory store.
int OpenTrustStore(Comm_server_block* block, StoreGuard& trust) {
  char* error = block->szErrorText;
  const char* list = GetCTLFileName()[0] != '\0' ? GetCTLFileName() : block->szCTLFileName;
  if (list[0] != '\0') {
    // A file that cannot be a trust list (a FIFO, a folder, one too large) is named with why.
    if (const char* why = TSPKI_TrustListRefusal(list); why != nullptr) {
      const std::string text = std::string("the certificate trust list file ") + list + " " + why;
      QelFormat(error, kQelErrorTextSize, QelMsg::QELCM077E, TSPKI_E_FILE, 7, text.c_str());
      return -1;
    }
    if (const int rc = TSPKI_StoreOpen(TSPKI_STORE_FILE, &trust.store, list, TSPKI_ACCESS_READ);
        rc != TSPKI_OK) {
      return StoreFailure(error, rc, 7, nullptr);
    }
    if (const int rc = TSPKI_StoreLoad(trust.store); rc != TSPKI_OK) {
      return StoreFailure(error, rc, 8, trust.store);
    }
    return 0;
  }
  if (const int rc = TSPKI_StoreOpen(TSPKI_STORE_MEMORY, &trust.store, nullptr, 0);
      rc != TSPKI_OK) {
    return StoreFailure(error, rc, 1, nullptr);
  }
  const struct {
    const char* name;
    int open_step;
    int copy_step;
  } systems[] = {{"ROOT", 2, 3}, {"CA", 5, 8}};
  for (const auto& s : systems) {
    StoreGuard system;
    if (const int rc = TSPKI_StoreOpen(TSPKI_STORE_SYSTEM, &system.store, s.name, 0);
        rc != TSPKI_OK) {
      return StoreFailure(error, rc, s.open_step, nullptr);
    }
    if (const int rc = TSPKI_StoreImport(trust.store, system.store); rc != TSPKI_OK) {
      return StoreFailure(error, rc, s.copy_step, system.store);
    }
  }
  return 0;
}

}  // namespace

int GetServerCertificateRequest(UXRSRequestContext* context, std::vector<uint8_t>* out_reply) {
  Comm_server_block* block = context->pBlock;
  NBVServiceInParms parms(GetCommBlockSeparator(block), GetCommBlockVaultVersion(block));
  parms.Reserve(256);
  parms.AddTextParm(TSSVCKEYWORD_SERVICENAME_ASSIGN_CLASS::kNumber, "GetServerCertificateServ");
  // The vault learns the client's version before it knows anything else of it.
  char version[kBinVersionTextSize];
  parms.AddTextParm(TSSVCKEYWORD_VERSION_ASSIGN_CLASS::kNumber,
                    BinVersionToString(*GetClientVersion(), version, sizeof(version)));
  UXRSServiceOutput out;
  InitServiceOutput(&out);
  int rc = UXRSServ(context, nullptr, parms.GetText().c_str(), 0, &out, nullptr, nullptr,
                    kServerCertificateCode, nullptr);
  // The reply is handed over whatever the outcome: what the caller held before goes.
  if (out_reply != nullptr) {
    out_reply->assign(out.pData, out.pData + (out.pData != nullptr ? out.uDataLength : 0));
  }
  if (rc == 0 && (out.pData == nullptr || out.uDataLength < kReplyHeaderBytes)) {
    QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::IllegalResponse);
    rc = -1;
  }
  FreeServiceOutput(&out);
  return rc;
}

int VerifyVaultCertificate(Comm_server_block* block, void* owner, X509** out_certificate,
                           int* out_selfSigned, int* out_verified) {
  if (block == nullptr || out_certificate == nullptr || out_selfSigned == nullptr ||
      out_verified == nullptr) {
    if (block != nullptr) {
      QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::QELCM083E, 1);
    }
    return -1;
  }
  char* error = block->szErrorText;
  *out_certificate = nullptr;
  std::memcpy(block->szSeparator, "\xFD", 2);
  block->UserNameI18N.AssignAscii("Unknown");
  UXRSRequestContext context;
  context.pBlock = block;
  context.pOwner = owner;
  context.pClientVersion = GetClientVersion();
  std::vector<uint8_t> reply;
  if (GetServerCertificateRequest(&context, &reply) != 0) {
    return -1;
  }
  std::memcpy(GetCommBlockVaultVersion(block), reply.data(), sizeof(BINVERSIONINFO));
  std::memcpy(block->VaultInfo, reply.data() + kSealSettingsOffset, kSealSettingsBytes);
  std::memcpy(&block->iSymAlgorithmId, reply.data() + kSealSettingsOffset, 4);
  std::memcpy(&block->iHashAlgorithmId, reply.data() + kSealSettingsOffset + 4, 4);
  uint32_t length = 0;
  std::memcpy(&length, reply.data() + kCertificateLengthOffset, 4);
  X509* certificate = nullptr;
  const int decoded =
      length > reply.size() - kReplyHeaderBytes
          ? -24
          : TSPKI_CertFromDer(reply.data() + kReplyHeaderBytes, length, &certificate);
  if (decoded != 1 || certificate == nullptr) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM079E, decoded, 1, "PreAuth");
    return -1;
  }
  OwnedCertificate guard(certificate);
  *out_selfSigned = 0;
  *out_verified = 1;

  StoreGuard trust;
  if (OpenTrustStore(block, trust) != 0) {
    return -1;
  }
  int x509_error = 0;
  char reason[kReasonSize] = {};
  const int ran = TSPKI_VerifyCertChain(certificate, trust.store, nullptr, &x509_error, 0, reason,
                                        sizeof(reason));
  if (ran != 1) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM072E, "Vault", reason, ran);
    return -1;
  }
  if (x509_error != 0) {
    *out_verified = 0;
    TSPKI_GetVerifyErrorText(x509_error, reason, static_cast<int>(sizeof(reason)) - 1);
    if (x509_error == kSelfSignedInFirstPlace) {
      *out_selfSigned = 1;
      *out_certificate = guard.Release();
      return 0;
    }
    if (x509_error == kIssuerNotFoundLocally && (block->uFlags & kCommFlagTrustSelfSigned) != 0) {
      *out_selfSigned = 1;
    } else {
      QelFormat(error, kQelErrorTextSize, QelMsg::QELCM072E, "Vault", reason, x509_error);
      return -1;
    }
  }
  // The name check: the vault's real IPv4 address (not the local tunnel's) and its host name.
  const sockaddr_in& address =
      block->bLocalTunnel != 0 ? block->TunnelledVaultAddress : block->VaultAddress;
  const uint32_t ip = ntohl(address.sin_addr.s_addr);
  char dotted[16];
  nbos_snprintf(dotted, sizeof(dotted), "%ld.%ld.%ld.%ld", static_cast<long>(ip >> 24),
                static_cast<long>((ip >> 16) & 0xFF), static_cast<long>((ip >> 8) & 0xFF),
                static_cast<long>(ip & 0xFF));
  int match = 0;
  if (const int rc = TSPKI_CertMatchHostName(certificate, block->szVaultAddress, dotted, &match);
      rc != 1) {
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM075E, rc);
    return -1;
  }
  if (match == 0) {
    *out_verified = 0;
    QelFormat(error, kQelErrorTextSize, QelMsg::QELCM074E);
    return -1;
  }
  *out_certificate = guard.Release();
  return 0;
}
