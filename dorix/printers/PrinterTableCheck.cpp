// Holds the printers (dorix/printers/Printers.def) against the command table
// (dorix/CommandTable.def) at compile time; the file makes no code. For each printer and each
// command that prints with it (its NB_PRINTED_BY rows), over the command's output slots:
//   - the command is in the command table;
//   - every slot's member is registered by the printer or by an element printer it builds, so
//     a slot never silently prints nothing because of a misspelt key;
//   - every (member, display type) pair reads the member at its own width: a number display type
//     reads no more bytes than the member holds (fewer is the rule's choice: the low half of an
//     options word holds the bits a YES/NO output tests), a text type reads a text, 48 a byte
//     buffer, 79 a vector of 16-bit numbers, 83 a file category list;
//   - no slot names a member that its record flags as a secret, unless the printer registers it
//     with NB_PRINT_SECRET (the password that RETRIEVEPASSWORDOBJECT exists to print).
// "ALL" requests exactly the command's slots, so these hold for it too. A member type without a
// FieldTraits row, or a record family missing below, does not compile.
#include <string_view>
#include <type_traits>
#include <utility>

#include "dorix/printers/DisplayTypes.h"
#include "dorix/printers/FieldValue.h"
#include "dorix/printers/Printers.h"
#include "records/SNBGRecordMembers.h"

namespace {

// ---- which record members are secrets: the records' own flags ----
// Each pass stays right before its definition file, so include sorting is off here.
// clang-format off
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGFileBlockRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGFileRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGGroupRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGFindUserRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGLdapRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGLogRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGLogonResultRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGNotificationRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGRequestRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGRuleRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGSafeAreaRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGSafeResultRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGSessionRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGUserDetailsRecords.def"
#include "records/SNBGRecordRowUndef.inc"
#include "dorix/printers/SecretMembersPass.inc"
#include "records/SNBGProvisioningRecords.def"
#include "records/SNBGRecordRowUndef.inc"
// clang-format on

// ---- the output slots of the command table, flat: a command row, then its slots ----
struct SlotRow {
  const char* command;  // set on the row that opens a command
  const char* output;
  const char* member;
  int display_type;
};

#define NB_NO_DEFAULT nullptr
#define NB_COMMAND(NAME, EXECUTOR) {NAME, nullptr, nullptr, 0},
#define NB_PARAM(NAME, TYPE, MANDATORY, DEFAULT)
#define NB_ENUM_PARAM(NAME, MANDATORY, DEFAULT, WORDS)
#define NB_SESSION_PARAM(NAME)
#define NB_OUTPUT(NAME, MEMBER, DISPLAYTYPE) {nullptr, NAME, MEMBER, DISPLAYTYPE},
#define NB_END_COMMAND()
constexpr SlotRow kSlots[] = {
#include "dorix/CommandTable.def"
};
#undef NB_NO_DEFAULT
constexpr int kSlotRowCount = static_cast<int>(sizeof kSlots / sizeof kSlots[0]);

// ---- the printers' rows ----
enum class RowKind { kEnd, kCommand, kMember, kElements };

struct PrinterRow {
  RowKind kind = RowKind::kEnd;
  const char* text = nullptr;  // kCommand: the command; kMember: the key
  ValueShape shape{};
  bool secret = false;
  bool secret_allowed = false;
  const PrinterRow* elements = nullptr;  // kElements: the element printer's rows
};

template <typename Value>
constexpr PrinterRow MemberRow(const char* key, bool secret, bool secret_allowed) {
  return {RowKind::kMember, key,    FieldTraits<std::remove_cvref_t<Value>>::kShape, secret,
          secret_allowed,   nullptr};
}

template <typename Owner>
constexpr bool SecretIn(std::string_view member) {
  return IsSecretMember(static_cast<const std::remove_cvref_t<Owner>*>(nullptr), member);
}

template <typename Printer>
struct PrinterRows;

#define NB_PRINTER(NAME, RECORD) \
  template <>                    \
  struct PrinterRows<NAME> {     \
    using R = RECORD;            \
    static constexpr PrinterRow kRows[] = {
#define NB_PRINTED_BY(COMMAND) {RowKind::kCommand, COMMAND},
#define NB_PRINT(KEY, MEMBER) \
  MemberRow<decltype(std::declval<const R&>().MEMBER)>(KEY, SecretIn<R>(#MEMBER), false),
#define NB_PRINT_SECRET(KEY, MEMBER) \
  MemberRow<decltype(std::declval<const R&>().MEMBER)>(KEY, SecretIn<R>(#MEMBER), true),
#define NB_PRINT_EMBEDDED(KEY, EMBEDDED, MEMBER)                 \
  MemberRow<decltype(std::declval<const R&>().EMBEDDED.MEMBER)>( \
      KEY, SecretIn<decltype(std::declval<const R&>().EMBEDDED)>(#MEMBER), false),
#define NB_PRINT_VALUE(KEY, TYPE, COMPUTE) MemberRow<TYPE>(KEY, false, false),
#define NB_PRINT_ELEMENTS(LIST, PRINTER) \
  {RowKind::kElements, #LIST, {}, false, false, PrinterRows<PRINTER>::kRows},
#define NB_PRINTER_END() \
  PrinterRow {}          \
  }                      \
  ;                      \
  }                      \
  ;
#include "dorix/printers/Printers.def"

// ---- the checks ----
constexpr bool ReadsAtItsWidth(int display_type, const ValueShape& shape) {
  const DisplayType& type = display_type_of(display_type);
  switch (type.read) {
    case DisplayRead::kNothing:
      return true;  // prints nothing, or the audit record around the member
    case DisplayRead::kS8:
    case DisplayRead::kU8:
    case DisplayRead::kS16:
    case DisplayRead::kU16:
    case DisplayRead::kS32:
    case DisplayRead::kU32:
    case DisplayRead::kS64:
      return shape.value_class == ValueClass::kNumber && read_width(type.read) <= shape.width;
    case DisplayRead::kString:
      return shape.value_class == ValueClass::kText || shape.value_class == ValueClass::kBytes;
    case DisplayRead::kBytes20:
      return shape.value_class == ValueClass::kBytes;
    case DisplayRead::kShorts3:
      return shape.value_class == ValueClass::kArray && shape.element_width == 2;
    case DisplayRead::kCategoryList:
      return shape.value_class == ValueClass::kCategories;
  }
  return false;
}

constexpr int FindCommand(std::string_view name) {
  for (int i = 0; i < kSlotRowCount; ++i) {
    if (kSlots[i].command != nullptr && name == kSlots[i].command) {
      return i;
    }
  }
  return -1;
}

// The row that prints |key| in one printer: its first registration.
constexpr const PrinterRow* FirstRegistration(const PrinterRow* rows, std::string_view key) {
  for (const PrinterRow* row = rows; row->kind != RowKind::kEnd; ++row) {
    if (row->kind == RowKind::kMember && key == row->text) {
      return row;
    }
  }
  return nullptr;
}

// Whether some printer reachable from |rows| (itself, its element printers...) registers |key|.
constexpr bool Registers(const PrinterRow* rows, std::string_view key) {
  if (FirstRegistration(rows, key) != nullptr) {
    return true;
  }
  for (const PrinterRow* row = rows; row->kind != RowKind::kEnd; ++row) {
    if (row->kind == RowKind::kElements && Registers(row->elements, key)) {
      return true;
    }
  }
  return false;
}

// Whether every printer reachable from |rows| that prints |key| reads it well for the slot.
constexpr bool SlotFits(const PrinterRow* rows, std::string_view key, int display_type,
                        bool check_width) {
  if (const PrinterRow* row = FirstRegistration(rows, key)) {
    if (check_width && !ReadsAtItsWidth(display_type, row->shape)) {
      return false;
    }
    if (!check_width && row->secret && !row->secret_allowed) {
      return false;
    }
  }
  for (const PrinterRow* row = rows; row->kind != RowKind::kEnd; ++row) {
    if (row->kind == RowKind::kElements &&
        !SlotFits(row->elements, key, display_type, check_width)) {
      return false;
    }
  }
  return true;
}

enum class Check { kCommandsKnown, kSlotsRegistered, kWidths, kNoSecrets };

constexpr bool PrinterHolds(const PrinterRow* rows, Check check) {
  for (const PrinterRow* command = rows; command->kind != RowKind::kEnd; ++command) {
    if (command->kind != RowKind::kCommand) {
      continue;
    }
    const int begin = FindCommand(command->text);
    if (begin < 0) {
      if (check == Check::kCommandsKnown) {
        return false;
      }
      continue;
    }
    for (int i = begin + 1; i < kSlotRowCount && kSlots[i].command == nullptr; ++i) {
      const std::string_view member = kSlots[i].member;
      if (member.empty()) {
        continue;  // a slot that prints nothing
      }
      switch (check) {
        case Check::kCommandsKnown:
          break;
        case Check::kSlotsRegistered:
          if (!Registers(rows, member)) {
            return false;
          }
          break;
        case Check::kWidths:
          if (!SlotFits(rows, member, kSlots[i].display_type, true)) {
            return false;
          }
          break;
        case Check::kNoSecrets:
          if (!SlotFits(rows, member, kSlots[i].display_type, false)) {
            return false;
          }
          break;
      }
    }
  }
  return true;
}

#define NB_PRINTER(NAME, RECORD)                                                              \
  static_assert(PrinterHolds(PrinterRows<NAME>::kRows, Check::kCommandsKnown),                \
                #NAME ": an NB_PRINTED_BY row names a command that the command table lacks"); \
  static_assert(PrinterHolds(PrinterRows<NAME>::kRows, Check::kSlotsRegistered), #NAME        \
                ": an output slot of a command that prints with it names a member "           \
                "that neither it nor its element printers register");                         \
  static_assert(PrinterHolds(PrinterRows<NAME>::kRows, Check::kWidths), #NAME                 \
                ": an output slot's display type reads its member wider than the "            \
                "member, or as another kind of value");                                       \
  static_assert(PrinterHolds(PrinterRows<NAME>::kRows, Check::kNoSecrets), #NAME              \
                ": an output slot names a secret member; only NB_PRINT_SECRET rows may "      \
                "be printed");
#define NB_PRINTED_BY(COMMAND)
#define NB_PRINT(KEY, MEMBER)
#define NB_PRINT_SECRET(KEY, MEMBER)
#define NB_PRINT_EMBEDDED(KEY, EMBEDDED, MEMBER)
#define NB_PRINT_VALUE(KEY, TYPE, COMPUTE)
#define NB_PRINT_ELEMENTS(LIST, PRINTER)
#define NB_PRINTER_END()
#include "dorix/printers/Printers.def"

}  // namespace
