#include "nimbrageneric/strings/destructablestring.h"

destructablestring::destructablestring(const char* chars, uint32_t max_len)
    : MuscleString(chars, max_len) {}

destructablestring::destructablestring(const MuscleString& other) : MuscleString(other) {}

destructablestring::destructablestring(const destructablestring& other) : MuscleString(other) {}

// The base destructor no longer sees this class's WipesStorage, so the wipe happens here.
destructablestring::~destructablestring() { WipeStorage(); }

destructablestring& destructablestring::operator=(const destructablestring& other) {
  MuscleString::operator=(other);
  return *this;
}

void destructablestring::Wipe() { WipeStorage(); }
