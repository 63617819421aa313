// OutputNameList: the output names one statement asks for, in the order of its output clause
// (then those that "ALL" adds), and the clause's flags.
//
//   OutputNameList list;
//   if (!add_output_name(list, "safename")) { ...the list is full: refuse the statement... }
//   if (flags.all && !expand_all_outputs(list, kCommandTable[index])) { ...too many names... }
//
// A statement that asks for more than 65 names is refused with a message rather than having
// names dropped without a word, so both calls say when a name did not fit.
#ifndef DORIX_OUTPUTNAMELIST_H_
#define DORIX_OUTPUTNAMELIST_H_

#include <cstdint>
#include <type_traits>

#include "dorix/CommandTable.h"

inline constexpr int kMaxOutputNames = 65;

struct OutputNameList {
  char names[kMaxOutputNames][40] = {};  // upper case, zero-terminated
  int32_t count = 0;
};
static_assert(std::is_trivially_copyable_v<OutputNameList>,
              "the list travels to the session server as raw bytes");

// The flags of an output clause. "ALL" may stand only first; "ENCLOSE", "OEM" and "RAW" change
// how the printers write the values.
struct OutputFlags {
  bool all = false;
  bool enclose = false;
  bool oem = false;
  bool raw = false;
};

// Copies |name| upper-cased into the next entry and counts it. false, and nothing added, when 65
// names are held already or the name is longer than 39 characters.
[[nodiscard]] bool add_output_name(OutputNameList& list, const char* name);

// Appends the output name of every slot of |entry|, in slot order, behind the names held. false
// when they do not all fit (the list then holds those that did).
[[nodiscard]] bool expand_all_outputs(OutputNameList& list, const CommandTableEntry& entry);

#endif  // DORIX_OUTPUTNAMELIST_H_
