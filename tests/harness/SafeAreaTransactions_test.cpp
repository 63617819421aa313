// The safe-area transactions through the client session, its local bridge and the manager,
// against an emulator: a safe's file categories added, renamed through their id, looked for
// and removed by name (and refused on a safe that does not force categories), the vault-wide
// switch for them, a safe's shares, its history cleared, the user's own options and an audit
// entry written, each with the vault's refusal where the caller lacks the right; the wait for a
// safe update and a business-logic service reach the vault; with the metadata caches on, the
// safe's cached categories follow what the session changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/caches/CNBSMetaDataCache.h"
#include "nimbraserver/caches/NBSSessionCaches.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


using testsupport::Number;
int32_t LastNumber() { return CNBGError::Current().GetLastErrorNumber(); }

using testsupport::Text;

class SafeAreaTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    // Payroll forces file categories (option 0x10), Plain does not; bob may only list Payroll
    // and has no vault-wide authorizations.
    ASSERT_TRUE(LoadCatalogueSeed(
        *vault_,
        std::string("user alice authorizations=18 password=") + kAlicePassword +
            "\nuser bob password=" + kBobPassword + "\nuser gw\n"
            "safe Payroll options=16\nsafe Plain\n"
            "owner Payroll alice permissions=all\nowner Plain alice permissions=all\n"
            "owner Payroll bob permissions=1024\n"
            "file Payroll \"Root\\a.txt\" content=one by=alice\n"
            "file Payroll \"Root\\a.txt\" content=two by=alice\n",
        &why))
        << why;
    alice_ = Open("alice", kAlicePassword);
    SNBGSafeOpenParms open;
    open.SafeName = Stringic("Payroll");
    open.RequestID = -1;
    SNBGSafe safe;
    ASSERT_EQ(alice_->SafeOpen(open, safe), 0) << LastErrorText();
  }

  std::unique_ptr<CNBCSession> Open(const char* user, const char* password) {
    SessionHarness::Session created = harness_.CreateSession("Main", user);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    auto session = std::make_unique<CNBCSession>(created.token);
    EXPECT_EQ(LogOnAndOpen(*session, password, {}), 0) << LastErrorText();
    return session;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> alice_;
};

TEST_F(SafeAreaTransactionsTest, SafeFileCategoriesGoByNameAndId) {
  SNBGSafeFileCategoryAddParms add;
  add.i18nSafeName = Text("Payroll");
  add.i18nFileCategoryName = Text("Owner");
  add.FileCategoryType = 3;
  add.bFileCategoryRequired = true;
  add.i18nFileCategoryValidValues = Text("ann,bob");
  SNBGSafeFileCategory added;
  ASSERT_EQ(alice_->SafeFileCategoryAdd(add, added), 0) << LastErrorText();
  EXPECT_NE(added.Id, 0u);
  EXPECT_EQ(added.Type, 3);
  EXPECT_EQ(added.Options & 0x4, 0x4u) << "a required category says so";
  EXPECT_STREQ(added.GetNameI18N().GetAscii(), "Owner");

  // The exists check finds the category, and answers "no" (with success) for another name.
  SNBGSafeFileCategoryExistsParms exists;
  exists.SafeName = Stringic("Payroll");
  exists.i18nFileCategoryName = Text("owner");
  SNBGSafeFileCategoryExistsResult found;
  ASSERT_EQ(alice_->SafeFileCategoryExists(exists, found), 0) << LastErrorText();
  EXPECT_TRUE(found.bExistsInSafe);
  exists.i18nFileCategoryName = Text("Reviewer");
  SNBGSafeFileCategoryExistsResult missing;
  missing.bExistsInSafe = true;
  ASSERT_EQ(alice_->SafeFileCategoryExists(exists, missing), 0);
  EXPECT_FALSE(missing.bExistsInSafe);
  EXPECT_EQ(LastNumber(), Number("NBSTM122E")) << "the absence stays recorded";

  // On a safe that does not force categories the look-up fails, and so does the check.
  exists.SafeName = Stringic("Plain");
  SNBGSafeFileCategoryExistsResult plain;
  EXPECT_EQ(alice_->SafeFileCategoryExists(exists, plain), Number("NBSTM121E"));
  EXPECT_FALSE(plain.bExistsInSafe);

  // An update by id renames the category and keeps the id; the old name is gone.
  SNBGSafeFileCategoryUpdateParms update;
  update.i18nSafeName = Text("Payroll");
  update.FileCategoryId = added.Id;
  update.i18nFileCategoryName = Text("Holder");
  update.i18nFileCategoryValidValues = Text("ann,bob,cy");
  SNBGSafeFileCategory updated;
  ASSERT_EQ(alice_->SafeFileCategoryUpdate(update, updated), 0) << LastErrorText();
  EXPECT_EQ(updated.Id, added.Id);
  EXPECT_STREQ(updated.GetNameI18N().GetAscii(), "Holder");
  EXPECT_STREQ(updated.GetValidValuesI18N().GetAscii(), "ann,bob,cy");
  EXPECT_EQ(updated.Options & 0x4, 0u) << "the update sent required = no";

  // A delete by a name the safe does not have is refused before anything is sent; by its
  // name the category goes.
  SNBGSafeFileCategoryDeleteParms del;
  del.i18nSafeName = Text("Payroll");
  del.i18nFileCategoryName = Text("Owner");
  SNBGSessionTransactionGenericResult none;
  EXPECT_EQ(alice_->SafeFileCategoryDelete(del, none), Number("NBSTM122E"));
  del.i18nFileCategoryName = Text("holder");
  ASSERT_EQ(alice_->SafeFileCategoryDelete(del, none), 0) << LastErrorText();
  SNBGSafeFileCategoriesListParms list;
  list.SafeName = Stringic("Payroll");
  SNBGSafeFileCategoriesList categories;
  ASSERT_EQ(alice_->SafeFileCategoriesList(list, categories), 0) << LastErrorText();
  EXPECT_TRUE(categories.Categorys.empty());
}

TEST_F(SafeAreaTransactionsTest, SafeWideChangesAndTheirRefusals) {
  std::unique_ptr<CNBCSession> bob = Open("bob", kBobPassword);
  SNBGSessionTransactionGenericResult none;

  // The vault-wide switch needs the file-categories authorization, which bob lacks.
  SNBGVaultFileCategoriesEnableParms enable;
  enable.bEnable = true;
  EXPECT_EQ(alice_->EnableVaultFileCategories(enable, none), 0) << LastErrorText();
  EXPECT_LT(bob->EnableVaultFileCategories(enable, none), 0);

  // A share needs the administer right; removing one that is not there is refused.
  SNBGSafeAddShareParms share;
  share.i18nSafeName = Text("Payroll");
  share.i18nUserName = Text("gw");
  EXPECT_LT(bob->SafeAddShare(share, none), 0);
  ASSERT_EQ(alice_->SafeAddShare(share, none), 0) << LastErrorText();
  SNBGSafeDelShareParms unshare;
  unshare.i18nSafeName = Text("Payroll");
  unshare.i18nUserName = Text("gw");
  ASSERT_EQ(alice_->SafeDelShare(unshare, none), 0) << LastErrorText();
  EXPECT_LT(alice_->SafeDelShare(unshare, none), 0) << "the share is gone already";

  // Clearing the history leaves the file's current version only.
  SNBGSafeClearHistoryParms clear;
  clear.SafeName = Stringic("Payroll");
  EXPECT_LT(bob->SafeClearHistory(clear, none), 0);
  ASSERT_EQ(alice_->SafeClearHistory(clear, none), 0) << LastErrorText();
  SNBGFileVersionsParms versions;
  versions.SafeName = Stringic("Payroll");
  versions.FileName = Stringic("Root\\a.txt");
  SNBGFilesList listed;
  ASSERT_EQ(alice_->FileVersions(versions, listed), 0) << LastErrorText();
  EXPECT_EQ(listed.Files.size(), 1u);

  // A user's own options and an audit entry naming a safe and a file.
  SNBGSafeUpdateUserOptsParms options;
  options.i18nSafeName = Text("Payroll");
  options.bReadOnlyDefault = true;
  options.FlagsMask = 0x10;
  EXPECT_EQ(alice_->SafeUpdateUserOpts(options, none), 0) << LastErrorText();
  SNBGWriteAuditLogParms audit;
  audit.i18nSafeName = Text("Payroll");
  audit.i18nUserName = Text("alice");
  audit.SafeLogMsgCode = -1;
  audit.i18nSafeLogMsgData = Text("checked the figures");
  audit.UserLogMsgCode = -1;
  audit.i18nFileName = Text("Root\\a.txt");
  audit.LogExternalCreationDate = -1;
  EXPECT_EQ(alice_->WriteAuditLog(audit, none), 0) << LastErrorText();

  // The wait for a safe update reaches the vault (which answers at once); a business-logic
  // service reaches it too and answers its method's result.
  SNBGWaitForSafeUpdateParms wait;
  wait.RequestFlags = 1;
  EXPECT_EQ(alice_->WaitForSafeUpdate(wait, none), 0) << LastErrorText();
  SNBGRunBLServiceParms service;
  service.i18nServiceMethod = Text("Echo");
  service.i18nServiceArguments = Text("figures");
  SNBGRunBLServiceResult answer;
  EXPECT_EQ(alice_->RunBLService(service, answer), 0) << LastErrorText();
  EXPECT_EQ(std::string(CNBGI18NString(answer.Result).GetAscii()), "figures");
  // A satellite's "not here" goes on to the master only on a routed session of a distributed
  // vault; here it is returned as it came, after one request.
  FaultSwitches not_here;
  not_here.fail_service = "RunBLServiceServ";
  not_here.fail_code = "QELTS372E";
  vault_->SetFaults(not_here);
  const uint64_t replies = vault_->RepliesSent();
  EXPECT_EQ(alice_->RunBLService(service, answer), Number("QELTS372E"));
  EXPECT_EQ(vault_->RepliesSent(), replies + 1);
  vault_->SetFaults({});
}

// The session's safes caches on: a list of the safe's categories is kept, answers the next list
// without a request, and takes what the session adds, renames and removes; a list for a
// pattern is neither answered from it nor kept as the safe's categories.
class SafeCategoriesCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NBSInstallSessionCaches();
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice authorizations=18 password=") +
                                      kAlicePassword +
                                      "\nsafe Payroll options=16\n"
                                      "owner Payroll alice permissions=all\n"
                                      "category Payroll Owner\ncategory Payroll Kind\n",
                                  &why))
        << why;
    SessionOptions settings;
    settings.session.SessionOptions = kNBSUseSocketPool | kNBSUseMetaDataCache;
    SessionHarness::Session created = harness_.CreateSession("Main", "alice", settings);
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    session_ = std::make_unique<CNBCSession>(created.token);
    ASSERT_EQ(LogOnAndOpen(*session_, kAlicePassword, {"Payroll"}), 0) << LastErrorText();
  }
  void TearDown() override {
    session_.reset();
    harness_.StopAgent();
    NBSSetSessionCacheFactory(nullptr);
  }

  // The safe's category names, and the reply frames the vault sent for them (0: the cache
  // answered).
  std::string Names(const char* pattern, uint64_t* requests) {
    const uint64_t before = vault_->RepliesSent();
    SNBGSafeFileCategoriesListParms list;
    list.i18nSafeName = Text("Payroll");
    list.i18nFileCategoryPattern = Text(pattern);
    SNBGSafeFileCategoriesList categories;
    EXPECT_EQ(session_->SafeFileCategoriesList(list, categories), 0) << LastErrorText();
    *requests = vault_->RepliesSent() - before;
    std::string names;
    for (SNBGSafeFileCategory* category : categories.Categorys) {
      names += std::string(category->GetNameI18N().GetAscii()) + ";";
    }
    return names;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> session_;
};

TEST_F(SafeCategoriesCacheTest, TheCachedCategoriesFollowTheSessionsChanges) {
  uint64_t requests = 0;
  EXPECT_EQ(Names("K*", &requests), "Kind;");
  EXPECT_GT(requests, 0u);
  EXPECT_EQ(Names("", &requests), "Kind;Owner;");
  EXPECT_GT(requests, 0u) << "a pattern's list was not kept as the safe's categories";
  EXPECT_EQ(Names("", &requests), "Kind;Owner;");
  EXPECT_EQ(requests, 0u);
  EXPECT_EQ(Names("K*", &requests), "Kind;");
  EXPECT_GT(requests, 0u) << "a pattern is not answered from the cache";

  SNBGSafeFileCategoryAddParms add;
  add.i18nSafeName = Text("Payroll");
  add.i18nFileCategoryName = Text("Amount");
  SNBGSafeFileCategory added;
  ASSERT_EQ(session_->SafeFileCategoryAdd(add, added), 0) << LastErrorText();
  EXPECT_EQ(Names("", &requests), "Kind;Owner;Amount;") << "the new one comes last";
  EXPECT_EQ(requests, 0u);

  SNBGSafeFileCategoryUpdateParms update;
  update.i18nSafeName = Text("Payroll");
  update.i18nFileCategoryName = Text("Kind");
  SNBGSafeFileCategory updated;
  ASSERT_EQ(session_->SafeFileCategoryUpdate(update, updated), 0) << LastErrorText();
  SNBGSafeFileCategoryDeleteParms del;
  del.i18nSafeName = Text("Payroll");
  del.i18nFileCategoryName = Text("Owner");
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(session_->SafeFileCategoryDelete(del, none), 0) << LastErrorText();
  EXPECT_EQ(Names("", &requests), "Kind;Amount;");
  EXPECT_EQ(requests, 0u);
}

}  // namespace
