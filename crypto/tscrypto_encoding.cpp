#include "crypto/tscrypto_encoding.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int tscrypto_base64_encode(const unsigned char* data, size_t len, char* out, size_t out_size) {
  // Keeps the size arithmetic and OpenSSL's int length in range.
  if (len > static_cast<size_t>(INT_MAX - 5) / 4 * 3 || (data == nullptr && len != 0)) {
    return -1;
  }
  const size_t needed = len / 3 * 4 + 5;
  if (out == nullptr) {
    return static_cast<int>(needed);
  }
  if (out_size < needed) {
    return -1;
  }
  return EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), data, static_cast<int>(len));
}

int tscrypto_base64_decode_raw(const char* text, size_t len, unsigned char* out, size_t out_size) {
  if (len > static_cast<size_t>(INT_MAX - 4) / 3 * 4 || (text == nullptr && len != 0)) {
    return -1;
  }
  const size_t needed = len / 4 * 3 + 4;
  if (out == nullptr) {
    return static_cast<int>(needed);
  }
  if (out_size < needed) {
    return -2;
  }
  // OpenSSL's block decoder ignores white space around the text; its result counts a zero
  // byte for each "=", which we take off again so that callers get only the encoded data.
  size_t begin = 0;
  size_t end = len;
  while (begin < end && IsBlank(text[begin])) {
    ++begin;
  }
  while (end > begin && IsBlank(text[end - 1])) {
    --end;
  }
  size_t padding = 0;
  while (padding < 2 && end - begin > padding && text[end - 1 - padding] == '=') {
    ++padding;
  }
  if (std::memchr(text + begin, '=', end - begin - padding) != nullptr) {
    return -1;  // "=" only ends the text
  }
  int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text + begin),
                          static_cast<int>(end - begin));
  if (n <= 0) {
    return n == 0 ? 0 : -1;
  }
  return n - static_cast<int>(padding);
}

int tscrypto_base64_decode(const char* text, size_t len, unsigned char* out, size_t out_size) {
  return tscrypto_base64_decode_raw(text, len, out, out_size);
}

void tscrypto_hex_decode(const char* text, unsigned char* out, size_t count) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    return c - 87;
  };
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<unsigned char>(nibble(text[2 * i]) * 16 + nibble(text[2 * i + 1]));
  }
}
