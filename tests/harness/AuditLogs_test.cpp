// The audit logs through the client session, its local bridge and the session transactions
// manager against an emulator that keeps a record of each logon, store, retrieve and delete:
// the file's, the safe's, the user's and the summary log show those actions in order, a user
// may not read another user's log, and the logs refuse an open bundle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/process/AuditTrail.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "records/SNBGListStream.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


using testsupport::Number;

// "code:user;" for each record of |list|.
std::string Actions(SNBGLogOutputList& list) {
  std::string text;
  for (SNBGLogOutput* r : list.LogOutputs) {
    text += std::to_string(r->MsgCode) + ":" + r->UserName.GetUTF8() + ";";
  }
  return text;
}

class AuditLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice password=") + kAlicePassword +
                                      "\nuser bob password=" + kBobPassword +
                                      "\nsafe Payroll\nowner Payroll alice permissions=all\n"
                                      "file Payroll \"Root\\notes.txt\" content=hello by=alice\n",
                                  &why))
        << why;
    SessionHarness::Session created = harness_.CreateSession("Main", "alice");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    session_ = std::make_unique<CNBCSession>(created.token);
    ASSERT_EQ(LogOnAndOpen(*session_, kAlicePassword, {"Payroll"}), 0) << LastErrorText();
  }

  // Stores Root\plan.txt and retrieves it back.
  void StoreAndRetrieve() {
    char folder[] = "/tmp/nbauditlog.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string local = std::string(folder) + "/plan.txt";
    FILE* f = std::fopen(local.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("the plan", f);
    std::fclose(f);
    SNBGFileStoreParms store;
    store.SafeName = Stringic("Payroll");
    store.Folder = CNBGVaultFileName("Root");
    store.FileName = CNBGVaultFileName("plan.txt");
    store.LocalFile = CNBGWinFSFileName(local.c_str());
    SNBGFileHandleResult stored;
    ASSERT_EQ(session_->FileStore(store, stored), 0) << LastErrorText();
    SNBGFileFetchParms fetch;
    fetch.SafeName = Stringic("Payroll");
    fetch.Folder = CNBGVaultFileName("Root");
    fetch.FileName = CNBGVaultFileName("plan.txt");
    fetch.LocalFolder = CNBGWinFSFileName(folder);
    fetch.LocalFile = CNBGWinFSFileName("copy.txt");
    SNBGFileFetchResult fetched;
    ASSERT_EQ(session_->FileFetch(fetch, fetched), 0) << LastErrorText();
    std::remove(local.c_str());
    std::remove((std::string(folder) + "/copy.txt").c_str());
    rmdir(folder);
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> session_;
};

TEST_F(AuditLogsTest, TheLogsShowTheActionsInOrder) {
  StoreAndRetrieve();
  const std::string store = std::to_string(kAuditActionStore) + ":alice;";
  const std::string retrieve = std::to_string(kAuditActionRetrieve) + ":alice;";
  const std::string logon = std::to_string(kAuditActionLogon) + ":alice;";

  SNBGFileLogParms file;
  file.SafeName = Stringic("Payroll");
  file.FileName = CNBGVaultFileName("Root\\plan.txt");
  SNBGLogOutputList file_log;
  ASSERT_EQ(session_->FileLog(file, file_log), 0) << LastErrorText();
  EXPECT_EQ(Actions(file_log), store + retrieve);
  EXPECT_FALSE(file_log.EndOfData);
  ASSERT_FALSE(file_log.LogOutputs.empty());
  EXPECT_GT(file_log.LogOutputs[0]->RecordId, 0);
  EXPECT_GT(file_log.LogOutputs[0]->Time, 0);

  // Another file of the safe has no records of its own.
  file.FileName = CNBGVaultFileName("Root\\notes.txt");
  SNBGLogOutputList other;
  ASSERT_EQ(session_->FileLog(file, other), 0) << LastErrorText();
  EXPECT_EQ(Actions(other), "");

  SNBGSafeLogParms safe;
  safe.SafeName = Stringic("Payroll");
  SNBGLogOutputList safe_log;
  ASSERT_EQ(session_->SafeLog(safe, safe_log), 0) << LastErrorText();
  EXPECT_EQ(Actions(safe_log), store + retrieve);

  SNBGUserLogParms user;
  user.UserName = Stringic("alice");
  user.i18nUserName.AssignUTF8("alice");
  SNBGLogOutputList user_log;
  ASSERT_EQ(session_->UserLog(user, user_log), 0) << LastErrorText();
  EXPECT_EQ(Actions(user_log), logon + store + retrieve);

  // The summary log, newest first, at most two records; the end of the log is not reached.
  SNBGSumLogParms sum;
  sum.SafePattern.AssignUTF8("Pay*");
  sum.LogSumOptions = 0x1;
  sum.MaxRecordsToOutput = 2;
  SNBGLogOutputList sum_log;
  ASSERT_EQ(session_->SumLog(sum, sum_log), 0) << LastErrorText();
  EXPECT_EQ(Actions(sum_log), retrieve + store);
  EXPECT_FALSE(sum_log.EndOfData);
  sum.MaxRecordsToOutput = -1;
  sum.SafePattern.AssignUTF8("Other*");
  SNBGLogOutputList none;
  ASSERT_EQ(session_->SumLog(sum, none), 0) << LastErrorText();
  EXPECT_EQ(Actions(none), "");
  EXPECT_TRUE(none.EndOfData);
}

// The file's and the summary log again with their records streamed to a consumer, as
// INSPECTFILE and INSPECTSAFE print them: the consumer sees the records the held log gives,
// normalised alike (paired events joined, the names unpacked), in the same order; the list
// holds none, and the end of the data is the same. The safe's and the user's log are held
// even when a consumer streams them (their replies must come indexed).
TEST_F(AuditLogsTest, AStreamedLogGivesWhatTheHeldLogGives) {
  StoreAndRetrieve();
  auto expect_streamed_as_held = [&](auto call, const auto& parms, bool streams = true) {
    SNBGLogOutputList held;
    ASSERT_EQ(call(parms, held), 0) << LastErrorText();
    SNBGLogOutputList streamed;
    std::string seen;
    {
      const SNBGListStream<SNBGLogOutput> stream(streamed.LogOutputs, [&](const SNBGLogOutput& r) {
        seen += std::to_string(r.MsgCode) + ":" + const_cast<SNBGLogOutput&>(r).UserName.GetUTF8() +
                ";";
      });
      ASSERT_EQ(call(parms, streamed), 0) << LastErrorText();
    }
    EXPECT_FALSE(Actions(held).empty());
    EXPECT_EQ(streams ? seen : Actions(streamed), Actions(held));
    EXPECT_TRUE(streams ? streamed.LogOutputs.empty() : seen.empty());
    EXPECT_EQ(streamed.EndOfData, held.EndOfData);
  };
  {
    SCOPED_TRACE("the file's log");
    SNBGFileLogParms file;
    file.SafeName = Stringic("Payroll");
    file.FileName = CNBGVaultFileName("Root\\plan.txt");
    expect_streamed_as_held(
        [&](const SNBGFileLogParms& p, SNBGLogOutputList& l) { return session_->FileLog(p, l); },
        file);
  }
  {
    SCOPED_TRACE("the safe's log");
    SNBGSafeLogParms safe;
    safe.SafeName = Stringic("Payroll");
    expect_streamed_as_held(
        [&](const SNBGSafeLogParms& p, SNBGLogOutputList& l) { return session_->SafeLog(p, l); },
        safe, false);
  }
  {
    SCOPED_TRACE("the user's log");
    SNBGUserLogParms user;
    user.UserName = Stringic("alice");
    user.i18nUserName.AssignUTF8("alice");
    expect_streamed_as_held(
        [&](const SNBGUserLogParms& p, SNBGLogOutputList& l) { return session_->UserLog(p, l); },
        user, false);
  }
  for (const int32_t wanted : {2, -1}) {
    SCOPED_TRACE("the summary log of " + std::to_string(wanted) + " records, newest first");
    SNBGSumLogParms sum;
    sum.SafePattern.AssignUTF8("Pay*");
    sum.LogSumOptions = 0x1;
    sum.MaxRecordsToOutput = wanted;
    expect_streamed_as_held(
        [&](const SNBGSumLogParms& p, SNBGLogOutputList& l) { return session_->SumLog(p, l); },
        sum);
  }
}

TEST_F(AuditLogsTest, ReadingOthersLogsIsRefused) {
  // Alice may not read bob's log: the vault's coded refusal.
  SNBGUserLogParms user;
  user.UserName = Stringic("bob");
  user.i18nUserName.AssignUTF8("bob");
  SNBGLogOutputList log;
  EXPECT_EQ(session_->UserLog(user, log), Number("QELTS825E"));
  EXPECT_TRUE(log.LogOutputs.empty());

  // Bob owns nothing of Payroll: its log is refused him.
  SessionHarness::Session created = harness_.CreateSession("Main", "bob");
  ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
  CNBCSession bob(created.token);
  ASSERT_EQ(LogOnAndOpen(bob, kBobPassword, {}), 0) << LastErrorText();
  SNBGSafeLogParms safe;
  safe.SafeName = Stringic("Payroll");
  EXPECT_EQ(bob.SafeLog(safe, log), Number("QELTS822E"));

  // The logs refuse an open bundle.
  SNBGBundleStartParms start;
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(session_->BundleStart(start, none), 0) << LastErrorText();
  user.UserName = Stringic("alice");
  user.i18nUserName.AssignUTF8("alice");
  EXPECT_EQ(session_->UserLog(user, log), Number("NBSTM601E"));
  SNBGSumLogParms sum;
  EXPECT_EQ(session_->SumLog(sum, log), Number("NBSTM601E"));
  SNBGSessionTransactionGenericParms end;
  EXPECT_EQ(session_->BundleEnd(end, none), 0);
}

}  // namespace
