// Backups, restores, binary logs and the replication check through the client session, its local
// bridge and the session transactions manager against an emulator: a full backup of a safe
// holding a large file and a password object, its files got back byte for byte and put back as a
// new safe; a get that is cut off goes on from where it stopped and a get that arrives corrupted
// leaves no file; a restore onto a safe that a restore did not make is refused; the binary logs
// list the changes after the time asked for; the replicas answer per object.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "emulator/faults/EmuControl.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {

constexpr char kObjectPassword[] = "pa55-w0rd";

using testsupport::Number;

std::string ReadLocal(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
      bytes.append(buffer, n);
    }
    std::fclose(f);
  }
  return bytes;
}

void WriteLocal(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A backup file's name, whichever of its two members holds it.
std::string NameOf(const SNBGBackupFile& file) {
  if (file.FullFileNameNarrow.Length() > 0) {
    return file.FullFileNameNarrow.Cstr();
  }
  const char* utf8 = const_cast<CNBGI18NString&>(file.FullFileName).GetUTF8();
  return utf8 != nullptr ? utf8 : "";
}

class BackupRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user admin safes-admin password=") +
                                      kAdminPassword + "\nuser alice password=" + kAlicePassword +
                                      "\nsafe Payroll\nowner Payroll admin permissions=all\n",
                                  &why))
        << why;
    char folder[] = "/tmp/nbbackup.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    SessionHarness::Session created = harness_.CreateSession("Main", "admin");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    session_ = std::make_unique<CNBCSession>(created.token);
    ASSERT_EQ(LogOnAndOpen(*session_, kAdminPassword, {"Payroll"}), 0) << LastErrorText();
  }
  void TearDown() override {
    vault_->SetFaults(FaultSwitches{});
    if (!dir_.empty()) {
      std::system(("rm -rf '" + dir_ + "'").c_str());
    }
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void StoreFile(const char* safe, const char* name, const std::string& bytes) {
    WriteLocal(Path(name), bytes);
    SNBGFileStoreParms store;
    store.SafeName = Stringic(safe);
    store.Folder = CNBGVaultFileName("Root");
    store.FileName = CNBGVaultFileName(name);
    store.LocalFile = CNBGWinFSFileName(Path(name).c_str());
    SNBGFileHandleResult stored;
    ASSERT_EQ(session_->FileStore(store, stored), 0) << LastErrorText();
  }

  void StorePasswordObject(const char* safe, const char* name, const char* password) {
    SNBGPutPasswordObjectParms put;
    put.SafeName = Stringic(safe);
    put.Folder = CNBGVaultFileName("Root");
    put.FileName = CNBGVaultFileName(name);
    put.Password = destructablestring(password);
    SNBGFileHandleResult put_result;
    ASSERT_EQ(session_->PutPasswordObject(put, put_result), 0) << LastErrorText();
  }

  int GetBackupFile(const char* safe, const char* name, int16_t type, const std::string& local) {
    SNBGGetBackupFileParms get;
    get.ObjectType = type;
    get.SafeName = Stringic(safe);
    get.FolderName = CNBGVaultFileName("Root");
    get.FileName = CNBGWinFSFileName(name);
    get.BackupPoolName = MuscleString("Nightly");
    get.LocalFolder = CNBGWinFSFileName(dir_.c_str());
    get.LocalFileName = CNBGWinFSFileName(local.c_str());
    SNBGSessionTransactionGenericResult none;
    return session_->GetBackupFile(get, none);
  }

  int RestorePut(const char* safe, const char* name, int16_t type, const std::string& local) {
    SNBGSafeRestorePutParms put;
    put.ObjectType = type;
    put.SafeName = Stringic(safe);
    put.FolderName = CNBGVaultFileName("Root");
    put.FileName = CNBGWinFSFileName(name);
    put.LocalFolder = CNBGWinFSFileName(dir_.c_str());
    put.LocalFileName = CNBGWinFSFileName(local.c_str());
    SNBGSessionTransactionGenericResult none;
    return session_->SafeRestorePut(put, none);
  }

  void FullBackup(SNBGFullBackupDetails* out) {
    SNBGGenerateFullBackupParms full;
    full.BackupPoolName = MuscleString("Nightly");
    ASSERT_EQ(session_->GenerateFullBackup(full, *out), 0) << LastErrorText();
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::string dir_;
  std::unique_ptr<CNBCSession> session_;
};

// The whole road: back up, list, get each file, restore under a new name, read the restored safe.
TEST_F(BackupRoadTest, ASafeIsBackedUpListedGotAndRestoredUnderANewName) {
  const std::string big = RandomBytes(32u << 20, 7);
  StoreFile("Payroll", "big.bin", big);
  StorePasswordObject("Payroll", "db", kObjectPassword);

  SNBGFullBackupDetails full;
  FullBackup(&full);
  EXPECT_GT(full.BackupValue, 0);
  std::map<std::string, const SNBGBackupFile*> in_backup;
  for (const SNBGBackupFile* f : full.BackupFiles) {
    in_backup[NameOf(*f)] = f;
  }
  ASSERT_EQ(in_backup.count("Payroll\\Root\\big.bin"), 1u);
  ASSERT_EQ(in_backup.count("Payroll\\Root\\db"), 1u);
  EXPECT_EQ(in_backup["Payroll\\Root\\big.bin"]->FileSize, static_cast<int64_t>(big.size()));
  EXPECT_EQ(in_backup["Payroll\\Root\\db"]->ObjectType, 1);

  SNBGSafeBackupFilesListParms list_parms;
  list_parms.SafeName = Stringic("Payroll");
  SNBGBackupFilesList list;
  ASSERT_EQ(session_->SafeBackupFilesList(list_parms, list), 0) << LastErrorText();
  ASSERT_EQ(list.BackupFiles.size(), 2u);
  std::map<std::string, int16_t> types;
  for (const SNBGBackupFile* f : list.BackupFiles) {
    types[NameOf(*f)] = f->ObjectType;
    EXPECT_GT(f->LastModifiedDate, 0);
  }
  ASSERT_EQ(types.count("Root\\big.bin"), 1u);
  ASSERT_EQ(types.count("Root\\db"), 1u);

  // Each file comes back as it was stored; the password object as the object's bytes (the
  // password, its terminating zero and the zeros a short object is filled up with).
  ASSERT_EQ(GetBackupFile("Payroll", "big.bin", types["Root\\big.bin"], "big.copy"), 0)
      << LastErrorText();
  EXPECT_TRUE(ReadLocal(Path("big.copy")) == big);
  ASSERT_EQ(GetBackupFile("Payroll", "db", types["Root\\db"], "db.copy"), 0) << LastErrorText();
  const std::string object = ReadLocal(Path("db.copy"));
  ASSERT_GE(object.size(), sizeof kObjectPassword);
  EXPECT_EQ(object.substr(0, sizeof kObjectPassword), std::string(kObjectPassword, sizeof kObjectPassword));
  EXPECT_FALSE(Exists(Path("big.copy.partial"))) << "the partial file is gone once in place";

  // Put back as a new safe, which lists and gives back what the backup held.
  ASSERT_EQ(RestorePut("PayrollCopy", "big.bin", types["Root\\big.bin"], "big.copy"), 0)
      << LastErrorText();
  ASSERT_EQ(RestorePut("PayrollCopy", "db", types["Root\\db"], "db.copy"), 0) << LastErrorText();
  SNBGSafeOpenParms open;
  open.SafeName = Stringic("PayrollCopy");
  open.RequestID = -1;
  SNBGSafe opened;
  ASSERT_EQ(session_->SafeOpen(open, opened), 0) << LastErrorText();
  SNBGFilesListParms files_parms;
  files_parms.SafeName = Stringic("PayrollCopy");
  files_parms.Folder = CNBGVaultFileName("Root");
  SNBGFilesList files;
  ASSERT_EQ(session_->FilesList(files_parms, files), 0) << LastErrorText();
  std::string names;
  for (const SNBGFile* f : files.Files) {
    names += std::string(f->FileNameNarrow.Cstr()) + ";";
  }
  EXPECT_EQ(names, "big.bin;db;");
  SNBGFileFetchParms fetch;
  fetch.SafeName = Stringic("PayrollCopy");
  fetch.Folder = CNBGVaultFileName("Root");
  fetch.FileName = CNBGVaultFileName("big.bin");
  fetch.LocalFolder = CNBGWinFSFileName(dir_.c_str());
  fetch.LocalFile = CNBGWinFSFileName("big.restored");
  SNBGFileFetchResult fetched;
  ASSERT_EQ(session_->FileFetch(fetch, fetched), 0) << LastErrorText();
  EXPECT_TRUE(ReadLocal(Path("big.restored")) == big);
  SNBGGetPasswordObjectParms get;
  get.SafeName = Stringic("PayrollCopy");
  get.Folder = CNBGVaultFileName("Root");
  get.FileName = CNBGVaultFileName("db");
  SNBGPasswordObject restored;
  ASSERT_EQ(session_->GetPasswordObject(get, restored), 0) << LastErrorText();
  EXPECT_STREQ(restored.Password.Cstr(), kObjectPassword);
}

// A restore puts files only into a safe that a restore made: onto a safe of the vault it is
// refused with the vault's message, and the safe keeps its file as it was. A user without the
// restore authorization is refused too.
TEST_F(BackupRoadTest, ARestoreOntoAnExistingSafeIsRefused) {
  StoreFile("Payroll", "plan.txt", "the plan as it is");
  SNBGFullBackupDetails full;
  FullBackup(&full);
  ASSERT_EQ(GetBackupFile("Payroll", "plan.txt", 0, "plan.copy"), 0) << LastErrorText();
  WriteLocal(Path("plan.copy"), "another plan");
  EXPECT_EQ(RestorePut("Payroll", "plan.txt", 0, "plan.copy"), Number("QELTS824E"));
  EXPECT_NE(LastErrorText().find("Safe Payroll already exists."), std::string::npos)
      << LastErrorText();
  ASSERT_EQ(GetBackupFile("Payroll", "plan.txt", 0, "plan.again"), 0) << LastErrorText();
  SNBGFileFetchParms fetch;
  fetch.SafeName = Stringic("Payroll");
  fetch.Folder = CNBGVaultFileName("Root");
  fetch.FileName = CNBGVaultFileName("plan.txt");
  fetch.LocalFolder = CNBGWinFSFileName(dir_.c_str());
  fetch.LocalFile = CNBGWinFSFileName("plan.now");
  SNBGFileFetchResult fetched;
  ASSERT_EQ(session_->FileFetch(fetch, fetched), 0) << LastErrorText();
  EXPECT_EQ(ReadLocal(Path("plan.now")), "the plan as it is");

  SessionHarness::Session created = harness_.CreateSession("Main", "alice");
  ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
  CNBCSession alice(created.token);
  ASSERT_EQ(LogOnAndOpen(alice, kAlicePassword, {}), 0) << LastErrorText();
  SNBGSafeRestorePutParms put;
  put.SafeName = Stringic("AliceCopy");
  put.FolderName = CNBGVaultFileName("Root");
  put.FileName = CNBGWinFSFileName("plan.txt");
  put.LocalFolder = CNBGWinFSFileName(dir_.c_str());
  put.LocalFileName = CNBGWinFSFileName("plan.copy");
  SNBGSessionTransactionGenericResult none;
  EXPECT_EQ(alice.SafeRestorePut(put, none), Number("QELTS825E"));
}

// A get whose data connection is cut off after every 2,000 blocks goes on from the last record
// its partial file holds: at once, when the client saw the break itself, or at the next get of
// the same local file, when the vault reported it. The file of 4,500 blocks arrives whole within
// three gets, which a get that started over could never do. A block changed on its way fails the
// get and leaves no file at the local path, nor a partial one to go on from.
TEST_F(BackupRoadTest, ACutGetResumesAndACorruptedOneLeavesNoFile) {
  const std::string bytes = RandomBytes(4500 * 480 + 123, 11);
  StoreFile("Payroll", "ledger.bin", bytes);
  SNBGFullBackupDetails full;
  FullBackup(&full);

  FaultSwitches cut;
  cut.cut_transfer_after_blocks = 2000;
  vault_->SetFaults(cut);
  int rc = -1;
  for (int get = 1; get <= 3 && rc != 0; ++get) {
    SCOPED_TRACE(get);
    rc = GetBackupFile("Payroll", "ledger.bin", 0, "ledger.copy");
    if (rc != 0) {
      EXPECT_FALSE(Exists(Path("ledger.copy"))) << "nothing at the local path before it is whole";
      EXPECT_TRUE(Exists(Path("ledger.copy.partial")));
    }
  }
  ASSERT_EQ(rc, 0) << LastErrorText();
  EXPECT_TRUE(ReadLocal(Path("ledger.copy")) == bytes);
  EXPECT_FALSE(Exists(Path("ledger.copy.partial")));

  FaultSwitches corrupt;
  corrupt.corrupt_block = 3000;
  vault_->SetFaults(corrupt);
  EXPECT_NE(GetBackupFile("Payroll", "ledger.bin", 0, "ledger.bad"), 0);
  EXPECT_FALSE(Exists(Path("ledger.bad")));
  EXPECT_FALSE(Exists(Path("ledger.bad.partial")));
  vault_->SetFaults(FaultSwitches{});
  ASSERT_EQ(GetBackupFile("Payroll", "ledger.bin", 0, "ledger.bad"), 0) << LastErrorText();
  EXPECT_TRUE(ReadLocal(Path("ledger.bad")) == bytes);
}

// The binary logs of a pool hold the changes it has not had yet; the list names those with
// changes after the time asked for. Only the low 32 bits of that time travel: a time 2^32 seconds
// later reads as the same time.
TEST_F(BackupRoadTest, FlushedBinaryLogsListTheChangesAfterTheTimeAskedFor) {
  StoreFile("Payroll", "a.txt", "first");
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const struct {
    int64_t since;
    size_t logs;
  } kCases[] = {
      {0, 1},                             // everything: the one log the first flush wrote
      {now + 3600, 0},                    // nothing is newer than an hour from now
      {(int64_t{1} << 32) + now - 3600, 1},  // sent as now - 3600
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.since);
    SNBGFlushBinaryLogsParms flush;
    flush.BackupPoolName = MuscleString("Nightly");
    flush.LastReplicationTime = c.since;
    SNBGBackupFilesList logs;
    ASSERT_EQ(session_->FlushBinaryLogs(flush, logs), 0) << LastErrorText();
    ASSERT_EQ(logs.BackupFiles.size(), c.logs);
    if (c.logs > 0) {
      EXPECT_EQ(NameOf(*logs.BackupFiles[0]), "binlog.000001");
      EXPECT_GT(logs.BackupFiles[0]->FileSize, 0);
    }
  }
  // A change after the flush goes into a second log, listed alone after the first log's time.
  StoreFile("Payroll", "b.txt", "second");
  SNBGFlushBinaryLogsParms flush;
  flush.BackupPoolName = MuscleString("Nightly");
  SNBGBackupFilesList logs;
  ASSERT_EQ(session_->FlushBinaryLogs(flush, logs), 0) << LastErrorText();
  ASSERT_EQ(logs.BackupFiles.size(), 2u);
  EXPECT_EQ(NameOf(*logs.BackupFiles[1]), "binlog.000002");
}

// The replicas answer per object: a lagging replica lacks what changed after it began to lag,
// and has it once it is up again.
TEST_F(BackupRoadTest, TheReplicasAnswerPerObject) {
  StoreFile("Payroll", "old.txt", "before");
  ASSERT_EQ(RunControlRequest(*vault_, "replica DR1 up"), "OK");
  ASSERT_EQ(RunControlRequest(*vault_, "replica DR2 lag"), "OK");
  StoreFile("Payroll", "new.txt", "after");
  // The answer starts as the opposite of what is expected, so that it is the reply that sets it.
  const auto expect = [&](const char* file, bool expected) {
    SCOPED_TRACE(file);
    SNBGWasObjectReplicatedByRequiredDRsParms ask;
    ask.ReplicationObjectType = 1;
    ask.SafeName = Stringic("Payroll");
    ask.FileName = CNBGVaultFileName(file);
    SNBGWasObjectReplicatedByRequiredDRsDetails answer;
    answer.bReplicationPerformed = !expected;
    EXPECT_EQ(session_->WasObjectReplicatedByRequiredDRs(ask, answer), 0) << LastErrorText();
    EXPECT_EQ(answer.bReplicationPerformed, expected);
  };
  expect("Root\\old.txt", true);
  expect("Root\\new.txt", false);
  ASSERT_EQ(RunControlRequest(*vault_, "replica DR2 up"), "OK");
  expect("Root\\new.txt", true);
}

TEST(BackupTest, LoadMetadataToBackupDatabase) {
  SessionHarness harness;
  ASSERT_EQ(harness.StartAgent(), 1) << SessionHarness::LastError();
  VaultEmulator& vault = harness.AddVault("Main");
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(vault,
                                std::string("user admin safes-admin password=") + kAdminPassword +
                                    "\nuser alice password=" + kAlicePassword + "\n",
                                &why))
      << why;
  const struct {
    const char* user;
    const char* password;
    const char* pool;
    const char* code;  // empty: success
  } kCases[] = {
      {"admin", kAdminPassword, "Nightly", ""},
      {"admin", kAdminPassword, "", "QELTS831E"},
      {"alice", kAlicePassword, "Nightly", "QELTS825E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.pool);
    SessionHarness::Session created = harness.CreateSession("Main", c.user);
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    CNBCSession session(created.token);
    ASSERT_EQ(LogOnAndOpen(session, c.password, {}), 0) << LastErrorText();
    SNBGLoadMetatdataToBackupDatabaseParms load;
    load.BackupPoolName = MuscleString(c.pool);
    SNBGSessionTransactionGenericResult none;
    const int rc = session.LoadMetadataToBackupDatabase(load, none);
    if (c.code[0] == '\0') {
      EXPECT_EQ(rc, 0) << LastErrorText();
    } else {
      EXPECT_EQ(rc, Number(c.code)) << LastErrorText();
    }
  }
}

}  // namespace
