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
