// Secrets protected by a PKCS#11 token: sealed under the constant key by the hash-and-encrypt
// sealing context, then encrypted with the token's public key, and kept as upper-case
// hexadecimal text with a zero behind it (2 * key bytes + 1: 513 for a 2048-bit key).
//
//   char text[1024];
//   size_t text_len = 0;
//   int rc = tscrypto_hsm_seal_secret(hsm, pw_len, pw, sizeof(text), &text_len, text);
//   unsigned char plain[256];
//   size_t plain_len = 0;
//   rc = tscrypto_hsm_unseal_secret(hsm, text_len, text, sizeof(plain), &plain_len, plain);
//
// The record must be logged in (tscrypto_hsm_login or tscrypto_hsm_init_token) and the crypto
// library started (preferred algorithms, constant key). Every work buffer and the key bytes are
// wiped before they are freed.
#ifndef NIMBRAGENERIC_TSCRYPTO_HSM_SEAL_H_
#define NIMBRAGENERIC_TSCRYPTO_HSM_SEAL_H_

#include <cstddef>

#include "crypto/tscrypto_hsm.h"

// Writes the sealed text of `secret` into `out_text` (capacity `text_size`); *out_text_len
// counts the zero. 1111 not logged in; 1113 the sealed secret does not fit the key (over
// key bytes - 11); 1109 `text_size` too small; 1103 the token refused; 10 no memory; else the
// sealing context's codes.
int tscrypto_hsm_seal_secret(tscrypto_hsm* hsm, size_t secret_len, const unsigned char* secret,
                             size_t text_size, size_t* out_text_len, char* out_text);
// Opens a text of tscrypto_hsm_seal_secret into `out` (capacity `out_size`). `text_len` may count
// the zero. 1111; 1113 the text is not 2 * key bytes long; 1103; 1002 and the sealing context's
// other codes for a text sealed elsewhere or changed. The hex digits are not validated.
int tscrypto_hsm_unseal_secret(tscrypto_hsm* hsm, size_t text_len, const char* text,
                               size_t out_size, size_t* out_len, unsigned char* out);

#endif  // NIMBRAGENERIC_TSCRYPTO_HSM_SEAL_H_
