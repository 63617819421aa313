// The SSL layer of the PKI library, for the certificate logon of the vault protocol client: a
// TLS client over the vault socket that presents the user's certificate, proves possession of
// its key, checks the vault's certificate against a trust store of its own and reads key
// material from the channel.
//
// The vault peer speaks at most TLS 1.1 with AES256-SHA. That is allowed only in the context
// made here (security level 0, TLS 1.0 to 1.1); no other context of the process is relaxed.
//
//   TSSSL_Ctx holder{};
//   TSSSL_GlobalInit(&holder);
//   SSL* ssl = TSSSL_New(holder.ctx, fd);
//   TSSSL_UseCertAndKey(ssl, cert, key);
//   TSSSL_ResetTrustStore(holder.ctx);  TSSSL_AddTrustCert(ca, &holder);
//   if (TSSSL_Connect(ssl) == 1) TSSSL_ReadFull(ssl, key_material, 80);
//   TSSSL_SetQuietShutdown(ssl);  TSSSL_Free(ssl);  TSSSL_CtxFree(holder.ctx);
#ifndef TSPKI_TSSSL_H
#define TSPKI_TSSSL_H

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "TSPKI/tspki_extkey.h"

enum : int {
  TSSSL_E_CTX = -38,       // no context could be made
  TSSSL_E_CONNECT = -40,   // the handshake failed
  TSSSL_E_CIPHERS = -42,   // the cipher list was refused
  TSSSL_E_STORE = -43,     // no trust store could be made; unknown key kind
};

// The cipher the vault peer requires.
inline constexpr char kTSSSLCipherList[] = "AES256-SHA";

struct TSSSL_Ctx {
  SSL_CTX* ctx;
};

int TSSSL_LibraryInit();
// Once per process: OpenSSL's SSL library and texts. With |holder|, then TSSSL_CtxCreate.
int TSSSL_GlobalInit(TSSSL_Ctx* holder);
int TSSSL_CtxCreate(TSSSL_Ctx* holder);
void TSSSL_CtxFree(SSL_CTX* ctx);
int TSSSL_ResetTrustStore(SSL_CTX* ctx);
// Adds |cert| to the holder's trust store; non-zero when added.
int TSSSL_AddTrustCert(X509* cert, void* holder);
SSL* TSSSL_New(SSL_CTX* ctx, int socket);
// 1; -34 certificate refused; -35 key refused or not the certificate's; -43 unknown kind.
int TSSSL_UseCertAndKey(SSL* ssl, X509* cert, TSPKI_ExtKey* key);
// Installs a kind-2 key on the connection: an OpenSSL key with the public half of the
// connection's certificate (set first) whose signing runs through |key|'s sign operation, with
// a reference to |key| that goes when the connection does. 1, or 0 with nothing held.
int TSSSL_UseExternalKey(SSL* ssl, TSPKI_ExtKey* key);
int TSSSL_Connect(SSL* ssl);
int TSSSL_GetVerifyResult(SSL* ssl, long* out_code);
X509* TSSSL_GetPeerCert(SSL* ssl);
int TSSSL_Read(SSL* ssl, void* buf, int size);
// Reads until |size| bytes arrived or a read fails: |size|, or the failing read's result.
int TSSSL_ReadFull(SSL* ssl, void* buf, int size);
void TSSSL_SetQuietShutdown(SSL* ssl);
// Frees the connection and with its key the connection's reference to an external key.
void TSSSL_Free(SSL* ssl);

#endif  // TSPKI_TSSSL_H
