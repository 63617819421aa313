#include "client/CNBCSession.h"

#include "client/CNBCBridgeLocalSession.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"

namespace {

// The request record's own checks (0 for a record without them). They run on a copy: the
// checks read the Unicode forms through getters that fill their caches.
template <typename Req>
int CheckRequest(const Req& request) {
  if constexpr (NBSComplete<Req>) {
    if constexpr (requires(Req& record) { record.CheckParms(); }) {
      Req copy;
      copy = request;
      return copy.CheckParms();
    }
  }
  return 0;
}

}  // namespace

CNBCSession::CNBCSession(const CNBGToken& token)
    : m_token(token), m_bridge(std::make_unique<CNBCBridgeLocalSession>(token)) {}

CNBCSession::~CNBCSession() = default;

int CNBCSession::TakeSessionSockets() { return m_bridge->TakeSessionSockets(); }

int CNBCSession::ReleaseSessionSockets() { return m_bridge->ReleaseSessionSockets(); }

#define NB_TRANSACTION(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT) \
  int CNBCSession::NAME(const REQUEST& request, RESULT& result) {               \
    CNBGError::Current().Clear();                                               \
    if (const int rc = CheckRequest(request); rc < 0) {                         \
      return rc;                                                                \
    }                                                                           \
    return m_bridge->NAME(request, result);                                     \
  }
#define NB_TRANSACTION_2R(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT, RESULT2) \
  int CNBCSession::NAME(const REQUEST& request, RESULT& result, RESULT2& result2) {         \
    CNBGError::Current().Clear();                                                           \
    if (const int rc = CheckRequest(request); rc < 0) {                                     \
      return rc;                                                                            \
    }                                                                                       \
    return m_bridge->NAME(request, result, result2);                                        \
  }
#include "nimbraserver/transactions/INBSessionTransactions.def"

#define NB_CONTROL(NAME, RESULT, PARAMETERS, ARGUMENTS) \
  RESULT CNBCSession::NAME PARAMETERS {                 \
    CNBGError::Current().Clear();                       \
    return m_bridge->NAME ARGUMENTS;                    \
  }
#include "nimbraserver/transactions/INBSessionControl.def"
