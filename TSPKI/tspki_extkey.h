// External keys: a private key used through a table of operations instead of OpenSSL's own
// key object. Kind 1 holds an OpenSSL private key; kind 2 a key of a system store, signing
// through the store's key operations (tspki_select.h).
//
// A key is reference-counted: its creator holds one reference and every user that takes one
// with the add-reference operation holds another; TSPKI_ExtKeyRelease drops one.
#ifndef TSPKI_TSPKI_EXTKEY_H
#define TSPKI_TSPKI_EXTKEY_H

#include <openssl/evp.h>

#include <cstdint>

#include "TSPKI/tspki_status.h"

enum : int32_t {
  TSPKI_EXTKEY_OPENSSL = 1,
  TSPKI_EXTKEY_STORE = 2,
};

// Signature modes of the sign operation.
enum : int {
  TSPKI_SIGN_SHA1 = 1,      // the data is a SHA-1 digest, signed as a PKCS#1 DigestInfo
  TSPKI_SIGN_MD5_SHA1 = 3,  // the data is the 36-byte MD5 and SHA-1 pair, signed unchanged
};

struct TSPKI_ExtKey;

struct TSPKI_ExtKeyOps {
  // Size of the RSA modulus in bytes.
  int (*KeySize)(TSPKI_ExtKey* key);
  // Stores |key| in *out_ref and adds a reference; 1.
  int (*AddRef)(TSPKI_ExtKey** out_ref, TSPKI_ExtKey* key);
  // Output length, negative on failure.
  int (*PrivEncrypt)(const unsigned char* in, int in_len, TSPKI_ExtKey* key, unsigned char* out);
  int (*PrivDecrypt)(const unsigned char* in, int in_len, TSPKI_ExtKey* key, unsigned char* out);
  // Signs |data| (see the modes) into |sig| (room *in_out_sig_len, big-endian result, its
  // length stored back). Greater than 0 on success.
  int (*Sign)(int mode, const unsigned char* data, int data_len, TSPKI_ExtKey* key,
              unsigned char* sig, int* in_out_sig_len);
  // Releases the kind's data when the last reference goes.
  int (*Release)(TSPKI_ExtKey* key);
};

struct TSPKI_ExtKey {
  int32_t kind;
  int32_t refs;
  const TSPKI_ExtKeyOps* ops;
  void* data;
};

// The template table: AddRef set, every other slot answering -16.
const TSPKI_ExtKeyOps* TSPKI_DefaultExtKeyOps();
// Drops one reference; the last runs the release operation, frees the record and returns its
// result (1 without one). Clears *key in every case.
int TSPKI_ExtKeyRelease(TSPKI_ExtKey** key);

// The data of a kind-2 key: the store's key, no separate key handle (the selection never
// acquires one), the key size in bits and the key usage (1: key exchange).
struct TSPKI_CapiKeyData {
  EVP_PKEY* provider;
  void* key_handle;
  int32_t key_bits;
  int32_t key_pair_kind;
};

// Builds the operations of kind-2 keys once per process; 1.
int TSPKI_InitCapiKeyOps();
// A kind-2 key over |key| (taken over on success) of |key_bits|. Null when out of memory.
TSPKI_ExtKey* TSPKI_NewStoreKey(EVP_PKEY* key, int key_bits);

#endif  // TSPKI_TSPKI_EXTKEY_H
