// Credential files through the real dorix and quillset against the emulator program: the file
// keeps a password the vault takes whatever becomes of the password change that follows a logon,
// and a file that cannot serve is refused with its reason and leaves nothing beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"

namespace {

constexpr char kSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n";

class CredentialFileRoadTest : public ::testing::Test {
 protected:
  CredentialFileRoadTest()
      : control_port_(FreePort()), road_(kSeed, {"--control-port", std::to_string(control_port_)}) {
    work_ = road_.dir() + "/work";
    std::filesystem::create_directories(work_);
    file_ = road_.dir() + "/demo.cred";
  }
  void Begin() {
    ASSERT_EQ(QuillsetDemoCredentialFile(file_, road_.dir()), 0);
    ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
    road_.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())},
             work_);
  }
  std::vector<std::string> FromFile(const std::string& file, const char* extra = nullptr) const {
    std::vector<std::string> logon = {"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file,
                                      "CLIENTID=DORIX"};
    if (extra != nullptr) {
      logon.push_back(extra);
    }
    return logon;
  }

  uint16_t control_port_;
  DorixRoad road_;
  std::string work_;
  std::string file_;
};

// The password change after a credential-file logon loses its connection: once the vault has
// read the request but before it carried it out (the vault keeps the old password, the LOGON
// fails with the lost connection), or after it carried it out and before its whole answer came
// back (the vault has the new password: the relogon that the lost connection calls for finds it,
// and the LOGON succeeds). The statement never waits for the file's lock that its own change
// holds, and every later logon from the file works, with and without a change of its own.
TEST(PasswordChangeRoad, ALostPasswordChangeLeavesAFileThatLogsOn) {
  const struct {
    const char* fault;
    int exit_code;
  } cases[] = {
      {"drop before-reply SetPass 1", 255},
      {"drop header SetPass 1", 0},
      {"drop body SetPass 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const uint16_t control = FreePort();
    DorixRoad road(kSeed, {"--control-port", std::to_string(control)});
    const std::string work = road.dir() + "/work";
    std::filesystem::create_directories(work);
    const std::string file = road.dir() + "/demo.cred";
    ASSERT_EQ(QuillsetDemoCredentialFile(file, road.dir()), 0);
    ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
    road.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road.port())},
            work);
    const std::vector<std::string> logon = {"LOGON", "VAULT=Demo", "USER=demo",
                                            "LOGONFILE=" + file, "CLIENTID=DORIX"};
    std::vector<std::string> unchanged = logon;
    unchanged.push_back("AUTOCHANGEPASSWORD=NO");

    ASSERT_EQ(Control(control, c.fault), "OK");
    const RunResult changed = road.Dorix(logon, work);
    EXPECT_EQ(changed.exit_code, c.exit_code) << changed.err;
    EXPECT_EQ(changed.err.find("NBSTM058E"), std::string::npos) << changed.err;
    EXPECT_EQ(changed.err.find("NBSTM001E"), std::string::npos) << changed.err;
    const std::string errors =
        road.Read(road.dir() + "/state/dorix/" + road.session_id() + "/Nimbra.Error.log");
    EXPECT_EQ(errors.find("NBSTM058E"), std::string::npos) << errors;
    for (const std::vector<std::string>* again :
         std::vector<const std::vector<std::string>*>{&unchanged, &logon, &unchanged}) {
      road.Ok(*again, work);
      EXPECT_EQ(road.Ok({"SAFESLIST", "OUTPUT (NAME)"}, work), "Demo\n\n");
    }
    EXPECT_EQ(road.Dorix({"TERM"}, work).exit_code, 0);
  }
}

// Writes |count| copies of |line| to |path| (made at run time: large files are never kept).
void WriteRepeated(const std::string& path, const std::string& line, size_t count) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (size_t i = 0; i < 4096; ++i) {
    block += line;
  }
  for (size_t written = 0; written < count; written += 4096) {
    out.write(block.data(),
              static_cast<std::streamsize>(line.size() * std::min<size_t>(4096, count - written)));
  }
}

// A LOGONFILE that no credential file can be -- beyond the bounds of a parameters file, a FIFO,
// a folder -- is refused with its reason: for a file too large NBSPR001E "... is too large ...",
// as a PARMFILE is, and not only that its conversion failed. Nothing is left beside it: the lock
// file that guards a credential file while it is read goes with its last user, also after a
// logon from a good file.
TEST_F(CredentialFileRoadTest, AFileThatCannotServeIsRefusedWithItsReasonAndLeavesNoLockFile) {
  Begin();
  const std::string quillset_file = road_.Read(file_);
  const std::string big_addresses = road_.dir() + "/addresses.cred";
  WriteRepeated(big_addresses, "Address=127.0.0.1\n", (100u << 20) / 18);
  const std::string one_line = road_.dir() + "/line.cred";
  WriteRepeated(one_line, "x", 100u << 20);
  const std::string long_comment =
      road_.Write("comment.cred", quillset_file + "#" + std::string(5u << 20, 'c') + "\n");
  std::string lines = quillset_file;
  for (int i = 0; i < 10001; ++i) {
    lines += "# a comment line\n";
  }
  const std::string many_lines = road_.Write("lines.cred", lines);
  const std::string fifo = road_.dir() + "/fifo.cred";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = road_.dir() + "/folder.cred";
  std::filesystem::create_directories(folder);

  const struct {
    const std::string& file;
    const char* reason;
  } cases[] = {
      {big_addresses, "is too large"}, {one_line, "is too large"},
      {long_comment, "is too large"},  {many_lines, "is too large"},
      {fifo, "not a regular file"},    {folder, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult refused = road_.Dorix(FromFile(c.file, "AUTOCHANGEPASSWORD=NO"), work_);
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_EQ(refused.err.rfind("NBSPR001E", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(c.file + ".lock"));
  }
  for (const char* change : {"AUTOCHANGEPASSWORD=NO", "AUTOCHANGEPASSWORD=YES"}) {
    SCOPED_TRACE(change);
    road_.Ok(FromFile(file_, change), work_);
    EXPECT_EQ(road_.Ok({"SAFESLIST", "OUTPUT (NAME)"}, work_), "Demo\n\n");
    EXPECT_FALSE(std::filesystem::exists(file_ + ".lock"));
  }
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
