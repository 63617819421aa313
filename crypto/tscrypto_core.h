// The crypto library's core: start and stop, the five algorithm registries, lookups, the
// preferred algorithm per class, algorithm information, the last-error text, tracing, FIPS
// mode and bounded formatting.
//
//   if (tscrypto_init(0) != TSCRYPTO_OK) { ... }
//   tscrypto_register_builtin_algs();                   // tscpdef/tscpdef.h
//   tscrypto_enable_dynamic_alg_registration(0);        // freeze: lookups stop locking
//   const tscrypto_alg_descriptor* sha = tscrypto_find_hash_alg(TSCRYPTO_HASH_SHA1);
//   ...
//   tscrypto_shutdown();                                // calls every provider's shutdown
//
// Functions return 0 (TSCRYPTO_OK) or a code of tscrypto_errors.h unless said otherwise.
// tscrypto_init, tscrypto_shutdown and the freeze run on one thread at start-up and at the
// end; lookups and registration may run on any thread.
#ifndef CRYPTO_TSCRYPTO_CORE_H
#define CRYPTO_TSCRYPTO_CORE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_services.h"

// --- Start, stop, registration ---

// Starts the library: sets FIPS mode from `fips` (a failure is returned and the library stays
// stopped), clears the registries and preferred ids, opens registration, fills the services
// table and, when `fips` is non-zero, validates the OpenSSL modules (a failure is returned,
// with the library left started). A second call while started returns 0 and changes nothing.
int tscrypto_init(int fips);
// Starts reading OpenSSL's configuration and error texts on a thread of their own, so that a
// program's other start-up steps run meanwhile; tscrypto_init waits for it, and so does
// tscrypto_wait_for_openssl_start, which a program that may end without tscrypto_init calls
// before it ends. Nothing else of OpenSSL is touched: the FIPS choice, the providers' algorithms
// and the random generator are left to tscrypto_init and the providers. A second call while
// one runs does nothing; where no thread can run beside the caller (one processor) or none
// starts, the work is left to tscrypto_init.
void tscrypto_begin_openssl_start();
void tscrypto_wait_for_openssl_start();
// Calls every registered provider's shutdown (class order asymmetric, symmetric, random, hash,
// MAC), empties the registries and switches FIPS mode off. Objects must be freed first.
void tscrypto_shutdown();
// True between tscrypto_init and tscrypto_shutdown.
bool tscrypto_is_initialized();
// 1 opens the registries, 0 freezes them (waiting for registrations and lookups in progress).
// Always 0.
int tscrypto_enable_dynamic_alg_registration(int enable);

// Registers one algorithm: calls `init` with the services table and a new registry node's
// descriptor, and links the node first in its class. 21 when the registries are frozen, 10
// without memory, or init's own code (the node is then dropped). Registering an id again is
// allowed: the newer registration is the one found.
int tscrypto_register_symmetric_alg(tscrypto_provider_init_fn init,
                                    tscrypto_provider_shutdown_fn shutdown);
int tscrypto_register_rng_alg(tscrypto_provider_init_fn init,
                              tscrypto_provider_shutdown_fn shutdown);
int tscrypto_register_hash_alg(tscrypto_provider_init_fn init,
                               tscrypto_provider_shutdown_fn shutdown);
int tscrypto_register_asymmetric_alg(tscrypto_provider_init_fn init,
                                     tscrypto_provider_shutdown_fn shutdown);
int tscrypto_register_mac_alg(tscrypto_provider_init_fn init,
                              tscrypto_provider_shutdown_fn shutdown);

// The registered descriptor of `alg_id` in the class, or null (also for id 0 and before
// tscrypto_init). The descriptor stays valid until tscrypto_shutdown.
const tscrypto_alg_descriptor* tscrypto_find_symmetric_alg(uint32_t alg_id);
const tscrypto_alg_descriptor* tscrypto_find_rng_alg(uint32_t alg_id);
const tscrypto_alg_descriptor* tscrypto_find_hash_alg(uint32_t alg_id);
const tscrypto_alg_descriptor* tscrypto_find_asymmetric_alg(uint32_t alg_id);
const tscrypto_alg_descriptor* tscrypto_find_mac_alg(uint32_t alg_id);
// The lookup of class `alg_class` (0-4); null for another class or an unknown id.
const tscrypto_alg_descriptor* tscrypto_find_alg(int alg_class, uint32_t alg_id);

// The services table filled by tscrypto_init (all slots empty before it).
const tscrypto_services* tscrypto_get_services();

// The registration of one built-in provider (class, id), which the provider library installs
// (tscpdef's tscrypto_register_builtin_alg) because the core cannot link it. The core's file
// hashing uses it to register the hash it is asked for. Null removes it.
using tscrypto_builtin_registrar = int (*)(int alg_class, uint32_t alg_id);
void tscrypto_set_builtin_registrar(tscrypto_builtin_registrar registrar);
// Runs the installed registrar; 12 when none is installed.
int tscrypto_register_builtin_through_registrar(int alg_class, uint32_t alg_id);

// --- Queries and settings ---

// Copies the algorithm's name and description, each with its terminating zero, and writes the
// interface version then the provider version into `out_versions` (two u32, 8 bytes).
// 11 unknown class, 12 unknown id, 8 when a buffer is smaller than its text's length + 1.
int tscrypto_alg_get_info(int alg_class, uint32_t alg_id, size_t name_size, size_t description_size,
                          char* out_name, char* out_description, uint32_t* out_versions);
// The text's length + 1; 11 unknown class, 12 unknown id.
int tscrypto_alg_get_name_size(int alg_class, uint32_t alg_id, size_t* out_size);
int tscrypto_alg_get_description_size(int alg_class, uint32_t alg_id, size_t* out_size);

// Stores the preferred id of a class (not checked against the registry); 11 unknown class.
int tscrypto_set_preferred_alg(int alg_class, uint32_t alg_id);
// The preferred id, 0 for an unknown class or when none was set since tscrypto_init.
uint32_t tscrypto_get_preferred_alg(int alg_class);

// Copies at most size - 1 characters of the last-error text into a zeroed buffer. Always 0.
int tscrypto_get_last_error(char* out_buffer, size_t size);
// Keeps at most 2047 characters of `text`; null changes nothing. Process-wide, unguarded.
void tscrypto_set_last_error(const char* text);

// One trace line, at most 4095 characters, to the installed callback; dropped without one.
void tscrypto_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
using tscrypto_trace_fn = void (*)(const char* text);
// Mode 0 installs a non-null callback; mode 1 installs it (also null) only when the
// environment variable "NBCryptoTrace" exists; other modes do nothing.
void tscrypto_set_trace_callback(tscrypto_trace_fn callback, int mode);
// Hands tscrypto_set_trace_callback to the logs' crypto trace hook, so that the crypto debug
// log installs its writer here whenever it opens. tscrypto_init does this; idempotent.
void tscrypto_connect_trace_hook();

// --- FIPS mode ---

// When set (before tscrypto_init), tscrypto_set_fips_mode follows the presence of the
// environment variable "NBAdvancedFIPSCryptography" instead of its argument.
void tscrypto_set_fips_from_environment(bool on);
bool tscrypto_get_fips_from_environment();
// Switches OpenSSL's FIPS mode (the "fips" provider with FIPS-only default properties) on or
// off. 1171 when switching on fails (Debian 12 ships no FIPS provider), 1174 when switching
// off fails; the reason goes to the last-error text and the trace.
int tscrypto_set_fips_mode(int on);
// Non-zero when FIPS mode is on.
int tscrypto_get_fips_mode();
// Checks the OpenSSL modules loaded in the process against the SHA-1 digests given as build
// settings (TSCRYPTO_FIPS_SSL_DIGEST, TSCRYPTO_FIPS_CRYPTO_DIGEST, 40 hex digits; empty:
// the module is not checked). 0, 1172 on a mismatch, or the failing step's code; the message
// goes into `out_message`.
int tscrypto_validate_fips_module(char* out_message, size_t size);
// Finds the loaded module whose file name begins with `module_name` ("libcrypto.so"), copies
// its path into `out_path` and hashes the file with hash `hash_id`. 1173 when it is not
// loaded, 8 when the path does not fit, else the hashing's status.
int tscrypto_module_file_digest(uint32_t hash_id, const char* module_name, size_t digest_size,
                                size_t* out_digest_len, unsigned char* out_digest, char* out_path,
                                size_t path_size);

// The OpenSSL build the library runs on ("OpenSSL 3.0.x ..."), for the start-up log.
const char* tscrypto_get_openssl_version();

// --- Bounded formatting ---

// Formats at most size - 1 characters and always zeroes byte size - 1; returns vsnprintf's
// result. A size of 0 writes nothing.
int tscrypto_format_message(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int tscrypto_vformat_message(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

#endif  // CRYPTO_TSCRYPTO_CORE_H
