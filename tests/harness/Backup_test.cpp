// The backup database load through the client session, its local bridge and the session
// transactions manager against an emulator: a safes admin naming a pool loads it; the vault's
// coded refusals reach the caller (another user, no pool name).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"

namespace {

constexpr char kAdminPassword[] = "Adm1n-backup-pw";
constexpr char kPassword[] = "Tr0ub4dor&3-alice";

int32_t Number(const char* code) { return CNBGMessages::CodeToNumber(code); }

TEST(BackupTest, LoadMetadataToBackupDatabase) {
  SessionHarness harness;
  ASSERT_EQ(harness.StartAgent(), 1) << SessionHarness::LastError();
  VaultEmulator& vault = harness.AddVault("Main");
  std::string why;
  ASSERT_TRUE(LoadCatalogueSeed(vault,
                                std::string("user admin safes-admin password=") + kAdminPassword +
                                    "\nuser alice password=" + kPassword + "\n",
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
      {"alice", kPassword, "Nightly", "QELTS825E"},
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
