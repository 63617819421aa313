// The build installed as a user installs it (`cmake --install <build> --prefix <folder>`), and
// the installed programs run from there: dorix starts its server from the installation, which
// loads its modules there too, against the vault emulator; quillset writes a credential file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

constexpr char kSeed[] =
    "user demo password=Demo-Pw-1\n"
    "user bob\n"
    "safe Payroll\n"
    "owner Payroll demo permissions=all\n";

// The text between single quotes for the shell.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// The exit status of |command| run by /bin/sh, with what it printed (both streams) in |out|.
int Shell(const std::string& command, std::string& out) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  out.clear();
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
    out.append(buf, n);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstallTest : public DorixRoadTest {
 protected:
  InstallTest() : DorixRoadTest(kSeed), prefix_(road_.dir() + "/prefix") {}

  // Installs the build into the test's own prefix (a DESTDIR of the caller's would move it).
  void Install() {
    std::string out;
    ASSERT_EQ(Shell("env -u DESTDIR " + Quoted(NB_CMAKE_COMMAND) + " --install " + Quoted(NB_BUILD_ROOT) +
                        " --prefix " + Quoted(prefix_),
                    out),
              0)
        << out;
  }

  std::string prefix_;
};

TEST_F(InstallTest, TheInstalledProgramsRunFromTheirPrefix) {
  ASSERT_NO_FATAL_FAILURE(Install());
  namespace fs = std::filesystem;
  const std::vector<std::string> kInstalled = {
      "bin/dorix",
      "bin/quillset",
      "libexec/dorix/dorix-server",
      "libexec/dorix/libdorixsession.so",
      "libexec/dorix/libnbgxmlmodule.so",
  };
  for (const std::string& name : kInstalled) {
    SCOPED_TRACE(name);
    const std::string path = prefix_ + "/" + name;
    ASSERT_TRUE(fs::is_regular_file(path));
    // No run path into the build: the installation must work once the build is gone.
    std::string dynamic;
    ASSERT_EQ(Shell("readelf -d " + Quoted(path), dynamic), 0) << dynamic;
    EXPECT_EQ(dynamic.find(NB_BUILD_ROOT), std::string::npos) << dynamic;
  }
  EXPECT_FALSE(fs::exists(prefix_ + "/bin/dorix-server")) << "the server has its own folder";

  // The session: INIT starts the installed server, DEFINE and LOGON reach it and the vault, a
  // rule's document is parsed by the installed XML module, and TERM ends it.
  road_.UseProgram(prefix_ + "/bin/dorix");
  const std::string password = road_.Write("password", "Demo-Pw-1\n");
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password));
  RunCases({
      {{"SAFESLIST", "OUTPUT (NAME)"}, "Payroll\n\n", 0, nullptr},
      {{"ADDRULE", "USERNAME=bob", "SAFENAME=Payroll", "EFFECT=DENY", "LIST=YES",
        "OUTPUT (RULEID, EFFECT, ACCESSLEVEL)"},
       "1 DENY (List)\n", 0, nullptr},
      {{"LOGOFF"}, "", 0, nullptr},
      {{"TERM"}, "", 0, nullptr},
  });

  // quillset from the installation writes its file.
  const std::string file = road_.dir() + "/installed.cred";
  std::string said;
  EXPECT_EQ(Shell("HOME=" + Quoted(road_.dir()) + " " + Quoted(prefix_ + "/bin/quillset") + " " +
                      Quoted(file) + " Password /Username demo /Password Demo-Pw-1 /NotSecure",
                  said),
            0)
      << said;
  EXPECT_NE(said.find("Command ended successfully"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
