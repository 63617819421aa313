// The PKI library's SSL layer.
//
// The contexts made here live in the library context of tsssl_extkey_provider.h. A key of
// kind 1 is installed on the connection as the OpenSSL key it holds; a key of kind 2 as an
// OpenSSL key of our provider, whose signature is the external key's sign operation and which
// holds a reference to the external key until the connection lets it go (TSSSL_Free).
#include "TSPKI/tsssl.h"

#include <openssl/err.h>

#include <cstring>
#include <mutex>

#include "TSPKI/tspki_status.h"
#include "TSPKI/tsssl_extkey_provider.h"

namespace {

std::once_flag g_init_once;

// The OpenSSL key a store key holds on this platform tells whether it is the certificate's:
// the key made for the connection takes its public half from the certificate, so a store key
// of another certificate would otherwise show only as a proof the vault refuses.
bool StoreKeyIsTheCertificates(SSL* ssl, TSPKI_ExtKey* key) {
  const auto* data = static_cast<const TSPKI_CapiKeyData*>(key->data);
  X509* cert = SSL_get_certificate(ssl);
  if (data == nullptr || data->provider == nullptr || cert == nullptr) {
    return true;
  }
  const bool same = EVP_PKEY_eq(X509_get0_pubkey(cert), data->provider) == 1;
  ERR_clear_error();
  return same;
}

}  // namespace

int TSSSL_LibraryInit() {
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  return 1;
}

int TSSSL_GlobalInit(TSSSL_Ctx* holder) {
  std::call_once(g_init_once, [] {
    TSSSL_LibraryInit();
    TSSSL_LibCtx();
  });
  return holder != nullptr ? TSSSL_CtxCreate(holder) : 1;
}

int TSSSL_CtxCreate(TSSSL_Ctx* holder) {
  if (holder == nullptr) {
    return TSPKI_E_INVALID;
  }
  OSSL_LIB_CTX* libctx = TSSSL_LibCtx();
  SSL_CTX* ctx = libctx != nullptr ? SSL_CTX_new_ex(libctx, nullptr, TLS_method()) : nullptr;
  holder->ctx = ctx;
  if (ctx == nullptr) {
    ERR_clear_error();
    return TSSSL_E_CTX;
  }
  static const unsigned char kSessionContext[4] = {1, 0, 0, 0};
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof(kSessionContext));
  SSL_CTX_set_quiet_shutdown(ctx, 1);
  // The vault peer's versions and cipher: at most TLS 1.1, so the certificate proof is a
  // signature over the MD5 and SHA-1 pair; AES256-SHA needs security level 0. This context alone.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3);
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
  SSL_CTX_sess_set_cache_size(ctx, 128);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kTSSSLCipherList) != 1) {
    ERR_clear_error();
    SSL_CTX_free(ctx);
    holder->ctx = nullptr;
    return TSSSL_E_CIPHERS;
  }
  return 1;
}

void TSSSL_CtxFree(SSL_CTX* ctx) { SSL_CTX_free(ctx); }

int TSSSL_ResetTrustStore(SSL_CTX* ctx) {
  if (ctx == nullptr) {
    return TSPKI_E_INVALID;
  }
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) {
    return TSSSL_E_STORE;
  }
  SSL_CTX_set_cert_store(ctx, store);
  return 1;
}

int TSSSL_AddTrustCert(X509* cert, void* holder) {
  auto* ctx = static_cast<TSSSL_Ctx*>(holder);
  if (cert == nullptr || ctx == nullptr || ctx->ctx == nullptr) {
    return 0;
  }
  const int added = X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx->ctx), cert);
  ERR_clear_error();
  return added;
}

SSL* TSSSL_New(SSL_CTX* ctx, int socket) {
  if (ctx == nullptr) {
    return nullptr;
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    return nullptr;
  }
  if (SSL_clear(ssl) != 1 || SSL_set_fd(ssl, socket) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  return ssl;
}

int TSSSL_UseCertAndKey(SSL* ssl, X509* cert, TSPKI_ExtKey* key) {
  if (ssl == nullptr) {
    return TSPKI_E_INVALID;
  }
  if (cert != nullptr && SSL_use_certificate(ssl, cert) != 1) {
    ERR_clear_error();
    return TSPKI_E_INVALID;
  }
  if (key == nullptr) {
    return 1;
  }
  if (key->kind == TSPKI_EXTKEY_STORE) {
    return StoreKeyIsTheCertificates(ssl, key) && TSSSL_UseExternalKey(ssl, key) == 1
               ? 1
               : TSPKI_E_ENCRYPT;
  }
  if (key->kind != TSPKI_EXTKEY_OPENSSL) {
    return TSSSL_E_STORE;
  }
  auto* pkey = static_cast<EVP_PKEY*>(key->data);
  if (pkey == nullptr || SSL_use_PrivateKey(ssl, pkey) != 1 ||
      (cert != nullptr && SSL_check_private_key(ssl) != 1)) {
    ERR_clear_error();
    return TSPKI_E_ENCRYPT;
  }
  return 1;
}

int TSSSL_UseExternalKey(SSL* ssl, TSPKI_ExtKey* key) {
  if (ssl == nullptr || key == nullptr) {
    return 0;
  }
  EVP_PKEY* pkey = TSSSL_NewExternalPkey(key, SSL_get_certificate(ssl));
  // The connection takes its own reference to the key; ours goes on every way out.
  const bool used = pkey != nullptr && SSL_use_PrivateKey(ssl, pkey) == 1 &&
                    SSL_check_private_key(ssl) == 1;
  EVP_PKEY_free(pkey);
  if (!used) {
    ERR_clear_error();
    return 0;
  }
  return 1;
}

int TSSSL_Connect(SSL* ssl) {
  if (ssl == nullptr) {
    return TSSSL_E_CONNECT;
  }
  const int rc = SSL_connect(ssl);
  if (rc == 1) {
    return 1;
  }
  ERR_clear_error();
  return TSSSL_E_CONNECT;
}

int TSSSL_GetVerifyResult(SSL* ssl, long* out_code) {
  if (ssl == nullptr || out_code == nullptr) {
    return TSPKI_E_INVALID;
  }
  *out_code = SSL_get_verify_result(ssl);
  return 1;
}

X509* TSSSL_GetPeerCert(SSL* ssl) { return ssl != nullptr ? SSL_get1_peer_certificate(ssl) : nullptr; }

int TSSSL_Read(SSL* ssl, void* buf, int size) {
  if (ssl == nullptr || buf == nullptr || size < 0) {
    return -1;
  }
  return SSL_read(ssl, buf, size);
}

int TSSSL_ReadFull(SSL* ssl, void* buf, int size) {
  if (ssl == nullptr || buf == nullptr || size < 0) {
    return -1;
  }
  auto* out = static_cast<unsigned char*>(buf);
  std::memset(out, 0, static_cast<size_t>(size));
  int done = 0;
  while (done < size) {
    const int got = SSL_read(ssl, out + done, size - done);
    if (got <= 0) {
      OPENSSL_cleanse(out, static_cast<size_t>(size));
      ERR_clear_error();
      return got;
    }
    done += got;
  }
  return done;
}

void TSSSL_SetQuietShutdown(SSL* ssl) {
  if (ssl != nullptr) {
    SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  }
}

// The connection's key, and with it a reference to an external key, goes with the connection.
void TSSSL_Free(SSL* ssl) { SSL_free(ssl); }
