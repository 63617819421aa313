// SymCipherException: A cipher step of SymCipher failed; carries the crypto library's status.
// Thrown inside the seals only; the seal interface turns it into its int status.
//
//   try { ... } catch (const SymCipherException& e) { return e.Error(); }
#ifndef NIMBRAGENERIC_SYMCIPHEREXCEPTION_H_
#define NIMBRAGENERIC_SYMCIPHEREXCEPTION_H_

#include <cstdint>
#include <exception>

class SymCipherException : public std::exception {
 public:
  explicit SymCipherException(int32_t error) noexcept : error_(error) {}
  int32_t Error() const noexcept { return error_; }
  const char* what() const noexcept override { return "SymCipherException"; }

 private:
  int32_t error_;
};

#endif  // NIMBRAGENERIC_SYMCIPHEREXCEPTION_H_
