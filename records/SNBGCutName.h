// SNBGCutName<Base>: the narrow half of a name pair that a record reader fills from a Unicode
// reply field. The reader copies the local-code-page text bounded by the field's size in bytes;
// this type moves such a bound back to the start of the character it would split, so a name is
// never left with a broken character at its end (the local code page is UTF-8).
//
//   SNBGCutName<Stringic> name;
//   name.AssignChars("Ren\xC3\xA9", 4);   // "Ren", not "Ren\xC3"
#ifndef RECORDS_SNBGCUTNAME_H_
#define RECORDS_SNBGCUTNAME_H_

#include <cstdint>
#include <cstring>

template <typename Base>
class SNBGCutName : public Base {
 public:
  SNBGCutName() = default;
  SNBGCutName(const SNBGCutName& other) = default;
  SNBGCutName& operator=(const SNBGCutName& other) = default;
  using Base::operator=;

  // As the base's AssignChars, with |max_len| moved back to a character boundary when the text
  // is longer.
  int AssignChars(const char* chars, uint32_t max_len = Base::kNoLimit) {
    if (chars != nullptr && max_len != Base::kNoLimit) {
      const size_t length = strnlen(chars, static_cast<size_t>(max_len) + 1);
      if (length > max_len) {
        while (max_len > 0 && (static_cast<uint8_t>(chars[max_len]) & 0xC0) == 0x80) {
          --max_len;
        }
      }
    }
    return Base::AssignChars(chars, max_len);
  }
};

#endif  // RECORDS_SNBGCUTNAME_H_
