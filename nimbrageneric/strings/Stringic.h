// Stringic: a MuscleString for names, which the system compares without case.
//
// Case folding maps the ASCII letters A to Z onto a to z and leaves every other byte unchanged;
// bytes are compared as unsigned values. StringicNoCaseLess is the ordering of tables keyed by
// names:
//
//   std::map<Stringic, int, StringicNoCaseLess> by_name;
//   if (Stringic("Vault1").EqualsNoCase(MuscleString("VAULT1"))) { ... }
#ifndef NIMBRAGENERIC_STRINGIC_H_
#define NIMBRAGENERIC_STRINGIC_H_

#include "nimbrageneric/strings/MuscleString.h"

class Stringic : public MuscleString {
 public:
  Stringic(const char* chars = nullptr, uint32_t max_len = kNoLimit);
  Stringic(const MuscleString& other);
  Stringic(const Stringic& other);
  ~Stringic() override;

  Stringic& operator=(const Stringic& other);

  // True when the lengths are equal and the texts are equal under case folding.
  virtual bool EqualsNoCase(const MuscleString& other) const;
  virtual bool NotEqualsNoCase(const MuscleString& other) const;
  // Negative, zero or positive as this string sorts before, equal to or after |other|.
  int CompareNoCase(const MuscleString& other) const;
  bool GreaterNoCase(const MuscleString& other) const;

  // The comparison of CompareNoCase for any two strings.
  static int CompareNoCase(const MuscleString& a, const MuscleString& b);
};

struct StringicNoCaseLess {
  bool operator()(const MuscleString& a, const MuscleString& b) const {
    return Stringic::CompareNoCase(a, b) < 0;
  }
};

#endif  // NIMBRAGENERIC_STRINGIC_H_
