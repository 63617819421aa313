// Credential files through the real dorix and quillset against the emulator program: the file
// keeps a password the vault takes whatever becomes of the password change that follows a logon,
// and a file that cannot serve is refused with its reason and leaves nothing beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"

namespace {

constexpr char kSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n";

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

}  // namespace
