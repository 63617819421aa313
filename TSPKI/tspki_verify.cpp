// Chain verification against a store, and the texts of the verification errors.
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "TSPKI/tspki_store.h"

namespace {

using X509StorePtr = std::unique_ptr<X509_STORE, void (*)(X509_STORE*)>;

// The texts by verification error code; codes 2 to 36 keep their numbers across OpenSSL
// versions.
struct ErrorText {
  int code;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {2, "Unable to get issuer certificate"},
    {3, "Unable to get certificate CRL"},
    {4, "Unable to decrypt certificate's signature"},
    {5, "Unable to decrypt CRL's signature"},
    {6, "Unable to decode issuer public key"},
    {7, "Certificate signature failure"},
    {8, "CRL signature failure"},
    {9, "Certificate is not yet valid"},
    {10, "Certificate has expired"},
    {11, "CRL is not yet valid"},
    {12, "CRL has expired"},
    {13, "Format error in certificate's notBefore field"},
    {14, "Format error in certificate's notAfter field"},
    {15, "Format error in CRL's lastUpdate field"},
    {16, "Format error in CRL's nextUpdate field"},
    {17, "Out of memory"},
    {18, "Self-Signed certificate"},
    {19, "Certificate is not trusted"},
    {20, "Unable to get local issuer certificate"},
    {21, "Unable to verify the first certificate"},
    {22, "Certificate chain too long"},
    {23, "Certificate revoked"},
    {24, "Invalid CA certificate"},
    {25, "Path length constraint exceeded"},
    {26, "Unsupported certificate purpose"},
    {27, "Certificate is not trusted"},
    {28, "Certificate was rejected"},
    {29, "Subject issuer mismatch"},
    {30, "Authority and subject key identifier mismatch"},
    {31, "Authority and issuer serial number mismatch"},
    {32, "Key usage does not include certificate signing"},
    {33, "Unable to get CRL issuer certificate"},
    {34, "Unhandled critical extension"},
    {35, "Key usage does not include CRL signing"},
    {36, "Unhandled critical CRL extension"},
};
static_assert(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT == 18 &&
                  X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY == 20 &&
                  X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION == 36,
              "the text table is indexed by OpenSSL's verification codes");

void Write(char* msg, int msg_size, const char* text) {
  std::snprintf(msg, static_cast<size_t>(msg_size), "%s", text);
}

}  // namespace

int TSPKI_GetVerifyErrorText(int code, char* buf, int size) {
  if (buf == nullptr || size < 1) {
    return code;
  }
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) {
      std::snprintf(buf, static_cast<size_t>(size), "%s", entry.text);
      return code;
    }
  }
  std::snprintf(buf, static_cast<size_t>(size), "Unknown verification error. (Code: %d)", code);
  return code;
}

int TSPKI_VerifyCertChain(X509* cert, TSPKI_Store* store, TSPKI_VerifyCallback callback,
                          int* out_error, int flags, char* msg, int msg_size) {
  if (cert == nullptr || store == nullptr || out_error == nullptr || msg == nullptr ||
      msg_size <= 0) {
    return TSPKI_E_INVALID;
  }
  *out_error = 0;
  msg[0] = '\0';
  X509StorePtr trusted(X509_STORE_new(), X509_STORE_free);
  if (!trusted) {
    Write(msg, msg_size, "Certificate store creation failed");
    return TSPKI_E_OPENSSL;
  }
  X509* member = nullptr;
  int rc = TSPKI_StoreGetFirstCert(store, &member);
  while (rc == TSPKI_OK) {
    // A certificate given twice (for example from two imported stores) is no failure.
    if (X509_STORE_add_cert(trusted.get(), member) != 1) {
      ERR_clear_error();
    }
    rc = TSPKI_StoreGetNextCert(store, &member);
  }
  if (rc != TSPKI_E_STORE_EMPTY && rc != TSPKI_E_STORE_EOF) {
    const char* text = TSPKI_StoreGetErrorText(store);
    Write(msg, msg_size, text != nullptr ? text : "");
    return rc;
  }
  if ((flags & TSPKI_VERIFY_CRL_CHECK) != 0) {
    X509_STORE_set_flags(trusted.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  }
  if (callback != nullptr) {
    X509_STORE_set_verify_cb(trusted.get(), callback);
  }
  std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> ctx(X509_STORE_CTX_new(),
                                                                 X509_STORE_CTX_free);
  if (!ctx) {
    Write(msg, msg_size, "Certificate store context creation failed");
    return TSPKI_E_OPENSSL;
  }
  if (X509_STORE_CTX_init(ctx.get(), trusted.get(), cert, nullptr) != 1) {
    ERR_clear_error();
    Write(msg, msg_size, "Certificate store context initialization failed");
    return TSPKI_E_OPENSSL;
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    int error = X509_STORE_CTX_get_error(ctx.get());
    // A failure must never read as "verified".
    if (error == X509_V_OK) {
      error = X509_V_ERR_UNSPECIFIED;
    }
    *out_error = error;
    std::snprintf(msg, static_cast<size_t>(msg_size), "Certificate verification failed. (Code: %d)",
                  error);
    ERR_clear_error();
  }
  return TSPKI_OK;
}
