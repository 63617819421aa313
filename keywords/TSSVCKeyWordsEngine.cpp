#include "keywords/TSSVCKeyWordsEngine.h"

#include "keywords/KeywordRegistry.h"

TSSVCKeyWordsEngine::TSSVCKeyWordsEngine() = default;

TSSVCKeyWordsEngine::~TSSVCKeyWordsEngine() = default;

TSSVCKeyWordsEngine& TSSVCKeyWordsEngine::GetInstance() {
  // Never destroyed, so that code running at exit can still reach it.
  static TSSVCKeyWordsEngine* const engine = new TSSVCKeyWordsEngine();
  return *engine;
}

void TSSVCKeyWordsEngine::Add(const TSSVCKEYWORD_ASSIGN_CLASS_BASE* keyword) {
  m_lKeywords.push_back(keyword);
  RegisterKeywordName(keyword->GetNumber(), keyword->GetName().Cstr());
}
