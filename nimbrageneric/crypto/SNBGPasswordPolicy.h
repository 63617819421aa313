// SNBGPasswordPolicy: the policy of a generated password (CNBGCryptoSvcs::GeneratePassword).
//
//   SNBGPasswordPolicy policy;            // every number 0, both texts empty
//   policy.PasswordLength = 12;
//   policy.EffectiveLength = 12;
//   policy.MinDigits = 2;
//
// The fields are those of tscrypto_password_policy (crypto/tscrypto_password.h), which says
// what each does; a minimum of -1 bans its group.
#ifndef NIMBRAGENERIC_SNBGPASSWORDPOLICY_H_
#define NIMBRAGENERIC_SNBGPASSWORDPOLICY_H_

#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/strings/MuscleString.h"

struct SNBGPasswordPolicy {
  int PasswordLength = 0;
  int MinUpperCase = 0;
  int MinLowerCase = 0;
  int MinDigits = 0;
  int MinSpecial = 0;
  int EffectiveLength = 0;
  MuscleString ForbiddenChars;
  int PolicyFlags = 0;
  // Read only with the flag that asks the password to differ from it.
  CNBGI18NDestructibleString ReferenceText;
};

#endif  // NIMBRAGENERIC_SNBGPASSWORDPOLICY_H_
