#include "quillset/OptionTable.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "nimbrageneric/strings/MuscleString.h"
#include "quillset/QuillsetText.h"
#include "quillset/ToolContext.h"

namespace {

struct OptionRow {
  int command;
  int id;
  const char* name;
  int type;
  int mandatory;
  const char* default_value;
  int min_length;
  int max_length;
  const char* description;
};

constexpr OptionRow kOptionRows[] = {
#define QS_OPTION(COMMAND, ID, NAME, TYPE, MANDATORY, DEFAULT, MIN, MAX, DESC) \
  {COMMAND, ID, NAME, TYPE, MANDATORY, DEFAULT, MIN, MAX, DESC},
#include "quillset/QuillsetOptions.def"
};

constexpr bool RowsFit() {
  for (const OptionRow& row : kOptionRows) {
    if (std::string_view(row.name).size() >= kOptionNameSize ||
        std::string_view(row.description).size() >= kOptionDescriptionSize ||
        std::string_view(row.default_value).size() >= kOptionValueSize ||
        row.min_length > row.max_length) {
      return false;
    }
  }
  return true;
}
static_assert(RowsFit(), "a name, description or default does not fit its OptionRecord field");

constexpr bool IdsUnique() {
  for (const OptionRow& a : kOptionRows) {
    int seen = 0;
    for (const OptionRow& b : kOptionRows) {
      seen += a.id == b.id ? 1 : 0;
    }
    if (seen != 1) {
      return false;
    }
  }
  return true;
}
static_assert(IdsUnique(), "handlers address options by id: ids must be unique");
static_assert(kOptionCount == 54, "the option table has 54 rows");

// The application types a file may be restricted to. "UNKNOWN" stays first.
constexpr const char* kAppTypes[] = {
    "UNKNOWN",   "DORIX",     "QUILLSET", "AGENT",    "SCRIPT",    "BATCH",     "SERVICE",
    "BACKUP",    "REPLICATE", "MONITOR",  "REPORTER", "SCHEDULER", "SYNC",      "LDAPSYNC",
    "MAILER",    "WEBPORTAL", "WEBSVC",   "RESTAPI",  "SDK",       "JAVASDK",   "DOTNETSDK",
    "PYSDK",     "CLI",       "ADMIN",    "AUDITOR",  "EXPORTER",  "IMPORTER",  "DRSVC",
    "CLUSTER",   "TUNNEL",    "PROXY",    "GATEWAY",  "CONNECTOR", "DISCOVERY", "ROTATOR",
    "RECONCILE", "VERIFIER",  "PROVIDER", "CREDPROV", "APPPROV",   "OPMGR",     "SESSMGR",
    "RECORDER",  "ANALYTICS", "SIEMFEED", "NOTIFIER", "TICKETING", "WORKFLOW",  "VAULTEMU",
    "TESTAPP",   "CUSTOM",
};
// The files of cluster nodes and of the disaster-recovery service are copied between
// machines, so they cannot be bound to one machine's address, name or identity.
constexpr const char* kStrengthExemptAppTypes[] = {"CLUSTER", "DRSVC"};

constexpr bool AppTypesFit() {
  for (const char* name : kAppTypes) {
    const size_t len = std::string_view(name).size();
    if (len == 0 || len > 9) {
      return false;
    }
  }
  return sizeof(kAppTypes) / sizeof(kAppTypes[0]) <= kAppTypeRows;
}
static_assert(AppTypesFit(), "an application type is a name of 1 to 9 characters, 60 at most");
static_assert(sizeof(kAppTypes) / sizeof(kAppTypes[0]) == 51, "51 application types are used");

}  // namespace

void BuildOptionTable(OptionRecord* out_rows) {
  int i = 0;
  for (const OptionRow& row : kOptionRows) {
    OptionRecord& out = out_rows[i++];
    std::memset(&out, 0, sizeof(out));
    out.command = row.command;
    out.id = row.id;
    out.IsSet = 0;
    out.mandatory = row.mandatory;
    out.type = row.type;
    CopyCut(out.name, sizeof(out.name), row.name);
    CopyCut(out.description, sizeof(out.description), row.description);
    CopyCut(out.value, sizeof(out.value), row.default_value);
    out.min_length = row.min_length;
    out.max_length = row.max_length;
  }
}

void WipeOptionTable(OptionRecord* rows, int count) {
  for (int i = 0; rows != nullptr && i < count; ++i) {
    explicit_bzero(rows[i].value, sizeof(rows[i].value));
    explicit_bzero(rows[i].name, sizeof(rows[i].name));
    explicit_bzero(rows[i].description, sizeof(rows[i].description));
  }
}

int FindOptionRecord(const ToolContext& context, int id) {
  if (context.options == nullptr) {
    return -1;
  }
  for (int i = 0; i < context.option_count; ++i) {
    if (context.options[i].id == id) {
      return i;
    }
  }
  return -1;
}

void GetYesNoOption(const ToolContext& context, int id, bool& out_on) {
  const int at = FindOptionRecord(context, id);
  out_on = at >= 0 && context.options[at].IsSet == 1;
}

bool GetStringOption(const ToolContext& context, int id, char* out_text, size_t size) {
  const int at = FindOptionRecord(context, id);
  if (at < 0 || size == 0) {
    return false;
  }
  const bool set = context.options[at].IsSet == 1;
  CopyCut(out_text, size, set ? context.options[at].value : "");
  return set;
}

int GetStringOptionInto(const ToolContext& context, int id, MuscleString& out_text) {
  const int at = FindOptionRecord(context, id);
  if (at >= 0) {
    out_text.AssignChars(context.options[at].IsSet == 1 ? context.options[at].value : "");
  }
  return at;
}

const char* GetAppTypeName(int row) {
  if (row < 0 || row >= kAppTypeRows) {
    return nullptr;
  }
  constexpr int kUsed = static_cast<int>(sizeof(kAppTypes) / sizeof(kAppTypes[0]));
  return row < kUsed ? kAppTypes[row] : "";
}

bool IsStrengthExemptAppType(const char* name) {
  for (const char* exempt : kStrengthExemptAppTypes) {
    if (name != nullptr && strcasecmp(name, exempt) == 0) {
      return true;
    }
  }
  return false;
}
