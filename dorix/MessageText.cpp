#include "dorix/MessageText.h"

void write_printable(std::string_view text, bool keep_line_ends,
                     const std::function<void(std::string_view)>& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto escape = [&](unsigned char byte) {
    const char shown[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    out(std::string_view(shown, sizeof shown));
  };
  size_t kept = 0;  // start of the run of bytes that are shown as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    const bool line_end = keep_line_ends && (c == '\n' || c == '\t');
    const bool control = (byte < 0x20 || byte == 0x7F) && !line_end;
    // A C1 control in UTF-8 (U+0080 to U+009F; U+009B starts a sequence like ESC "[").
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (!control && !c1) {
      continue;
    }
    if (i > kept) {
      out(text.substr(kept, i - kept));
    }
    escape(byte);
    if (c1) {
      escape(static_cast<unsigned char>(text[++i]));
    }
    kept = i + 1;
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
