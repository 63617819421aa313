// HexText: bytes as lower-case hexadecimal digits and back, the form in which the emulator keeps
// salts, verifiers and keys in its state files and catalogue.
//
//   const std::string text = HexText(salt.data(), salt.size());   // "00ff..."
//   std::vector<unsigned char> bytes;
//   if (!HexBytes(text, &bytes)) { ... }                           // odd length or not a digit
#ifndef EMULATOR_FRAME_HEXTEXT_H_
#define EMULATOR_FRAME_HEXTEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline std::string HexText(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

inline std::string HexText(const std::vector<unsigned char>& bytes) {
  return HexText(bytes.data(), bytes.size());
}

// The bytes that |text| spells, two digits (either case) a byte; false, with |*out| cleared,
// for an odd length or a character that is no digit.
inline bool HexBytes(std::string_view text, std::vector<unsigned char>* out) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  if (text.size() % 2 != 0) {
    return false;
  }
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) {
      out->clear();
      return false;
    }
    out->push_back(static_cast<unsigned char>((high << 4) | low));
  }
  return true;
}

#endif  // EMULATOR_FRAME_HEXTEXT_H_
