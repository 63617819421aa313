// Random passwords that follow a policy, drawn from a random generator object.
//
//   tscrypto_password_policy policy{};
//   policy.length = 12;
//   policy.effective_length = 12;
//   policy.min_digits = 2;
//   char password[13];
//   int rc = tscrypto_generate_password(rng, &policy, sizeof(password), password);
//   ...
//   OPENSSL_cleanse(password, sizeof(password));
//
// The alphabet has 90 characters: the 26 lowercase letters, the 26 uppercase letters, the 10
// digits and the 28 special characters of kTscryptoPasswordSpecial, in this order.
#ifndef CRYPTO_TSCRYPTO_PASSWORD_H
#define CRYPTO_TSCRYPTO_PASSWORD_H

#include <cstddef>

#include "crypto/tscrypto_rng.h"

// Flag bits of tscrypto_password_policy::flags.
enum : int {
  // Digits may stand first and last (otherwise neither end is a digit).
  TSCRYPTO_PWFLAG_DIGIT_AT_ENDS = 1,
  // Position i differs, ignoring case, from the reference text's character i.
  TSCRYPTO_PWFLAG_DIFFER_FROM_REFERENCE = 2,
  // No character occurs twice, ignoring case.
  TSCRYPTO_PWFLAG_NO_REUSE = 4,
};

// The longest password: the generator's position arrays hold 170 entries.
inline constexpr int kTscryptoPasswordMaxLength = 170;
inline constexpr const char* kTscryptoPasswordSpecial = "/*!$%()=?{[]}\\+#-.,<'_:;>~|@";

struct tscrypto_password_policy {
  int length;             // L, 1 to 170
  int min_upper;          // at least this many uppercase letters; -1 bans the class
  int min_lower;          // likewise for lowercase letters
  int min_digits;         // likewise for digits
  int min_special;        // likewise for special characters
  int effective_length;   // E: the required characters go into the first E positions
  const char* forbidden;  // characters that must not occur, or null
  int flags;              // TSCRYPTO_PWFLAG_*
  const char* reference;  // read only with TSCRYPTO_PWFLAG_DIFFER_FROM_REFERENCE; may be null
};

// Writes a zero-terminated password of exactly policy->length characters into `out`
// (out_size >= length + 1). 1060 policy cannot be met, 1061 effective length above length,
// 1062 no room for the digits, 1063 buffer too small, 11 null argument, or the generator's
// status. After a failure `out` holds an unterminated partial password: use it only on
// success, and wipe it either way.
int tscrypto_generate_password(tscrypto_rng* rng, const tscrypto_password_policy* policy,
                               size_t out_size, char* out);

// Class of an index of the 90-character alphabet: 3 lowercase (0-25), 2 uppercase (26-51),
// 1 digit (52-61), 4 special (62 and above).
int tscrypto_password_char_class(int alphabet_index);
// True when, among the first n characters of `text`, two neighbours are equal or a pair of
// neighbours occurs again later (exact comparison).
bool tscrypto_password_has_repeat(const char* text, size_t n);

#endif  // CRYPTO_TSCRYPTO_PASSWORD_H
