// The writer of the records' XML dump: a diagnostic text form of result records that no command
// prints. The dump only appends to the caller's text.
//
//   MuscleString text;
//   uint64_t len = 0;
//   result.DumpXmlDefault(text, len);   // brief, lists unsorted
//
// Layout (\t one TAB, indentation IND = 2 x level TABs):
//   level 0:  separator line, "\t<Output Name=\"Error\">\n" ... "\t</Output>\n", separator line
//   level n:  IND "\t<Item Name=\"Error\" ItemNumber=\"3\">\n" ... IND "\t</Item>\n"
//   fields:   IND "\t\t<Fields>\n", IND "\t\t\t<Field Name=\"Rc\" Type=\"long\">0</Field>\n" ...,
//             IND "\t\t</Fields>\n"
//   lists:    IND "\t\t<List>\n" (IND "\t\t\t<!-- No X items. -->\n"), the elements one level
//             deeper, IND "\t\t</List> <!-- End of X list. Total: 0 -->\n"
// Texts are written as escaped UTF-8; secrets and buffers as "...".
#ifndef RECORDS_SNBGXMLDUMP_H_
#define RECORDS_SNBGXMLDUMP_H_

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "records/SNBGRecordMembers.h"

// The reason of the exception that a sort of a list without a default sort order throws.
inline constexpr const char kSnbgNoDefaultSortText[] =
    "Please define a \"DefaultSortFieldForUT\" for this SNBG if you want to sort by it for UT "
    "output";

// Throws CNBGExceptionAssertion with kSnbgNoDefaultSortText as its reason (code 0), so that the
// operation boundary records it as an internal error like any other failure of the framework.
[[noreturn]] void SNBGThrowNoDefaultSort();

// Record options (the OPTIONS column of a record definition).
inline constexpr unsigned kSnbgTimeTFull64 = 0x01;  // "time_t" dumped as the full 64-bit value
// A Fields block is written even when no member has a line in it.
inline constexpr unsigned kSnbgFieldsAlways = 0x02;

void SNBGXmlOpenItem(MuscleString& text, const char* record_name, int level, int item_number);
// Returns the text's length after the closing line.
uint32_t SNBGXmlCloseItem(MuscleString& text, int level);
void SNBGXmlOpenList(MuscleString& text, const char* list_name, uint64_t count, int level);
void SNBGXmlCloseList(MuscleString& text, const char* list_name, uint64_t count, int level);
void SNBGXmlOpenFields(MuscleString& text, int level);
void SNBGXmlCloseFields(MuscleString& text, int level);
// One member line with |value| written as it is.
void SNBGXmlFieldLine(MuscleString& text, int level, const char* name, const char* type,
                      const char* value);

// True when brief mode leaves the member out: marked so, or a time ("time_t", "TimeNG",
// "XTSTIME"), which differs from one run to the next.
bool SNBGXmlLeftOutInBrief(unsigned flags, const char* type);

// The member line of one member, its value formatted by its declared |type|:
//  "int64", "XTSTIME": signed 64-bit; "time_t": the low 32 bits, signed, unless the record's
//  options ask for the full value; other numbers by their width: 32 bits "%d" (so "long" and
//  "unsigned long" as well), 16 and 8 bits "%hd" after sign extension, bool 0 or 1;
//  "ProxyType", "ExternalAuthenticationTypes", "SecretFileTypes": the name of the code, or
//  nothing; texts escaped as UTF-8 (a narrow text taken as local-code-page text); buffers,
//  wiping strings and members flagged secret: "...".
void SNBGXmlMemberNumber(MuscleString& text, int level, const char* name, const char* type,
                         int64_t value, int width, unsigned options);
void SNBGXmlMemberText(MuscleString& text, int level, const char* name, const char* type,
                       const MuscleString& value, unsigned flags);
void SNBGXmlMemberText(MuscleString& text, int level, const char* name, const char* type,
                       CNBGI18NString& value, unsigned flags);
void SNBGXmlMemberIP(MuscleString& text, int level, const char* name, const char* type,
                     const CNBGIP& value, unsigned flags);
void SNBGXmlMemberMasked(MuscleString& text, int level, const char* name, const char* type);

template <typename T>
void SNBGXmlMember(MuscleString& text, int level, const char* name, const char* type, T& value,
                   unsigned flags, unsigned options) {
  if constexpr (kSnbgIsWipingType<T> || std::is_same_v<T, CNBGBuffer>) {
    SNBGXmlMemberMasked(text, level, name, type);
  } else if ((flags & kSnbgSecret) != 0) {
    SNBGXmlMemberMasked(text, level, name, type);
  } else if constexpr (std::is_same_v<T, bool>) {
    SNBGXmlMemberNumber(text, level, name, type, value ? 1 : 0, 2, options);
  } else if constexpr (std::is_enum_v<T>) {
    SNBGXmlMemberNumber(text, level, name, type, static_cast<int64_t>(value),
                        static_cast<int>(sizeof(T)), options);
  } else if constexpr (std::is_integral_v<T>) {
    // Signed reinterpretation of the stored bits at the member's width.
    using S = std::make_signed_t<T>;
    SNBGXmlMemberNumber(text, level, name, type, static_cast<int64_t>(static_cast<S>(value)),
                        static_cast<int>(sizeof(T)), options);
  } else if constexpr (std::is_same_v<T, CNBGIP>) {
    SNBGXmlMemberIP(text, level, name, type, value, flags);
  } else {
    SNBGXmlMemberText(text, level, name, type, value, flags);
  }
}

// The default sort order of list elements for sorted dumps: none, so any comparison throws
// (SNBGThrowNoDefaultSort).
// An element type with an order of its own gives itself a static member
// `bool DefaultSortLess(const E& a, const E& b)`.
template <typename E>
bool SNBGDefaultSortComparator(const E* a, const E* b) {
  if constexpr (requires { E::DefaultSortLess(*a, *b); }) {
    return E::DefaultSortLess(*a, *b);
  } else {
    SNBGThrowNoDefaultSort();
  }
}

// The list block of one list member: its element pointers copied (and sorted when asked; the
// record's own order never changes), each element dumped one level deeper with item numbers
// 1, 2, 3 ..., the same brief flag and lists unsorted.
template <typename E>
void SNBGXmlDumpList(MuscleString& text, uint64_t& out_len, int level, const char* list_name,
                     const std::vector<E*>& list, bool brief, bool sort_lists) {
  std::vector<E*> order(list);
  if (sort_lists && order.size() > 1) {
    std::sort(order.begin(), order.end(),
              [](const E* a, const E* b) { return SNBGDefaultSortComparator<E>(a, b); });
  }
  SNBGXmlOpenList(text, list_name, order.size(), level);
  int item = 0;
  for (E* element : order) {
    ++item;
    if (element != nullptr) {
      element->DumpXml(text, out_len, level + 1, item, brief, false);
    }
  }
  SNBGXmlCloseList(text, list_name, order.size(), level);
}

#endif  // RECORDS_SNBGXMLDUMP_H_
