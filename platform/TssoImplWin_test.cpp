#include "platform/TssoImplWin.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/WinAnonymousPipe.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int result = 0;
  int exit_code = -99;
  ScopedString output;
  ScopedString error_output;
};

RunResult RunIt(TssoImplWin& os, const std::string& command_line) {
  RunResult run;
  ScopedString command(command_line);
  run.result = os.RunCommand(command, run.output, run.error_output, &run.exit_code);
  EXPECT_TRUE(command.empty()) << "the command must be wiped";
  return run;
}

TEST(TssoImplWinRunTest, CapturesBothStreamsAndTheExitStatus) {
  const struct {
    const char* command;
    const char* output;
    const char* error_output;
    int exit_code;
  } kCases[] = {
      {"/bin/echo hello world", "hello world\n", "", 0},
      {"/bin/sh -c \"echo out; echo err >&2; exit 3\"", "out\n", "err\n", 3},
      // Quotes group words and are not passed on; nothing is a shell word.
      {"/bin/echo \"a  b\" ;ls $HOME", "a  b ;ls $HOME\n", "", 0},
      {"/bin/echo \\\"quoted\\\"", "\"quoted\"\n", "", 0},
      // A child that ends by a signal reports 128 + the signal.
      {"/bin/sh -c \"kill -TERM $$\"", "", "", 128 + SIGTERM},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    TssoImplWin os;
    const RunResult run = RunIt(os, c.command);
    EXPECT_EQ(0, run.result) << os.GetErrorText();
    EXPECT_EQ(c.output, run.output.str());
    EXPECT_EQ(c.error_output, run.error_output.str());
    EXPECT_EQ(c.exit_code, run.exit_code);
  }
}

TEST(TssoImplWinRunTest, MissingProgramFailsWithItsText) {
  TssoImplWin os;
  const RunResult run = RunIt(os, "/nonexistent/program arg");
  EXPECT_EQ(-1, run.result);
  EXPECT_EQ("|Process create failed [Process creation failed [2]]", os.GetErrorText());

  TssoImplWin empty;
  EXPECT_EQ(-1, RunIt(empty, "   ").result);
}

// 2 MiB on each stream: neither stream may block the other, and the capture
// stops once the text passes 1 MiB - 1 (the child then ends by SIGPIPE).
TEST(TssoImplWinRunTest, LargeOutputOnBothStreamsDoesNotBlock) {
  TssoImplWin os;
  const RunResult run = RunIt(os,
                              "/bin/sh -c \"head -c 2097152 /dev/zero | tr '\\0' e >&2; "
                              "head -c 2097152 /dev/zero | tr '\\0' o\"");
  ASSERT_EQ(0, run.result) << os.GetErrorText();
  for (const ScopedString* text : {&run.output, &run.error_output}) {
    EXPECT_GE(text->size(), 1048576u);
    EXPECT_LE(text->size(), 1052671u);
  }
  EXPECT_EQ(std::string::npos, run.output.str().find_first_not_of('o'));
  EXPECT_EQ(std::string::npos, run.error_output.str().find_first_not_of('e'));
}

TEST(TssoImplWinRunTest, StartProcessPassesEnvironmentFolderAndStreams) {
  const fs::path folder = fs::canonical(fs::temp_directory_path());
  WinAnonymousPipe pipe(0);
  pipe.Create();
  const char* const environment[] = {"NB_TEST_VALUE=42", nullptr};
  TssoImplWin os;
  pid_t pid = -1;
  ASSERT_EQ(0, os.StartProcess("/bin/sh -c \"echo $NB_TEST_VALUE; pwd\"", environment,
                               folder.c_str(), -1, pipe.WriteEnd(), &pid))
      << os.GetErrorText();
  pipe.CloseWriteEnd();
  ScopedString text;
  pipe.Read(text);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_EQ("42\n" + folder.string() + "\n", text.str());
}

// Without a pid the child is detached: nothing is left for us to reap.
TEST(TssoImplWinRunTest, DetachedChildLeavesNoZombie) {
  TssoImplWin os;
  ASSERT_EQ(0, os.StartProcess("/bin/true", nullptr, nullptr, -1, -1, nullptr));
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);

  EXPECT_EQ(-1, os.StartProcess("/nonexistent", nullptr, nullptr, -1, -1, nullptr));
  EXPECT_EQ("|Process creation failed [2]", os.GetErrorText());
}

TEST(TssoImplWinErrorTextTest, CollectsTakesAndClears) {
  TssoImplWin os;
  os.AppendErrorText("a");
  os.AppendErrorText("b");
  EXPECT_EQ("|a|b", os.GetErrorText());
  std::string taken;
  EXPECT_EQ(0, os.TakeErrorText(taken));
  EXPECT_EQ("|a|b", taken);
  EXPECT_EQ("", os.GetErrorText());
  os.AppendErrorText("c");
  os.ClearErrorText();
  EXPECT_EQ("", os.GetErrorText());
}

// A wrapper that answers from a table, to pin how values become the text.
class FakeWrapper : public IWmiWrapper {
 public:
  int connect_result = 0;
  int query_result = 0;
  std::vector<std::string> values;
  int Connect() override { return connect_result; }
  int Disconnect() override { return 0; }
  int Query(const ScopedString&, const ScopedString&,
            std::vector<ScopedString>& out_values) override {
    for (const std::string& v : values) {
      out_values.emplace_back(v);
    }
    return query_result;
  }
};

class FakeOs : public TssoImplWin {
 public:
  FakeWrapper fake;
  std::unique_ptr<IWmiWrapper> CreateWmiWrapper() override {
    return std::make_unique<FakeWrapper>(fake);
  }
};

TEST(TssoImplWinIdentityTest, ValuesBecomeTheIdentityText) {
  const struct {
    const char* name;
    std::vector<std::string> values;
    int connect_result;
    int query_result;
    int result;
    const char* identity;
    const char* error_text;
  } kCases[] = {
      // Two requests, each adds its values: every value ends with "|".
      {"values", {"UUID-1"}, 0, 0, 0, "UUID-1|UUID-1|", ""},
      // Leading blanks stay; a tab and non-ASCII bytes are dropped.
      {"filtered", {"  S\t\xC3\xA9N"}, 0, 0, 0, "  SN|  SN|", ""},
      // An empty value still adds its "|".
      {"empty value", {"A", ""}, 0, 0, 0, "A||A||", ""},
      // No printable value at all identifies nothing.
      {"empty identity", {"\t"}, 0, 0, -1, "||", "|Machine identity is empty"},
      {"no values", {}, 0, 0, -1, "", "|Machine identity is empty"},
      {"connect", {"A"}, -3, 0, -1, "", "|WMI connect failed [-3]"},
      {"query", {"A"}, 0, -2, -1, "", "|WMI GetAll failed [-2,-9996]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    os.fake.values = c.values;
    os.fake.connect_result = c.connect_result;
    os.fake.query_result = c.query_result;
    ScopedString identity;
    EXPECT_EQ(c.result, os.GetMachineIdentity(TsosInterface::kSystemIdentity, identity));
    EXPECT_EQ(c.identity, identity.str());
    EXPECT_EQ(c.error_text, os.GetErrorText());
  }
}

TEST(TssoImplWinIdentityTest, UnknownKindIsRefused) {
  FakeOs os;
  os.fake.values = {"A"};
  ScopedString identity;
  EXPECT_EQ(-9992, os.GetMachineIdentity(2, identity));
  EXPECT_TRUE(identity.empty());
}

class IdentitySourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tsos_identity_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    root_ = name;
    sources_.machine_id_file = (root_ / "machine-id").string();
    sources_.dbus_machine_id_file = (root_ / "dbus-machine-id").string();
    sources_.cpuinfo_file = (root_ / "cpuinfo").string();
    sources_.udev_data_folder = (root_ / "udev").string();
    fs::create_directory(root_ / "udev");
    Write("cpuinfo", "processor\t: 0\nphysical id\t: 0\nprocessor\t: 1\nphysical id\t: 0\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& name, const std::string& content) {
    std::ofstream(root_ / name) << content;
  }

  fs::path root_;
  TsosIdentitySources sources_;
};

TEST_F(IdentitySourcesTest, DiskIdentityListsSerialsThenPartitionTables) {
  // 259:0 sorts after 8:16 by number, though not by name.
  Write("udev/b259:0",
        "S:disk/by-id/nvme\nE:DEVTYPE=disk\nE:ID_SERIAL=Vendor_X_SER2\n"
        "E:ID_PART_TABLE_UUID=uuid-2\n");
  Write("udev/b8:16",
        "E:DEVTYPE=disk\nE:ID_SERIAL=Long_Name\nE:ID_SERIAL_SHORT=  SER1\n"
        "E:ID_PART_TABLE_UUID=uuid-1\n");
  // A partition repeats its disk's table id; it is not a disk.
  Write("udev/b8:17", "E:DEVTYPE=partition\nE:ID_SERIAL_SHORT=SER1\nE:ID_PART_TABLE_UUID=uuid-1\n");
  // A disk without serial (a loop device) adds nothing.
  Write("udev/b7:0", "E:DEVTYPE=disk\n");
  Write("udev/c4:1", "E:DEVTYPE=disk\nE:ID_SERIAL_SHORT=notablock\n");
  TssoImplWin os(sources_);
  ScopedString identity;
  ASSERT_EQ(0, os.GetMachineIdentity(TsosInterface::kDiskIdentity, identity)) << os.GetErrorText();
  EXPECT_EQ("  SER1|Vendor_X_SER2|uuid-1|uuid-2|", identity.str());
}

TEST_F(IdentitySourcesTest, EmptyOrMissingSourcesFail) {
  TssoImplWin os(sources_);
  ScopedString identity;
  EXPECT_EQ(-1, os.GetDiskIdentity(identity));
  EXPECT_EQ("|Machine identity is empty", os.GetErrorText());

  os.ClearErrorText();
  EXPECT_EQ(-1, os.GetSystemIdentity(identity));  // no machine-id file
  EXPECT_EQ("|WMI GetAll failed [-2,-9996]", os.GetErrorText());

  Write("machine-id", "uninitialized\n");
  os.ClearErrorText();
  EXPECT_EQ(-1, os.GetSystemIdentity(identity));
  EXPECT_EQ("|WMI GetAll failed [-2,-9996]", os.GetErrorText());
}

// Where /etc/machine-id is missing or holds no id, the D-Bus copy stands for it.
TEST_F(IdentitySourcesTest, TheDbusMachineIdStandsInForAMissingOne) {
  Write("dbus-machine-id", "fedcba9876543210fedcba9876543210\n");
  for (const char* etc_content : {static_cast<const char*>(nullptr), "", "uninitialized\n"}) {
    if (etc_content != nullptr) {
      Write("machine-id", etc_content);
    }
    TssoImplWin os(sources_);
    ScopedString identity;
    ASSERT_EQ(0, os.GetSystemIdentity(identity)) << os.GetErrorText();
    EXPECT_EQ("fedcba9876543210fedcba9876543210|", identity.str().substr(0, 33));
  }
  // The first file wins when it holds an id.
  Write("machine-id", "0123456789abcdef0123456789abcdef\n");
  TssoImplWin os(sources_);
  ScopedString identity;
  ASSERT_EQ(0, os.GetSystemIdentity(identity)) << os.GetErrorText();
  EXPECT_EQ("0123456789abcdef0123456789abcdef|", identity.str().substr(0, 33));
}

TEST_F(IdentitySourcesTest, SystemIdentityIsMachineIdThenOneSignaturePerPackage) {
  Write("machine-id", "0123456789abcdef0123456789abcdef\n");
  Write("cpuinfo", "physical id\t: 0\nphysical id\t: 1\nphysical id\t: 1\n");
  TssoImplWin os(sources_);
  ScopedString identity;
  ASSERT_EQ(0, os.GetSystemIdentity(identity)) << os.GetErrorText();
  const std::string text = identity.str();
  ASSERT_EQ(33u + 2 * 17u, text.size()) << text;
  EXPECT_EQ("0123456789abcdef0123456789abcdef|", text.substr(0, 33));
  EXPECT_EQ(text.substr(33, 17), text.substr(50, 17));
  EXPECT_EQ(std::string::npos, text.substr(33, 16).find_first_not_of("0123456789ABCDEF"));
}

// The real machine: the identity must not be empty where the machine has one.
TEST(TssoImplWinIdentityTest, ThisMachineHasASystemIdentity) {
  if (!fs::exists("/etc/machine-id") || fs::file_size("/etc/machine-id") == 0) {
    GTEST_SKIP() << "this machine has no machine id";
  }
  TssoImplWin os;
  ScopedString identity;
  ASSERT_EQ(0, os.GetMachineIdentity(TsosInterface::kSystemIdentity, identity))
      << os.GetErrorText();
  EXPECT_GT(identity.size(), 2u);
  EXPECT_EQ('|', identity.str().back());
}

}  // namespace
