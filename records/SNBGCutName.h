// SNBGCutLength: where a text that must fit N bytes is cut, so that it never ends in a broken
// character. The readers of the records copy local-code-page text (UTF-8) into narrow members
// bounded by a reply field's size; the bound is moved back to the start of the character it
// would split.
//
//   name.AssignChars(text, SNBGCutLength(text, 4));   // "Ren\xC3\xA9" -> "Ren", not "Ren\xC3"
#ifndef RECORDS_SNBGCUTNAME_H_
#define RECORDS_SNBGCUTNAME_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// |max_len| when |chars| (null: empty) is no longer than that; else the largest length not above
// |max_len| that ends at a character boundary.
inline uint32_t SNBGCutLength(const char* chars, uint32_t max_len) {
  if (chars == nullptr || strnlen(chars, static_cast<size_t>(max_len) + 1) <= max_len) {
    return max_len;
  }
  // A UTF-8 continuation byte (10xxxxxx) right after the cut belongs to the character before it.
  while (max_len > 0 && (static_cast<uint8_t>(chars[max_len]) & 0xC0) == 0x80) {
    --max_len;
  }
  return max_len;
}

#endif  // RECORDS_SNBGCUTNAME_H_
