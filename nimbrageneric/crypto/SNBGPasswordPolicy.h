// SNBGPasswordPolicy: the policy of a generated password (CNBGCryptoSvcs::GeneratePassword).
//
//   SNBGPasswordPolicy policy;            // every number 0, both texts empty
//   policy.PasswordLength = 12;
//   policy.EffectiveLength = 12;
//   policy.DigitChars = 2;
//
// The fields are those of tscrypto_password_policy (crypto/tscrypto_password.h), which says
// what each does; a count of -1 bans its group. The reference text wipes itself.
#ifndef NIMBRAGENERIC_SNBGPASSWORDPOLICY_H_
#define NIMBRAGENERIC_SNBGPASSWORDPOLICY_H_

#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/strings/MuscleString.h"

struct SNBGPasswordPolicy {
  SNBGPasswordPolicy() = default;
  // Built on the generator caller's stack for one password; never copied.
  SNBGPasswordPolicy(const SNBGPasswordPolicy&) = delete;
  SNBGPasswordPolicy& operator=(const SNBGPasswordPolicy&) = delete;

  int GetStructVersion() const { return 0; }

  // The lengths, the four counts and the forbidden characters (same length and bytes) equal;
  // neither comparison reads the reference text.
  bool IsEqual(const SNBGPasswordPolicy& other) const {
    return PasswordLength == other.PasswordLength && UpperCaseChars == other.UpperCaseChars &&
           LowerCaseChars == other.LowerCaseChars && DigitChars == other.DigitChars &&
           SpecialChars == other.SpecialChars && EffectiveLength == other.EffectiveLength &&
           ForbiddenChars.Length() == other.ForbiddenChars.Length() &&
           ForbiddenChars.Equals(other.ForbiddenChars);
  }
  // IsEqual, and the same flags.
  bool IsEqualTo(const SNBGPasswordPolicy& other) const {
    return IsEqual(other) && PolicyFlags == other.PolicyFlags;
  }

  int PasswordLength = 0;
  int UpperCaseChars = 0;
  int LowerCaseChars = 0;
  int DigitChars = 0;
  int SpecialChars = 0;
  int EffectiveLength = 0;
  MuscleString ForbiddenChars;
  int PolicyFlags = 0;
  // Read only with the flag that asks the password to differ from it.
  CNBGI18NDestructibleString ReferenceText;
};

#endif  // NIMBRAGENERIC_SNBGPASSWORDPOLICY_H_
