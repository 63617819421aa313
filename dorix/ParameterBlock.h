// ParameterBlock: the parameters of one statement (up to 80: name, type, value).
//
// The parser adds each NAME=value as text (add_parameter); validation (validate_statement, see
// dorix/StatementDispatch.h) then gives each its table type and numeric value and adds the
// defaults of the parameters the statement left out. Executors and printers read it:
//
//   const char* folder = static_cast<const char*>(lookup_parameter(block, "FOLDER"));
//   const int32_t* port = static_cast<const int32_t*>(lookup_parameter(block, "PORT"));
//   const char* text = parameter_text(block, "PORT");   // every value also keeps its text
//
// The block is one fixed-size, trivially copyable record (it travels to the session server as
// its bytes) and holds no pointers. It may hold secrets: every owner of a block wipes it with
// wipe_parameter_block before the storage is released (ParsedStatement does so for the
// client's blocks; the channel for the copies in its request records).
#ifndef DORIX_PARAMETERBLOCK_H_
#define DORIX_PARAMETERBLOCK_H_

#include <cstdint>
#include <type_traits>

#include "dorix/CommandTable.h"

inline constexpr int kMaxStatementParameters = kMaxCommandParameters;
// Room for the texts of all values of one statement, terminating zeros included.
inline constexpr uint32_t kParameterTextSize = 16384;

struct StatementParameter {
  char name[40] = {};                           // upper case
  ParameterType type = ParameterType::kString;  // kString until validated
  int32_t secret = 0;        // 1 for a password, PIN or key: never shown in a message
  int32_t int_value = 0;     // kInt; kYesNo: 1 for YES, 0 for NO
  int64_t int64_value = 0;   // kInt64
  uint32_t text_offset = 0;  // the value's zero-terminated text inside ParameterBlock::text
  uint32_t text_len = 0;     // bytes, without the zero
};

struct ParameterBlock {
  int32_t count = 0;
  StatementParameter params[kMaxStatementParameters] = {};
  uint32_t text_used = 0;
  char text[kParameterTextSize] = {};
};
static_assert(std::is_trivially_copyable_v<ParameterBlock>,
              "the block travels to the session server as raw bytes");

// Zeroes what |block| holds (explicit_bzero, so the compiler keeps it): its used entries and
// its used text room, where every value lies; no parameters are left. The rest of a block is
// never written, so a block that started zeroed is then zero in every byte. A block whose
// counts are out of range is zeroed whole.
void wipe_parameter_block(ParameterBlock& block) noexcept;

// Makes |to| (zeroed beyond what it holds, as every block is) a copy of |from|, copying only the
// used entries and the used text room: the 16 KiB room of a statement is mostly unused.
void copy_parameter_block(const ParameterBlock& from, ParameterBlock& to) noexcept;

// Why add_parameter refused a parameter.
enum class AddParameterResult { kAdded, kTooMany, kNameTooLong, kNoRoom, kRepeated };

// Appends parameter |name| (upper-cased) with the value text |value| of |value_len| bytes, type
// kString; |secret| marks a value never to be shown. Refuses a 81st parameter, a name longer
// than 39 characters, a value that does not fit in the text room, and a repeated name.
[[nodiscard]] AddParameterResult add_parameter(ParameterBlock& block, const char* name,
                                               const char* value, uint32_t value_len, bool secret);

// Gives the existing parameter |param| of |block| the value text |value| of |value_len| bytes
// (its type and numeric value are left as they are). The new text goes behind the texts already
// held; the old one stays in the room unused. false, with the block unchanged, when it does not
// fit.
[[nodiscard]] bool replace_parameter_text(ParameterBlock& block, StatementParameter& param,
                                          const char* value, uint32_t value_len);

// The entry of parameter |name| (case-sensitive), or null.
[[nodiscard]] const StatementParameter* find_parameter(const ParameterBlock& block,
                                                       const char* name);
[[nodiscard]] StatementParameter* find_parameter(ParameterBlock& block, const char* name);

// The value of parameter |name| (case-sensitive), or null when the block has no such parameter:
// for kString, kDate and kEnum its zero-terminated text, for kInt and kYesNo an int32_t, for
// kInt64 an int64_t. Valid while the block lives and is not changed.
[[nodiscard]] const void* lookup_parameter(const ParameterBlock& block, const char* name);

// The zero-terminated text of parameter |name| whatever its type, or null.
[[nodiscard]] const char* parameter_text(const ParameterBlock& block, const char* name);
[[nodiscard]] const char* parameter_text(const ParameterBlock& block,
                                         const StatementParameter& param);

#endif  // DORIX_PARAMETERBLOCK_H_
