#include "records/AuditActions.h"

#include <array>
#include <string_view>

namespace {

struct ActionRow {
  int kind;
  int flag;
  int own_text;  // index into kActionTexts, -1 for the kind's entry
  const char* name;
};

constexpr AuditActionText kKindTexts[] = {
#define AUDIT_KIND(KIND, FORMAT, ID_COUNT, T0, T1, T2, T3, T4) \
  {FORMAT, ID_COUNT, {T0, T1, T2, T3, T4}},
#include "records/AuditActions.def"
};
static_assert(std::size(kKindTexts) == kAuditKindCount, "one AUDIT_KIND row per kind 0..26");

constexpr bool kinds_in_order() {
  int expected = 0;
  bool ok = true;
#define AUDIT_KIND(KIND, FORMAT, ID_COUNT, T0, T1, T2, T3, T4) ok = ok && (KIND) == expected++;
#include "records/AuditActions.def"
  return ok;
}
static_assert(kinds_in_order(), "AUDIT_KIND rows must be kinds 0..26 in order");

constexpr bool text_is_sound(const AuditActionText& text) {
  if (text.format == nullptr || text.id_count < 0 || text.id_count > kAuditMaxRelatedIds) {
    return false;
  }
  for (int i = 0; i < kAuditMaxRelatedIds; ++i) {
    const int type = text.id_types[i];
    if (i < text.id_count ? (type < kAuditIdUser || type > kAuditIdKind26Last) : type != -1) {
      return false;
    }
  }
  return true;
}

struct OwnText {
  int code;
  AuditActionText text;
};
// A dummy first element keeps the array non-empty while no action has an entry of its own.
constexpr OwnText kActionTexts[] = {
    {-1, {"", 0, {-1, -1, -1, -1, -1}}},
#define AUDIT_ACTION_TEXT(CODE, FORMAT, ID_COUNT, T0, T1, T2, T3, T4) \
  {CODE, {FORMAT, ID_COUNT, {T0, T1, T2, T3, T4}}},
#include "records/AuditActions.def"
};

constexpr bool texts_are_sound() {
  for (const AuditActionText& text : kKindTexts) {
    if (!text_is_sound(text)) {
      return false;
    }
  }
  for (const OwnText& own : kActionTexts) {
    if (!text_is_sound(own.text)) {
      return false;
    }
  }
  return true;
}
static_assert(texts_are_sound(), "an id count or id type is out of range");

constexpr int kDefaultKind =
#define AUDIT_DEFAULT_ACTION(KIND, FLAG) (KIND) +
#include "records/AuditActions.def"
    0;
constexpr int kDefaultFlag =
#define AUDIT_DEFAULT_ACTION(KIND, FLAG) (FLAG) +
#include "records/AuditActions.def"
    0;
static_assert(kDefaultKind >= 0 && kDefaultKind < kAuditKindCount, "default kind out of range");

using ActionTable = std::array<ActionRow, kAuditActionCount>;

// Builds the 1024 rows; a bad row makes this non-constant and so stops the build.
consteval ActionTable build_actions() {
  ActionTable table{};
  for (ActionRow& row : table) {
    row = {kDefaultKind, kDefaultFlag, -1, ""};
  }
  int last_code = -1;
  auto put = [&](int code, int kind, int flag, std::string_view name) {
    if (code <= last_code || code >= kAuditActionCount || kind < 0 || kind >= kAuditKindCount ||
        name.size() >= static_cast<std::size_t>(kAuditActionNameSize)) {
      throw "AUDIT_ACTION rows need ascending codes 0..1023, kinds 0..26 and names under 100";
    }
    last_code = code;
    table[code] = {kind, flag, -1, name.data()};
  };
#define AUDIT_ACTION(CODE, KIND, FLAG, NAME) put(CODE, KIND, FLAG, NAME);
#include "records/AuditActions.def"
  for (int i = 1; i < static_cast<int>(std::size(kActionTexts)); ++i) {
    const int code = kActionTexts[i].code;
    if (code < 0 || code >= kAuditActionCount || table[code].own_text != -1) {
      throw "AUDIT_ACTION_TEXT rows need distinct codes 0..1023";
    }
    table[code].own_text = i;
  }
  return table;
}

constexpr ActionTable kActions = build_actions();

const ActionRow& row_of(int code) {
  if (code < 0 || code >= kAuditActionCount) {
    code = kAuditFallbackAction;
  }
  return kActions[code];
}

}  // namespace

int audit_action_kind(int code) { return row_of(code).kind; }

int audit_action_flag(int code) { return row_of(code).flag; }

bool audit_action_is_kind7(int code) { return audit_action_kind(code) == 7; }

bool audit_action_is_kind8(int code) { return audit_action_kind(code) == 8; }

const AuditActionText& audit_action_text(int code) {
  const ActionRow& row = row_of(code);
  if (row.own_text >= 0) {
    return kActionTexts[row.own_text].text;
  }
  return kKindTexts[row.kind];
}

const AuditActionText& audit_kind_text(int kind) {
  if (kind < 0 || kind >= kAuditKindCount) {
    kind = 0;
  }
  return kKindTexts[kind];
}

const char* audit_action_name(int code) {
  if (code < 0 || code >= kAuditActionCount) {
    return "";
  }
  return kActions[code].name;
}
