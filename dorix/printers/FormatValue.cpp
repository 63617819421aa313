#include "dorix/printers/FormatValue.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>

#include "records/AuditActions.h"
#include "dorix/ExecutionContext.h"
#include "dorix/ExecutorTextServices.h"
#include "dorix/ParameterBlock.h"
#include "platform/nbos_text.h"
#include "platform/nbos_time.h"
#include "records/SNBGFileRecords.h"
#include "records/SNBGLogRecords.h"

namespace {

constexpr std::string_view kYes = "YES";
constexpr std::string_view kNo = "NO";
constexpr std::string_view kNoDate = "--";
// A file shows at most this many categories.
constexpr size_t kMaxPrintedCategories = 50;
// Audit kinds whose records carry the safe or a paired location in their info texts.
constexpr int kAuditKindSafeInInfo1 = 11;

uint64_t LowBits(uint64_t bits, uint32_t width) {
  return width >= 8 ? bits : bits & ((uint64_t{1} << (width * 8)) - 1);
}

int64_t SignExtend(uint64_t bits, uint32_t width) {
  if (width >= 8) {
    return static_cast<int64_t>(bits);
  }
  const uint64_t sign = uint64_t{1} << (width * 8 - 1);
  return static_cast<int64_t>((bits ^ sign) - sign);
}

// The low |width| bytes of the value, or nothing when it holds fewer.
std::optional<uint64_t> ReadBits(const FieldValue& value, uint32_t width) {
  switch (value.value_class) {
    case ValueClass::kNumber:
      if (width > value.width) {
        return std::nullopt;
      }
      return LowBits(value.bits, width);
    case ValueClass::kBytes:
    case ValueClass::kArray: {
      if (value.bytes.size() < width) {
        return std::nullopt;
      }
      uint64_t bits = 0;
      for (uint32_t i = 0; i < width; ++i) {
        bits |= uint64_t{value.bytes[i]} << (8 * i);  // the machine's order: little-endian
      }
      return bits;
    }
    case ValueClass::kNone:
    case ValueClass::kText:
    case ValueClass::kCategories:
      return std::nullopt;
  }
  return std::nullopt;
}

// A text, or the characters of a buffer up to its first zero byte.
std::optional<std::string_view> ReadText(const FieldValue& value) {
  if (value.value_class == ValueClass::kText) {
    return value.text;
  }
  if (value.value_class == ValueClass::kBytes) {
    std::string_view chars(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size());
    return chars.substr(0, chars.find('\0'));
  }
  return std::nullopt;
}

void AppendSigned(PrintedText& out, int64_t number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, static_cast<size_t>(result.ptr - digits));
}

void AppendUnsigned(PrintedText& out, uint64_t number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, static_cast<size_t>(result.ptr - digits));
}

void AppendTime(PrintedText& out, int64_t seconds, bool raw, bool dash_below_one) {
  if (raw) {
    AppendSigned(out, seconds);
  } else if (dash_below_one && seconds < 1) {
    out.append(kNoDate);
  } else {
    append_local_time_text(out, seconds);
  }
}

// The longest flag list of any display type: every name of its table, joined, in parentheses.
constexpr size_t LongestFlagList() {
  size_t longest = 0;
  for (int n = 0; n < kDisplayTypeCount; ++n) {
    const DisplayType& type = display_type_of(n);
    if (type.rule != DisplayRule::kFlagList) {
      continue;
    }
    size_t length = 2;  // the parentheses
    for (const NamedBits& name : type.names) {
      length += name.text.size() + 1;  // the name and a comma (one too many: room to spare)
    }
    longest = std::max(longest, length);
  }
  return longest;
}
constexpr size_t kFlagListRoom = LongestFlagList();

// The flag lists built last on this thread, by display type and bits: the records of one list
// mostly carry the same few masks (a safe's access level names up to 25 flags), so a line
// copies the text built for an earlier record instead of testing every name again. Flag names
// and the masks they name are no secrets.
struct FlagListMemo {
  const DisplayType* type = nullptr;
  uint64_t bits = 0;
  size_t length = 0;
  char text[kFlagListRoom] = {};
};
constexpr size_t kFlagListMemos = 4;
thread_local FlagListMemo t_flagLists[kFlagListMemos];
thread_local size_t t_flagListNext = 0;

// Builds the flag list of |bits| into |memo| (which holds the longest list of any type).
void BuildFlagList(FlagListMemo& memo, const DisplayType& type, uint64_t bits) {
  char* list = memo.text;
  size_t used = 0;
  list[used++] = '(';
  bool first = true;
  for (const NamedBits& name : type.names) {
    if ((bits & name.mask) == name.value_bits) {
      if (!first) {
        list[used++] = ',';
      }
      first = false;
      std::memcpy(list + used, name.text.data(), name.text.size());
      used += name.text.size();
    }
  }
  list[used++] = ')';
  memo.type = &type;
  memo.bits = bits;
  memo.length = used;
}

void AppendFlagList(PrintedText& out, const DisplayType& type, uint64_t bits) {
  for (const FlagListMemo& memo : t_flagLists) {
    if (memo.type == &type && memo.bits == bits) {
      out.append(memo.text, memo.length);
      return;
    }
  }
  FlagListMemo& memo = t_flagLists[t_flagListNext];
  t_flagListNext = (t_flagListNext + 1) % kFlagListMemos;
  BuildFlagList(memo, type, bits);
  out.append(memo.text, memo.length);
}

void AppendWord(PrintedText& out, const DisplayType& type, uint64_t bits) {
  for (const NamedBits& name : type.names) {
    if ((bits & name.mask) == name.value_bits) {
      out.append(name.text);
      return;
    }
  }
  out.append(type.otherwise);
}

void AppendFolderPath(PrintedText& out, std::string_view path, bool oem) {
  if (!path.empty() && path.back() == '\\') {
    path.remove_suffix(1);  // one only: "Root\Sub\\" keeps its second backslash
  }
  append_console_text(out, path, oem);
}

// The failures of the conversion print as the value, each with its line end.
void AppendUtf8Text(PrintedText& out, std::string_view utf8, bool oem) {
  const std::string text(utf8);  // zero-terminated for the conversion
  char msg[256] = {};
  const int needed = utf8_to_ansi_buffer(text.c_str(), nullptr, 0, msg, sizeof msg);
  if (needed < 0) {
    out += msg;
    out += '\n';
    return;
  }
  std::string ansi;
  try {
    ansi.resize(static_cast<size_t>(needed) + 1);
  } catch (const std::bad_alloc&) {
    out += "Failed to allocate memory for ascii buffer\n";
    return;
  }
  if (utf8_to_ansi_buffer(text.c_str(), ansi.data(), ansi.size(), msg, sizeof msg) < 0) {
    out += msg;
    out += '\n';
    return;
  }
  append_console_text(out, std::string_view(ansi.c_str()), oem);
}

void AppendHex20(PrintedText& out, const FieldValue& value) {
  constexpr size_t kFingerprintBytes = 20;
  if ((value.value_class != ValueClass::kBytes && value.value_class != ValueClass::kArray) ||
      value.bytes.size() < kFingerprintBytes) {
    return;  // an unfilled fingerprint has no 20 bytes to show
  }
  bool all_zero = true;
  for (size_t i = 0; i < kFingerprintBytes; ++i) {
    all_zero = all_zero && value.bytes[i] == 0;
  }
  if (all_zero) {
    return;
  }
  char hex[2 * kFingerprintBytes];
  nbos_bin_to_hex(value.bytes.data(), hex, kFingerprintBytes);
  out.append(hex, sizeof hex);
}

void AppendVersion3(PrintedText& out, const FieldValue& value) {
  if (value.value_class != ValueClass::kArray || value.element_width != 2 ||
      value.bytes.size() < 3 * 2) {
    return;
  }
  int part[3];
  for (int i = 0; i < 3; ++i) {
    const uint64_t bits = uint64_t{value.bytes[2 * i]} | uint64_t{value.bytes[2 * i + 1]} << 8;
    part[i] = static_cast<int>(SignExtend(bits, 2));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%d.%02d.%03d", part[0], part[1], part[2]);
  out += text;
}

const char* SeparatorParameter(const ExecutionContext* context, const char* name) {
  if (context == nullptr || context->parameters == nullptr) {
    return "";
  }
  const void* text = lookup_parameter(*context->parameters, name);
  return text != nullptr ? static_cast<const char*>(text) : "";
}

// Display type 83: name, value separator, value, categories separator for each of the first 50
// categories that have a name; the separators are the statement's parameters.
void AppendCategories(PrintedText& out, const FieldValue& value, const ExecutionContext* context) {
  if (value.value_class != ValueClass::kCategories || value.categories == nullptr) {
    return;
  }
  const auto& categories = value.categories->Categorys;
  const size_t count = std::min(categories.size(), kMaxPrintedCategories);
  for (size_t i = 0; i < count; ++i) {
    const SNBGFileCategory* category = categories[i];
    if (category == nullptr || category->NameNarrow.Length() == 0) {
      continue;
    }
    out += category->NameNarrow.Cstr();
    out += SeparatorParameter(context, "FILECATEGORYVALUESSEPARATOR");
    out += category->ValueNarrow.Cstr();
    out += SeparatorParameter(context, "FILECATEGORIESSEPARATOR");
  }
}

// The local-code-page text of an audit record's Unicode member; the string keeps the view.
std::string_view AsciiOf(const CNBGI18NString& text) {
  const char* ascii = const_cast<CNBGI18NString&>(text).GetAscii();
  return ascii != nullptr ? std::string_view(ascii) : std::string_view();
}

// The audit record around a field: its texts when the record is an audit log record, nothing for
// any other record and for a field without one.
std::optional<AuditRecordTexts> AuditRecordOf(const SNBGBase* record) {
  const auto* log = dynamic_cast<const SNBGLogOutput*>(record);
  if (log == nullptr) {
    return std::nullopt;
  }
  AuditRecordTexts texts;
  texts.user_name = AsciiOf(log->UserName);
  texts.message = AsciiOf(log->Msg);
  texts.info1 = AsciiOf(log->Info1);
  texts.info2 = AsciiOf(log->Info2);
  texts.safe_name = AsciiOf(log->SafeName);
  texts.note = AsciiOf(log->Note);
  texts.time = log->Time;
  texts.action_code = log->MsgCode;
  texts.request_id = log->RequestId;
  return texts;
}

}  // namespace

bool append_local_time_text(PrintedText& out, int64_t seconds) {
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm local {};
  if (nbos_localtime(seconds, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 ||
      local.tm_mon < 0 || local.tm_mon > 11) {
    return false;  // no date to format
  }
  char text[48];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d", kWeekdays[local.tm_wday],
                kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                1900 + local.tm_year);
  out += text;
  return true;
}

void append_console_text(PrintedText& out, std::string_view text, bool oem) {
  (void)oem;  // the console's code page is the local one: each byte maps to itself
  out.append(text.data(), text.size());
}

void append_audit_value(PrintedText& out, DisplayRule rule, const AuditRecordTexts& record,
                        bool raw) {
  switch (rule) {
    case DisplayRule::kAuditUser:
      out.append(record.user_name);
      break;
    case DisplayRule::kAuditMessage:
      out.append(record.message);
      break;
    case DisplayRule::kAuditPreviousLocation:
      out.append(record.info2);
      out += ' ';  // written in every case
      if (audit_action_is_kind7(record.action_code)) {
        out.append(record.info1);
      }
      break;
    case DisplayRule::kAuditTime:
      AppendTime(out, record.time, raw, /*dash_below_one=*/false);
      break;
    case DisplayRule::kAuditSafe:
      out.append(audit_action_kind(record.action_code) == kAuditKindSafeInInfo1 ? record.info1
                                                                                : record.safe_name);
      break;
    case DisplayRule::kAuditLocation:
      if (audit_action_kind(record.action_code) != kAuditKindSafeInInfo1) {
        out.append(record.info1);
      }
      break;
    case DisplayRule::kAuditCode:
      AppendSigned(out, record.action_code);
      break;
    case DisplayRule::kAuditRequestId:
      AppendSigned(out, record.request_id);
      break;
    case DisplayRule::kAuditNote:
      out.append(record.note);
      break;
    default:
      break;
  }
}

PrintedText format_field_value(const FieldValue& value, int display_type, bool raw, bool oem,
                               const SNBGBase* record, const ExecutionContext* context) {
  PrintedText out;
  append_field_value(out, value, display_type, raw, oem, record, context);
  return out;
}

void append_field_value(PrintedText& out, const FieldValue& value, int display_type, bool raw,
                        bool oem, const SNBGBase* record, const ExecutionContext* context) {
  const DisplayType& type = display_type_of(display_type);
  const uint32_t width = read_width(type.read);
  std::optional<uint64_t> bits;
  if (width > 0) {
    bits = ReadBits(value, width);
    if (!bits) {
      return;  // the value holds fewer bytes than the display type reads
    }
  }
  const int64_t number = bits ? SignExtend(*bits, width) : 0;
  switch (type.rule) {
    case DisplayRule::kNone:
      break;
    case DisplayRule::kText:
    case DisplayRule::kTextAsIs:
    case DisplayRule::kFolderPath:
    case DisplayRule::kUtf8Text: {
      const std::optional<std::string_view> text = ReadText(value);
      if (!text) {
        break;
      }
      if (type.rule == DisplayRule::kText) {
        append_console_text(out, *text, oem);
      } else if (type.rule == DisplayRule::kTextAsIs) {
        out.append(*text);
      } else if (type.rule == DisplayRule::kFolderPath) {
        AppendFolderPath(out, *text, oem);
      } else {
        AppendUtf8Text(out, *text, oem);
      }
      break;
    }
    case DisplayRule::kDecimal:
      if (read_is_signed(type.read)) {
        AppendSigned(out, number);
      } else {
        AppendUnsigned(out, *bits);
      }
      break;
    case DisplayRule::kMaskedDecimal:
      AppendUnsigned(out, *bits & type.bits);
      break;
    case DisplayRule::kTime:
      AppendTime(out, number, raw, /*dash_below_one=*/true);
      break;
    case DisplayRule::kTimeMicroseconds:
      AppendTime(out, nbos_usec_to_sec(number), raw, /*dash_below_one=*/true);
      break;
    case DisplayRule::kYesIfNonZero:
      out.append(*bits != 0 ? kYes : kNo);
      break;
    case DisplayRule::kNoIfNonZero:
      out.append(*bits != 0 ? kNo : kYes);
      break;
    case DisplayRule::kYesIfBits:
      out.append((*bits & type.bits) != 0 ? kYes : kNo);
      break;
    case DisplayRule::kWords:
      AppendWord(out, type, *bits);
      break;
    case DisplayRule::kFlagList:
      AppendFlagList(out, type, *bits);
      break;
    case DisplayRule::kCategoryType: {
      char text[16] = {};
      file_category_type_text(static_cast<int>(number), text, "");
      out += text;
      break;
    }
    case DisplayRule::kHex20:
      AppendHex20(out, value);
      break;
    case DisplayRule::kInvalidReason:
      if (*bits != 0) {
        char text[kInvalidReasonTextSize] = {};
        request_invalid_reason_text(static_cast<uint32_t>(*bits), 0, nullptr, nullptr, 1, text);
        text[kInvalidReasonTextSize - 1] = '\0';
        out += text;
      }
      break;
    case DisplayRule::kVersion3:
      AppendVersion3(out, value);
      break;
    case DisplayRule::kCharacter:
      out += static_cast<char>(*bits);
      break;
    case DisplayRule::kCategories:
      AppendCategories(out, value, context);
      break;
    case DisplayRule::kAuditUser:
    case DisplayRule::kAuditMessage:
    case DisplayRule::kAuditPreviousLocation:
    case DisplayRule::kAuditTime:
    case DisplayRule::kAuditSafe:
    case DisplayRule::kAuditLocation:
    case DisplayRule::kAuditCode:
    case DisplayRule::kAuditRequestId:
    case DisplayRule::kAuditNote:
      if (const std::optional<AuditRecordTexts> audit = AuditRecordOf(record)) {
        append_audit_value(out, type.rule, *audit, raw);
      }
      break;
  }
}
