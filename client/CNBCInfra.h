// CNBCInfra: the client infrastructure of the session server: it starts the framework's
// session layer (the agent, CNBSVaultAgentMgr) with the server's infrastructure settings, and
// ends it.
//
//   CNBCInfra infra;
//   SNBGServerInfraGlobal settings;                 // the defaults, with the server's changes
//   if (infra.StartServer(settings, &CrashHandler) < 0) { ...the thread's error says why... }
//   ...serve...
//   infra.StopServer();                             // also done by the destructor
//
// One object per process, used by the server's main thread.
#ifndef CLIENT_CNBCINFRA_H_
#define CLIENT_CNBCINFRA_H_

#include "nimbrageneric/threads/NBGCrashReporter.h"
#include "records/SNBGInfraRecords.h"

class CNBCInfra {
 public:
  // Turns the records' legacy switch on (SetRecordsUnicodeOnly(false)): the readers of every
  // record class also fill the narrow companions of Unicode members. The only place that
  // changes the switch.
  CNBCInfra();
  CNBCInfra(const CNBCInfra&) = delete;
  CNBCInfra& operator=(const CNBCInfra&) = delete;
  // Stops what this object started.
  virtual ~CNBCInfra();

  // Starts the agent with |settings| and |crash_handler| (may be null). 0, or the negative
  // number of the coded message the failed step left in the thread's CNBGError. A second start
  // on the same object is refused (NBSSR001E is not involved: the object already started it).
  [[nodiscard]] int StartServer(const SNBGServerInfraGlobal& settings,
                                nbos_signal_handler_t crash_handler);
  // Ends the agent this object started: 0, or NBSSR001E's negative number when it started none.
  int StopServer();

  bool IsStarted() const { return m_started; }
  const SNBGClientInfraGlobal& GetClientInfra() const { return m_clientInfra; }

 private:
  SNBGClientInfraGlobal m_clientInfra;
  bool m_started = false;
};

#endif  // CLIENT_CNBCINFRA_H_
