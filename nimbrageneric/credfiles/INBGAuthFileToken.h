// INBGAuthFileToken: the PKCS#11 token behind a token credential file, as the file uses it: load
// the module, find the token with our marker object, log in, and seal or open one secret with
// the token's key pair. CNBGHSMAuthFileToken is the implementation over the crypto library's
// token functions; tests put a token of their own in its place
// (CNBGCredFileToken::SetTokenFactory).
//
//   std::unique_ptr<INBGAuthFileToken> token = NBGNewAuthFileToken();
//   int rc = token->Open(path, kNBGHSMOpenTimeoutMs);
//   ...
//   token->Close();   // also done by the destructor
//
// Every call returns 0 or the library's code (tscrypto_errors.h); LastResult gives the last
// PKCS#11 return value. PINs and secrets are never copied beyond the call or logged.
#ifndef NIMBRAGENERIC_INBGAUTHFILETOKEN_H_
#define NIMBRAGENERIC_INBGAUTHFILETOKEN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "crypto/tscrypto_hsm.h"

class INBGAuthFileToken {
 public:
  virtual ~INBGAuthFileToken() = default;

  // Loads the module at |module_path|, waiting at most |timeout_ms| for its lock.
  virtual int Open(const char* module_path, uint32_t timeout_ms) = 0;
  // Finds the qualifying token that holds the object labelled |label| (see tscrypto_hsm.h).
  virtual int FindToken(const char* label, tscrypto_hsm_token_info* out_info) = 0;
  virtual int Login(const char* pin) = 0;
  // Seals |len| bytes into upper-case hexadecimal with a zero; *out_len counts the zero.
  virtual int SealHex(size_t len, const unsigned char* data, size_t capacity, size_t* out_len,
                      char* out_text) = 0;
  // Opens a text of SealHex into |out| (capacity |capacity|).
  virtual int OpenHex(size_t text_len, const char* text, size_t capacity, size_t* out_len,
                      unsigned char* out) = 0;
  virtual unsigned long LastResult() const = 0;
  // Logs out, unloads the module and releases its lock; nothing when not open.
  virtual void Close() = 0;
};

using NBGAuthFileTokenFactory = std::function<std::unique_ptr<INBGAuthFileToken>()>;

#endif  // NIMBRAGENERIC_INBGAUTHFILETOKEN_H_
