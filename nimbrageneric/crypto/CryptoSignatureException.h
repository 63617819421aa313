// CryptoSignatureException: a step of the signature classes or of the key properties failed.
// The text names the step ("Class::Method:reason") and, where OpenSSL refused, its error code.
//
//   try { sig.DecodeKeyBase64(base64, &key); } catch (const CryptoSignatureException& e) {
//     Log(e.what());
//   }
#ifndef NIMBRAGENERIC_CRYPTOSIGNATUREEXCEPTION_H_
#define NIMBRAGENERIC_CRYPTOSIGNATUREEXCEPTION_H_

#include <stdexcept>
#include <string>

class CryptoSignatureException : public std::runtime_error {
 public:
  explicit CryptoSignatureException(const std::string& message) : std::runtime_error(message) {}
};

#endif  // NIMBRAGENERIC_CRYPTOSIGNATUREEXCEPTION_H_
