#include "keywords/TSSVCKeywords.h"

#include "keywords/TSSVCKeyWordsEngine.h"

#define TSSVC_KEYWORD(NUMBER, NAME, WORD, SECRET)                          \
  TSSVCKEYWORD_##WORD##_ASSIGN_CLASS::TSSVCKEYWORD_##WORD##_ASSIGN_CLASS() \
      : TSSVCKEYWORD_ASSIGN_CLASS_BASE(kNumber, kName) {                   \
    TSSVCKeyWordsEngine::GetInstance().Add(this);                          \
  }
#include "keywords/Keywords.def"

// Members are constructed in declaration order, which is the table's order, and destroyed in
// reverse at exit.
struct TSSVCKeywordObjects {
#define TSSVC_KEYWORD(NUMBER, NAME, WORD, SECRET) TSSVCKEYWORD_##WORD##_ASSIGN_CLASS m_##WORD;
#include "keywords/Keywords.def"
};

void RegisterKeywordObjects() {
  // A local static rather than objects at namespace scope: whichever file's initialiser asks
  // first gets them fully built, whatever order the linker gave the files.
  static const TSSVCKeywordObjects objects;
  (void)objects;
}

namespace {
// Builds the objects during start-up, as the protocol's static keyword objects are.
[[maybe_unused]] const bool kRegisteredAtStartUp = (RegisterKeywordObjects(), true);
}  // namespace
