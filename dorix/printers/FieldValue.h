// FieldValue and FieldTraits<T>: how a value field hands its member to the formatter.
//
//   FieldValue v = FieldTraits<int16_t>::View(file.FileAccessMarkFlags);  // a 2-byte number
//   constexpr ValueShape shape = FieldTraits<int16_t>::kShape;              // {kNumber, 2}
//
// Numbers travel as their value, read at the member's own width, together with that width, so a
// display type reads their low-order bytes (what reading the start of a little-endian member
// gives) and never a neighbouring member. Texts travel as their characters up to the first zero
// byte ("" for a string without text); buffers and vectors as their bytes and count. kShape is
// what the printer table check (dorix/printers/PrinterTableCheck.cpp) holds the command table's
// display types against.
#ifndef DORIX_PRINTERS_FIELDVALUE_H_
#define DORIX_PRINTERS_FIELDVALUE_H_

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/util/CNBGBuffer.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

struct SNBGFileCategoriesList;  // records/SNBGFileRecords.h

enum class ValueClass : uint8_t {
  kNone,        // nothing a display type can read
  kNumber,      // |bits|, |width| bytes wide
  kText,        // |text|
  kBytes,       // |bytes|: the data of a byte buffer
  kArray,       // |bytes|: the elements of a vector of numbers, |element_width| bytes each
  kCategories,  // |categories|
};

// What a member type hands over, known at compile time; the sizes of buffers and vectors are not.
struct ValueShape {
  ValueClass value_class = ValueClass::kNone;
  uint32_t width = 0;          // kNumber: the member's own width in bytes
  uint32_t element_width = 0;  // kArray
};

struct FieldValue {
  ValueClass value_class = ValueClass::kNone;
  uint32_t width = 0;
  // kNumber: the member's value; a signed member's is sign-extended to 64 bits.
  uint64_t bits = 0;
  std::string_view text;
  std::span<const uint8_t> bytes;
  uint32_t element_width = 0;
  const SNBGFileCategoriesList* categories = nullptr;
};

template <typename T, typename Enable = void>
struct FieldTraits;  // a member type without a row here cannot be registered

// Integers, Booleans and enumerations.
template <typename T>
struct FieldTraits<T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>> {
  static constexpr ValueShape kShape{ValueClass::kNumber, sizeof(T)};
  static FieldValue View(const T& member) {
    FieldValue value;
    value.value_class = ValueClass::kNumber;
    value.width = sizeof(T);
    if constexpr (std::is_enum_v<T>) {
      value.bits = static_cast<uint64_t>(static_cast<std::underlying_type_t<T>>(member));
    } else if constexpr (std::is_same_v<T, char>) {
      // A character is handed over as its sign-extended 32-bit copy: a 4-byte read sees the
      // sign-extended value, never the bytes that follow the member.
      value.width = 4;
      value.bits = static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(member)));
    } else {
      value.bits = static_cast<uint64_t>(member);
    }
    return value;
  }
};

// MuscleString and everything derived from it: Stringic, the file names, destructablestring.
// The text is read in place: a secret string is never copied into a string that does not wipe.
template <typename T>
struct FieldTraits<T, std::enable_if_t<std::is_base_of_v<MuscleString, T>>> {
  static constexpr ValueShape kShape{ValueClass::kText};
  static FieldValue View(const T& member) {
    FieldValue value;
    value.value_class = ValueClass::kText;
    value.text = std::string_view(member.Cstr());
    return value;
  }
};

// Unicode strings print in the local code page. The view that GetAscii fills belongs to the
// string and leaves its value as it was.
template <typename T>
struct FieldTraits<T, std::enable_if_t<std::is_base_of_v<CNBGI18NString, T>>> {
  static constexpr ValueShape kShape{ValueClass::kText};
  static FieldValue View(const T& member) {
    FieldValue value;
    value.value_class = ValueClass::kText;
    const char* ascii = const_cast<T&>(member).GetAscii();
    value.text = std::string_view(ascii != nullptr ? ascii : "");
    return value;
  }
};

// A buffer that holds no data (GetData would throw for it) hands over no bytes.
template <>
struct FieldTraits<CNBGBuffer> {
  static constexpr ValueShape kShape{ValueClass::kBytes};
  static FieldValue View(const CNBGBuffer& member) {
    FieldValue value;
    value.value_class = ValueClass::kBytes;
    if (member.GetLength() > 0) {
      value.bytes = std::span<const uint8_t>(member.GetData(), member.GetLength());
    }
    return value;
  }
};

// Only the bytes of the logical size are readable: a buffer never filled hands over none.
template <>
struct FieldTraits<CNBGDestructableBuffer> {
  static constexpr ValueShape kShape{ValueClass::kBytes};
  static FieldValue View(const CNBGDestructableBuffer& member) {
    FieldValue value;
    value.value_class = ValueClass::kBytes;
    if (member.GetData() != nullptr) {
      value.bytes = std::span<const uint8_t>(member.GetData(), member.GetSize());
    }
    return value;
  }
};

template <typename E>
struct FieldTraits<std::vector<E>,
                   std::enable_if_t<std::is_integral_v<E> && !std::is_same_v<E, bool>>> {
  static constexpr ValueShape kShape{ValueClass::kArray, 0, sizeof(E)};
  static FieldValue View(const std::vector<E>& member) {
    FieldValue value;
    value.value_class = ValueClass::kArray;
    value.element_width = sizeof(E);
    if (!member.empty()) {
      value.bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(member.data()),
                                             member.size() * sizeof(E));
    }
    return value;
  }
};

template <typename T>
struct FieldTraits<T, std::enable_if_t<std::is_same_v<T, SNBGFileCategoriesList>>> {
  static constexpr ValueShape kShape{ValueClass::kCategories};
  static FieldValue View(const T& member) {
    FieldValue value;
    value.value_class = ValueClass::kCategories;
    value.categories = &member;
    return value;
  }
};

#endif  // DORIX_PRINTERS_FIELDVALUE_H_
