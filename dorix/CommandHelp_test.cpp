#include "dorix/CommandHelp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Read(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    text.append(buffer, n);
  }
  return text;
}

TEST(CommandHelpTest, OneCommandShowsEveryParameterAndOutput) {
  CommandTableEntry entry{};
  std::snprintf(entry.name, sizeof entry.name, "DEMO");
  entry.params[0] = {
      TableText::Of("NAME"), ParameterType::kString, true, TableText(), TableText(), false};
  entry.params[1] = {TableText::Of("COUNT"), ParameterType::kInt, false,
                     TableText::Of("5"),     TableText(),         false};
  entry.params[2] = {TableText::Of("MODE"), ParameterType::kEnum,       false,
                     TableText::Of("SLOW"), TableText::Of("FAST|SLOW"), false};
  entry.params[3] = {TableText::Of("WHEN"), ParameterType::kDate, false,
                     TableText(),           TableText(),          false};
  entry.param_count = 4;
  std::snprintf(entry.outputs[0].output_name, 40, "SAFENAME");
  std::snprintf(entry.outputs[1].output_name, 40, "OWNER");
  entry.output_count = 2;
  EXPECT_EQ(command_help_text(entry),
            "DEMO\n"
            "    NAME=<string>\n"
            "    [COUNT=<integer> (default 5)]\n"
            "    [MODE=<FAST|SLOW> (default SLOW)]\n"
            "    [WHEN=<dd/mm/yyyy>]\n"
            "    [OUTPUT ([ALL,] name, ... [, ENCLOSE] [, RAW] [, OEM])]\n"
            "        names: SAFENAME OWNER\n"
            "    ;\n");
}

// The help for all and the table agree: every command, in table order, with its own text.
TEST(CommandHelpTest, AllCommandsHelpHoldsEveryCommandInOrder) {
  const std::string all = all_commands_help_text();
  size_t at = 0;
  for (int i = 0; i < kCommandCount; ++i) {
    SCOPED_TRACE(kCommandTable[i].name);
    const size_t found = all.find(command_help_text(kCommandTable[i]), at);
    ASSERT_NE(found, std::string::npos);
    at = found + 1;
  }
}

TEST(CommandHelpTest, HelpRequestsOfTheCommandLine) {
  struct Case {
    const char* what;
    std::vector<const char*> args;
    bool is_help;
    int status;
    bool all;  // every command, else LOGON's syntax alone
  };
  const Case kCases[] = {
      {"no argument", {}, true, 0, true},
      {"?", {"?"}, true, 0, true},
      {"/?", {"/?"}, true, 0, true},
      {"help in any case", {"HeLp"}, true, 0, true},
      {"help with its ;", {"help;"}, true, 0, true},
      {"-h", {"-h"}, true, 0, true},
      {"--help", {"--help"}, true, 0, true},
      {"one command, --help", {"LOGON", "--help"}, true, 0, false},
      {"one command", {"logon", "?"}, true, 0, false},
      {"one command, /?", {"LOGON", "/?"}, true, 0, false},
      {"help, then one command", {"help", "LOGON"}, true, 0, false},
      {"?, then one command", {"?", "logon"}, true, 0, false},
      {"an unknown command", {"NOSUCH", "help"}, true, -1, false},
      {"a statement", {"LOGON", "USER=a"}, false, 0, false},
      {"a help word after a parameter", {"LOGON", "USER=a", "?"}, false, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int status = 99;
    EXPECT_EQ(
        handle_help_request(static_cast<int>(c.args.size()), c.args.data(), out, err, &status),
        c.is_help);
    const std::string printed = Read(out);
    if (c.is_help) {
      EXPECT_EQ(status, c.status);
      if (c.status != 0) {
        EXPECT_TRUE(printed.empty());
        EXPECT_NE(Read(err).find("Unknown command NOSUCH"), std::string::npos);
      } else if (c.all) {
        EXPECT_EQ(printed, all_commands_help_text());
      } else {
        EXPECT_EQ(printed, command_help_text(kCommandTable[find_command("LOGON")]));
      }
    } else {
      EXPECT_TRUE(printed.empty());
    }
    std::fclose(out);
    std::fclose(err);
  }
}

// The word before the help word may be a parameter with its password: it is never printed back.
TEST(CommandHelpTest, AnUnknownCommandThatIsNoPlainWordIsNamedByPosition) {
  const struct {
    const char* word;
    const char* hidden;
  } kCases[] = {
      {"PASSWORD=s3cret", "s3cret"},
      {"PIN", "PIN"},
      {"new\x1B[2Jpassword", "\x1B"},
  };
  for (const auto& c : kCases) {
    // The help word after the command ("X ?") or before it ("help X").
    for (const bool help_first : {false, true}) {
      SCOPED_TRACE(std::string(c.word) + (help_first ? " after help" : " before ?"));
      std::FILE* out = std::tmpfile();
      std::FILE* err = std::tmpfile();
      const char* args[] = {help_first ? "help" : c.word, help_first ? c.word : "?"};
      int status = 0;
      EXPECT_TRUE(handle_help_request(2, args, out, err, &status));
      EXPECT_EQ(status, -1);
      const std::string message = Read(err);
      const std::string named =
          std::string("Unknown command in argument ") + (help_first ? "2." : "1.");
      EXPECT_NE(message.find(named), std::string::npos) << message;
      EXPECT_EQ(message.find(c.hidden), std::string::npos) << message;
      std::fclose(out);
      std::fclose(err);
    }
  }
}

}  // namespace
