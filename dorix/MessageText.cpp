#include "dorix/MessageText.h"

std::string printable_text(std::string_view text, bool keep_line_ends) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool line_end = keep_line_ends && (c == '\n' || c == '\t');
    if ((byte < 0x20 || byte == 0x7F) && !line_end) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown;
}
