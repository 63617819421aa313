// The default crypto providers: their entry points, the built-in table and its registration,
// and the reference-counted OpenSSL lock set-up.
//
//   tscrypto_init(0);
//   tscrypto_set_preferred_alg(TSCRYPTO_CLASS_SYMMETRIC, TSCRYPTO_SYM_AES256);
//   if (tscrypto_register_builtin_algs() != 0) { /* fatal */ }
//   tscrypto_enable_dynamic_alg_registration(0);
//
// The twenty init_/shutdown_ entry points are exported from dorix and quillset (linker
// dynamic list) so that another program can load them as plug-ins; they have C linkage.
#ifndef TSCPDEF_TSCPDEF_H
#define TSCPDEF_TSCPDEF_H

#include <cstdint>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_services.h"

// Every default provider writes these into its descriptor.
inline constexpr const char* kTscpdefDescription = "Tessaly v2.50 default cryptographic provider";
inline constexpr uint32_t kTscpdefInterfaceVersion = 0x0002000C;
inline constexpr uint32_t kTscpdefProviderVersion = 0x00460000;

extern "C" {
// Init: 0, 191 when the linked OpenSSL is not the 3.x major version we build against, 10 (no
// memory, asymmetric providers). On success the provider holds one OpenSSL lock reference.
// Shutdown: releases that reference (the argument is the provider context or null).
int init_aes128_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
int init_aes256_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
int init_3des112_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
int init_opensslrng_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
void shutdown_opensslrng_provider(void* provider_data);
int init_tssha1_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
void shutdown_tssha1_provider(void* unused);
int init_tsmd5_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
void shutdown_tsmd5_provider(void* unused);
int init_tssha2_512_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
void shutdown_tssha2_512_provider(void* unused);
int init_tssha2_256_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
void shutdown_tssha2_256_provider(void* unused);
int init_tshmac_sha2_512_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
void shutdown_tshmac_sha2_512_provider(void* unused);
// Asymmetric providers (tscpdef's asymmetric sources).
int init_rsa2048_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
void shutdown_rsa2048_provider(void* provider_context);
int init_rsa1024_ts1_60_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
void shutdown_rsa1024_ts1_60_provider(void* provider_context);
int init_rsa4096_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
void shutdown_rsa4096_provider(void* provider_context);
int init_ecdsa256_r1_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out);
void shutdown_ecdsa256_r1_provider(void* provider_context);
}

// 0 when the OpenSSL linked at run time is a 3.x release; 191 otherwise. Every init entry
// point runs it first.
int tscpdef_check_openssl_version();

// Registers every built-in provider (symmetric 1-3, asymmetric 1-4, random 1, hash 1-4,
// MAC 1), going on after failures: 0 when all registered, 190 when one registered after an
// earlier failure, else the first failure's code. Also installs tscrypto_register_builtin_alg
// as the core's built-in registrar.
int tscrypto_register_builtin_algs();
// Registers the built-in provider (class, id): 11 for a class outside 0-4, 12 for an id
// outside the class's table or an empty entry, else the core's registration status.
int tscrypto_register_builtin_alg(int alg_class, uint32_t alg_id);

// The OpenSSL lock set-up, held by every initialised provider, by the crypto services facade
// for its whole life and by the signature classes. OpenSSL 3 locks internally, so the
// references only keep the count the callers rely on.
void tscrypto_openssl_locks_acquire();
void tscrypto_openssl_locks_release();
// Current number of references (for tests and diagnostics).
int tscrypto_openssl_locks_count();

#endif  // TSCPDEF_TSCPDEF_H
