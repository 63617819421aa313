// SessionHarness: the session layer in-process against vault emulators on loopback, for the
// tests of the agent, its sessions and the parts that later build on them.
//
//   SessionHarness harness;
//   ASSERT_EQ(harness.StartAgent(), 1);                       // CNBSVaultAgentMgr::Initialize
//   VaultEmulator& vault = harness.AddVault("Main");          // emulator + "DEFINE"
//   harness.AddUser("Main", "alice", "Secret#1");
//   SessionOptions options;
//   options.session.SessionOptions = kNBSUseSocketPool | kNBSCollectWhenIdle;
//   SessionHarness::Session alice = harness.CreateSession("Main", "alice", options);
//   ASSERT_EQ(alice.rc, 0) << harness.LastError();
//   ASSERT_EQ(harness.Logon(alice.token, "Secret#1"), 0) << harness.LastError();
//   CallResult reply = harness.Call(alice.token, "0=HarnessWhoAmIServ\xFD");
//   harness.EndSession(alice.token);                          // logs off the last instance
//   harness.StopAgent();                                      // emulators first, then the agent
//
// Each transaction finds the caller's instance by its token, takes the instance's exclusive
// use, brings it up to date with its session, leases the sockets of its current block from the
// vault's pool (when its options say so), runs, gives the sockets back and publishes what
// changed to the session, as the session transactions layer does. A failed request closes the
// block's sockets, so that a broken connection never goes back to the pool.
//
// The harness owns the agent's log folder (a temporary folder, removed with the harness), a
// controllable clock for the session layer, and the entry points of the transactions layer the
// agent calls (protocol layer start, the logoff of a session's last instance), which it records
// in Events(). One harness at a time per process, on one thread.
#ifndef TESTS_HARNESS_SESSIONHARNESS_H_
#define TESTS_HARNESS_SESSIONHARNESS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/core/NBGEventLog.h"
#include "nimbrageneric/crypto/CNBGToken.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "records/SNBGInfraRecords.h"
#include "records/SNBGSessionRecords.h"
#include "records/SNBGVaultRecords.h"

// The passwords the tests give the users they make.
inline constexpr char kAlicePassword[] = "Tr0ub4dor&3-alice";
inline constexpr char kBobPassword[] = "Corr3ct-Horse-bob";
inline constexpr char kAdminPassword[] = "Tr0ub4dor&3-admin";
// The request of the harness's own service that names the session's user.
inline constexpr char kWhoAmI[] = "0=HarnessWhoAmIServ\xFD";

// The characteristics of a session to create, and of its first instance.
struct SessionOptions {
  SessionOptions();
  SNBGSessionCharacters session;
  SNBGSessionInstanceCharacters instance;
  int32_t session_id = 0;
};

// One sealed service call's outcome.
struct CallResult {
  int rc = 0;
  std::string error;
  uint32_t records = 0;
  // The socket the request went out on (0 without one).
  int64_t control_socket = 0;
};

class CNBSSessionInstance;

class SessionHarness {
 public:
  struct Session {
    int rc = 0;
    CNBGToken token;
    SNBGSessionFactoryResult result;
  };

  SessionHarness();
  SessionHarness(const SessionHarness&) = delete;
  SessionHarness& operator=(const SessionHarness&) = delete;
  // Stops the agent (when it runs) and removes the log folder.
  ~SessionHarness();

  // The settings StartAgent uses unless given others: the defaults, the harness's log folder,
  // no background jobs, a small socket pool and no debug log.
  SNBGServerInfraGlobal DefaultSettings() const;
  // CNBSVaultAgentMgr::Initialize's result.
  int StartAgent();
  int StartAgent(const SNBGServerInfraGlobal& settings);
  // The keep-alive job's step that StartAgent installs (none unless a test sets one).
  static void SetKeepAliveStep(int (*step)(CNBSSessionInstance& instance)) {
    KeepAliveStep() = step;
  }
  static int (*&KeepAliveStep())(CNBSSessionInstance& instance) {
    static int (*step)(CNBSSessionInstance&) = nullptr;
    return step;
  }
  // Stops the emulators, then the agent; Terminate's result.
  int StopAgent();

  // Starts an emulator and defines the vault |name| on its address; aborts the test (returns a
  // stopped emulator) when either fails.
  VaultEmulator& AddVault(const std::string& name, VaultEmulatorOptions options = {});
  // Defines |name| at an address of the caller's (an emulator process, a closed port...).
  int DefineVault(const std::string& name, const std::string& address, uint16_t port,
                  uint32_t timeout_seconds = 10);
  // The same with the vault details changed by |adjust| first (a proxy, "BehindFirewall").
  int DefineVaultWith(const std::string& name, const std::string& address, uint16_t port,
                      const std::function<void(SNBGVaultDetails&)>& adjust);
  // The same for a vault that takes secrets only on a pre-authenticated session (RADIUS and token
  // logons, which send their secret in the session's first exchange), trusting the emulator's
  // self-signed certificate.
  int DefinePreAuthenticatedVault(const std::string& name, uint16_t port);
  VaultEmulator& Vault(const std::string& name) { return *m_vaults.at(name); }
  bool AddUser(const std::string& vault, const std::string& user, const std::string& password);
  // Adds the users of |users_line| (a line of a users file: "@radius rita ...") to |vault|
  // through a users file |file_name| of its own in the log folder, of mode 0600 as the users
  // table takes it. false with the reason in |why|.
  bool AddUsersLine(VaultEmulator& vault, const std::string& file_name,
                    const std::string& users_line, std::string* why);
  // The users for whom the vault's "HarnessWhoAmIServ" answered, in order: the user of the
  // session whose seal opened each request.
  std::vector<std::string> ServedUsers(const std::string& vault);

  // Through the vault transactions manager.
  Session CreateSession(const std::string& vault, const std::string& user,
                        const SessionOptions& options = SessionOptions());
  // A further instance of the session of |token| (the session manager's attach).
  Session JoinSession(const CNBGToken& token, const SNBGSessionInstanceCharacters& instance =
                                                  SNBGSessionInstanceCharacters());
  int EndSession(const CNBGToken& token);

  // Transactions on the instance of |token|.
  int Logon(const CNBGToken& token, const std::string& password);
  CallResult Call(const CNBGToken& token, const std::string& request_text, int request_code = 0);
  int Logoff(const CNBGToken& token);

  // The session layer's clock: the real time plus what was added.
  static void AdvanceClock(int64_t seconds);
  static void ResetClock();

  // The instance of |token|, or null.
  std::shared_ptr<CNBSSessionInstance> Instance(const CNBGToken& token);
  // The newest coded message of this thread.
  static std::string LastError();
  const std::string& LogFolder() const { return m_logFolder; }
  std::string ReadLog(const std::string& file_name) const;
  // What the agent called of the transactions layer, in order: "StartUp", "ShutDown",
  // "LogoffSession <user>".
  static std::vector<std::string>& Events();

 private:
  template <typename Body>
  int RunTransaction(const CNBGToken& token, Body&& body);
  void StopVaults();

  struct Served {
    std::mutex mutex;
    std::vector<std::string> users;
  };

  std::string m_logFolder;
  // Errors logged while no log file is open would go to the system log.
  NBGEventSink m_previousSink = nullptr;
  std::map<std::string, std::unique_ptr<VaultEmulator>> m_vaults;
  std::map<std::string, std::shared_ptr<Served>> m_served;
  bool m_agentStarted = false;
};

#endif  // TESTS_HARNESS_SESSIONHARNESS_H_
