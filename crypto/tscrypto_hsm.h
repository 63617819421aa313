// Access to PKCS#11 tokens: a module named by its path, a token that carries our marker object,
// and the RSA key pair on that token.
//
//   tscrypto_hsm* hsm = nullptr;
//   int rc = tscrypto_hsm_open("/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so", 30000, &hsm);
//   tscrypto_hsm_token_info info;
//   if (rc == 0) rc = tscrypto_hsm_find_token(hsm, "orvane-authfile", &info);
//   if (rc == 0) rc = info.found ? tscrypto_hsm_login(hsm, pin) : tscrypto_hsm_init_token(hsm,
//   pin); size_t len = 0; unsigned char* enc = nullptr; if (rc == 0) rc = tscrypto_hsm_encrypt(hsm,
//   secret_len, secret, &len, &enc);
//   ...
//   free(enc);
//   tscrypto_hsm_close(&hsm);   // logs out, unloads the module, releases its lock
//
// Only hardware slots whose tokens have a random generator and hardware RSA qualify. A module is
// used by one process at a time: open takes an exclusive flock on a lock file named after the
// module's file name, in the user's private runtime folder, and holds it until close. Module
// paths must be absolute: the module is loaded from exactly that file, never searched for.
// Functions return 0 or a code of tscrypto_errors.h (10, 1100 to 1116); after a failed PKCS#11
// call its return value is kept (tscrypto_hsm_last_result). PINs are passed straight to the
// module and never copied or logged. A record belongs to one thread at a time.
#ifndef CRYPTO_TSCRYPTO_HSM_H
#define CRYPTO_TSCRYPTO_HSM_H

#include <cstddef>
#include <cstdint>

struct tscrypto_hsm;  // one open module; see tscrypto_hsm.cpp

// Largest object label, in bytes, without its zero.
inline constexpr size_t kTscryptoHsmMaxLabel = 64;

// What a token search learnt of the token it settled on. The texts are the module's
// blank-padded fields with the trailing blanks removed, zero-terminated.
struct tscrypto_hsm_token_info {
  int32_t found;  // 1 when the token carries the marker object
  char slot_description[65];
  char slot_manufacturer[33];
  char token_label[33];
  char token_manufacturer[33];
  char token_model[17];
  char token_serial[17];
};

// Loads the module at `module_path` (absolute) and initialises it, after waiting at most
// `timeout_ms` for the module's lock. 1116 null argument; 1100 not loadable or not an absolute
// path; 1101 no usable C_GetFunctionList; 1102 C_Initialize failed; 1114 the lock file could not
// be made or locked; 1115 the lock stayed taken for the whole wait; 10 no memory. *out_hsm is
// set only on success.
int tscrypto_hsm_open(const char* module_path, uint32_t timeout_ms, tscrypto_hsm** out_hsm);
// Logs out, closes the session, finalises and unloads the module, releases the lock, frees the
// record and clears *hsm. Accepts a null cell or record. Always 0.
int tscrypto_hsm_close(tscrypto_hsm** hsm);
// Looks through the qualifying slots for the token that carries the marker object labelled
// `label`, and fills `out_info` with that token, or with the last qualifying token when none
// carries it (found 0). 1112 busy (logged in or a session open); 1109 label over 64 bytes;
// 1103/1104 slot listing failed or over 64 slots; 1105 no qualifying slot; 1108 several markers.
int tscrypto_hsm_find_token(tscrypto_hsm* hsm, const char* label,
                            tscrypto_hsm_token_info* out_info);
// Prepares the first qualifying token of the last search: logs in as the user with `pin`,
// creates the marker object and an RSA key pair of the token's size (at most 2048 bits), and
// stays logged in. 1112 busy; 1106 no search met a qualifying slot; 1107 the marker is there
// already; 1110 login refused; 1103 a call failed (what was created is destroyed again).
int tscrypto_hsm_init_token(tscrypto_hsm* hsm, const char* pin);
// Logs in to the token found with the marker and finds its key pair; stays logged in. 1106, 1112,
// 1105 no marker found; 1110 login refused (no session stays open); 1108 not exactly one key.
int tscrypto_hsm_login(tscrypto_hsm* hsm, const char* pin);
// RSA PKCS#1 v1.5 with the token's public key. *out_buf is malloc'ed for the caller (who frees
// it). 1116 missing argument; 1111 not logged in; 1103 the token refused.
int tscrypto_hsm_encrypt(tscrypto_hsm* hsm, size_t len, const unsigned char* data, size_t* out_len,
                         unsigned char** out_buf);
// The inverse with the token's private key; `len` must be the key's size in bytes (else 1113).
// *out_buf is malloc'ed; the caller wipes and frees it.
int tscrypto_hsm_decrypt(tscrypto_hsm* hsm, size_t len, const unsigned char* data, size_t* out_len,
                         unsigned char** out_buf);

// The last PKCS#11 return value, or the system error of a failed lock; 0 for a null record.
unsigned long tscrypto_hsm_last_result(const tscrypto_hsm* hsm);
// Whether the record is logged in (prepared or logged on).
bool tscrypto_hsm_is_logged_in(const tscrypto_hsm* hsm);
// The RSA key size on the token, in bits, as the last search set it; 0 before.
uint32_t tscrypto_hsm_key_bits(const tscrypto_hsm* hsm);

#endif  // CRYPTO_TSCRYPTO_HSM_H
