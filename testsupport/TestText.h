// Test helpers: texts and message codes as the tests write them.
#ifndef TESTSUPPORT_TESTTEXT_H_
#define TESTSUPPORT_TESTTEXT_H_

#include <cstdint>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

namespace testsupport {

// The number of a message code ("NBSTM095E").
inline int32_t Number(const char* code) { return CNBGMessages::CodeToNumber(code); }

// |text| as UTF-8 ("" for an unset text).
inline std::string Text(CNBGI18NString& text) {
  const char* utf8 = text.GetUTF8();
  return utf8 == nullptr ? "" : utf8;
}

// A text holding |utf8|.
inline CNBGI18NString Text(const char* utf8) {
  CNBGI18NString text;
  text.AssignUTF8(utf8);
  return text;
}

// The text of the newest error of this thread.
inline std::string LastText() { return CNBGError::Current().GetLastErrorText().Cstr(); }

// The code ("QELTS860E") of the newest error of this thread that carries one.
inline std::string NewestCode() {
  return std::string(CNBGError::Current().GetLastErrorTextOf("QEL").Cstr()).substr(0, 9);
}

}  // namespace testsupport

#endif  // TESTSUPPORT_TESTTEXT_H_
