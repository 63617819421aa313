// Asymmetric key objects: generate, import, export, check a pair, encrypt and decrypt with
// either half, numeric components. The algorithms are the registered asymmetric providers
// (built in: 1 RSA-2048, 2 RSA-1024, 3 RSA-4096, 4 ECDSA P-256).
//
//   tscrypto_asymkey* priv = nullptr;
//   tscrypto_asymkey_generate(TSCRYPTO_ASYM_RSA2048, TSCRYPTO_RNG_OPENSSL, nullptr, nullptr,
//                             &priv);
//   tscrypto_asymkey* pub = nullptr;
//   tscrypto_asymkey_get_public(priv, &pub);
//   size_t n = 0;
//   tscrypto_asym_public_encrypt(pub, TSCRYPTO_PAD_OAEP, msg_len, msg, sizeof(out), &n, out);
//   tscrypto_asymkey_free(&pub);
//   tscrypto_asymkey_free(&priv);
//
// Exported key: the algorithm id (4 bytes, big-endian), then the provider blob: is-private
// (4 bytes, big-endian, 1 or 0), the DER length n (4 bytes, big-endian), n bytes of DER
// (RSA: PKCS#1 RSAPrivateKey / RSAPublicKey; EC: RFC 5915 ECPrivateKey /
// SubjectPublicKeyInfo). Import also takes PEM text of a PKCS#1 RSA private or public key,
// which goes to algorithm 2; such a key is sized by its own modulus.
// Functions return 0 or a code of tscrypto_errors.h. Objects belong to their caller.
#ifndef CRYPTO_TSCRYPTO_ASYMKEY_H
#define CRYPTO_TSCRYPTO_ASYMKEY_H

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_rng.h"  // tscrypto_key_get_alg

// Padding types of the encrypt and decrypt operations.
enum : int {
  TSCRYPTO_PAD_PKCS1 = 1,
  TSCRYPTO_PAD_OAEP = 2,  // PKCS#1 v2.0, SHA-1, empty label
};

struct tscrypto_asymkey {
  const tscrypto_alg_descriptor* alg;
  uint32_t is_private;
  void* key;  // the provider's key handle, owned by the object
  // The limits the size checks use: the algorithm's, except for an RSA key read from PEM,
  // which carries those of its own modulus.
  uint32_t key_size;
  uint32_t max_data;
};

// One big-endian unsigned magnitude without leading zero bytes.
struct tscrypto_asym_number {
  uint32_t len;
  unsigned char* bytes;
};

// RSA components in the order n, e, d, p, q. Owned by whoever received it; release with
// tscrypto_asym_components_free (which wipes every number).
struct tscrypto_asym_components {
  tscrypto_asym_number n;
  tscrypto_asym_number e;
  tscrypto_asym_number d;
  tscrypto_asym_number p;
  tscrypto_asym_number q;
};

// Maximum input of the encrypt operations / bytes of every encrypt output: 12 unknown id.
int tscrypto_asymalg_get_max_data(uint32_t alg_id, uint32_t* out_size);
int tscrypto_asymalg_get_key_size(uint32_t alg_id, uint32_t* out_size);
// The key size of the object (of its own modulus for an RSA key read from PEM).
int tscrypto_asymkey_get_size(const tscrypto_asymkey* key, uint32_t* out_size);

// Progress printer for key generation: stage 0 ".", 1 "+", 2 "*", 3 a line feed, other "*",
// each written to standard output and flushed.
void tscrypto_keygen_progress(int stage, int n, void* arg);

// A new private key: 12 unknown algorithm or random algorithm, 10 no memory, the provider's
// code (110 no key) or the random generator's.
int tscrypto_asymkey_generate(uint32_t alg_id, uint32_t rng_alg_id,
                              tscrypto_keygen_callback callback, void* callback_arg,
                              tscrypto_asymkey** out_key);
// A new object holding the public half: 11 when `key` is not private.
int tscrypto_asymkey_get_public(const tscrypto_asymkey* key, tscrypto_asymkey** out_key);
// *out_match 1 when the two keys belong together, else 0: the provider's check, confirmed by
// a test encryption where the algorithm offers encryption; a failing test is no match, not
// an error.
int tscrypto_asymkey_check_pair(const tscrypto_asymkey* private_key,
                                const tscrypto_asymkey* public_key, int* out_match);
// Releases the key through its provider, frees the object, clears *key; 0.
int tscrypto_asymkey_free(tscrypto_asymkey** key);
int tscrypto_asymkey_is_private(const tscrypto_asymkey* key, uint32_t* out_is_private);
// Blob size + 4.
int tscrypto_asymkey_export_size(const tscrypto_asymkey* key, uint32_t* out_size);
// 8 when size is below the export size; else zeroes the buffer and writes the exported key.
int tscrypto_asymkey_export(const tscrypto_asymkey* key, size_t size, unsigned char* out);
// Reads an exported key or PEM text: 19 malformed (under 4 bytes, blob under 8 bytes,
// is-private above 1, DER length beyond the data), 12 unknown id, 10 no memory, 110 not a key.
int tscrypto_asymkey_import(size_t len, const unsigned char* data, tscrypto_asymkey** out_key);

// 11 when the input is longer than the key's maximum data (encrypt) or differs from the key
// size (decrypt), or the output is smaller than the key size (encrypt); 111 refused by
// OpenSSL (wrong half, bad padding, padding type not 1 or 2); 112 not offered (ECDSA).
int tscrypto_asym_private_encrypt(const tscrypto_asymkey* key, int padding, size_t in_len,
                                  const unsigned char* in, size_t out_size, size_t* out_len,
                                  unsigned char* out);
int tscrypto_asym_public_encrypt(const tscrypto_asymkey* key, int padding, size_t in_len,
                                 const unsigned char* in, size_t out_size, size_t* out_len,
                                 unsigned char* out);
int tscrypto_asym_private_decrypt(const tscrypto_asymkey* key, int padding, size_t in_len,
                                  const unsigned char* in, size_t out_size, size_t* out_len,
                                  unsigned char* out);
int tscrypto_asym_public_decrypt(const tscrypto_asymkey* key, int padding, size_t in_len,
                                 const unsigned char* in, size_t out_size, size_t* out_len,
                                 unsigned char* out);

// A public key of `alg_id` from the modulus and public exponent of `components`.
int tscrypto_asymkey_from_components(uint32_t alg_id, const tscrypto_asym_components* components,
                                     tscrypto_asymkey** out_key);
// The components of a key: all five of a private RSA key, n and e (d, p, q empty) of a
// public one; 10 when they cannot be built, 112 not offered (ECDSA).
int tscrypto_asymkey_get_components(const tscrypto_asymkey* key,
                                    tscrypto_asym_components** out_components);
// Wipes and frees a components record and clears the cell; 12 unknown id.
int tscrypto_asym_components_free(uint32_t alg_id, tscrypto_asym_components** components);

// Public-encrypts a fixed 10-byte block with `public_key` (OAEP) and private-decrypts it with
// `private_key`: true when the block comes back.
bool tscrypto_asymkey_test_pair(const tscrypto_asymkey* private_key,
                                const tscrypto_asymkey* public_key);

#endif  // CRYPTO_TSCRYPTO_ASYMKEY_H
