// The enumeration name tables (rows in records/SNBGEnumNames.def): constant (code, name) rows in
// code order, looked up both ways.
//
//   const SNBGEnumName* row = SNBGProxyTypeNames::FindByName("socks5");   // code 1; null if none
//   int32_t code = 4;
//   const char* name = SNBGProxyTypeNames::NameByCode(&code);            // "NOPROXY"; null if none
//   const char* all = SNBGProxyTypeNames::NamesList();                   // "SOCKS4,...,NOPROXY"
//
// The tables are constant. NamesList joins the names once, on its first call (no lock: the first
// call happens while the session server's main thread builds the vault parameter schema), and
// returns the same text afterwards; it is never freed.
#ifndef RECORDS_SNBGENUMNAMES_H_
#define RECORDS_SNBGENUMNAMES_H_

#include <cstdint>
#include <span>

// The enumerations that records carry as 32-bit codes. Their codes are those of the name tables
// SNBGRuleEffectNames, SNBGRequestAccessDurationTypeNames and SNBGRequestActionTypeNames; the
// kinds of object behind a log entry's details have no names of their own.
enum EnumRuleEffect : int32_t {
  kRuleEffectDeny = 0,
  kRuleEffectAllow = 1,
  kRuleEffectObligations = 2,
};
enum EnumRequestAccessDurationType : int32_t {
  kRequestAccessSingle = 0,
  kRequestAccessMultiple = 1,
};
enum EnumRequestActionType : int32_t {
  kRequestActionReject = 0,
  kRequestActionConfirm = 1,
  kRequestActionNone = 2,
};
enum EnumLogInfoType : int32_t {};

struct SNBGEnumName {
  int32_t code;
  const char* name;
};

// One table: its rows and its joined-names cache.
class SNBGEnumNames {
 public:
  // The joined list must fit in this many characters.
  static constexpr size_t kNamesListRoom = 1024;

  constexpr explicit SNBGEnumNames(std::span<const SNBGEnumName> rows) : rows_(rows) {}

  const SNBGEnumName* First() const { return rows_.data(); }
  // The row after |row|; null after the last one (or for a row of another table).
  const SNBGEnumName* Next(const SNBGEnumName* row) const;
  int Count() const { return static_cast<int>(rows_.size()); }
  // The first row whose name equals |name| without regard to case; null when none does.
  const SNBGEnumName* FindByName(const char* name) const;
  // The name of the first row with the code *|code|; null when none has it.
  const char* NameByCode(const int32_t* code) const;
  // Every name in row order, joined with ",".
  const char* NamesList() const;

  // The two-argument forms of the helpers (table, key).
  static const SNBGEnumName* FindByName(const SNBGEnumNames& table, const char* name) {
    return table.FindByName(name);
  }
  static const char* NameByCode(const SNBGEnumNames& table, const int32_t* code) {
    return table.NameByCode(code);
  }

 private:
  std::span<const SNBGEnumName> rows_;
  mutable const char* names_list_ = nullptr;
};

// One class per table, with static forms of the operations.
#define NB_ENUM_TABLE(TABLE)                                                                     \
  struct TABLE {                                                                                 \
    static const SNBGEnumNames& Table();                                                         \
    static const SNBGEnumName* First() { return Table().First(); }                               \
    static const SNBGEnumName* Next(const SNBGEnumName* row) { return Table().Next(row); }       \
    static int Count() { return Table().Count(); }                                               \
    static const SNBGEnumName* FindByName(const char* name) { return Table().FindByName(name); } \
    static const char* NameByCode(const int32_t* code) { return Table().NameByCode(code); }      \
    static const char* NamesList() { return Table().NamesList(); }                               \
  };
#define NB_ENUM_NAME(TABLE, CODE, NAME)
#include "records/SNBGEnumNames.def"

#endif  // RECORDS_SNBGENUMNAMES_H_
