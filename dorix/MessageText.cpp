#include "dorix/MessageText.h"

std::string printable_text(std::string_view text, bool keep_line_ends) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&](unsigned char byte) {
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0x0F];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    const bool line_end = keep_line_ends && (c == '\n' || c == '\t');
    if ((byte < 0x20 || byte == 0x7F) && !line_end) {
      escape(byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control in UTF-8 (U+0080 to U+009F; U+009B starts a sequence like ESC "[").
      escape(byte);
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      shown += c;
    }
  }
  return shown;
}
