// The session's metadata caches through the client session, its local bridge and the session
// transactions manager, against an emulator whose count of replies shows whether the vault was
// asked: the safes caches answer SafesList, SafeOneList, GetSafeDetails and SafeOwnersList, a
// write makes the next read go to the vault, entries expire on the session layer's clock, the
// session's options and the once-switch turn the caches off, a filtered owners list never stands
// for the safe's owners, and the result cache answers a repeated search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/CNBCBridgeLocalSession.h"
#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/caches/CNBSMDCSafes.h"
#include "nimbraserver/caches/CNBSMetaDataCache.h"
#include "nimbraserver/caches/CNBSMetaDataCacheDirty.h"
#include "nimbraserver/caches/CNBSTreeMetaDataCache.h"
#include "nimbraserver/caches/NBSSessionCaches.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


using testsupport::LastText;

// Dirty marks that write down each mark set and cleared, with the number of replies the vault
// had sent by then.
class JournalingDirtyMarks : public CNBSMetaDataCacheDirty {
 public:
  JournalingDirtyMarks(VaultEmulator& vault, std::vector<std::string>& journal, std::mutex& lock)
      : vault_(vault), journal_(journal), lock_(lock) {}
  void SetEntry(const Stringic& safe, const CNBGVaultFileName& path) override {
    Note("set ", path);
    CNBSMetaDataCacheDirty::SetEntry(safe, path);
  }
  void ClearEntry(const Stringic& safe, const CNBGVaultFileName& path) override {
    CNBSMetaDataCacheDirty::ClearEntry(safe, path);
    Note("clear ", path);
  }

 private:
  void Note(const char* what, const CNBGVaultFileName& path) {
    std::lock_guard<std::mutex> hold(lock_);
    journal_.push_back(what + std::string(path.Cstr()) + " @" +
                       std::to_string(vault_.RepliesSent()));
  }

  VaultEmulator& vault_;
  std::vector<std::string>& journal_;
  std::mutex& lock_;
};

class JournalingCacheFactory : public CNBSSessionCacheFactory {
 public:
  explicit JournalingCacheFactory(VaultEmulator& vault) : vault_(vault) {}
  std::unique_ptr<INBSMetaDataCacheDirty> CreateDirtyMarks() override {
    return std::make_unique<JournalingDirtyMarks>(vault_, journal_, lock_);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(journal_, {});
  }

 private:
  VaultEmulator& vault_;
  std::vector<std::string> journal_;
  std::mutex lock_;
};

// Safes caches of which the one that |fail_shared| names (the shared one, else the user's own)
// fails to remove a safe.
class FailingRemovalFactory : public CNBSSessionCacheFactory {
 public:
  explicit FailingRemovalFactory(bool fail_shared) : fail_shared_(fail_shared) {}
  std::unique_ptr<INBSMDCSafes> CreateSafesCache(uint32_t period, CNBSSession& session) override {
    if (!fail_shared_) {
      return CNBSSessionCacheFactory::CreateSafesCache(period, session);
    }
    struct Failing : CNBSMDCSafes {
      using CNBSMDCSafes::CNBSMDCSafes;
      int RemoveSafe(const Stringic&) override { return -1; }
    };
    return std::make_unique<Failing>(period, NBSCacheLogNames{});
  }
  std::unique_ptr<INBSMDCSafesUserPersonal> CreatePersonalSafesCache(
      uint32_t period, CNBSSession& session) override {
    if (fail_shared_) {
      return CNBSSessionCacheFactory::CreatePersonalSafesCache(period, session);
    }
    struct Failing : CNBSMDCSafesUserPersonal {
      using CNBSMDCSafesUserPersonal::CNBSMDCSafesUserPersonal;
      int RemoveSafe(const Stringic&) override { return -1; }
    };
    return std::make_unique<Failing>(period, NBSCacheLogNames{});
  }

 private:
  bool fail_shared_;
};

// Journaling dirty marks over a tree files cache whose updates after a run throw an exception
// that nothing in the session layer expects, while |armed|.
class ThrowingCacheFactory : public JournalingCacheFactory {
 public:
  using JournalingCacheFactory::JournalingCacheFactory;
  std::unique_ptr<INBSFilesMetaDataCache> CreateFilesCache(bool, uint32_t seconds,
                                                           CNBSSession&) override {
    struct Throwing : CNBSTreeMetaDataCache {
      Throwing(uint32_t period, const std::atomic<bool>& armed)
          : CNBSTreeMetaDataCache(period, NBSCacheLogNames{}), armed_(armed) {}
      int SetEntry(const SNBGFile& record, uint32_t sequence) override {
        Throw();
        return CNBSTreeMetaDataCache::SetEntry(record, sequence);
      }
      int RemoveEntry(const Stringic& safe, const CNBGVaultFileName& folder,
                      const CNBGVaultFileName& name, uint32_t sequence) override {
        Throw();
        return CNBSTreeMetaDataCache::RemoveEntry(safe, folder, name, sequence);
      }
      using CNBSTreeMetaDataCache::RemoveEntry;
      using CNBSTreeMetaDataCache::SetEntry;
      void Throw() const {
        if (armed_) {
          throw std::logic_error("the cache update failed");
        }
      }
      const std::atomic<bool>& armed_;
    };
    return std::make_unique<Throwing>(seconds, armed);
  }
  std::atomic<bool> armed{false};
};

class MetaDataCachesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NBSInstallSessionCaches();
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice safes-admin password=") +
                                      kAlicePassword +
                                      "\nuser bob password=Bob-Passw0rd-1\n"
                                      "safe Payroll description=Salaries\n"
                                      "owner Payroll alice permissions=all\n"
                                      "owner Payroll bob permissions=all\n"
                                      "safe Archive description=Old\n"
                                      "owner Archive alice permissions=all\n"
                                      "file Payroll \"Root\\notes.txt\" content=hello by=alice\n"
                                      "file Payroll \"Root\\sheet.xls\" content=figures by=alice\n",
                                  &why))
        << why;
  }
  void TearDown() override {
    session_.reset();
    harness_.StopAgent();
    SessionHarness::ResetClock();
    NBSSetSessionCacheFactory(nullptr);
    NBSSetCacheClock(nullptr);
  }

  // A logged-on client session with |options| (SessionOptions).
  void Open(uint32_t options, uint32_t instance_options = 0) {
    SessionOptions settings;
    settings.session.SessionOptions = options;
    settings.instance.SessionInstanceOptions |= instance_options;
    SessionHarness::Session created = harness_.CreateSession("Main", "alice", settings);
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    token_ = created.token;
    session_ = std::make_unique<CNBCSession>(created.token);
    SNBGLogonParms parms;
    parms.PasswordI18N.AssignUTF8(kAlicePassword);
    parms.ClientID = Stringic("DORIX");
    SNBGLogonInfo info;
    ASSERT_EQ(session_->Logon(parms, info), 0) << LastText();
  }

  // Requests the vault answered since the last call.
  uint64_t VaultRequests() {
    const uint64_t now = vault_->RepliesSent();
    const uint64_t delta = now - seen_;
    seen_ = now;
    return delta;
  }

  std::string SafeNames() {
    SNBGSafesList safes;
    EXPECT_EQ(session_->SafesList(SNBGSafesListParms(), safes), 0) << LastText();
    std::string text;
    for (const SNBGSafe* safe : safes.Safes) {
      text += std::string(safe->SafeName.Cstr()) + ";";
    }
    return text;
  }

  int Details(const char* safe) {
    SNBGSafeDetailsParms parms;
    parms.SafeName = Stringic(safe);
    SNBGSafeDetails details;
    return session_->GetSafeDetails(parms, details);
  }

  size_t Owners(const char* safe, const char* only = "") {
    SNBGSafeOwnersParms parms;
    parms.SafePattern = Stringic(safe);
    parms.UserPattern = Stringic(only);
    SNBGSafeOwnersList owners;
    EXPECT_EQ(session_->SafeOwnersList(parms, owners), 0) << LastText();
    return owners.Owners.size();
  }

  int OpenSafe(const char* name) {
    SNBGSafeOpenParms open;
    open.SafeName = Stringic(name);
    open.RequestID = -1;
    SNBGSafe safe;
    return session_->SafeOpen(open, safe);
  }

  // |parms| names Root\|name| of Payroll (by its Unicode names).
  template <typename Parms>
  static void OnFile(const char* name, Parms& parms) {
    parms.SafeNameI18N.AssignAscii("Payroll");
    parms.FolderI18N.AssignAscii("Root");
    parms.FileNameI18N.AssignAscii(name);
  }
  int FileDetails(const char* name, SNBGFile& out) {
    SNBGFileDetailsParms parms;
    OnFile(name, parms);
    return session_->FileDetails(parms, out);
  }

  // Root\|name| of Payroll opened for writing through a handle, and the handle closed.
  int OpenForWriting(const char* name, int32_t& out_handle) {
    SNBGFileOpenParms open;
    open.SafeName = Stringic("Payroll");
    open.Folder = CNBGVaultFileName("Root");
    open.FileName = CNBGVaultFileName(name);
    open.OpenObjectOptions = 2;
    SNBGFileHandleResult opened;
    const int rc = session_->FileOpen(open, opened);
    out_handle = opened.FileHandle;
    return rc;
  }
  int CloseHandle(int32_t handle) {
    SNBGFileCloseParms close;
    close.FileHandle = handle;
    SNBGFile closed;
    return session_->FileClose(close, closed);
  }

  static constexpr uint32_t kCaches = kNBSUseSocketPool | kNBSUseMetaDataCache;

  // A session with the caches on and the files cache of |kind|, Payroll open, and the details
  // of notes.txt in the files cache: asked again, they come from it.
  void OpenWithNotesCached(uint32_t kind) {
    Open(kCaches | kind);
    ASSERT_EQ(OpenSafe("Payroll"), 0) << LastText();
    SNBGFile cached;
    ASSERT_EQ(FileDetails("notes.txt", cached), 0) << LastText();
    VaultRequests();
    ASSERT_EQ(FileDetails("notes.txt", cached), 0) << LastText();
    ASSERT_EQ(VaultRequests(), 0u) << "the file is in the cache";
  }

  // Ends the session, so that the next Open makes a new one with its own caches.
  void Close() {
    session_.reset();
    ASSERT_EQ(harness_.EndSession(token_), 0) << SessionHarness::LastError();
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  CNBGToken token_;
  std::unique_ptr<CNBCSession> session_;
  uint64_t seen_ = 0;
};

// With the instance option 0x20 an operation on a safe that the user's safes cache shows
// closed opens the safe first; a safe that cannot be opened ends the operation with QELTS023E
// before it is sent. Without the option the vault answers that the safe is not open.
TEST_F(MetaDataCachesTest, AnOperationOnAClosedSafeOpensItFirst) {
  constexpr uint32_t kAutoSafeOpen = 0x20;
  const struct {
    const char* name;
    uint32_t instance_options;
    const char* safe;
    const char* code;  // null: the list is answered
  } cases[] = {
      {"no automatic open", 0, "Payroll", "QELTS823E"},
      {"opened first", kAutoSafeOpen, "Payroll", nullptr},
      {"a safe the user does not own", kAutoSafeOpen, "Elsewhere", "QELTS023E"},
  };
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_, "safe Elsewhere\n", &why)) << why;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(kCaches, c.instance_options);
    SNBGFilesListParms parms;
    parms.SafeName = Stringic(c.safe);
    SNBGFilesList files;
    const int rc = session_->FilesList(parms, files);
    if (c.code == nullptr) {
      ASSERT_EQ(rc, 0) << LastText();
      EXPECT_EQ(files.Files.size(), 2u) << "the vault lists the files of an open safe only";
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_NE(LastText().find(c.code), std::string::npos) << LastText();
    }
    session_.reset();
  }
}

TEST_F(MetaDataCachesTest, ASafesReadServedFromTheCacheSendsNothingToTheVault) {
  Open(kCaches);
  VaultRequests();
  EXPECT_EQ(SafeNames(), "Archive;Payroll;");
  EXPECT_EQ(VaultRequests(), 1u) << "the first list comes from the vault";
  EXPECT_EQ(SafeNames(), "Archive;Payroll;");
  EXPECT_EQ(VaultRequests(), 0u);

  SNBGSafeOneListParms one;
  one.SafeName = Stringic("payroll");
  SNBGSafe safe;
  ASSERT_EQ(session_->SafeOneList(one, safe), 0) << LastText();
  EXPECT_STREQ(safe.SafeName.Cstr(), "Payroll");
  EXPECT_EQ(VaultRequests(), 0u) << "the user's list holds the safe";

  ASSERT_EQ(Details("Payroll"), 0) << LastText();
  EXPECT_EQ(VaultRequests(), 1u) << "details are not in the list";
  ASSERT_EQ(Details("PAYROLL"), 0) << LastText();
  EXPECT_EQ(VaultRequests(), 0u);

  EXPECT_EQ(Owners("Payroll"), 2u);
  EXPECT_EQ(VaultRequests(), 1u);
  EXPECT_EQ(Owners("Payroll"), 2u);
  EXPECT_EQ(VaultRequests(), 0u);
}

TEST_F(MetaDataCachesTest, AWriteMakesTheNextReadGoToTheVault) {
  Open(kCaches);
  EXPECT_EQ(SafeNames(), "Archive;Payroll;");
  VaultRequests();
  SNBGSafeAddUpdateParms add;
  add.SafeName = Stringic("Reports");
  add.bAddSafe = true;
  add.SafeDetails.SafeName = Stringic("Reports");
  SNBGSessionTransactionGenericResult generic;
  ASSERT_EQ(session_->SafeAddUpdate(add, generic), 0) << LastText();
  VaultRequests();
  EXPECT_EQ(SafeNames(), "Archive;Payroll;Reports;") << "the write made the list stale";
  EXPECT_EQ(VaultRequests(), 1u);

  SNBGSafeDelParms del;
  del.SafeName = Stringic("Archive");
  ASSERT_EQ(session_->SafeDel(del, generic), 0) << LastText();
  SNBGSafeOneListParms one;
  one.SafeName = Stringic("Archive");
  SNBGSafe safe;
  VaultRequests();
  EXPECT_NE(session_->SafeOneList(one, safe), 0) << "the deleted safe left the cache";
  EXPECT_EQ(VaultRequests(), 1u);
}

TEST_F(MetaDataCachesTest, EntriesExpireOnTheSessionLayersClock) {
  Open(kCaches);
  ASSERT_EQ(Details("Payroll"), 0) << LastText();
  VaultRequests();
  SessionHarness::AdvanceClock(20);
  ASSERT_EQ(Details("Payroll"), 0);
  EXPECT_EQ(VaultRequests(), 0u);
  SessionHarness::AdvanceClock(11);
  ASSERT_EQ(Details("Payroll"), 0);
  EXPECT_GE(VaultRequests(), 1u) << "past the 30 seconds of the session's characters";
}

TEST_F(MetaDataCachesTest, WithoutTheSessionOptionEveryReadGoesToTheVault) {
  Open(kNBSUseSocketPool);  // dorix's choice: no metadata caches
  EXPECT_EQ(SafeNames(), "Archive;Payroll;");
  ASSERT_EQ(Details("Payroll"), 0) << LastText();
  VaultRequests();
  EXPECT_EQ(SafeNames(), "Archive;Payroll;");
  ASSERT_EQ(Details("Payroll"), 0) << LastText();
  EXPECT_EQ(VaultRequests(), 2u);
}

TEST_F(MetaDataCachesTest, TheOnceSwitchTurnsTheCachesOffForOneTransaction) {
  Open(kCaches);
  EXPECT_EQ(SafeNames(), "Archive;Payroll;");
  VaultRequests();
  EXPECT_EQ(SafeNames(), "Archive;Payroll;");
  EXPECT_EQ(VaultRequests(), 0u);
  // The once-switch set on the manager holds for the next call of the bridge.
  ASSERT_EQ(session_->GetBridge().GetManager().DisableMDCOnce(), 0);
  EXPECT_EQ(SafeNames(), "Archive;Payroll;");
  EXPECT_EQ(VaultRequests(), 1u) << "switched off for one transaction";
  EXPECT_EQ(SafeNames(), "Archive;Payroll;");
  EXPECT_EQ(VaultRequests(), 0u) << "and on again after it";

}

TEST_F(MetaDataCachesTest, AFilteredOwnersListNeverStandsForTheSafesOwners) {
  Open(kCaches);
  EXPECT_EQ(SafeNames(), "Archive;Payroll;");
  EXPECT_EQ(Owners("Payroll", "bob"), 1u);
  VaultRequests();
  EXPECT_EQ(Owners("Payroll"), 2u) << "the list of one owner did not replace the safe's owners";
  EXPECT_EQ(VaultRequests(), 1u);
  EXPECT_EQ(Owners("Payroll", "bob"), 1u) << "a filtered list is not answered from the cache";
  EXPECT_EQ(VaultRequests(), 1u);
}

// A write on two paths marks both as one: a folder moved up to an ancestor of its own (its
// path lies below the new location), a folder renamed and a file moved to a name that differs
// only in case (one path twice) all come back, and leave no mark behind that would hold up the
// next write on the same paths.
TEST_F(MetaDataCachesTest, AWriteOnTwoPathsNeverWaitsForItself) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                "folder Payroll Root\\X\\Y\\Z\n"
                                "file Payroll \"Root\\X\\f.txt\" content=x by=alice\n",
                                &why))
      << why;
  Open(kCaches);  // the tree cache, which has the dirty marks
  ASSERT_EQ(OpenSafe("Payroll"), 0) << LastText();
  SNBGSessionTransactionGenericResult none;
  SNBGFolderMoveParms move;
  move.SafeNameI18N.AssignAscii("Payroll");
  move.FolderI18N.AssignAscii("Root\\X\\Y\\Z");
  move.NewLocationI18N.AssignAscii("Root\\X");
  ASSERT_EQ(session_->FolderMove(move, none), 0) << LastText();
  // And back down: the new location lies below the folder's old parent.
  move.FolderI18N.AssignAscii("Root\\X\\Z");
  move.NewLocationI18N.AssignAscii("Root\\X\\Y");
  ASSERT_EQ(session_->FolderMove(move, none), 0) << LastText();

  SNBGFolderRenameParms rename;
  rename.SafeName = Stringic("Payroll");
  rename.SafeNameI18N.AssignAscii("Payroll");
  rename.FolderI18N.AssignAscii("Root\\X\\Y");
  rename.NewNameI18N.AssignAscii("Root\\X\\y");
  (void)session_->FolderRename(rename, none);  // the vault's answer is its own

  SNBGFileMoveParms file;
  file.SafeNameI18N.AssignAscii("Payroll");
  file.FolderI18N.AssignAscii("Root\\X");
  file.FileNameI18N.AssignAscii("f.txt");
  file.NewFolderI18N.AssignAscii("root\\x");
  file.NewFileNameI18N.AssignAscii("F.TXT");
  SNBGFile moved;
  (void)session_->FileMove(file, moved);

  SNBGFolderAddParms add;
  add.SafeName = Stringic("Payroll");
  add.Folder = CNBGVaultFileName("Root\\X\\New");
  EXPECT_EQ(session_->FolderAdd(add, none), 0) << LastText();
  SNBGFolderDelParms del;
  del.SafeName = Stringic("Payroll");
  del.Folder = CNBGVaultFileName("Root\\X\\New");
  EXPECT_EQ(session_->FolderDel(del, none), 0) << LastText();
}

// A store holds its file's mark from before it asks the vault (for the safe's details) until
// its cache update is done, whether the store succeeds or fails early; a file opened
// and closed through a handle takes no mark.
TEST_F(MetaDataCachesTest, AStoreHoldsItsFilesMarkAroundItsRun) {
  JournalingCacheFactory factory(*vault_);
  NBSSetSessionCacheFactory(&factory);
  char folder[] = "/tmp/nbcachestore.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string local = std::string(folder) + "/report.txt";
  FILE* f = std::fopen(local.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("the figures", f);
  std::fclose(f);
  Open(kCaches);
  ASSERT_EQ(OpenSafe("Payroll"), 0) << LastText();
  const struct {
    const char* safe;
    bool stored;
  } cases[] = {{"Payroll", true}, {"NoSuchSafe", false}};  // no details: NBSPS024E
  for (const auto& c : cases) {
    SCOPED_TRACE(c.safe);
    (void)factory.Take();
    SNBGFileStoreParms store;
    store.SafeName = Stringic(c.safe);
    store.Folder = CNBGVaultFileName("Root");
    store.FileName = CNBGVaultFileName("report.txt");
    store.LocalFile = CNBGWinFSFileName(local.c_str());
    SNBGFileHandleResult stored;
    const uint64_t before = vault_->RepliesSent();
    EXPECT_EQ(session_->FileStore(store, stored) == 0, c.stored) << LastText();
    const uint64_t after = vault_->RepliesSent();
    ASSERT_GT(after, before);
    EXPECT_EQ(factory.Take(),
              (std::vector<std::string>{"set Root\\report.txt @" + std::to_string(before),
                                        "clear Root\\report.txt @" + std::to_string(after)}));
  }
  int32_t handle = 0;
  ASSERT_EQ(OpenForWriting("report.txt", handle), 0) << LastText();
  ASSERT_EQ(CloseHandle(handle), 0) << LastText();
  EXPECT_TRUE(factory.Take().empty());
  Close();
  std::remove(local.c_str());
  rmdir(folder);
}

// A write whose run ends in an exception that nothing expects (here its cache update throws)
// still gives its path's mark back: the mark is cleared once, and the next write of that path
// runs at once instead of waiting for a mark nobody holds.
TEST_F(MetaDataCachesTest, AWriteThatThrowsReleasesItsMarkAndTheNextWriteDoesNotWait) {
  ThrowingCacheFactory factory(*vault_);
  NBSSetSessionCacheFactory(&factory);
  char folder[] = "/tmp/nbcachethrow.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string local = std::string(folder) + "/notes.txt";
  FILE* f = std::fopen(local.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("new notes", f);
  std::fclose(f);
  Open(kCaches);
  ASSERT_EQ(OpenSafe("Payroll"), 0) << LastText();
  SNBGFileStoreParms store;
  store.SafeName = Stringic("Payroll");
  store.Folder = CNBGVaultFileName("Root");
  store.FileName = CNBGVaultFileName("notes.txt");
  store.LocalFile = CNBGWinFSFileName(local.c_str());
  const auto on_notes = [](auto& parms) {
    parms.SafeName = Stringic("Payroll");
    parms.Folder = CNBGVaultFileName("Root");
    parms.FileName = CNBGVaultFileName("notes.txt");
  };
  const struct {
    const char* name;
    std::function<int()> write;
  } kWrites[] = {
      {"a store",
       [&] {
         SNBGFileHandleResult stored;
         return session_->FileStore(store, stored);
       }},
      {"a delete",
       [&] {
         SNBGFileDeleteParms del;
         OnFile("notes.txt", del);
         SNBGFile deleted;
         return session_->FileDelete(del, deleted);
       }},
      {"a create",
       [&] {
         SNBGFileCreateParms create;
         on_notes(create);
         SNBGFileHandleResult created;
         return session_->FileCreate(create, created);
       }},
      // Its bundle must end too: else the next store is refused (NBSTM601E).
      {"an account",
       [&] {
         SNBGAccountCreateParms account;
         on_notes(account);
         SNBGFile created;
         return session_->AccountCreate(account, created);
       }},
  };
  for (const auto& w : kWrites) {
    SCOPED_TRACE(w.name);
    (void)factory.Take();
    factory.armed = true;
    EXPECT_THROW((void)w.write(), std::logic_error);
    factory.armed = false;
    std::vector<std::string> marks = factory.Take();
    for (std::string& mark : marks) {
      mark.erase(mark.find(" @"));
    }
    // Without the clear the next write of the path would wait for ever: it is not tried then.
    ASSERT_EQ(marks, (std::vector<std::string>{"set Root\\notes.txt", "clear Root\\notes.txt"}));
    SNBGFileHandleResult stored;
    EXPECT_EQ(session_->FileStore(store, stored), 0) << LastText();
  }
  Close();
  std::remove(local.c_str());
  rmdir(folder);
}

// A store and a retrieve replace what the files cache held for their file with the record the
// vault answered: the details that follow come from the cache (no request) with the file's new
// size, after a store of the session's own and after a retrieve of a version the vault got
// from elsewhere.
TEST_F(MetaDataCachesTest, AStoreAndARetrieveReplaceTheCachedFile) {
  char folder[] = "/tmp/nbcachestored.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string local = std::string(folder) + "/notes.txt";
  const std::string fetched_path = std::string(folder) + "/fetched.txt";
  for (const uint32_t kind : {0u, static_cast<uint32_t>(kNBSFlatFilesCache)}) {
    SCOPED_TRACE(kind != 0 ? "flat cache" : "tree cache");
    ASSERT_NO_FATAL_FAILURE(OpenWithNotesCached(kind));

    const std::string text(kind != 0 ? 56 : 54, 's');
    FILE* f = std::fopen(local.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    SNBGFileStoreParms store;
    store.SafeName = Stringic("Payroll");
    store.Folder = CNBGVaultFileName("Root");
    store.FileName = CNBGVaultFileName("notes.txt");
    store.LocalFile = CNBGWinFSFileName(local.c_str());
    SNBGFileHandleResult stored;
    ASSERT_EQ(session_->FileStore(store, stored), 0) << LastText();
    VaultRequests();
    SNBGFile now;
    ASSERT_EQ(FileDetails("notes.txt", now), 0) << LastText();
    EXPECT_EQ(VaultRequests(), 0u);
    EXPECT_EQ(now.FileSize, static_cast<int64_t>(text.size())) << "the store's record";

    // A version stored by someone else; the session's retrieve brings its record.
    const std::string other(kind != 0 ? 9 : 7, 'o');
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(
        *vault_, "file Payroll \"Root\\notes.txt\" content=" + other + " by=bob\n", &why))
        << why;
    SNBGFileFetchParms fetch;
    fetch.SafeName = Stringic("Payroll");
    fetch.Folder = CNBGVaultFileName("Root");
    fetch.FileName = CNBGVaultFileName("notes.txt");
    fetch.LocalFolder = CNBGWinFSFileName(folder);
    fetch.LocalFile = CNBGWinFSFileName("fetched.txt");
    SNBGFileFetchResult fetched;
    ASSERT_EQ(session_->FileFetch(fetch, fetched), 0) << LastText();
    std::remove(fetched_path.c_str());
    VaultRequests();
    ASSERT_EQ(FileDetails("notes.txt", now), 0) << LastText();
    EXPECT_EQ(VaultRequests(), 0u);
    EXPECT_EQ(now.FileSize, static_cast<int64_t>(other.size())) << "the retrieve's record";
    Close();
  }
  std::remove(local.c_str());
  rmdir(folder);
}

// Removing a safe from the caches succeeds only when both the user's own and the shared safes
// cache removed it: a removal that failed in either is reported.
TEST_F(MetaDataCachesTest, ASafeIsRemovedFromTheCachesOnlyWhenBothRemovedIt) {
  const struct {
    const char* name;
    std::unique_ptr<CNBSSessionCacheFactory> factory;
    int expected;
  } kCases[] = {
      {"both remove it", std::make_unique<CNBSSessionCacheFactory>(), 0},
      {"the shared cache fails", std::make_unique<FailingRemovalFactory>(true), -1},
      {"the user's own fails", std::make_unique<FailingRemovalFactory>(false), -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NBSSetSessionCacheFactory(c.factory.get());
    ASSERT_NO_FATAL_FAILURE(Open(kCaches));
    ASSERT_EQ(Details("Payroll"), 0) << LastText();
    EXPECT_EQ(session_->GetBridge().GetManager().MDCRemoveSafe(Stringic("Payroll")), c.expected);
    ASSERT_NO_FATAL_FAILURE(Close());
  }
  ASSERT_NO_FATAL_FAILURE(Open(0));
  EXPECT_EQ(session_->GetBridge().GetManager().MDCRemoveSafe(Stringic("Payroll")), -1)
      << "a session without the caches";
}

// The flat files cache holds a file's extended record with its categories: once the file's
// details are cached, the file's categories come from the cache too, without asking the vault.
// A category pattern is matched by the vault alone, and a safe without file categories is
// refused before any cache is asked.
TEST_F(MetaDataCachesTest, AFilesCategoriesComeFromTheFlatFilesCacheThatHoldsIt) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                "safe Tagged options=16\n"
                                "owner Tagged alice permissions=all\n"
                                "category Tagged Owner\n"
                                "category Tagged Kind\n"
                                "file Tagged \"Root\\tagged.txt\" content=x by=alice "
                                "category:Owner=carol category:Kind=memo\n",
                                &why))
      << why;
  Open(kCaches | kNBSFlatFilesCache);
  ASSERT_EQ(OpenSafe("Tagged"), 0) << LastText();
  const auto on_tagged = [](auto& parms) {
    parms.SafeNameI18N.AssignAscii("Tagged");
    parms.FolderI18N.AssignAscii("Root");
    parms.FileNameI18N.AssignAscii("tagged.txt");
  };
  const auto categories = [&](const char* pattern, SNBGFileCategoriesList& out) {
    SNBGFileListCategoriesParms list;
    on_tagged(list);
    list.CategoryNameI18N.AssignAscii(pattern);
    return session_->FileListCategories(list, out);
  };
  SNBGFileDetailsParms details;
  on_tagged(details);
  SNBGFileEX extended;
  ASSERT_EQ(session_->FileDetailsEX(details, extended), 0) << LastText();
  SNBGFileCategoriesList first;
  ASSERT_EQ(categories("", first), 0) << LastText();  // the safe's details are read once
  VaultRequests();
  ASSERT_EQ(session_->FileDetailsEX(details, extended), 0) << LastText();
  ASSERT_EQ(VaultRequests(), 0u) << "the file's extended record is in the cache";

  SNBGFileCategoriesList cached;
  ASSERT_EQ(categories("", cached), 0) << LastText();
  EXPECT_EQ(VaultRequests(), 0u) << "the categories of the cached file";
  ASSERT_EQ(cached.Categorys.size(), 2u);
  std::string names;
  for (SNBGFileCategory* category : cached.Categorys) {
    names += std::string(category->Name.GetUTF8()) + "=" + category->Value.GetUTF8() + ";";
  }
  EXPECT_TRUE(names == "Kind=memo;Owner=carol;" || names == "Owner=carol;Kind=memo;") << names;

  SNBGFileCategoriesList matched;
  ASSERT_EQ(categories("Own*", matched), 0) << LastText();
  EXPECT_EQ(VaultRequests(), 1u) << "a pattern goes to the vault";

  SNBGFileListCategoriesParms plain;
  OnFile("notes.txt", plain);
  SNBGFileCategoriesList none;
  EXPECT_EQ(session_->FileListCategories(plain, none),
            CNBGMessages::CodeToNumber("NBSTM121E"))
      << "Payroll is not a safe with file categories";
}

// What the vault answered for a file written through a handle, locked inside a bundle, found by
// a search inside one (with the files' categories) or made as an account (in a bundle of its
// own) replaces what the files cache held for it: the next details come from the cache (no
// request) and show the file as it is now.
TEST_F(MetaDataCachesTest, WritesThroughAHandleAndBundledOperationsReplaceTheCachedFile) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                "category Payroll Owner\n"
                                "file Payroll \"Root\\tagged.txt\" content=x by=alice "
                                "category:Owner=carol\n",
                                &why))
      << why;
  for (const uint32_t kind : {0u, static_cast<uint32_t>(kNBSFlatFilesCache)}) {
    SCOPED_TRACE(kind != 0 ? "flat cache" : "tree cache");
    ASSERT_NO_FATAL_FAILURE(OpenWithNotesCached(kind));
    SNBGFile cached;
    ASSERT_EQ(FileDetails("sheet.xls", cached), 0) << LastText();

    const std::string text = "a longer text than before " + std::to_string(kind);
    int32_t handle = 0;
    ASSERT_EQ(OpenForWriting("notes.txt", handle), 0) << LastText();
    SNBGFileSeekWriteParms seek;
    seek.FileHandle = handle;
    SNBGFileWriteResult sought;
    ASSERT_EQ(session_->FileSeekWrite(seek, sought), 0) << LastText();
    SNBGFileWriteParms write;
    write.FileHandle = handle;
    write.DataSize = static_cast<int32_t>(text.size());
    write.Data.Assign(reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<uint32_t>(text.size()));
    write.LastWrite = true;
    SNBGFileWriteResult written;
    ASSERT_EQ(session_->FileWrite(write, written), 0) << LastText();
    ASSERT_EQ(CloseHandle(handle), 0) << LastText();
    VaultRequests();
    SNBGFile now;
    ASSERT_EQ(FileDetails("notes.txt", now), 0) << LastText();
    EXPECT_EQ(VaultRequests(), 0u);
    EXPECT_EQ(now.FileSize, static_cast<int64_t>(text.size())) << "the close's record";

    SNBGSessionTransactionGenericResult none;
    ASSERT_EQ(session_->BundleStart(SNBGBundleStartParms(), none), 0) << LastText();
    SNBGFileLockParms lock;
    OnFile("sheet.xls", lock);
    SNBGFile locked;
    ASSERT_EQ(session_->FileLock(lock, locked), 0) << LastText();
    SNBGFindFilesParms find;
    find.SafeNameI18N.AssignAscii("Payroll");
    find.FolderI18N.AssignAscii("Root");
    find.FilePatternI18N.AssignAscii("*.txt");
    SNBGFilesListEX found;
    ASSERT_EQ(session_->FindFilesEX(find, found), 0) << LastText();
    SNBGBundleResult executed;
    ASSERT_EQ(session_->BundleExecute(SNBGSessionTransactionGenericParms(), executed), 0)
        << LastText();
    ASSERT_EQ(session_->BundleEnd(SNBGSessionTransactionGenericParms(), none), 0) << LastText();
    ASSERT_EQ(executed.TSSVCResultss.size(), 2u);
    EXPECT_EQ(executed.TSSVCResultss[0]->Rc, 0);
    EXPECT_EQ(executed.TSSVCResultss[1]->Rc, 0);
    ASSERT_FALSE(found.FileEXs.empty());
    VaultRequests();
    ASSERT_EQ(FileDetails("sheet.xls", now), 0) << LastText();
    EXPECT_EQ(VaultRequests(), 0u);
    EXPECT_STREQ(now.GetLockedByNarrowI18N().GetAscii(), "alice") << "the lock's record";
    if (kind != 0) {
      // Only the flat cache keeps the extended records that a search brings.
      SNBGFileDetailsParms details;
      OnFile("tagged.txt", details);
      SNBGFileEX extended;
      ASSERT_EQ(session_->FileDetailsEX(details, extended), 0) << LastText();
      EXPECT_EQ(VaultRequests(), 0u) << "the search's records answer";
      EXPECT_EQ(extended.FileCategories.Categorys.size(), 1u);
    }
    // A new account, stored in a bundle of its own.
    const char* account_name = kind != 0 ? "flat-admin" : "tree-admin";
    SNBGAccountCreateParms account;
    account.SafeName = Stringic("Payroll");
    account.Folder = CNBGVaultFileName("Root");
    account.FileName = CNBGVaultFileName(account_name);
    SNBGFile created;
    ASSERT_EQ(session_->AccountCreate(account, created), 0) << LastText();
    VaultRequests();
    ASSERT_EQ(FileDetails(account_name, now), 0) << LastText();
    EXPECT_EQ(VaultRequests(), 0u) << "the account's record";
    // The lock goes again, for the next kind of cache.
    SNBGFileUnlockParms unlock;
    OnFile("sheet.xls", unlock);
    ASSERT_EQ(session_->FileUnlock(unlock, locked), 0) << LastText();
    Close();
  }
}

// A folder renamed by the session takes the files that the cache held below its old path with
// it: their details come from the vault again, which no longer has them there, also where the
// cache knew the folder only from the records below it.
TEST_F(MetaDataCachesTest, ARenamedFolderTakesTheCachedFilesBelowItAlong) {
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                "folder Payroll Root\\M\n"
                                "file Payroll \"Root\\M\\in.txt\" content=x by=alice\n",
                                &why))
      << why;
  const char* names[][2] = {{"Root\\M", "Root\\N"}, {"Root\\N", "Root\\M"}};
  int round = 0;
  for (const uint32_t kind : {0u, static_cast<uint32_t>(kNBSFlatFilesCache)}) {
    SCOPED_TRACE(kind != 0 ? "flat cache" : "tree cache");
    const char* from = names[round][0];
    const char* to = names[round][1];
    ++round;
    Open(kCaches | kind);
    ASSERT_EQ(OpenSafe("Payroll"), 0) << LastText();
    SNBGFileDetailsParms details;
    OnFile("in.txt", details);
    details.FolderI18N.AssignAscii(from);
    SNBGFile file;
    ASSERT_EQ(session_->FileDetails(details, file), 0) << LastText();
    VaultRequests();
    ASSERT_EQ(session_->FileDetails(details, file), 0) << LastText();
    ASSERT_EQ(VaultRequests(), 0u) << "cached";

    SNBGFolderRenameParms rename;
    rename.SafeName = Stringic("Payroll");
    rename.SafeNameI18N.AssignAscii("Payroll");
    rename.FolderI18N.AssignAscii(from);
    rename.NewNameI18N.AssignAscii(to);
    SNBGSessionTransactionGenericResult none;
    ASSERT_EQ(session_->FolderRename(rename, none), 0) << LastText();
    VaultRequests();
    EXPECT_NE(session_->FileDetails(details, file), 0) << "not at the old path";
    EXPECT_GE(VaultRequests(), 1u) << "asked the vault";
    details.FolderI18N.AssignAscii(to);
    EXPECT_EQ(session_->FileDetails(details, file), 0) << LastText();
    Close();
  }
}

TEST_F(MetaDataCachesTest, TheResultCacheAnswersARepeatedSearchWithinItsTime) {
  Open(kCaches);
  SNBGFindFilesParms find;
  find.FilePattern = CNBGVaultFileName("*.xls");
  find.StoreInResultCache = true;
  find.UseResultCache = true;
  SNBGFilesList found;
  ASSERT_EQ(session_->FindFiles(find, found), 0) << LastText();
  ASSERT_EQ(found.Files.size(), 1u);
  VaultRequests();
  SNBGFilesList again;
  ASSERT_EQ(session_->FindFiles(find, again), 0) << LastText();
  EXPECT_EQ(VaultRequests(), 0u);
  ASSERT_EQ(again.Files.size(), 1u);
  EXPECT_STREQ(again.Files[0]->FileNameNarrow.Cstr(), found.Files[0]->FileNameNarrow.Cstr());

  SNBGFindFilesParms plain;
  plain.FilePattern = CNBGVaultFileName("*.xls");
  SNBGFilesList fresh;
  ASSERT_EQ(session_->FindFiles(plain, fresh), 0);
  EXPECT_EQ(VaultRequests(), 1u) << "a request that does not ask for the cache";
  SessionHarness::AdvanceClock(31);
  ASSERT_EQ(session_->FindFiles(find, again), 0);
  EXPECT_EQ(VaultRequests(), 1u) << "past TSSVCCacheTime";
}

// The account that AccountCreate's bundle stores is an operation with a files-list output: the
// bundle's execution puts its file into the files cache.
TEST_F(MetaDataCachesTest, ABundlesFileOperationPutsItsFileIntoTheFilesCache) {
  Open(kCaches);
  SNBGSafeOpenParms open;
  open.SafeName = Stringic("Payroll");
  open.RequestID = -1;
  SNBGSafe safe;
  ASSERT_EQ(session_->SafeOpen(open, safe), 0) << LastText();
  SNBGAccountCreateParms account;
  account.SafeName = Stringic("Payroll");
  account.Folder = CNBGVaultFileName("Root");
  account.FileName = CNBGVaultFileName("db-admin");
  SNBGFile created;
  ASSERT_EQ(session_->AccountCreate(account, created), 0) << LastText();
  CNBSSessionTransactionsMgr& manager = session_->GetBridge().GetManager();
  SNBGFile cached;
  ASSERT_TRUE(manager.GetFileDetailsFromMDC(Stringic("Payroll"), CNBGVaultFileName("Root\\db-admin"),
                                            CNBGVaultFileName("db-admin"), cached));
  EXPECT_STREQ(cached.FileNameNarrow.Cstr(), "db-admin");
  EXPECT_FALSE(manager.GetFileDetailsFromMDC(Stringic("Payroll"),
                                             CNBGVaultFileName("Root\\other"),
                                             CNBGVaultFileName("other"), cached));
}

}  // namespace
