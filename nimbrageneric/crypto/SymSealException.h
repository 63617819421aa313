// SymSealException: A seal could not be built or keyed; carries the crypto library's status. Thrown
// inside the seals only; the seal interface turns it into its int status.
//
//   try { ... } catch (const SymSealException& e) { return e.Error(); }
#ifndef NIMBRAGENERIC_SYMSEALEXCEPTION_H_
#define NIMBRAGENERIC_SYMSEALEXCEPTION_H_

#include <cstdint>
#include <exception>

class SymSealException : public std::exception {
 public:
  explicit SymSealException(int32_t error) noexcept : error_(error) {}
  int32_t Error() const noexcept { return error_; }
  const char* what() const noexcept override { return "SymSealException"; }

 private:
  int32_t error_;
};

#endif  // NIMBRAGENERIC_SYMSEALEXCEPTION_H_
