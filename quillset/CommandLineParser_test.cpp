#include "quillset/CommandLineParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillset/QuillsetTestSupport.h"

namespace {

constexpr char kUsage[] = "Usage: Quillset <Filename> <command> [command parameters]\n";

struct ParseCase {
  const char* label;
  std::vector<std::string> args;  // after the program name: file, command, options
  int result;
  int command;
  const char* error_text;  // the context's error text (exact)
  const char* err;         // a part of standard error ("" when nothing may be written)
};

int Parse(ToolFixture& tool, const std::vector<std::string>& args) {
  ArgList list(args);
  return ParseCommandLine(list.argc(), list.argv(), tool.context);
}

TEST(CommandLineParserTest, ResultsAndMessages) {
  const std::string long_value(1026, 'v');
  const ParseCase kCases[] = {
      {"mode word in any case",
       {"f", "password", "/Username", "u", "/Password", "p"},
       0,
       kCommandPassword,
       "",
       ""},
      {"unknown mode, valid arguments",
       {"f", "Bogus", "/Username", "u"},
       kParseUnknownCommand,
       -1,
       "QSTEX002E Unknown command \"Bogus\" entered.\n",
       ""},
      {"unknown mode and a bad option",
       {"f", "Bogus", "/Nope"},
       kParseSyntaxError,
       -1,
       "",
       "QSTEX002E Unknown command \"Bogus\" entered.\n"},
      {"mandatory option missing",
       {"f", "Password", "/Password", "p"},
       kCheckEmptyValue,
       kCommandPassword,
       "QSTEX004I \"Username\" parameter is missing.\n",
       ""},
      {"option word last, no value",
       {"f", "Password", "/Password", "p", "/Username"},
       kCheckEmptyValue,
       kCommandPassword,
       "QSTEX001I Please specify a value for \"Username\" parameter.\n",
       ""},
      {"option of another mode",
       {"f", "Password", "/CertIssuer", "x"},
       kParseSyntaxError,
       kCommandPassword,
       "",
       "CLP001S: The option /CertIssuer is unknown\n"},
      {"shortened option word",
       {"f", "Password", "/User", "u"},
       kParseSyntaxError,
       kCommandPassword,
       "",
       "CLP001S: The option /User is unknown\n"},
      {"word after a switch",
       {"f", "Password", "/NotSecure", "yes"},
       kParseSyntaxError,
       kCommandPassword,
       "",
       "CLP010S: Parameter \"yes\" is redundant\n"},
      {"a stray word after a secret is not shown",
       {"f", "Password", "/Password", "two", "words"},
       kParseSyntaxError,
       kCommandPassword,
       "",
       "CLP010S: Parameter \"****\" is redundant\n"},
      {"string too long",
       {"f", "Password", "/Username", long_value},
       kParseSyntaxError,
       kCommandPassword,
       "",
       "CLP004S: Value \"vvvv"},
      {"secret too long is not shown",
       {"f", "Password", "/Password", long_value},
       kParseSyntaxError,
       kCommandPassword,
       "",
       "CLP004S: Value \"****\" for parameter \"Vault Password (will be encrypted in secret "
       "file)\" is too long\n"},
      {"value length out of range",
       {"f", "Password", "/Username", "u", "/ExternalAuth", "Kerberos-or-so"},
       kCheckLengthOutOfRange,
       kCommandPassword,
       "QSTEX003I \"ExternalAuth\" parameter value length is not in range. Please enter a value "
       "in range (1..10).\n",
       ""},
      {"no command at all",
       {"f", "/Username"},
       kParseSyntaxError,
       -1,
       "",
       "CLP008S: Mandatory parameter \"Quillset <Filename> command\" is missing.\n"},
      {"a path as a value",
       {"f", "Password", "/Username", "u", "/ExePath", "/usr/bin/dorix", "/DllPath", "/Hostname"},
       kCheckEmptyValue,
       kCommandPassword,
       "QSTEX001I Please specify a value for \"DllPath\" parameter.\n",
       ""},
      {"a mistyped option where a value waits",
       {"f", "Password", "/Username", "/Hostnme"},
       kParseSyntaxError,
       kCommandPassword,
       "",
       "CLP001S: The option /Hostnme is unknown\n"},
      {"a path where no option waits",
       {"f", "Password", "/usr/bin/dorix"},
       kParseSyntaxError,
       kCommandPassword,
       "",
       "CLP001S: The option /usr/bin/dorix is unknown\n"},
      // An empty word where a value is waited for is no path: nothing is read past its end.
      {"empty word after an option",
       {"f", "Password", "/ExePath", "", "/Username", "x"},
       kCheckEmptyValue,
       kCommandPassword,
       "QSTEX001I Please specify a value for \"ExePath\" parameter.\n",
       ""},
      {"PKI without options asks nothing", {"f", "PKI"}, 0, kCommandPKI, "", ""},
      {"Convert with options", {"f", "Convert", "/AppType", "DORIX"}, 0, kCommandConvert, "", ""},
  };
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.label);
    ToolFixture tool;
    EXPECT_EQ(Parse(tool, c.args), c.result);
    EXPECT_EQ(tool.context.command_index, c.command);
    EXPECT_EQ(std::string(tool.context.error_text), c.error_text);
    const std::string err = tool.err.Text();
    if (c.err[0] == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
      EXPECT_NE(tool.out.Text().find(kUsage), std::string::npos);
    }
    EXPECT_TRUE(tool.console.secret_reads.empty()) << "nothing is asked when options are given";
  }
}

TEST(CommandLineParserTest, ValuesLandInTheChosenModesRows) {
  ToolFixture tool;
  ASSERT_EQ(Parse(tool, {"f", "KeyPair", "/Username", "first", "/IPAddress", "/USERNAME", "second",
                         "/AppType", "  DORIX"}),
            0);
  EXPECT_STREQ(tool.Row(37).value, "second");  // given twice: the later value holds
  EXPECT_EQ(tool.Row(37).IsSet, 1);
  EXPECT_EQ(tool.Row(43).IsSet, 1);
  EXPECT_STREQ(tool.Row(41).value, "DORIX");  // leading blanks trimmed
  EXPECT_EQ(tool.Row(44).IsSet, 0);
  EXPECT_EQ(tool.Row(0).IsSet, 0) << "the Password mode's row is not chosen";
}

// A secret's value is never quoted, whatever it looks like: a value that begins with "/" is the
// secret's value, not an unknown option, and no later failure shows it.
TEST(CommandLineParserTest, SecretValuesAreNeverShown) {
  constexpr char kSecret[] = "/MySecret9";
  const struct {
    const char* label;
    std::vector<std::string> args;
    int result;
    int id;  // the secret's row
  } kCases[] = {
      {"password", {"f", "Password", "/Username", "u", "/Password", kSecret}, 0, 4},
      {"password, then an unknown option",
       {"f", "Password", "/Username", "u", "/Password", kSecret, "/Bogus"},
       kParseSyntaxError,
       4},
      {"password, then a stray word",
       {"f", "Password", "/Password", kSecret, "stray"},
       kParseSyntaxError,
       4},
      {"token PIN", {"f", "Password", "/Username", "u", "/Password", "p", "/Pin", kSecret}, 0, 19},
      {"certificate PIN", {"f", "PKI", "/Pin", kSecret}, 0, 22},
      {"proxy password", {"f", "PROXY", "/ProxyUser", "u", "/ProxyPassword", kSecret}, 0, 30},
      {"proxy password, then a bad option",
       {"f", "PROXY", "/ProxyUser", "u", "/ProxyPassword", kSecret, "/CertIssuer", "x"},
       kParseSyntaxError,
       30},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    ToolFixture tool;
    EXPECT_EQ(Parse(tool, c.args), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(tool.Row(c.id).value, kSecret);
    }
    for (const std::string& shown :
         {tool.err.Text(), tool.out.Text(), std::string(tool.context.error_text)}) {
      EXPECT_EQ(shown.find("MySecret9"), std::string::npos) << shown;
    }
  }
}

TEST(CommandLineParserTest, HelpAndAcknowledgements) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"", "/?"}, {"f", "Password", "/Username", "u", "/?"}}) {
    ToolFixture tool;
    EXPECT_EQ(Parse(tool, args), kParseStopped);
    const std::string out = tool.out.Text();
    EXPECT_EQ(out.find(kUsage), 0u);
    EXPECT_NE(out.find("Password        - Create Password secret file\n"), std::string::npos);
    EXPECT_NE(out.find("\"KeyPair\" command options:\n* /Username        - Vault Username\n"),
              std::string::npos);
    EXPECT_NE(out.find("  /CertIssuer      - Personal certificate Issuer\n"), std::string::npos);
    EXPECT_EQ(tool.err.Text(), "");
  }
  ToolFixture tool;
  EXPECT_EQ(Parse(tool, {"f", "/acks"}), kParseStopped);
  EXPECT_EQ(tool.out.Text().find("Cryptography:\n  OpenSSL"), 0u);
  // "/?" must be exactly two characters.
  ToolFixture other;
  EXPECT_EQ(Parse(other, {"f", "Password", "/?x"}), kParseSyntaxError);
  EXPECT_NE(other.err.Text().find("CLP001S: The option /?x is unknown"), std::string::npos);
}

TEST(CommandLineParserTest, ModeWithoutOptionsAsksForEveryOption) {
  ToolFixture tool;
  tool.console = ScriptedConsole({"alice", "pw"});  // the rest of the answers: end of input
  EXPECT_EQ(Parse(tool, {"f", "Password"}), 0);
  EXPECT_STREQ(tool.Row(0).value, "alice");
  EXPECT_STREQ(tool.Row(4).value, "pw");
  // Every Password option is asked, in table order; only the two secrets without echo.
  // After the input ended the optional rows keep their defaults without being read again.
  EXPECT_EQ(tool.console.secret_reads, (std::vector<bool>{false, true, false}));
  const std::string out = tool.out.Text();
  EXPECT_EQ(out.find("Vault Username [mandatory] ==> "), 0u);
  EXPECT_NE(out.find("Vault Password (will be encrypted in secret file) ==> \n"),
            std::string::npos);
}

TEST(CommandLineParserTest, NumericValuesAndBounds) {
  short small = 0;
  long wide = 0;
  ParmDescriptor shorts{};
  shorts.type = kOptionShort;
  shorts.target = &small;
  std::snprintf(shorts.description, sizeof(shorts.description), "Port");
  ParmDescriptor longs{};
  longs.type = kOptionLong;
  longs.target = &wide;
  longs.flags = kParmCheckBounds;
  std::snprintf(longs.min_text, sizeof(longs.min_text), "-5");
  std::snprintf(longs.max_text, sizeof(longs.max_text), "5");
  std::snprintf(longs.description, sizeof(longs.description), "Count");
  char error[1000] = {};
  EXPECT_EQ(StoreParmValue(shorts, "443", error, sizeof(error)), 0);
  EXPECT_EQ(small, 443);
  EXPECT_EQ(StoreParmValue(shorts, "70000", error, sizeof(error)), 7);  // beyond 16 bits
  EXPECT_STREQ(error,
               "CLP006S: Value \"70000\" for parameter \"Port\" should be between 1 and "
               "65535");
  EXPECT_EQ(StoreParmValue(shorts, "4x", error, sizeof(error)), 6);
  EXPECT_EQ(StoreParmValue(longs, "-5", error, sizeof(error)), 0);
  EXPECT_EQ(wide, -5);
  EXPECT_EQ(StoreParmValue(longs, "6", error, sizeof(error)), 7);
  EXPECT_TRUE(IsNumericText("", false));
  EXPECT_TRUE(IsNumericText("-", false));
  EXPECT_TRUE(IsNumericText("-1.5", true));
  EXPECT_FALSE(IsNumericText("1.5", false));
  EXPECT_FALSE(IsNumericText("1.5.1", true));
}

TEST(CommandLineParserTest, TrimAndValueChecks) {
  const struct {
    const char* in;
    const char* out;
  } kTrims[] = {{"  abc\n", "abc"}, {"\tabc ", "abc "}, {"abc\r\n", "abc"}, {"   ", ""}};
  for (const auto& t : kTrims) {
    char text[16];
    std::snprintf(text, sizeof(text), "%s", t.in);
    TrimInput(text);
    EXPECT_STREQ(text, t.out) << t.in;
  }
  ToolFixture tool;
  const struct {
    int id;
    const char* value;
    int check;
  } kChecks[] = {
      {3, "YES", 0},
      {3, "no", 0},
      {3, "maybe", kCheckLengthOutOfRange},
      {3, "yep", kCheckNotYesNo},
      {26, "maybe", kCheckNotYesNo},  // PKI's yes/no rows allow 255 characters
      {0, "  ", kCheckEmptyValue},
      {5, "12345678901", kCheckLengthOutOfRange},
  };
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.value);
    std::snprintf(tool.Row(c.id).value, kOptionValueSize, "%s", c.value);
    EXPECT_EQ(CheckOptionValue(tool.Row(c.id)), c.check);
  }
}

}  // namespace
