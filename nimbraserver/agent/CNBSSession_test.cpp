#include "nimbraserver/agent/CNBSSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/AgentSessionTestSupport.h"
#include "nimbraserver/agent/CNBSFileEncryptionInfo.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"

namespace {

// Counts the caches it makes and that are alive.
struct CountingFactory : INBSSessionCacheFactory {
  struct Safes : INBSMDCSafes {
    explicit Safes(int& alive) : alive(alive) { ++alive; }
    ~Safes() override { --alive; }
    void SetExpirationPeriod(uint32_t seconds) override { period = seconds; }
    void Clear() override {}
    int& alive;
    uint32_t period = 0;
  };
  struct Personal : INBSMDCSafesUserPersonal {
    explicit Personal(int& alive) : alive(alive) { ++alive; }
    ~Personal() override { --alive; }
    void SetExpirationPeriod(uint32_t) override {}
    void Clear() override {}
    int& alive;
  };
  struct Files : INBSFilesMetaDataCache {
    Files(int& alive, bool flat) : alive(alive), flat(flat) { ++alive; }
    ~Files() override { --alive; }
    int GarbageCollector() override { return flat ? 3 : -1; }
    void SetExpirationPeriod(uint32_t) override {}
    bool IsFlat() const override { return flat; }
    int& alive;
    bool flat;
  };
  struct Dirty : INBSMetaDataCacheDirty {};

  std::unique_ptr<INBSMDCSafes> CreateSafesCache(uint32_t period, CNBSSession&) override {
    auto cache = std::make_unique<Safes>(safes);
    cache->period = period;
    return cache;
  }
  std::unique_ptr<INBSMDCSafesUserPersonal> CreatePersonalSafesCache(uint32_t,
                                                                     CNBSSession&) override {
    return std::make_unique<Personal>(personal);
  }
  std::unique_ptr<INBSFilesMetaDataCache> CreateFilesCache(bool flat, uint32_t,
                                                           CNBSSession&) override {
    return std::make_unique<Files>(files, flat);
  }
  std::unique_ptr<INBSMetaDataCacheDirty> CreateDirtyMarks() override {
    return std::make_unique<Dirty>();
  }
  std::unique_ptr<INBSCachedTSSVCContainer> CreateResultCache() override { return nullptr; }

  int safes = 0;
  int personal = 0;
  int files = 0;
};

class CNBSSessionTest : public AgentSessionTest {
 protected:
  void SetUp() override {
    AgentSessionTest::SetUp();
    NBSSetSessionCacheFactory(&factory_);
  }
  void TearDown() override { NBSSetSessionCacheFactory(nullptr); }

  std::shared_ptr<CNBSSession> Make(uint32_t options, int32_t id = 0) {
    return std::make_shared<CNBSSession>(Vault(), nullptr, User("alice"), User(""),
                                         Characters(options), id);
  }

  CountingFactory factory_;
};

TEST_F(CNBSSessionTest, ComposedSessionIds) {
  const struct {
    int32_t session_id;
    int server_id;
    int expected;
  } cases[] = {
      {-1, 3, -1},              // none stays none
      {7, 3, 1000037},          // one digit
      {12345, 42, 1000422345},  // at most four digits of the session id
      {7, -5, 1000007},         // a negative server id counts as 0
      {15, 123456, 12345615},   // the server id modulo 100000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.session_id) + "/" + std::to_string(c.server_id));
    auto session = Make(0, c.session_id);
    session->SetServerId(c.server_id);
    EXPECT_EQ(session->GetSessionId(true), c.expected);
    EXPECT_EQ(session->GetSessionId(false), c.session_id);
  }
  EXPECT_EQ(Make(0, 0)->GetDynamicNumber(), 0u) << "only a session of its own draws one";
  EXPECT_NE(Make(0, -1)->GetDynamicNumber(), 0u);
}

TEST_F(CNBSSessionTest, HandleKeysStartAtOneAndAnUnknownKeyFails) {
  auto session = Make(0);
  int32_t first = session->AddHandle(std::make_unique<SNBGFileHandle>());
  auto second_record = std::make_unique<SNBGFileHandle>();
  second_record->SafeName = Stringic("Safe1");
  int32_t second = session->AddHandle(std::move(second_record));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_STREQ(session->GetHandleSafeName(2).Cstr(), "Safe1");
  session->RemoveHandle(first);
  EXPECT_EQ(first, 0);
  int32_t again = 1;
  EXPECT_THROW(session->RemoveHandle(again), CNBGExceptionAssertion);
  EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), CNBGMessages::CodeToNumber("NBSGN234E"));
  EXPECT_EQ(session->AddHandle(std::make_unique<SNBGFileHandle>()), 3) << "keys are not reused";
}

// The encryption records of a session's vault-to-vault retrieves go when the session ends.
TEST_F(CNBSSessionTest, SessionEndDropsItsEncryptionRecords) {
  auto session = Make(0);
  auto other = Make(0);
  const int32_t mine = GetSessionStructs().Add(
      std::make_unique<CNBSFileEncryptionInfo>(session.get()));
  int32_t theirs = GetSessionStructs().Add(std::make_unique<CNBSFileEncryptionInfo>(other.get()));
  session.reset();
  EXPECT_THROW((void)GetSessionStructs().Get(mine), CNBGExceptionAssertion);
  EXPECT_NO_THROW((void)GetSessionStructs().Get(theirs));
  GetSessionStructs().Remove(theirs);
}

TEST_F(CNBSSessionTest, MasterVaultAndAvailabilityState) {
  auto session = Make(0);
  EXPECT_TRUE(session->IsMasterSessionOpened());
  EXPECT_EQ(session->GetSatelliteMasterAvailabilityState(), 1);
  EXPECT_FALSE(session->IsMasterAvailableForRouting());
  EXPECT_FALSE(session->IsMasterRestarted());
  session->SetSatelliteMasterAvailabilityState(0);
  EXPECT_EQ(session->GetSatelliteMasterAvailabilityState(), 1) << "0 is ignored";
  for (int state : {4, 8}) {
    session->SetSatelliteMasterAvailabilityState(state);
    EXPECT_FALSE(session->IsMasterAvailableForRouting()) << state;
  }
  session->SetSatelliteMasterAvailabilityState(12);
  EXPECT_TRUE(session->IsMasterAvailableForRouting());
  session->SetMasterStartupTime(100);
  session->SetMasterSessionOpened(true);
  session->SetMasterStartupTime(50);  // smaller: stored all the same
  EXPECT_FALSE(session->IsMasterRestarted());
  session->SetMasterStartupTime(200);
  EXPECT_TRUE(session->IsMasterRestarted());
  EXPECT_FALSE(session->IsRoutedSession()) << "the vault is not distributed";
}

// The metadata caches follow the options: 0x8 makes them, a child session never has the safes
// cache, 0x10 keeps the files cache out at construction only, and without 0x8 every cache goes.
TEST_F(CNBSSessionTest, CachesFollowTheSessionOptions) {
  {
    auto session = Make(kNBSUseMetaDataCache);
    EXPECT_EQ(factory_.safes, 1);
    EXPECT_EQ(factory_.personal, 1);
    EXPECT_EQ(factory_.files, 1);
    ASSERT_NE(session->GetSafesCache(), nullptr);
    EXPECT_EQ(static_cast<CountingFactory::Safes*>(session->GetSafesCache())->period, 30u);
    EXPECT_THROW(session->GetFilesMetaDataCache(), CNBGExceptionAssertion) << "not logged on";
    EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), CNBGMessages::CodeToNumber("NBSTM006E"));
    session->SetCharacters(Characters(kNBSUseSocketPool));
    EXPECT_EQ(factory_.safes + factory_.personal + factory_.files, 0);
  }
  {
    auto agent = Make(kNBSUseMetaDataCache);
    auto child = std::make_shared<CNBSChildSession>(agent, nullptr, User("bob"),
                                                    Characters(kNBSUseMetaDataCache), 0);
    EXPECT_EQ(child->GetSessionType(), CNBSSession::kChild);
    EXPECT_EQ(child->GetSafesCache(), nullptr);
    EXPECT_NE(child->GetPersonalSafesCache(), nullptr);
    EXPECT_EQ(factory_.safes, 1) << "the agent's only";
  }
  EXPECT_EQ(factory_.safes + factory_.personal + factory_.files, 0);
  {
    const uint32_t options = kNBSUseMetaDataCache | kNBSDontUseFilesMetaDataCache;
    auto session = Make(options);
    EXPECT_EQ(factory_.files, 0);
    session->SetSessionCharacters(Characters(options));
    EXPECT_EQ(factory_.files, 1) << "later the bit is not looked at";
  }
}

TEST_F(CNBSSessionTest, GenerationsSessionKeyAndTheEnd) {
  auto session = Make(kNBSUseSocketPool);
  session->LockSession();
  SNBGSessionFactoryResult result;
  std::shared_ptr<CNBSSessionInstance> first =
      session->CreateSessionInstance(SNBGSessionInstanceCharacters(), nullptr, result);
  std::shared_ptr<CNBSSessionInstance> second =
      session->CreateSessionInstance(SNBGSessionInstanceCharacters(), nullptr, result);
  session->UnlockSession();
  CNBGI18NString identifier(result.UserIdentifier);
  EXPECT_STREQ(identifier.GetAscii(), "alice");
  EXPECT_STREQ(result.VaultName.Cstr(), "Main");
  EXPECT_EQ(session->InstanceCount(), 2u);

  EXPECT_EQ(session->PublishInstance(*first), 0);
  EXPECT_EQ(session->GetGeneration(), 1);
  EXPECT_EQ(first->GetSyncCount(), 1);
  EXPECT_EQ(session->PublishInstance(*second), 0);
  EXPECT_EQ(session->GetGeneration(), 1) << "an instance that is behind changes nothing";
  EXPECT_EQ(second->SyncWithSession(true), 0);
  EXPECT_EQ(second->GetSyncCount(), 1);

  // Without 0x40 the client keeps no key: nothing to restore, even when one is given.
  bool restored = true;
  CNBGDestructableBuffer key(40);
  EXPECT_EQ(first->ApplySessionKey(&key, restored), 0);
  EXPECT_FALSE(restored);

  session->LockSession();
  bool last = true;
  bool logoff = true;
  session->RemoveInstance(first.get(), last, logoff);
  EXPECT_FALSE(last);
  session->RemoveInstance(second.get(), last, logoff);
  EXPECT_TRUE(last);
  EXPECT_FALSE(logoff) << "the instance was not logged on";
  session->UnlockSession();
  EXPECT_EQ(session->LockSession(), -1) << "an ended session stays ended";
  EXPECT_TRUE(session->HasEnded());
}

}  // namespace

// A recovery that logs on again inside a locked logon enters the transaction lock twice; each
// leave gives back one entry, and another thread gets the lock once the outer holder is done.
TEST_F(CNBSSessionTest, TransactionLockCountsItsDepth) {
  std::shared_ptr<CNBSSession> session = Make(0);
  session->EnterTransactionLock();
  session->EnterTransactionLock();
  EXPECT_EQ(session->GetTransactionLockDepth(), 2);
  session->LeaveTransactionLock();
  EXPECT_EQ(session->GetTransactionLockDepth(), 1) << "the outer logon still holds it";

  std::atomic<bool> other_entered = false;
  std::thread other([&] {
    session->LeaveTransactionLock();  // not its holder: gives back nothing
    session->EnterTransactionLock();
    other_entered = true;
    session->LeaveTransactionLock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(other_entered.load());
  EXPECT_EQ(session->GetTransactionLockDepth(), 1);
  session->LeaveTransactionLock();
  other.join();
  EXPECT_TRUE(other_entered.load());
  EXPECT_EQ(session->GetTransactionLockDepth(), 0);
  session->LeaveTransactionLock();  // one leave too many changes nothing
  EXPECT_EQ(session->GetTransactionLockDepth(), 0);
}
