#include "client/CNBCBridgeLocalSession.h"

#include <type_traits>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"

namespace {

constexpr const char* kClassName = "class CNBCBridgeLocalSession";

// The instance's exclusive use for one call: the one-call settings end and the instance goes
// back on every way out of the call, an exception included.
class InstanceUse {
 public:
  explicit InstanceUse(CNBSSessionTransactionsMgr& manager)
      : m_manager(manager), m_status(manager.TryLockSessionInstance()) {}
  InstanceUse(const InstanceUse&) = delete;
  InstanceUse& operator=(const InstanceUse&) = delete;
  ~InstanceUse() {
    if (m_status == 0) {
      m_manager.EndTransaction();
      (void)m_manager.UnlockSessionInstance();
    }
  }
  int Status() const { return m_status; }

 private:
  CNBSSessionTransactionsMgr& m_manager;
  const int m_status;
};

template <typename Call>
auto Forward(CNBSSessionTransactionsMgr& manager, Call&& call) -> decltype(call()) {
  InstanceUse use(manager);
  if (use.Status() != 0) {
    const int number = NBG_RECORD(kClassName, "NBSSE001E");
    if constexpr (std::is_same_v<decltype(call()), bool>) {
      (void)number;
      return false;
    } else {
      return number;
    }
  }
  return call();
}

}  // namespace

CNBCBridgeLocalSession::CNBCBridgeLocalSession(const CNBGToken& token)
    : m_manager(std::make_unique<CNBSSessionTransactionsMgr>(token)) {
  if (!m_manager->HasInstance()) {
    throw CNBGExceptionAssertion("CNBSSessionTransactionsMgr creation failed.", -1, 0, kClassName,
                                 "Nimb", "CNBCBridgeLocalSession", __LINE__);
  }
}

CNBCBridgeLocalSession::~CNBCBridgeLocalSession() = default;

int CNBCBridgeLocalSession::TakeSessionSockets() { return m_manager->TakeSessionSockets(); }

int CNBCBridgeLocalSession::ReleaseSessionSockets() { return m_manager->ReleaseSessionSockets(); }

#define NB_UNPAREN(...) __VA_ARGS__
#define NB_TRANSACTION(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT)          \
  int CNBCBridgeLocalSession::NAME(const REQUEST& request, RESULT& result) {              \
    return Forward(*m_manager, [&] { return m_manager->NAME(request, result); });        \
  }
#define NB_TRANSACTION_2R(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT, RESULT2) \
  int CNBCBridgeLocalSession::NAME(const REQUEST& request, RESULT& result,                  \
                                   RESULT2& result2) {                                      \
    return Forward(*m_manager, [&] { return m_manager->NAME(request, result, result2); });  \
  }
#include "nimbraserver/transactions/INBSessionTransactions.def"

#define NB_CONTROL(NAME, RESULT, PARAMETERS, ARGUMENTS)                                  \
  RESULT CNBCBridgeLocalSession::NAME PARAMETERS {                                       \
    return Forward(*m_manager, [&] { return m_manager->NAME ARGUMENTS; });               \
  }
#include "nimbraserver/transactions/INBSessionControl.def"
