#include "nimbrageneric/strings/Stringic.h"

namespace {

unsigned char Fold(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

Stringic::Stringic(const char* chars, uint32_t max_len) : MuscleString(chars, max_len) {}

Stringic::Stringic(const MuscleString& other) : MuscleString(other) {}

Stringic::Stringic(const Stringic& other) : MuscleString(other) {}

Stringic::~Stringic() = default;

Stringic& Stringic::operator=(const Stringic& other) {
  MuscleString::operator=(other);
  return *this;
}

bool Stringic::EqualsNoCase(const MuscleString& other) const {
  if (&other == this) {
    return true;
  }
  return Length() == other.Length() && CompareNoCase(*this, other) == 0;
}

bool Stringic::NotEqualsNoCase(const MuscleString& other) const { return !EqualsNoCase(other); }

int Stringic::CompareNoCase(const MuscleString& other) const { return CompareNoCase(*this, other); }

bool Stringic::GreaterNoCase(const MuscleString& other) const {
  return &other != this && CompareNoCase(*this, other) > 0;
}

int Stringic::CompareNoCase(const MuscleString& a, const MuscleString& b) {
  if (&a == &b) {
    return 0;
  }
  const char* x = a.Cstr();
  const char* y = b.Cstr();
  const uint32_t common = a.Length() < b.Length() ? a.Length() : b.Length();
  for (uint32_t i = 0; i < common; ++i) {
    const int diff = Fold(x[i]) - Fold(y[i]);
    if (diff != 0) {
      return diff;
    }
  }
  if (a.Length() == b.Length()) {
    return 0;
  }
  return a.Length() < b.Length() ? -1 : 1;
}
