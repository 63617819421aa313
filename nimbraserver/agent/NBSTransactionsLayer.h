// NBSTransactionsLayer: the calls the agent makes into the session transactions layer, which
// sits above it. The agent starts and ends that layer with the infrastructure, and the session
// manager asks it to log a vault session off (the last instance of a session goes), to change a
// session's password to a random one (the periodic password change) and to keep a session alive
// (the keep-alive job). The transactions layer
// installs its entry points once, before the agent starts; until it does, start and end do
// nothing and the two session steps report that nothing was done.
//
//   NBSTransactionsLayer hooks;
//   hooks.StartUp = &CNBSSessionTransactionsMgr::StartUp;
//   ...
//   NBSSetTransactionsLayer(hooks);
#ifndef NIMBRASERVER_AGENT_NBSTRANSACTIONSLAYER_H_
#define NIMBRASERVER_AGENT_NBSTRANSACTIONSLAYER_H_

class CNBSSessionInstance;

struct NBSTransactionsLayer {
  // 0, or non-zero when the layer cannot start.
  int (*StartUp)() = nullptr;
  void (*ShutDown)() = nullptr;
  // Logs the vault session of |instance| off for the whole session (the logoff transaction with
  // its end-the-vault-session flag set). Its result is not looked at.
  void (*LogoffSession)(CNBSSessionInstance& instance) = nullptr;
  // The password change from the session's credential file: 0 or a negative message number.
  int (*ChangeToRandomPasswordFromFile)(CNBSSessionInstance& instance) = nullptr;
  // The keep-alive of the session of |instance| (and of a routed agent session's children):
  // the result of the last keep-alive sent.
  int (*KeepAliveSession)(CNBSSessionInstance& instance) = nullptr;
  // The switch job's failback of the session of |instance| to its vault's first address: 1
  // when it was logged on again there, else 0.
  int (*FailbackSession)(CNBSSessionInstance& instance) = nullptr;
};

// Replaces the installed entry points (a default record removes them). Not for use while the
// agent runs.
void NBSSetTransactionsLayer(const NBSTransactionsLayer& layer);
const NBSTransactionsLayer& NBSGetTransactionsLayer();

#endif  // NIMBRASERVER_AGENT_NBSTRANSACTIONSLAYER_H_
