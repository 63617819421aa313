// The audit-log commands end to end through the real dorix and vaultemu binaries: after a
// logon, a store and a retrieve, INSPECTFILE, INSPECTSAFE and INSPECTUSER show those actions
// (the emulator's action codes, emulator/process/AuditTrail.h) with their user, in order; and their
// coded refusals (another user's log, a safe that does not exist).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emulator/process/AuditTrail.h"
#include "tests/e2e/DorixRoadSupport.h"

namespace {

constexpr char kAuditLogsSeed[] =
    "user demo password=Demo-Pw-1\n"
    "user bob\n"
    "user auditor password=Demo-Pw-1 authorizations=32\n"
    "safe Demo\n"
    "owner Demo demo permissions=all\n";

class AuditLogsRoadTest : public DorixRoadTest {
 protected:
  explicit AuditLogsRoadTest(std::vector<std::string> emulator_options = {})
      : DorixRoadTest(kAuditLogsSeed, std::move(emulator_options)) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
  }

  std::string password_;
};

TEST_F(AuditLogsRoadTest, TheLogsShowWhatWasDone) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password_));
  Ok({"OPENSAFE", "SAFE=Demo"});
  road_.Write("work/report.txt", "The quarterly figures.\n");
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"});

  const std::string logon = std::to_string(kAuditActionLogon) + " demo\n";
  const std::string store = std::to_string(kAuditActionStore) + " demo\n";
  const std::string retrieve = std::to_string(kAuditActionRetrieve) + " demo\n";
  // In table order, on the one session: each statement, its exit status, and what it prints
  // or the code its failure names.
  const struct {
    std::vector<std::string> statement;
    int exit_code;
    std::string printed;
  } kCases[] = {
      {{"INSPECTFILE", "SAFE=Demo", "FOLDER=Root", "FILE=report.txt", "OUTPUT (CODE, USER)"},
       0,
       store + retrieve + "\n"},
      {{"INSPECTFILE", "SAFE=Demo", "FOLDER=Root", "FILE=other.txt", "OUTPUT (CODE, USER)"},
       0,
       "\n"},
      {{"INSPECTSAFE", "SAFEPATTERN=De*", "OUTPUT (CODE, USER)"}, 0, store + retrieve + "\n"},
      // Newest first, one record.
      {{"INSPECTSAFE", "SAFEPATTERN=Demo", "OPTIONS=1", "MAXRECORDS=1", "OUTPUT (CODE, USER)"},
       0,
       retrieve + "\n"},
      {{"INSPECTSAFE", "SAFEPATTERN=Demo", "USERPATTERN=bob", "OUTPUT (CODE, USER)"}, 0, "\n"},
      // CODES picks the records of those action codes; a code that is not a number is refused.
      {{"INSPECTSAFE", "SAFEPATTERN=Demo", "CODES=" + std::to_string(kAuditActionRetrieve),
        "OUTPUT (CODE, USER)"},
       0,
       retrieve + "\n"},
      {{"INSPECTSAFE", "SAFEPATTERN=Demo",
        "CODES=" + std::to_string(kAuditActionRetrieve) + ", " + std::to_string(kAuditActionStore),
        "OUTPUT (CODE, USER)"},
       0,
       store + retrieve + "\n"},
      {{"INSPECTSAFE", "SAFEPATTERN=Demo", "CODES=" + std::to_string(kAuditActionLogon),
        "OUTPUT (CODE, USER)"},
       0,
       "\n"},
      {{"INSPECTSAFE", "SAFEPATTERN=Demo", "CODES=store"}, 255, "QELTS831E"},
      {{"INSPECTUSER", "USER=demo", "OUTPUT (CODE, USER)"}, 0, logon + store + retrieve + "\n"},
      {{"INSPECTUSER", "USER=bob", "OUTPUT (CODE)"}, 255, "QELTS825E"},
      {{"INSPECTFILE", "SAFE=Nowhere", "FOLDER=Root", "FILE=report.txt"}, 255, "QELTS821E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.statement[0] + " " + c.statement[1]);
    const RunResult r = road_.Dorix(c.statement, work_);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.out, c.printed);
    } else {
      EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
    }
  }
  Ok({"LOGOFF"});
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A user without audit records has an empty log, as an empty list of any other command is; a
// user with records still gets them.
TEST_F(AuditLogsRoadTest, AUserWithoutRecordsHasAnEmptyLog) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("auditor", password_));
  const std::string own_log = std::to_string(kAuditActionLogon) + " auditor\n\n";
  RunCases({
      {{"INSPECTUSER", "USER=bob", "OUTPUT (CODE, USER)"}, "\n", 0, nullptr},
      {{"INSPECTUSER", "USER=auditor", "OUTPUT (CODE, USER)"}, own_log.c_str(), 0, nullptr},
  });
}

// A vault of version 3.10 sends its audit records without a field the client reads: they are
// a log all the same, shown as INSPECTFILE shows that vault's records of a file.
class OldVaultAuditLogsTest : public AuditLogsRoadTest {
 protected:
  OldVaultAuditLogsTest() : AuditLogsRoadTest({"--version", "3.10"}) {}
};

TEST_F(OldVaultAuditLogsTest, RecordsOfAnOldVaultAreALog) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password_));
  Ok({"OPENSAFE", "SAFE=Demo"});
  road_.Write("work/report.txt", "Q3\n");
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=" + work_});
  const std::string file_log =
      Ok({"INSPECTFILE", "SAFE=Demo", "FOLDER=Root", "FILE=report.txt", "OUTPUT (CODE, USER)"});
  RunCases({{{"INSPECTUSER", "USER=demo", "OUTPUT (CODE, USER)"}, file_log.c_str(), 0, nullptr}});
}

}  // namespace
