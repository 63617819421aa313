#include "dorix/MessageText.h"

#include "nimbrageneric/strings/NBGUtf8Char.h"

void write_printable(std::string_view text, bool keep_line_ends,
                     const std::function<void(std::string_view)>& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto escape = [&](unsigned char byte) {
    const char shown[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    out(std::string_view(shown, sizeof shown));
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t kept = 0;  // start of the run of bytes that are shown as they are
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const unsigned char byte = bytes[i];
    const bool line_end = keep_line_ends && (c == '\n' || c == '\t');
    // A C1 control (U+0080 to U+009F; U+009B starts a sequence like ESC "[") goes whole, and
    // each byte that is not part of a well-formed character goes alone: a terminal would take
    // it for a C1 control, or for the start of a character that swallows what follows.
    const size_t n = NBGUtf8CharLength(bytes + i, text.size() - i);
    const bool control =
        ((byte < 0x20 || byte == 0x7F) && !line_end) || NBGUtf8IsC1Control(bytes + i, n);
    const size_t escaped = n == 0 ? 1 : control ? n : 0;
    if (escaped == 0) {
      i += n;
      continue;
    }
    if (i > kept) {
      out(text.substr(kept, i - kept));
    }
    for (size_t k = 0; k < escaped; ++k) {
      escape(bytes[i + k]);
    }
    i += escaped;
    kept = i;
  }
  if (text.size() > kept) {
    out(text.substr(kept));
  }
}

std::string printable_text(std::string_view text, bool keep_line_ends) {
  std::string shown;
  shown.reserve(text.size());
  write_printable(text, keep_line_ends, [&](std::string_view piece) { shown += piece; });
  return shown;
}
