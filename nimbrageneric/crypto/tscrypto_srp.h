// The client's arithmetic of the SRP-6 password logon: the group (RFC 5054's 2048-bit prime,
// g = 2, multiplier k = 3), the password verifier, the client secret and public value, the
// premaster secret, both proofs and the session key.
//
//   tscrypto_srp* srp = nullptr;
//   tscrypto_srp_create(rng, TSCRYPTO_HASH_SHA1, &srp);
//   tscrypto_srp_set_password(srp, user_len, user, pw_len, pw, salt_len, salt);
//   unsigned char a_pub[256];
//   tscrypto_srp_get_public(srp, sizeof(a_pub), a_pub);           // send A
//   tscrypto_srp_set_server_public(srp, b_len, b_pub);            // B from the vault
//   tscrypto_srp_get_client_proof(srp, sizeof(m1), &m1_len, m1);  // send M1
//   tscrypto_srp_get_server_proof(srp, sizeof(m2), &m2_len, m2);  // compare with the vault's
//   tscrypto_srp_get_session_key(srp, TSCRYPTO_SYM_AES256, TSCRYPTO_SRP_KEY_PREMASTER, ...);
//   tscrypto_srp_free(&srp);
//
// With H the chosen hash and every number hashed as its minimal big-endian bytes:
//   x = H(salt | H(lower(user) ":" password)), v = g^x, A = g^a, u = H(A | B),
//   S = (B - 3v)^(a + u x) mod N, M1 = H(A | B | S), M2 = H(A | M1 | S).
// Each step runs once, after its inputs (1043 otherwise). Functions return 0 or a code of
// crypto/tscrypto_errors.h; the whole state is wiped when it is freed.
#ifndef NIMBRAGENERIC_TSCRYPTO_SRP_H_
#define NIMBRAGENERIC_TSCRYPTO_SRP_H_

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_rng.h"

// Bytes of the group's modulus, and the longest value exchanged.
inline constexpr size_t kTscryptoSrpModulusSize = 256;
// Bytes of a proof buffer (the longest digest).
inline constexpr size_t kTscryptoSrpMaxProofSize = 64;

// Session-key kinds of tscrypto_srp_get_session_key.
enum : int {
  TSCRYPTO_SRP_KEY_DERIVED = 1,    // counter KDF over S, the symmetric algorithm's key size
  TSCRYPTO_SRP_KEY_PREMASTER = 2,  // S itself
};

struct tscrypto_srp;

// The RFC 5054 2048-bit modulus, big-endian (for the vault emulator's side of the exchange).
const unsigned char* tscrypto_srp_group_modulus();

// `rng` stays the caller's and must outlive the state. 1041 when the group cannot be set up,
// 10 no memory, 1042 no big-number context, 12 unknown hash.
int tscrypto_srp_create(tscrypto_rng* rng, uint32_t hash_id, tscrypto_srp** out_srp);
// x and v from the user name (letters lowered), the password and the salt.
int tscrypto_srp_set_password(tscrypto_srp* srp, size_t user_len, const unsigned char* user,
                              size_t password_len, const unsigned char* password, size_t salt_len,
                              const unsigned char* salt);
// Draws a and writes A right-aligned into `out`, zero-padded in front; 8 when A does not fit.
int tscrypto_srp_get_public(tscrypto_srp* srp, size_t out_size, unsigned char* out);
// B from the vault: 22 longer than 256 bytes, 1044 zero or not below N.
int tscrypto_srp_set_server_public(tscrypto_srp* srp, size_t len, const unsigned char* b_pub);
int tscrypto_srp_get_client_proof(tscrypto_srp* srp, size_t out_size, size_t* out_len,
                                  unsigned char* out);
int tscrypto_srp_get_server_proof(tscrypto_srp* srp, size_t out_size, size_t* out_len,
                                  unsigned char* out);
// `out_len` receives the length of S for both kinds (the seal made from a derived key takes
// its length from the algorithm). 8 when `out_size` is below S's length; 12 unknown algorithm.
int tscrypto_srp_get_session_key(tscrypto_srp* srp, uint32_t sym_id, int kind, size_t out_size,
                                 unsigned char* out, size_t* out_len);
// Wipes and frees the state, clears *srp. Always 0.
int tscrypto_srp_free(tscrypto_srp** srp);

#endif  // NIMBRAGENERIC_TSCRYPTO_SRP_H_
