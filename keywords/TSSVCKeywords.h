// TSSVCKeywords: one class per keyword of the vault protocol, TSSVCKEYWORD_<WORD>_ASSIGN_CLASS,
// expanded from keywords/Keywords.def.
//
//   parms.AddTextParm(TSSVCKEYWORD_SAFENAME_ASSIGN_CLASS::kNumber, "Root");   // 1
//   KeywordNameToNumberText(TSSVCKEYWORD_SERVICENAME_ASSIGN_CLASS::kName, text, sizeof(text));
//
// Each class has the constants kNumber (the keyword number), kName (the name, NUL-terminated)
// and kIsSecret (request logs mask the value). Exactly one object of each class exists; they
// are built, in table order, by RegisterKeywordObjects and register themselves with
// TSSVCKeyWordsEngine.
#ifndef KEYWORDS_TSSVCKEYWORDS_H_
#define KEYWORDS_TSSVCKEYWORDS_H_

#include <cstdint>

#include "keywords/TSSVCKEYWORD_ASSIGN_CLASS_BASE.h"

// Holds the one object of every keyword class (TSSVCKeywords.cpp).
struct TSSVCKeywordObjects;

#define TSSVC_KEYWORD(NUMBER, NAME, WORD, SECRET)                                          \
  class TSSVCKEYWORD_##WORD##_ASSIGN_CLASS final : public TSSVCKEYWORD_ASSIGN_CLASS_BASE { \
   public:                                                                                 \
    static constexpr int32_t kNumber = NUMBER;                                             \
    static constexpr char kName[] = #NAME;                                                 \
    static constexpr bool kIsSecret = SECRET;                                              \
                                                                                           \
   private:                                                                                \
    friend struct TSSVCKeywordObjects;                                                     \
    TSSVCKEYWORD_##WORD##_ASSIGN_CLASS();                                                  \
  };
#include "keywords/Keywords.def"

// Builds the keyword objects on the first call, in table order, each registering itself with
// TSSVCKeyWordsEngine; later calls do nothing. Thread-safe. Runs during start-up by itself; the
// protocol layer's start reaches it again through PrecomputeKeywordNumberTexts.
void RegisterKeywordObjects();

#endif  // KEYWORDS_TSSVCKEYWORDS_H_
