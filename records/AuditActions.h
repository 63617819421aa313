// AuditActions: the audit action table that the log readers use to unpack audit records.
//
//   int kind = audit_action_kind(record.MsgCode);        // 0..26; codes outside 0..1023 act as 299
//   if (audit_action_is_kind7(code)) { ... first half of a paired event ... }
//   const AuditActionText& text = audit_action_text(code);
//   for (int i = 0; i < text.id_count; ++i) { text.id_types[i] ... }   // AuditIdType values
//   const char* name = audit_action_name(code);          // "" when the code has no name
//
// The rows live in records/AuditActions.def; every lookup is a constant-time index into tables
// built at compile time, so the functions are safe to call from any thread.
#ifndef RECORDS_AUDITACTIONS_H_
#define RECORDS_AUDITACTIONS_H_

inline constexpr int kAuditActionCount = 1024;
inline constexpr int kAuditKindCount = 27;
// Codes outside 0..kAuditActionCount-1 are looked up as this code.
inline constexpr int kAuditFallbackAction = 299;
// Size of one entry of the action-name table, terminator included.
inline constexpr int kAuditActionNameSize = 100;
// An audit record carries at most five related object ids.
inline constexpr int kAuditMaxRelatedIds = 5;

// Type of a related object id of an audit record.
enum AuditIdType : int {
  kAuditIdUser = 0,
  kAuditIdSafe = 1,
  kAuditIdLocation = 2,
  kAuditIdFile = 3,
  kAuditIdRequest = 4,
  kAuditIdKind21Last = 5,  // the last id of a kind-21 action
  kAuditIdKind26Last = 6,  // the last id of a kind-26 action
};

// The entry of an action or of a kind: how its packed text is laid out and which ids come with it.
struct AuditActionText {
  const char* format;                 // e.g. "U=%s/S=%s/F=%s"
  int id_count;                       // 0..kAuditMaxRelatedIds
  int id_types[kAuditMaxRelatedIds];  // AuditIdType of each id; -1 past id_count
};

// Kind (0..26) of the action |code|.
int audit_action_kind(int code);
// Alert flag of the action |code|: non-zero when its records are alerts.
int audit_action_flag(int code);
// Whether the action |code| is the first (kind 7) or second (kind 8) half of a paired event.
bool audit_action_is_kind7(int code);
bool audit_action_is_kind8(int code);
// The action's own entry when it has one, else the entry of its kind.
const AuditActionText& audit_action_text(int code);
// The entry of kind |kind| (0..26); kind 0's entry for any other value.
const AuditActionText& audit_kind_text(int kind);
// Display name of the action |code| (at most kAuditActionNameSize - 1 characters); "" for a code
// outside 0..1023 or without a name. Never null.
const char* audit_action_name(int code);

#endif  // RECORDS_AUDITACTIONS_H_
