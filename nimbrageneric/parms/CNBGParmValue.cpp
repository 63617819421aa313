#include "nimbrageneric/parms/CNBGParmValue.h"

#include <cstdio>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/parms/CNBGParmAttribute.h"
#include "nimbrageneric/parms/CNBGParmsException.h"
#include "nimbrageneric/parms/CNBGParmsStream.h"
#include "nimbrageneric/strings/destructablestring.h"

namespace {

const char kClassName[] = "class CNBGParmValue";

const CNBGWinFSFileName& EmptyFileName() {
  static const CNBGWinFSFileName* empty = new CNBGWinFSFileName();
  return *empty;
}

}  // namespace

MuscleString ParmsOrdinalText(uint32_t position) {
  const char* suffix = "th";
  if (position == 1) {
    suffix = "st";
  } else if (position == 2) {
    suffix = "nd";
  } else if (position == 3) {
    suffix = "rd";
  }
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), "%u%s", position, suffix);
  return MuscleString(buffer);
}

CNBGParmValue::CNBGParmValue(CNBGParmsStream* stream, const Stringic& name,
                             const CNBGParmAttribute* attribute)
    : m_name(name), m_attribute(attribute), m_stream(stream) {}

void WipeParmText(MuscleString& text) {
  if (text.Capacity() > MuscleString::kInlineSize) {
    destructablestring holder;
    holder.Swap(text);  // the block goes with the holder, which wipes it
    return;
  }
  // A text inside the object: written over in place.
  static constexpr char kBlanks[MuscleString::kInlineSize] =
      "                                                                 ";
  static_assert(sizeof kBlanks - 1 == MuscleString::kInlineSize - 1, "fills the inline room");
  if (text.Capacity() != 0) {
    text.AssignChars(kBlanks);
  }
  text.AssignChars("");
}

namespace {

void WipeTexts(std::vector<Stringic>& texts) {
  for (Stringic& text : texts) {
    WipeParmText(text);
  }
  texts.clear();
}

}  // namespace

CNBGParmValue::~CNBGParmValue() {
  WipeTexts(m_texts);
  WipeParmText(m_rawLine);
  WipeParmText(m_rawValue);
}

const CNBGWinFSFileName& CNBGParmValue::GetFileName() const {
  return m_stream != nullptr ? m_stream->GetFileName() : EmptyFileName();
}

int CNBGParmValue::SetDefault() {
  m_set = false;
  Clear();
  if (m_attribute == nullptr) {
    return 0;
  }
  MuscleString text;
  m_attribute->GetDefaultText(text);
  m_texts.emplace_back(text);
  m_defaulted = true;
  return 0;
}

int CNBGParmValue::Validate() {
  ValidateCommon();
  m_valid = true;
  return 0;
}

void CNBGParmValue::Clear() {
  WipeTexts(m_texts);
  m_set = false;
  m_defaulted = false;
  m_examined = false;
  m_valid = false;
  m_comment = false;
}

void CNBGParmValue::ValidateCommon() {
  m_valid = false;
  const char* path = GetFileName().Cstr();
  if (m_attribute != nullptr) {
    const int32_t max_values = m_attribute->GetMaxValues();
    if (static_cast<int64_t>(m_texts.size()) > max_values) {
      if (max_values == 1) {
        NBG_PARMS_RAISE(kClassName, kParmsErrMoreThanOneValue, 0, {path, m_lineNumber, m_name});
      }
      NBG_PARMS_RAISE(kClassName, kParmsErrTooManyValues, 0,
                      {path, m_lineNumber, m_name, max_values});
    }
  } else if (m_name.Length() != 0) {
    if (m_stream != nullptr && m_stream->IsStrict()) {
      NBG_PARMS_RAISE(kClassName, kParmsErrUnknownParameter, 0, {path, m_lineNumber, m_name});
    }
    // A non-strict file (credential files) may carry keys of a newer or older version: keep the
    // entry as it is, so that a save writes it back, and only warn.
    NBG_RECORD(kClassName, "NBSPR002W", m_name.Cstr(), path, m_lineNumber);
  }
  m_examined = true;
}

void CNBGParmValue::RaiseValueError(int32_t code, uint32_t position, int64_t extra1,
                                    int64_t extra2) const {
  NBG_PARMS_RAISE(
      kClassName, code, 0,
      {GetFileName().Cstr(), m_lineNumber, m_name, ParmsOrdinalText(position), extra1, extra2});
}

void CNBGParmValue::RaiseValueError(int32_t code, uint32_t position,
                                    const MuscleString& extra) const {
  NBG_PARMS_RAISE(kClassName, code, 0,
                  {GetFileName().Cstr(), m_lineNumber, m_name, ParmsOrdinalText(position), extra});
}

void CNBGParmValue::AddText(const MuscleString& text) {
  m_texts.emplace_back(text);
  m_set = true;
  m_comment = false;
}

int CNBGParmValue::SetTextAt(int32_t index, const MuscleString& text) {
  if (index < 1 || static_cast<uint32_t>(index) > m_texts.size()) {
    return -1;
  }
  m_texts[index - 1] = text;
  m_set = true;
  return Validate();
}

int CNBGParmValue::GetText(int32_t index, MuscleString& out_text) const {
  if (index < 1 || static_cast<uint32_t>(index) > m_texts.size()) {
    out_text = MuscleString();
    return kNoSuchIndex;
  }
  out_text = m_texts[index - 1];
  return 0;
}

int CNBGParmValue::GetValidText(int32_t index, MuscleString& out_text) const {
  if (!HasUsableValue()) {
    return kNoUsableValue;
  }
  return GetText(index, out_text);
}

void CNBGParmValue::SetLine(const MuscleString& raw_line, int32_t number) {
  // Copied in place: a converted temporary would go back to the heap unwiped, and the line may
  // hold a secret.
  if (&raw_line != &m_rawLine) {
    WipeParmText(m_rawLine);
    m_rawLine.AssignRange(raw_line);
  }
  m_lineNumber = number;
}

void CNBGParmValue::ParseList(const MuscleString& value_text, const MuscleString& separators) {
  WipeTexts(m_texts);
  m_set = true;
  m_quoted = false;
  if (separators.Length() == 0) {
    m_texts.emplace_back(value_text);
    return;
  }
  const char* path = GetFileName().Cstr();
  const char* text = value_text.Cstr();
  const uint32_t length = value_text.Length();
  const char first_separator = separators.Cstr()[0];

  bool started = false;    // an element has started
  bool in_quotes = false;  // between an opening and a closing quote
  bool quoted = false;     // the current element began with a quote
  bool closed = false;     // ... and its closing quote has been seen
  bool last_was_quote = false;
  uint32_t first = 0;  // the element's text is [first, end)
  uint32_t end = 0;

  auto finish_element = [&]() {
    if (quoted && end == first) {
      NBG_PARMS_RAISE(kClassName, kParmsErrEmptyQuotes, 0, {path, m_lineNumber});
    }
    // Made in place, with no temporary that would go back to the heap unwiped.
    m_texts.emplace_back();
    m_texts.back().AssignRange(value_text, first, end);
    started = false;
    quoted = false;
    closed = false;
  };

  // Room for every element at once: a vector that grows copies its texts and gives the old
  // blocks back unwiped. One element per separator and one more is the most there can be.
  uint32_t most = 1;
  for (uint32_t i = 0; i < length; ++i) {
    most += separators.IndexOfChar(text[i]) >= 0 ? 1 : 0;
  }
  m_texts.reserve(most);

  // The scan runs over the text followed by one separator, which ends the last element.
  for (uint32_t i = 0; i <= length; ++i) {
    const char c = i < length ? text[i] : first_separator;
    if (in_quotes) {
      if (i == length) {
        NBG_PARMS_RAISE(kClassName, kParmsErrOpenQuotes, 0, {path, m_lineNumber});
      }
      if (c == '"') {
        in_quotes = false;
        closed = true;
        end = i;
      }
      last_was_quote = c == '"';
      continue;
    }
    if (c == ' ') {
      // Blanks around an element are dropped (its end moves only with a character that is
      // not one), and those inside an unquoted element stay in it: "a ,b" is two elements and
      // "My Vault" one. A blank never ends the list, which would lose what follows it without a
      // word; after a closing quote only a separator may follow.
      continue;
    }
    if (separators.IndexOfChar(c) >= 0) {
      if (!started) {
        NBG_PARMS_RAISE(kClassName, kParmsErrEmptyListElement, 0, {path, m_lineNumber});
      }
      finish_element();
      continue;
    }
    if (started && closed) {
      NBG_PARMS_RAISE(kClassName, kParmsErrTextAfterQuote, 0, {path, m_lineNumber});
    }
    if (c == '"') {
      if (started) {
        NBG_PARMS_RAISE(kClassName, kParmsErrQuoteInValue, 0, {path, m_lineNumber});
      }
      started = true;
      quoted = true;
      in_quotes = true;
      first = i + 1;
      end = first;
      last_was_quote = true;
      continue;
    }
    if (!started) {
      started = true;
      first = i;
    }
    end = i + 1;
    last_was_quote = false;
  }
  m_quoted = last_was_quote;
}
