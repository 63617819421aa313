// What the generated record operations (records/SNBGRecord.h) do with each kind of member:
// copy, compare, reset, and how a member is written in the XML dump. One overload per member
// type; a member of a type that has none fails to compile, so a new kind is added here once.
//
// Equality follows the record conventions: numbers by value, MuscleString and destructablestring
// byte for byte, Stringic (and the vault path) without regard to case, local file-system paths as
// paths, Unicode texts by collation ignoring case, buffers and addresses by their own equality,
// lists by element pointers (never by content), fixed arrays element by element.
#ifndef RECORDS_SNBGRECORDMEMBERS_H_
#define RECORDS_SNBGRECORDMEMBERS_H_

#include <string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/util/CNBGBuffer.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"
#include "nimbrageneric/util/CNBGIP.h"

// Member flags of the record definitions (the FLAGS column).
inline constexpr unsigned kSnbgBriefOut = 0x01;   // left out of the dump in brief mode
inline constexpr unsigned kSnbgSecret = 0x02;     // dumped as "..."; must be a wiping type
inline constexpr unsigned kSnbgNoDump = 0x04;     // no line in the dump
inline constexpr unsigned kSnbgNoCompare = 0x08;  // left out of IsEqual
inline constexpr unsigned kSnbgNoReset = 0x10;    // Reset leaves it as it is
inline constexpr unsigned kSnbgNoCopy = 0x20;     // CopyFrom leaves it as it is
inline constexpr unsigned kSnbgResetTwin = 0x40;  // Reset also clears the Unicode twin
// A twin compared by its narrow half, then (IsEqualTo only, not IsEqual) by its Unicode half
// ignoring case; the getter is not used.
inline constexpr unsigned kSnbgNarrowThenUnicode = 0x80;
// Set by the constructor only; no standard operation touches it.
inline constexpr unsigned kSnbgInternal = kSnbgNoDump | kSnbgNoCompare | kSnbgNoReset | kSnbgNoCopy;

// N bytes held in place, as the block-transfer records carry digests, initialisation vectors
// and digest states: zeros at first, copied and compared over all N bytes, never dumped. Reset
// zeroes the first byte only; the others keep their value until a read writes all N again.
template <size_t N>
struct SNBGBytes {
  std::array<uint8_t, N> bytes{};
  std::span<uint8_t, N> Span() { return std::span<uint8_t, N>(bytes); }
};

// N bytes that hold a secret (a file key, a decrypted ticket field): as SNBGBytes, but Reset
// and the destructor overwrite all N bytes with zeros.
template <size_t N>
struct SNBGWipedBytes {
  SNBGWipedBytes() = default;
  SNBGWipedBytes(const SNBGWipedBytes&) = default;
  SNBGWipedBytes& operator=(const SNBGWipedBytes&) = default;
  ~SNBGWipedBytes() { Wipe(); }
  void Wipe() { explicit_bzero(bytes.data(), N); }
  std::span<uint8_t, N> Span() { return std::span<uint8_t, N>(bytes); }
  std::array<uint8_t, N> bytes{};
};

// The types that overwrite what they held before they let it go.
template <typename T>
inline constexpr bool kSnbgIsWipingType =
    std::is_same_v<T, destructablestring> || std::is_same_v<T, CNBGI18NDestructibleString> ||
    std::is_same_v<T, CNBGDestructableBuffer>;
template <size_t N>
inline constexpr bool kSnbgIsWipingType<SNBGWipedBytes<N>> = true;

// A version in four parts: major, minor, build and revision.
using SNBGVersionParts = std::array<uint16_t, 4>;

// The fixed arrays a reader fills element by element from an array field (four-part versions,
// vectors of ids, byte blocks), seen as a span of their elements.
template <typename T, size_t N>
std::span<T, N> SNBGArraySpan(std::array<T, N>& member) {
  return std::span<T, N>(member);
}
template <size_t N>
std::span<uint8_t, N> SNBGArraySpan(SNBGBytes<N>& member) {
  return member.Span();
}
template <size_t N>
std::span<uint8_t, N> SNBGArraySpan(SNBGWipedBytes<N>& member) {
  return member.Span();
}
template <typename M>
concept SNBGFixedArrayMember = requires(M& member) { SNBGArraySpan(member); };

// ---- copy ----
template <typename T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>
void SNBGCopyMember(T& to, const T& from) { to = from; }
inline void SNBGCopyMember(MuscleString& to, const MuscleString& from) { to.AssignRange(from); }
inline void SNBGCopyMember(CNBGI18NString& to, const CNBGI18NString& from) { to.Assign(from); }
inline void SNBGCopyMember(CNBGI18NDestructibleString& to, const CNBGI18NDestructibleString& from) {
  to.Assign(from);
}
inline void SNBGCopyMember(CNBGBuffer& to, const CNBGBuffer& from) { to.Assign(from); }
inline void SNBGCopyMember(CNBGDestructableBuffer& to, const CNBGDestructableBuffer& from) {
  to.Assign(from);
}
inline void SNBGCopyMember(CNBGIP& to, const CNBGIP& from) { to.Assign(from); }
template <typename T>
void SNBGCopyMember(std::vector<T>& to,
                    const std::vector<T>& from) requires(!std::is_pointer_v<T>) {
  to = from;
}
template <typename T, size_t N>
void SNBGCopyMember(std::array<T, N>& to, const std::array<T, N>& from) {
  to = from;
}
template <size_t N>
void SNBGCopyMember(SNBGBytes<N>& to, const SNBGBytes<N>& from) {
  to.bytes = from.bytes;
}
template <size_t N>
void SNBGCopyMember(SNBGWipedBytes<N>& to, const SNBGWipedBytes<N>& from) {
  to.bytes = from.bytes;
}

// ---- equality ----
template <typename T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>
bool SNBGEqualMember(const T& a, const T& b) { return a == b; }
inline bool SNBGEqualMember(const MuscleString& a, const MuscleString& b) { return a.Equals(b); }
inline bool SNBGEqualMember(const Stringic& a, const Stringic& b) { return a.EqualsNoCase(b); }
inline bool SNBGEqualMember(const CNBGWinFSFileName& a, const CNBGWinFSFileName& b) {
  return a.IsSamePath(b);
}
// The collation of the string class is not const; comparing changes no value.
inline bool SNBGEqualMember(const CNBGI18NString& a, const CNBGI18NString& b) {
  return const_cast<CNBGI18NString&>(a).Compare(b, /*ignoreCase=*/true, -1, 0) == 0;
}
inline bool SNBGEqualMember(const CNBGI18NDestructibleString& a,
                            const CNBGI18NDestructibleString& b) {
  return const_cast<CNBGI18NDestructibleString&>(a).Compare(b, true, -1, 0) == 0;
}
inline bool SNBGEqualMember(const CNBGBuffer& a, const CNBGBuffer& b) { return a.Equals(b); }
inline bool SNBGEqualMember(const CNBGDestructableBuffer& a, const CNBGDestructableBuffer& b) {
  return a.GetSize() == b.GetSize() && (a.GetSize() == 0 || a.ToVector() == b.ToVector());
}
inline bool SNBGEqualMember(const CNBGIP& a, const CNBGIP& b) { return a.Equals(b); }
template <typename T>
bool SNBGEqualMember(const std::vector<T>& a, const std::vector<T>& b) {
  return a == b;  // element pointers for lists of records, values for value lists
}
template <typename T, size_t N>
bool SNBGEqualMember(const std::array<T, N>& a, const std::array<T, N>& b) {
  return a == b;
}
template <size_t N>
bool SNBGEqualMember(const SNBGBytes<N>& a, const SNBGBytes<N>& b) {
  return a.bytes == b.bytes;
}
template <size_t N>
bool SNBGEqualMember(const SNBGWipedBytes<N>& a, const SNBGWipedBytes<N>& b) {
  return a.bytes == b.bytes;
}

// ---- reset: back to |def|, the member's default ----
template <typename T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>
void SNBGResetMember(T& member, const T& def) { member = def; }
inline void SNBGResetMember(MuscleString& member, const MuscleString& def) {
  member.AssignRange(def);
}
inline void SNBGResetMember(destructablestring& member, const destructablestring& def) {
  member.Wipe();
  if (def.Length() != 0) {
    member.AssignRange(def);
  }
}
inline void SNBGResetMember(CNBGI18NString& member, const CNBGI18NString& /*def*/) {
  member.Clear();
}
inline void SNBGResetMember(CNBGI18NDestructibleString& member,
                            const CNBGI18NDestructibleString& /*def*/) {
  member.Clear();
}
inline void SNBGResetMember(CNBGBuffer& member, const CNBGBuffer& /*def*/) {
  member.Assign(nullptr, 0);
}
inline void SNBGResetMember(CNBGDestructableBuffer& member, const CNBGDestructableBuffer& /*def*/) {
  member.Clear();
}
inline void SNBGResetMember(CNBGIP& member, const CNBGIP& /*def*/) { member.Clear(); }
template <typename T>
void SNBGResetMember(std::vector<T>& member,
                     const std::vector<T>& /*def*/) requires(!std::is_pointer_v<T>) {
  member.clear();
}
template <typename T, size_t N>
void SNBGResetMember(std::array<T, N>& member, const std::array<T, N>& /*def*/) {
  member.fill(T{});
}
template <size_t N>
void SNBGResetMember(SNBGBytes<N>& member, const SNBGBytes<N>& /*def*/) {
  member.bytes[0] = 0;
}
template <size_t N>
void SNBGResetMember(SNBGWipedBytes<N>& member, const SNBGWipedBytes<N>& /*def*/) {
  member.Wipe();
}

// ---- the default sort order of list elements (NB_DEFAULT_SORT) ----
inline bool SNBGSortLess(const Stringic& a, const Stringic& b) {
  return Stringic::CompareNoCase(a, b) < 0;
}
template <typename T>
requires std::is_arithmetic_v<T>
bool SNBGSortLess(const T& a, const T& b) { return a < b; }

// ---- lists of owned element records ----
template <typename E>
void SNBGListClear(std::vector<E*>& list) {
  for (E*& element : list) {
    delete element;
    element = nullptr;
  }
  list.clear();
}
// Deep copy: a new copy-constructed element per element of |from|, after the elements already
// there when |append| is set, else in place of them.
template <typename E>
void SNBGListCopy(std::vector<E*>& to, const std::vector<E*>& from, bool append) {
  if (&to == &from) {
    return;
  }
  if (!append) {
    SNBGListClear(to);
  }
  to.reserve(to.size() + from.size());
  for (const E* element : from) {
    to.push_back(element != nullptr ? new E(*element) : nullptr);
  }
}

// ---- the twin getter: the Unicode twin when it holds text, else the cache set from the
// narrow member's local-code-page text ----
template <typename U>
U& SNBGTwinGet(const MuscleString& narrow, U& twin, U& cache) {
  if (!twin.IsEmpty()) {
    return twin;
  }
  cache.AssignAscii(narrow.Cstr(), CNBGI18NString::kMaxSizeNotSet);
  return cache;
}

#endif  // RECORDS_SNBGRECORDMEMBERS_H_
