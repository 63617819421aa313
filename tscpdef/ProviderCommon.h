// What the default providers share: the descriptor head, the OpenSSL version check's test
// override, and the algorithms fetched once from OpenSSL. Internal to tscpdef.
#ifndef TSCPDEF_PROVIDERCOMMON_H
#define TSCPDEF_PROVIDERCOMMON_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_alg.h"

// Writes id, name, the common description and the two versions.
void tscpdef_fill_head(tscrypto_alg_descriptor* out, uint32_t alg_id, const char* name);

// Makes the version check see `version_num` (OpenSSL_version_num's format) instead of the
// linked library's; 0 restores the real one. For tests of the 191 path.
void tscpdef_override_openssl_version(unsigned long version_num);

// The body shared by the symmetric, hash and MAC shutdown entry points.
void tscpdef_release_provider();

// OpenSSL algorithms, each fetched on its first use and kept for the process (a provider's
// registration fetches nothing: the first fetch sets up OpenSSL's algorithm stores, which a
// process that never ciphers should not pay for). Safe from any thread. Null when OpenSSL
// cannot supply one, or supplies a cipher of other sizes than the providers work with; the
// operations that need it then fail with -1, and it is not asked for again. Triple DES and MD5
// are fetched with "-fips" so that they stay usable when FIPS default properties are on (the
// providers' FIPS allowance).
enum class TscpdefCipher { kAes128Ecb, kAes128Cbc, kAes256Ecb, kAes256Cbc, kDesEdeEcb, kDesEdeCbc };
const EVP_CIPHER* tscpdef_cipher(TscpdefCipher which);
enum class TscpdefDigest { kSha1, kSha256, kSha512, kMd5 };
const EVP_MD* tscpdef_md(TscpdefDigest which);
EVP_MAC* tscpdef_hmac();

// For tests: forgets every algorithm fetched so far (each is fetched again on its next use)
// and fetches from now on with the property query `props` in place of each algorithm's own
// ("provider=none" makes every fetch fail, as a library without the algorithms would); null
// restores the own ones. `props` must stay valid until it is replaced.
// REQUIRES: no provider operation runs meanwhile.
void tscpdef_override_fetch_properties(const char* props);

// The random provider's seeds wait until its first draw (RngProvider.cpp). For tests: the
// bytes that wait now, and a return to the state before any draw (what waits is handed over).
size_t tscpdef_rng_pending_seed_bytes();
void tscpdef_rng_wait_for_first_draw();
// For tests: the bytes drawn ahead that the calling thread's next small draws would take.
size_t tscpdef_rng_drawn_ahead_bytes();

#endif  // TSCPDEF_PROVIDERCOMMON_H
