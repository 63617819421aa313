// MagicTable: the compiled-in magic numbers that identify a file's type from its first bytes,
// and the matcher that runs them. The rows are in MagicTable.def.
//
//   std::string type;
//   if (MatchMagicTable(first_bytes, &type)) { ... }   // "GIF image data"
#ifndef SERVICES_CONTENTCHECK_MAGICTABLE_H_
#define SERVICES_CONTENTCHECK_MAGICTABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class MagicType : uint8_t { kByte, kBeShort, kLeShort, kBeLong, kString };

struct MagicEntry {
  int level;
  bool no_space;
  uint32_t offset;
  MagicType type;
  char relation;  // '=', '&' or '!'
  uint32_t value;
  uint32_t mask;
  std::string_view string;  // kString only
  uint32_t string_flags;    // kString only
  std::string_view description;
};

inline constexpr uint32_t kMagicCaseFold = 0x1;     // a lower-case letter also matches upper case
inline constexpr uint32_t kMagicCompactBlank = 0x2;  // a blank matches one or more blanks

namespace magictable_detail {
using enum MagicType;
inline constexpr MagicEntry kRows[] = {
#define NB_MAGIC_NUMBER(LEVEL, NO_SPACE, OFFSET, TYPE, RELATION, VALUE, MASK, DESCRIPTION) \
  {LEVEL, NO_SPACE, OFFSET, TYPE, RELATION, VALUE, MASK, {}, 0, DESCRIPTION},
#define NB_MAGIC_STRING(LEVEL, NO_SPACE, OFFSET, VALUE, FLAGS, DESCRIPTION) \
  {LEVEL, NO_SPACE, OFFSET, kString, '=', 0, 0, {VALUE, sizeof(VALUE) - 1}, FLAGS, DESCRIPTION},
#include "services/contentcheck/MagicTable.def"
};
}  // namespace magictable_detail

inline constexpr std::span<const MagicEntry> kMagicTable(magictable_detail::kRows);
static_assert(kMagicTable.size() == 49, "the table has 49 rows");
static_assert(kMagicTable[0].level == 0, "the table starts with a new test");

// The longest type text the type check keeps (the leading "~" included).
inline constexpr size_t kMaxTypeTextLength = 499;

// Runs the table over |data|: the description of the first matching level-0 row followed by those
// of its matching refinements (joined with a blank unless the row says otherwise) is appended to
// |*inout_type|, leaving out any piece that would make it longer than kMaxTypeTextLength.
// Returns whether a level-0 row matched.
bool MatchMagicTable(std::span<const uint8_t> data, std::string* inout_type);

#endif  // SERVICES_CONTENTCHECK_MAGICTABLE_H_
