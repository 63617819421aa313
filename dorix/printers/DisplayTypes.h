// DisplayTypes: the display types 0..92 of the command table's output slots, as one constant
// table. A display type decides alone how a member is read (how many bytes, signed or not, a
// text, bytes, a vector of 16-bit numbers, the audit record around it) and how the value reads as
// text: a number, a time, YES or NO, a word for a value, a list of flag names.
//
//   const DisplayType& type = display_type_of(4);     // kTime, reads 8 signed bytes
//   if (type.rule == DisplayRule::kNone) { ...prints nothing... }
//
// The formatter (dorix/printers/FormatValue.h) applies the rows; the printer table check
// (dorix/printers/PrinterTableCheck.cpp) holds every output slot of the command table against
// the width and kind that its display type reads.
#ifndef DORIX_PRINTERS_DISPLAYTYPES_H_
#define DORIX_PRINTERS_DISPLAYTYPES_H_

#include <cstdint>
#include <span>
#include <string_view>

// What a display type reads of the value that its field hands over.
enum class DisplayRead : uint8_t {
  kNothing,  // prints nothing, or reads the field's record instead (the audit types)
  kS8,
  kU8,
  kS16,
  kU16,
  kS32,
  kU32,
  kS64,
  kString,        // a text
  kBytes20,       // the first 20 bytes of a byte buffer
  kShorts3,       // the first three elements of a vector of signed 16-bit numbers
  kCategoryList,  // a file category list (display type 83, the category formatter only)
};

enum class DisplayRule : uint8_t {
  kNone,              // no rule: the empty text
  kText,              // the text; "OEM" converts it to the console code page
  kTextAsIs,          // the text, never converted
  kFolderPath,        // the text less one trailing "\"; "OEM" converts it
  kUtf8Text,          // UTF-8 text converted to the local code page (and on, under "OEM")
  kDecimal,           // the number read, in decimal
  kMaskedDecimal,     // (value AND bits) in decimal, not shifted
  kTime,              // seconds since 1970: "--" below 1, else the local time; "RAW": the number
  kTimeMicroseconds,  // the same after dividing microseconds by 1,000,000 toward zero
  kYesIfNonZero,
  kNoIfNonZero,
  kYesIfBits,      // "YES" when one of |bits| is set, else "NO"
  kWords,          // the text of the first |names| entry that holds, else |otherwise|
  kFlagList,       // "(" the texts of every |names| entry that holds, joined by ",", ")"
  kCategoryType,   // "TEXT", "LIST", "NUMERIC" for 2, 3, 4, else nothing
  kHex20,          // nothing for 20 zero bytes, else 40 upper-case hex digits
  kInvalidReason,  // nothing for 0, else the request's invalid-reason text
  kVersion3,       // "%d.%02d.%03d" of the first three numbers
  kCharacter,      // the byte as one character
  kCategories,     // name, value separator, value, categories separator, per category
  // Members of the audit record around the field (an SNBGLogOutput), not of the value read.
  kAuditUser,
  kAuditMessage,
  kAuditPreviousLocation,
  kAuditTime,  // the record's 32-bit time: the time text with no "--" rule; "RAW": the number
  kAuditSafe,
  kAuditLocation,
  kAuditCode,
  kAuditRequestId,
  kAuditNote,
};

// One test of a word or flag rule: it holds when (value AND mask) == value_bits. The texts are
// views of literals, so a line appends them with their lengths.
struct NamedBits {
  uint32_t mask;
  uint32_t value_bits;
  std::string_view text;
};

struct DisplayType {
  int number;
  DisplayRule rule;
  DisplayRead read;
  uint32_t bits = 0;                   // kYesIfBits, kMaskedDecimal
  std::span<const NamedBits> names{};  // kWords, kFlagList, in testing and printing order
  std::string_view otherwise{};        // kWords: what every other value prints
};

inline constexpr int kDisplayTypeCount = 93;  // 0..92; any other number prints nothing

namespace display_type_detail {

constexpr NamedBits Bit(uint32_t bit, std::string_view text) { return {bit, bit, text}; }
constexpr NamedBits Is(int32_t value, std::string_view text) {
  return {0xFFFFFFFFu, static_cast<uint32_t>(value), text};
}

inline constexpr NamedBits kAccessMarkWords[] = {Bit(0x4, "New"), Bit(0x1, "Updated"),
                                                 Bit(0x2, "Viewed")};
inline constexpr NamedBits kOpenStateWords[] = {Is(0, "Closed"), Is(1, "Wait to be opened"),
                                                Is(2, "Open"), Is(-1, "Offline")};
inline constexpr NamedBits kUserTypeWords[] = {{0x101, 0x101, "EXTERNAL USER"},
                                               Bit(0x1, "USER"),
                                               {0x102, 0x102, "EXTERNAL GROUP"},
                                               Bit(0x2, "GROUP"),
                                               Bit(0x20, "MAP")};
inline constexpr NamedBits kRequestStatusWords[] = {Bit(0x1, "Waiting"), Bit(0x2, "Confirmed")};
inline constexpr NamedBits kAccessTypeWords[] = {Is(0, "Single"), Is(1, "Multiple")};
inline constexpr NamedBits kConfirmActionWords[] = {Is(1, "Confirm"), Is(0, "Reject"),
                                                    Is(2, "NOACTION")};
inline constexpr NamedBits kRequestOperationWords[] = {Bit(0x1, "OpenSafe"), Bit(0x2, "GetFile"),
                                                       Bit(0x4, "GetPassword")};
inline constexpr NamedBits kConfirmationTypeWords[] = {Bit(0x1, "None"), Bit(0x2, "Open safe"),
                                                       Bit(0x40, "Retrieve object"),
                                                       Bit(0x4, "Every action")};
inline constexpr NamedBits kValidationWords[] = {Bit(0x10, "VALID"), Bit(0x20, "INVALID")};
inline constexpr NamedBits kRuleEffectWords[] = {Bit(0x1, "ALLOW")};

inline constexpr NamedBits kSafePermissionFlags[] = {
    Bit(0x2, "Retrieve"),
    Bit(0x4, "Store"),
    Bit(0x8, "Delete"),
    Bit(0x10, "Administer"),
    Bit(0x20, "Supervise"),
    Bit(0x40, "Backup"),
    Bit(0x80, "Manage owners"),
    Bit(0x100, "Access no confirmation"),
    Bit(0x200, "Validate safe content"),
    Bit(0x400, "List"),
    Bit(0x800, "Use password"),
    Bit(0x1000, "Update object properties"),
    Bit(0x2000, "Initiate RKV change"),
    Bit(0x4000, "Initiate RKV change with manual password"),
    Bit(0x8000, "Create folder"),
    Bit(0x10000, "Delete folder"),
    Bit(0x20000, "Move from"),
    Bit(0x40000, "Move into"),
    Bit(0x80000, "View audit"),
    Bit(0x100000, "View permissions"),
    Bit(0x200000, "Events list"),
    Bit(0x400000, "Add events"),
    Bit(0x800000, "Create object"),
    Bit(0x1000000, "Unlock object"),
    Bit(0x2000000, "Rename object"),
};
inline constexpr NamedBits kNetworkAreaFlags[] = {
    Bit(0x1, "Internal Location"),          Bit(0x2, "External Location"),
    Bit(0x4, "Public Location (Internet)"), Bit(0x8, "Highly Secured Network Area"),
    Bit(0x10, "Secured Network Area"),      Bit(0x20, "Unsecured Network Area")};
inline constexpr NamedBits kUserAuthFlags[] = {
    Bit(0x2, "Safes Admin"),         Bit(0x1, "Users Admin"),       Bit(0x4, "Networks Admin"),
    Bit(0x8, "Rules Admin"),         Bit(0x10, "Categories Admin"), Bit(0x20, "Audit Admin"),
    Bit(0x200, "Backup Admin"),      Bit(0x400, "Restore Admin"),   Bit(0x800000, "Reset Password"),
    Bit(0x1000000, "Activate Users")};
inline constexpr NamedBits kUserAuthFlagsOld[] = {
    Bit(0x4, "Users Admin"),         Bit(0x40, "Rules Admin"),      Bit(0x200, "Audit Admin"),
    Bit(0x8000, "Backup Admin"),     Bit(0x10000, "Restore Admin"), Bit(0x800000, "Reset Password"),
    Bit(0x1000000, "Activate Users")};

constexpr DisplayType None(int n) { return {n, DisplayRule::kNone, DisplayRead::kNothing}; }
constexpr DisplayType Of(int n, DisplayRule rule, DisplayRead read) { return {n, rule, read}; }
constexpr DisplayType YesIf(int n, DisplayRead read, uint32_t bits) {
  return {n, DisplayRule::kYesIfBits, read, bits};
}
constexpr DisplayType Words(int n, DisplayRead read, std::span<const NamedBits> names,
                            std::string_view otherwise) {
  return {n, DisplayRule::kWords, read, 0, names, otherwise};
}
constexpr DisplayType Flags(int n, DisplayRead read, std::span<const NamedBits> names) {
  return {n, DisplayRule::kFlagList, read, 0, names};
}
constexpr DisplayType Audit(int n, DisplayRule rule) { return {n, rule, DisplayRead::kNothing}; }

using enum DisplayRead;
using enum DisplayRule;

// The table. The comment names one output that uses the type ("command" "output").
// clang-format off
inline constexpr DisplayType kDisplayTypes[kDisplayTypeCount] = {
    None(0),
    Of(1, kText, kString),                        // "FILESLIST" "NAME"
    Of(2, kDecimal, kS32),                      // "SAFEDETAILS" "DELAY"
    Of(3, kYesIfNonZero, kU8),                  // "FILESLIST" "DRAFT"
    Of(4, kTime, kS64),                         // "FILESLIST" "CREATIONDATE"
    Of(5, kDecimal, kS8),                       // "SAFEDETAILS" "FROMHOUR"
    Flags(6, kU32, kSafePermissionFlags),       // "SAFESLIST" "ACCESSLEVEL"
    Words(7, kU16, kAccessMarkWords, ""),       // "FINDFILES" "ACCESSED"
    Audit(8, kAuditUser),                       // "INSPECTSAFE" "USER"
    Audit(9, kAuditMessage),                    // "INSPECTSAFE" "ACTIVITY"
    Audit(10, kAuditPreviousLocation),          // "INSPECTFILE" "PREVIOUSLOCATION"
    Audit(11, kAuditTime),                      // "INSPECTSAFE" "TIME"
    Of(12, kYesIfNonZero, kU16),                // "OPENSAFE" "ACCESSED"
    Of(13, kDecimal, kS64),                     // "FILESLIST" "SIZE"
    Words(14, kS32, kOpenStateWords, ""),       // "OWNERSLIST" "OPENSTATE"
    Flags(15, kU16, kNetworkAreaFlags),         // "NETWORKAREASLIST" "SECURITYLEVEL"
    Of(16, kTextAsIs, kString),                   // no command
    Audit(17, kAuditSafe),                      // "INSPECTUSER" "SAFE"
    Audit(18, kAuditLocation),                  // "INSPECTUSER" "LOCATION"
    Of(19, kFolderPath, kString),                 // "FOLDERSLIST" "NAME"
    YesIf(20, kU32, 0x400),                     // "USERDETAILS" "DISABLED"
    YesIf(21, kU16, 0x0002),                    // "SAFESLIST" "VIRUSFREE"
    YesIf(22, kU32, 0x100),                     // "OWNERSLIST" "GATEWAYACCOUNT"
    {23, kMaskedDecimal, kU16, 0x3C0},          // "SAFEDETAILS" "SHAREOPTIONS"
    YesIf(24, kU32, 0x10),                      // "USERDETAILS" "FILECATEGORIESADMIN"
    YesIf(25, kU16, 0x0001),                    // "USERDETAILS" "PASSAUTH"
    YesIf(26, kU16, 0x0004),                    // "USERDETAILS" "PKIAUTH"
    YesIf(27, kU16, 0x0008),                    // "USERDETAILS" "SECUREIDAUTH"
    YesIf(28, kU16, 0x0080),                    // "USERDETAILS" "NTAUTH"
    YesIf(29, kU32, 0x2),                       // "USERDETAILS" "CHANGEPASSWORD"
    YesIf(30, kU32, 0x1),                       // "USERDETAILS" "PASSWORDNEVEREXPIRES"
    YesIf(31, kU32, 0x4),                       // "USERDETAILS" "LDAPUSER"
    YesIf(32, kU32, 0x40),                      // "USERDETAILS" "TEMPLATE"
    YesIf(33, kU16, 0x0080),                    // "USERDETAILS" "GWACCOUNT"
    None(34),
    YesIf(35, kU32, 0x10),                      // "OWNERSLIST" "READONLYBYDEFAULT"
    Of(36, kDecimal, kU32),                     // "LISTFILECATEGORIES" "CATEGORYID"
    Of(37, kCategoryType, kS32),                // "LISTSAFEFILECATEGORIES" "CATEGORYTYPE"
    YesIf(38, kU32, 0x4),                       // "LISTSAFEFILECATEGORIES" "CATEGORYREQUIRED"
    YesIf(39, kU32, 0x1),                       // "LISTSAFEFILECATEGORIES" "VAULTCATEGORY"
    Of(40, kDecimal, kS32),                     // "FILESLIST" "FILEID"
    None(41),
    None(42),
    None(43),
    YesIf(44, kU32, 0x8),                       // "OWNERSLIST" "GROUP"
    YesIf(45, kU16, 0x0010),                    // "SAFESLIST" "USEFILECATEGORIES"
    Of(46, kYesIfNonZero, kU32),                // "OPENSAFE" "STATUS"
    YesIf(47, kU16, 0x1000),                    // "SAFESLIST" "TEXTONLY"
    Of(48, kHex20, kBytes20),                   // "USERDETAILS" "FINGERPRINT"
    YesIf(49, kU32, 0x100),                     // "USERSLIST" "LDAPUSER"
    YesIf(50, kU32, 0x20),                      // "USERSLIST" "TEMPLATE"
    YesIf(51, kU32, 0x80),                      // "USERSLIST" "GWACCOUNT"
    YesIf(52, kU32, 0x400),                     // "USERSLIST" "DISABLED"
    Words(53, kU32, kUserTypeWords, "UNKNOWN"), // "USERSLIST" "TYPE"
    None(54),
    None(55),
    None(56),
    None(57),
    YesIf(58, kU16, 0x0100),                    // "USERDETAILS" "RADIUSAUTH"
    Of(59, kUtf8Text, kString),                   // "USERDETAILS" "DN"
    Audit(60, kAuditCode),                      // "INSPECTSAFE" "CODE"
    Audit(61, kAuditRequestId),                 // "INSPECTSAFE" "REQUESTID"
    Audit(62, kAuditNote),                      // "INSPECTSAFE" "REQUESTREASON"
    Words(63, kU32, kRequestStatusWords, "UNKNOWN"),     // "REQUESTSLIST" "STATUS"
    Words(64, kS32, kAccessTypeWords, "UNKNOWN"),        // "REQUESTSLIST" "ACCESSTYPE"
    Words(65, kS32, kConfirmActionWords, "UNKNOWN"),     // "REQUESTCONFIRMATIONSTATUS" "ACTION"
    Of(66, kInvalidReason, kU32),                        // "REQUESTSLIST" "INVALIDREASON"
    Words(67, kU32, kRequestOperationWords, "UNKNOWN"),  // "REQUESTSLIST" "OPERATION"
    YesIf(68, kU32, 0x2),                       // "REQUESTSLIST" "CONFIRMED"
    YesIf(69, kU16, 0x2000),                    // "SAFESLIST" "REQUIREREASON"
    YesIf(70, kU16, 0x8000),                    // "SAFESLIST" "ENFORCEEXCLUSIVEPASSWORDS"
    YesIf(71, kU16, 0x4000),                    // "SAFESLIST" "REQUIRECONTENTVALIDATION"
    YesIf(72, kU32, 0x20),                      // "USERDETAILS" "AUDITADMIN"
    YesIf(73, kU32, 0x200),                     // "USERDETAILS" "BACKUPADMIN"
    YesIf(74, kU32, 0x400),                     // "USERDETAILS" "RESTOREADMIN"
    // The member is the 16-bit Flags of a safe; every bit named lies in the low half.
    Words(75, kU16, kConfirmationTypeWords, ""),         // "SAFEDETAILS" "CONFIRMATIONTYPE"
    Flags(76, kU16, kAccessMarkWords),          // "SAFEDETAILS" "DEFAULTACCESSMARKS"
    YesIf(77, kU16, 0x0020),                    // "SAFESLIST" "READONLYBYDEFAULT"
    Of(78, kTimeMicroseconds, kS64),            // "RULESLIST" "RULECREATIONDATE"
    Of(79, kVersion3, kShorts3),                // "SAFEEVENTSLIST" "VERSION"
    Of(80, kCharacter, kU8),                    // no command
    Words(81, kU32, kValidationWords, "PENDING"),        // "FILESLIST" "VALIDATIONSTATUS"
    None(82),
    // Printed by the file category formatter; every other value prints nothing for it.
    Of(83, kCategories, kCategoryList),           // "FINDFILES" "FILECATEGORIES"
    Words(84, kU32, kRuleEffectWords, "DENY"),  // "RULESLIST" "EFFECT"
    Of(85, kNoIfNonZero, kU8),                  // "LOGON" "PASSWORDNEVEREXPIRES"
    Flags(86, kU32, kUserAuthFlags),            // "USERDETAILS" "USERAUTH"
    Flags(87, kU32, kUserAuthFlagsOld),         // no command
    YesIf(88, kU16, 0x0001),                    // "SAFESLIST" "SUPPORTOLAC"
    None(89),
    None(90),
    YesIf(91, kU32, 0x4000000),                 // "USERSLIST" "ENABLECOMPONENTMONITORING"
    Of(92, kTime, kS32),                        // "OWNERSLIST" "OPENDATE"
};
// clang-format on

constexpr bool NumberedInOrder() {
  for (int i = 0; i < kDisplayTypeCount; ++i) {
    if (kDisplayTypes[i].number != i) {
      return false;
    }
  }
  return true;
}
static_assert(NumberedInOrder(), "row i of the display type table must be display type i");

// 80 display types between 1 and 92 have a rule of the shared formatter; 83 belongs to the
// file category formatter alone.
constexpr int RuledCount() {
  int n = 0;
  for (const DisplayType& type : kDisplayTypes) {
    n += type.rule != DisplayRule::kNone && type.rule != DisplayRule::kCategories ? 1 : 0;
  }
  return n;
}
static_assert(RuledCount() == 80, "a display type row was lost or added");

inline constexpr DisplayType kNoDisplayType = None(-1);

}  // namespace display_type_detail

// The row of display type |number|; a row without a rule for numbers outside 0..92.
constexpr const DisplayType& display_type_of(int number) {
  if (number < 0 || number >= kDisplayTypeCount) {
    return display_type_detail::kNoDisplayType;
  }
  return display_type_detail::kDisplayTypes[number];
}

// How many bytes a number read takes; 0 for the reads that are not numbers.
constexpr uint32_t read_width(DisplayRead read) {
  switch (read) {
    case DisplayRead::kS8:
    case DisplayRead::kU8:
      return 1;
    case DisplayRead::kS16:
    case DisplayRead::kU16:
      return 2;
    case DisplayRead::kS32:
    case DisplayRead::kU32:
      return 4;
    case DisplayRead::kS64:
      return 8;
    case DisplayRead::kNothing:
    case DisplayRead::kString:
    case DisplayRead::kBytes20:
    case DisplayRead::kShorts3:
    case DisplayRead::kCategoryList:
      return 0;
  }
  return 0;
}

constexpr bool read_is_signed(DisplayRead read) {
  return read == DisplayRead::kS8 || read == DisplayRead::kS16 || read == DisplayRead::kS32 ||
         read == DisplayRead::kS64;
}

#endif  // DORIX_PRINTERS_DISPLAYTYPES_H_
