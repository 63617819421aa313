// MessageText: user text made fit to stand inside a message on a terminal.
//
//   error = "Unknown command " + printable_text(word) + ".";
//
// Control bytes (0x00-0x1F and 0x7F, and the C1 controls U+0080 to U+009F in UTF-8) and every
// byte that is not part of well-formed UTF-8 (a raw 0x9B, an overlong form, a surrogate, a cut
// character) are written as \xHH, so that a message can neither carry an escape sequence to the
// terminal nor end early at a NUL byte; every other byte is kept. With |keep_line_ends| line feeds and tabs stay as they
// are (a message of several lines).
#ifndef DORIX_MESSAGETEXT_H_
#define DORIX_MESSAGETEXT_H_

#include <functional>
#include <string>
#include <string_view>

[[nodiscard]] std::string printable_text(std::string_view text, bool keep_line_ends = false);

// The same text handed to |out| piece by piece, with no copy of the bytes it keeps (for a text
// that may be a secret): runs of |text| itself and the escapes between them.
void write_printable(std::string_view text, bool keep_line_ends,
                     const std::function<void(std::string_view)>& out);

#endif  // DORIX_MESSAGETEXT_H_
