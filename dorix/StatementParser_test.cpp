#include "dorix/StatementParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> NameList(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("NAME" + std::to_string(i));
  }
  return names;
}

std::vector<std::string> ManyOutputNames(int count) {
  std::string clause = "OUTPUT(";
  for (int i = 0; i < count; ++i) {
    clause += (i == 0 ? "" : ",") + std::string("NAME") + std::to_string(i);
  }
  return {"LIST", clause + ")"};
}

int Parse(const std::vector<std::string>& args, ParsedStatement* out, std::string* error) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  return parse_argv_statement(static_cast<int>(argv.size()), argv.data(), out, error);
}

struct ArgvCase {
  const char* what;
  std::vector<std::string> args;
  bool ok;
  const char* command;
  std::vector<std::pair<std::string, std::string>> params;  // in statement order
  std::vector<std::string> outputs;
  OutputFlags flags;
  const char* error_part;  // a piece the error must hold
};

const ArgvCase kArgvCases[] = {
    {"a value with blanks arrives whole",
     {"LOGON", "USER=joe", "PASSWORD=a b"},
     true,
     "LOGON",
     {{"USER", "joe"}, {"PASSWORD", "a b"}},
     {},
     {},
     nullptr},
    {"\"=\" inside a value belongs to the value",
     {"DEFINE", "ADDRESS=a=b=c"},
     true,
     "DEFINE",
     {{"ADDRESS", "a=b=c"}},
     {},
     {},
     nullptr},
    {"keywords and names in any case; values keep theirs",
     {"logon", "Vault=MyVault", "output", "(safename,", "Owner)"},
     true,
     "LOGON",
     {{"VAULT", "MyVault"}},
     {"SAFENAME", "OWNER"},
     {},
     nullptr},
    {"the missing \";\" is added", {"VERSION"}, true, "VERSION", {}, {}, {}, nullptr},
    {"a \";\" glued to the last argument ends the statement",
     {"LOGON", "PASSWORD=ab;"},
     true,
     "LOGON",
     {{"PASSWORD", "ab"}},
     {},
     {},
     nullptr},
    {"a \";\" of its own", {"VERSION", ";"}, true, "VERSION", {}, {}, {}, nullptr},
    {"a \";\" inside a value that is not last stays",
     {"LOGON", "PASSWORD=a;b", ";"},
     true,
     "LOGON",
     {{"PASSWORD", "a;b"}},
     {},
     {},
     nullptr},
    {"NAME= then the value as the next argument",
     {"LOGON", "PASSWORD=", "x y"},
     true,
     "LOGON",
     {{"PASSWORD", "x y"}},
     {},
     {},
     nullptr},
    // An empty value followed by a parameter of the command: two parameters, the first empty
    // (a script's "VAULT=$NAME" that expanded to nothing); what is not one of its parameters is
    // still the value, whole.
    {"NAME= then another parameter of the command",
     {"DEFINE", "VAULT=", "PORT=1", "ADDRESS=127.0.0.1"},
     true,
     "DEFINE",
     {{"VAULT", ""}, {"PORT", "1"}, {"ADDRESS", "127.0.0.1"}},
     {},
     {},
     nullptr},
    {"NAME= then a parameter of the command that is empty too",
     {"DEFINE", "VAULT=", "ADDRESS="},
     true,
     "DEFINE",
     {{"VAULT", ""}, {"ADDRESS", ""}},
     {},
     {},
     nullptr},
    {"NAME= then a text with \"=\" that names no parameter of the command",
     {"LOGON", "PASSWORD=", "x=y", "USER=joe"},
     true,
     "LOGON",
     {{"PASSWORD", "x=y"}, {"USER", "joe"}},
     {},
     {},
     nullptr},
    // Nor is the output clause ever a value: after "NAME=" it is the clause, in one argument or
    // over several; a text that only begins with the word is still the value.
    {"NAME= then the output clause",
     {"FINDFILES", "FILECATEGORIESSEPARATOR=", "OUTPUT (NAME)"},
     true,
     "FINDFILES",
     {{"FILECATEGORIESSEPARATOR", ""}},
     {"NAME"},
     {},
     nullptr},
    {"NAME= then the output clause over several arguments, with the statement's \";\"",
     {"FILESLIST", "FOLDER=", "output", "(Name,", "SIZE);"},
     true,
     "FILESLIST",
     {{"FOLDER", ""}},
     {"NAME", "SIZE"},
     {},
     nullptr},
    {"NAME= then the output clause without a blank before its parenthesis",
     {"FILESLIST", "SAFE=Ops", "FOLDER=", " output(ALL)"},
     true,
     "FILESLIST",
     {{"SAFE", "Ops"}, {"FOLDER", ""}},
     {},
     {true, false, false, false},
     nullptr},
    {"NAME= then a text that begins with the word OUTPUT",
     {"FILESLIST", "FOLDER=", "OUTPUTS (2)", "SAFE=Ops"},
     true,
     "FILESLIST",
     {{"FOLDER", "OUTPUTS (2)"}, {"SAFE", "Ops"}},
     {},
     {},
     nullptr},
    {"NAME= then the word OUTPUT alone",
     {"FILESLIST", "FOLDER=", "OUTPUT", "SAFE=Ops"},
     true,
     "FILESLIST",
     {{"FOLDER", "OUTPUT"}, {"SAFE", "Ops"}},
     {},
     {},
     nullptr},
    {"NAME = value as three arguments",
     {"LOGON", "USER", "=", "joe"},
     true,
     "LOGON",
     {{"USER", "joe"}},
     {},
     {},
     nullptr},
    {"one pair of quotes around a value is dropped",
     {"LOGON", "USER=\"a b\""},
     true,
     "LOGON",
     {{"USER", "a b"}},
     {},
     {},
     nullptr},
    {"an empty value at the end",
     {"LOGON", "PASSWORD="},
     true,
     "LOGON",
     {{"PASSWORD", ""}},
     {},
     {},
     nullptr},
    {"output clause with ALL and flags",
     {"SAFESLIST", "OUTPUT", "(ALL,", "ENCLOSE,", "RAW,", "OEM)"},
     true,
     "SAFESLIST",
     {},
     {},
     {true, true, true, true},
     nullptr},
    {"the output clause quoted as one argument, as the shell wants it",
     {"SAFESLIST", "OUTPUT (ALL, ENCLOSE)"},
     true,
     "SAFESLIST",
     {},
     {},
     {true, true, false, false},
     nullptr},
    {"names after ALL are kept in order",
     {"SAFESLIST", "OUTPUT(all,Owner,SafeName)"},
     true,
     "SAFESLIST",
     {},
     {"OWNER", "SAFENAME"},
     {true, false, false, false},
     nullptr},
    {"65 names fit", ManyOutputNames(65), true, "LIST", {}, NameList(65), {}, nullptr},
    // The statement asks for a name the list cannot hold: refused, not cut.
    {"66 names are refused", ManyOutputNames(66), false, nullptr, {}, {}, {}, "more than 65"},
    {"ALL only first",
     {"SAFESLIST", "OUTPUT(SAFENAME,ALL)"},
     false,
     nullptr,
     {},
     {},
     {},
     "ALL may stand only first"},
    {"a repeated parameter",
     {"LOGON", "USER=a", "user=b"},
     false,
     nullptr,
     {},
     {},
     {},
     "USER is given more than once"},
    // Exactly one statement per invocation.
    {"a second statement",
     {"VERSION", ";", "TERM"},
     false,
     nullptr,
     {},
     {},
     {},
     "in argument 3 at \"TERM\""},
    {"a name without a value",
     {"LOGON", "USER"},
     false,
     nullptr,
     {},
     {},
     {},
     "at the end of the statement"},
    {"a stray character shows where",
     {"LOGON", "USER=a", "?x"},
     false,
     nullptr,
     {},
     {},
     {},
     "in argument 3 at \"?\""},
    {"an output clause without its parenthesis",
     {"LOGON", "OUTPUT", "SAFENAME"},
     false,
     nullptr,
     {},
     {},
     {},
     "in argument 3 at \"SAFENAME\""},
    {"no command word", {"USER=a"}, false, nullptr, {}, {}, {}, "in argument 1 at \"=\""},
};

TEST(StatementParserTest, ArgvCases) {
  for (const ArgvCase& c : kArgvCases) {
    SCOPED_TRACE(c.what);
    ParsedStatement statement;
    std::string error;
    const int rc = Parse(c.args, &statement, &error);
    if (!c.ok) {
      EXPECT_EQ(rc, -1);
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(rc, 0) << error;
    EXPECT_STREQ(statement.command, c.command);
    ASSERT_EQ(statement.parameters.count, static_cast<int>(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_STREQ(statement.parameters.params[i].name, c.params[i].first.c_str());
      EXPECT_STREQ(parameter_text(statement.parameters, statement.parameters.params[i]),
                   c.params[i].second.c_str());
    }
    ASSERT_EQ(statement.outputs.count, static_cast<int>(c.outputs.size()));
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      EXPECT_STREQ(statement.outputs.names[i], c.outputs[i].c_str());
    }
    EXPECT_EQ(statement.flags.all, c.flags.all);
    EXPECT_EQ(statement.flags.enclose, c.flags.enclose);
    EXPECT_EQ(statement.flags.oem, c.flags.oem);
    EXPECT_EQ(statement.flags.raw, c.flags.raw);
  }
}

TEST(StatementParserTest, SecretValuesAreMarkedAndNeverInParseErrors) {
  ParsedStatement statement;
  std::string error;
  ASSERT_EQ(Parse({"LOGON", "USER=joe", "PASSWORD=s3cret", "NEWPASSWORD=n3w"}, &statement, &error),
            0);
  EXPECT_EQ(find_parameter(statement.parameters, "PASSWORD")->secret, 1);
  EXPECT_EQ(find_parameter(statement.parameters, "NEWPASSWORD")->secret, 1);
  EXPECT_EQ(find_parameter(statement.parameters, "USER")->secret, 0);

  EXPECT_EQ(Parse({"LOGON", "PASSWORD=s3cret", "OUTPUT", "(", "="}, &statement, &error), -1);
  EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}

struct Seen {
  std::string command;
  int line;
  std::vector<std::pair<std::string, std::string>> params;
};

int ParseScript(const std::string& text, std::vector<Seen>* seen, std::string* error,
                int stop_at = -1) {
  const StatementHandler handler = [&](ParsedStatement& s, int line) {
    Seen one{s.command, line, {}};
    for (int i = 0; i < s.parameters.count; ++i) {
      one.params.emplace_back(s.parameters.params[i].name,
                              parameter_text(s.parameters, s.parameters.params[i]));
    }
    seen->push_back(one);
    return static_cast<int>(seen->size()) == stop_at ? 7 : 0;
  };
  return parse_script_text(text.data(), text.size(), handler, error);
}

TEST(StatementParserTest, ScriptStatementsRunOneAfterTheOther) {
  const std::string script =
      "# a comment line\n"
      "define vault=V1 address=\"10.0.0.1 \"\"main\"\"\" port=1858;\n"
      "LOGON VAULT=V1\n"
      "      USER=joe PASSWORD=\"a b;c\" ; // the logon\n"
      "logoff;";
  std::vector<Seen> seen;
  std::string error;
  ASSERT_EQ(ParseScript(script, &seen, &error), 0) << error;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].command, "DEFINE");
  EXPECT_EQ(seen[0].line, 2);
  const std::vector<std::pair<std::string, std::string>> kDefine = {
      {"VAULT", "V1"}, {"ADDRESS", "10.0.0.1 \"main\""}, {"PORT", "1858"}};
  EXPECT_EQ(seen[0].params, kDefine);
  EXPECT_EQ(seen[1].command, "LOGON");
  EXPECT_EQ(seen[1].line, 3);
  ASSERT_EQ(seen[1].params.size(), 3u);
  EXPECT_EQ(seen[1].params[2].second, "a b;c");
  EXPECT_EQ(seen[2].command, "LOGOFF");
  EXPECT_EQ(seen[2].line, 5);
}

TEST(StatementParserTest, ScriptErrorsSayWhereAndStopTheRest) {
  struct Case {
    const char* what;
    const char* text;
    size_t statements_run;
    const char* error_part;
  };
  const Case kCases[] = {
      {"a missing \";\" at the end", "VERSION;\nVERSION", 1, "at the end of the script"},
      {"a stray character", "VERSION;\nLOGON USER=a %;", 1, "at line 2, column 14 (\"%\")"},
      {"an unclosed quote", "LOGON PASSWORD=\"abc;", 0, "a quoted value that is not closed"},
      {"an empty value before \";\"", "LOGON USER=;\nLOGON USER=a (x);", 1, "at line 2, column 14"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    std::string error;
    EXPECT_EQ(ParseScript(c.text, &seen, &error), -1);
    EXPECT_EQ(seen.size(), c.statements_run);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

// A password typed without its "=" is no value to the parser, which stops at it: the message
// names where, never the text (nor that of the name before it).
TEST(StatementParserTest, ASecretTypedWithoutItsEqualsSignIsNeverQuoted) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* where;
    const char* hidden;
  } kArgv[] = {
      {"password", {"LOGON", "VAULT=v", "USER=u", "PASSWORD", "s3cret"}, "in argument 5", "s3cret"},
      {"new password, more after it",
       {"LOGON", "NEWPASSWORD", "s3cret", "USER=u"},
       "in argument 3",
       "s3cret"},
      {"a PIN that begins like no word", {"LOGON", "PIN", "12ab"}, "in argument 3", "12ab"},
      {"a key", {"LOGON", "KEY", "%k3y"}, "in argument 3", "%"},
      {"a proxy's password", {"DEFINE", "PROXYPASSWORD", "pr0xy"}, "in argument 3", "pr0xy"},
  };
  for (const auto& c : kArgv) {
    SCOPED_TRACE(c.what);
    ParsedStatement statement;
    std::string error;
    EXPECT_EQ(Parse(c.args, &statement, &error), -1);
    EXPECT_NE(error.find(c.where), std::string::npos) << error;
    EXPECT_EQ(error.find(c.hidden), std::string::npos) << error;
  }
  // Any other word is shown, which is what makes the message useful.
  ParsedStatement statement;
  std::string error;
  EXPECT_EQ(Parse({"LOGON", "USER", "joe"}, &statement, &error), -1);
  EXPECT_NE(error.find("in argument 3 at \"joe\""), std::string::npos) << error;

  const struct {
    const char* what;
    const char* text;
    const char* where;
    const char* hidden;
  } kScripts[] = {
      {"password", "LOGON VAULT=v PASSWORD s3cret;", "at line 1, column 24", "s3cret"},
      {"second statement, a stray first character", "VERSION;\nlogon pin\n  %1234;",
       "at line 3, column 3", "%"},
  };
  for (const auto& c : kScripts) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    std::string script_error;
    EXPECT_EQ(ParseScript(c.text, &seen, &script_error), -1);
    EXPECT_NE(script_error.find(c.where), std::string::npos) << script_error;
    EXPECT_EQ(script_error.find(c.hidden), std::string::npos) << script_error;
  }
}

TEST(StatementParserTest, ControlBytesInMessagesAreEscaped) {
  ParsedStatement statement;
  std::string error;
  EXPECT_EQ(Parse({"LOGON", "USER=a", "\x1B[2J"}, &statement, &error), -1);
  EXPECT_NE(error.find("at \"\\x1B\""), std::string::npos) << error;
  EXPECT_EQ(error.find('\x1B'), std::string::npos) << error;

  std::vector<Seen> seen;
  const std::string script("VERSION \x07;", 10);
  EXPECT_EQ(ParseScript(script, &seen, &error), -1);
  EXPECT_NE(error.find("(\"\\x07\")"), std::string::npos) << error;
  EXPECT_EQ(error.find('\x07'), std::string::npos) << error;
}

// A value is zero-terminated text from the parser on: a NUL inside it would cut it short without
// a word ("12<NUL>abc" passing as 12), so such a value is refused.
TEST(StatementParserTest, AValueWithANulByteIsRefused) {
  const struct {
    const char* what;
    std::string text;
    const char* name;
  } kCases[] = {
      {"quoted", std::string("DEFINE PORT=\"12\0abc\";", 21), "PORT"},
      {"bare", std::string("DEFINE BEHINDFIREWALL=YES\0junk;", 31), "BEHINDFIREWALL"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    std::string error;
    EXPECT_EQ(ParseScript(c.text, &seen, &error), -1);
    EXPECT_TRUE(seen.empty());
    EXPECT_NE(error.find(std::string("The value of parameter ") + c.name), std::string::npos)
        << error;
    EXPECT_NE(error.find("(line 1, column "), std::string::npos) << error;
    EXPECT_NE(error.find("NUL byte"), std::string::npos) << error;
  }
}

// What other local users read of the process's command line.
std::string Joined(const std::vector<std::vector<char>>& args) {
  std::string all;
  for (const std::vector<char>& arg : args) {
    all.append(arg.data(), arg.size());
  }
  return all;
}

TEST(StatementParserTest, ProgramArgumentsLoseTheirSecretsOnceParsed) {
  const auto arguments = [](std::vector<std::string> texts) {
    std::vector<std::vector<char>> args;
    for (const std::string& t : texts) {
      args.emplace_back(t.begin(), t.end());
      args.back().push_back('\0');
    }
    return args;
  };
  const auto pointers = [](std::vector<std::vector<char>>& args) {
    std::vector<char*> argv;
    for (std::vector<char>& a : args) {
      argv.push_back(a.data());
    }
    return argv;
  };

  std::vector<std::vector<char>> args = arguments(
      {"LOGON", "USER=joe", "PASSWORD=\"s3cret\"", "NEWPASSWORD=", "n3w pw", "PIN", "=", "4321;"});
  std::vector<char*> argv = pointers(args);
  ParsedStatement statement;
  std::string error;
  ASSERT_EQ(parse_program_arguments(static_cast<int>(argv.size()), argv.data(), &statement, &error),
            0)
      << error;
  EXPECT_STREQ(parameter_text(statement.parameters, "PASSWORD"), "s3cret");
  EXPECT_STREQ(parameter_text(statement.parameters, "NEWPASSWORD"), "n3w pw");
  EXPECT_STREQ(parameter_text(statement.parameters, "PIN"), "4321");
  const std::string left = Joined(args);
  for (const char* secret : {"s3cret", "n3w", "4321"}) {
    EXPECT_EQ(left.find(secret), std::string::npos) << secret;
  }
  EXPECT_STREQ(argv[1], "USER=joe");  // only secrets are wiped
  EXPECT_STREQ(argv[2], "PASSWORD=\"");

  // A statement that does not parse loses them as well, the form without "=" included.
  std::vector<std::vector<char>> bad =
      arguments({"LOGON", "PASSWORD=s3cret", "PASSWORD", "an0ther", "OUTPUT"});
  std::vector<char*> bad_argv = pointers(bad);
  EXPECT_EQ(parse_program_arguments(static_cast<int>(bad_argv.size()), bad_argv.data(), &statement,
                                    &error),
            -1);
  const std::string bad_left = Joined(bad);
  EXPECT_EQ(bad_left.find("s3cret"), std::string::npos);
  EXPECT_EQ(bad_left.find("an0ther"), std::string::npos);
}

TEST(StatementParserTest, HandlerResultStopsTheScript) {
  std::vector<Seen> seen;
  std::string error;
  EXPECT_EQ(ParseScript("VERSION; VERSION; VERSION;", &seen, &error, 2), 7);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(error.empty());
}

}  // namespace
