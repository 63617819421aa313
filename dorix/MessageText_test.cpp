#include "dorix/MessageText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessageTextTest, ControlBytesAreEscapedEverythingElseKept) {
  const struct {
    std::string text;
    bool keep_line_ends;
    const char* shown;
  } kCases[] = {
      {"plain \"text\" caf\xC3\xA9", false, "plain \"text\" caf\xC3\xA9"},
      {"\x1B[2Jred", false, "\\x1B[2Jred"},
      {std::string("a\0b", 3), false, "a\\x00b"},
      {"del\x7F", false, "del\\x7F"},
      {"two\nlines\tand\r", false, "two\\x0Alines\\x09and\\x0D"},
      {"two\nlines\tand\r", true, "two\nlines\tand\\x0D"},
      // U+009B (CSI) in UTF-8 acts as ESC "[" on many terminals; U+00A0 and U+0080's
      // neighbours outside the C1 range are text.
      {"\xC2\x9B" "2Jx", false, "\\xC2\\x9B2Jx"},
      {"\xC2\x80\xC2\x9F\xC2\xA0\xC3\x9B", false, "\\xC2\\x80\\xC2\\x9F\xC2\xA0\xC3\x9B"},
      // Bytes that are not well-formed UTF-8 go one by one: a raw 8-bit CSI, a byte that
      // never leads, an overlong "/", a surrogate, a character cut short (at the end or before
      // a byte that does not continue it); the characters around them stay.
      {"cut \xC2", false, "cut \\xC2"},
      {"[\x9B]2J", false, "[\\x9B]2J"},
      {"\xFF\xFE", false, "\\xFF\\xFE"},
      {"a\xC0\xAF/", false, "a\\xC0\\xAF/"},
      {"\xED\xA0\x80\xE2\x82\xAC", false, "\\xED\\xA0\\x80\xE2\x82\xAC"},
      {"\xE2\x82z \xF0\x9F\x98\x80", false, "\\xE2\\x82z \xF0\x9F\x98\x80"},
      {"\xC2\x85next", true, "\\xC2\\x85next"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(printable_text(c.text, c.keep_line_ends), c.shown);
  }
}

}  // namespace
