#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"

CNBGI18NDestructibleString::CNBGI18NDestructibleString() = default;

CNBGI18NDestructibleString::CNBGI18NDestructibleString(const CNBGI18NDestructibleString& source)
    : sInner(source.sInner, 1), sByteMirror(source.sByteMirror.Cstr()) {}

CNBGI18NDestructibleString::CNBGI18NDestructibleString(int32_t kind, const char* text)
    : sInner(kind, text, 1) {}

CNBGI18NDestructibleString::~CNBGI18NDestructibleString() {
  try {
    sInner.Clear();
  } catch (...) {
    // Clear needs no started layer; the inner string's buffers still wipe themselves.
  }
  sByteMirror.Wipe();
}

void CNBGI18NDestructibleString::Wipe() {
  sInner.Clear();
  sByteMirror.Wipe();
}

CNBGI18NDestructibleString& CNBGI18NDestructibleString::Assign(
    const CNBGI18NDestructibleString& other) {
  if (&other == this) {
    return *this;
  }
  Wipe();
  sInner.Assign(other.sInner);
  sByteMirror.AssignChars(other.sByteMirror.Cstr());
  return *this;
}

CNBGI18NDestructibleString& CNBGI18NDestructibleString::Assign(const CNBGI18NString& other) {
  if (&other == &sInner) {
    return *this;
  }
  Wipe();
  sInner.Assign(other);
  return *this;
}

void CNBGI18NDestructibleString::AssignAscii(const char* text, int32_t maxSize) {
  Wipe();
  sInner.AssignAscii(text, maxSize);
}

void CNBGI18NDestructibleString::AssignUTF8(const char* text, int32_t maxSize) {
  Wipe();
  sInner.AssignUTF8(text, maxSize);
}

void CNBGI18NDestructibleString::SetByteMirror(const char* text) {
  sByteMirror.Wipe();
  if (text != nullptr) {
    sByteMirror.AssignChars(text);
  }
}

void CNBGI18NDestructibleString::Clear() { Wipe(); }
