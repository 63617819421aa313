#include "client/CNBCSession.h"

#include <string_view>

#include "client/CNBCBridgeLocalSession.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"

namespace {

// The transactions that run routed to the master.
constexpr bool RunsOnTheMaster(std::string_view name) {
  return name == "ASMWrite" || name == "BundleStart" || name == "BundleExecute" ||
         name == "BundleEnd";
}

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

int CNBCSession::BeginMasterRouting() {
  if (m_masterRoutingDepth > 0) {
    ++m_masterRoutingDepth;  // an outer bracket routes already
    return 0;
  }
  SNBGSessionTransactionGenericParms none;
  SNBGSessionInstanceCharactersResult now;
  if (const int rc = m_bridge->GetSessionInstanceCharacters(none, now); rc < 0) {
    return rc;
  }
  const uint32_t options = now.InstanceCharacters.SessionInstanceOptions;
  if ((options & kNBSInstanceRouteWhenRouted) != 0) {
    m_masterRoutingDepth = 1;  // it routes already: nothing to give back
    return 0;
  }
  // A routed session reaches the master over its routed block, which never uses the socket
  // pool: while the bracket routes, neither the instance nor the session asks for pooled
  // sockets. A session that is not routed keeps its pool: its requests go where they went.
  const bool routes =
      m_bridge->GetManager().GetSessionInstance().GetSession()->IsRoutedSession();
  SNBGSessionCharactersResult session_now;
  if (const int rc = m_bridge->GetSessionCharacters(none, session_now); rc < 0) {
    return rc;
  }
  const bool session_pool =
      routes && (session_now.SessionCharacters.SessionOptions & kNBSUseSocketPool) != 0;
  SNBGSetSessionInstanceCharactersParms routed;
  routed.InstanceCharacters = now.InstanceCharacters;
  routed.InstanceCharacters.SessionInstanceOptions =
      (routes ? options & ~uint32_t{kNBSInstanceUsesSocketPool} : options) |
      kNBSInstanceRouteWhenRouted;
  SNBGSessionInstanceCharactersResult set;
  if (const int rc = m_bridge->SetSessionInstanceCharacters(routed, set); rc < 0) {
    return rc;
  }
  if (session_pool) {
    SNBGSetSessionCharactersParms unpooled;
    unpooled.SessionCharacters = session_now.SessionCharacters;
    unpooled.SessionCharacters.SessionOptions &= ~uint32_t{kNBSUseSocketPool};
    SNBGSessionCharactersResult session_set;
    if (const int rc = m_bridge->SetSessionCharacters(unpooled, session_set); rc < 0) {
      SNBGSetSessionInstanceCharactersParms back;
      back.InstanceCharacters = now.InstanceCharacters;
      m_bridge->SetSessionInstanceCharacters(back, set);
      return rc;
    }
  }
  m_optionsBeforeRouting = options;
  m_sessionPoolBeforeRouting = session_pool;
  m_masterRoutingDepth = 1;
  return 0;
}

void CNBCSession::EndMasterRouting() noexcept {
  if (m_masterRoutingDepth == 0 || --m_masterRoutingDepth > 0) {
    return;
  }
  if (m_optionsBeforeRouting < 0) {
    return;
  }
  try {
    // The transaction's outcome stays the thread's error: the control calls leave it alone.
    const CNBGError saved = CNBGError::Current();
    SNBGSessionTransactionGenericParms none;
    SNBGSessionInstanceCharactersResult now;
    if (m_bridge->GetSessionInstanceCharacters(none, now) >= 0) {
      SNBGSetSessionInstanceCharactersParms back;
      back.InstanceCharacters = now.InstanceCharacters;
      back.InstanceCharacters.SessionInstanceOptions =
          static_cast<uint32_t>(m_optionsBeforeRouting);
      SNBGSessionInstanceCharactersResult set;
      m_bridge->SetSessionInstanceCharacters(back, set);
    }
    SNBGSessionCharactersResult session_now;
    if (m_sessionPoolBeforeRouting && m_bridge->GetSessionCharacters(none, session_now) >= 0) {
      SNBGSetSessionCharactersParms back;
      back.SessionCharacters = session_now.SessionCharacters;
      back.SessionCharacters.SessionOptions |= kNBSUseSocketPool;
      SNBGSessionCharactersResult set;
      m_bridge->SetSessionCharacters(back, set);
    }
    CNBGError::Current() = saved;
  } catch (...) {
  }
  m_optionsBeforeRouting = -1;
  m_sessionPoolBeforeRouting = false;
}

#define NB_TRANSACTION(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT) \
  int CNBCSession::NAME(const REQUEST& request, RESULT& result) {               \
    CNBGError::Current().Clear();                                               \
    if (const int rc = CheckRequest(request); rc < 0) {                         \
      return rc;                                                                \
    }                                                                           \
    if constexpr (RunsOnTheMaster(#NAME)) {                                     \
      if (const int rc = BeginMasterRouting(); rc < 0) {                        \
        return rc;                                                              \
      }                                                                         \
      const int rc = m_bridge->NAME(request, result);                           \
      EndMasterRouting();                                                       \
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
