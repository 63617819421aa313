#include "nimbrageneric/NimbraSedes/NBVServiceInParms.h"

#include <string.h>

#include <charconv>

namespace {

// Overwrites every byte of |text|'s block, not only its current length.
void WipeBlock(std::string& text) {
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

NBVServiceInParms::~NBVServiceInParms() { WipeBlock(text_); }

std::string& NBVServiceInParms::Reserve(int64_t n) {
  if (n > 0 && static_cast<uint64_t>(n) > text_.capacity()) {
    std::string larger;
    larger.reserve(static_cast<size_t>(n));
    larger.append(text_);
    WipeBlock(text_);
    text_.swap(larger);
  }
  return text_;
}

void NBVServiceInParms::Append(const char* bytes, size_t len) {
  if (len == 0) {
    return;
  }
  if (text_.size() + len > text_.capacity()) {
    const size_t doubled = text_.capacity() * 2;
    const size_t needed = text_.size() + len;
    Reserve(static_cast<int64_t>(doubled > needed ? doubled : needed));
  }
  text_.append(bytes, len);
}

void NBVServiceInParms::EndParm() {
  Append(separator_);
  ++count_;
}

void NBVServiceInParms::AddKeyword(int32_t keyword) {
  char number[NBVServiceInParms::kKeywordTextSize];
  KeywordText(keyword, number);
  Append(number);
  Append("=", 1);
}

void NBVServiceInParms::KeywordText(int32_t keyword, char (&out)[kKeywordTextSize]) {
  const std::to_chars_result end = std::to_chars(out, out + sizeof(out) - 1, keyword);
  *end.ptr = '\0';
}

void NBVServiceInParms::AddTextParm(int32_t keyword, const char* text) {
  AddKeyword(keyword);
  Append(text);
  EndParm();
}

void NBVServiceInParms::AddStringParm(int32_t keyword, const std::string& value) {
  AddKeyword(keyword);
  Append(value.data(), value.size());
  EndParm();
}

void NBVServiceInParms::AddBufferParm(int32_t keyword, const void* bytes, size_t len) {
  AddKeyword(keyword);
  if (bytes != nullptr) {
    Append(static_cast<const char*>(bytes), len);
  }
  EndParm();
}

void NBVServiceInParms::AddInt64Parm(int32_t keyword, int64_t value) {
  AddKeyword(keyword);
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
  Append(digits, static_cast<size_t>(end.ptr - digits));
  EndParm();
}

void NBVServiceInParms::AddOptionalInt64Parm(int32_t keyword, int64_t value, uint8_t present) {
  if (present != 0) {
    AddInt64Parm(keyword, value);
    return;
  }
  AddKeyword(keyword);
  EndParm();
}

void NBVServiceInParms::AddYesNoParm(int32_t keyword, int flag) {
  AddTextParm(keyword, flag != 0 ? "Y" : "N");
}

void NBVServiceInParms::AddWordPairParm(int32_t keyword, int32_t low, int32_t high) {
  const uint32_t bits =
      (static_cast<uint32_t>(high) & 0xFFFFu) << 16 | (static_cast<uint32_t>(low) & 0xFFFFu);
  AddInt64Parm(keyword, static_cast<int32_t>(bits));
}

void NBVServiceInParms::AddPairParm(int32_t keyword, const char* first, const char* second) {
  AddKeyword(keyword);
  Append(first);
  Append(&kPairSeparator, 1);
  Append(second);
  EndParm();
}
