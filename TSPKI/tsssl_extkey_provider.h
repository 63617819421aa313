// OpenSSL keys whose private operations run through an external key (tspki_extkey.h).
//
// They live in a library context of their own, made once per process: OpenSSL's default
// provider, preferred by every fetch of that context, and a small built-in provider of ours
// offering an RSA key manager and an RSA signature. Only keys made by TSSSL_NewExternalPkey
// reach our signature; every other operation of that context (the server's certificate check,
// the key exchange, digests) and every use of RSA outside it stays with the default provider.
#ifndef TSPKI_TSSSL_EXTKEY_PROVIDER_H
#define TSPKI_TSSSL_EXTKEY_PROVIDER_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "TSPKI/tspki_extkey.h"

// The name our provider is registered and loaded under.
inline constexpr char kTSSSLExtKeyProvider[] = "tspki-extkey";

// The library context of the certificate logon's SSL contexts; null when it cannot be made.
OSSL_LIB_CTX* TSSSL_LibCtx();

// An RSA private key of TSSSL_LibCtx with |cert|'s public half (modulus and exponent) whose
// signing goes to |key|'s sign operation. It takes one reference to |key| through the
// add-reference operation and drops it when the key is freed. Null on failure (nothing held).
EVP_PKEY* TSSSL_NewExternalPkey(TSPKI_ExtKey* key, X509* cert);

#endif  // TSPKI_TSSSL_EXTKEY_PROVIDER_H
