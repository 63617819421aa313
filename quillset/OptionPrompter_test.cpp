#include "quillset/OptionPrompter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillset/QuillsetTestSupport.h"

namespace {

// The answers to every KeyPair prompt, in table order.
std::vector<std::string> KeyPairAnswers(const std::string& user) {
  return {user, "", "yes", "DORIX", "", "", "no", "YES", "", "", "", "", "", ""};
}

TEST(OptionPrompterTest, AsksEveryRowAndAppliesTheAnswers) {
  ToolFixture tool;
  tool.context.command_index = kCommandKeyPair;
  tool.console = ScriptedConsole(KeyPairAnswers("  bob"));
  EXPECT_EQ(PromptForOptions(tool.context), 0);
  EXPECT_STREQ(tool.Row(37).value, "bob");
  EXPECT_EQ(tool.Row(37).IsSet, 1);
  EXPECT_EQ(tool.Row(39).IsSet, 0);  // empty answer: default "No" kept
  EXPECT_EQ(tool.Row(40).IsSet, 1);  // "yes"
  EXPECT_EQ(tool.Row(41).IsSet, 1);
  EXPECT_STREQ(tool.Row(41).value, "DORIX");
  EXPECT_EQ(tool.Row(43).IsSet, 0);  // "no"
  EXPECT_EQ(tool.Row(44).IsSet, 1);  // "YES"
  EXPECT_EQ(tool.console.discards, 14) << "typed-ahead input is dropped before every answer";
  const std::string out = tool.out.Text();
  EXPECT_EQ(out.find("Vault Username [mandatory] ==> "
                     "Disable wait for DR synchronization before allowing key change (yes/no) "
                     "[No] ==> "),
            0u);
  EXPECT_NE(out.find("Restrict to Application Type [optional] ==> "), std::string::npos);
}

TEST(OptionPrompterTest, RefusedAnswersAreAskedAgain) {
  ToolFixture tool;
  tool.context.command_index = kCommandProxy;
  std::snprintf(tool.Row(29).value, kOptionValueSize, "prefilled");
  tool.console = ScriptedConsole({"", "", "s3cret!", "", "", "", "maybe-not", "sure", "yes", ""});
  EXPECT_EQ(PromptForOptions(tool.context), 0);
  EXPECT_STREQ(tool.Row(29).value, "prefilled");  // the default, kept by an empty answer
  EXPECT_EQ(tool.Row(29).IsSet, 0);
  EXPECT_STREQ(tool.Row(30).value, "s3cret!");
  EXPECT_EQ(tool.Row(34).IsSet, 1);
  const std::string out = tool.out.Text();
  EXPECT_NE(out.find("Proxy Username [prefilled] ==> "), std::string::npos);
  EXPECT_NE(out.find("QSTEX005I \"ProxyPassword\" parameter is mandatory. Please enter a "
                     "value.\n"),
            std::string::npos);
  EXPECT_NE(out.find("QSTEX007I Please specify \"Yes\" or \"No\".\n"), std::string::npos);
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << "a secret is never shown";
  EXPECT_EQ(tool.console.secret_reads, (std::vector<bool>{false, true, true, false, false, false,
                                                          false, false, false, false, false}));
}

// Answers that do not come from a terminal were written for the questions in order: the first
// refused answer ends the prompting, and the line after it is never read.
TEST(OptionPrompterTest, ARefusedAnswerFromAPipeEndsThePrompting) {
  const struct {
    const char* label;
    int command;
    std::vector<std::string> lines;
    int refused_id;
    int result;
    const char* refusal;
  } kCases[] = {
      {"user name too long", kCommandPassword, {std::string(513, 'u'), "S3cret"}, 0, 10,
       "QSTEX003I \"Username\" parameter value length is not in range. Please enter a value in "
       "range (1..512).\n"},
      {"empty proxy user", kCommandProxy, {" ", "S3cret"}, 29, 11,
       "QSTEX005I \"ProxyUser\" parameter is mandatory. Please enter a value.\n"},
      {"not yes or no", kCommandKeyPair, {"svc", "sure", "S3cret"}, 39, 12,
       "QSTEX007I Please specify \"Yes\" or \"No\".\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    ToolFixture tool;
    tool.context.command_index = c.command;
    tool.console = ScriptedConsole(c.lines);
    tool.console.terminal = false;
    EXPECT_EQ(PromptForOptions(tool.context), c.result);
    EXPECT_EQ(std::string(tool.context.error_text),
              std::string(c.refusal) +
                  "QSTEX009E The answers do not come from a terminal: a refused answer ends the "
                  "run.\n");
    EXPECT_EQ(tool.console.secret_reads.size(), c.lines.size() - 1) << "the next line was read";
    EXPECT_EQ(tool.Row(c.refused_id).IsSet, 0);
  }
}

TEST(OptionPrompterTest, EndOfInputAndCancelFailInsteadOfLooping) {
  const struct {
    const char* label;
    std::vector<std::string> lines;
    int cancel_at;
    int result;
    const char* name;
  } kCases[] = {
      {"input ends at the user name", {}, -1, 11, "Username"},
      {"only blank answers, then the end", {"", " "}, -1, 11, "Username"},
      {"input ends at the password", {"alice"}, -1, 11, "Password"},
      {"Ctrl-C at the password", {"alice", "pw"}, 1, 11, "Password"},
      {"optional rows keep their defaults", {"alice", "pw"}, -1, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    ToolFixture tool;
    tool.context.command_index = kCommandPassword;
    tool.console = ScriptedConsole(c.lines);
    tool.console.cancel_at = c.cancel_at;
    EXPECT_EQ(PromptForOptions(tool.context), c.result);
    const std::string expected = c.result == 0
                                     ? std::string()
                                     : "QSTEX008E No value was read for \"" + std::string(c.name) +
                                           "\" parameter: the input ended or was cancelled.\n";
    EXPECT_EQ(std::string(tool.context.error_text), expected);
    EXPECT_LE(tool.console.secret_reads.size(), c.lines.size() + 1);
  }
}

TEST(OptionPrompterTest, TooLongAnswerIsRefused) {
  ToolFixture tool;
  tool.context.command_index = kCommandConvert;
  tool.console = ScriptedConsole({std::string(2000, 'x'), "DORIX", "", ""});
  EXPECT_EQ(PromptForOptions(tool.context), 0);
  EXPECT_STREQ(tool.Row(51).value, "DORIX");
  EXPECT_NE(tool.out.Text().find("QSTEX003I \"AppType\" parameter value length is not in range. "
                                 "Please enter a value in range (1..255).\n"),
            std::string::npos);
}

}  // namespace
