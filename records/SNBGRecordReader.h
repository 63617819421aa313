// The readers of the result records: one forward pass over the flat form of one decoded reply
// record, through the field objects of a reply record class built on the stack.
//
// A record's reader rows (NB_READER ... NB_READER_END in its definition) name every main field
// of the reply record class in its registration order, each with the member it fills (NB_READ,
// NB_READ_TWIN) or as read and dropped (NB_SKIP), so that the cursor stays in step. The reply
// record class lists its main fields, in registration order, in a static constexpr member
//
//   static constexpr auto MainFields() { return std::make_tuple(&C::m_A, &C::m_B, ...); }
//
// and the reader checks at compile time that its rows name exactly those fields in that order.
// NBVReplyOrderMatchesRegistration checks, at run time (in the tests), that MainFields is the
// order the reply record registers its main fields in.
//
// Conversions: an array field into a fixed array member of its element type and count; a
// scalar field into a number member (a bool member takes value != 0; a 32-bit
// time into a 64-bit member is sign-extended); a character-array field into a narrow text, or
// into an address (CNBGIP: the text is given to SetAddress; an empty text empties it); a
// Unicode field into a CNBGI18NString; a byte-array field into a buffer (all N bytes, zeros when
// the peer does not send the field). NB_READ_TWIN reads a Unicode field into the Unicode twin and
// then, when the records' UnicodeOnly switch is off, moves it into the narrow twin as
// local-code-page text cut to the field's size and empties the Unicode twin. A narrow text is cut
// at a character boundary, never inside a character. A field that the peer's version does not
// carry leaves its member 0 or empty and the cursor where it is.
//
// NB_READ_EMBED(MEMBER, REPLY) stands for a block of main fields that an embedded record reads
// with its own reader (built on REPLY): the block must be, kind for kind, the main fields of
// REPLY, in their order.
// Failures of the field readers (a flat entry past the end of the buffer: "GXRPT075E"; the
// Unicode layer's exceptions) pass to the caller; members read before keep their values.
//
// The definitions of a family's readers come from records/SNBGRecordReaders.inc, included where
// the reply record classes are visible.
#ifndef RECORDS_SNBGRECORDREADER_H_
#define RECORDS_SNBGRECORDREADER_H_

#include <string.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "nimbrageneric/util/CNBGBuffer.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"
#include "nimbrageneric/util/CNBGIP.h"
#include "records/SNBGCutName.h"
#include "records/SNBGRecordMembers.h"

struct SNBGReadBegin {};
template <auto Field, auto Member>
struct SNBGReadRow {
  static constexpr auto kField = Field;
};
template <auto Field, auto Narrow, auto Unicode>
struct SNBGReadTwinRow {
  static constexpr auto kField = Field;
};
template <auto Field>
struct SNBGSkipRow {
  static constexpr auto kField = Field;
};
template <auto Member, typename Reply>
struct SNBGReadEmbedRow {};

// The number of main fields a row stands for.
template <typename Row>
inline constexpr size_t kSnbgRowWidth = 1;
template <auto Member, typename Reply>
inline constexpr size_t kSnbgRowWidth<SNBGReadEmbedRow<Member, Reply>> =
    std::tuple_size_v<decltype(Reply::MainFields())>;

template <typename P>
struct SNBGMemberType;
template <typename C, typename M>
struct SNBGMemberType<M C::*> {
  using type = M;
};

template <typename A, typename B>
constexpr bool SNBGSameField(A a, B b) {
  if constexpr (std::is_same_v<A, B>) {
    return a == b;
  } else {
    return false;
  }
}

// True when |Row|, standing at main field |Offset| of |Reply|, names that field (an embedded
// block: fields of the same kinds as the block's reply, in its order).
template <typename Reply, size_t Offset, typename Row>
constexpr bool SNBGRowMatches() {
  constexpr auto order = Reply::MainFields();
  if constexpr (requires { Row::kField; }) {
    return SNBGSameField(std::get<Offset>(order), Row::kField);
  } else {
    return []<auto Member, typename Block>(SNBGReadEmbedRow<Member, Block>) {
      constexpr auto block = Block::MainFields();
      return [&]<size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<
                    typename SNBGMemberType<std::remove_cv_t<
                        std::tuple_element_t<Offset + I, std::remove_cv_t<decltype(order)>>>>::type,
                    typename SNBGMemberType<std::remove_cv_t<
                        std::tuple_element_t<I, std::remove_cv_t<decltype(block)>>>>::type> &&
                ... && true);
      }
      (std::make_index_sequence<std::tuple_size_v<decltype(block)>>{});
    }
    (Row{});
  }
}

// Where each row starts among the main fields.
template <typename... Rows>
constexpr std::array<size_t, sizeof...(Rows) + 1> SNBGRowStarts() {
  std::array<size_t, sizeof...(Rows) + 1> starts{};
  const size_t widths[] = {kSnbgRowWidth<Rows>..., 0};
  for (size_t i = 0; i < sizeof...(Rows); ++i) {
    starts[i + 1] = starts[i] + widths[i];
  }
  return starts;
}

// True when |Rows| name the main fields of |Reply|, all of them, in their order.
template <typename Reply, typename... Rows>
constexpr bool SNBGRowsFollowReply() {
  constexpr size_t kCount = std::tuple_size_v<decltype(Reply::MainFields())>;
  if constexpr ((kSnbgRowWidth<Rows> + ... + 0) != kCount) {
    return false;
  } else {
    return []<size_t... I>(std::index_sequence<I...>) {
      return (SNBGRowMatches<Reply, SNBGRowStarts<Rows...>()[I],
                             std::tuple_element_t<I, std::tuple<Rows...>>>() &&
              ... && true);
    }
    (std::index_sequence_for<Rows...>{});
  }
}

template <typename Field>
concept SNBGUnicodeField = requires(const Field& f, const BINVERSIONINFO* p,
                                    std::span<const uint8_t>& c, CNBGI18NString& s) {
  f.ReadFromOutputBuffer(p, c, s);
};
template <typename Field>
concept SNBGScalarField = requires(const Field& f, const BINVERSIONINFO* p,
                                   std::span<const uint8_t>& c) {
  f.ReadFromOutputBuffer(p, c);
};
template <typename Field>
concept SNBGTextField = requires(const Field& f, const BINVERSIONINFO* p,
                                 std::span<const uint8_t>& c) {
  { f.ReadFromBuffer(p, c) } -> std::convertible_to<const char*>;
};
template <typename Field>
concept SNBGElementArrayField =
    requires(const Field& f, const BINVERSIONINFO* p, std::span<const uint8_t>& c,
             std::span<typename Field::ElementType, Field::kCount> elements) {
  f.ReadFromBuffer(p, c, elements);
};
template <typename Field>
concept SNBGByteArrayField =
    requires(const Field& f, const BINVERSIONINFO* p, std::span<const uint8_t>& c,
             std::span<uint8_t, Field::kSizeInBytes> bytes) {
  f.ReadFromBuffer(p, c, bytes);
};

// The narrow text |chars| into |member|, at most |max_len| bytes, cut at a character boundary.
inline void SNBGAssignNarrow(MuscleString& member, const char* chars, uint32_t max_len) {
  member.AssignChars(chars, SNBGCutLength(chars, max_len));
}

template <typename Field, typename Member>
void SNBGReadField(const Field& field, Member& member, const BINVERSIONINFO* peer,
                   std::span<const uint8_t>& cursor) {
  if constexpr (SNBGFixedArrayMember<Member>) {
    static_assert(SNBGElementArrayField<Field>,
                  "a fixed array member is read from an array field of its element type");
    static_assert(decltype(SNBGArraySpan(member))::extent == Field::kCount,
                  "a fixed array member has as many elements as its field");
    field.ReadFromBuffer(peer, cursor, SNBGArraySpan(member));
  } else if constexpr (SNBGUnicodeField<Field>) {
    static_assert(std::is_base_of_v<CNBGI18NString, Member>,
                  "a Unicode field is read into a CNBGI18NString member");
    field.ReadFromOutputBuffer(peer, cursor, member);
  } else if constexpr (SNBGScalarField<Field>) {
    static_assert(std::is_arithmetic_v<Member> || std::is_enum_v<Member>,
                  "a scalar field is read into a number member");
    const auto value = field.ReadFromOutputBuffer(peer, cursor);
    if constexpr (std::is_same_v<Member, bool>) {
      member = value != 0;
    } else {
      member = static_cast<Member>(value);
    }
  } else if constexpr (SNBGTextField<Field> && std::is_base_of_v<CNBGIP, Member>) {
    // What SetAddress makes of a text that does not parse is the address's own business.
    const char* text = field.ReadFromBuffer(peer, cursor);
    if (text == nullptr || text[0] == '\0') {
      member.Clear();
    } else {
      member.SetAddress(text);
    }
  } else if constexpr (SNBGTextField<Field>) {
    static_assert(std::is_base_of_v<MuscleString, Member>,
                  "a character-array field is read into a narrow text or address member");
    SNBGAssignNarrow(member, field.ReadFromBuffer(peer, cursor),
                     static_cast<uint32_t>(field.GetNativeSize()));
  } else if constexpr (SNBGByteArrayField<Field>) {
    static_assert(std::is_base_of_v<CNBGBuffer, Member> ||
                      std::is_base_of_v<CNBGDestructableBuffer, Member>,
                  "a byte-array field is read into a buffer member");
    constexpr size_t kSize = Field::kSizeInBytes;
    uint8_t bytes[kSize];
    field.ReadFromBuffer(peer, cursor, std::span<uint8_t, kSize>(bytes));
    member.Assign(bytes, static_cast<uint32_t>(kSize));
    // Keys and tickets pass through here.
    explicit_bzero(bytes, kSize);
  } else {
    static_assert(sizeof(Field) == 0, "this field kind has no record reader yet");
  }
}

template <typename Field>
void SNBGSkipField(const Field& field, const BINVERSIONINFO* peer,
                   std::span<const uint8_t>& cursor) {
  if constexpr (SNBGUnicodeField<Field>) {
    CNBGI18NString dropped;
    field.ReadFromOutputBuffer(peer, cursor, dropped);
  } else if constexpr (SNBGScalarField<Field>) {
    static_cast<void>(field.ReadFromOutputBuffer(peer, cursor));
  } else if constexpr (SNBGTextField<Field>) {
    static_cast<void>(field.ReadFromBuffer(peer, cursor));
  } else if constexpr (SNBGByteArrayField<Field>) {
    uint8_t bytes[Field::kSizeInBytes];
    field.ReadFromBuffer(peer, cursor, std::span<uint8_t, Field::kSizeInBytes>(bytes));
    explicit_bzero(bytes, sizeof(bytes));
  } else {
    static_assert(sizeof(Field) == 0, "this field kind has no record reader yet");
  }
}

template <typename Reply, typename Record>
void SNBGApplyRow(SNBGReadBegin, const Reply&, Record&, const BINVERSIONINFO*,
                  std::span<const uint8_t>&) {}

template <auto Field, auto Member, typename Reply, typename Record>
void SNBGApplyRow(SNBGReadRow<Field, Member>, const Reply& reply, Record& record,
                  const BINVERSIONINFO* peer, std::span<const uint8_t>& cursor) {
  SNBGReadField(reply.*Field, record.*Member, peer, cursor);
}

template <auto Field, auto Narrow, auto Unicode, typename Reply, typename Record>
void SNBGApplyRow(SNBGReadTwinRow<Field, Narrow, Unicode>, const Reply& reply, Record& record,
                  const BINVERSIONINFO* peer, std::span<const uint8_t>& cursor) {
  static_assert(SNBGUnicodeField<std::remove_cvref_t<decltype(reply.*Field)>>,
                "a twin pair is read from a Unicode field");
  CNBGI18NString& unicode = record.*Unicode;
  if constexpr (requires(int& n) { (reply.*Field).PeekSevenBitEntry(peer, cursor, n); }) {
    // Seven-bit text in the serialised form is its own local form: it goes to the narrow twin
    // straight from the flat entry, without the Unicode twin in between.
    int n = 0;
    const char* plain = Record::UnicodeOnly() ? nullptr
                                              : (reply.*Field).PeekSevenBitEntry(peer, cursor, n);
    if (plain != nullptr) {
      SNBGAssignNarrow(record.*Narrow, plain, static_cast<uint32_t>(n < 0 ? 0 : n));
      unicode.Clear();
      return;
    }
  }
  const int n = (reply.*Field).ReadFromOutputBuffer(peer, cursor, unicode);
  if (!Record::UnicodeOnly()) {
    // 0 for a field the peer does not send, which empties the narrow twin.
    // Seven-bit text received as UTF-8 is its own local form: no conversion for it.
    const char* plain = unicode.PeekSevenBitText();
    SNBGAssignNarrow(record.*Narrow, plain != nullptr ? plain : unicode.GetAscii(),
                     static_cast<uint32_t>(n < 0 ? 0 : n));
    unicode.Clear();
  }
}

template <auto Member, typename Block, typename Reply, typename Record>
void SNBGApplyRow(SNBGReadEmbedRow<Member, Block>, const Reply&, Record& record,
                  const BINVERSIONINFO* peer, std::span<const uint8_t>& cursor) {
  (record.*Member).ReadFromOutput(peer, cursor);
}

template <auto Field, typename Reply, typename Record>
void SNBGApplyRow(SNBGSkipRow<Field>, const Reply& reply, Record&, const BINVERSIONINFO* peer,
                  std::span<const uint8_t>& cursor) {
  SNBGSkipField(reply.*Field, peer, cursor);
}

// Reads one reply record's flat entries at |cursor| into |record| and advances |cursor| past
// them; returns 0. Throws what the field readers throw. Hidden, with the layout it keeps per
// thread: exported, each of the 240 layouts' thread-local slot was looked up by name each time
// the session server's module was loaded.
template <typename Reply, typename Record, typename Begin, typename... Rows>
[[gnu::visibility("hidden")]] int SNBGRunReader(Record& record, const BINVERSIONINFO* peer,
                                               std::span<const uint8_t>& cursor) {
  static_assert(
      requires { Reply::MainFields(); },
      "a reply record read by a record lists its main fields in MainFields()");
  static_assert(SNBGRowsFollowReply<Reply, Rows...>(),
                "the reader rows must name every main field of the reply record, in its order");
  // The reply record is only the layout of the flat entries: its fields read straight into the
  // record's members and keep nothing. One per thread and reply type, built on first use, so
  // that a list does not build the layout (130 fields for a file entry) once per entry. It lives
  // on the heap: held in the thread's own storage, the layouts of every reply type (some 230
  // KB) would be allocated and zeroed for each thread of the session server as it starts.
  static thread_local std::unique_ptr<const Reply> t_reply;
  if (t_reply == nullptr) {
    t_reply = std::make_unique<const Reply>();
  }
  const Reply& reply = *t_reply;
  (SNBGApplyRow(Rows{}, reply, record, peer, cursor), ...);
  return 0;
}

// ReadFromOutput of a list record that reads its own elements: |count| elements, each
// default-constructed, read with its own reader and appended to |list| behind what it holds.
// When a reader throws, the element being read is deleted and |record| is Reset (so the list
// is empty), and the exception passes on.
template <typename Record, typename E>
int SNBGReadListElements(Record& record, std::vector<E*>& list, const BINVERSIONINFO* peer,
                         std::span<const uint8_t>& cursor, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<E> element = std::make_unique<E>();
    try {
      element->ReadFromOutput(peer, cursor);
    } catch (...) {
      element.reset();
      record.Reset();
      throw;
    }
    list.push_back(element.release());
  }
  return 0;
}

// True when |reply|'s main fields (those that are no older-version alternative) are registered
// in the order of Reply::MainFields().
template <typename Reply>
bool NBVReplyOrderMatchesRegistration(Reply& reply) {
  std::vector<const NBVOutputFieldBase*> registered;
  for (const NBVOutputFieldBase* field : reply.GetFields()) {
    if (field->GetReferencedField() == nullptr) {
      registered.push_back(field);
    }
  }
  std::vector<const NBVOutputFieldBase*> declared;
  std::apply([&](auto... member) { (declared.push_back(&(reply.*member)), ...); },
             Reply::MainFields());
  return registered == declared;
}

#endif  // RECORDS_SNBGRECORDREADER_H_
