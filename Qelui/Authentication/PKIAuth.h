// PKIAuth: the certificate logon (authentication kind 3). Inside the logon exchange, on the
// data connection itself, the client runs a TLS client handshake in which it presents the
// user's certificate and proves possession of its key; it checks the vault's TLS certificate
// against the authority stores "CA" and "ROOT" (PEM stores, TSPKI/tspki_store_folders.h), the
// vault's address and the expected vault distinguished name, and then reads over TLS the
// 80-byte key from which it makes the seal for the rest of the logon.
//
//   TSSSL_Ctx holder{};                  // the TLS context lives only during the method
//   PKICredentials pki;
//   pki.pContextHolder = &holder;
//   pki.pCertificate = cert;             // from the certificate selection, the caller's
//   pki.pKey = key;                      // kind 1 (OpenSSL key) or 2 (a store's key)
//   pki.szVaultDN = "CN=vault,O=Corp";   // the vault certificate's subject when no name fits
//   ISymmetricSeal* seal = nullptr;
//   int rc = AuthenticatePKI(&block->hDataSocket, &pki, size, error, &seal, block);
//
// The TLS layer is that of TSPKI/tsssl.h: at most TLS 1.1 with AES256-SHA in a context of its
// own, made and freed per authentication. The vault's name is checked as it was configured: a
// host name (which is also sent as the TLS server name) against the certificate's names, an
// address given as an IPv4 address against its address entries; when neither matches, the
// certificate's subject line must equal the expected distinguished name exactly. The key is
// read until all 80 bytes arrived; its buffer is zeroed first and wiped at the end. The TLS
// connection is shut down without closing the socket, on which the logon goes on.
#ifndef QELUI_AUTHENTICATION_PKIAUTH_H_
#define QELUI_AUTHENTICATION_PKIAUTH_H_

#include <openssl/x509.h>

#include "TSPKI/tspki_extkey.h"
#include "TSPKI/tsssl.h"
#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "qelglbl/transport/Comm_server_block.h"

// The key the vault sends over TLS: 80 bytes.
inline constexpr int kPKISealKeySize = 80;

// Method record of kind 3 (owned by the caller; nothing in it is freed here).
struct PKICredentials {
  TSSSL_Ctx* pContextHolder = nullptr;  // its context is made and freed by the method
  X509* pCertificate = nullptr;
  TSPKI_ExtKey* pKey = nullptr;
  const char* szVaultDN = "";  // NUL-terminated
};

// 1 with the new seal in *out_seal; otherwise a negative result for AuthResultToMessage: -38
// no TLS context, -34 certificate refused, -35 key refused or not the certificate's, -43 an
// unknown key kind or no trust store, -18 no authority certificate, -25 an authority store that
// cannot be read, -40 the handshake failed (its reason in the error buffer), -36 no vault
// certificate, -44 the name check could not run, -45 a vault certificate without subject, -37
// a subject other than the expected one, -93 the seal could not be made (QELCM027S), -33 the
// key did not arrive whole (no seal then).
int AuthenticatePKI(QelSocket* socket, PKICredentials* credentials, int errorSize,
                    char* errorBuffer, ISymmetricSeal** out_seal, Comm_server_block* block);

#endif  // QELUI_AUTHENTICATION_PKIAUTH_H_
