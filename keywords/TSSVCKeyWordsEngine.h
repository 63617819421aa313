// TSSVCKeyWordsEngine: the process-wide engine with which every keyword object registers.
//
//   TSSVCKeyWordsEngine::GetInstance();   // at the protocol layer's start
//   PrecomputeKeywordNumberTexts();       // keywords/KeywordRegistry.h
//
// The engine keeps the registered keyword objects in registration order and enters each one's
// name into KeywordNameTable. No lookup reads its list: the lookups use the tables of
// keywords/KeywordRegistry.h, which are complete from the start of the process, so nothing
// depends on which file's static objects are constructed first.
#ifndef KEYWORDS_TSSVCKEYWORDSENGINE_H_
#define KEYWORDS_TSSVCKEYWORDSENGINE_H_

#include <list>

#include "keywords/TSSVCKEYWORD_ASSIGN_CLASS_BASE.h"

class TSSVCKeyWordsEngine {
 public:
  TSSVCKeyWordsEngine(const TSSVCKeyWordsEngine&) = delete;
  TSSVCKeyWordsEngine& operator=(const TSSVCKeyWordsEngine&) = delete;
  virtual ~TSSVCKeyWordsEngine();

  // The engine, created with an empty list on the first call (thread-safe) and never destroyed.
  static TSSVCKeyWordsEngine& GetInstance();

  // Appends |keyword| to the list (the list does not own it) and registers its number and name
  // with RegisterKeywordName. |keyword| must outlive every reader of Keywords().
  void Add(const TSSVCKEYWORD_ASSIGN_CLASS_BASE* keyword);

  // The registered keyword objects, in registration order. REQUIRES: no concurrent Add (all
  // adds run while the keyword objects are constructed, see RegisterKeywordObjects).
  const std::list<const TSSVCKEYWORD_ASSIGN_CLASS_BASE*>& Keywords() const { return m_lKeywords; }

 private:
  TSSVCKeyWordsEngine();

  std::list<const TSSVCKEYWORD_ASSIGN_CLASS_BASE*> m_lKeywords;
};

#endif  // KEYWORDS_TSSVCKEYWORDSENGINE_H_
