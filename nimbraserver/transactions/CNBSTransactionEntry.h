// CNBSTransactionEntry: the steps every entry point of the manager that runs one operation
// class shares (INBSessionTransactions.def gives each row's shape): the log safe name, the
// private copy of the request stamped with the connection's separator and vault version, the
// bundle refusal, the operation built from the copy and the caller's results, its run, the
// cache-update offer, and the operation's end (an open bundle keeps it).
//
//   return CNBSTransactionEntry::Run<TransactionShape::kRefuses, kLogSafe, CNBSTSSVCFoo, -1>(
//       manager, "Foo", request, result);
//
// A row whose class or records are not defined in this build answers NBSTM095E. Private to the
// manager's sources: include it after every header that defines records and classes.
#ifndef NIMBRASERVER_TRANSACTIONS_CNBSTRANSACTIONENTRY_H_
#define NIMBRASERVER_TRANSACTIONS_CNBSTRANSACTIONENTRY_H_

#include <memory>
#include <type_traits>
#include <utility>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSOperationClasses.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"

// The operation classes the rows name; a class is defined only once its row in
// nimbraserver/operations is built (NBSOperationClasses.h brings those in).
#define NB_TRANSACTION(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT) class CLASS;
#define NB_TRANSACTION_2R(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT, RESULT2) \
  class CLASS;
#include "nimbraserver/transactions/INBSessionTransactions.def"

template <typename... Args>
inline void NBSUnused(const Args&...) {}

// Runs |release| once, when the hold goes out of scope: what a transaction takes before its run
// (the dirty marks of its paths) is given back however the run ends, by a thrown exception too.
template <typename Release>
class NBSReleaseAtEnd {
 public:
  explicit NBSReleaseAtEnd(Release release) : m_release(std::move(release)) {}
  NBSReleaseAtEnd(const NBSReleaseAtEnd&) = delete;
  NBSReleaseAtEnd& operator=(const NBSReleaseAtEnd&) = delete;
  ~NBSReleaseAtEnd() { m_release(); }

 private:
  Release m_release;
};

class CNBSTransactionEntry {
 public:
  template <TransactionShape kShape, TransactionLogSafe kLogSafe, typename Op, int kMode,
            typename Req, typename... Res>
  static int Run(CNBSSessionTransactionsMgr& manager, const char* name, const Req& request,
                 Res&... results) {
    return RunFrom<kShape, kLogSafe, Op, kMode>(nullptr, manager, name, request, results...);
  }
  // Run for a generated entry point: its refusal and its log lines carry |where| (null: the
  // manager's own line information, as for a hand-written transaction).
  template <TransactionShape kShape, TransactionLogSafe kLogSafe, typename Op, int kMode,
            typename Req, typename... Res>
  static int RunFrom(const CNBSSessionTransactionsMgr::EntryLine* where,
                     CNBSSessionTransactionsMgr& manager, const char* name, const Req& request,
                     Res&... results);
  template <TransactionShape kShape, typename Op, typename Req, typename Res, typename Before,
            typename After>
  static int RunAround(CNBSSessionTransactionsMgr& manager, const char* name, const Req& request,
                       Res& result, Before&& before, After&& after);

 // The steps, for the hand-written transactions that run them in another order.
  // The request's safe name in the local code page ("" for a record without one).
  template <typename Req>
  static MuscleString SafeNameOf(Req& request) {
    if constexpr (requires { request.GetSafeNameI18N(); }) {
      return MuscleString(request.GetSafeNameI18N().GetAscii());
    } else if constexpr (requires { request.SafeName.GetAscii(); }) {
      return MuscleString(request.SafeName.GetAscii());  // a record with a Unicode name only
    } else if constexpr (requires { request.SafeName; }) {
      return MuscleString(request.SafeName);
    } else if constexpr (requires { request.GetSafePatternI18N(); }) {
      return MuscleString(request.GetSafePatternI18N().GetAscii());
    } else {
      return MuscleString();
    }
  }

  // The request block of the private copy takes the separator and the vault version of the
  // connection in use.
  template <typename Req>
  static void Stamp(CNBSSessionTransactionsMgr& manager, Req& copy) {
    Comm_server_block* block = manager.GetSessionInstance().GetCommServerBlock().GetLegacyBlock();
    NBVServiceInParms* parms = copy.GetServiceInParms();
    if (block != nullptr && parms != nullptr) {
      parms->SetSeparator(GetCommBlockSeparator(block));
      parms->SetServerVersion(GetCommBlockVaultVersion(block));
    }
  }

  // The operation of the row: (host, [mode,] copy, results...), a result the operation never
  // touches left out.
  template <typename Op, int kMode, typename Req, typename... Res>
  static std::unique_ptr<Op> Make(CNBSSessionTransactionsMgr& manager, const Req& copy,
                                  Res&... results) {
    if constexpr (sizeof...(Res) == 1 &&
                  (std::is_same_v<Res, SNBGSessionTransactionGenericResult> && ...)) {
      return Make<Op, kMode>(manager, copy);
    } else if constexpr (kMode >= 0) {
      static_assert(std::is_constructible_v<Op, INBSOperationHost&, int, const Req&, Res*...>,
                    "the operation class does not take its row's mode, request and results");
      return std::make_unique<Op>(manager, kMode, copy, &results...);
    } else {
      static_assert(std::is_constructible_v<Op, INBSOperationHost&, const Req&, Res*...>,
                    "the operation class does not take its row's request and results");
      return std::make_unique<Op>(manager, copy, &results...);
    }
  }

  static constexpr bool Refuses(TransactionShape shape) {
    return shape == TransactionShape::kRefuses || shape == TransactionShape::kRefusesUpdate ||
           shape == TransactionShape::kFilesCache || shape == TransactionShape::kSplitList;
  }
  static constexpr bool OffersUpdate(TransactionShape shape) {
    return shape == TransactionShape::kPlainUpdate || shape == TransactionShape::kRefusesUpdate ||
           shape == TransactionShape::kSafesCache;
  }
};

// Run with two steps of the caller around the operation's run, for the transactions that mark
// the files cache dirty and update it themselves: |before| (manager, copy) runs after the bundle
// refusal and returns what |after| (manager, operation, copy, result of the run, what |before|
// returned) receives; |after| runs after the run when the caches are to be updated, and may
// change the result it returns. What |before| returns lives until the transaction ends, however
// it ends: a mark is released by what |before| returns (an NBSReleaseAtEnd), not by |after|.
template <TransactionShape kShape, typename Op, typename Req, typename Res, typename Before,
          typename After>
int CNBSTransactionEntry::RunAround(CNBSSessionTransactionsMgr& manager, const char* name,
                                    const Req& request, Res& result, Before&& before,
                                    After&& after) {
  Req copy;
  copy = request;
  manager.m_logSafeName = SafeNameOf(copy);
  Stamp(manager, copy);
  if constexpr (Refuses(kShape)) {
    if (const int rc = manager.RefuseInBundle(name); rc != 0) {
      return rc;
    }
  }
  auto state = before(manager, copy);
  std::unique_ptr<Op> operation = Make<Op, -1>(manager, copy, result);
  int rc = manager.RunOperation(*operation);
  if (manager.ShouldUpdateMDC(false)) {
    rc = after(manager, *operation, copy, rc, state);
  }
  if (manager.IsBundleOpen()) {
    (void)operation.release();  // the open bundle holds it now
  }
  return rc;
}

template <TransactionShape kShape, TransactionLogSafe kLogSafe, typename Op, int kMode,
          typename Req, typename... Res>
int CNBSTransactionEntry::RunFrom(const CNBSSessionTransactionsMgr::EntryLine* where,
                                  CNBSSessionTransactionsMgr& manager, const char* name,
                                  const Req& request, Res&... results) {
  constexpr bool kBuilt = NBSComplete<Op> && NBSComplete<Req> && (NBSComplete<Res> && ...);
  if constexpr (!kBuilt) {
    manager.m_logSafeName = MuscleString();
    return manager.NotAvailable(name);
  } else {
    Req copy;
    copy = request;
    manager.m_logSafeName = kLogSafe ? SafeNameOf(copy) : MuscleString();
    Stamp(manager, copy);
    if constexpr (Refuses(kShape)) {
      if (const int rc = manager.RefuseInBundle(name, where); rc != 0) {
        return rc;
      }
    }
    if constexpr (kShape == TransactionShape::kSplitList) {
      return manager.RunSplitList(name, copy, results...);
    }
    if constexpr (kShape == TransactionShape::kFilesCache) {
      // Only a safe defined with file categories has a category list; the files cache answers
      // with the categories of the file it holds when the session's options allow it.
      if (const int rc = manager.CheckFileCategoriesSafe(copy); rc != 0) {
        return rc;
      }
      if (manager.UseFilesMDC(Stringic(SafeNameOf(copy))) &&
          manager.GetFileListCategoriesFromMDC(copy, results...) == 0) {
        manager.LogAt(where, __LINE__, 16, "%s: Data retrieved from MDC.", name);
        return 0;
      }
    }
    if constexpr (kShape == TransactionShape::kSafesCache) {
      // The safes caches answer first when the session's options and the moment allow it.
      if (manager.UseSafesMDC() && manager.ReadSafesMDC(copy, results...) == 0) {
        manager.LogAt(where, __LINE__, 16, "%s: Data retrieved from MDC.", name);
        return 0;
      }
    }
    if constexpr (kShape == TransactionShape::kPlainComposed) {
      // A request that cannot be composed fails before any operation exists.
      if (const int rc = KeyCacheOperationRequest(copy, manager); rc != 0) {
        return rc;
      }
    }
    std::unique_ptr<Op> operation = Make<Op, kMode>(manager, copy, results...);
    const int rc = manager.RunOperation(*operation);
    if constexpr (OffersUpdate(kShape)) {
      if (manager.ShouldUpdateMDC(false)) {
        (void)operation->UpdateMetaDataCache();
      }
    }
    if (manager.IsBundleOpen()) {
      (void)operation.release();  // the open bundle holds it now
    }
    return rc;
  }
}

#endif  // NIMBRASERVER_TRANSACTIONS_CNBSTRANSACTIONENTRY_H_
