// The certificate logon: a TLS client handshake on the data connection, the vault's names,
// and the seal from the key the vault sends over TLS.
#include "Qelui/Authentication/PKIAuth.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "TSPKI/tspki_cert.h"
#include "TSPKI/tspki_select.h"
#include "TSPKI/tspki_store.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "platform/SigpipeHold.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/ProtocolRandom.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"

namespace {

enum : int {
  kKeyNotReceived = -33,
  kCertificateRefused = -34,
  kKeyRefused = -35,
  kNoVaultCertificate = -36,
  kOtherSubject = -37,
  kNoContext = -38,
  kHandshakeFailed = -40,
  kUnknownKeyKind = -43,
  kNameCheckFailed = -44,
  kNoSubject = -45,
  kCryptoFailure = -93,
};

// Everything the method holds, released on every path in the order the logon needs: the TLS
// connection shut down (the socket stays open), the vault's certificate and subject text, the
// connection, the context (cleared from the holder), the socket's time-outs as they were, the
// busy indication resumed, the key wiped.
struct PKISession {
  TSSSL_Ctx* holder = nullptr;
  SSL* ssl = nullptr;
  X509* vault_cert = nullptr;
  char* subject = nullptr;
  int fd = -1;
  bool timeouts_set = false;
  timeval old_receive{};
  timeval old_send{};
  bool busy_suspended = false;
  UIBusyState busy{};
  unsigned char key[kPKISealKeySize] = {};

  ~PKISession() {
    if (ssl != nullptr) {
      TSSSL_SetQuietShutdown(ssl);
      SSL_shutdown(ssl);
    }
    X509_free(vault_cert);
    std::free(subject);
    TSSSL_Free(ssl);
    if (holder != nullptr) {
      TSSSL_CtxFree(holder->ctx);
      holder->ctx = nullptr;
    }
    if (timeouts_set) {
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &old_receive, sizeof(old_receive));
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &old_send, sizeof(old_send));
    }
    if (busy_suspended) {
      UIResumeBusy(&busy);
    }
    OPENSSL_cleanse(key, sizeof(key));
    ERR_clear_error();
  }
};

// Bounds the handshake and the key read by the block's time-out: the TLS layer reads the
// socket itself, and a vault that stops answering must not hold the logon for ever.
void BoundSocketWaits(PKISession& s, int timeout_ms) {
  if (timeout_ms <= 0) {
    return;
  }
  socklen_t len = sizeof(s.old_receive);
  if (getsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &s.old_receive, &len) != 0) {
    return;
  }
  len = sizeof(s.old_send);
  if (getsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &s.old_send, &len) != 0) {
    return;
  }
  const timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
  s.timeouts_set = true;
}

void PutReason(char* error, int size, const char* text) {
  if (error != nullptr && size > 0) {
    nbos_strncpy(error, text, static_cast<size_t>(size));
  }
}

// The vault's real IPv4 address (not the local tunnel's) as dotted text.
void VaultAddressText(const Comm_server_block* block, char* out, size_t size) {
  const sockaddr_in& address =
      block->bLocalTunnel != 0 ? block->TunnelledVaultAddress : block->VaultAddress;
  const uint32_t ip = ntohl(address.sin_addr.s_addr);
  nbos_snprintf(out, size, "%d.%d.%d.%d", static_cast<int>(ip >> 24),
                static_cast<int>((ip >> 16) & 0xFF), static_cast<int>((ip >> 8) & 0xFF),
                static_cast<int>(ip & 0xFF));
}

bool GivenAsAddress(const char* text) {
  in_addr parsed{};
  return text != nullptr && inet_pton(AF_INET, text, &parsed) == 1;
}

}  // namespace

int AuthenticatePKI(QelSocket* socket, PKICredentials* credentials, int errorSize,
                    char* errorBuffer, ISymmetricSeal** out_seal, Comm_server_block* block) {
  *out_seal = nullptr;
  if (socket == nullptr || credentials == nullptr || credentials->pContextHolder == nullptr ||
      block == nullptr) {
    PutReason(errorBuffer, errorSize, "Invalid parameters used");
    return kHandshakeFailed;
  }
  CommSocketContext ctx{block, block->iTimeoutMs / 1000, 0};
  // 1. The tunnel's marker.
  if (block->bHttpTunnel == 1) {
    char marker[4];
    int got = 0;
    if (const int rc = ReceiveRaw(*socket, sizeof(marker), errorSize, marker, errorBuffer, &got,
                                  &ctx);
        rc != 0) {
      return rc;
    }
  }
  const SigpipeHold no_sigpipe;
  PKISession s;
  s.holder = credentials->pContextHolder;
  s.fd = static_cast<int>(*socket);
  // 2. The TLS context of this authentication.
  if (s.holder->ctx == nullptr && TSSSL_GlobalInit(s.holder) != 1) {
    return kNoContext;
  }
  // 3. No busy indication over the handshake (a key's PIN may be asked for).
  if (UIIsBusy() != 0) {
    UISuspendBusy(&s.busy);
    s.busy_suspended = true;
  }
  // 4. The connection over the vault socket.
  s.ssl = TSSSL_New(s.holder->ctx, s.fd);
  if (s.ssl == nullptr) {
    return kNoContext;
  }
  // 5. The user's certificate and key.
  if (credentials->pCertificate == nullptr ||
      TSSSL_UseCertAndKey(s.ssl, credentials->pCertificate, nullptr) != 1) {
    return kCertificateRefused;
  }
  if (credentials->pKey == nullptr) {
    return kKeyRefused;
  }
  if (credentials->pKey->kind != TSPKI_EXTKEY_OPENSSL &&
      credentials->pKey->kind != TSPKI_EXTKEY_STORE) {
    return kUnknownKeyKind;
  }
  if (const int rc = TSSSL_UseCertAndKey(s.ssl, credentials->pCertificate, credentials->pKey);
      rc != 1) {
    return rc == TSSSL_E_STORE ? kUnknownKeyKind : kKeyRefused;
  }
  // 6. A fresh trust store with the authority stores' certificates.
  if (TSSSL_ResetTrustStore(s.holder->ctx) != 1) {
    return kUnknownKeyKind;
  }
  if (const int rc = TSPKI_EnumWindowsAuthorityCerts(&TSSSL_AddTrustCert, s.holder);
      rc != TSPKI_OK) {
    PutReason(errorBuffer, errorSize,
              rc == TSPKI_E_NO_CERTIFICATE
                  ? "No certificate of the CA and ROOT stores could be trusted"
                  : "The CA or ROOT certificate store cannot be read");
    return rc;
  }
  // The server name: the configured host name, sent as the TLS server name; an address given
  // as an IPv4 address is checked as the address the socket connects to.
  const bool by_address = GivenAsAddress(block->szVaultAddress);
  if (!by_address && block->szVaultAddress[0] != '\0') {
    SSL_set_tlsext_host_name(s.ssl, block->szVaultAddress);
  }
  BoundSocketWaits(s, block->iTimeoutMs);
  // 7. The handshake.
  if (TSSSL_Connect(s.ssl) != 1) {
    long verify = 0;
    if (TSSSL_GetVerifyResult(s.ssl, &verify) != 1) {
      PutReason(errorBuffer, errorSize, "Unable to get verification error");
    } else if (verify == X509_V_OK) {
      PutReason(errorBuffer, errorSize, "Connection failed");
    } else {
      PutReason(errorBuffer, errorSize, X509_verify_cert_error_string(verify));
    }
    return kHandshakeFailed;
  }
  // 8. The vault's certificate.
  s.vault_cert = TSSSL_GetPeerCert(s.ssl);
  if (s.vault_cert == nullptr) {
    return kNoVaultCertificate;
  }
  // 9. Its names, else its subject. Only the name the vault was defined by is looked for: the
  // host name of a vault defined by name, the address of one defined by address. A certificate
  // that names only the address a host name resolved to would make whoever answers that lookup
  // the vault.
  char dotted[16];
  VaultAddressText(block, dotted, sizeof(dotted));
  const char* name = by_address ? dotted : block->szVaultAddress;
  int match = 0;
  if (const int rc = TSPKI_CertMatchHostName(s.vault_cert, name, name, &match); rc != TSPKI_OK) {
    QelFormat(errorBuffer, static_cast<size_t>(errorSize), QelMsg::QELCM075E, rc);
    return kNameCheckFailed;
  }
  if (match == 0) {
    s.subject = TSPKI_CertGetSubjectText(s.vault_cert, TSPKI_NAME_TEXT_FLAGS);
    if (s.subject == nullptr || s.subject[0] == '\0') {
      return kNoSubject;
    }
    const char* expected = credentials->szVaultDN != nullptr ? credentials->szVaultDN : "";
    if (std::strcmp(s.subject, expected) != 0) {
      return kOtherSubject;
    }
  }
  // 10. The key, read until all of it arrived.
  // A key that did not arrive whole makes no seal: a seal of bytes the vault never sent
  // protects nothing, and the logon fails.
  if (TSSSL_ReadFull(s.ssl, s.key, kPKISealKeySize) != kPKISealKeySize) {
    return kKeyNotReceived;
  }
  // 11. The seal.
  const int kind =
      tscrypto_symseal_select_type(*GetCommBlockVaultVersion(block),
                                   block->VaultInfo[kVaultInfoSealKindOffset]);
  int seal_error = 0;
  *out_seal = tscrypto_symseal_create(kind, static_cast<uint32_t>(block->iSymAlgorithmId),
                                      kPKISealKeySize, s.key, GetProtocolRandomGenerator(),
                                      TSCRYPTO_SEAL_ROLE_CLIENT, &seal_error);
  if (*out_seal == nullptr) {
    QelFormat(errorBuffer, static_cast<size_t>(errorSize), QelMsg::QELCM027S, seal_error, 142);
    return kCryptoFailure;
  }
  // 12. The clean-up runs as |s| goes.
  return 1;
}
