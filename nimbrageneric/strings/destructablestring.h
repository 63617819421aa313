// destructablestring: a MuscleString for secrets (passwords, keys in text form).
//
// Every storage the string leaves (when it grows, when it dies, on Wipe) is overwritten with
// zeros first, including the 66 bytes inside the object.
//
//   destructablestring password(typed, typed_len);
//   ...use password.Cstr()...
//   password.Wipe();  // text gone, storage kept for reuse
//
// Operations that return a new string (Substring, Trim, operator+ ...) return a plain
// MuscleString, which does not wipe: keep secret texts in destructablestring objects.
#ifndef NIMBRAGENERIC_DESTRUCTABLESTRING_H_
#define NIMBRAGENERIC_DESTRUCTABLESTRING_H_

#include "nimbrageneric/strings/MuscleString.h"

class destructablestring : public MuscleString {
 public:
  destructablestring(const char* chars = nullptr, uint32_t max_len = kNoLimit);
  destructablestring(const MuscleString& other);
  destructablestring(const destructablestring& other);
  // Zeroes the inline bytes and the storage over its whole capacity before releasing it.
  ~destructablestring() override;

  destructablestring& operator=(const destructablestring& other);

  // Zeroes the inline bytes and the storage over its whole capacity; the length becomes 0 and
  // the storage is kept.
  void Wipe();

 protected:
  bool WipesStorage() const override { return true; }
};

#endif  // NIMBRAGENERIC_DESTRUCTABLESTRING_H_
