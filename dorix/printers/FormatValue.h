// The value formatter: one body for every value type, driven by the display type table
// (dorix/printers/DisplayTypes.h).
//
//   PrintedText text = format_field_value(value, 4, raw, oem, record, context);
//
// What a display type prints lives in the table's row: a number in decimal, a time, YES or NO,
// a word for a value or a bit, a list of flag names, a text. Texts print whole, whatever their
// length. A value that the display type cannot read (fewer bytes than it reads, another kind of
// value, no value at all) prints the empty text, as does a display type without a rule.
#ifndef DORIX_PRINTERS_FORMATVALUE_H_
#define DORIX_PRINTERS_FORMATVALUE_H_

#include <cstdint>
#include <string_view>

#include "dorix/printers/DisplayTypes.h"
#include "dorix/printers/FieldValue.h"
#include "dorix/printers/PrintedText.h"

class SNBGBase;
struct ExecutionContext;

// The text of |value| for |display_type| under "RAW" (|raw|) and "OEM" (|oem|). The audit display
// types read |record| instead of |value|; display type 83 reads the statement's separator
// parameters through |context|; a null record or context makes them print nothing.
PrintedText format_field_value(const FieldValue& value, int display_type, bool raw, bool oem,
                               const SNBGBase* record, const ExecutionContext* context);
// The same text, appended to |out| (the formatter only appends: what |out| holds already
// changes nothing of what is added).
void append_field_value(PrintedText& out, const FieldValue& value, int display_type, bool raw,
                        bool oem, const SNBGBase* record, const ExecutionContext* context);

// Appends the local time of |seconds| since 1970 in the 24 characters of the C library's time
// text without its line end ("Wed Jan 02 02:03:55 1980"). false, and nothing appended, when the
// local-time conversion cannot represent the time.
bool append_local_time_text(PrintedText& out, int64_t seconds);

// Appends |text| as the console prints it: with |oem| converted from the local code page to the
// console's, byte for byte. Both are the local code page (UTF-8) here, so every byte maps to
// itself.
void append_console_text(PrintedText& out, std::string_view text, bool oem);

// What the audit display types print of an audit record: its texts in the local code page, its
// 32-bit time and action code and its request id.
struct AuditRecordTexts {
  std::string_view user_name;
  std::string_view message;  // the record's message data
  std::string_view info1;
  std::string_view info2;
  std::string_view safe_name;
  std::string_view note;
  int32_t time = 0;
  int32_t action_code = 0;
  int64_t request_id = 0;
};

// Appends what audit display type |rule| prints of |record|.
void append_audit_value(PrintedText& out, DisplayRule rule, const AuditRecordTexts& record,
                        bool raw);

#endif  // DORIX_PRINTERS_FORMATVALUE_H_
