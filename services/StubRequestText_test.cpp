#include "services/StubRequestText.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "keywords/KeywordRegistry.h"
#include "nimbraserver/agent/CNBSAgentTestScope.h"
#include "platform/nbos_file.h"

namespace {

Comm_server_block* NewBlock(const char* separator) {
  auto* block = new Comm_server_block();
  Comm_server_block::Reset(block);
  std::memcpy(block->szSeparator, separator, std::strlen(separator));
  return block;
}

// The older stubs' way of building "IAmAliveServ" and a request with numbers.
TEST(StubRequestTextTest, OlderStubsBuildTheSameItemsAsTheBuilder) {
  PrecomputeKeywordNumberTexts();
  std::unique_ptr<Comm_server_block> block(NewBlock("\xFD"));
  std::string text = "left over";
  uint32_t count = 0;
  StartRequestText(text, KeywordNumberTextTable[0]);
  EXPECT_GE(text.capacity(), kRequestTextReserve);
  AppendRequestText(text, "=");
  AppendRequestText(text, "StatSum");
  AppendRequestText(text, nullptr);
  AppendRequestSeparator(text, *block, count);
  AppendRequestText(text, "20=");
  AppendRequestInt(-1, text);
  AppendRequestSeparator(text, *block, count);
  AppendRequestText(text, "240=");
  AppendRequestInt64(int64_t{1} << 40, text);
  AppendRequestSeparator(text, *block, count);
  AppendRequestText(text, "243=");
  AppendRequestLong(-2147483647 - 1, text);
  AppendRequestSeparator(text, *block, count);
  EXPECT_EQ(text,
            "0=StatSum\xFD"
            "20=-1\xFD"
            "240=1099511627776\xFD"
            "243=-2147483648\xFD");
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(CheckRequestSeparators(text, *block, count), 0);
  // A null first text leaves the text as it is.
  StartRequestText(text, nullptr);
  EXPECT_EQ(text.substr(0, 10), "0=StatSum\xFD");
}

TEST(StubRequestTextTest, SeparatorCheck) {
  const struct {
    const char* separator;
    const char* text;
    uint32_t count;
    int expected;
  } cases[] = {
      // Only the service name: one separator, a count of 1.
      {"\xFD", "0=IAmAliveServ\xFD", 1, 0},
      {"\xFD",
       "0=OpenSafe\xFD"
       "1=Payroll\xFD",
       2, 0},
      // A value that holds the separator makes one more than the parameters.
      {"\xFD",
       "0=OpenSafe\xFD"
       "1=Pay\xFDroll\xFD",
       2, -1},
      // One parameter lost its separator.
      {"\xFD",
       "0=OpenSafe\xFD"
       "1=Payroll",
       2, -1},
      // A separator of two characters is counted without overlap: "##" in "###" is once.
      {"##", "0=A###", 1, 0},
      {"##", "0=A##1=B####", 2, -1},
      {"##", "0=A##1=B##", 2, 0},
      // No separator in the block.
      {"", "0=OpenSafe\xFD", 1, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<Comm_server_block> block(NewBlock(c.separator));
    EXPECT_EQ(CheckRequestSeparators(c.text, *block, c.count), c.expected);
    EXPECT_STREQ(block->szErrorText,
                 c.expected == -1 ? "QELCM068S Illegal use of separator in transaction.\n" : "");
  }
}

TEST(StubRequestTextTest, ReplaceRequestValue) {
  const struct {
    const char* name;
    const char* value;
    std::string text;
    int expected;
    std::string after;
  } cases[] = {
      {"175", "480",
       "0=PutFile\xFD"
       "175=0\xFD"
       "176=N\xFD",
       1,
       "0=PutFile\xFD"
       "175=480\xFD"
       "176=N\xFD"},
      // Only the first item of that name.
      {"175", "9",
       "175=1\xFD"
       "175=2\xFD",
       1,
       "175=9\xFD"
       "175=2\xFD"},
      // The last item, and a name compared without regard to case.
      {"s", "Z",
       "0=A\xFD"
       "S=old\xFD",
       1,
       "0=A\xFD"
       "S=Z\xFD"},
      // No item of that name: nothing changes.
      {"177", "1",
       "0=PutFile\xFD"
       "175=0\xFD",
       0,
       "0=PutFile\xFD"
       "175=0\xFD"},
      // A name is the text before the first "=" only.
      {"175=0", "1",
       "0=PutFile\xFD"
       "175=0\xFD",
       0,
       "0=PutFile\xFD"
       "175=0\xFD"},
      // A text that holds 0x1F anywhere is split at 0x1F, so 0xFD stays inside the value.
      {"1", "B",
       "0=X\x1F"
       "1=A\xFD"
       "2\x1F",
       1,
       "0=X\x1F"
       "1=B\x1F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    EXPECT_EQ(ReplaceRequestValue(c.name, c.value, text), c.expected);
    EXPECT_EQ(text, c.after);
  }
  // A result beyond the working copy is refused and leaves the text whole.
  std::string text = "175=0\xFD";
  const std::string huge(kReplaceWorkingSize, 'x');
  EXPECT_EQ(ReplaceRequestValue("175", huge.c_str(), text), 0);
  EXPECT_EQ(text, "175=0\xFD");
}

// Without a running agent the names lie in the user's private temporary folder; every name is
// new and fits 260 characters.
TEST(StubRequestTextTest, WorkspaceNamesAreUniqueTemporaryFiles) {
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    char name[kWorkspaceNameMax + 1];
    ASSERT_EQ(GetWorkspaceFolder(name, sizeof name), 0);
    EXPECT_LE(std::strlen(name), kWorkspaceNameMax);
    EXPECT_NE(std::string(name).find("/dorix-"), std::string::npos) << name;
    names.insert(name);
    unlink(name);
  }
  EXPECT_EQ(names.size(), 3u);
  char small[8];
  EXPECT_EQ(GetWorkspaceFolder(small, sizeof small), -1);
}

// The agent's temporary folder setting, when it names one, is where the names go.
TEST(StubRequestTextTest, WorkspaceNamesFollowTheAgentsTemporaryFolder) {
  char base[kWorkspaceNameMax + 1];
  ASSERT_EQ(nbos_get_private_temp_dir(base, sizeof base), 1);
  const std::string folder = std::string(base) + "services-workspace";
  char name[kWorkspaceNameMax + 1];
  {
    SNBGServerInfraGlobal infra;
    infra.TempFolder = CNBGWinFSFileName(folder.c_str());
    CNBSAgentTestScope agent(infra);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(GetWorkspaceFolder(name, sizeof name), 0);
    EXPECT_EQ(std::string(name).rfind(folder + "/", 0), 0u) << name;
    std::filesystem::remove_all(folder);
  }
  {
    // A folder whose names would not fit 260 characters gives none.
    SNBGServerInfraGlobal infra;
    infra.TempFolder = CNBGWinFSFileName(("/" + std::string(249, 'a')).c_str());
    CNBSAgentTestScope agent(infra);
    EXPECT_EQ(GetWorkspaceFolder(name, sizeof name), -1);
  }
}

// The workspace file is made, not only named: created exclusively (0600) in a folder of the
// user's own (0700) inside the agent's temporary folder, even when that one is shared by every
// user (/tmp); a link put where the user's folder goes is not followed.
TEST(StubRequestTextTest, WorkspaceFilesAreCreatedPrivately) {
  char base[kWorkspaceNameMax + 1];
  ASSERT_EQ(nbos_get_private_temp_dir(base, sizeof base), 1);
  const std::string shared = std::string(base) + "shared-workspace";
  std::filesystem::remove_all(shared);
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  SNBGServerInfraGlobal infra;
  infra.TempFolder = CNBGWinFSFileName(shared.c_str());
  CNBSAgentTestScope agent(infra);
  char name[kWorkspaceNameMax + 1];
  ASSERT_EQ(GetWorkspaceFolder(name, sizeof name), 0);
  struct stat file {};
  ASSERT_EQ(lstat(name, &file), 0) << name;
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(file.st_size, 0);
  const std::string folder = std::filesystem::path(name).parent_path().string();
  EXPECT_EQ(folder, shared + "/dorix-" + std::to_string(geteuid()));
  struct stat dir {};
  ASSERT_EQ(lstat(folder.c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  char second[kWorkspaceNameMax + 1];
  ASSERT_EQ(GetWorkspaceFolder(second, sizeof second), 0);
  EXPECT_STRNE(name, second);
  // Somebody's link in place of the user's folder.
  std::filesystem::remove_all(folder);
  const std::string elsewhere = shared + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
  EXPECT_EQ(GetWorkspaceFolder(name, sizeof name), -1);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  std::filesystem::remove_all(shared);
}

}  // namespace
