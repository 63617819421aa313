// Algorithm classes and the algorithm descriptor: what a provider fills for one algorithm and
// what the library's objects point to.
//
//   const tscrypto_alg_descriptor* alg = tscrypto_find_hash_alg(TSCRYPTO_HASH_SHA2_256);
//   void* state = nullptr;
//   if (alg != nullptr && alg->hash.init(&state) == 0) {
//     alg->hash.update(state, data_len, data);
//     alg->hash.final(state, digest);  // writes alg->hash.digest_size bytes
//     alg->hash.free_state(&state);
//   }
//
// A provider's init entry point fills the common head and the member of its class; the
// library keeps the descriptor by value in its registry until tscrypto_shutdown. Every
// operation returns 0 for success or a code of tscrypto_errors.def (-1 for an OpenSSL failure
// inside a built-in symmetric, hash or MAC provider). Operations never throw.
#ifndef CRYPTO_TSCRYPTO_ALG_H
#define CRYPTO_TSCRYPTO_ALG_H

#include <cstddef>
#include <cstdint>

// Algorithm classes; the numbers are those of the services table and of every class argument.
enum tscrypto_alg_class : int {
  TSCRYPTO_CLASS_SYMMETRIC = 0,
  TSCRYPTO_CLASS_RANDOM = 1,
  TSCRYPTO_CLASS_HASH = 2,
  TSCRYPTO_CLASS_ASYMMETRIC = 3,
  TSCRYPTO_CLASS_MAC = 4,
};
inline constexpr int kTscryptoClassCount = 5;

// Ids of the built-in providers. Id 0 means no algorithm. These ids are stored in key blobs
// and saved states: never renumber them.
enum : uint32_t {
  TSCRYPTO_SYM_AES128 = 1,
  TSCRYPTO_SYM_AES256 = 2,
  TSCRYPTO_SYM_3DES112 = 3,
  TSCRYPTO_RNG_OPENSSL = 1,
  TSCRYPTO_HASH_SHA1 = 1,
  TSCRYPTO_HASH_MD5 = 2,
  TSCRYPTO_HASH_SHA2_512 = 3,
  TSCRYPTO_HASH_SHA2_256 = 4,
  TSCRYPTO_ASYM_RSA2048 = 1,
  TSCRYPTO_ASYM_RSA1024_TS160 = 2,
  TSCRYPTO_ASYM_RSA4096 = 3,
  TSCRYPTO_ASYM_ECDSA256_R1 = 4,
  TSCRYPTO_MAC_HMAC_SHA2_512 = 1,
};

// The provider's per-context cipher state: three words filled by the symmetric init
// operations and released by the symmetric free operation. The library's cipher context
// embeds one and hands its address to the provider; the library never reads the words.
// The built-in providers keep the chaining OpenSSL context, the one-block OpenSSL context
// and a private copy of the key (wiped before it is freed), in this order.
struct tscrypto_cipher_state {
  void* chain_ctx;
  void* block_ctx;
  unsigned char* key_copy;
};

// Symmetric (block cipher) class. Lengths are in bytes; chained lengths are whole blocks.
struct tscrypto_symmetric_ops {
  uint32_t block_size;
  uint32_t key_size;
  // Non-zero refuses the key (9 for a weak triple-DES key half).
  int (*check_key)(const unsigned char* key);
  int (*init_encrypt)(const unsigned char* key, tscrypto_cipher_state* state);
  int (*init_decrypt)(const unsigned char* key, tscrypto_cipher_state* state);
  // One block of block_size bytes, no chaining.
  int (*encrypt_block)(tscrypto_cipher_state* state, const unsigned char* in, unsigned char* out);
  int (*decrypt_block)(tscrypto_cipher_state* state, const unsigned char* in, unsigned char* out);
  // CBC over `len` bytes; `chain` (block_size bytes) is the IV on entry and the last
  // ciphertext block on return. A length of 0 changes nothing.
  int (*encrypt_chain)(tscrypto_cipher_state* state, const unsigned char* in, size_t len,
                       unsigned char* out, unsigned char* chain);
  int (*decrypt_chain)(tscrypto_cipher_state* state, const unsigned char* in, size_t len,
                       unsigned char* out, unsigned char* chain);
  // Releases every word of the state and clears it; the library ignores the result.
  int (*free_state)(tscrypto_cipher_state* state);
};

// Hash class. The provider's state is one pointer that the library keeps in its context.
struct tscrypto_hash_ops {
  uint32_t digest_size;
  uint32_t context_size;      // informational only
  uint32_t saved_state_size;  // bytes written by save_state and read by restore_state
  int (*init)(void** out_state);
  int (*update)(void* state, size_t len, const unsigned char* data);
  // Writes digest_size bytes; the state stays allocated (free_state ends it).
  int (*final)(void* state, unsigned char* out);
  int (*save_state)(void* state, unsigned char* out);
  // Continues `state`, freshly made by init, from saved_state_size saved bytes.
  int (*restore_state)(const unsigned char* saved, void* state);
  int (*copy)(void** out_state, void* state);
  // Releases the state and clears the pointer.
  int (*free_state)(void** state);
};

// Random class. provider_data is passed as the first argument of every operation.
struct tscrypto_random_ops {
  void* provider_data;
  int (*generate)(void* provider_data, size_t len, unsigned char* out);
  uint64_t (*query_value)(void* provider_data);
  int (*control)(void* provider_data, intptr_t arg1, intptr_t arg2);
  int (*query_status)(void* provider_data);
  int (*query_level)(void* provider_data);
  int (*seed)(void* provider_data, size_t len, const unsigned char* data);
};

// MAC class. The provider's state is one pointer that the library keeps in its context.
struct tscrypto_mac_ops {
  uint32_t mac_size;
  uint32_t state_size;  // informational only
  int (*init)(void** out_state, const unsigned char* key, size_t key_len);
  int (*update)(void* state, const unsigned char* data, size_t len);
  // Writes mac_size bytes; the state stays allocated (free_state ends it).
  int (*final)(void* state, unsigned char* out);
  int (*copy)(void** out_state, void* state);
  int (*free_state)(void** state);
  // One call; `out` has room for mac_size bytes, `out_len` receives the count written.
  int (*oneshot)(const unsigned char* key, size_t key_len, const unsigned char* data,
                 size_t data_len, unsigned char* out, uint32_t* out_len);
  // Optional (left null by a provider without it, the descriptor being zeroed before its init):
  // returns a state, whatever it took or wrote since, to the start of its key, as a new init
  // with that key would leave it.
  int (*restart)(void* state);
};

// The numeric components of an asymmetric key (defined with the asymmetric key objects).
struct tscrypto_asym_components;

// Progress of a key generation: stage 0..3 as OpenSSL reports it, the step count and the
// caller's argument.
using tscrypto_keygen_callback = void (*)(int stage, int n, void* arg);

// Asymmetric class. Key handles are the provider's own (an OpenSSL EVP_PKEY for the built-in
// providers), owned by the library's key object and released with free_key.
struct tscrypto_asymmetric_ops {
  void* provider_context;  // first argument of every operation and of the shutdown entry point
  uint32_t max_data_size;  // largest input of the two encrypt operations
  uint32_t key_size;       // bytes of every encrypt output and of every decrypt input
  int (*generate)(void* ctx, uint32_t rng_alg_id, tscrypto_keygen_callback callback,
                  void* callback_arg, void** out_key);
  int (*free_key)(void* ctx, void** key);
  int (*get_public)(void* ctx, void* key, void** out_key);
  int (*check_pair)(void* ctx, void* private_key, void* public_key, int* out_match);
  int (*export_size)(void* ctx, void* key, uint32_t is_private, uint32_t* out_size);
  int (*export_key)(void* ctx, void* key, uint32_t is_private, unsigned char* out);
  int (*import_key)(void* ctx, size_t len, const unsigned char* data, void** out_key,
                    uint32_t* out_is_private);
  int (*private_encrypt)(void* ctx, void* key, int padding, size_t in_len, const unsigned char* in,
                         size_t out_size, size_t* out_len, unsigned char* out);
  int (*public_encrypt)(void* ctx, void* key, int padding, size_t in_len, const unsigned char* in,
                        size_t out_size, size_t* out_len, unsigned char* out);
  int (*private_decrypt)(void* ctx, void* key, int padding, size_t in_len, const unsigned char* in,
                         size_t out_size, size_t* out_len, unsigned char* out);
  int (*public_decrypt)(void* ctx, void* key, int padding, size_t in_len, const unsigned char* in,
                        size_t out_size, size_t* out_len, unsigned char* out);
  int (*from_components)(void* ctx, const tscrypto_asym_components* components, void** out_key);
  int (*get_components)(void* ctx, void* key, tscrypto_asym_components** out_components);
  int (*free_components)(void* ctx, tscrypto_asym_components** components);
};

// What a provider fills for one algorithm. The texts are static and never freed.
struct tscrypto_alg_descriptor {
  uint32_t alg_id;
  const char* name;
  const char* description;
  uint32_t interface_version;  // 0x0002000C for the built-in providers; reported, not checked
  uint32_t provider_version;   // 0x00460000 for the built-in providers; reported, not checked
  // The member of the descriptor's class; the class is that of the registry holding it.
  union {
    tscrypto_symmetric_ops symmetric;
    tscrypto_random_ops random;
    tscrypto_hash_ops hash;
    tscrypto_asymmetric_ops asymmetric;
    tscrypto_mac_ops mac;
  };
};

struct tscrypto_services;

// A provider's entry points. Init fills `out_descriptor` (memory the library owns) and returns
// 0, or a code (191 for another OpenSSL build) leaving the algorithm unregistered. Shutdown
// receives the provider context (asymmetric) or provider data (random), else null.
using tscrypto_provider_init_fn = int (*)(const tscrypto_services* services,
                                          tscrypto_alg_descriptor* out_descriptor);
using tscrypto_provider_shutdown_fn = void (*)(void* provider_context);

#endif  // CRYPTO_TSCRYPTO_ALG_H
