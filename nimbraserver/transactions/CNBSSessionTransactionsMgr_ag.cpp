// The generated entry points: one per row of INBSessionTransactions.def that is not written by
// hand, each a use of CNBSTransactionEntry::Run with the row's shape. A row whose operation
// class or records are not in this build, and a hand-written row that comes later, answer
// NBSTM095E ("Transaction [%s] is not available in this build."), never success. A generated
// entry point's refusal and log lines name component "Nimb" and its area's source,
// CNBSSessionTransactionsMgr_ag_<Area>, with its row's line.
#include "nimbraserver/transactions/CNBSTransactionEntry.h"

// clang-format off
#define NB_ENTRY_kPlain NB_ENTRY_GENERATED
#define NB_ENTRY_kPlainUpdate NB_ENTRY_GENERATED
#define NB_ENTRY_kPlainComposed NB_ENTRY_GENERATED
#define NB_ENTRY_kRefuses NB_ENTRY_GENERATED
#define NB_ENTRY_kRefusesUpdate NB_ENTRY_GENERATED
#define NB_ENTRY_kSafesCache NB_ENTRY_GENERATED
#define NB_ENTRY_kFilesCache NB_ENTRY_GENERATED
#define NB_ENTRY_kSplitList NB_ENTRY_GENERATED
#define NB_ENTRY_kHandWritten(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, PARAMETERS, ARGUMENTS)
#define NB_ENTRY_kLater(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, PARAMETERS, ARGUMENTS) \
  int CNBSSessionTransactionsMgr::NAME PARAMETERS {                                       \
    NBSUnused(request, NB_UNPAREN ARGUMENTS);                                             \
    m_logSafeName = MuscleString();                                                       \
    return NotAvailable(#NAME);                                                           \
  }
#define NB_ENTRY_GENERATED(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, PARAMETERS, ARGUMENTS) \
  int CNBSSessionTransactionsMgr::NAME PARAMETERS {                                          \
    static constexpr EntryLine kWhere{"CNBSSessionTransactionsMgr_ag_" #AREA, __LINE__};     \
    return CNBSTransactionEntry::RunFrom<TransactionShape::SHAPE, LOGSAFE, CLASS, MODE>(     \
        &kWhere, *this, #NAME, request, NB_UNPAREN ARGUMENTS);                               \
  }
#define NB_UNPAREN(...) __VA_ARGS__
#define NB_TRANSACTION(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT)             \
  NB_ENTRY_##SHAPE(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST,                        \
                   (const REQUEST& request, RESULT& result), (result))
#define NB_TRANSACTION_2R(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT, RESULT2) \
  NB_ENTRY_##SHAPE(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST,                        \
                   (const REQUEST& request, RESULT& result, RESULT2& result2), (result, result2))
#include "nimbraserver/transactions/INBSessionTransactions.def"
// clang-format on
