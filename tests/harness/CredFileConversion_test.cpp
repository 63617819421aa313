// Sessions made from an old (version-2) credential file, which the first of them converts to
// version 3: two sessions that start on one file at the same time leave one valid version-3
// file and the old file as its backup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/SessionHarness.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The conversion's steps as the two sessions pass them. A session that has read the old file
// waits (a while, not for ever) for the other to get there too: without the exclusive lock both
// would, and both would write.
std::atomic<int> g_old_file_read{0};
std::atomic<int> g_new_file_in_place{0};

int MeetTheOtherSession(NBGConversionStep step) {
  if (step == NBGConversionStep::kOldFileRead) {
    ++g_old_file_read;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (g_old_file_read < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else if (step == NBGConversionStep::kNewFileInPlace) {
    ++g_new_file_in_place;
  }
  return 0;
}

class CredFileConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    harness_.AddVault("Main");
    path_ = harness_.LogFolder() + "/old.cred";
    std::filesystem::copy_file(
        std::string(NB_SOURCE_ROOT) + "/nimbrageneric/credfiles/testdata/credv2_password.cred",
        path_, std::filesystem::copy_options::overwrite_existing);
    original_ = ReadAll(path_);
    g_old_file_read = 0;
    g_new_file_in_place = 0;
    CNBGCredFileFactory::SetConversionHookForTesting(&MeetTheOtherSession);
  }
  void TearDown() override { CNBGCredFileFactory::SetConversionHookForTesting(nullptr); }

  // Makes a session of "Main" from the file; the status of CreateSessionFromFile.
  int CreateSession() {
    SNBGCreateSessionFromFileParms create;
    create.VaultName = Stringic("Main");
    create.FileName = CNBGWinFSFileName(path_.c_str());
    SNBGSessionFactoryResult created;
    const int rc =
        CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()->CreateSessionFromFile(create,
                                                                                           created);
    if (rc != 0) {
      ADD_FAILURE() << CNBGError::Current().GetLastErrorText().Cstr();
    }
    return rc;
  }

  SessionHarness harness_;
  std::string path_;
  std::string original_;
};

TEST_F(CredFileConversionTest, TwoSessionsStartingAtOnceConvertTheFileOnce) {
  int first = -1;
  int second = -1;
  std::thread one([&] { first = CreateSession(); });
  std::thread two([&] { second = CreateSession(); });
  one.join();
  two.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(g_new_file_in_place, 1) << "the file was converted more than once";
  EXPECT_EQ(g_old_file_read, 1) << "both sessions read the old file to convert it";
  EXPECT_EQ(ReadAll(path_ + ".old"), original_) << "the backup is not the old file";
  EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));

  // What is left at the path is one whole version-3 file with the old file's password.
  CNBGCredFileFactory::SetConversionHookForTesting(nullptr);
  CNBGCredFileFactory factory;
  CNBGCredFile* loaded = nullptr;
  ASSERT_EQ(factory.LoadCredFile(CNBGWinFSFileName(path_.c_str()), loaded, false), 0);
  std::unique_ptr<CNBGCredFile> file(loaded);
  auto* secret = dynamic_cast<PasswordSecretFile*>(file.get());
  ASSERT_NE(secret, nullptr) << "not a version-3 password file";
  (void)secret->LoadVerificationAttributes();
  CNBGI18NDestructibleString password;
  ASSERT_EQ(secret->GetPassword(password), 0);
  EXPECT_EQ(std::string(password.GetUTF8()), "Pa55word!");
  EXPECT_EQ(ReadAll(path_ + ".old"), original_) << "loading the new file converted it again";
}

}  // namespace
