#include "dorix/ExecutorRegistry.h"

#include <cstring>

#include "client/CNBCSession.h"
#include "dorix/ClientSessionHolder.h"
#include "dorix/executors/ExecutorParameters.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"

#define NB_EXECUTOR(ID, FUNCTION, EFFECT) int FUNCTION(ExecutionContext& context);
#include "dorix/Executors.def"

namespace {

// The master routing of the current session for the run of one statement, given back however
// the statement ends (also when its executor throws).
class MasterRoutingForStatement {
 public:
  MasterRoutingForStatement() : session_(ClientSessionHolder::Instance().Current()) {}
  MasterRoutingForStatement(const MasterRoutingForStatement&) = delete;
  MasterRoutingForStatement& operator=(const MasterRoutingForStatement&) = delete;
  ~MasterRoutingForStatement() {
    if (begun_) {
      session_->EndMasterRouting();
    }
  }
  // 0 (also without a session: the executor fails with its own message), or the control call's
  // failure.
  int Begin() {
    if (session_ == nullptr) {
      return 0;
    }
    const int rc = session_->BeginMasterRouting();
    begun_ = rc >= 0;
    return rc;
  }

 private:
  CNBCSession* session_;
  bool begun_ = false;
};

// The executor of a statement that writes: its transactions go to the master where the session
// routes to one.
template <ExecutorFn Run>
int run_writing_statement(ExecutionContext& context) {
  MasterRoutingForStatement routing;
  if (const int rc = routing.Begin(); rc < 0) {
    return rc;
  }
  return Run(context);
}

// A statement runs in the session that LOGON opened: one whose session selectors (VAULT, USER)
// name another vault or user is refused before anything is sent, so that a statement meant for
// another vault (a script whose logon to it failed) never acts on this session's.
// The parameters that name a user of the vault (USER where it is the command's own): the vault
// takes no name with a control character or bytes that are not UTF-8, and in the Unicode form a
// request holds each malformed byte would become U+FFFD, two names reading as one.
constexpr const char* kUserNameParameters[] = {"DESTUSER",   "OWNER",       "MEMBER",
                                               "QUOTAOWNER", "TRUSTERNAME", "RECIPIENTUSER",
                                               "USERNAME",   "USER"};

// The parameters that name an entry of another of the vault's lists, the name the messages give
// it and its bound where the vault's records bound it (the reply records hold a location in 129
// characters, a network area in 129 bytes, a file category in 29 characters, each with its
// terminating zero): the same characters are refused as in a user name, for the same reasons. A
// null command: the parameter names the same in every command that has it.
struct ListedNameParameter {
  const char* command;
  const char* parameter;
  const char* what;
  int max_length;  // 0: bounded by the record's own check
  bool count_bytes;
  bool as_user_name = false;  // the record checks it as a user name
};
constexpr ListedNameParameter kListedNameParameters[] = {
    // The category of LISTSAFEFILECATEGORIES only picks one of the listed ones: a name longer
    // than any category is a filter that matches none, not a refusal.
    {"LISTSAFEFILECATEGORIES", "CATEGORY", "File Category", 0, false},
    {nullptr, "GROUP", "Group Name", 0, false, true},
    {nullptr, "CATEGORY", "File Category", 28, false},
    {nullptr, "CATEGORYNEWNAME", "File Category", 28, false},
    {nullptr, "NETWORKAREA", "Network Area", 128, true},
    {nullptr, "LOCATION", "Location", 128, false},
    {"RENAMELOCATION", "NEWNAME", "Location", 128, false},
};

// The first refusal of a name parameter of the statement, or 0.
int CheckNameParameter(const ExecutionContext& context, const char* command,
                       const char* parameter) {
  const char* text = nullptr;
  for (const char* name : kUserNameParameters) {
    if (std::strcmp(parameter, name) == 0 && (text = param_text(context, parameter)) != nullptr) {
      return CheckUserNameCharacters(MuscleString(text));
    }
  }
  for (const ListedNameParameter& named : kListedNameParameters) {
    if ((named.command == nullptr || std::strcmp(named.command, command) == 0) &&
        std::strcmp(parameter, named.parameter) == 0 &&
        (text = param_text(context, parameter)) != nullptr) {
      return CheckListedName(MuscleString(text), named.what, named.max_length, named.count_bytes,
                             named.as_user_name);
    }
  }
  return 0;
}

// The parameters whose value names a file or folder of this machine: a file system takes any
// bytes in a name, and the value goes to no vault.
constexpr const char* kLocalPathParameters[] = {
    "LOCALFOLDER", "LOCALFILE",   "PARMFILE",    "LOGONFILE",
    "CERTFILE",    "KEYFILEPATH", "CTLFILENAME", "NTAUTHAGENTKEYFILENAME"};

// The parameters that name a vault, a safe, a folder or a file (a null command: in every command
// that has it): bytes that are not UTF-8 in one are refused with the invalid-characters message of
// its kind, quoting the first, as its own rule does where it sees the bytes given; some rules see
// only the Unicode form, where each such byte is U+FFFD already.
struct OwnRuleNameParameter {
  const char* command;
  const char* parameter;
  NBGNameKind kind;
};
constexpr OwnRuleNameParameter kOwnRuleNameParameters[] = {
    {nullptr, "VAULT", NBGNameKind::kVault},
    {nullptr, "SAFE", NBGNameKind::kSafe},
    {nullptr, "SAFENAME", NBGNameKind::kSafe},
    {nullptr, "FOLDER", NBGNameKind::kFolder},
    {nullptr, "NEWFOLDER", NBGNameKind::kFolder},
    {nullptr, "FILE", NBGNameKind::kObject},
    {nullptr, "FULLOBJECTNAME", NBGNameKind::kObject},
    {"RENAMESAFE", "NEWNAME", NBGNameKind::kSafe},
    {"RENAMEUSER", "NEWNAME", NBGNameKind::kUser},
};

// The own-rule entry of |parameter| of |command|, or null.
const OwnRuleNameParameter* FindOwnRuleName(const char* command, const char* parameter) {
  for (const OwnRuleNameParameter& named : kOwnRuleNameParameters) {
    if ((named.command == nullptr || std::strcmp(named.command, command) == 0) &&
        std::strcmp(parameter, named.parameter) == 0) {
      return &named;
    }
  }
  return nullptr;
}

bool IsLocalPathParameter(const char* parameter) {
  for (const char* name : kLocalPathParameters) {
    if (std::strcmp(parameter, name) == 0) {
      return true;
    }
  }
  return false;
}

// The refusal of a text, secret or name parameter of the statement whose bytes are not UTF-8, or
// 0: the Unicode form of a request would turn each malformed byte into U+FFFD, so that two
// passwords (or descriptions, or safe names) that differ there would reach the vault as one. A
// text or a secret is named and never shown; a name is refused as its own rule refuses it. A
// password object's content is its bytes, whatever they are, and is sent as it was given.
int CheckTextParameter(const ExecutionContext& context, const char* command,
                       const CommandParamDef& param_def) {
  if (param_def.type != ParameterType::kString || IsLocalPathParameter(param_def.name) ||
      (std::strcmp(command, "STOREPASSWORDOBJECT") == 0 &&
       std::strcmp(param_def.name, "PASSWORD") == 0)) {
    return 0;
  }
  const char* text = param_text(context, param_def.name);
  if (text == nullptr) {
    return 0;
  }
  if (const OwnRuleNameParameter* named = FindOwnRuleName(command, param_def.name)) {
    return CheckNameIsUtf8(text, std::strlen(text), named->kind);
  }
  return CheckParameterText(text, std::strlen(text), param_def.name);
}

template <ExecutorFn Run>
int run_in_named_session(ExecutionContext& context) {
  const CommandTableEntry& entry = statement_entry(context);
  const char* vault = nullptr;
  const char* user = nullptr;
  for (int i = 0; i < entry.param_count; ++i) {
    const CommandParamDef& param_def = entry.params[i];
    if (param_def.session_selector) {
      (std::strcmp(param_def.name, "VAULT") == 0 ? vault : user) =
          param_text(context, param_def.name);
      continue;
    }
    if (const int refused = CheckNameParameter(context, entry.name, param_def.name);
        refused != 0) {
      return refused;
    }
    if (const int refused = CheckTextParameter(context, entry.name, param_def); refused != 0) {
      return refused;
    }
  }
  if ((vault != nullptr || user != nullptr) &&
      ClientSessionHolder::Instance().CheckNamedSession(vault, user) != 0) {
    return -1;
  }
  return Run(context);
}

template <ExecutorFn Run, StatementEffect Effect>
constexpr ExecutorFn kExecutorOf =
    &run_in_named_session<Effect == StatementEffect::kWrites ? &run_writing_statement<Run> : Run>;

}  // namespace

ExecutorFn find_executor(ExecutorId id) {
  // A default is right here: most ids have no executor yet, and the table grows on its own.
  switch (id) {
#define NB_EXECUTOR(ID, FUNCTION, EFFECT) \
  case ExecutorId::ID:                    \
    return kExecutorOf<&FUNCTION, StatementEffect::EFFECT>;
#include "dorix/Executors.def"
    default:
      return nullptr;
  }
}

std::optional<StatementEffect> statement_effect(ExecutorId id) {
  switch (id) {
#define NB_EXECUTOR(ID, FUNCTION, EFFECT) \
  case ExecutorId::ID:                    \
    return StatementEffect::EFFECT;
#include "dorix/Executors.def"
    default:
      return std::nullopt;
  }
}
