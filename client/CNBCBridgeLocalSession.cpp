#include "client/CNBCBridgeLocalSession.h"

#include <iterator>
#include <string_view>
#include <type_traits>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"

namespace {

constexpr const char* kClassName = "class CNBCBridgeLocalSession";

// Whether a call ends the one-call settings (the ignored messages and the two cache
// once-switches). A transaction does; a control operation does not, since the settings it makes
// are for the transaction that follows it.
enum class CallKind { kTransaction, kControl };

// The instance's exclusive use for one call: the instance goes back, and after a transaction
// the one-call settings end, on every way out of the call, an exception included.
class InstanceUse {
 public:
  InstanceUse(CNBSSessionTransactionsMgr& manager, CallKind kind)
      : m_manager(manager), m_kind(kind), m_status(manager.TryLockSessionInstance()) {}
  InstanceUse(const InstanceUse&) = delete;
  InstanceUse& operator=(const InstanceUse&) = delete;
  ~InstanceUse() {
    if (m_status == 0) {
      if (m_kind == CallKind::kTransaction) {
        m_manager.EndTransaction();
      }
      (void)m_manager.UnlockSessionInstance();
    }
  }
  int Status() const { return m_status; }

 private:
  CNBSSessionTransactionsMgr& m_manager;
  const CallKind m_kind;
  const int m_status;
};

template <typename Call>
auto Forward(CNBSSessionTransactionsMgr& manager, Call&& call,
             CallKind kind = CallKind::kTransaction) -> decltype(call()) {
  InstanceUse use(manager, kind);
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

// The transactions the session's result cache may answer (NBSResultCacheTransactions.def): a
// row's position in that table, or -1.
constexpr const char* kCachedNames[] = {
#define NB_CACHED_RESULT(NAME, KEY, REQUEST, RESULT, STORE, USE) #NAME,
#include "nimbraserver/transactions/NBSResultCacheTransactions.def"
};

constexpr int CachedIndex(std::string_view name) {
  for (size_t i = 0; i < std::size(kCachedNames); ++i) {
    if (name == kCachedNames[i]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The manager's look-up and store of one cached row.
template <int kIndex>
struct CachedRow;
enum : int {
#define NB_CACHED_RESULT(NAME, KEY, REQUEST, RESULT, STORE, USE) kCached##NAME,
#include "nimbraserver/transactions/NBSResultCacheTransactions.def"
};
#define NB_CACHED_RESULT(NAME, KEY, REQUEST, RESULT, STORE, USE)                                 \
  template <>                                                                                    \
  struct CachedRow<kCached##NAME> {                                                              \
    static constexpr const char* kKey = KEY;                                                     \
    static int Get(CNBSSessionTransactionsMgr& manager, const REQUEST& request,                  \
                   RESULT& result) {                                                             \
      return manager.GetCached##NAME(request, result);                                           \
    }                                                                                            \
    static void Put(CNBSSessionTransactionsMgr& manager, const REQUEST& request,                 \
                    const RESULT& result) {                                                      \
      manager.PutCached##NAME(request, result);                                                  \
    }                                                                                            \
  };
#include "nimbraserver/transactions/NBSResultCacheTransactions.def"

// A cached row answers from the session's result cache when its request asks for it and stores
// a successful fresh result; a cached answer never reaches the vault. Every other row is passed
// on as it is.
template <int kIndex, typename Req, typename Res>
int ForwardTransaction(CNBSSessionTransactionsMgr& manager, const Req& request, Res& result,
                       int (CNBSSessionTransactionsMgr::*transaction)(const Req&, Res&)) {
  if constexpr (kIndex < 0) {
    return Forward(manager, [&] { return (manager.*transaction)(request, result); });
  } else {
    return Forward(manager, [&] {
      if (const int cached = CachedRow<kIndex>::Get(manager, request, result); cached >= 0) {
        CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
        logs->SetLineInfo("QEL", kClassName, "CNBCBridgeLocalSession", __LINE__);
        logs->Log(16, "%s: Data retrieved from TSSVCCache.", CachedRow<kIndex>::kKey);
        return cached;
      }
      const int rc = (manager.*transaction)(request, result);
      manager.EndTransaction();
      if (rc >= 0) {
        CachedRow<kIndex>::Put(manager, request, result);
      }
      return rc;
    });
  }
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
    return ForwardTransaction<CachedIndex(#NAME)>(*m_manager, request, result,           \
                                                  &CNBSSessionTransactionsMgr::NAME);    \
  }
#define NB_TRANSACTION_2R(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT, RESULT2) \
  int CNBCBridgeLocalSession::NAME(const REQUEST& request, RESULT& result,                  \
                                   RESULT2& result2) {                                      \
    return Forward(*m_manager, [&] { return m_manager->NAME(request, result, result2); });  \
  }
#include "nimbraserver/transactions/INBSessionTransactions.def"

#define NB_CONTROL(NAME, RESULT, PARAMETERS, ARGUMENTS)                                  \
  RESULT CNBCBridgeLocalSession::NAME PARAMETERS {                                       \
    return Forward(*m_manager, [&] { return m_manager->NAME ARGUMENTS; },                \
                   CallKind::kControl);                                                  \
  }
#include "nimbraserver/transactions/INBSessionControl.def"
