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
    for (const char* name : kUserNameParameters) {
      const char* text =
          std::strcmp(param_def.name, name) == 0 ? param_text(context, param_def.name) : nullptr;
      if (text != nullptr) {
        if (const int refused = CheckUserNameCharacters(MuscleString(text)); refused != 0) {
          return refused;
        }
      }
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
