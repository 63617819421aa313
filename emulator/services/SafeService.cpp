// The safe services, answered from the vault catalogue: opening and closing a safe, the safes
// list, one safe and its details, adding, updating, renaming and deleting safes, their owners
// and their folders. emulator/README.md says what each one answers.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/frame/HexText.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/SafePassword.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"

namespace {

// The longest safe name a vault takes (its records hold 29 bytes with the terminator).
constexpr size_t kSafeNameMax = 28;
// The safe options that a request sends as separate keywords, by their bits.
constexpr int64_t kOptionsVirusFree = 0x1002;
constexpr int64_t kOptionsCompress = 0x0004;
constexpr int64_t kOptionsForceCategories = 0x0010;
constexpr int64_t kOptionsReadOnlyDefault = 0x0020;
constexpr int64_t kOptionsShare = 0x03C0;
constexpr int64_t kOptionsDirectAccess = 0x0400;
constexpr int64_t kOptionsSafe = 0x0809;
constexpr int64_t kOptionsReason = 0x2000;
constexpr int64_t kOptionsValidation = 0x4000;
constexpr int64_t kOptionsLockPasswords = 0x8000;
// The access-mark bits of a safe's default marks (FlagsMask): new, updated and viewed files.
constexpr int64_t kAccessMarks = 0x0007;
// The owner option bit that the owners list shows as read-only by default.
constexpr int32_t kOwnerReadOnlyDefault = 0x10;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The request's safe name, refused when empty or too long for the vault's records.
std::string SafeNameOf(const ServiceCall& call, const char* keyword) {
  std::string name = RequestText(call, keyword);
  if (name.empty() || name.size() > kSafeNameMax) {
    throw ServiceRefusal{kEmuBadParameter, keyword};
  }
  return name;
}

// The columns of a listed safe, read by AppendSafeRow in this order: the safe and the caller's
// owner row (o).
#define EMU_SAFE_ROW_COLUMNS                                                                  \
  "s.id, s.name, s.location, s.options, s.max_size, s.last_updated, s.flags, o.permissions, " \
  "o.opened, o.open_date, o.expires, o.read_only_default "

// The safes' records already written, by their values (a list of unchanged safes asked again
// appends the same bytes).
WrittenRecords& WrittenSafes() {
  static WrittenRecords written;
  return written;
}

// Whole safes lists already answered, by the caller, the filters and the catalogue's stamp: a
// list asked again of a catalogue where no row has changed appends the same records. Lists of
// up to about 2,000 safes, so that what is kept stays within 16 MiB.
constexpr size_t kKeptSafesLists = 64;
constexpr size_t kKeptSafesListBytes = 256 * 1024;
WrittenRecords& WrittenSafesLists() {
  static WrittenRecords written(kKeptSafesLists, kKeptSafesListBytes);
  return written;
}

// Appends the safe of the row |q| is on (EMU_SAFE_ROW_COLUMNS), whose stored versions take
// |size| bytes.
void AppendSafeRow(const CatalogueStatement& q, int64_t size, const ServiceCall& call,
                   EntryReply* reply) {
  const std::string_view name = q.TextView(1);
  const std::string_view location = q.TextView(2);
  WrittenRecords::Key key("SafesListOutput", call.version);
  key.AddValue(name).AddValue(location);
  for (int column : {0, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
    key.AddValue(q.Int(column));
  }
  key.AddValue(size);
  if (WrittenSafes().AppendKept(key, reply)) {
    return;
  }
  const size_t from = reply->records.size();
  const uint32_t count = reply->record_count;
  SafesListOutputNG safe;
  safe.m_SafeName.SetElement(std::string(name).c_str(), 0);
  safe.m_AccessLevel.SetValue(static_cast<int32_t>(q.Int(7)));
  safe.m_Opened.SetValue(static_cast<int32_t>(q.Int(8)));
  safe.m_OpenDate.SetValue(static_cast<int32_t>(q.Int(9)));
  safe.m_LastUsed.SetValue(static_cast<int32_t>(q.Int(9)));
  safe.m_CurrSafeSize.SetValue(size);
  safe.m_SafeOptions.SetValue(static_cast<uint32_t>(q.Int(3)));
  safe.m_Expdt.SetValue(static_cast<int32_t>(q.Int(10)));
  safe.m_OwnerOptions.SetValue(q.Int(11) != 0 ? kOwnerReadOnlyDefault : 0);
  safe.m_MaxSafeSize.SetValue(static_cast<int32_t>(q.Int(4)));
  safe.m_i18nLocation.Value().AssignUTF8(std::string(location).c_str());
  safe.m_i64SafeObjectId.SetValue(q.Int(0));
  safe.m_xtLastUpdated.SetValue(q.Int(5));
  safe.m_Flags.SetValue(static_cast<int16_t>(q.Int(6)));
  AppendReplyRecord(safe, call.version, reply);
  WrittenSafes().Keep(key, *reply, from, count);
}

void AppendSafe(CatalogueTransaction& t, int64_t safe_id, const CatalogueCaller& caller,
                const ServiceCall& call, EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT " EMU_SAFE_ROW_COLUMNS
      "FROM safes s JOIN owners o ON o.safe_id = s.id WHERE s.id = ?1 AND o.user_id = ?2");
  q.Bind(1, safe_id).Bind(2, caller.id);
  if (!q.Step()) {
    return;
  }
  CatalogueStatement size = t.Prepare(
      "SELECT COALESCE(SUM(v.size), 0) FROM files f JOIN file_versions v ON v.file_id = f.id "
      "WHERE f.safe_id = ?1");
  size.Bind(1, safe_id);
  AppendSafeRow(q, size.Step() ? size.Int(0) : 0, call, reply);
}

void AppendSafeDetails(CatalogueTransaction& t, int64_t safe_id, const ServiceCall& call,
                       EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT description, delay, log_retention, key_type, flags, max_size, from_hour, to_hour, "
      "daily_versions, monthly_versions, yearly_versions, security_level, options, "
      "objects_retention, confirmers, location, request_retention, max_file_size, "
      "allowed_file_types, created_by, created, confirmed_versions_retention, "
      "(SELECT COALESCE(SUM(v.size), 0) FROM files f JOIN file_versions v ON v.file_id = f.id "
      " WHERE f.safe_id = safes.id), access_marks "
      "FROM safes WHERE id = ?1");
  q.Bind(1, safe_id);
  if (!q.Step()) {
    return;
  }
  SafeDetailsOutputNG d;
  d.m_SafeDesc.Value().AssignUTF8(q.Text(0).c_str());
  d.m_SafeDelay.SetValue(static_cast<int32_t>(q.Int(1)));
  d.m_SafeLogRetPd.SetValue(static_cast<int32_t>(q.Int(2)));
  d.m_SafeKeyType.SetValue(static_cast<int32_t>(q.Int(3)));
  d.m_Flags.SetValue(static_cast<int16_t>(q.Int(4)));
  d.m_MaxSafeSize.SetValue(static_cast<int32_t>(q.Int(5)));
  d.m_FromHour.SetValue(static_cast<int8_t>(q.Int(6)));
  d.m_ToHour.SetValue(static_cast<int8_t>(q.Int(7)));
  d.m_DailyVersions.SetValue(static_cast<int8_t>(q.Int(8)));
  d.m_MonthlyVersions.SetValue(static_cast<int8_t>(q.Int(9)));
  d.m_YearlyVersions.SetValue(static_cast<int8_t>(q.Int(10)));
  d.m_WSSecurityLevel.SetValue(static_cast<int16_t>(q.Int(11)));
  d.m_Options.SetValue(static_cast<uint32_t>(q.Int(12)));
  d.m_SafeObjectsRetPd.SetValue(static_cast<int32_t>(q.Int(13)));
  d.m_ConfirmSupervisorsCount.SetValue(static_cast<uint32_t>(q.Int(14)));
  d.m_i18nLocation.Value().AssignUTF8(q.Text(15).c_str());
  d.m_lRequestRetentionPeriod.SetValue(static_cast<int32_t>(q.Int(16)));
  d.m_i64MaxFileSize.SetValue(q.Int(17));
  d.m_i18nAllowedFileTypes.Value().AssignUTF8(q.Text(18).c_str());
  d.m_i18nCreatedBy.Value().AssignUTF8(q.Text(19).c_str());
  // A safe's quota is its creator's: the requests carry no other quota owner.
  d.m_i18nQuotaOwner.Value().AssignUTF8(q.Text(19).c_str());
  d.m_DefaultDisplayAccessFlagsMask.SetValue(static_cast<uint16_t>(q.Int(23)));
  d.m_CreationDate.SetValue(static_cast<int32_t>(q.Int(20)));
  d.m_iConfirmedVersionsRetentionCount.SetValue(static_cast<int32_t>(q.Int(21)));
  d.m_CurrSafeSize.SetValue(q.Int(22));
  AppendReplyRecord(d, call.version, reply);
}

void AppendOwner(CatalogueTransaction& t, int64_t safe_id, int64_t user_id, const ServiceCall& call,
                 EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT s.name, u.name, o.permissions, o.opened, o.open_date, o.expires, "
      "o.read_only_default, o.active_from FROM owners o JOIN safes s ON s.id = o.safe_id "
      "JOIN users u ON u.id = o.user_id WHERE o.safe_id = ?1 AND o.user_id = ?2");
  q.Bind(1, safe_id).Bind(2, user_id);
  if (!q.Step()) {
    return;
  }
  OwnersListOutputNG owner;
  owner.m_SafeName.Value().AssignUTF8(q.Text(0).c_str());
  owner.m_UserName.Value().AssignUTF8(q.Text(1).c_str());
  owner.m_AccessLevel.SetValue(static_cast<int32_t>(q.Int(2)));
  owner.m_Opened.SetValue(static_cast<int32_t>(q.Int(3)));
  owner.m_OpenDate.SetValue(static_cast<int32_t>(q.Int(4)));
  owner.m_Expdt.SetValue(static_cast<int32_t>(q.Int(5)));
  owner.m_Options.SetValue(q.Int(6) != 0 ? kOwnerReadOnlyDefault : 0);
  owner.m_i64SafeObjectId.SetValue(safe_id);
  owner.m_i64UserObjectId.SetValue(user_id);
  owner.m_ActiveFrom.SetValue(static_cast<int32_t>(q.Int(7)));
  AppendReplyRecord(owner, call.version, reply);
}

// The safe options from the keywords of "AddSafe" and "UpdSafe".
int64_t SafeOptionsOf(const ServiceCall& call) {
  int64_t options = RequestNumber(call, "VirusFree") & kOptionsVirusFree;
  options |= RequestYes(call, "CompressFiles") ? kOptionsCompress : 0;
  options |= RequestYes(call, "ForceFileCategories") ? kOptionsForceCategories : 0;
  options |= RequestYes(call, "ReadOnlyDefault") ? kOptionsReadOnlyDefault : 0;
  options |= RequestNumber(call, "SafeShareOptions") & kOptionsShare;
  options |= RequestNumber(call, "DirectAccessType") & kOptionsDirectAccess;
  options |= RequestYes(call, "RequireReasonOnGetFile") ? kOptionsReason : 0;
  options |= RequestYes(call, "RequireContentValidation") ? kOptionsValidation : 0;
  options |= RequestYes(call, "LockPasswordObjects") ? kOptionsLockPasswords : 0;
  options |= RequestNumber(call, "SafeOptions") & kOptionsSafe;
  return options;
}

// The ways a safe can be keyed.
constexpr int64_t kFirstSafeKeyType = 1;
constexpr int64_t kLastSafeKeyType = 4;

// The password of a safe keyed by one (key types 2 and 3), which "AddSafe" carries in
// KeyFileName: kept as a verifier only (emulator/services/SafePassword.h), never as its text. A
// request without one keeps the verifier the safe has; a password-keyed safe that would have
// none is refused. A safe keyed otherwise keeps no password (the vault names its key files
// itself, so a key file name that a client sends is not kept either).
void KeepSafePassword(CatalogueTransaction& t, int64_t safe_id, const ServiceCall& call) {
  struct WipedText {
    std::string text;
    ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
  } password{RequestText(call, "KeyFileName")};
  std::string verifier;
  if (IsPasswordKeyType(RequestNumber(call, "KeyType"))) {
    if (!password.text.empty()) {
      verifier = MakeSafePasswordVerifier(password.text);
      if (verifier.empty()) {
        throw ServiceRefusal{kEmuCatalogueFailed, "no random salt for the safe's password"};
      }
    } else {
      CatalogueStatement kept = t.Prepare("SELECT password_verifier FROM safes WHERE id = ?1");
      kept.Bind(1, safe_id);
      verifier = kept.Step() ? kept.Text(0) : std::string();
      if (verifier.empty()) {
        throw ServiceRefusal{kEmuBadParameter, "KeyFileName"};
      }
    }
  }
  t.Prepare("UPDATE safes SET password_verifier = ?2 WHERE id = ?1")
      .Bind(1, safe_id)
      .Bind(2, verifier)
      .Run();
}

// Writes the properties that "AddSafe" and "UpdSafe" send into the safe's row, the password of
// a password-keyed safe as its verifier.
void WriteSafeProperties(CatalogueTransaction& t, int64_t safe_id, const ServiceCall& call) {
  // A safe is keyed one of four ways (1 to 4); the vault keeps no safe keyed otherwise.
  if (const int64_t key_type = RequestNumber(call, "KeyType");
      key_type < kFirstSafeKeyType || key_type > kLastSafeKeyType) {
    throw ServiceRefusal{kEmuBadParameter, "KeyType"};
  }
  const std::string department = RequestText(call, "Department");
  const std::string location = department.empty() ? std::string(1, '\\') : department;
  CatalogueStatement q = t.Prepare(
      "UPDATE safes SET description = ?2, delay = ?3, log_retention = ?4, key_type = ?5, "
      "flags = ?6, max_size = ?7, from_hour = ?8, to_hour = ?9, daily_versions = ?10, "
      "monthly_versions = ?11, yearly_versions = ?12, security_level = ?13, options = ?14, "
      "objects_retention = ?15, confirmers = ?16, location = ?17, request_retention = ?18, "
      "max_file_size = ?19, allowed_file_types = ?20, confirmed_versions_retention = ?21, "
      "last_updated = ?22, access_marks = ?23 WHERE id = ?1");
  q.Bind(1, safe_id)
      .Bind(2, RequestText(call, "Description"))
      .Bind(3, RequestNumber(call, "Delay"))
      .Bind(4, RequestNumber(call, "RetPD"))
      .Bind(5, RequestNumber(call, "KeyType"))
      .Bind(6, RequestNumber(call, "Flags"))
      .Bind(7, RequestNumber(call, "Size"))
      .Bind(8, RequestNumber(call, "FromHour"))
      .Bind(9, RequestNumber(call, "ToHour"))
      .Bind(10, RequestNumber(call, "DailyVersions"))
      .Bind(11, RequestNumber(call, "MonthlyVersions"))
      .Bind(12, RequestNumber(call, "YearlyVersions"))
      .Bind(13, RequestNumber(call, "SecLevel", 9))
      .Bind(14, SafeOptionsOf(call))
      .Bind(15, RequestNumber(call, "ObjectsRetPD"))
      .Bind(16, RequestNumber(call, "ConfirmSupervisorsCount"))
      .Bind(17, location)
      .Bind(18, RequestNumber(call, "RequestRetPeriod"))
      .Bind(19, RequestNumber(call, "SafeMaxSizeLimitation"))
      .Bind(20, RequestText(call, "SafeFileTypesLimitation"))
      .Bind(21, RequestNumber(call, "ConfirmedVersionsRetentionCount"))
      .Bind(22, Now())
      .Bind(23, RequestNumber(call, "FlagsMask") & kAccessMarks)
      .Run();
  KeepSafePassword(t, safe_id, call);
}

void SetOpened(CatalogueTransaction& t, const CatalogueSafe& safe, const CatalogueCaller& caller,
               bool opened) {
  t.Prepare("UPDATE owners SET opened = ?3, open_date = ?4 WHERE safe_id = ?1 AND user_id = ?2")
      .Bind(1, safe.id)
      .Bind(2, caller.id)
      .Bind(3, opened ? 1 : 0)
      .Bind(4, opened ? Now() : 0)
      .Run();
}

void AddOrUpdateOwner(const ServiceCall& call, ServiceResult& result, bool add) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermManageOwners);
    const std::string user_name = RequestText(call, "UserName");
    const int64_t user = RequireUser(t, user_name);
    const bool is_owner = FindOwner(t, safe, user).has_value();
    if (add && is_owner) {
      throw ServiceRefusal{kEmuAlreadyAnOwner, user_name};
    }
    if (!add && !is_owner) {
      throw ServiceRefusal{kEmuNotAnOwner, user_name};
    }
    t.Prepare(
         "INSERT INTO owners (safe_id, user_id, permissions, expires, read_only_default, "
         "active_from) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (safe_id, user_id) DO UPDATE "
         "SET permissions = ?3, expires = ?4, read_only_default = ?5, active_from = ?6")
        .Bind(1, safe.id)
        .Bind(2, user)
        .Bind(3, RequestNumber(call, "AuthsMask") & kPermAll)
        .Bind(4, RequestNumber(call, "Expdt"))
        .Bind(5, RequestYes(call, "ReadOnlyDefault") ? 1 : 0)
        .Bind(6, RequestNumber(call, "ActiveFrom"))
        .Run();
    AppendOwner(t, safe.id, user, call, &result.reply);
  });
}

// The confirmation rule in a safe's flags: opening it needs a confirmation (0x2), or every
// action on it does (0x4), opening first. A safe whose retrieves alone need one (0x40) opens
// without.
constexpr int64_t kFlagNeedsConfirmation = 0x2 | 0x4;
constexpr int64_t kPermNoConfirmation = 0x100;
constexpr int64_t kUseRequest = 0x1;
constexpr int64_t kSendRequest = 0x2;
constexpr int64_t kExecuteRequest = 0x4;
constexpr int64_t kRequestOpenSafe = 1;
constexpr int64_t kRequestWaiting = 1;
constexpr int64_t kRequestConfirmed = 2;
constexpr int64_t kSingleAccess = 0;

bool NeedsConfirmation(CatalogueTransaction& t, const CatalogueSafe& safe,
                       const CatalogueOwner& owner) {
  CatalogueStatement q = t.Prepare("SELECT flags FROM safes WHERE id = ?1");
  q.Bind(1, safe.id);
  return q.Step() && (q.Int(0) & kFlagNeedsConfirmation) != 0 &&
         (owner.permissions & kPermNoConfirmation) == 0;
}

// Uses the caller's confirmed request to open |safe| (then nullopt), or sends one and answers
// the id of the request that waits; refuses when the request-usage bits allow neither.
std::optional<std::string> UseOrSendRequest(CatalogueTransaction& t, const CatalogueSafe& safe,
                                            const CatalogueCaller& me, const ServiceCall& call) {
  const int64_t handling = RequestNumber(call, "ConfirmationHandling");
  const int64_t asked = RequestNumber(call, "RequestID", -1);
  const int64_t now = Now();
  if ((handling & (kUseRequest | kExecuteRequest)) != 0) {
    CatalogueStatement q = t.Prepare(
        "SELECT id, access_type FROM requests WHERE safe_id = ?1 AND user_id = ?2 "
        "AND object_type = ?3 AND state = ?4 AND (?5 <= 0 OR id = ?5) "
        "AND (usable_from = 0 OR usable_from <= ?6) AND (usable_to = 0 OR usable_to >= ?6) "
        "AND (expires = 0 OR expires > ?6) ORDER BY id DESC LIMIT 1");
    q.Bind(1, safe.id).Bind(2, me.id).Bind(3, kRequestOpenSafe).Bind(4, kRequestConfirmed);
    q.Bind(5, asked).Bind(6, now);
    if (q.Step()) {
      if (q.Int(1) == kSingleAccess) {
        // Spent: it stays in the lists, but its period has ended.
        t.Prepare("UPDATE requests SET usable_to = ?2 WHERE id = ?1")
            .Bind(1, q.Int(0))
            .Bind(2, now - 1)
            .Run();
      }
      return std::nullopt;
    }
  }
  if ((handling & kSendRequest) == 0) {
    throw ServiceRefusal{kEmuConfirmationNeeded, safe.name};
  }
  CatalogueStatement open = t.Prepare(
      "SELECT id FROM requests WHERE safe_id = ?1 AND user_id = ?2 AND object_type = ?3 "
      "AND state = ?4 ORDER BY id LIMIT 1");
  open.Bind(1, safe.id).Bind(2, me.id).Bind(3, kRequestOpenSafe).Bind(4, kRequestWaiting);
  if (open.Step()) {
    return std::to_string(open.Int(0));
  }
  CatalogueStatement confirmers = t.Prepare("SELECT confirmers FROM safes WHERE id = ?1");
  confirmers.Bind(1, safe.id);
  confirmers.Step();
  t.Prepare(
       "INSERT INTO requests (safe_id, user_id, object_type, reason, state, required, "
       "access_type, created, expires, usable_from, usable_to) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
      .Bind(1, safe.id)
      .Bind(2, me.id)
      .Bind(3, kRequestOpenSafe)
      .Bind(4, RequestText(call, "OperationReason"))
      .Bind(5, kRequestWaiting)
      .Bind(6, std::max<int64_t>(1, confirmers.Int(0)))
      .Bind(7, RequestNumber(call, "RequestAccessType"))
      .Bind(8, now)
      .Bind(9, now + 7 * 24 * 3600)
      .Bind(10, RequestNumber(call, "RequestPeriodFrom"))
      .Bind(11, RequestNumber(call, "RequestPeriodTo"))
      .Run();
  return std::to_string(t.LastInsertId());
}

}  // namespace

// A safe whose flags have kFlagNeedsConfirmation opens for an owner without the
// access-without-confirmation permission only on a confirmed request of that owner's
// (ConfirmationHandling: kUseRequest or kExecuteRequest; RequestID names it, else the newest
// one whose period holds now). A single-access request is spent by the open (its period ends
// then). Without one, and with kSendRequest, the vault makes the request itself (or keeps the
// one waiting) and refuses the open with its id: the request stays although the open fails.
void HandleOpenSafe(const ServiceCall& call, ServiceResult& result) {
  std::string waiting;  // the request sent or found waiting, refused after the commit
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    const CatalogueOwner owner = RequireOwner(t, safe, me, 0);
    if (NeedsConfirmation(t, safe, owner)) {
      const std::optional<std::string> sent = UseOrSendRequest(t, safe, me, call);
      if (sent.has_value()) {
        waiting = *sent;
        return;
      }
    }
    SetOpened(t, safe, me, true);
    AppendSafe(t, safe.id, me, call, &result.reply);
  });
  if (!waiting.empty() && result.reply.rc == 0) {
    SetEntryError(&result.reply, kEmuConfirmationSent, waiting.c_str());
  }
}


void HandleCloseSafe(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, 0);
    SetOpened(t, safe, me, false);
  });
}

void HandleSafesList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueRead(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::string location = RequestText(call, "Department");
    const bool below = RequestYes(call, "IncludeSubLocations");
    const std::string below_location = location + "\\*";
    const CatalogueStamp stamp = t.Stamp();
    WrittenRecords::Key list_key("SafesList", call.version);
    list_key.AddValue(static_cast<int64_t>(stamp.generation))
        .AddValue(stamp.own_changes)
        .AddValue(stamp.other_changes)
        .AddValue(me.id)
        .AddValue(location)
        .AddValue(below ? 1 : 0);
    if (WrittenSafesLists().AppendKept(list_key, &result.reply)) {
      return;
    }
    const size_t from = result.reply.records.size();
    const uint32_t count = result.reply.record_count;
    // The sizes of the caller's safes that hold versions, then the safes in the order of their
    // names: two queries for the whole list.
    std::vector<std::pair<int64_t, int64_t>> sizes;
    CatalogueStatement sized = t.Prepare(
        "SELECT f.safe_id, SUM(v.size) FROM owners o JOIN files f ON f.safe_id = o.safe_id "
        "JOIN file_versions v ON v.file_id = f.id WHERE o.user_id = ?1 AND o.permissions <> 0 "
        "GROUP BY f.safe_id ORDER BY f.safe_id");
    sized.Bind(1, me.id);
    while (sized.Step()) {
      sizes.emplace_back(sized.Int(0), sized.Int(1));
    }
    const auto size_of = [&](int64_t id) -> int64_t {
      const auto it = std::lower_bound(sizes.begin(), sizes.end(), std::make_pair(id, INT64_MIN));
      return it != sizes.end() && it->first == id ? it->second : 0;
    };
    CatalogueStatement q = t.Prepare(
        "SELECT " EMU_SAFE_ROW_COLUMNS
        "FROM safes s JOIN owners o ON o.safe_id = s.id "
        "WHERE o.user_id = ?1 AND o.permissions <> 0 ORDER BY s.name");
    q.Bind(1, me.id);
    while (q.Step()) {
      const std::string_view at = q.TextView(2);
      if (location.empty() || WildcardMatch(location, at) ||
          (below && WildcardMatch(below_location, at))) {
        AppendSafeRow(q, size_of(q.Int(0)), call, &result.reply);
      }
    }
    WrittenSafesLists().KeepRun(list_key, result.reply, from, count);
  });
}

void HandleOneSafeList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, 0);
    AppendSafe(t, safe.id, me, call, &result.reply);
  });
}

void HandleSafeDetails(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, 0);
    AppendSafeDetails(t, safe.id, call, &result.reply);
  });
}

void HandleAddSafe(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    if ((me.authorizations & kAuthSafesAdmin) == 0) {
      throw ServiceRefusal{kEmuNoVaultPermission, "add safes"};
    }
    const std::string name = SafeNameOf(call, "SafeName");
    if (FindSafe(t, name).has_value()) {
      throw ServiceRefusal{kEmuSafeExists, name};
    }
    const int64_t now = Now();
    t.Prepare("INSERT INTO safes (name, created, created_by, last_updated) VALUES (?1, ?2, ?3, ?2)")
        .Bind(1, name)
        .Bind(2, now)
        .Bind(3, me.name)
        .Run();
    const int64_t id = t.LastInsertId();
    WriteSafeProperties(t, id, call);
    // The creator owns the new safe with every permission.
    t.Prepare("INSERT INTO owners (safe_id, user_id, permissions) VALUES (?1, ?2, ?3)")
        .Bind(1, id)
        .Bind(2, me.id)
        .Bind(3, kPermAll)
        .Run();
    MakeFolders(t, id, "Root", me.name, now);
    AppendSafeDetails(t, id, call, &result.reply);
  });
}

void HandleUpdSafe(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermAdminister);
    WriteSafeProperties(t, safe.id, call);
    AppendSafeDetails(t, safe.id, call, &result.reply);
  });
}

void HandleDelSafe(const ServiceCall& call, ServiceResult& result) {
  std::vector<std::string> contents;
  std::string safe_name;
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    safe_name = safe.name;
    if ((me.authorizations & kAuthSafesAdmin) == 0) {
      throw ServiceRefusal{kEmuNoSafePermission, safe.name};
    }
    CatalogueStatement q = t.Prepare(
        "SELECT v.content FROM file_versions v JOIN files f ON f.id = v.file_id "
        "WHERE f.safe_id = ?1");
    q.Bind(1, safe.id);
    while (q.Step()) {
      contents.push_back(q.Text(0));
    }
    t.Prepare("DELETE FROM safes WHERE id = ?1").Bind(1, safe.id).Run();
  });
  // The contents go once the catalogue no longer names them.
  if (result.reply.rc == 0) {
    for (const std::string& content : contents) {
      unlink((call.emulator->catalogue().contents_dir() + "/" + content).c_str());
    }
    call.emulator->files().RemoveSafe(safe_name);
  }
}

void HandleRenameSafe(const ServiceCall& call, ServiceResult& result) {
  std::string old_name;
  std::string new_name;
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    old_name = safe.name;
    RequireOwner(t, safe, me, kPermAdminister);
    const std::string name = SafeNameOf(call, "NewSafeName");
    const std::optional<CatalogueSafe> other = FindSafe(t, name);
    if (other.has_value() && other->id != safe.id) {
      throw ServiceRefusal{kEmuSafeExists, name};
    }
    t.Prepare("UPDATE safes SET name = ?2, last_updated = ?3 WHERE id = ?1")
        .Bind(1, safe.id)
        .Bind(2, name)
        .Bind(3, Now())
        .Run();
    new_name = name;
    AppendSafe(t, safe.id, me, call, &result.reply);
  });
  // The safe's files are retrieved under its new name.
  if (result.reply.rc == 0 && old_name != new_name) {
    call.emulator->files().RenameSafe(old_name, new_name);
  }
}

void HandleAddOwner(const ServiceCall& call, ServiceResult& result) {
  AddOrUpdateOwner(call, result, true);
}

void HandleUpdOwner(const ServiceCall& call, ServiceResult& result) {
  AddOrUpdateOwner(call, result, false);
}

void HandleDelOwner(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermManageOwners);
    const std::string user_name = RequestText(call, "UserName");
    const int64_t user = RequireUser(t, user_name);
    t.Prepare("DELETE FROM owners WHERE safe_id = ?1 AND user_id = ?2")
        .Bind(1, safe.id)
        .Bind(2, user)
        .Run();
    if (t.Changes() == 0) {
      throw ServiceRefusal{kEmuNotAnOwner, user_name};
    }
  });
}

void HandleOwnersList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::string safe_pattern = RequestText(call, "SafePattern");
    const std::string user_pattern = RequestText(call, "UserPattern");
    // A safe named without wildcards must exist and show its owners to the caller.
    if (!safe_pattern.empty() && safe_pattern.find_first_of("*?") == std::string::npos) {
      RequireOwner(t, RequireSafe(t, safe_pattern), me, kPermViewPermissions);
    }
    CatalogueStatement q = t.Prepare(
        "SELECT s.id, s.name, u.id, u.name FROM owners o JOIN safes s ON s.id = o.safe_id "
        "JOIN users u ON u.id = o.user_id WHERE EXISTS (SELECT 1 FROM owners mine "
        "WHERE mine.safe_id = s.id AND mine.user_id = ?1 AND (mine.permissions & ?2) <> 0) "
        "ORDER BY s.name, u.name");
    q.Bind(1, me.id).Bind(2, kPermViewPermissions);
    std::vector<std::pair<int64_t, int64_t>> owners;
    while (q.Step()) {
      if (WildcardMatch(safe_pattern, q.Text(1)) && WildcardMatch(user_pattern, q.Text(3))) {
        owners.emplace_back(q.Int(0), q.Int(2));
      }
    }
    for (const auto& [safe, user] : owners) {
      AppendOwner(t, safe, user, call, &result.reply);
    }
  });
}

void HandleAddDir(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermCreateFolder);
    const std::string path = FolderPath(RequestText(call, "FolderName"));
    if (path.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "FolderName"};
    }
    if (!MakeFolders(t, safe.id, path, me.name, Now())) {
      throw ServiceRefusal{kEmuFolderExists, path};
    }
  });
}

void HandleDelDir(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermDeleteFolder);
    const std::string path = FolderPath(RequestText(call, "FolderName"));
    t.Prepare(
         "UPDATE folders SET deleted = ?3, deleted_by = ?4 WHERE safe_id = ?1 AND path = ?2 "
         "AND deleted = 0")
        .Bind(1, safe.id)
        .Bind(2, path)
        .Bind(3, Now())
        .Bind(4, me.name)
        .Run();
    if (t.Changes() == 0) {
      throw ServiceRefusal{kEmuUnknownFolder, path};
    }
  });
}

// ---- The verifiers of safe passwords (emulator/services/SafePassword.h) ----

namespace {

constexpr char kVerifierScheme[] = "pbkdf2-sha256";
constexpr int kVerifierIterations = 10000;
constexpr size_t kVerifierSaltSize = 16;
constexpr size_t kVerifierHashSize = 32;

bool DerivePasswordHash(std::string_view password, const unsigned char* salt, size_t salt_size,
                        int iterations, unsigned char (&hash)[kVerifierHashSize]) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                           static_cast<int>(salt_size), iterations, EVP_sha256(),
                           kVerifierHashSize, hash) == 1;
}

}  // namespace

bool IsPasswordKeyType(long long key_type) { return key_type == 2 || key_type == 3; }

std::string MakeSafePasswordVerifier(std::string_view password) {
  unsigned char salt[kVerifierSaltSize];
  if (RAND_bytes(salt, sizeof salt) != 1) {
    return "";
  }
  unsigned char hash[kVerifierHashSize];
  if (!DerivePasswordHash(password, salt, sizeof salt, kVerifierIterations, hash)) {
    return "";
  }
  const std::string verifier =
      std::string(kVerifierScheme) + ":" + std::to_string(kVerifierIterations) + ":" +
      HexText(salt, sizeof salt) + ":" + HexText(hash, sizeof hash);
  OPENSSL_cleanse(hash, sizeof hash);
  return verifier;
}

bool SafePasswordMatches(std::string_view verifier, std::string_view password) {
  const size_t scheme_end = verifier.find(':');
  const size_t count_end = verifier.find(':', scheme_end + 1);
  const size_t salt_end = verifier.find(':', count_end + 1);
  if (scheme_end == std::string_view::npos || count_end == std::string_view::npos ||
      salt_end == std::string_view::npos || verifier.substr(0, scheme_end) != kVerifierScheme) {
    return false;
  }
  const std::string count(verifier.substr(scheme_end + 1, count_end - scheme_end - 1));
  char* end = nullptr;
  const long iterations = std::strtol(count.c_str(), &end, 10);
  std::vector<unsigned char> salt;
  std::vector<unsigned char> expected;
  if (count.empty() || *end != '\0' || iterations < 1 || iterations > kVerifierIterations * 100 ||
      !HexBytes(verifier.substr(count_end + 1, salt_end - count_end - 1), &salt) ||
      !HexBytes(verifier.substr(salt_end + 1), &expected) ||
      expected.size() != kVerifierHashSize) {
    return false;
  }
  unsigned char hash[kVerifierHashSize];
  if (!DerivePasswordHash(password, salt.data(), salt.size(), static_cast<int>(iterations), hash)) {
    return false;
  }
  const bool same = CRYPTO_memcmp(hash, expected.data(), kVerifierHashSize) == 0;
  OPENSSL_cleanse(hash, sizeof hash);
  return same;
}
