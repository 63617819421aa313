// TSSVCKEYWORD_ASSIGN_CLASS_BASE: the base of every keyword class, holding the keyword's number
// and its own copy of the keyword's name.
//
//   const TSSVCKEYWORD_ASSIGN_CLASS_BASE& k = ...;
//   printf("%d=%s\n", k.GetNumber(), k.GetName().Cstr());
//
// The keyword classes (keywords/TSSVCKeywords.h) derive from it; nothing else does. Destroying a
// keyword frees its name copy only: it stays in the registry's tables.
#ifndef KEYWORDS_TSSVCKEYWORD_ASSIGN_CLASS_BASE_H_
#define KEYWORDS_TSSVCKEYWORD_ASSIGN_CLASS_BASE_H_

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"

class TSSVCKEYWORD_ASSIGN_CLASS_BASE {
 public:
  TSSVCKEYWORD_ASSIGN_CLASS_BASE(const TSSVCKEYWORD_ASSIGN_CLASS_BASE&) = delete;
  TSSVCKEYWORD_ASSIGN_CLASS_BASE& operator=(const TSSVCKEYWORD_ASSIGN_CLASS_BASE&) = delete;
  virtual ~TSSVCKEYWORD_ASSIGN_CLASS_BASE();

  int32_t GetNumber() const { return m_iNumber; }
  const MuscleString& GetName() const { return m_sName; }

 protected:
  // Copies |name| (a NUL-terminated text).
  TSSVCKEYWORD_ASSIGN_CLASS_BASE(int32_t number, const char* name);

 private:
  int32_t m_iNumber;
  MuscleString m_sName;
};

#endif  // KEYWORDS_TSSVCKEYWORD_ASSIGN_CLASS_BASE_H_
