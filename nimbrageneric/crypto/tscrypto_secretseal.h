// Sealing of stored secrets under derived keys: from caller entropy, from verification
// materials, or from the built-in constants.
//
//   unsigned char* sealed = nullptr;
//   size_t sealed_len = 0;
//   char msg[257];
//   int rc = tscrypto_seal_with_entropy(secret, secret_len, TSCRYPTO_SYM_AES256, entropy,
//                                       entropy_len, &sealed, &sealed_len, sizeof(msg), msg);
//   ...
//   OPENSSL_cleanse(sealed, sealed_len);
//   free(sealed);
//
// Keys: entropy -> SHA-512 counter KDF over the entropy (sealed with hash SHA-512); materials
// -> SHA-1 counter KDF over the concatenated material texts (sealed with SHA-1); no materials
// -> the constant key, SHA-1(const key part 1) || SHA-1(const key part 2). The constant entropy
// is SHA-512 of the built-in 64-byte derivation constant. The three constants are build
// settings (NB_CRYPTO_CONST_*), the same for every program that shares the files.
// The sealed format is the hash-and-encrypt sealing context's; the hex form is upper-case
// hexadecimal of the sealed bytes and a zero. Each routine derives its key anew and wipes every
// buffer that held key material. Failures: -1 (arguments, sizes, reported by message), -2
// (memory), else the library's codes (1002 for a secret sealed under another key). Routines
// with a message buffer write one bounded, terminated message on failure; outputs are
// allocated with malloc for the caller, who wipes and frees them.
#ifndef NIMBRAGENERIC_TSCRYPTO_SECRETSEAL_H_
#define NIMBRAGENERIC_TSCRYPTO_SECRETSEAL_H_

#include <cstddef>
#include <cstdint>

// Size of one material text slot (a zero-terminated text of at most 2052 characters).
inline constexpr size_t kTscryptoMaterialSlotSize = 2053;

// 64 bytes of constant entropy, malloc'ed. -2 no memory, else hashing's status.
int tscrypto_get_const_entropy(unsigned char** out_buffer, size_t* out_len);
// The 40 bytes of the constant key into |buffer| (size at least 64): 0, or -1.
int tscrypto_get_const_key(unsigned char* buffer, size_t size);
// SHA-1 counter derivation of 32 bytes (the key size of AES-256) over the concatenated texts
// of |slots|. No text at all: 0 with no material and length 0.
int tscrypto_derive_key_material(const char* slots, int slot_count, unsigned int* out_len,
                                 unsigned char** out_material, size_t message_size, char* message);

int tscrypto_seal_with_entropy(const unsigned char* secret, size_t secret_len, uint32_t sym_id,
                               const unsigned char* entropy, size_t entropy_len,
                               unsigned char** out_sealed, size_t* out_sealed_len,
                               size_t message_size, char* message);
int tscrypto_unseal_with_entropy(const unsigned char* sealed, size_t sealed_len, uint32_t sym_id,
                                 const unsigned char* entropy, size_t entropy_len,
                                 unsigned char** out_secret, size_t* out_secret_len,
                                 size_t message_size, char* message);
int tscrypto_seal_with_const_entropy(const unsigned char* secret, size_t secret_len,
                                     uint32_t sym_id, unsigned char** out_sealed,
                                     size_t* out_sealed_len, size_t message_size, char* message);
int tscrypto_unseal_with_const_entropy(const unsigned char* sealed, size_t sealed_len,
                                       uint32_t sym_id, unsigned char** out_secret,
                                       size_t* out_secret_len, size_t message_size, char* message);

// Seals |data| into |out_text| (capacity |text_size|, at least 2 * sealed size + 1) as hex;
// *out_text_len counts the zero. Without slots (null or count <= 0): the constant key.
int tscrypto_seal_hex_with_material(const unsigned char* data, size_t len, size_t text_size,
                                    uint32_t sym_id, const char* slots, int slot_count,
                                    char* out_text, size_t* out_text_len, size_t message_size,
                                    char* message);
// Opens a hex text of |text_len| characters into |out| (capacity |out_size|).
int tscrypto_unseal_hex_with_material(const char* text, size_t text_len, size_t out_size,
                                      uint32_t sym_id, const char* slots, int slot_count,
                                      unsigned char* out, size_t* out_len, size_t message_size,
                                      char* message);
// The same under the constant key, without messages.
int tscrypto_unseal_hex_with_const_key(const char* text, size_t text_len, size_t out_size,
                                       uint32_t sym_id, unsigned char* out, size_t* out_len);

#endif  // NIMBRAGENERIC_TSCRYPTO_SECRETSEAL_H_
