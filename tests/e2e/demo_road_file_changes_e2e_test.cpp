// The commands that change one file of a safe, end to end through the real dorix and vaultemu
// binaries: DELETEFILE, UNDELETEFILE, LOCKFILE, UNLOCKFILE and MOVEFILE, each followed by the
// listing that shows what it changed, and their coded failures (no such file, locked by another
// user, no permission).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

// Demo: every permission; ReadOnly: list, retrieve and store, no delete (0x406).
constexpr char kFileChangesSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "user bob\n"
    "safe Demo\n"
    "owner Demo demo permissions=all\n"
    "safe ReadOnly\n"
    "owner ReadOnly demo permissions=1030\n"
    "folder Demo Root\\Archive\n"
    "file Demo \"Root\\gone.txt\" content=a by=demo\n"
    "file Demo \"Root\\keep.txt\" content=b by=demo\n"
    "file Demo \"Root\\held.txt\" content=c by=bob locked-by=bob\n"
    "file Demo \"Root\\mine.txt\" content=d by=demo\n"
    "file Demo \"Root\\away.txt\" content=e by=demo\n"
    "file ReadOnly \"Root\\ro.txt\" content=f by=demo\n";

class FileChangesRoadTest : public DorixRoadTest {
 protected:
  FileChangesRoadTest() : DorixRoadTest(kFileChangesSeed) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
  }

  std::string password_;
};

TEST_F(FileChangesRoadTest, EachCommandAndTheListingAfterIt) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password_));
  Ok({"OPENSAFE", "SAFE=Demo"});
  Ok({"OPENSAFE", "SAFE=ReadOnly"});
  const std::vector<std::string> kRootNames = {"FILESLIST", "SAFE=Demo", "FOLDER=Root",
                                               "OUTPUT (NAME)"};
  const std::vector<std::string> kRootLocks = {"FILESLIST", "SAFE=Demo", "FOLDER=Root",
                                               "OUTPUT (NAME, LOCKEDBY)"};
  const std::vector<std::string> kArchiveNames = {"FILESLIST", "SAFE=Demo", "FOLDER=Root\\Archive",
                                                  "OUTPUT (NAME)"};
  // In table order, on the one session: each statement, its exit status and the code its
  // failure names (empty: none), then a listing and what it prints.
  const struct {
    std::vector<std::string> statement;
    int exit_code;
    const char* error_code;
    std::vector<std::string> listing;
    const char* listed;
  } kCases[] = {
      {{"DELETEFILE", "SAFE=Demo", "FILE=gone.txt"},
       0,
       "",
       kRootNames,
       "away.txt\nheld.txt\nkeep.txt\nmine.txt\n\n"},
      {{"DELETEFILE", "SAFE=Demo", "FILE=gone.txt"},
       255,
       "QELTS828E",
       kRootNames,
       "away.txt\nheld.txt\nkeep.txt\nmine.txt\n\n"},
      {{"DELETEFILE", "SAFE=Demo", "FILE=nothere.txt"}, 255, "QELTS828E", {}, ""},
      {{"UNDELETEFILE", "SAFE=Demo", "FILE=gone.txt"},
       0,
       "",
       kRootNames,
       "away.txt\ngone.txt\nheld.txt\nkeep.txt\nmine.txt\n\n"},
      {{"UNDELETEFILE", "SAFE=Demo", "FILE=keep.txt"}, 255, "QELTS828E", {}, ""},
      // bob holds held.txt: demo can neither delete, lock, unlock nor move it.
      {{"DELETEFILE", "SAFE=Demo", "FILE=held.txt"},
       255,
       "QELTS845E",
       kRootNames,
       "away.txt\ngone.txt\nheld.txt\nkeep.txt\nmine.txt\n\n"},
      {{"LOCKFILE", "SAFE=Demo", "FILE=held.txt"}, 255, "QELTS845E", {}, ""},
      {{"UNLOCKFILE", "SAFE=Demo", "FILE=held.txt"}, 255, "QELTS845E", {}, ""},
      {{"MOVEFILE", "SAFE=Demo", "FILE=held.txt", "NEWFOLDER=Root\\Archive"},
       255,
       "QELTS845E",
       kArchiveNames,
       "\n"},
      {{"LOCKFILE", "SAFE=Demo", "FILE=mine.txt"},
       0,
       "",
       kRootLocks,
       "away.txt \ngone.txt \nheld.txt bob\nkeep.txt \nmine.txt demo\n\n"},
      {{"UNLOCKFILE", "SAFE=Demo", "FILE=mine.txt"},
       0,
       "",
       kRootLocks,
       "away.txt \ngone.txt \nheld.txt bob\nkeep.txt \nmine.txt \n\n"},
      {{"MOVEFILE", "SAFE=Demo", "FILE=away.txt", "NEWFOLDER=Root\\Archive"},
       0,
       "",
       kArchiveNames,
       "away.txt\n\n"},
      {{"UNLOCKFILE", "SAFE=Demo", "FILE=away.txt"},
       255,
       "QELTS828E",
       kRootNames,
       "gone.txt\nheld.txt\nkeep.txt\nmine.txt\n\n"},
      {{"MOVEFILE", "SAFE=Demo", "FILE=keep.txt", "NEWFOLDER=Root\\Nowhere"},
       255,
       "QELTS826E",
       kRootNames,
       "gone.txt\nheld.txt\nkeep.txt\nmine.txt\n\n"},
      {{"DELETEFILE", "SAFE=ReadOnly", "FILE=ro.txt"},
       255,
       "QELTS822E",
       {"FILESLIST", "SAFE=ReadOnly", "FOLDER=Root", "OUTPUT (NAME)"},
       "ro.txt\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.statement[0] + " " + c.statement[2]);
    const RunResult r = road_.Dorix(c.statement, work_);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.out, "\n");
    } else {
      EXPECT_NE(r.err.find(c.error_code), std::string::npos) << r.err;
    }
    if (!c.listing.empty()) {
      EXPECT_EQ(Ok(c.listing), c.listed);
    }
  }
  Ok({"LOGOFF"});
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
