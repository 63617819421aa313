// NBVOutputFieldCharStorage: what the character-array kinds (NBVOutputFieldCharArray,
// NBVOutputFieldFixedCharArray) show of their text to the older-version alternative bound to
// them (NBVOutputFieldFixedSizeCharArrayReference), and the bounded text helpers they share.
// The alternative reaches its main field only through this interface, so it never writes bytes
// into a main field of another kind (a Unicode string, a scalar):
//
//   if (auto* text = dynamic_cast<NBVOutputFieldCharStorage*>(main)) {
//     char* storage = text->GetTextStorage();        // GetTextCapacity() bytes
//     uint64_t flat_len = text->GetFlatEntrySize(3);  // its flat entry for a 3-character text
//   }
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDCHARSTORAGE_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDCHARSTORAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

class NBVOutputFieldBase;

class NBVOutputFieldCharStorage {
 public:
  virtual ~NBVOutputFieldCharStorage() = default;

  // The field's N bytes of text storage; the text ends at the first zero within them.
  virtual char* GetTextStorage() = 0;
  virtual const char* GetTextStorage() const = 0;
  // N: the storage's size in bytes, the terminator included.
  virtual uint64_t GetTextCapacity() const = 0;
  // The bytes that the field's flat-buffer entry takes for a text of |text_len| characters
  // (below N): the text and its terminator for the variable kind, N for the fixed kind.
  virtual uint64_t GetFlatEntrySize(uint64_t text_len) const = 0;
};

// The number of bytes before the first zero among the first |limit| bytes of |text|; |limit|
// when there is none. Reads nothing past |limit|.
inline size_t NBVBoundedTextLength(const void* text, size_t limit) {
  const void* zero = limit == 0 ? nullptr : std::memchr(text, 0, limit);
  return zero == nullptr
             ? limit
             : static_cast<size_t>(static_cast<const char*>(zero) - static_cast<const char*>(text));
}

// Writes |out_len| bytes at |out|: the first min(|text_len|, |out_len| - 1) bytes of |text|,
// then zero bytes; the last byte is always zero. |out_len| is at least 1.
inline void NBVCopyTextZeroPadded(char* out, size_t out_len, const void* text, size_t text_len) {
  const size_t copy = text_len < out_len - 1 ? text_len : out_len - 1;
  if (copy > 0) {
    std::memmove(out, text, copy);
  }
  std::memset(out + copy, 0, out_len - copy);
}

// Throws |field|'s NBVaultOutputDeserializationException (|code| "GXRPT075E" or "GXRPT076E")
// or, for "GXRPT073E", its NBVaultOutputSerializationException, naming the record and the field
// with |reason|; |class_name| is the kind's readable class name.
[[noreturn]] void NBVThrowCharFieldFailure(const NBVOutputFieldBase& field, const char* class_name,
                                           int32_t line, const char* code, const char* reason);

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDCHARSTORAGE_H_
