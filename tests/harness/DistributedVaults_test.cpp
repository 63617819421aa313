// A vault of two addresses (127.0.0.2 first, 127.0.0.1 second, one emulator each on one port,
// seeded alike) through the client session, its bridge and the session transactions manager:
// each role event (an address that is gone, an address that is back, a satellite that answers,
// a satellite that refuses a write, a satellite that is promoted, a client refused on a
// satellite, a master gone or started again, a satellite that lags behind its master) on a
// vault defined plain and one defined with DistributedVaults, with the address that served, the
// session's routed flag, the executer kind and the result.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/CNBCSession.h"
#include "emulator/faults/EmuControl.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/RecoveryBehaviors/NBSRecoveryBehaviors.h"
#include "nimbraserver/TSSVCExecuters/CNBSTSSVCExecuter.h"
#include "nimbraserver/agent/CNBSAgentJobs.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/CredFileSupport.h"
#include "tests/harness/SessionHarness.h"

namespace {

constexpr char kDistributedPassword[] = "Tr0ub4dor&3-alice";
constexpr char kDistributedSeed[] =
    "user alice safes-admin password=Tr0ub4dor&3-alice\nsafe Payroll description=Salaries\n"
    "owner Payroll alice permissions=all\n";

// A socket on |address|:|port| that listens and never accepts: the kernel completes the
// connection, nothing ever answers.
int SilentAddress(const char* address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address, &addr.sin_addr);
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string NewestQelCode() {
  return std::string(CNBGError::Current().GetLastErrorTextOf("QEL").Cstr()).substr(0, 9);
}

class DistributedVaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    ASSERT_NO_FATAL_FAILURE(Start(second_, "127.0.0.1", 0, "second"));
    port_ = second_->port();
    ASSERT_NO_FATAL_FAILURE(Start(first_, "127.0.0.2", port_, "first"));
  }

  // The two addresses defined anew (a vault stays on the address it switched to) under a name
  // of its own: plain ("Plain") or distributed ("Dist"). The name it got.
  std::string Define(const std::string& kind) {
    const std::string name = kind + std::to_string(++defined_);
    Load(name.c_str(), kind == "Dist" ? "DistributedVaults=static\n" : "");
    return name;
  }

  void Start(std::unique_ptr<VaultEmulator>& vault, const char* address, uint16_t port,
             const std::string& folder) {
    VaultEmulatorOptions options;
    options.address = address;
    options.port = port;
    options.state_dir = harness_.LogFolder() + "/" + folder;
    const bool fresh = vault == nullptr && !seeded_[folder];
    vault.reset();
    vault = std::make_unique<VaultEmulator>(options);
    std::string why;
    ASSERT_TRUE(vault->Start(&why)) << why;
    if (fresh) {
      ASSERT_TRUE(LoadCatalogueSeed(*vault, kDistributedSeed, &why)) << why;
      seeded_[folder] = true;
    }
  }
  void RestartFirst() { ASSERT_NO_FATAL_FAILURE(Start(first_, "127.0.0.2", port_, "first")); }

  void Load(const char* name, const std::string& extra) {
    const std::string conf = harness_.LogFolder() + "/" + name + ".conf";
    FILE* file = std::fopen(conf.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "Vault=%s\nAddress=127.0.0.2,127.0.0.1\nPort=%u\nTimeout=2\n%s", name,
                 static_cast<unsigned>(port_), extra.c_str());
    std::fclose(file);
    SNBGLoadVaultParms parms;
    parms.VaultName = Stringic(name);
    parms.ParmFile = CNBGWinFSFileName(conf.c_str());
    ASSERT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->LoadVault(parms), 0)
        << SessionHarness::LastError();
  }

  CNBGToken Create(const char* vault, uint32_t session_options, uint32_t instance_options = 0) {
    SessionOptions options;
    options.session.SessionOptions |= session_options;
    options.instance.SessionInstanceOptions |= kNBSInstanceRecoveryRelogon | instance_options;
    SessionHarness::Session created = harness_.CreateSession(vault, "alice", options);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    return created.token;
  }
  static int LogOn(CNBCSession& session, const char* client_id, bool change_password = false) {
    SNBGLogonParms parms;
    parms.PasswordI18N.AssignUTF8(kDistributedPassword);
    if (change_password) {
      parms.NewPasswordI18N.AssignUTF8("N3w-Passw0rd-alice");
      parms.bChangePassword = true;
    }
    parms.ClientID = Stringic(client_id);
    SNBGLogonInfo info;
    return session.Logon(parms, info);
  }
  static int SafesList(CNBCSession& session) {
    SNBGSafesListParms parms;
    SNBGSafesList list;
    return session.SafesList(parms, list);
  }
  // A write: an event added to the safe Payroll.
  static int AddEvent(CNBCSession& session) {
    SNBGSafeEventAddParms parms;
    parms.SafeName = Stringic("Payroll");
    parms.SourceID = 4;
    parms.EventTypeID = 9;
    parms.EventData.AssignUTF8("closed the books");
    SNBGSafeEvent event;
    return session.SafeEventAdd(parms, event);
  }
  // Runs each of the ';'-separated control requests of |requests| on |vault|.
  static void Control(VaultEmulator& vault, const std::string& requests) {
    size_t at = 0;
    while (at <= requests.size()) {
      const size_t end = std::min(requests.find(';', at), requests.size());
      ASSERT_EQ(RunControlRequest(vault, requests.substr(at, end - at)), "OK")
          << requests.substr(at, end - at);
      at = end + 1;
    }
  }
  std::string Address(const CNBGToken& token) {
    return harness_.Instance(token)->GetCommServerBlock().GetLegacyBlock()->szVaultAddress;
  }
  // Which emulator answered since the counts |first| and |second| were taken.
  std::string ServedBy(uint64_t first, uint64_t second) const {
    const bool by_first = first_ != nullptr && first_->RepliesSent() > first;
    const bool by_second = second_->RepliesSent() > second;
    return by_first && by_second ? "both" : by_first ? "first" : by_second ? "second" : "none";
  }

  SessionHarness harness_;
  std::unique_ptr<VaultEmulator> first_;
  std::unique_ptr<VaultEmulator> second_;
  std::map<std::string, bool> seeded_;
  uint16_t port_ = 0;
  int defined_ = 0;
};

using Kind = CNBSTSSVCExecuter::Kind;

// Each role event on each vault: the logon's result, where the logon and the statement after
// it were served, the routed flag after that statement, the executer kind, and what became of
// a write after it.
TEST_F(DistributedVaultsTest, RoleEventsByVaultDefinition) {
  const struct {
    const char* event;
    const char* vault;
    uint32_t session_options;
    // The first emulator's "role" control request; null: stopped; "silent": stopped, and the
    // address accepts connections and never answers.
    const char* first_role;
    const char* client_id;
    bool change_password;
    const char* logon_code;  // null: the logon succeeds
    const char* served_by;
    bool routed;
    Kind kind;
    // After the statement, a write: null none, "ok" it succeeds, else the code it fails with.
    const char* write = nullptr;
    uint32_t instance_options = 0;
  } cases[] = {
      {"first address dead", "Plain", 0x2000, nullptr, "DORIX", false, nullptr, "second", false,
       Kind::kActivePassive},
      {"first address dead", "Dist", 0x2000, nullptr, "DORIX", false, nullptr, "second", false,
       Kind::kDirectSession},
      {"first address dead, no switching", "Dist", 0, nullptr, "DORIX", false, "QELCM022S", "none",
       false, Kind::kDirectSession},
      // A silent first address costs the vault's Timeout; a logon that changes the password
      // is not sent to the second address after it, since the first may have taken it.
      {"first address silent", "Dist", 0x2000, "silent", "DORIX", false, nullptr, "second", false,
       Kind::kDirectSession},
      {"first address silent, the logon changes the password", "Dist", 0x2000, "silent", "DORIX",
       true, "QELCM012S", "none", false, Kind::kDirectSession},
      {"a master answers", "Dist", 0x2000, "role master", "DORIX", false, nullptr, "first", false,
       Kind::kDirectSession},
      {"a satellite answers", "Plain", 0x2000, "role satellite", "DORIX", false, nullptr, "first",
       false, Kind::kActivePassive},
      {"a satellite answers", "Dist", 0x2000, "role satellite", "DORIX", false, nullptr, "first",
       true, Kind::kDirectSession},
      // Clients that must not work against a satellite of a vault not defined as distributed
      // are logged off there and go on to the next address (QELUI429E is a reason to switch).
      {"a satellite answers a WDL client", "Plain", 0x2000, "role satellite", "WDLApp", false,
       nullptr, "both", false, Kind::kActivePassive},
      {"a satellite answers a JOHX client", "Plain", 0x2000, "role satellite", "johx", false,
       nullptr, "both", false, Kind::kActivePassive},
      {"a satellite answers a WDLP client, no switching", "Plain", 0, "role satellite", "WDLP",
       false, "QELUI429E", "first", false, Kind::kActivePassive},
      {"a satellite answers a WDL client", "Dist", 0x2000, "role satellite", "WDL", false, nullptr,
       "first", true, Kind::kDirectSession},
      // A satellite takes writes only from the session it routes to its master: the instance
      // that routes its requests there (option 0x400) writes, the one that talks to the
      // satellite directly is refused (QELTS372E, for the master).
      {"a satellite refuses a write", "Dist", 0x2000, "role satellite;writes refuse", "DORIX",
       false, nullptr, "first", true, Kind::kDirectSession, "QELTS372E"},
      {"a satellite refuses a write, the instance routes it", "Dist", 0x2000,
       "role satellite;writes refuse", "DORIX", false, nullptr, "first", true,
       Kind::kRoutedSession, "ok", kNBSInstanceRouteWhenRouted},
      {"a satellite refuses a write", "Plain", 0x2000, "role satellite;writes refuse", "DORIX",
       false, nullptr, "first", false, Kind::kActivePassive, "QELTS372E"},
      {"a master takes the write", "Dist", 0x2000, "role master;writes refuse", "DORIX", false,
       nullptr, "first", false, Kind::kDirectSession, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " on " + c.vault);
    int listener = -1;
    if (c.first_role == nullptr || std::string(c.first_role) == "silent") {
      first_.reset();
      if (c.first_role != nullptr) {
        listener = SilentAddress("127.0.0.2", port_);
        ASSERT_GE(listener, 0);
      }
    } else {
      if (first_ == nullptr) {
        ASSERT_NO_FATAL_FAILURE(RestartFirst());
      }
      // What an earlier row left at the vault (a routed session) goes.
      ASSERT_EQ(RunControlRequest(*first_, "end-session *").substr(0, 2), "OK");
      ASSERT_NO_FATAL_FAILURE(Control(*first_, std::string("writes forward;") + c.first_role));
    }
    const std::string vault = Define(c.vault);
    const CNBGToken token = Create(vault.c_str(), c.session_options, c.instance_options);
    CNBCSession session(token);
    const uint64_t first = first_ != nullptr ? first_->RepliesSent() : 0;
    const uint64_t second = second_->RepliesSent();
    const size_t first_sessions = first_ != nullptr ? first_->SessionCount() : 0;
    const int rc = LogOn(session, c.client_id, c.change_password);
    if (std::string(c.served_by) == "both") {
      EXPECT_EQ(first_->SessionCount(), first_sessions) << "the refused session was logged off";
    }
    if (listener >= 0) {
      close(listener);
    }
    if (c.logon_code != nullptr) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(NewestQelCode(), c.logon_code);
      EXPECT_EQ(ServedBy(first, second), c.served_by);
      harness_.EndSession(token);
      continue;
    }
    ASSERT_EQ(rc, 0) << SessionHarness::LastError();
    EXPECT_EQ(SafesList(session), 0) << SessionHarness::LastError();
    EXPECT_EQ(ServedBy(first, second), c.served_by);
    EXPECT_EQ(Address(token), c.served_by == std::string("first") ? "127.0.0.2" : "127.0.0.1");
    EXPECT_EQ(harness_.Instance(token)->GetSession()->IsRoutedSession(), c.routed);
    CNBSSessionTransactionsMgr manager(token);
    EXPECT_EQ(ChooseExecuterKind(manager), c.kind);
    if (c.write != nullptr) {
      const int write = AddEvent(session);
      if (std::string(c.write) == "ok") {
        EXPECT_EQ(write, 0) << NewestQelCode();
      } else {
        EXPECT_NE(write, 0);
        EXPECT_EQ(NewestQelCode(), c.write);
      }
    }
    harness_.EndSession(token);
  }
}

// The logon strategy follows the vault's definition and the session's routed flag: a vault
// that is not distributed always gets the active-passive strategy.
TEST_F(DistributedVaultsTest, TheLogonStrategyFollowsTheVaultAndTheRoutedFlag) {
  const struct {
    const char* vault;
    bool routed;
    const char* strategy;
  } cases[] = {
      {"Plain", false, "active-passive"},
      {"Plain", true, "active-passive"},
      {"Dist", false, "master"},
      {"Dist", true, "satellite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vault) + (c.routed ? ", routed" : ""));
    const std::string vault = Define(c.vault);
    const CNBGToken token = Create(vault.c_str(), 0x2000);
    harness_.Instance(token)->GetSession()->SetRoutedFlag(c.routed);
    CNBSSessionTransactionsMgr manager(token);
    std::unique_ptr<TransactionExecuterImp> strategy = manager.CreateLogonExecuter();
    const char* kind =
        dynamic_cast<TransactionExecuterActivePassiveImp*>(strategy.get()) != nullptr
            ? "active-passive"
        : dynamic_cast<TransactionExecuterDistributedSatelliteImp*>(strategy.get()) != nullptr
            ? "satellite"
        : dynamic_cast<TransactionExecuterDistributedMasterImp*>(strategy.get()) != nullptr
            ? "master"
            : "none";
    EXPECT_STREQ(kind, c.strategy);
    harness_.EndSession(token);
  }
}

// A routed request that failed for a communication reason becomes a routing failure: NBSTM068E
// when the master is available but started again since the master session opened (the
// session is read-only until a new logon), else NBSTM066E; the block's text says so and the
// master session counts as closed. Other failures, and the direct block, stay as they are.
TEST_F(DistributedVaultsTest, RoutingFailuresByTheMastersState) {
  const struct {
    const char* label;
    bool routed_block;
    const char* error;
    int availability;
    bool restarted;
    const char* code;  // the result's code; null: the result stays -1
  } cases[] = {
      {"master available, restarted", true, "QELCM022S Unable to connect", 12, true, "NBSTM068E"},
      {"master available", true, "QELCM022S Unable to connect", 12, false, "NBSTM066E"},
      {"master gone, restarted", true, "QELCM012S Timeout has expired.", 4, true, "NBSTM066E"},
      {"not a communication error", true, "QELTS004E Wrong password", 12, true, nullptr},
      {"the direct block", false, "QELCM022S Unable to connect", 12, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string vault = Define("Dist");
    const CNBGToken token = Create(vault.c_str(), 0x2000);
    std::shared_ptr<CNBSSessionInstance> instance = harness_.Instance(token);
    CNBSSession& session = *instance->GetSession();
    session.SetRoutedFlag(true);
    session.SetSatelliteMasterAvailabilityState(c.availability);
    session.SetMasterStartupTime(100);
    session.SetMasterSessionOpened(true);
    if (c.restarted) {
      session.SetMasterStartupTime(200);
    }
    instance->SetRoutingState(c.routed_block ? CNBSSessionInstance::kRouted
                                             : CNBSSessionInstance::kDirect);
    Comm_server_block* block = instance->GetCommServerBlock().GetLegacyBlock();
    std::snprintf(block->szErrorText, sizeof block->szErrorText, "%s\n", c.error);
    CNBGError::Current().Clear();
    CNBSSessionTransactionsMgr manager(token);
    const int rc = manager.MapRoutingFailure(block, -1);
    if (c.code == nullptr) {
      EXPECT_EQ(rc, -1);
      EXPECT_TRUE(session.IsMasterSessionOpened());
    } else {
      EXPECT_EQ(rc, CNBGMessages::CodeToNumber(c.code));
      EXPECT_EQ(std::string(block->szErrorText).rfind(c.code, 0), 0u) << block->szErrorText;
      EXPECT_FALSE(session.IsMasterSessionOpened());
    }
    instance->SetRoutingState(CNBSSessionInstance::kDecide);
    harness_.EndSession(token);
  }
}

// What a satellite reports of its master after each answer: the session's availability state
// follows it (the master gone, back), and a master started again since the master session
// opened counts as restarted.
TEST_F(DistributedVaultsTest, TheSatellitesReportOfItsMaster) {
  ASSERT_EQ(RunControlRequest(*first_, "role satellite"), "OK");
  ASSERT_EQ(RunControlRequest(*first_, "master up"), "OK");
  const std::string vault = Define("Dist");
  const CNBGToken token = Create(vault.c_str(), 0x2000);
  CNBCSession session(token);
  ASSERT_EQ(LogOn(session, "DORIX"), 0) << SessionHarness::LastError();
  CNBSSession& state = *harness_.Instance(token)->GetSession();
  EXPECT_TRUE(state.IsRoutedSession());
  EXPECT_TRUE(state.IsMasterSessionOpened()) << "the routed logon to the master";
  EXPECT_EQ(state.GetSatelliteMasterAvailabilityState(), 12);
  EXPECT_EQ(state.GetMasterStartupTime(), first_->faults().master_startup_time);
  const struct {
    const char* report;
    int availability;
    bool restarted;
  } steps[] = {
      {"master gone", 4, false},
      {"master up", 12, false},
      {"master restarted", 12, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.report);
    ASSERT_EQ(RunControlRequest(*first_, step.report), "OK");
    EXPECT_EQ(SafesList(session), 0) << NewestQelCode();
    EXPECT_EQ(state.GetSatelliteMasterAvailabilityState(), step.availability);
    EXPECT_EQ(state.IsMasterRestarted(), step.restarted);
    EXPECT_EQ(state.GetMasterStartupTime(), first_->faults().master_startup_time);
  }
  harness_.EndSession(token);
}

// A write that the client routes to the master through the satellite, after the satellite
// reported its master: reachable, it is carried out; gone, the routed connection breaks and the
// write fails with NBSTM066E; started again since the master session opened, the master knows
// the routed session no more and the write fails with NBSTM068E (read-only until a new logon).
// Either way the master session counts as closed, and the satellite's own session goes on.
TEST_F(DistributedVaultsTest, ARoutedWriteWhenTheMasterIsGoneOrStartedAgain) {
  const struct {
    const char* report;
    const char* code;  // null: the write succeeds
    int availability;
  } cases[] = {
      {"master up", nullptr, 12},
      {"master gone", "NBSTM066E", 4},
      {"master restarted", "NBSTM068E", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    ASSERT_EQ(RunControlRequest(*first_, "end-session *").substr(0, 2), "OK");
    ASSERT_NO_FATAL_FAILURE(Control(*first_, "role satellite;master up"));
    const std::string vault = Define("Dist");
    const CNBGToken token = Create(vault.c_str(), 0x2000);
    CNBCSession session(token);
    ASSERT_EQ(LogOn(session, "DORIX"), 0) << SessionHarness::LastError();
    std::shared_ptr<CNBSSessionInstance> instance = harness_.Instance(token);
    CNBSSession& state = *instance->GetSession();
    ASSERT_TRUE(state.IsMasterSessionOpened());
    ASSERT_EQ(RunControlRequest(*first_, c.report), "OK");
    // The satellite's next answer tells the session of its master.
    EXPECT_EQ(SafesList(session), 0) << SessionHarness::LastError();
    EXPECT_EQ(state.GetSatelliteMasterAvailabilityState(), c.availability);
    // The write goes to the master, as the client routes its writes (instance option 0x400).
    SNBGSessionInstanceCharacters characters;
    instance->GetCharacters(characters);
    characters.SessionInstanceOptions |= kNBSInstanceRouteWhenRouted;
    instance->SetCharacters(characters);
    const int rc = AddEvent(session);
    if (c.code == nullptr) {
      EXPECT_EQ(rc, 0) << SessionHarness::LastError();
      EXPECT_TRUE(state.IsMasterSessionOpened());
    } else {
      EXPECT_EQ(rc, CNBGMessages::CodeToNumber(c.code)) << SessionHarness::LastError();
      EXPECT_FALSE(state.IsMasterSessionOpened());
    }
    characters.SessionInstanceOptions &= ~static_cast<uint32_t>(kNBSInstanceRouteWhenRouted);
    instance->SetCharacters(characters);
    EXPECT_EQ(SafesList(session), 0) << SessionHarness::LastError();
    harness_.EndSession(token);
  }
}

// A satellite that lags behind its master: a write routed to the master is not among what the
// satellite's own session reads until the satellite replicated it, which the client's wait for
// replication brings about; a satellite that does not lag shows it at once.
TEST_F(DistributedVaultsTest, ALaggingSatelliteShowsAWriteAfterReplication) {
  const struct {
    const char* replication;
    size_t events_before_wait;
  } cases[] = {{"replication lag", 0}, {"replication live", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replication);
    ASSERT_EQ(RunControlRequest(*first_, "end-session *").substr(0, 2), "OK");
    ASSERT_NO_FATAL_FAILURE(
        Control(*first_, std::string("role satellite;master up;writes refuse;") + c.replication));
    const std::string vault = Define("Dist");
    const CNBGToken token = Create(vault.c_str(), 0x2000);
    CNBCSession session(token);
    ASSERT_EQ(LogOn(session, "DORIX"), 0) << SessionHarness::LastError();
    const auto events = [&]() -> size_t {
      SNBGSafeEventsListParms parms;
      parms.SafesPattern = Stringic("Payroll");
      SNBGSafeEventsList list;
      EXPECT_EQ(session.SafesEventsList(parms, list), 0) << SessionHarness::LastError();
      return list.Events.size();
    };
    const size_t before = events();
    std::shared_ptr<CNBSSessionInstance> instance = harness_.Instance(token);
    SNBGSessionInstanceCharacters characters;
    instance->GetCharacters(characters);
    characters.SessionInstanceOptions |= kNBSInstanceRouteWhenRouted;
    instance->SetCharacters(characters);
    ASSERT_EQ(AddEvent(session), 0) << SessionHarness::LastError();
    characters.SessionInstanceOptions &= ~static_cast<uint32_t>(kNBSInstanceRouteWhenRouted);
    instance->SetCharacters(characters);
    EXPECT_EQ(events(), before + c.events_before_wait);
    SNBGWaitForReplicationParms wait;
    SNBGSessionTransactionGenericResult ignored;
    EXPECT_EQ(session.WaitForReplication(wait, ignored), 0) << SessionHarness::LastError();
    EXPECT_EQ(events(), before + 1);
    harness_.EndSession(token);
  }
  ASSERT_EQ(RunControlRequest(*first_, "replication live"), "OK");
}

// An instance that routes its requests to the master (instance option 0x400) and whose request
// fails: when the satellite it logged on to has been promoted (a keep-alive on the direct
// connection carries no satellite mark), the session stops routing and the request is repeated
// on the direct connection; otherwise the failure stands.
TEST_F(DistributedVaultsTest, ARoutedRequestIsRepeatedWhenTheSatelliteWasPromoted) {
  const struct {
    bool promoted;
    bool ok;
    bool routed_after;
  } cases[] = {{true, true, false}, {false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.promoted ? "promoted" : "still a satellite");
    // What an earlier row left at the vault (the routed session of a promoted one) goes.
    ASSERT_EQ(RunControlRequest(*first_, "end-session *").substr(0, 2), "OK");
    ASSERT_EQ(RunControlRequest(*first_, "role satellite"), "OK");
    const std::string vault = Define("Dist");
    SessionOptions options;
    options.session.SessionOptions |= 0x2000;
    options.instance.SessionInstanceOptions |= kNBSInstanceRouteWhenRouted;
    SessionHarness::Session created = harness_.CreateSession(vault, "alice", options);
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    CNBCSession session(created.token);
    ASSERT_EQ(LogOn(session, "DORIX"), 0) << SessionHarness::LastError();
    ASSERT_TRUE(harness_.Instance(created.token)->IsRouted());
    ASSERT_EQ(RunControlRequest(*first_, "fail QELTS372E SafesList 1"), "OK");
    if (c.promoted) {
      ASSERT_EQ(RunControlRequest(*first_, "role master"), "OK");
    }
    const int rc = SafesList(session);
    if (c.ok) {
      EXPECT_EQ(rc, 0) << NewestQelCode();
    } else {
      EXPECT_EQ(NewestQelCode(), "QELTS372E") << rc;
    }
    EXPECT_EQ(harness_.Instance(created.token)->GetSession()->IsRoutedSession(), c.routed_after);
    EXPECT_EQ(harness_.Instance(created.token)->GetRoutingState(), CNBSSessionInstance::kDecide);
    harness_.EndSession(created.token);
  }
}

// A satellite that is promoted mid-session: the next answer carries no satellite mark, the
// session stops counting as routed, and the statements go on.
TEST_F(DistributedVaultsTest, APromotedSatelliteEndsTheRouting) {
  ASSERT_EQ(RunControlRequest(*first_, "role satellite"), "OK");
  const std::string vault = Define("Dist");
  const CNBGToken token = Create(vault.c_str(), 0x2000);
  CNBCSession session(token);
  ASSERT_EQ(LogOn(session, "DORIX"), 0) << SessionHarness::LastError();
  ASSERT_EQ(SafesList(session), 0) << NewestQelCode();
  ASSERT_TRUE(harness_.Instance(token)->GetSession()->IsRoutedSession());
  ASSERT_EQ(RunControlRequest(*first_, "role master"), "OK");
  EXPECT_EQ(SafesList(session), 0) << NewestQelCode();
  EXPECT_FALSE(harness_.Instance(token)->GetSession()->IsRoutedSession());
  EXPECT_EQ(SafesList(session), 0) << NewestQelCode();
  harness_.EndSession(token);
}

// A retrieve on a satellite that may send a confirmation request (request-usage bit value 2)
// goes to the master at once, its safe details too: only the wait for replication is the
// satellite's own. Without the bit the satellite serves it. With the master gone the one for
// the master fails with NBSTM067E and leaves no file.
TEST_F(DistributedVaultsTest, ARetrieveThatMaySendARequestGoesToTheMasterAtOnce) {
  const struct {
    const char* name;
    int32_t usage;
    const char* master;
    const char* code;  // null: retrieved
    bool routed;
  } cases[] = {
      {"the satellite's own", 0, "master up", nullptr, false},
      {"may send a request", 2, "master up", nullptr, true},
      {"may send a request, master gone", 2 | 1, "master gone", "NBSTM067E", true},
      {"the satellite's own, master gone", 1, "master gone", nullptr, false},
  };
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(
      *first_, "file Payroll \"Root\\report.txt\" content=figures by=alice\n", &why))
      << why;
  char folder[] = "/tmp/nbdistfetch.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunControlRequest(*first_, "end-session *").substr(0, 2), "OK");
    ASSERT_NO_FATAL_FAILURE(Control(*first_, "role satellite;master up;replication live"));
    const std::string vault = Define("Dist");
    const CNBGToken token = Create(vault.c_str(), 0x2000);
    CNBCSession session(token);
    ASSERT_EQ(LogOn(session, "DORIX"), 0) << SessionHarness::LastError();
    SNBGSafeOpenParms open;
    open.SafeName = Stringic("Payroll");
    open.RequestID = -1;
    SNBGSafe safe;
    ASSERT_EQ(session.SafeOpen(open, safe), 0) << SessionHarness::LastError();
    ASSERT_EQ(RunControlRequest(*first_, c.master), "OK");
    EXPECT_EQ(SafesList(session), 0) << SessionHarness::LastError();  // tells of the master
    ASSERT_TRUE(harness_.Instance(token)->GetSession()->IsRoutedSession());

    const std::string local = std::string(c.name) + ".txt";
    SNBGFileFetchParms fetch;
    fetch.SafeName = Stringic("Payroll");
    fetch.Folder = CNBGVaultFileName("Root");
    fetch.FileName = CNBGVaultFileName("report.txt");
    fetch.LocalFolder = CNBGWinFSFileName(folder);
    fetch.LocalFile = CNBGWinFSFileName(local.c_str());
    fetch.ConfirmationHandling = c.usage;
    SNBGFileFetchResult fetched;
    const uint64_t all_before = first_->RepliesSent();
    const uint64_t routed_before = first_->RoutedRepliesSent();
    const int rc = session.FileFetch(fetch, fetched);
    const uint64_t routed = first_->RoutedRepliesSent() - routed_before;
    const uint64_t direct = first_->RepliesSent() - all_before - routed;
    const std::string path = std::string(folder) + "/" + local;
    if (c.code == nullptr) {
      EXPECT_EQ(rc, 0) << SessionHarness::LastError();
      EXPECT_EQ(access(path.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(rc, CNBGMessages::CodeToNumber(c.code)) << SessionHarness::LastError();
      EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
    if (c.routed) {
      EXPECT_LE(direct, 1u) << "nothing but the wait for replication on the satellite";
      EXPECT_GE(routed, c.code == nullptr ? 2u : 0u) << "the safe details and the retrieve";
    } else {
      EXPECT_EQ(routed, 0u);
      EXPECT_GE(direct, 1u);
    }
    harness_.EndSession(token);
  }
  ASSERT_EQ(RunControlRequest(*first_, "master up"), "OK");
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// The vault's one session per user: a satellite holds two of a user's (its own and the routed
// one), the newest stays beside a new logon and the older ones end; in any other role a logon
// ends the user's other session.
TEST_F(DistributedVaultsTest, ASatelliteHoldsTwoSessionsOfAUser) {
  const struct {
    const char* role;
    size_t after_second;
    size_t after_third;
  } cases[] = {{"role plain", 1, 1}, {"role master", 1, 1}, {"role satellite", 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    ASSERT_EQ(RunControlRequest(*first_, "end-session *").substr(0, 2), "OK");
    ASSERT_EQ(RunControlRequest(*first_, c.role), "OK");
    const std::string vault = Define("Plain");
    std::vector<CNBGToken> tokens;
    std::vector<size_t> counts;
    for (int i = 0; i < 3; ++i) {
      tokens.push_back(Create(vault.c_str(), 0));
      CNBCSession session(tokens.back());
      ASSERT_EQ(LogOn(session, "DORIX"), 0) << SessionHarness::LastError();
      counts.push_back(first_->SessionCount());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{1, c.after_second, c.after_third}));
    CNBCSession newest(tokens.back());
    EXPECT_EQ(SafesList(newest), 0) << NewestQelCode();
    for (const CNBGToken& token : tokens) {
      harness_.EndSession(token);
    }
  }
}

// The first address goes and comes back (the emulator stops and starts again, or only its address
// goes down and up), a session made from a credential file: the statement
// after the loss logs on again at the second address; the failback then logs the session on at
// the first again, for the distributed vault only, and not while another instance of the
// session is in the middle of a transaction.
TEST_F(DistributedVaultsTest, FailbackReturnsToTheFirstAddress) {
  const struct {
    const char* vault;
    bool busy;
    bool failed_back;
    const char* address_after;
    bool by_control;  // the address goes down and comes back, the emulator stays
  } cases[] = {
      {"Plain", false, false, "127.0.0.1", false},
      {"Dist", true, false, "127.0.0.1", false},
      {"Dist", false, true, "127.0.0.2", false},
      {"Dist", false, true, "127.0.0.2", true},
  };
  const std::string path = harness_.LogFolder() + "/alice.cred";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vault) + (c.busy ? ", busy" : "") +
                 (c.by_control ? ", address down and up" : ""));
    if (first_ == nullptr) {
      ASSERT_NO_FATAL_FAILURE(RestartFirst());
    }
    std::remove(path.c_str());
    WriteCredFile(path, kDistributedPassword, nullptr);
    SNBGCreateSessionFromFileParms create;
    const std::string vault = Define(c.vault);
    create.VaultName = Stringic(vault.c_str());
    create.FileName = CNBGWinFSFileName(path.c_str());
    create.SessionCharacters.SessionOptions |= 0x2000 | kNBSUseSocketPool;
    create.bUseSessionCharacters = true;
    create.InstanceCharacters.SessionInstanceOptions |= kNBSInstanceRecoveryRelogon;
    SNBGSessionFactoryResult created;
    ASSERT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()->CreateSessionFromFile(
                  create, created),
              0)
        << SessionHarness::LastError();
    CNBCSession session(created.Token);
    SNBGLogonFromCredFileParms parms;
    parms.bAutoChangePassword = false;
    parms.ClientID = Stringic("DORIX");
    SNBGLogonInfo info;
    ASSERT_EQ(session.LogonFromCredFile(parms, info), 0) << SessionHarness::LastError();
    EXPECT_EQ(Address(created.Token), "127.0.0.2");

    if (c.by_control) {
      ASSERT_EQ(RunControlRequest(*first_, "address down"), "OK");
    } else {
      first_.reset();
    }
    const uint64_t second = second_->RepliesSent();
    EXPECT_EQ(SafesList(session), 0) << NewestQelCode();
    EXPECT_GE(second_->RepliesSent(), second + 2) << "the logon again and the statement";
    EXPECT_EQ(Address(created.Token), "127.0.0.1");

    if (c.by_control) {
      ASSERT_EQ(RunControlRequest(*first_, "address up"), "OK");
    } else {
      ASSERT_NO_FATAL_FAILURE(RestartFirst());
    }
    std::shared_ptr<CNBSSessionInstance> instance = harness_.Instance(created.Token);
    if (c.busy) {
      ASSERT_EQ(instance->Lock(), 0);
    }
    // The switch job's cycle over every session (this one is the only one left), with the
    // transactions manager's failback as its step.
    CNBSSessionMgr& sessions = *CNBSVaultAgentMgr::GetInstance()->GetSessionMgr();
    std::vector<CNBGI18NString> all;
    ASSERT_EQ(sessions.GetAllSessions(all), 0);
    EXPECT_EQ(all.size(), 1u);
    EXPECT_EQ(
        sessions.ForEachSession(nullptr, all, &CNBSSessionTransactionsMgr::FailbackSessionStep), 0);
    if (c.busy) {
      instance->Unlock();
    }
    const uint64_t first = first_->RepliesSent();
    EXPECT_EQ(SafesList(session), 0) << NewestQelCode();
    EXPECT_EQ(Address(created.Token), c.address_after);
    EXPECT_EQ(first_->RepliesSent() > first, c.failed_back) << "the statement after it";
    harness_.EndSession(created.Token);
  }
}

// The application-secret write runs routed to the master by the client session itself: on a
// satellite that refuses its own sessions' writes it is carried out, while a plain write of the
// same session is refused, and the instance's options are as they were afterwards.
TEST_F(DistributedVaultsTest, TheClientRoutesTheApplicationSecretWriteToTheMaster) {
  ASSERT_EQ(RunControlRequest(*first_, "end-session *").substr(0, 2), "OK");
  ASSERT_NO_FATAL_FAILURE(Control(*first_, "role satellite;master up;writes refuse"));
  const std::string vault = Define("Dist");
  const CNBGToken token = Create(vault.c_str(), 0x2000);
  CNBCSession session(token);
  ASSERT_EQ(LogOn(session, "DORIX"), 0) << SessionHarness::LastError();
  std::shared_ptr<CNBSSessionInstance> instance = harness_.Instance(token);
  SNBGSessionInstanceCharacters before;
  instance->GetCharacters(before);

  EXPECT_NE(AddEvent(session), 0);
  EXPECT_EQ(NewestQelCode(), "QELTS372E");
  SNBGASMWriteParms write;
  write.EntityType = 3;
  write.WriteAction = 1;
  write.Type = MuscleString("api-key");
  write.Version = MuscleString("1");
  write.AsmId.AssignUTF8("svc-routed");
  write.Data.AssignUTF8("routed-secret");
  write.ServiceId = MuscleString("billing");
  SNBGASMResults written;
  EXPECT_EQ(session.ASMWrite(write, written), 0) << SessionHarness::LastError();
  EXPECT_STREQ(CNBGI18NString(written.Data).GetAscii(), "routed-secret");

  SNBGSessionInstanceCharacters after;
  instance->GetCharacters(after);
  EXPECT_EQ(after.SessionInstanceOptions, before.SessionInstanceOptions);
  EXPECT_EQ(after.SessionInstanceOptions & kNBSInstanceRouteWhenRouted, 0u);

  // A statement that writes brackets all its transactions, the secret write's own bracket
  // nested in it: the transactions after the inner one still go to the master, and only the
  // outer end gives the options back.
  // While the bracket is open neither the instance (0x1) nor the session (0x20) asks for pooled
  // sockets: the master is reached over the routed block.
  const uint32_t session_before = instance->GetSession()->GetCharacters().SessionOptions;
  ASSERT_NE(session_before & kNBSUseSocketPool, 0u);
  ASSERT_NE(before.SessionInstanceOptions & kNBSInstanceUsesSocketPool, 0u);
  ASSERT_EQ(session.BeginMasterRouting(), 0) << SessionHarness::LastError();
  SNBGSessionInstanceCharacters routing;
  instance->GetCharacters(routing);
  EXPECT_EQ(routing.SessionInstanceOptions,
            (before.SessionInstanceOptions & ~uint32_t{kNBSInstanceUsesSocketPool}) |
                kNBSInstanceRouteWhenRouted);
  EXPECT_EQ(instance->GetSession()->GetCharacters().SessionOptions,
            session_before & ~uint32_t{kNBSUseSocketPool});
  EXPECT_EQ(AddEvent(session), 0) << SessionHarness::LastError();
  EXPECT_EQ(session.ASMWrite(write, written), 0) << SessionHarness::LastError();
  EXPECT_EQ(AddEvent(session), 0) << "still routed after the nested bracket: "
                                  << SessionHarness::LastError();
  session.EndMasterRouting();
  instance->GetCharacters(after);
  EXPECT_EQ(after.SessionInstanceOptions, before.SessionInstanceOptions);
  EXPECT_EQ(instance->GetSession()->GetCharacters().SessionOptions, session_before);
  EXPECT_NE(AddEvent(session), 0);
  EXPECT_EQ(NewestQelCode(), "QELTS372E");
  harness_.EndSession(token);
  ASSERT_NO_FATAL_FAILURE(Control(*first_, "writes forward"));
}

}  // namespace

namespace {

// The agent's full impersonation through a satellite: the child's session of bob is made on
// the satellite, and a second impersonation on the agent's routed connection opens bob's
// session at the master; the satellite then holds both of bob's sessions, the agent keeps
// both of its own, and the child's statements run.
TEST_F(DistributedVaultsTest, AFullImpersonationThroughASatelliteOpensTheMastersSessionToo) {
  ASSERT_NO_FATAL_FAILURE(Control(*first_, "role satellite;master up"));
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*first_, "user bob password=B0b-Pw-distributed\n", &why)) << why;
  first_->catalogue().Transact([](CatalogueTransaction& t) {
    t.Prepare("UPDATE users SET authorizations = authorizations | 1 WHERE name = 'alice'").Run();
  });
  const std::string path = harness_.LogFolder() + "/alice-agent.cred";
  WriteCredFile(path, kDistributedPassword, nullptr);
  SNBGCreateSessionFromFileParms create;
  const std::string vault = Define("Dist");
  create.VaultName = Stringic(vault.c_str());
  create.FileName = CNBGWinFSFileName(path.c_str());
  create.SessionCharacters.SessionOptions |= 0x2000;
  create.bUseSessionCharacters = true;
  SNBGSessionFactoryResult agent_created;
  ASSERT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()
                ->CreateAgentSessionFromFile(create, agent_created),
            0)
      << SessionHarness::LastError();
  CNBCSession agent(agent_created.Token);
  SNBGLogonFromCredFileParms from_file;
  from_file.bAutoChangePassword = false;
  SNBGLogonInfo agent_info;
  ASSERT_EQ(agent.LogonFromCredFile(from_file, agent_info), 0) << SessionHarness::LastError();
  ASSERT_TRUE(harness_.Instance(agent_created.Token)->GetSession()->IsRoutedSession());

  SNBGCreateChildSessionParms child_create;
  child_create.AgentToken = agent_created.Token;
  child_create.UserIdentifier.AssignUTF8("bob");
  SNBGSessionFactoryResult child_created;
  ASSERT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()->CreateChildSession(
                child_create, child_created),
            0)
      << SessionHarness::LastError();
  CNBCSession child(child_created.Token);
  SNBGImpersonateParms parms;
  parms.bDisconnect = true;
  SNBGLogonInfo info;
  ASSERT_EQ(child.Impersonate(parms, info), 0) << SessionHarness::LastError();
  CNBSSession& state = *harness_.Instance(child_created.Token)->GetSession();
  EXPECT_TRUE(state.IsRoutedSession());
  EXPECT_TRUE(state.IsMasterSessionOpened()) << "the routed impersonation at the master";
  EXPECT_EQ(first_->SessionCountOf("bob"), 2u);
  EXPECT_EQ(harness_.Instance(child_created.Token)->GetRoutingState(), 0);
  EXPECT_EQ(SafesList(child), 0) << NewestQelCode();
  EXPECT_EQ(first_->SessionCountOf("alice"), 2u) << "the agent's own and routed sessions stay";
}

}  // namespace
