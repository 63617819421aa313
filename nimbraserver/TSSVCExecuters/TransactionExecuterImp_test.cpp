#include "nimbraserver/TSSVCExecuters/TransactionExecuterImp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/AgentSessionTestSupport.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"

namespace {

// The manager as a strategy sees it: each logon or impersonation answers the next planned
// result and is recorded with the routing state it ran under ("logon@2"), the password it sent
// and the calls of the other steps.
class FakeStrategyHost : public INBSLogonStrategyHost {
 public:
  int LogonAsForExecuter(const SNBGLogonAsParms& request, SNBGLogonInfo&) override {
    calls.push_back("logon@" + std::to_string(state));
    SNBGLogonAsParms copy;
    copy = request;
    passwords.push_back(copy.GetFirstSecretI18N().GetUTF8());
    return Next();
  }
  int ImpersonateNoRouting(const SNBGImpersonateParms&, SNBGLogonInfo&) override {
    calls.push_back("impersonate@" + std::to_string(state));
    return Next();
  }
  int LogoffMasterForExecuter() override {
    calls.push_back("logoff-master");
    return 0;
  }
  void SetRoutingState(int new_state) override { state = new_state; }
  void LogForExecuter(uint32_t, const char* text) override { lines.push_back(text); }
  MuscleString GetReplicationGtid() override { return MuscleString("gtid-7"); }
  int WaitForReplicationOnAgent(const SNBGWaitForReplicationParms& request) override {
    calls.push_back(std::string("wait ") + request.MasterGTID.Cstr() + "@" + std::to_string(state));
    return 0;
  }
  bool IsNewestFailureCommError() override { return comm_error; }

  int Next() {
    const int rc = results.empty() ? 0 : results.front();
    if (!results.empty()) {
      results.erase(results.begin());
    }
    return rc;
  }

  std::vector<int> results;
  bool comm_error = false;
  int state = 0;
  std::vector<std::string> calls;
  std::vector<std::string> passwords;
  std::vector<std::string> lines;
};

class TransactionExecuterImpTest : public AgentSessionTest {};

enum class Mode { kActivePassive, kMaster, kSatellite };

// Each strategy with the master's availability, the session option 0x1000, a new password and
// the planned answers: the calls in order, the result, the master-session flag, the
// availability state and the routed flag afterwards; the routing state is back at 0.
TEST_F(TransactionExecuterImpTest, StrategiesByAvailabilityMode) {
  const int wrong_password = CNBGMessages::CodeToNumber("QELTS004E");
  const int unreachable = CNBGMessages::CodeToNumber("QELCM022S");
  const int no_master = CNBGMessages::CodeToNumber("NBSTM067E");
  const struct {
    const char* label;
    Mode mode;
    int availability;  // the session's state before the logon
    uint32_t options;
    const char* new_password;  // null: none
    bool radius;
    std::vector<int> results;
    bool comm_error;
    std::vector<std::string> calls;
    int expected;
    bool master_opened;
    int availability_after;
    bool routed_after;
    const char* satellite_password;  // the password of the last logon, null: not checked
  } cases[] = {
      {"active-passive",
       Mode::kActivePassive,
       1,
       0,
       nullptr,
       false,
       {0},
       false,
       {"logon@0"},
       0,
       true,
       1,
       false,
       nullptr},
      {"distributed master",
       Mode::kMaster,
       1,
       0,
       nullptr,
       false,
       {0},
       false,
       {"logon@1"},
       0,
       true,
       1,
       false,
       nullptr},
      {"satellite, master reachable",
       Mode::kSatellite,
       12,
       0,
       nullptr,
       false,
       {0, 0},
       false,
       {"logon@2", "wait gtid-7@1", "logon@1"},
       0,
       true,
       12,
       true,
       "Old-1"},
      {"satellite, the master took the new password",
       Mode::kSatellite,
       12,
       0,
       "New-2",
       false,
       {0, 0},
       false,
       {"logon@2", "wait gtid-7@1", "logon@1"},
       0,
       true,
       12,
       true,
       "New-2"},
      {"satellite, master unreachable",
       Mode::kSatellite,
       4,
       0,
       nullptr,
       false,
       {0},
       false,
       {"logon@1"},
       0,
       false,
       4,
       true,
       "Old-1"},
      {"satellite, master fails for a communication reason",
       Mode::kSatellite,
       12,
       0,
       nullptr,
       false,
       {unreachable, 0},
       true,
       {"logon@2", "logon@1"},
       0,
       false,
       4,
       true,
       nullptr},
      {"satellite, master refuses the password",
       Mode::kSatellite,
       12,
       0,
       nullptr,
       false,
       {wrong_password},
       false,
       {"logon@2"},
       wrong_password,
       false,
       12,
       true,
       nullptr},
      {"satellite, master unreachable, new password",
       Mode::kSatellite,
       4,
       0,
       "New-2",
       false,
       {},
       false,
       {},
       no_master,
       false,
       4,
       true,
       nullptr},
      {"satellite, must have master, master unreachable",
       Mode::kSatellite,
       4,
       0x1000,
       nullptr,
       false,
       {},
       false,
       {},
       -1,
       false,
       4,
       true,
       nullptr},
      {"satellite, the satellite refuses after the master",
       Mode::kSatellite,
       12,
       0,
       nullptr,
       false,
       {0, wrong_password},
       false,
       {"logon@2", "wait gtid-7@1", "logon@1", "logoff-master"},
       wrong_password,
       true,
       12,
       true,
       nullptr},
      {"satellite, RADIUS with the master",
       Mode::kSatellite,
       12,
       0,
       nullptr,
       true,
       {0, 0},
       false,
       {"logon@2", "wait gtid-7@1", "impersonate@1"},
       0,
       true,
       12,
       true,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto session = std::make_shared<CNBSSession>(Vault(), nullptr, User("alice"), User(""),
                                                 Characters(c.options), 0);
    SNBGSessionFactoryResult created;
    session->LockSession();
    auto instance =
        session->CreateSessionInstance(SNBGSessionInstanceCharacters(), nullptr, created);
    session->UnlockSession();
    session->SetSatelliteMasterAvailabilityState(c.availability);
    session->SetRoutedFlag(c.mode == Mode::kSatellite);
    FakeStrategyHost host;
    host.results = c.results;
    host.comm_error = c.comm_error;
    SNBGLogonAsParms request;
    request.FirstSecretI18N.AssignUTF8("Old-1");
    if (c.new_password != nullptr) {
      request.SecondSecretI18N.AssignUTF8(c.new_password);
    }
    request.bRadius = c.radius;
    std::unique_ptr<TransactionExecuterImp> strategy;
    switch (c.mode) {
      case Mode::kActivePassive:
        strategy = std::make_unique<TransactionExecuterActivePassiveImp>();
        break;
      case Mode::kMaster:
        strategy = std::make_unique<TransactionExecuterDistributedMasterImp>();
        break;
      case Mode::kSatellite:
        strategy = std::make_unique<TransactionExecuterDistributedSatelliteImp>();
        break;
    }
    SNBGLogonInfo info;
    EXPECT_EQ(strategy->Logon(request, info, host, *instance), c.expected);
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(host.state, 0);
    EXPECT_EQ(session->IsMasterSessionOpened(), c.master_opened);
    EXPECT_EQ(session->GetSatelliteMasterAvailabilityState(), c.availability_after);
    EXPECT_EQ(session->GetRoutedFlag(), c.routed_after);
    if (c.satellite_password != nullptr) {
      ASSERT_FALSE(host.passwords.empty());
      EXPECT_EQ(host.passwords.back(), c.satellite_password);
    }
    session->LockSession();
    bool last = false;
    bool logoff = false;
    session->RemoveInstance(instance.get(), last, logoff);
    session->UnlockSession();
  }
}

}  // namespace
