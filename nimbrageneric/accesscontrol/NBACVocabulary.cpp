#include "nimbrageneric/accesscontrol/NBACVocabulary.h"

#include <cstring>

#include "nimbrageneric/accesscontrol/CNBACException.h"

namespace {

struct Word {
  int32_t code;
  const char* name;
};

constexpr Word kOperators[] = {
#define NBAC_OPERATOR(CODE, ENUM, NAME) {CODE, NAME},
#include "nimbrageneric/accesscontrol/NBACVocabulary.def"
};
constexpr Word kTypes[] = {
#define NBAC_TYPE(CODE, ENUM, NAME) {CODE, NAME},
#include "nimbrageneric/accesscontrol/NBACVocabulary.def"
};

constexpr bool NumberedFromOne(const Word* words, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (words[i].code != static_cast<int32_t>(i) + 1) {
      return false;
    }
  }
  return true;
}
static_assert(NumberedFromOne(kOperators, std::size(kOperators)),
              "operator codes run 1, 2, ...: NBACOperatorName indexes by code");
static_assert(NumberedFromOne(kTypes, std::size(kTypes)),
              "type codes run 1, 2, ...: NBACTypeName indexes by code");

template <size_t N>
const Word* ByName(const Word (&words)[N], const MuscleString& name) {
  for (const Word& word : words) {
    if (strlen(word.name) == name.Length() && memcmp(word.name, name.Cstr(), name.Length()) == 0) {
      return &word;
    }
  }
  return nullptr;
}

template <size_t N>
const Word* ByCode(const Word (&words)[N], int32_t code) {
  return code >= 1 && code <= static_cast<int32_t>(N) ? &words[code - 1] : nullptr;
}

}  // namespace

int32_t NBACOperatorCode(const MuscleString& name) {
  const Word* word = ByName(kOperators, name);
  if (word == nullptr) {
    NBAC_RAISE("STATIC", kNBACErrInvalidXmlData, 0, "Invalid operator");
  }
  return word->code;
}

const char* NBACOperatorName(int32_t code) {
  const Word* word = ByCode(kOperators, code);
  if (word == nullptr) {
    NBAC_RAISE("STATIC", kNBACErrInvalidXmlData, 0, "Invalid operator");
  }
  return word->name;
}

int32_t NBACTypeCode(const MuscleString& name) {
  const Word* word = ByName(kTypes, name);
  if (word == nullptr) {
    NBAC_RAISE("STATIC", kNBACErrInvalidElement, 0, name.Cstr());
  }
  return word->code;
}

const char* NBACTypeName(int32_t code) {
  const Word* word = ByCode(kTypes, code);
  if (word == nullptr) {
    NBAC_RAISE("STATIC", kNBACErrInvalidXmlData, 0, "Invalid type");
  }
  return word->name;
}
