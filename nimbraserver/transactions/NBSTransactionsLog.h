// The log lines of the session transactions manager's layer functions (no manager at hand):
// component "QEL", the class "static CNBSSessionTransactionsMgr", the source
// "CNBSSessionTransactionsMgr" with its line. Secrets never reach these lines.
#ifndef NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONSLOG_H_
#define NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONSLOG_H_

#include <cstdint>

void NBSTMLogStatic(int line, uint32_t mask, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define NBS_TM_LOG_STATIC(mask, ...) NBSTMLogStatic(__LINE__, mask, __VA_ARGS__)

#endif  // NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONSLOG_H_
