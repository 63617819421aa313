// Values from the vault on a terminal, end to end through the real dorix and vaultemu binaries:
// a file name that holds ESC and BEL reaches a terminal escaped (as messages show control
// bytes), and a pipe the same way: a value's control bytes would otherwise carry the terminal
// sequence on to whatever shows the pipe's text, or split the record a script reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

// A name that would retitle the terminal window ("ESC ] 0 ; ... BEL") and then clear the screen.
const std::string kHostileName = "a\x1B]0;owned\x07\x1B[2J.txt";

std::string Seed() {
  return "user demo password=Demo-Pw-1\n"
         "safe Demo\n"
         "owner Demo demo permissions=all\n"
         "file Demo \"Root\\" + kHostileName + "\" content=x by=demo\n";
}

TEST(TerminalRoadTest, ControlBytesOfVaultValuesAreEscapedOnATerminalAndInAPipe) {
  DorixRoad road(Seed());
  const std::string password = road.Write("password", "Demo-Pw-1\n");
  const std::string work = road.dir() + "/work";
  std::filesystem::create_directories(work);
  ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
  road.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road.port())},
          work);
  road.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work, password);
  road.Ok({"OPENSAFE", "SAFE=Demo"}, work);
  const std::string escaped = "a\\x1B]0;owned\\x07\\x1B[2J.txt";
  const std::vector<std::vector<std::string>> kStatements = {
      {"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"},
      {"FINDFILES", "SAFE=Demo", "FILEPATTERN=*.txt", "OUTPUT (NAME)"},
  };
  for (const auto& statement : kStatements) {
    SCOPED_TRACE(statement[0]);
    const RunResult piped = road.Dorix(statement, work);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, escaped + "\n\n");
    const RunResult shown = road.DorixOnTerminal(statement, work);
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out, escaped + "\n\n");
  }
}

// A name that a statement gives is refused when it holds a control byte or bytes that are no
// UTF-8, before anything reaches the vault; so no local file is ever named after such a name,
// also not after the vault's hostile one.
TEST(TerminalRoadTest, NamesWithControlBytesOrBrokenUtf8AreRefused) {
  DorixRoad road(Seed());
  const std::string password = road.Write("password", "Demo-Pw-1\n");
  const std::string work = road.dir() + "/work";
  std::filesystem::create_directories(work + "/out");
  road.Write("work/plain.txt", "x\n");
  ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
  road.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road.port())},
          work);
  road.Ok({"LOGON", "VAULT=Demo", "USER=demo"}, work, password);
  road.Ok({"OPENSAFE", "SAFE=Demo"}, work);
  const struct {
    std::vector<std::string> statement;
    const char* message;
  } kCases[] = {
      // A byte of 0x80 or above that is no character, or a C1 control, is written escaped as
      // the C0 controls are, and a C1 control whole: never raw, never half a character.
      {{"ADDSAFE", "SAFE=Bad\xff\xfe"}, "NBSVL014E Invalid characters in Safe Name. [\\xFF] is"},
      {{"ADDSAFE", "SAFE=Csi\x9b"}, "NBSVL014E Invalid characters in Safe Name. [\\x9B] is"},
      {{"ADDSAFE", "SAFE=Csi\xc2\x9b"},
       "NBSVL014E Invalid characters in Safe Name. [\\xC2\\x9B] is"},
      {{"ADDSAFE", "SAFE=Next\xc2\x85"},
       "NBSVL014E Invalid characters in Safe Name. [\\xC2\\x85] is"},
      {{"ADDSAFE", "SAFE=Long\xc0\xafslash"},
       "NBSVL014E Invalid characters in Safe Name. [\\xC0] is"},
      {{"ADDSAFE", "SAFE=Half\xed\xa0\x80"},
       "NBSVL014E Invalid characters in Safe Name. [\\xED] is"},
      {{"STOREFILE", "SAFE=Demo", "FILE=csi\xc2\x9b.txt", "LOCALFOLDER=.", "LOCALFILE=plain.txt"},
       "NBSVL006E Invalid characters in object name. [\\xC2\\x9B] is"},
      {{"ADDSAFE", "SAFE=Bell\x07"}, "NBSVL014E Invalid characters in Safe Name. [\\x07]"},
      {{"STOREFILE", "SAFE=Demo", "FILE=a\x1b[31m.txt", "LOCALFOLDER=.", "LOCALFILE=plain.txt"},
       "NBSVL006E Invalid characters in object name. [\\x1B]"},
      {{"STOREFILE", "SAFE=Demo", "FILE=del\x7f.txt", "LOCALFOLDER=.", "LOCALFILE=plain.txt"},
       "NBSVL006E Invalid characters in object name. [\\x7F]"},
      {{"RETRIEVEFILE", "SAFE=Demo", "FILE=" + kHostileName, "LOCALFOLDER=out"},
       "NBSVL006E Invalid characters in object name. [\\x1B]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    const RunResult r = road.Dorix(c.statement, work);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    for (const char raw : {'\x9b', '\x85', '\xc0', '\xed', '\xff'}) {
      EXPECT_EQ(r.err.find(raw), std::string::npos) << "a raw byte of 0x80 or above in the message";
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(work + "/out"));
  EXPECT_EQ(road.Ok({"SAFESLIST", "OUTPUT (NAME)"}, work), "Demo\n\n");
  EXPECT_EQ(road.Ok({"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"}, work),
            "a\\x1B]0;owned\\x07\\x1B[2J.txt\n\n");
}

}  // namespace
