// The machinery of the reply-record tables: a family of reply record classes is written once as
// rows in a <Family>.def file, and the classes, their field registration order, their
// descriptors and their secret handling are expanded from it.
//
// Rows of a family table (every row ends with the field kind and its arguments, the minimum
// vault version first):
//
//   NBV_RECORD(CLASS, ID)                                   starts class CLASS, record type id ID,
//                                                           name text CLASS##Name
//   NBV_RECORD_ADAPTED(CLASS, ID)                           as NBV_RECORD, for a record that
//                                                           adapts its values to an older peer
//                                                           before it is written: the size pass
//                                                           calls CLASS::AdaptForPeer(peer),
//                                                           which the family .cpp defines
//   NBV_FIELD(MEMBER, "Name", SINCE, KIND, ARGS...)         member m_MEMBER of kind
//                                                           nbv_kind::KIND<SINCE, ARGS...>
//   NBV_SECRET(MEMBER, "Name", SINCE, KIND, ARGS...)        as NBV_FIELD; wiped when the record
//                                                           is destroyed (a Unicode text is held
//                                                           in a string that wipes its buffers)
//   NBV_PASSWORD(MEMBER, "Name", SINCE, KIND, ARGS...)      a secret text: SetMEMBER(text) and
//                                                           Serialize refuse, with "NBSVL018E",
//                                                           a text the field would cut
//   NBV_REFERENCE(MEMBER, MAIN, "Name", SINCE, KIND, ARGS...)  an older-version alternative of
//                                                           m_MAIN, listed right after it (newest
//                                                           first)
//   NBV_RECORD_END(CLASS)
//
// A family header declares its classes and a family .cpp defines them:
//
//   // NBVSafeRecords.h                              // NBVSafeRecords.cpp
//   #define NBV_RECORD_TABLE \                       #include "....NBVSafeRecords.h"
//     "nimbrageneric/NimbraSedes/NBVSafeRecords.def" #define NBV_RECORD_TABLE "...def"
//   #include "...NBVRecordTableClasses.h"           #include "...NBVRecordTableDefinitions.h"
//
// The classes are ordinary reply records (NBVOutputRecordBase.h): they read every vault
// version, and they write every version too, which is what the vault emulator does with them:
//
//   SafesListOutputNG safe;
//   safe.m_SafeName.SetElement("Payroll", 0);
//   uint64_t n = safe.SerializeRecord(&played_version, {});   // then the write pass
//
// GetDescriptor() lists the rows as written (NBVRecordDescriptor.h). Rows reusable by several
// records are blocks of rows in NBVSharedFieldBlocks.h.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVRECORDTABLE_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVRECORDTABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseType.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseTypeArray.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseTypeReference.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldCharArray.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldFixedCharArray.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldFixedSizeCharArrayReference.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldI18NString.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldI18NStringReference.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldNarrowReferenceToI18NString.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldTimeT32.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecord.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecordNames.h"
#include "nimbrageneric/NimbraSedes/NBVRecordDescriptor.h"
#include "nimbrageneric/NimbraSedes/NBVVersionConstants.h"

// The field kinds under the labels of the record tables, the minimum version first. Protocol
// `long` and `int` are int32_t, `short` int16_t, `__int64` int64_t, `char` int8_t.
namespace nbv_kind {

template <const BINVERSIONINFO& V, typename T>
using BaseType = NBVOutputFieldBaseType<T, V, 0>;
// "BaseType<...>, host order": little-endian on the wire.
template <const BINVERSIONINFO& V, typename T>
using HostBaseType = NBVOutputFieldBaseType<T, V, 1>;
template <const BINVERSIONINFO& V, typename T, typename MainT>
using BaseTypeReference = NBVOutputFieldBaseTypeReference<T, V, MainT>;
template <const BINVERSIONINFO& V, typename T, size_t N>
using BaseTypeArray = NBVOutputFieldBaseTypeArray<T, N, V>;
template <const BINVERSIONINFO& V>
using TimeT32 = NBVOutputFieldTimeT32<V, 0>;
template <const BINVERSIONINFO& V, size_t N>
using CharArray = NBVOutputFieldCharArray<N, V>;
template <const BINVERSIONINFO& V, size_t N>
using FixedCharArray = NBVOutputFieldFixedCharArray<N, V>;
template <const BINVERSIONINFO& V, size_t N>
using FixedSizeCharArrayReference = NBVOutputFieldFixedSizeCharArrayReference<N, V>;
template <const BINVERSIONINFO& V, int32_t N>
using I18NString = NBVOutputFieldI18NString<N, V>;
template <const BINVERSIONINFO& V, int32_t N>
using I18NStringReference = NBVOutputFieldI18NStringReference<N, V>;
template <const BINVERSIONINFO& V, int32_t N>
using CharArrayReferenceToI18NString = NBVOutputFieldCharArrayReferenceToI18NString<N, V>;
template <const BINVERSIONINFO& V, int32_t N>
using FixedSizeCharArrayReferenceToI18NString =
    NBVOutputFieldFixedSizeCharArrayReferenceToI18NString<N, V>;
template <const BINVERSIONINFO& V, int32_t N>
using ReferenceToI18NStringWithoutMinVersion =
    NBVOutputFieldReferenceToI18NStringWithoutMinVersion<N, V>;

}  // namespace nbv_kind

#define NBV_KIND_TYPE(SINCE, KIND, ...) nbv_kind::KIND<SINCE __VA_OPT__(, ) __VA_ARGS__>

// True when |id| is the record type id that the factory table gives |class_name|, or the
// factory table does not list the class (ids of 0 and below that their users build).
constexpr bool NBVFactoryIdAgrees(int32_t id, const char* class_name) {
  const auto same = [](const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    return *a == *b;
  };
  struct Row {
    int32_t id;
    const char* class_name;
  };
  constexpr Row kRows[] = {
#define NBV_OUTPUT_RECORD(ID, CLASS, NAME) {ID, #CLASS},
#include "nimbrageneric/NimbraSedes/NBVOutputRecordTypes.def"
  };
  for (const Row& row : kRows) {
    if (same(row.class_name, class_name)) {
      return row.id == id;
    }
  }
  return true;
}

// Overwrites the field's whole value storage with zeros (nothing for the reference kinds,
// which have none).
void NBVWipeFieldStorage(NBVOutputFieldBase& field);
// A Unicode text's storage is a string object, not bytes: it is cleared, which zeroes its
// characters (and, being destructible, every conversion buffer).
template <int32_t N, const BINVERSIONINFO& V, int32_t Destructible>
void NBVWipeFieldStorage(NBVOutputFieldI18NString<N, V, Destructible>& field) {
  static_assert(Destructible != 0, "a secret Unicode text is held in a destructible string");
  field.Value().Clear();
}

// The member type of a secret row: the row's kind, but a Unicode text in a destructible string.
template <typename Kind>
struct NBVSecretKind {
  using type = Kind;
};
template <int32_t N, const BINVERSIONINFO& V>
struct NBVSecretKind<NBVOutputFieldI18NString<N, V>> {
  using type = NBVOutputFieldI18NString<N, V, 1>;
};
template <typename Kind>
using NBVSecretKindT = typename NBVSecretKind<Kind>::type;

// |password| = |text| (null: empty); a text longer than the field holds (N - 1 bytes) is
// refused with NBVaultOutputSerializationException "NBSVL018E" instead of being cut, and the
// field is then left empty.
void NBVSetPasswordText(NBVOutputFieldCharStorage& password, const char* text);

// The size pass's check of a password main field of |record| for |peer|: the field of its group
// that goes on the wire (the main field, or the first alternative the peer receives) must hold
// the whole text; otherwise "NBSVL018E" with the number of bytes it would keep.
void NBVRefuseCutPassword(const NBVOutputRecordBase& record, NBVOutputFieldBase& password,
                          const BINVERSIONINFO* peer);

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVRECORDTABLE_H_
