// Base64 (RFC 4648 standard alphabet, "=" padding, no line breaks) and hexadecimal.
//
//   int need = tscrypto_base64_encode(data, len, nullptr, 0);
//   std::string text(need, '\0');
//   int n = tscrypto_base64_encode(data, len, text.data(), text.size());  // -1 on failure
//   text.resize(n);
//
// Results are counts, not statuses: a negative count is a failure.
#ifndef CRYPTO_TSCRYPTO_ENCODING_H
#define CRYPTO_TSCRYPTO_ENCODING_H

#include <cstddef>

// With a null `out`: the size needed, len / 3 * 4 + 5. With an output smaller than that: -1.
// Otherwise the number of characters written, followed by a zero byte.
int tscrypto_base64_encode(const unsigned char* data, size_t len, char* out, size_t out_size);
// With a null `out`: the size needed, len / 4 * 3 + 4. With an output smaller than that: -2.
// Otherwise the number of decoded bytes (the "=" padding yields no byte), or -1 for text that
// is not Base64 (characters outside the alphabet, a length not a multiple of 4 after
// ignoring white space, misplaced padding).
int tscrypto_base64_decode_raw(const char* text, size_t len, unsigned char* out, size_t out_size);
// Same result as tscrypto_base64_decode_raw.
int tscrypto_base64_decode(const char* text, size_t len, unsigned char* out, size_t out_size);
// Decodes `count` bytes from 2 * count characters, high half first. Not validated: a decimal
// digit counts as its value, any other character as its lower-case code minus 87.
void tscrypto_hex_decode(const char* text, unsigned char* out, size_t count);

#endif  // CRYPTO_TSCRYPTO_ENCODING_H
