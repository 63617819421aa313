#include "nimbraserver/operations/NormalizeLogOutputList.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "nimbrageneric/strings/Stringic.h"
#include "qelglbl/transport/TSSessTcputil.h"

namespace {

// One tagged field of a kind's packed text: where its value goes.
struct FieldDescriptor {
  const char* tag;
  int slot;      // 0 the main columns, 1..3 Info1..Info3
  int id_index;  // the related id that belongs to the field, -1 none
  bool rest;     // the field runs to the end of the text, separators included
};

constexpr int kFieldsPerKind = 7;
using KindFields = FieldDescriptor[kFieldsPerKind];

// Field layouts by action kind; a null tag is a field that is skipped.
constexpr FieldDescriptor kNone = {nullptr, 0, -1, false};
constexpr FieldDescriptor kUser = {"U", 0, -1, false};
constexpr FieldDescriptor kSafe0 = {"S", 0, 0, false};
constexpr FieldDescriptor kReq = {"I", 0, -1, false};
constexpr FieldDescriptor kNoteRest = {"N", 0, -1, true};
constexpr KindFields kKindFields[kAuditKindCount] = {
    /* 0 */ {kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    /* 1 */ {kUser, {"Ur", 1, 0, false}, kNone, kNone, kNone, kNone, kNone},
    /* 2 */ {kUser, kSafe0, kNone, kNone, kNone, kNone, kNone},
    /* 3 */ {kUser, kSafe0, {"Ur", 1, 1, false}, kNone, kNone, kNone, kNone},
    /* 4 */ {kUser, kSafe0, {"F", 1, 1, false}, kNone, kNone, kNone, kNone},
    /* 5 */ {kUser, {"T", 1, -1, false}, kNone, kNone, kNone, kNone, kNone},
    /* 6 */ {kUser, kNone, kNone, kNone, kNone, kNone, kNone},
    /* 7 */ {kUser, kSafe0, {"F", 1, 1, false}, kNone, kNone, kNone, kNone},
    /* 8 */ {kUser, kSafe0, {"F", 1, 1, false}, kNone, kNone, kNone, kNone},
    /* 9 */ {kUser, {"Lo", 1, 0, false}, kNone, kNone, kNone, kNone, kNone},
    /* 10 */
    {kUser, kSafe0, {"Ca", 2, -1, false}, {"F", 1, 1, false}, kNoteRest, kNone, kNone},
    /* 11 */ {kUser, {"U", 1, 0, false}, {"Ur", 2, 1, false}, kNone, kNone, kNone, kNone},
    /* 12 */ {kUser, kSafe0, kReq, kNone, kNone, kNone, kNone},
    /* 13 */ {kUser, kSafe0, kReq, kNoteRest, kNone, kNone, kNone},
    /* 14 */ {kUser, kSafe0, {"F", 1, 1, false}, kReq, kNone, kNone, kNone},
    /* 15 */ {kUser, kSafe0, {"F", 1, 1, false}, kReq, kNoteRest, kNone, kNone},
    /* 16 */ {kUser, kSafe0, {"Ur", 1, 1, false}, kReq, kNone, kNone, kNone},
    /* 17 */ {kUser, kSafe0, {"Ur", 1, 1, false}, kReq, kNoteRest, kNone, kNone},
    /* 18 */ {kUser, kSafe0, {"Ur", 2, 1, false}, {"F", 1, 2, false}, kReq, kNone, kNone},
    /* 19 */
    {kUser, kSafe0, {"Ur", 2, 1, false}, {"F", 1, 2, false}, kReq, kNoteRest, kNone},
    /* 20 */ {kUser, {"L", 1, 0, false}, {"Lo", 2, 0, false}, kNone, kNone, kNone, kNone},
    /* 21 */
    {kUser, kSafe0, {"F", 1, 1, false}, {"Ur", 2, 2, false}, kNone, {"Ef", 0, -1, false},
     kNone},
    /* 22 */
    {kUser, kSafe0, {"F", 1, 1, false}, {"Ed", 2, -1, false}, {"R", 0, -1, false}, kNone,
     kNone},
    /* 23 */ {kUser, {"U", 1, 0, false}, kNoteRest, kNone, kNone, kNone, kNone},
    /* 24 */ {kUser, {"Tr", 1, 0, false}, {"R", 0, -1, true}, kNone, kNone, kNone, kNone},
    /* 25 */ {kUser, {"T", 1, -1, false}, {"T", 2, -1, false}, kNone, kNone, kNone, kNone},
    /* 26 */
    {kUser, kSafe0, {"F", 1, 1, false}, {"Ur", 2, 2, false}, {"Ru", 3, -1, false},
     {"Ef", 0, -1, false}, {"Rsc", 3, -1, true}},
};

// The information types of the columns.
constexpr int32_t kInfoUser = 1;
constexpr int32_t kInfoLocation = 2;
constexpr int32_t kInfoFile = 3;
constexpr int32_t kInfoText = 4;
constexpr int32_t kInfoCategory = 5;
constexpr int32_t kInfoTrusted = 6;

constexpr size_t kWorkingRoom = 15996;
constexpr size_t kUserRoom = 512;
constexpr size_t kNameRoom = 1036;
constexpr size_t kInfoRoom = 2048;

constexpr int kKindPairFirst = 7;
constexpr int kKindPairSecond = 8;

// |text| cut to at most |room| characters, never inside a UTF-8 sequence.
std::string Cut(std::string_view text, size_t room) {
  size_t characters = 0;
  size_t end = 0;
  while (end < text.size()) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      if (characters == room) {
        break;
      }
      ++characters;
    }
    ++end;
  }
  return std::string(text.substr(0, end));
}

bool SameTag(const char* a, const char* b) { return Stringic(a).EqualsNoCase(MuscleString(b)); }

// The related id at |index| when the action types it |type|; an action with one id of that
// type gives it whatever the index (for the user fields).
int64_t RelatedId(const AuditActionText& entry, const SNBGRelatedObjectIds& ids, int index,
                  int type, bool single_fallback) {
  if (index >= 0 && index < entry.id_count && index < kAuditMaxRelatedIds &&
      entry.id_types[index] == type) {
    return ids[static_cast<size_t>(index)];
  }
  if (single_fallback && entry.id_count == 1 && entry.id_types[0] == type) {
    return ids[0];
  }
  return -1;
}

void SetInfo(AuditParameters& p, int slot, const std::string& value, int32_t type, int64_t id) {
  const std::string text = Cut(value, kInfoRoom);
  if (slot == 1) {
    p.Info1 = text;
    p.Info1Type = type;
    p.Info1Id = id;
  } else if (slot == 2) {
    p.Info2 = text;
    p.Info2Type = type;
    p.Info2Id = id;
  } else if (slot == 3) {
    p.Info3 = text;
    p.Info3Type = type;
    p.Info3Id = id;
  }
}

// A note keeps its length: every carriage return and line feed becomes two blanks.
std::string NoteText(std::string_view value) {
  std::string note = Cut(value, kWorkingRoom);
  for (size_t at = note.find("\r\n"); at != std::string::npos; at = note.find("\r\n", at)) {
    note.replace(at, 2, "  ");
  }
  return note;
}

// The value of one field into its column.
void TakeField(const FieldDescriptor& d, const std::string& value, const AuditActionText& entry,
               const SNBGRelatedObjectIds& ids, AuditParameters& p) {
  const char* tag = d.tag;
  const bool user = SameTag(tag, "U") || SameTag(tag, "Ur");
  if (user) {
    if (d.slot == 0) {
      p.UserName = Cut(value, kUserRoom);
    } else {
      SetInfo(p, d.slot, value, kInfoUser, RelatedId(entry, ids, d.id_index, kAuditIdUser, true));
    }
  } else if (SameTag(tag, "S") && d.slot == 0) {
    p.SafeName = Cut(value, kNameRoom);
    p.SafeId = RelatedId(entry, ids, d.id_index, kAuditIdSafe, false);
  } else if (SameTag(tag, "F") && d.slot == 1) {
    SetInfo(p, 1, value, kInfoFile, RelatedId(entry, ids, d.id_index, kAuditIdFile, false));
  } else if (SameTag(tag, "T") && (d.slot == 1 || d.slot == 2)) {
    SetInfo(p, d.slot, value, kInfoText, -1);
  } else if ((SameTag(tag, "L") || SameTag(tag, "Lo")) && (d.slot == 1 || d.slot == 2)) {
    SetInfo(p, d.slot, value, kInfoLocation,
            RelatedId(entry, ids, d.id_index, kAuditIdLocation, false));
  } else if (SameTag(tag, "Ca") && d.slot == 2) {
    SetInfo(p, 2, value, kInfoCategory, -1);
  } else if (SameTag(tag, "I") && d.slot == 0) {
    p.RequestId = Cut(value, kNameRoom);
  } else if ((SameTag(tag, "N") || SameTag(tag, "R") || SameTag(tag, "Ef")) && d.slot == 0) {
    p.Note = NoteText(value);
  } else if (SameTag(tag, "Ed") && d.slot == 2) {
    SetInfo(p, 2, value, 0, -1);
  } else if (SameTag(tag, "Tr") && d.slot == 1) {
    SetInfo(p, 1, value, kInfoTrusted, -1);
  } else if (SameTag(tag, "Ru") && d.slot == 3) {
    p.Info3Id = std::strtoll(Cut(value, kUserRoom).c_str(), nullptr, 10);
  } else if (SameTag(tag, "Rsc") && d.slot == 3) {
    p.Info3 = Cut(value, kInfoRoom);
    p.Info3Type = 0;
  }
}


std::string Utf8Of(CNBGI18NString& text) {
  const char* utf8 = text.GetUTF8();
  return utf8 != nullptr ? std::string(utf8) : std::string();
}

void Assign(CNBGI18NString& to, const std::string& utf8) { to.AssignUTF8(utf8.c_str()); }

bool SameUser(const std::string& a, const std::string& b) {
  CNBGI18NString first;
  CNBGI18NString second;
  first.AssignUTF8(a.c_str());
  second.AssignUTF8(b.c_str());
  return first.Compare(second, true) == 0;
}

int ParseRecord(SNBGLogOutput& record, AuditParameters& p, const AuditActionLookup& actions) {
  const std::string text = Utf8Of(record.Msg);
  return ParseAuditMessage(record.MsgCode, text.c_str(), record.TempIDsVec, p, actions);
}

}  // namespace

const AuditActionLookup& DefaultAuditActions() {
  static constexpr AuditActionLookup kTable = {&audit_action_kind, &audit_action_flag,
                                               &audit_action_text, &audit_action_name};
  return kTable;
}

int ParseAuditMessage(int32_t code, const char* text, const SNBGRelatedObjectIds& ids,
                      AuditParameters& out, const AuditActionLookup& actions) {
  if (text == nullptr) {
    return -1;
  }
  out = AuditParameters{};
  const int kind = actions.kind(code);
  const AuditActionText& entry = actions.text(code);
  const std::string working = Cut(text, kWorkingRoom);
  if (kind < 1 || kind >= kAuditKindCount) {
    out.Display = "Unknown Message";
    return -1;
  }
  const char separator = (kind == 22 || kind == 24 || code == 385 || code == 386) ? '\x1e' : '/';
  out.Display = actions.name(code);
  std::string_view rest(working);
  bool ended = false;
  for (int i = 0; i < kFieldsPerKind && !ended && !rest.empty(); ++i) {
    const FieldDescriptor& d = kKindFields[kind][i];
    std::string_view field = rest;
    if (d.tag == nullptr || !d.rest) {
      const size_t cut = rest.find(separator);
      if (cut == std::string_view::npos) {
        ended = true;
        rest = std::string_view();
      } else {
        field = rest.substr(0, cut);
        rest = rest.substr(cut + 1);
      }
    } else {
      ended = true;
      rest = std::string_view();
    }
    if (d.tag == nullptr) {
      continue;
    }
    const size_t head = std::strlen(d.tag) + 1;  // the tag and its equals sign
    if (field.size() <= head) {
      continue;
    }
    TakeField(d, std::string(field.substr(head)), entry, ids, out);
  }
  if (kind == 21 || kind == 26) {
    if (SameTag(out.Note.c_str(), "0")) {
      out.Note = "Deny";
    } else if (SameTag(out.Note.c_str(), "1")) {
      out.Note = "Allow";
    }
  }
  return 0;
}

void NormalizeLogOutputList(SNBGLogOutputList& list, const SNBGSumLogParms* sum,
                            const BINVERSIONINFO* version, const AuditActionLookup& actions) {
  std::vector<SNBGLogOutput*> records;
  records.swap(list.LogOutputs);
  list.LogOutputs.reserve(records.size());
  LogOutputNormalizer normalizer(
      sum, version,
      [&](std::unique_ptr<SNBGLogOutput> record) { list.LogOutputs.push_back(record.release()); },
      actions);
  for (SNBGLogOutput*& record : records) {
    normalizer.Take(std::unique_ptr<SNBGLogOutput>(std::exchange(record, nullptr)));
  }
  list.EndOfData = normalizer.End();
}

LogOutputNormalizer::LogOutputNormalizer(const SNBGSumLogParms* sum, const BINVERSIONINFO* version,
                                         Emit emit, const AuditActionLookup& actions)
    : actions_(actions), emit_(std::move(emit)) {
  summary_ = sum != nullptr;
  wanted_ = sum != nullptr ? sum->MaxRecordsToOutput : 0;
  reverse_ = sum != nullptr && (sum->LogSumOptions & 0x1) != 0;
  external_time_ = sum != nullptr && (sum->LogSumOptions & 0x40) != 0;
  constexpr BINVERSIONINFO kUniqueIdsFrom = {5, 50, kBinVersionAnyPart, kBinVersionAnyPart};
  const BINVERSIONINFO* vault = version != nullptr ? version : GetClientVersion();
  unique_ids_ = vault != nullptr && !BinVersionIsOlder(*vault, kUniqueIdsFrom);
}

void LogOutputNormalizer::Take(std::unique_ptr<SNBGLogOutput> record) {
  if (held_ == nullptr) {
    held_ = std::move(record);
    return;
  }
  Step(std::move(record));
}

bool LogOutputNormalizer::End() {
  if (held_ != nullptr) {
    Step(nullptr);
  }
  return summary_ && (wanted_ == -1 || (static_cast<int64_t>(emitted_) < wanted_ && !removed_));
}

void LogOutputNormalizer::Step(std::unique_ptr<SNBGLogOutput> next) {
  std::unique_ptr<SNBGLogOutput> held = std::move(held_);
  SNBGLogOutput& b = *held;
  AuditParameters p;
  if (ParseRecord(b, p, actions_) != 0) {
    removed_ = true;
    held_ = std::move(next);  // it waits for its own successor
    return;
  }
  const int candidate_kind = reverse_ ? kKindPairSecond : kKindPairFirst;
  const int partner_kind = reverse_ ? kKindPairFirst : kKindPairSecond;
  const bool candidate = actions_.kind(b.MsgCode) == candidate_kind;
  const bool last = next == nullptr;
  bool joined = false;
  AuditParameters p2;
  SNBGLogOutput* f = &b;
  SNBGLogOutput* k = nullptr;
  if (candidate && !last && actions_.kind(next->MsgCode) == partner_kind) {
    SNBGLogOutput& neighbour = *next;
    AuditParameters first = p;
    AuditParameters second;
    if (ParseRecord(neighbour, second, actions_) == 0) {
      SNBGLogOutput* first_record = &b;
      SNBGLogOutput* second_record = &neighbour;
      if (reverse_) {
        std::swap(first, second);
        std::swap(first_record, second_record);
      }
      const bool join = SameUser(first.UserName, second.UserName) &&
                        (first.Info1 == second.Info1 || first.Info1Type != kInfoText ||
                         second.Info1Type != kInfoText);
      if (join) {
        joined = true;
        p = first;
        p2 = second;
        f = first_record;
        k = second_record;
      }
    }
  }
  // The values of F are read before B is overwritten (F may be B itself).
  const int32_t msg_code = f->MsgCode;
  const int32_t time = f->Time;
  const int64_t issuer = f->IssuerId;
  const int32_t external = f->ExternalOperationTime;
  const int32_t options = f->Options;
  const int32_t user_type = f->UserTypeId;
  const int64_t record_id = joined ? k->RecordId : f->RecordId;
  Assign(b.UserName, p.UserName);
  Assign(b.SafeName, p.SafeName);
  Assign(b.Note, p.Note);
  Assign(b.Info1, p.Info1);
  b.RequestId = std::strtoll(p.RequestId.c_str(), nullptr, 10);
  b.SafeId = p.SafeId;
  b.Info1Id = p.Info1Id;
  b.Info1Type = static_cast<EnumLogInfoType>(p.Info1Type);
  Assign(b.Msg, p.Display);
  Assign(b.Info3, p.Info3);
  b.Info3Id = p.Info3Id;
  b.Info3Type = static_cast<EnumLogInfoType>(p.Info3Type);
  b.MsgCode = msg_code;
  b.Time = time;
  b.IssuerId = issuer;
  b.ExternalOperationTime = external;
  b.Options = options;
  b.UserTypeId = user_type;
  b.bAlert = actions_.flag(msg_code) != 0;
  b.RecordId = record_id;
  if (joined) {
    Assign(b.Info2, p2.Info1);
    b.Info2Id = p2.Info1Id;
    b.Info2Type = static_cast<EnumLogInfoType>(p2.Info1Type);
  } else {
    Assign(b.Info2, p.Info2);
    b.Info2Id = p.Info2Id;
    b.Info2Type = static_cast<EnumLogInfoType>(p.Info2Type);
  }
  if (unique_ids_) {
    const int32_t stamp = external_time_ ? external : time;
    b.RecordUniqueID = Stringic(
        (std::to_string(b.SafeId) + "," + std::to_string(stamp) + "," + std::to_string(b.RecordId))
            .c_str());
  } else {
    b.RecordUniqueID = Stringic();
  }
  if (joined) {
    removed_ = true;  // the partner is joined into B
    next.reset();
  } else if (candidate && last && emitted_ > 0) {
    // Its partner may come with the next call.
    removed_ = true;
    return;
  }
  ++emitted_;
  emit_(std::move(held));
  held_ = std::move(next);
}
