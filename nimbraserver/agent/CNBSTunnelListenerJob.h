// CNBSTunnelListenerJob: runs the local TLS tunnel of a vault whose definition has a TLS port,
// on one thread of the agent's pool. It listens on 127.0.0.1 at the vault's Port and relays every
// accepted connection over TLS (client role, the vault's CTLFileName as trust list, CRL checks)
// to the vault's address at its TLSPort; the communication blocks of that vault connect to
// 127.0.0.1 at its Port, so the session's traffic travels inside TLS.
//
//   auto job = std::make_unique<CNBSTunnelListenerJob>(vault.GetDetails(), address);
//   pool->Submit(job.get());
//   ...wait for CNBSTunnelListenerJob::IsListening()...
//   CNBSTunnelListenerJob::StopTunnel();     // at teardown, before the pool stops
//
// While the tunnel listens, the protocol client is told its port (SetLocalTunnelPort), and only
// then does a block of a TLS-port vault connect: a port that another process holds, or a tunnel
// that failed, makes the logon fail instead of handing the session to a listener not ours.
#ifndef NIMBRASERVER_AGENT_CNBSTUNNELLISTENERJOB_H_
#define NIMBRASERVER_AGENT_CNBSTUNNELLISTENERJOB_H_

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "nimbrageneric/threads/CNBGJob.h"
#include "nimbrageneric/util/CNBGIP.h"
#include "nimbraserver/agent/tunnel/ITunnelLogger.h"
#include "records/SNBGVaultRecords.h"

// The tunnel's lines in the framework log: mask 8, component "Nimb", class and source
// "CNBSTunnelLogger", the text as it is (never a format). A connection's failure (a level-0 line
// other than the normal end of a relay: a vault certificate refused, a vault that does not
// answer) also goes to the error log, where a user whose logon failed looks for the reason.
class CNBSTunnelLogger : public ITunnelLogger {
 public:
  void Log(int32_t level, const char* text) override;
  void Write(const char* text) override;
};

class CNBSTunnelListenerJob final : public CNBGJob {
 public:
  // |registered_name|: the name the vault is registered under; |address|: the vault's connect
  // address at the time of the call.
  CNBSTunnelListenerJob(const Stringic& registered_name, const SNBGVaultDetails& vault,
                        const CNBGIP& address);
  ~CNBSTunnelListenerJob() override;

  // Runs the tunnel until StopTunnel; returns once every relay has ended.
  void Execute() override;

  // Stops every relay and the listener; the listener gives its port up at once.
  static void StopTunnel();
  static bool IsStopRequested();
  // The listener's state callback; also tells the protocol client the port while it listens.
  static void SetListening(bool listening);
  static bool IsListening();
  // True once Execute has returned (after a stop, or when the listener could not start).
  bool HasEnded() const { return m_ended.load(); }
  // Waits for the end of Execute without a limit.
  void WaitForEnd();
  // The vault the tunnel was made for (its registered name and its definition), and its
  // address then.
  const Stringic& RegisteredName() const { return m_registeredName; }
  const SNBGVaultDetails& Vault() const { return m_vault; }
  const CNBGIP& Address() const { return m_address; }
  // Once ended: the system's error (errno) when the listener could not listen at all (EADDRINUSE:
  // another process holds the port), else 0.
  int ListenError() const { return m_listenError.load(); }

 private:
  Stringic m_registeredName;
  SNBGVaultDetails m_vault;
  CNBSTunnelLogger m_logger;
  CNBGIP m_address;
  std::atomic<bool> m_ended{false};
  std::atomic<bool> m_listened{false};
  std::atomic<int> m_listenError{0};
  std::mutex m_endMutex;
  std::condition_variable m_endEvent;

  static std::atomic<bool> s_stopRequested;
  static std::atomic<bool> s_listening;
  static std::atomic<uint16_t> s_listenPort;
};

#endif  // NIMBRASERVER_AGENT_CNBSTUNNELLISTENERJOB_H_
