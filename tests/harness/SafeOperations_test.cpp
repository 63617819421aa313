// The safe operations run through their executer against an emulator: each operation's answer
// and its coded failures, the safes-cache calls of a successful run, a reply that carries a
// record the operation did not ask for, a conversion that throws, and the executer kind chosen
// by the vault's role.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/TSSVCExecuters/CNBSTSSVCExecuter.h"
#include "nimbraserver/agent/CNBSDNSUtils.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/DnsTestPeer.h"
#include "nimbraserver/operations/CNBSTSSVCOperations.h"
#include "nimbraserver/operations/INBSSafesCacheUpdate.h"
#include "records/SNBGListStream.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


// The transactions manager as the operations and their executer see it, over one harness
// instance; it records what the operations tell the safes caches.
class OperationHost : public INBSOperationHost,
                      public INBSExecuterHost,
                      public INBSSafesCacheUpdate {
 public:
  explicit OperationHost(std::shared_ptr<CNBSSessionInstance> instance)
      : m_instance(std::move(instance)) {}

  // INBSOperationHost
  bool IsBundleOpen() const override { return false; }
  void CountLiveOperation(int) override {}
  int RunExecuter(CNBSTSSVC& operation) override {
    std::unique_ptr<CNBSTSSVCExecuter> executer = CreateExecuter(*this, operation);
    kind = executer->GetKind();
    const int rc = executer->Run();
    if (rc == 0) {
      m_instance->PublishToSession();  // the seal moved on
    }
    return rc;
  }
  Comm_server_block* GetOperationBlock() override {
    return m_instance->GetCommServerBlock().GetLegacyBlock();
  }
  INBSSafesCacheUpdate* GetSafesCacheUpdate() override { return this; }

  // INBSExecuterHost
  CNBSSessionInstance& GetSessionInstance() override { return *m_instance; }
  IMultiplatClient& GetMultiplatClient() override { return m_client; }
  BUNDLEINFO* GetOpenBundle() override { return nullptr; }
  bool IsInRecovery() const override { return m_inRecovery; }
  void SetInRecovery(bool value) override { m_inRecovery = value; }

  // INBSSafesCacheUpdate
  int MDCSetSafe(SNBGSafe& safe) override { return Note("SetSafe " + Text(safe.SafeName)); }
  int MDCSetSafesList(SNBGSafesList& list) override {
    return Note("SetSafesList " + std::to_string(list.Safes.size()));
  }
  int MDCSetSafeDetails(const Stringic&, SNBGSafeDetails& details) override {
    return Note("SetSafeDetails " + Text(details.SafeName));
  }
  int MDCSetSafeOwnersList(const Stringic& safe, SNBGSafeOwnersList& owners) override {
    return Note("SetSafeOwnersList " + Text(safe) + " " + std::to_string(owners.Owners.size()));
  }
  int MDCAddSafeOwner(const Stringic& safe, SNBGSafeOwner&) override {
    return Note("AddSafeOwner " + Text(safe));
  }
  int MDCUpdateSafeOwner(const Stringic& safe, SNBGSafeOwner&) override {
    return Note("UpdateSafeOwner " + Text(safe));
  }
  int MDCDeleteSafeOwner(const Stringic& safe, CNBGI18NString& owner) override {
    return Note("DeleteSafeOwner " + Text(safe) + " " + owner.GetAscii());
  }
  int MDCRemoveSafe(const Stringic& safe) override { return Note("RemoveSafe " + Text(safe)); }
  int MDCInvalidateSafesList() override { return Note("InvalidateSafesList"); }
  bool MDCTakesSafesList() override { return takes_safes_list; }
  bool MDCTakesSafeOwnersList() override { return takes_safes_list; }

  // Runs |op| as the manager does: locked instance, Execute, the conversion, the caches.
  int Run(CNBSTSSVC& op) {
    cache.clear();
    CNBGError::Current().Clear();
    if (m_instance->Lock() != 0) {
      return -1;
    }
    int rc = op.Execute();
    if (rc == 0) {
      rc = op.RunProcessOutput();
    }
    op.UpdateMetaDataCache();
    m_instance->Unlock();
    return rc;
  }

  // True when the instance's block holds no socket and no lease of the pool.
  bool SocketsReturned() {
    CNBSCommServerBlock& block = m_instance->GetCommServerBlock();
    return block.GetControlLease() < 0 && block.GetDataLease() < 0 &&
           block.GetLegacyBlock()->hControlSocket == 0 && block.GetLegacyBlock()->hDataSocket == 0;
  }

  std::vector<std::string> cache;
  bool takes_safes_list = false;
  CNBSTSSVCExecuter::Kind kind = CNBSTSSVCExecuter::Kind::kActivePassive;

 private:
  static std::string Text(const MuscleString& s) { return s.Cstr(); }
  int Note(const std::string& call) {
    cache.push_back(call);
    return 0;
  }

  std::shared_ptr<CNBSSessionInstance> m_instance;
  CNBSMultiplatClient m_client;
  bool m_inRecovery = false;
};

CNBGI18NString I18N(const char* text) {
  CNBGI18NString s;
  s.AssignUTF8(text);
  return s;
}

using testsupport::Number;

class SafeOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice safes-admin password=") +
                                      kAlicePassword + "\nuser bob password=" + kBobPassword +
                                      "\nsafe Payroll description=Salaries\nowner Payroll alice "
                                      "permissions=all\nsafe Audit\nowner Audit alice "
                                      "permissions=all\n",
                                  &why))
        << why;
    alice_ = LogOn("Main", "alice", kAlicePassword);
  }

  std::unique_ptr<OperationHost> LogOn(const std::string& vault, const std::string& user,
                                       const std::string& password) {
    SessionHarness::Session session = harness_.CreateSession(vault, user);
    EXPECT_EQ(session.rc, 0) << SessionHarness::LastError();
    EXPECT_EQ(harness_.Logon(session.token, password), 0) << SessionHarness::LastError();
    return std::make_unique<OperationHost>(harness_.Instance(session.token));
  }

  SNBGSafeOpenParms OpenParms(const char* safe) {
    SNBGSafeOpenParms parms;
    parms.SafeName = Stringic(safe);
    parms.RequestID = -1;
    return parms;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<OperationHost> alice_;
};

// One life of a safe through every safe operation the emulator answers, with what each one
// fills and tells the caches.
TEST_F(SafeOperationsTest, TheSafeOperationsAgainstTheVault) {
  OperationHost& host = *alice_;
  {
    SNBGSafeAddUpdateParms parms;
    parms.SafeName = Stringic("Ledger");
    parms.bAddSafe = true;
    parms.SafeDetails.i18nSafeDesc = I18N("Books");
    CNBSTSSVCSafeAddUpdate add(host, parms);
    EXPECT_EQ(add.GetInput().Mode, 3000);
    ASSERT_EQ(host.Run(add), 0) << SessionHarness::LastError();
    EXPECT_STREQ(add.GetOwnRecord().GetSafeDescI18N().GetAscii(), "Books");
    EXPECT_EQ(host.cache, (std::vector<std::string>{"SetSafeDetails Ledger", "InvalidateSafesList"}));
    EXPECT_TRUE(add.WorksWithoutOpenSafe());
    parms.bAddSafe = false;
    parms.SafeDetails.i18nSafeDesc = I18N("General ledger");
    CNBSTSSVCSafeAddUpdate update(host, parms);
    EXPECT_EQ(update.GetInput().Mode, 3027);
    ASSERT_EQ(host.Run(update), 0) << SessionHarness::LastError();
    EXPECT_FALSE(update.WorksWithoutOpenSafe());
  }
  {
    SNBGSafe safe;
    CNBSTSSVCSafeOpen open(host, OpenParms("Ledger"), &safe);
    EXPECT_STREQ(open.GetSafeName().Cstr(), "Ledger");
    ASSERT_EQ(host.Run(open), 0) << SessionHarness::LastError();
    EXPECT_STREQ(safe.SafeName.Cstr(), "Ledger");
    EXPECT_EQ(host.cache, std::vector<std::string>{"SetSafe Ledger"});
    EXPECT_EQ(host.kind, CNBSTSSVCExecuter::Kind::kActivePassive);
    EXPECT_TRUE(host.SocketsReturned());
  }
  {
    SNBGSafeOneListParms parms;
    parms.SafeName = Stringic("Ledger");
    SNBGSafe safe;
    CNBSTSSVCSafeOneList one(host, parms, &safe);
    ASSERT_EQ(host.Run(one), 0) << SessionHarness::LastError();
    EXPECT_STREQ(safe.SafeName.Cstr(), "Ledger");
  }
  {
    SNBGSafesList list;
    CNBSTSSVCSafeList all(host, SNBGSafesListParms(), &list);
    EXPECT_STREQ(all.GetSafeName().Cstr(), "");
    ASSERT_EQ(host.Run(all), 0) << SessionHarness::LastError();
    std::vector<std::string> names;
    for (SNBGSafe* safe : list.Safes) {
      names.push_back(safe->SafeName.Cstr());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Audit", "Ledger", "Payroll"}));
    EXPECT_EQ(host.cache, std::vector<std::string>{"SetSafesList 3"});
  }
  {
    SNBGSafeDetailsParms parms;
    parms.SafeName = Stringic("Ledger");
    SNBGSafeDetails details;
    CNBSTSSVCSafeDetails read(host, parms, &details);
    ASSERT_EQ(host.Run(read), 0) << SessionHarness::LastError();
    EXPECT_STREQ(details.GetSafeDescI18N().GetAscii(), "General ledger");
    EXPECT_STREQ(details.SafeName.Cstr(), "Ledger");
  }
  {
    SNBGSafeOwnerAddUpdParms parms;
    parms.i18nSafeName = I18N("Ledger");
    parms.i18nUserName = I18N("bob");
    parms.AuthsMask = 1;
    parms.bAddOwner = true;
    SNBGSafeOwner owner;
    CNBSTSSVCSafeOwnerAddUpdate add(host, parms, &owner);
    EXPECT_EQ(add.GetInput().Mode, 3001);
    ASSERT_EQ(host.Run(add), 0) << SessionHarness::LastError();
    EXPECT_EQ(host.cache, std::vector<std::string>{"AddSafeOwner Ledger"});
    parms.bAddOwner = false;
    parms.AuthsMask = 3;
    CNBSTSSVCSafeOwnerAddUpdate update(host, parms, &owner);
    EXPECT_EQ(update.GetInput().Mode, 3026);
    ASSERT_EQ(host.Run(update), 0) << SessionHarness::LastError();
    EXPECT_EQ(host.cache, std::vector<std::string>{"UpdateSafeOwner Ledger"});
  }
  {
    SNBGSafeOwnersParms parms;
    parms.i18nSafePattern = I18N("Ledger");
    SNBGSafeOwnersList owners;
    CNBSTSSVCSafeOwners list(host, parms, &owners);
    ASSERT_EQ(host.Run(list), 0) << SessionHarness::LastError();
    EXPECT_EQ(owners.Owners.size(), 2u);
    EXPECT_EQ(host.cache, std::vector<std::string>{"SetSafeOwnersList Ledger 2"});
  }
  {
    SNBGSafeOwnerDelParms parms;
    parms.i18nSafeName = I18N("Ledger");
    parms.i18nUserName = I18N("bob");
    CNBSTSSVCSafeOwnerDel del(host, parms);
    ASSERT_EQ(host.Run(del), 0) << SessionHarness::LastError();
    EXPECT_EQ(host.cache, std::vector<std::string>{"DeleteSafeOwner Ledger bob"});
  }
  {
    SNBGSafeEventAddParms parms;
    parms.SafeName = Stringic("Ledger");
    parms.SourceID = 4;
    parms.EventTypeID = 9;
    parms.EventData = I18N("closed the books");
    SNBGSafeEvent event;
    CNBSTSSVCSafeEventAdd add(host, parms, &event);
    ASSERT_EQ(host.Run(add), 0) << SessionHarness::LastError();
    EXPECT_EQ(event.iEventTypeId, 9);
    EXPECT_STREQ(event.EventData.GetAscii(), "closed the books");
    SNBGSafeEventsListParms list_parms;
    list_parms.SafesPattern = Stringic("Ledger");
    SNBGSafeEventsList events;
    CNBSTSSVCSafesEventsList list(host, list_parms, &events);
    ASSERT_EQ(host.Run(list), 0) << SessionHarness::LastError();
    ASSERT_EQ(events.Events.size(), 1u);
    EXPECT_EQ(events.Events[0]->iSourceId, 4);
  }
  {
    SNBGSafeCloseParms parms;
    parms.SafeName = Stringic("Ledger");
    CNBSTSSVCSafeClose close(host, parms);
    ASSERT_EQ(host.Run(close), 0) << SessionHarness::LastError();
  }
  {
    SNBGSafeRenameParms parms;
    parms.SafeName = Stringic("Ledger");
    parms.NewSafeName = Stringic("Journal");
    SNBGSafeDetails details;
    CNBSTSSVCSafeRename rename(host, parms, &details);
    EXPECT_STREQ(rename.GetSafeName().Cstr(), "Ledger");
    ASSERT_EQ(host.Run(rename), 0) << SessionHarness::LastError();
    EXPECT_STREQ(details.SafeName.Cstr(), "Journal");
    EXPECT_EQ(host.cache.front(), "RemoveSafe Ledger");
    EXPECT_EQ(host.cache.back(), "InvalidateSafesList");
  }
  {
    SNBGSafeDelParms parms;
    parms.i18nSafeName = I18N("Journal");
    CNBSTSSVCSafeDel del(host, parms);
    ASSERT_EQ(host.Run(del), 0) << SessionHarness::LastError();
    EXPECT_EQ(host.cache, std::vector<std::string>{"RemoveSafe Journal"});
    SNBGSafe safe;
    CNBSTSSVCSafeOpen open(host, OpenParms("Journal"), &safe);
    EXPECT_EQ(host.Run(open), Number("QELTS821E"));
  }
}

// A safes list whose safes stream takes the vault's reply record by record through the real
// reply layer and executer, hands each safe on in the vault's order and holds none, and tells
// the cache nothing (an empty list is no listing). When the cache takes the list, the safes are
// held for it instead, the consumer sees none, and the cache gets them all.
// The mask beside a safe's extended options is the session-layer caller's: the add/update
// operation hands its low 16 bits to the stub, which sends them as they are, and the vault
// takes the request.
TEST_F(SafeOperationsTest, TheExtendedOptionsMaskReachesTheStubAsItsLowHalf) {
  OperationHost& host = *alice_;
  const struct {
    int32_t mask;
    uint16_t sent;
  } kCases[] = {{0, 0}, {0x5, 0x5}, {0xFFFF, 0xFFFF}, {0x12345, 0x2345}, {-1, 0xFFFF}};
  for (const auto& c : kCases) {
    SNBGSafeAddUpdateParms parms;
    parms.SafeName = Stringic("Masked");
    parms.bAddSafe = false;
    parms.ExtendedOptionsMask = c.mask;
    CNBSTSSVCSafeAddUpdate update(host, parms);
    EXPECT_EQ(update.GetInput().ExtendedOptionsMask, c.sent) << "mask " << c.mask;
  }
  SNBGSafeAddUpdateParms parms;
  parms.SafeName = Stringic("Masked");
  parms.bAddSafe = true;
  parms.ExtendedOptionsMask = 0x3;
  CNBSTSSVCSafeAddUpdate add(host, parms);
  ASSERT_EQ(host.Run(add), 0) << SessionHarness::LastError();
}

TEST_F(SafeOperationsTest, AStreamedSafesListHoldsNoneUnlessTheCacheTakesIt) {
  OperationHost& host = *alice_;
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "the cache takes the list" : "no cache takes it");
    host.takes_safes_list = cached;
    SNBGSafesList list;
    std::vector<std::string> streamed;
    const SNBGListStream<SNBGSafe> stream(
        list.Safes, [&](const SNBGSafe& safe) { streamed.push_back(safe.SafeName.Cstr()); });
    CNBSTSSVCSafeList all(host, SNBGSafesListParms(), &list);
    EXPECT_EQ(all.TakesRecordsOneByOne(), !cached);
    ASSERT_EQ(host.Run(all), 0) << SessionHarness::LastError();
    std::vector<std::string> held;
    for (SNBGSafe* safe : list.Safes) {
      held.push_back(safe->SafeName.Cstr());
    }
    const std::vector<std::string> safes = {"Audit", "Payroll"};
    EXPECT_EQ(cached ? held : streamed, safes);
    EXPECT_TRUE(cached ? streamed.empty() : held.empty());
    EXPECT_EQ(host.cache,
              cached ? std::vector<std::string>{"SetSafesList 2"} : std::vector<std::string>{});
  }
  // The owners of a safe, the same way; listed with an owner pattern, they are no listing the
  // cache takes, and stream even where the cache would take the whole list.
  for (const bool cached : {false, true}) {
    for (const char* pattern : {"", "ali*"}) {
      SCOPED_TRACE(std::string(cached ? "the cache takes the owners" : "no cache takes them") +
                   ", pattern \"" + pattern + "\"");
      host.takes_safes_list = cached;
      const bool held_for_cache = cached && *pattern == '\0';
      SNBGSafeOwnersParms parms;
      parms.i18nSafePattern = I18N("Payroll");
      parms.i18nUserPattern = I18N(pattern);
      SNBGSafeOwnersList owners;
      std::vector<std::string> streamed;
      const SNBGListStream<SNBGSafeOwner> stream(owners.Owners, [&](const SNBGSafeOwner& owner) {
        streamed.push_back(const_cast<SNBGSafeOwner&>(owner).GetUserNameI18N().GetAscii());
      });
      CNBSTSSVCSafeOwners list(host, parms, &owners);
      EXPECT_EQ(list.TakesRecordsOneByOne(), !held_for_cache);
      ASSERT_EQ(host.Run(list), 0) << SessionHarness::LastError();
      std::vector<std::string> held;
      for (SNBGSafeOwner* owner : owners.Owners) {
        held.push_back(owner->GetUserNameI18N().GetAscii());
      }
      const std::vector<std::string> alice = {"alice"};
      EXPECT_EQ(held_for_cache ? held : streamed, alice);
      EXPECT_TRUE(held_for_cache ? streamed.empty() : held.empty());
      EXPECT_EQ(host.cache, held_for_cache ? std::vector<std::string>{"SetSafeOwnersList Payroll 1"}
                                           : std::vector<std::string>{});
    }
  }
}

// The vault's refusals as the operations' coded failures: the result code is the message
// number of the vault's code, the thread's error carries the vault's text, no cache hears of
// it, and the sockets go back.
TEST_F(SafeOperationsTest, TheVaultsRefusalsAreCodedFailures) {
  std::unique_ptr<OperationHost> bob = LogOn("Main", "bob", kBobPassword);
  struct Case {
    const char* name;
    OperationHost* host;
    std::function<std::unique_ptr<CNBSTSSVC>(OperationHost&)> make;
    const char* code;
  };
  SNBGSafe safe;
  SNBGSafeDetails details;
  SNBGSafeOwner owner;
  const std::vector<Case> cases = {
      {"open an unknown safe", alice_.get(),
       [&](OperationHost& h) {
         return std::make_unique<CNBSTSSVCSafeOpen>(h, OpenParms("Nowhere"), &safe);
       },
       "QELTS821E"},
      {"details of an unknown safe", alice_.get(),
       [&](OperationHost& h) {
         SNBGSafeDetailsParms p;
         p.SafeName = Stringic("Nowhere");
         return std::make_unique<CNBSTSSVCSafeDetails>(h, p, &details);
       },
       "QELTS821E"},
      {"add a safe that exists", alice_.get(),
       [&](OperationHost& h) {
         SNBGSafeAddUpdateParms p;
         p.SafeName = Stringic("Payroll");
         p.bAddSafe = true;
         return std::make_unique<CNBSTSSVCSafeAddUpdate>(h, p);
       },
       "QELTS824E"},
      {"add a safe without the authorization", bob.get(),
       [&](OperationHost& h) {
         SNBGSafeAddUpdateParms p;
         p.SafeName = Stringic("Bobs");
         p.bAddSafe = true;
         return std::make_unique<CNBSTSSVCSafeAddUpdate>(h, p);
       },
       "QELTS825E"},
      {"rename onto another safe", alice_.get(),
       [&](OperationHost& h) {
         SNBGSafeRenameParms p;
         p.SafeName = Stringic("Payroll");
         p.NewSafeName = Stringic("Audit");
         return std::make_unique<CNBSTSSVCSafeRename>(h, p, &details);
       },
       "QELTS824E"},
      {"delete an owner that is none", alice_.get(),
       [&](OperationHost& h) {
         SNBGSafeOwnerDelParms p;
         p.i18nSafeName = I18N("Payroll");
         p.i18nUserName = I18N("bob");
         return std::make_unique<CNBSTSSVCSafeOwnerDel>(h, p);
       },
       "QELTS829E"},
      {"update an owner that is none", alice_.get(),
       [&](OperationHost& h) {
         SNBGSafeOwnerAddUpdParms p;
         p.i18nSafeName = I18N("Payroll");
         p.i18nUserName = I18N("bob");
         return std::make_unique<CNBSTSSVCSafeOwnerAddUpdate>(h, p, &owner);
       },
       "QELTS829E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CNBSTSSVC> op = c.make(*c.host);
    EXPECT_EQ(c.host->Run(*op), Number(c.code));
    EXPECT_EQ(SessionHarness::LastError().substr(0, 9), c.code);
    EXPECT_TRUE(c.host->cache.empty());
    EXPECT_TRUE(c.host->SocketsReturned());
  }
  // A failure the vault is told to give, for a service without a refusal of its own.
  FaultSwitches fail;
  fail.fail_service = "CloseSafe";
  fail.fail_code = "QELTS823E";
  vault_->SetFaults(fail);
  SNBGSafeCloseParms close_parms;
  close_parms.SafeName = Stringic("Payroll");
  CNBSTSSVCSafeClose close(*alice_, close_parms);
  EXPECT_EQ(alice_->Run(close), Number("QELTS823E"));
  vault_->SetFaults({});
}

// A reply that carries a record of a type the service never answers with, in front of its own:
// every operation still reads its own record, and the foreign one goes nowhere (least of all
// into the caches).
TEST_F(SafeOperationsTest, AForeignRecordInTheReplyIsNotRead) {
  OperationHost& host = *alice_;
  FaultSwitches foreign;
  foreign.foreign_record_service = "*";
  vault_->SetFaults(foreign);
  SNBGSafe safe;
  CNBSTSSVCSafeOpen open(host, OpenParms("Payroll"), &safe);
  ASSERT_EQ(host.Run(open), 0) << SessionHarness::LastError();
  EXPECT_EQ(open.GetServiceOutput().uRecordCount, 2u) << "the foreign record came along";
  EXPECT_STREQ(safe.SafeName.Cstr(), "Payroll");

  SNBGSafeDetailsParms details_parms;
  details_parms.SafeName = Stringic("Payroll");
  SNBGSafeDetails details;
  CNBSTSSVCSafeDetails read(host, details_parms, &details);
  ASSERT_EQ(host.Run(read), 0) << SessionHarness::LastError();
  EXPECT_STREQ(details.GetSafeDescI18N().GetAscii(), "Salaries");

  SNBGSafeEventAddParms event_parms;
  event_parms.SafeName = Stringic("Payroll");
  event_parms.EventTypeID = 5;
  event_parms.EventData = I18N("paid");
  SNBGSafeEvent event;
  CNBSTSSVCSafeEventAdd add(host, event_parms, &event);
  ASSERT_EQ(host.Run(add), 0) << SessionHarness::LastError();
  EXPECT_EQ(add.GetServiceOutput().uRecordCount, 2u);
  EXPECT_EQ(event.iEventTypeId, 5);
  EXPECT_STREQ(event.EventData.GetAscii(), "paid");

  SNBGSafeEventsListParms list_parms;
  list_parms.SafesPattern = Stringic("Payroll");
  SNBGSafeEventsList events;
  CNBSTSSVCSafesEventsList list(host, list_parms, &events);
  ASSERT_EQ(host.Run(list), 0) << SessionHarness::LastError();
  EXPECT_EQ(events.Events.size(), 1u);
  EXPECT_TRUE(host.SocketsReturned());
  vault_->SetFaults({});
}

// A conversion that throws (an assertion) is a negative status at the operation boundary: the
// sockets are back in the pool, and the next operation on the same instance runs.
TEST_F(SafeOperationsTest, AConversionThatThrowsLeavesTheSessionWhole) {
  class ThrowingOpen : public CNBSTSSVCSafeOpen {
   public:
    using CNBSTSSVCSafeOpen::CNBSTSSVCSafeOpen;
    int ProcessOutput() override {
      CNBSTSSVCSafeOpen::ProcessOutput();
      throw CNBGExceptionAssertion(MuscleString("record out of place"), -1, 0,
                                   MuscleString("class ThrowingOpen"),
                                   CNBGWinFSFileName(__FILE__), __LINE__);
    }
  };
  OperationHost& host = *alice_;
  SNBGSafe safe;
  ThrowingOpen broken(host, OpenParms("Payroll"), &safe);
  const int rc = host.Run(broken);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(broken.GetResultCode(), rc);
  EXPECT_TRUE(host.SocketsReturned());
  EXPECT_EQ(CNBSTSSVC::GetCurrentOperation(), nullptr);
  SNBGSafe again;
  CNBSTSSVCSafeOpen open(host, OpenParms("Payroll"), &again);
  EXPECT_EQ(host.Run(open), 0) << SessionHarness::LastError();
  EXPECT_STREQ(again.SafeName.Cstr(), "Payroll");
}

// A request that throws something other than a protocol exception leaves the executer, but
// not before the run's scope gave back the sockets it leased and cleared the current operation.
TEST_F(SafeOperationsTest, ARequestThatThrowsGivesTheSocketsBack) {
  class ThrowingRequest : public CNBSTSSVC {
   public:
    ThrowingRequest(OperationHost& host, CNBSSessionInstance& instance)
        : CNBSTSSVC(host, Stringic("Payroll"), host.GetOperationBlock()), m_instance(instance) {
      SetRequest("TSSVCThrowing", nullptr, nullptr);
    }
    int ProcessOutput() override { return 0; }
    int RunOwnRequest() override {
      leased = m_instance.GetCommServerBlock().GetControlLease() >= 0;
      current = GetCurrentOperation() == this;
      throw std::runtime_error("connection state lost");
    }
    bool leased = false;
    bool current = false;

   private:
    CNBSSessionInstance& m_instance;
  };
  OperationHost& host = *alice_;
  CNBSSessionInstance& instance = host.GetSessionInstance();
  ThrowingRequest broken(host, instance);
  ASSERT_EQ(instance.Lock(), 0);
  EXPECT_THROW(broken.Execute(), std::runtime_error);
  instance.Unlock();
  EXPECT_TRUE(broken.leased) << "the request ran on pooled sockets";
  EXPECT_TRUE(broken.current);
  EXPECT_TRUE(host.SocketsReturned());
  EXPECT_EQ(CNBSTSSVC::GetCurrentOperation(), nullptr);
  SNBGSafe safe;
  CNBSTSSVCSafeOpen open(host, OpenParms("Payroll"), &safe);
  EXPECT_EQ(host.Run(open), 0) << SessionHarness::LastError();
}

// A vault defined with DistributedVaults runs its operations through the direct executer
// (the instance is not routed); the plain vault through the active-passive one.
TEST_F(SafeOperationsTest, TheExecuterKindFollowsTheVaultsRole) {
  const std::string conf = harness_.LogFolder() + "/dist.conf";
  {
    FILE* file = std::fopen(conf.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "Vault=Dist\nAddress=127.0.0.1\nPort=%u\nDistributedVaults=YES\n",
                 static_cast<unsigned>(vault_->port()));
    std::fclose(file);
  }
  SNBGLoadVaultParms parms;
  parms.VaultName = Stringic("Dist");
  parms.ParmFile = CNBGWinFSFileName(conf.c_str());
  CNBSDNSUtils::SetNameServer("127.0.0.1", testsupport::UnusedLoopbackPort());
  const int loaded = CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->LoadVault(parms);
  CNBSDNSUtils::ClearNameServer();
  ASSERT_EQ(loaded, 0) << SessionHarness::LastError();
  SNBGSafesList plain;
  CNBSTSSVCSafeList main_list(*alice_, SNBGSafesListParms(), &plain);
  ASSERT_EQ(alice_->Run(main_list), 0) << SessionHarness::LastError();
  EXPECT_EQ(alice_->kind, CNBSTSSVCExecuter::Kind::kActivePassive);

  // The vault holds one session per user: this logon ends the one above.
  std::unique_ptr<OperationHost> dist = LogOn("Dist", "alice", kAlicePassword);
  SNBGSafesList list;
  CNBSTSSVCSafeList all(*dist, SNBGSafesListParms(), &list);
  ASSERT_EQ(dist->Run(all), 0) << SessionHarness::LastError();
  EXPECT_EQ(dist->kind, CNBSTSSVCExecuter::Kind::kDirectSession);
  EXPECT_EQ(list.Safes.size(), 2u);
}

// A file and a password object go to a safe and come back through the transfer operations: the
// store reads the local file, the retrieve writes the local target, the password object travels
// with its terminating zero and comes back as the text; a retrieve of a file the vault does not
// hold fails and leaves no target behind.
TEST_F(SafeOperationsTest, FilesAndPasswordObjectsThroughTheTransferOperations) {
  OperationHost& host = *alice_;
  SNBGSafe safe;
  CNBSTSSVCSafeOpen open(host, OpenParms("Payroll"), &safe);
  ASSERT_EQ(host.Run(open), 0) << SessionHarness::LastError();
  char folder[] = "/tmp/nbfileops.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string local = std::string(folder) + "/report.txt";
  std::string content;
  for (int i = 0; i < 300; ++i) {
    content += "line " + std::to_string(i) + " of the quarterly report\n";
  }
  {
    FILE* f = std::fopen(local.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  const auto read_back = [](const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
      }
      std::fclose(f);
    }
    return text;
  };
  {
    SNBGFileStoreParms parms;
    parms.SafeName = Stringic("Payroll");
    parms.Folder = CNBGVaultFileName("Root");
    parms.FileName = CNBGVaultFileName("report.txt");
    parms.LocalFile = CNBGWinFSFileName(local.c_str());
    SNBGFile file;
    CNBSTSSVCFileStore store(host, parms, &file);
    ASSERT_EQ(host.Run(store), 0) << SessionHarness::LastError();
  }
  {
    SNBGFileFetchParms parms;
    parms.SafeName = Stringic("Payroll");
    parms.Folder = CNBGVaultFileName("Root");
    parms.FileName = CNBGVaultFileName("report.txt");
    parms.LocalFolder = CNBGWinFSFileName(folder);
    parms.LocalFile = CNBGWinFSFileName("back.txt");
    SNBGFileFetchResult result;
    CNBSTSSVCFileFetch fetch(host, parms, &result);
    ASSERT_EQ(host.Run(fetch), 0) << SessionHarness::LastError();
    EXPECT_EQ(read_back(std::string(folder) + "/back.txt"), content);
    parms.FileName = CNBGVaultFileName("missing.txt");
    parms.LocalFile = CNBGWinFSFileName("missing.txt");
    CNBSTSSVCFileFetch missing(host, parms, &result);
    EXPECT_NE(host.Run(missing), 0);
    EXPECT_NE(access((std::string(folder) + "/missing.txt").c_str(), F_OK), 0);
  }
  {
    SNBGPutPasswordObjectParms parms;
    parms.SafeName = Stringic("Payroll");
    parms.Folder = CNBGVaultFileName("Root");
    parms.FileName = CNBGVaultFileName("db-admin");
    parms.Password = destructablestring("s3cret pass");
    SNBGFile file;
    CNBSTSSVCPutPasswordObject put(host, parms, &file);
    EXPECT_EQ(put.GetOwnRecord().transfer.u64MemoryLength, 12u) << "the text and its zero";
    ASSERT_EQ(host.Run(put), 0) << SessionHarness::LastError();
    SNBGGetPasswordObjectParms get_parms;
    get_parms.SafeName = Stringic("Payroll");
    get_parms.Folder = CNBGVaultFileName("Root");
    get_parms.FileName = CNBGVaultFileName("db-admin");
    SNBGPasswordObject object;
    CNBSTSSVCGetPasswordObject get(host, get_parms, &object);
    ASSERT_EQ(host.Run(get), 0) << SessionHarness::LastError();
    EXPECT_STREQ(object.Password.Cstr(), "s3cret pass");
    EXPECT_EQ(get.GetOwnRecord().transfer.pMemory, nullptr) << "the received copy is freed";
  }
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
