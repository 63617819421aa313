// INBSessionTransactions: the session's transactions, one operation per vault transaction, in
// the order of INBSessionTransactions.def; INBSessionControl: the session's control operations
// (INBSessionControl.def). The client session, the local bridge and the session transactions
// manager implement both from the same rows, so a call keeps its position on its way from the
// client session to the manager.
//
//   SNBGSafeOpenParms open;
//   open.SafeName = "Main";
//   SNBGSafe safe;
//   int rc = session.SafeOpen(open, safe);   // 0, or negative with the thread's CNBGError set
//
// Every operation returns 0 for success or a negative status (the negative number of the coded
// message it left in the thread's CNBGError, or -1). The request record is only read; the
// result record is filled. The interfaces are never deleted through: their destructors are
// protected and not virtual.
#ifndef NIMBRASERVER_TRANSACTIONS_INBSESSIONTRANSACTIONS_H_
#define NIMBRASERVER_TRANSACTIONS_INBSESSIONTRANSACTIONS_H_

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"

class ICallbacksHandler;

// Every record the two interfaces name. Records not in records/ yet stay declared only: their
// rows answer "not available in this build" until they come.
#define NB_TRANSACTION(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT) \
  struct REQUEST;                                                               \
  struct RESULT;
#define NB_TRANSACTION_2R(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT, RESULT2) \
  struct REQUEST;                                                                           \
  struct RESULT;                                                                            \
  struct RESULT2;
#include "nimbraserver/transactions/INBSessionTransactions.def"
struct SNBGSessionTransactionGenericParms;
struct SNBGSessionFactoryResult;
struct SNBGSetSessionCharactersParms;
struct SNBGSessionCharactersResult;
struct SNBGSetSessionInstanceCharactersParms;
struct SNBGSessionInstanceCharactersResult;
struct SNBGCloseHandleParms;
struct SNBGVaultIdResult;
struct SNBGIsDisconnectedResult;
struct SNBGGetErrorTypeResult;
struct SNBGSetTimeoutParms;

class INBSessionControl {
 public:
#define NB_CONTROL(NAME, RESULT, PARAMETERS, ARGUMENTS) virtual RESULT NAME PARAMETERS = 0;
#include "nimbraserver/transactions/INBSessionControl.def"

 protected:
  ~INBSessionControl() = default;
};

class INBSessionTransactions {
 public:
#define NB_TRANSACTION(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT) \
  virtual int NAME(const REQUEST& request, RESULT& result) = 0;
#define NB_TRANSACTION_2R(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT, RESULT2) \
  virtual int NAME(const REQUEST& request, RESULT& result, RESULT2& result2) = 0;
#include "nimbraserver/transactions/INBSessionTransactions.def"

 protected:
  ~INBSessionTransactions() = default;
};

// How the manager answers a row (INBSessionTransactions.def explains each).
enum class TransactionShape : uint8_t {
  kPlain,
  kPlainUpdate,
  kPlainComposed,
  kRefuses,
  kRefusesUpdate,
  kSafesCache,
  kFilesCache,
  kSplitList,
  kHandWritten,
  kLater,
};

enum TransactionLogSafe : bool { kNoLogSafe = false, kLogSafe = true };

struct TransactionRow {
  const char* name;
  const char* area;
  TransactionShape shape;
  TransactionLogSafe log_safe;
  const char* operation_class;  // "none" for a hand-written row
  int mode;                     // 0 add, 1 update, -1 neither
  const char* request;
  const char* result;
  const char* result2;  // null for a row with one result record
};

// The rows of INBSessionTransactions.def, in the interface's order.
// clang-format off
inline constexpr TransactionRow kTransactionRows[] = {
#define NB_TRANSACTION(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT)             \
  {#NAME, #AREA, TransactionShape::SHAPE, LOGSAFE, #CLASS, MODE, #REQUEST, #RESULT, nullptr},
#define NB_TRANSACTION_2R(NAME, AREA, SHAPE, LOGSAFE, CLASS, MODE, REQUEST, RESULT, RESULT2) \
  {#NAME, #AREA, TransactionShape::SHAPE, LOGSAFE, #CLASS, MODE, #REQUEST, #RESULT, #RESULT2},
#include "nimbraserver/transactions/INBSessionTransactions.def"
};
// clang-format on
static_assert(sizeof(kTransactionRows) / sizeof(kTransactionRows[0]) == 189,
              "INBSessionTransactions has 189 operations: a missing row shifts every later one");

// The names of INBSessionControl.def, in the interface's order.
inline constexpr const char* kControlNames[] = {
#define NB_CONTROL(NAME, RESULT, PARAMETERS, ARGUMENTS) #NAME,
#include "nimbraserver/transactions/INBSessionControl.def"
};
static_assert(sizeof(kControlNames) / sizeof(kControlNames[0]) == 18,
              "INBSessionControl has 18 operations");

#endif  // NIMBRASERVER_TRANSACTIONS_INBSESSIONTRANSACTIONS_H_
