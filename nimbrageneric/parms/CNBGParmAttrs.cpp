#include "nimbrageneric/parms/CNBGParmAttrs.h"

#include <cstdio>

#include "nimbrageneric/parms/CNBGParmsException.h"

namespace {

const char kClassNumeric[] = "class CNBGParmNumericAttr";

MuscleString DecimalText(int32_t number) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%d", number);
  return MuscleString(buffer);
}

}  // namespace

CNBGParmStringAttr::CNBGParmStringAttr(const Stringic& name, int32_t ordinal, bool mandatory)
    : CNBGParmAttribute(kParmKindString, name, ordinal, mandatory) {}

CNBGParmStringAttr::CNBGParmStringAttr(const Stringic& name, int32_t ordinal, bool mandatory,
                                       const MuscleString& default_text)
    : CNBGParmAttribute(kParmKindString, name, ordinal, mandatory) {
  SetDefaultText(default_text);
}

CNBGParmStringAttr::~CNBGParmStringAttr() = default;

CNBGParmIPAttr::CNBGParmIPAttr(const Stringic& name, int32_t ordinal, bool mandatory,
                               bool host_names_allowed)
    : CNBGParmAttribute(kParmKindIP, name, ordinal, mandatory),
      m_hostNamesAllowed(host_names_allowed) {}

CNBGParmIPAttr::~CNBGParmIPAttr() = default;

CNBGParmNumericAttr::CNBGParmNumericAttr(const Stringic& name, int32_t ordinal, bool mandatory,
                                         int32_t minimum, int32_t maximum, bool is_signed)
    : CNBGParmAttribute(kParmKindNumeric, name, ordinal, mandatory),
      m_minimum(minimum),
      m_maximum(maximum),
      m_signed(is_signed) {}

CNBGParmNumericAttr::CNBGParmNumericAttr(const Stringic& name, int32_t ordinal, bool mandatory,
                                         int32_t minimum, int32_t maximum, int32_t default_number,
                                         bool is_signed)
    : CNBGParmAttribute(kParmKindNumeric, name, ordinal, mandatory),
      m_minimum(minimum),
      m_maximum(maximum),
      m_defaultNumber(default_number),
      m_signed(is_signed) {
  SetDefaultText(DecimalText(default_number));
}

CNBGParmNumericAttr::~CNBGParmNumericAttr() = default;

int CNBGParmNumericAttr::GetDefault(int32_t& out_number) const {
  if (!HasDefault()) {
    NBG_PARMS_RAISE(kClassNumeric, kParmsErrNoDefault, 0);
  }
  out_number = m_defaultNumber;
  return 0;
}

CNBGParmChoiceAttr::CNBGParmChoiceAttr(const Stringic& name, int32_t ordinal, bool mandatory,
                                       const MuscleString& choices)
    : CNBGParmChoiceAttr(kParmKindChoice, name, ordinal, mandatory, choices) {}

CNBGParmChoiceAttr::CNBGParmChoiceAttr(const Stringic& name, int32_t ordinal, bool mandatory,
                                       const MuscleString& choices,
                                       const MuscleString& default_text)
    : CNBGParmChoiceAttr(kParmKindChoice, name, ordinal, mandatory, choices) {
  SetDefaultText(default_text);
}

CNBGParmChoiceAttr::CNBGParmChoiceAttr(CNBGParmKind kind, const Stringic& name, int32_t ordinal,
                                       bool mandatory, const MuscleString& choices)
    : CNBGParmAttribute(kind, name, ordinal, mandatory), m_choicesText(choices) {
  SplitChoices();
}

CNBGParmChoiceAttr::~CNBGParmChoiceAttr() = default;

void CNBGParmChoiceAttr::SplitChoices() {
  // Every comma splits, so "a,,b" holds an empty choice; IsChoice never matches an empty text,
  // so such a segment is inert.
  const char* text = m_choicesText.Cstr();
  const uint32_t length = m_choicesText.Length();
  uint32_t start = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == ',') {
      m_choices.emplace_back(MuscleString(m_choicesText, start, i));
      start = i + 1;
    }
  }
}

bool CNBGParmChoiceAttr::IsChoice(const MuscleString& text) const {
  if (text.Length() == 0) {
    return false;
  }
  for (const Stringic& choice : m_choices) {
    if (choice.EqualsNoCase(text)) {
      return true;
    }
  }
  return false;
}

CNBGParmYesNoAttr::CNBGParmYesNoAttr(const Stringic& name, int32_t ordinal, bool mandatory,
                                     bool default_flag)
    : CNBGParmChoiceAttr(kParmKindYesNo, name, ordinal, mandatory, MuscleString("Yes,No")),
      m_defaultFlag(default_flag) {
  SetDefaultText(MuscleString(default_flag ? "Yes" : "No"));
}

CNBGParmYesNoAttr::~CNBGParmYesNoAttr() = default;

int CNBGParmYesNoAttr::GetDefault(bool& out_flag) const {
  out_flag = m_defaultFlag;
  return 0;
}
