// CNBGI18NDestructibleString: holder of a secret text (passwords, PINs, file secrets).
//
//   CNBGI18NDestructibleString password;
//   password.AssignAscii(bytes, -2);
//   password.SetByteMirror(bytes);          // legacy secrets: keep the exact local bytes
//   ...
//   password.Clear();                       // or let it die: both parts are zeroed
//
// A destructible CNBGI18NString and a byte mirror (destructablestring); every assignment, Clear
// and the destructor zero both first, so a failed assignment leaves the object empty. Readers
// that need bytes take the mirror when it is not empty. No lock of its own: do not assign one
// object from two threads at once.
#ifndef NIMBRAGENERIC_NIMBRAI18N_CNBGI18NDESTRUCTIBLESTRING_H_
#define NIMBRAGENERIC_NIMBRAI18N_CNBGI18NDESTRUCTIBLESTRING_H_

#include <cstdint>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/destructablestring.h"

class CNBGI18NDestructibleString {
 public:
  CNBGI18NDestructibleString();
  CNBGI18NDestructibleString(const CNBGI18NDestructibleString& source);
  CNBGI18NDestructibleString(int32_t kind, const char* text);
  virtual ~CNBGI18NDestructibleString();

  CNBGI18NDestructibleString& operator=(const CNBGI18NDestructibleString& other) {
    return Assign(other);
  }
  CNBGI18NDestructibleString& Assign(const CNBGI18NDestructibleString& other);
  // From a plain string; the mirror stays empty.
  CNBGI18NDestructibleString& Assign(const CNBGI18NString& other);
  void AssignAscii(const char* text, int32_t maxSize = CNBGI18NString::kMaxSizeNotSet);
  void AssignUTF8(const char* text, int32_t maxSize = CNBGI18NString::kMaxSizeNotSet);
  // Replaces the mirror's bytes (up to the first zero); the inner string is untouched.
  void SetByteMirror(const char* text);
  void Clear();

  bool IsEmpty() { return sInner.IsEmpty(); }
  int32_t GetLength() { return sInner.GetLength(); }
  const char* GetAscii() { return sInner.GetAscii(); }
  const char* GetUTF8() { return sInner.GetUTF8(); }
  int32_t Compare(const CNBGI18NDestructibleString& other, bool ignoreCase = true,
                  int32_t length = -1, int32_t localeId = 0) {
    return sInner.Compare(other.sInner, ignoreCase, length, localeId);
  }
  int32_t GetCharCount() { return sInner.GetCharCount(); }
  void CopyToUTF8N(char* buffer, int32_t n) { sInner.CopyToUTF8N(buffer, n); }

  const destructablestring& GetByteMirror() const { return sByteMirror; }
  // The inner string, for readers that need its other views.
  CNBGI18NString& GetInner() { return sInner; }

 private:
  void Wipe();

  CNBGI18NString sInner{1};
  destructablestring sByteMirror;
};

#endif  // NIMBRAGENERIC_NIMBRAI18N_CNBGI18NDESTRUCTIBLESTRING_H_
