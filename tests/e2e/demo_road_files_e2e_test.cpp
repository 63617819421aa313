// The file part of the main road end to end through the real dorix and vaultemu binaries: a
// file stored from a relative local folder of the client and retrieved again, a password object
// stored and retrieved, and a retrieve that fails half-way over an existing local file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

// A file of several 480-byte blocks, so that a transfer can fail after its first.
const std::string kLongContent(3000, 'L');

std::string Seed() {
  return "user demo password=Demo-Pw-1 safes-admin\n"
         "safe Demo\n"
         "owner Demo demo permissions=all\n"
         "file Demo \"Root\\Long.txt\" content=" + kLongContent + " by=demo\n";
}

class FileRoadTest : public DorixRoadTest {
 protected:
  explicit FileRoadTest(std::vector<std::string> emulator_options = {})
      : DorixRoadTest(Seed(), std::move(emulator_options)) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
  }

  // The session logged on, with the safe Demo open.
  void Begin() {
    ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password_));
    Ok({"OPENSAFE", "SAFE=Demo"});
  }

  std::string password_;
};

// A secret need not stand on the command line: read from standard input or from a file, it is
// stored as given; a LOGON whose standard input is empty fails at once, saying so.
TEST_F(FileRoadTest, SecretsComeFromTheInputOrAFile) {
  Begin();
  road_.Write("work/object.pw", "Fr0m-A-File\n");
  Ok({"STOREPASSWORDOBJECT", "SAFE=Demo", "FILE=filed", "PASSWORD=@file:object.pw"});
  EXPECT_EQ(Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", "FILE=filed", "OUTPUT (PASSWORD)"}),
            "Fr0m-A-File\n");
  const std::string piped = road_.Write("piped", "Fr0m-The-Input\n");
  Ok({"STOREPASSWORDOBJECT", "SAFE=Demo", "FILE=piped", "PASSWORD=@-"}, piped);
  EXPECT_EQ(Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", "FILE=piped", "OUTPUT (PASSWORD)"}),
            "Fr0m-The-Input\n");

  const RunResult empty = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_);
  EXPECT_EQ(empty.exit_code, 255);
  EXPECT_EQ(empty.err,
            "No password was read for command LOGON: the standard input ended before its first "
            "line. Nothing was sent.\n");
  // Nothing reached the vault: the session that was logged on still is.
  Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", "FILE=piped"});
}

// A failure says what is wrong and why, in one line, without the places in our sources where
// it was raised.
TEST_F(FileRoadTest, FailuresSayTheirCauseInOneLine) {
  Begin();
  const struct {
    std::vector<std::string> args;
    std::string message;  // the whole message
  } kCases[] = {
      {{"STOREFILE", "SAFE=Demo", "FILE=x.txt", "LOCALFOLDER=" + work_, "LOCALFILE=nosuch.txt"},
       "NBSTM003E Vault transaction failed. Reason: NBSTM000S Transaction failed in the client "
       "side: Tessaly cannot open file " + work_ + "/nosuch.txt to write to the Workspace: No "
       "such file or directory.\n"},
      {{"DEFINEFROMFILE", "PARMFILE=nosuch.ini"},
       "NBSPR001E Error parsing parameters file, Reason: Parms file [" + work_ +
           "/nosuch.ini] open failed: No such file or directory.\n"},
      {{"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=nosuch.cred"},
       "NBSCF002E Failed to read credential file [" + work_ +
           "/nosuch.cred]. Reason: not found: No such file or directory\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = road_.Dorix(c.args, work_);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, c.message);
  }
  // A vault that cannot be reached: the protocol's text, then the one full stop.
  Ok({"DEFINE", "VAULT=Gone", "ADDRESS=127.0.0.1", "PORT=1"});
  const RunResult gone = road_.Dorix({"LOGON", "VAULT=Gone", "USER=demo"}, work_, password_);
  EXPECT_EQ(gone.exit_code, 255);
  EXPECT_EQ(gone.err,
            "NBSTM003E Vault transaction failed. Reason: QELCM022S Unable to connect to the vault "
            "(Code: 516,10061).\n");
}

TEST_F(FileRoadTest, StoreAndRetrieveFromTheClientsFolder) {
  Begin();
  road_.Write("work/report.txt", "The quarterly figures.\n");
  // LOCALFOLDER=. is the folder of the dorix that typed it, not the server's.
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"});
  EXPECT_EQ(road_.Read(work_ + "/out/report.txt"), "The quarterly figures.\n");
  EXPECT_FALSE(std::filesystem::exists(road_.dir() + "/server/report.txt"));
  Ok({"STOREPASSWORDOBJECT", "SAFE=Demo", "FILE=service", "PASSWORD=Obj-Pw-9"});
  EXPECT_EQ(Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Demo", "FILE=service", "OUTPUT (PASSWORD)"}),
            "Obj-Pw-9\n");
  Ok({"CLOSESAFE", "SAFE=Demo"});
  Ok({"LOGOFF"});
}

class BrokenRetrieveTest : public FileRoadTest {
 protected:
  BrokenRetrieveTest() : FileRoadTest({"--corrupt-block", "2"}) {}
};

TEST_F(BrokenRetrieveTest, AFailedRetrieveLeavesTheOldLocalFileWhole) {
  Begin();
  road_.Write("work/out/Long.txt", "the old local file\n");
  const RunResult r =
      road_.Dorix({"RETRIEVEFILE", "SAFE=Demo", "FILE=Long.txt", "LOCALFOLDER=out"}, work_);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(road_.Read(work_ + "/out/Long.txt"), "the old local file\n");
  // Nothing half-written is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(work_ + "/out")) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
