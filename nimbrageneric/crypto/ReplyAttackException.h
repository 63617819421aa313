// ReplyAttackException: A received sequence number was refused (25 to 28); carries the crypto
// library's status. Thrown inside the seals only; the seal interface turns it into its int status.
//
//   try { ... } catch (const ReplyAttackException& e) { return e.Error(); }
#ifndef NIMBRAGENERIC_REPLYATTACKEXCEPTION_H_
#define NIMBRAGENERIC_REPLYATTACKEXCEPTION_H_

#include <cstdint>
#include <exception>

class ReplyAttackException : public std::exception {
 public:
  explicit ReplyAttackException(int32_t error) noexcept : error_(error) {}
  int32_t Error() const noexcept { return error_; }
  const char* what() const noexcept override { return "ReplyAttackException"; }

 private:
  int32_t error_;
};

#endif  // NIMBRAGENERIC_REPLYATTACKEXCEPTION_H_
