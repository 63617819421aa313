// Key files: a symmetric key's exported blob written to a file, and a file read as an
// asymmetric key (PEM text or exported key).
//
//   int rc = tscrypto_keyfile_write(safe_key, "/path/to/safe.key");
//   tscrypto_asymkey* client_key = nullptr;
//   rc = tscrypto_keyfile_read("/path/to/client.pem", &client_key);
//
// A file is replaced whole: the blob goes to a temporary file of mode 0600 in the same folder,
// which is flushed and renamed over the old one, so a failed write leaves the old file whole
// and no old key bytes remain behind the new blob. A link at the path is refused.
#ifndef CRYPTO_TSCRYPTO_KEYFILE_H
#define CRYPTO_TSCRYPTO_KEYFILE_H

#include "crypto/tscrypto_asymkey.h"
#include "crypto/tscrypto_symkey.h"

// The largest part of a key file that is read.
inline constexpr size_t kTscryptoKeyfileMaxRead = 8192;

// 11 null argument, 1020 a link (or other non-file) at the path or the temporary file cannot
// be created, 10 no memory, 1022 the blob cannot be written or the file cannot be put in place.
int tscrypto_keyfile_write(const tscrypto_symkey* key, const char* path);
// 1020 missing or unreadable file, 1021 empty file, else tscrypto_asymkey_import's status over
// at most the first 8192 bytes. The read buffer is wiped.
int tscrypto_keyfile_read(const char* path, tscrypto_asymkey** out_key);

#endif  // CRYPTO_TSCRYPTO_KEYFILE_H
