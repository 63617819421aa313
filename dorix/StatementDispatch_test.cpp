#include "dorix/StatementDispatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

CommandParamDef ParamDef(const char* name, ParameterType type, bool mandatory,
                         const char* default_value = nullptr, const char* words = nullptr) {
  return {TableText::Of(name),
          type,
          mandatory,
          TableText::Of(default_value),
          TableText::Of(words),
          type == ParameterType::kString && is_secret_parameter_name(name)};
}

CommandTableEntry Entry(const char* name, std::vector<CommandParamDef> params,
                        std::vector<std::string> outputs) {
  CommandTableEntry entry{};
  std::snprintf(entry.name, sizeof entry.name, "%s", name);
  entry.executor = ExecutorId::ExecLogon;
  for (const CommandParamDef& param_def : params) {
    entry.params[entry.param_count++] = param_def;
  }
  for (const std::string& output : outputs) {
    std::snprintf(entry.outputs[entry.output_count++].output_name, 40, "%s", output.c_str());
  }
  return entry;
}

// A table with a parameter of every type, beside the real one.
class ValidateTest : public ::testing::Test {
 protected:
  ValidateTest() {
    table_.push_back(Entry("DEMO",
                           {ParamDef("NAME", ParameterType::kString, true),
                            ParamDef("COUNT", ParameterType::kInt, false, "5"),
                            ParamDef("BIG", ParameterType::kInt64, false),
                            ParamDef("FLAG", ParameterType::kYesNo, false, "NO"),
                            ParamDef("WHEN", ParameterType::kDate, false),
                            ParamDef("MODE", ParameterType::kEnum, false, "SLOW", "FAST|SLOW"),
                            ParamDef("PASSWORD", ParameterType::kString, false),
                            ParamDef("PIN", ParameterType::kInt, false)},
                           {"A", "B", "C"}));
    std::vector<std::string> many;
    for (int i = 0; i < 65; ++i) {
      many.push_back("O" + std::to_string(i));
    }
    table_.push_back(Entry("WIDE", {}, many));
    table_.push_back(Entry("QUIET", {}, {}));
  }

  int Validate(std::vector<const char*> args, ParsedStatement* statement) {
    error_.clear();
    if (parse_argv_statement(static_cast<int>(args.size()), args.data(), statement, &error_) != 0) {
      ADD_FAILURE() << "parse: " << error_;
      return -2;
    }
    return validate_statement_in(table_.data(), static_cast<int>(table_.size()), statement,
                                 &error_);
  }

  std::vector<CommandTableEntry> table_;
  std::string error_;
};

TEST_F(ValidateTest, ErrorsSayWhatIsWrong) {
  struct Case {
    const char* what;
    std::vector<const char*> args;
    const char* error_part;
    const char* hidden;  // must not appear in the message
  };
  const Case kCases[] = {
      {"unknown command", {"NOPE"}, "Unknown command NOPE.", nullptr},
      {"unknown parameter",
       {"DEMO", "NAME=x", "COLOR=red"},
       "Unknown parameter COLOR for command DEMO.",
       nullptr},
      {"missing mandatory parameter",
       {"DEMO", "COUNT=1"},
       "Command DEMO needs the parameter NAME.",
       nullptr},
      {"not an integer",
       {"DEMO", "NAME=x", "COUNT=12x"},
       "Parameter COUNT of command DEMO must be an integer from -2147483648 to 2147483647, not "
       "\"12x\".",
       nullptr},
      {"integer beyond 32 bits",
       {"DEMO", "NAME=x", "COUNT=2147483648"},
       "must be an integer",
       nullptr},
      {"empty integer", {"DEMO", "NAME=x", "COUNT="}, "must be an integer", nullptr},
      {"64-bit integer too large",
       {"DEMO", "NAME=x", "BIG=9223372036854775808"},
       "must be a 64-bit integer",
       nullptr},
      {"not YES or NO",
       {"DEMO", "NAME=x", "FLAG=maybe"},
       "must be YES or NO, not \"maybe\".",
       nullptr},
      {"a day that does not exist",
       {"DEMO", "NAME=x", "WHEN=31/02/2024"},
       "must be a date written dd/mm/yyyy",
       nullptr},
      {"29 February of a year that is not a leap year",
       {"DEMO", "NAME=x", "WHEN=29/02/1900"},
       "must be a date written dd/mm/yyyy",
       nullptr},
      {"a date without its zeros",
       {"DEMO", "NAME=x", "WHEN=1/2/2024"},
       "must be a date written dd/mm/yyyy",
       nullptr},
      {"a word outside the enumeration",
       {"DEMO", "NAME=x", "MODE=medium"},
       "Parameter MODE of command DEMO must be one of FAST, SLOW, not \"medium\".",
       nullptr},
      // A secret's value stays out of the message even when it is the bad one.
      {"a bad secret",
       {"DEMO", "NAME=x", "PIN=12ab"},
       "Parameter PIN of command DEMO must be",
       "12ab"},
      {"ALL beyond 65 names",
       {"WIDE", "OUTPUT(ALL,EXTRA)"},
       "more than 65 outputs once ALL",
       nullptr},
      // A name the command has not would print nothing, or the wrong thing.
      {"an unknown output name",
       {"DEMO", "NAME=x", "OUTPUT(b,", "SAFENAME)"},
       "Unknown output name SAFENAME for command DEMO. Its output names are: A, B, C.",
       nullptr},
      {"an unknown output name after ALL",
       {"DEMO", "NAME=x", "OUTPUT(ALL,", "D)"},
       "Unknown output name D for command DEMO.",
       nullptr},
      {"an output name for a command without outputs",
       {"QUIET", "OUTPUT(A,ENCLOSE)"},
       "Command QUIET has no outputs: the output clause may not name A.",
       nullptr},
      // Control bytes of a value are shown escaped, never sent to the terminal as they are.
      {"a value with an escape sequence",
       {"DEMO", "NAME=x", "COUNT=1\x1B[2J"},
       "not \"1\\x1B[2J\".",
       "\x1B"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ParsedStatement statement;
    EXPECT_EQ(Validate(c.args, &statement), -1);
    EXPECT_NE(error_.find(c.error_part), std::string::npos) << error_;
    if (c.hidden != nullptr) {
      EXPECT_EQ(error_.find(c.hidden), std::string::npos) << error_;
    }
  }
}

TEST_F(ValidateTest, ValuesAreTypedAndDefaultsAdded) {
  ParsedStatement statement;
  ASSERT_EQ(Validate({"demo", "name=Joe", "flag=yes", "mode=fast", "BIG=-9223372036854775808",
                      "WHEN=29/02/2024", "PASSWORD=a b"},
                     &statement),
            0)
      << error_;
  EXPECT_EQ(statement.command_index, 0);
  const ParameterBlock& block = statement.parameters;
  EXPECT_STREQ(static_cast<const char*>(lookup_parameter(block, "NAME")), "Joe");
  EXPECT_EQ(*static_cast<const int32_t*>(lookup_parameter(block, "FLAG")), 1);
  EXPECT_STREQ(parameter_text(block, "FLAG"), "YES");
  EXPECT_STREQ(static_cast<const char*>(lookup_parameter(block, "MODE")), "FAST");
  EXPECT_EQ(*static_cast<const int64_t*>(lookup_parameter(block, "BIG")), INT64_MIN);
  EXPECT_STREQ(static_cast<const char*>(lookup_parameter(block, "WHEN")), "29/02/2024");
  EXPECT_EQ(find_parameter(block, "PASSWORD")->secret, 1);
  // COUNT was left out: its default is there, typed.
  EXPECT_EQ(*static_cast<const int32_t*>(lookup_parameter(block, "COUNT")), 5);
  EXPECT_EQ(find_parameter(block, "COUNT")->type, ParameterType::kInt);
  // Neither given nor defaulted.
  EXPECT_EQ(lookup_parameter(block, "PIN"), nullptr);
  // The lookup is case-sensitive on the canonical upper-case names.
  EXPECT_EQ(lookup_parameter(block, "name"), nullptr);
}

TEST_F(ValidateTest, AllAddsEveryOutputBehindTheNamesAfterIt) {
  ParsedStatement statement;
  ASSERT_EQ(Validate({"DEMO", "NAME=x", "OUTPUT(ALL,", "b)"}, &statement), 0) << error_;
  ASSERT_EQ(statement.outputs.count, 4);
  EXPECT_STREQ(statement.outputs.names[0], "B");
  EXPECT_STREQ(statement.outputs.names[1], "A");
  EXPECT_STREQ(statement.outputs.names[2], "B");
  EXPECT_STREQ(statement.outputs.names[3], "C");

  ParsedStatement wide;
  ASSERT_EQ(Validate({"WIDE", "OUTPUT(ALL)"}, &wide), 0) << error_;
  EXPECT_EQ(wide.outputs.count, 65);
}

// ---- dispatch through the real table, with the outside replaced ----

struct Calls {
  std::vector<std::string> log;  // "<action> <session id> <command or file>"
  int fail_forward_on = 0;       // the n-th forward fails
  int forwards = 0;
  std::string local_folder;      // the LOCALFOLDER of the last forwarded statement
  std::string secrets;  // PASSWORD, NEWPASSWORD and PROXYPASSWORD of the last forwarded one
  std::vector<std::string> prompts;
};
Calls* g_calls = nullptr;

int FakeForward(const char* session_id, const ParsedStatement& statement) {
  ++g_calls->forwards;
  g_calls->log.push_back(std::string("forward ") + session_id + " " + statement.command);
  const char* folder = parameter_text(statement.parameters, "LOCALFOLDER");
  g_calls->local_folder = folder == nullptr ? "" : folder;
  g_calls->secrets.clear();
  for (const char* name : {"PASSWORD", "NEWPASSWORD", "PROXYPASSWORD"}) {
    const StatementParameter* param = find_parameter(statement.parameters, name);
    if (param != nullptr) {
      g_calls->secrets += std::string(name) + "=" + parameter_text(statement.parameters, *param) +
                          (param->secret != 0 ? " (secret)" : "") + ";";
    }
  }
  return g_calls->forwards == g_calls->fail_forward_on ? -1 : 0;
}
int FakeSecret(const char* prompt, char* out, size_t size) {
  g_calls->prompts.push_back(prompt);
  std::snprintf(out, size, "%s", "typed s3cret");
  return 0;
}
// The standard input of a cron job whose password file is missing: it ends at once.
int EndedInput(const char* prompt, char*, size_t) {
  g_calls->prompts.push_back(prompt);
  return -1;
}
int FakeInit(const char* session_id, const char* ctl) {
  g_calls->log.push_back(std::string("init ") + session_id + " " + (ctl ? ctl : "-"));
  return 0;
}
int FakeTerm(const char* session_id) {
  g_calls->log.push_back(std::string("term ") + session_id);
  return 0;
}
int FakeStart(const char* session_id, const char*) {
  g_calls->log.push_back(std::string("start ") + session_id);
  return 0;
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    g_calls = &calls_;
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    actions_ = {FakeForward, FakeInit, FakeTerm, FakeStart, out_, err_};
    char pattern[] = "/tmp/dorix-dispatch-XXXXXX";
    dir_ = mkdtemp(pattern);
    const char* env = std::getenv("DORIXSESSIONID");
    saved_env_ = env == nullptr ? "" : env;
    had_env_ = env != nullptr;
    unsetenv("DORIXSESSIONID");
  }
  ~DispatchTest() override {
    std::fclose(out_);
    std::fclose(err_);
    std::filesystem::remove_all(dir_);
    if (had_env_) {
      setenv("DORIXSESSIONID", saved_env_.c_str(), 1);
    }
    g_calls = nullptr;
  }

  int Dispatch(std::vector<const char*> args) {
    ParsedStatement statement;
    std::string error;
    if (parse_argv_statement(static_cast<int>(args.size()), args.data(), &statement, &error) != 0) {
      ADD_FAILURE() << error;
      return -2;
    }
    return dispatch_statement(&statement, actions_);
  }

  std::string Script(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  static std::string Read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      text.append(buffer, n);
    }
    return text;
  }

  Calls calls_;
  DispatchActions actions_{};
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::string dir_;
  std::string saved_env_;
  bool had_env_ = false;
};

TEST_F(DispatchTest, ClientCommandsRunHereOthersAreForwarded) {
  EXPECT_EQ(Dispatch({"VERSION"}), 0);
  EXPECT_EQ(Read(out_), std::string("dorix version ") + dorix_version_text() + "\n");

  EXPECT_EQ(Dispatch({"INIT", "SESSIONID=s1", "CTLFILENAME=/tmp/c d.ctl"}), 0);
  EXPECT_EQ(Dispatch({"LOGOFF", "SESSIONID=s1"}), 0);
  setenv("DORIXSESSIONID", "fromenv", 1);
  EXPECT_EQ(Dispatch({"LOGOFF"}), 0);
  EXPECT_EQ(Dispatch({"TERM"}), 0);
  const std::vector<std::string> kExpected = {"init s1 /tmp/c d.ctl", "forward s1 LOGOFF",
                                              "forward fromenv LOGOFF", "term fromenv"};
  EXPECT_EQ(calls_.log, kExpected);
}

TEST_F(DispatchTest, NoSessionIdIsRefused) {
  EXPECT_EQ(Dispatch({"LOGOFF"}), -1);
  EXPECT_EQ(Dispatch({"TERM"}), -1);
  EXPECT_TRUE(calls_.log.empty());
  EXPECT_NE(Read(err_).find("Command LOGOFF needs a session ID"), std::string::npos);
}

TEST_F(DispatchTest, ValidationErrorsAreReportedAndNothingRuns) {
  EXPECT_EQ(Dispatch({"LOGOFF", "SESSIONID=s1", "COLOR=red"}), -1);
  EXPECT_TRUE(calls_.log.empty());
  EXPECT_EQ(Read(err_),
            "Unknown parameter COLOR for command LOGOFF. Run dorix LOGOFF ? for its syntax.\n");
}

TEST_F(DispatchTest, ExecuteFileRunsEveryStatement) {
  const std::string path = Script("ok.txt",
                                  "LOGOFF SESSIONID=a;\n"
                                  "VERSION;\n"
                                  "logoff sessionid=b;\n");
  EXPECT_EQ(Dispatch({"EXECUTEFILE", ("FILENAME=" + path).c_str()}), 0) << Read(err_);
  const std::vector<std::string> kExpected = {"forward a LOGOFF", "forward b LOGOFF"};
  EXPECT_EQ(calls_.log, kExpected);
  EXPECT_NE(Read(out_).find("dorix version"), std::string::npos);
}

TEST_F(DispatchTest, ExecuteFileStopsAtTheFirstFailure) {
  struct Case {
    const char* what;
    const char* text;
    int fail_forward_on;
    size_t forwards;
    const char* error_part;
  };
  const Case kCases[] = {
      {"a statement that fails to run",
       "LOGOFF SESSIONID=a;\nLOGOFF SESSIONID=b;\nLOGOFF SESSIONID=c;", 2, 2,
       "line 2 (LOGOFF) failed; the rest of the script is not run."},
      {"a statement that does not validate", "LOGOFF SESSIONID=a;\nLOGOFF COLOR=red;\nLOGOFF;", 0,
       1, "line 2: Unknown parameter COLOR"},
      {"a statement that does not parse", "LOGOFF SESSIONID=a;\nLOGOFF SESSIONID=b (;\nLOGOFF;", 0,
       1, "Syntax error at line 2, column 20"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    calls_ = Calls();
    calls_.fail_forward_on = c.fail_forward_on;
    std::fflush(err_);
    std::FILE* err = std::tmpfile();
    actions_.err = err;
    const std::string path = Script("stop.txt", c.text);
    EXPECT_EQ(execute_script_file(path.c_str(), actions_), -1);
    EXPECT_EQ(calls_.log.size(), c.forwards);
    const std::string messages = Read(err);
    EXPECT_NE(messages.find(c.error_part), std::string::npos) << messages;
    std::fclose(err);
    actions_.err = err_;
  }
}

TEST_F(DispatchTest, ExecuteFileRefusesMissingAndSelfRunningScripts) {
  EXPECT_EQ(execute_script_file((dir_ + "/none.txt").c_str(), actions_), -1);
  EXPECT_NE(Read(err_).find("cannot open the script file"), std::string::npos);

  // A script that runs itself ends with a message instead of exhausting the stack.
  const std::string path = dir_ + "/self.txt";
  Script("self.txt", "EXECUTEFILE FILENAME=\"" + path + "\";\n");
  EXPECT_EQ(execute_script_file(path.c_str(), actions_), -1);
  EXPECT_NE(Read(err_).find("nested deeper than 8 levels"), std::string::npos);
}

// A script may begin with the byte-order mark an editor put there, and names the scripts it runs
// from its own folder: running it from elsewhere runs the same files.
TEST_F(DispatchTest, ExecuteFileSkipsAByteOrderMarkAndNamesNestedScriptsFromItsFolder) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  Script("sub/inner.txt", "LOGOFF SESSIONID=inner;\n");
  Script("inner.txt", "LOGOFF SESSIONID=wrong;\n");  // the current folder's, never taken
  Script("sub/outer.txt",
         "\xEF\xBB\xBF"
         "EXECUTEFILE FILENAME=inner.txt;\nLOGOFF SESSIONID=outer;\n");
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const int rc = Dispatch({"EXECUTEFILE", "FILENAME=sub/outer.txt"});
  std::filesystem::current_path(saved);
  EXPECT_EQ(rc, 0) << Read(err_);
  const std::vector<std::string> kExpected = {"forward inner LOGOFF", "forward outer LOGOFF"};
  EXPECT_EQ(calls_.log, kExpected);
}

// The statements of a script run in the session of the EXECUTEFILE that runs it, before
// DORIXSESSIONID, and so do those of the scripts it runs; a statement or an EXECUTEFILE of the
// script that names a session of its own keeps it.
TEST_F(DispatchTest, ExecuteFileRunsItsStatementsInItsSession) {
  Script("inner.txt", "LOGOFF;\n");
  Script("outer.txt",
         "LOGOFF;\nLOGOFF SESSIONID=own;\nTERM;\nEXECUTEFILE FILENAME=inner.txt;\n"
         "EXECUTEFILE SESSIONID=p5 FILENAME=inner.txt;\nLOGOFF;\n");
  setenv("DORIXSESSIONID", "fromenv", 1);
  const std::string outer = "FILENAME=" + dir_ + "/outer.txt";
  EXPECT_EQ(Dispatch({"EXECUTEFILE", "SESSIONID=p4", outer.c_str()}), 0) << Read(err_);
  const std::vector<std::string> kInP4 = {"forward p4 LOGOFF", "forward own LOGOFF", "term p4",
                                          "forward p4 LOGOFF", "forward p5 LOGOFF",
                                          "forward p4 LOGOFF"};
  EXPECT_EQ(calls_.log, kInP4);

  // Without a session of its own EXECUTEFILE's statements take the environment's, as typed.
  calls_ = Calls();
  EXPECT_EQ(Dispatch({"EXECUTEFILE", outer.c_str()}), 0) << Read(err_);
  ASSERT_EQ(calls_.log.size(), 6u);
  EXPECT_EQ(calls_.log[0], "forward fromenv LOGOFF");
  EXPECT_EQ(calls_.log[3], "forward fromenv LOGOFF");
  unsetenv("DORIXSESSIONID");
  calls_ = Calls();
  EXPECT_EQ(Dispatch({"EXECUTEFILE", outer.c_str()}), -1);
  EXPECT_TRUE(calls_.log.empty());
  EXPECT_NE(Read(err_).find("Command LOGOFF needs a session ID"), std::string::npos);
}

TEST_F(DispatchTest, LocalPathsLeaveTheClientAbsolute) {
  // The server runs in INIT's folder: a relative path typed here must mean here, in a script
  // too, while a path inside the safe (FOLDER) is not touched.
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  std::filesystem::create_directory(dir_ + "/work");
  ASSERT_EQ(chdir((dir_ + "/work").c_str()), 0);
  const std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(Dispatch({"RETRIEVEFILE", "SESSIONID=s", "SAFE=S", "FILE=f", "FOLDER=Root\\x",
                      "LOCALFOLDER=out/sub"}),
            0);
  EXPECT_EQ(calls_.local_folder, here + "/out/sub");
  const std::string script = Script("run.txt", "STOREFILE SESSIONID=s SAFE=S FILE=f LOCALFOLDER=.;");
  EXPECT_EQ(Dispatch({"EXECUTEFILE", ("FILENAME=" + script).c_str()}), 0);
  EXPECT_EQ(calls_.local_folder, here + "/.");
  EXPECT_EQ(Dispatch({"STOREFILE", "SESSIONID=s", "SAFE=S", "FILE=f", "LOCALFOLDER=/abs/x"}), 0);
  EXPECT_EQ(calls_.local_folder, "/abs/x");
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(DispatchTest, MissingSecretsAreAskedForInTheClient) {
  actions_.read_secret = &FakeSecret;
  EXPECT_EQ(Dispatch({"LOGON", "SESSIONID=s", "VAULT=V", "USER=u"}), 0);
  EXPECT_EQ(calls_.secrets, "PASSWORD=typed s3cret (secret);");
  EXPECT_EQ(Dispatch({"DEFINEFROMFILE", "SESSIONID=s", "PARMFILE=/v.ini",
                      "PROMPTFORPROXYPASSWORD=YES"}),
            0);
  EXPECT_EQ(calls_.secrets, "PROXYPASSWORD=typed s3cret (secret);");
  EXPECT_EQ(calls_.prompts, (std::vector<std::string>{"Password: ", "Proxy password: "}));
  // Nothing is asked when the statement has what it needs, or needs no password.
  calls_.prompts.clear();
  EXPECT_EQ(Dispatch({"LOGON", "SESSIONID=s", "VAULT=V", "USER=u", "PASSWORD=given"}), 0);
  EXPECT_EQ(calls_.secrets, "PASSWORD=given (secret);");
  EXPECT_EQ(Dispatch({"LOGON", "SESSIONID=s", "VAULT=V", "USER=u", "LOGONFILE=/u.cred"}), 0);
  EXPECT_EQ(Dispatch({"LOGON", "SESSIONID=s", "VAULT=V", "USER=u", "NTAUTH=YES"}), 0);
  EXPECT_EQ(Dispatch({"DEFINEFROMFILE", "SESSIONID=s", "PARMFILE=/v.ini"}), 0);
  EXPECT_EQ(calls_.secrets, "");
  EXPECT_TRUE(calls_.prompts.empty());
}

// An input that ends before its first line fails the statement in the client: nothing reaches
// the vault, so no failed logon attempt is spent on an empty password.
TEST_F(DispatchTest, AnInputWithoutAnswerFailsBeforeAnythingIsSent) {
  actions_.read_secret = &EndedInput;
  const struct {
    std::vector<const char*> args;
    const char* message;
  } kCases[] = {
      {{"LOGON", "SESSIONID=s", "VAULT=V", "USER=u"},
       "No password was read for command LOGON: the standard input ended before its first line."},
      {{"DEFINEFROMFILE", "SESSIONID=s", "PARMFILE=/v.ini", "PROMPTFORPROXYPASSWORD=YES"},
       "No proxy password was read for command DEFINEFROMFILE"},
      {{"LOGON", "SESSIONID=s", "VAULT=V", "USER=u", "PASSWORD=@-"},
       "The value of PASSWORD of command LOGON was to be read from the standard input, which "
       "ended before its first line."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    std::FILE* err = std::tmpfile();
    actions_.err = err;
    calls_ = Calls();
    EXPECT_EQ(Dispatch(c.args), -1);
    EXPECT_EQ(calls_.forwards, 0);
    EXPECT_EQ(calls_.prompts.size(), 1u);
    const std::string messages = Read(err);
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    std::fclose(err);
    actions_.err = err_;
  }
}

// A secret parameter's value may name where the secret is instead of being it: "@-" the
// standard input, "@file:PATH" the first line of a file. What is read is sent as the secret;
// a source that cannot be read fails before anything is sent, naming the parameter only.
TEST_F(DispatchTest, SecretValuesAreReadFromTheInputOrAFile) {
  actions_.read_secret = &FakeSecret;
  const std::string file = Script("pw.txt", "fr0m-file s3cret\r\nsecond line\n");
  const std::string empty = Script("empty.txt", "");
  const std::string from_file = "PASSWORD=@file:" + file;
  const std::string from_empty = "PASSWORD=@file:" + empty;
  const std::string from_missing = "PASSWORD=@file:" + dir_ + "/missing";
  const std::string from_nul =
      "PASSWORD=@file:" + Script("nul.txt", std::string("Pass\0word\n", 10));
  const std::string new_from_file = "NEWPASSWORD=@file:" + file;
  const struct {
    const char* what;
    std::vector<const char*> args;
    int rc;
    const char* sent;     // the secrets forwarded
    const char* message;  // part of the message of a failure
  } kCases[] = {
      {"the standard input",
       {"STOREPASSWORDOBJECT", "SESSIONID=s", "SAFE=S", "FILE=f", "PASSWORD=@-"}, 0,
       "PASSWORD=typed s3cret (secret);", ""},
      {"a file, its first line without the line end",
       {"STOREPASSWORDOBJECT", "SESSIONID=s", "SAFE=S", "FILE=f", from_file.c_str()}, 0,
       "PASSWORD=fr0m-file s3cret (secret);", ""},
      {"two secrets of one statement",
       {"LOGON", "SESSIONID=s", "VAULT=V", "USER=u", "PASSWORD=@-", new_from_file.c_str()}, 0,
       "PASSWORD=typed s3cret (secret);NEWPASSWORD=fr0m-file s3cret (secret);", ""},
      {"a value that only begins with @ is the secret",
       {"STOREPASSWORDOBJECT", "SESSIONID=s", "SAFE=S", "FILE=f", "PASSWORD=@home-1"}, 0,
       "PASSWORD=@home-1 (secret);", ""},
      {"an empty file",
       {"STOREPASSWORDOBJECT", "SESSIONID=s", "SAFE=S", "FILE=f", from_empty.c_str()}, -1, "",
       "The value of PASSWORD of command STOREPASSWORDOBJECT was to be read from file"},
      {"a missing file",
       {"STOREPASSWORDOBJECT", "SESSIONID=s", "SAFE=S", "FILE=f", from_missing.c_str()}, -1, "",
       ": No such file or directory. Nothing was sent."},
      {"a line with a NUL byte, which would cut the secret",
       {"STOREPASSWORDOBJECT", "SESSIONID=s", "SAFE=S", "FILE=f", from_nul.c_str()}, -1, "",
       " holds a NUL byte, which no value may hold. Nothing was sent."},
      {"not a secret parameter: the text itself",
       {"STOREPASSWORDOBJECT", "SESSIONID=s", "SAFE=S", "FILE=@-", "PASSWORD=p"}, 0,
       "PASSWORD=p (secret);", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::FILE* err = std::tmpfile();
    actions_.err = err;
    calls_ = Calls();
    EXPECT_EQ(Dispatch(c.args), c.rc);
    const std::string messages = Read(err);
    if (c.rc == 0) {
      EXPECT_EQ(calls_.forwards, 1) << messages;
      EXPECT_EQ(calls_.secrets, c.sent);
    } else {
      EXPECT_EQ(calls_.forwards, 0);
      EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    }
    std::fclose(err);
    actions_.err = err_;
  }
  // The prompt names the parameter whose value is asked for.
  calls_ = Calls();
  EXPECT_EQ(Dispatch({"STOREPASSWORDOBJECT", "SESSIONID=s", "SAFE=S", "FILE=f", "PASSWORD=@-"}),
            0);
  EXPECT_EQ(calls_.prompts, std::vector<std::string>{"PASSWORD: "});
}

TEST(LocalPathsTest, RelativeValuesOfPathParametersOnly) {
  struct Case {
    std::vector<const char*> args;
    const char* parameter;
    const char* expected;
  };
  const Case kCases[] = {
      {{"DEFINEFROMFILE", "PARMFILE=v.ini"}, "PARMFILE", "/w/v.ini"},
      {{"DEFINEFROMFILE", "PARMFILE=../v.ini"}, "PARMFILE", "/w/../v.ini"},
      {{"DEFINEFROMFILE", "PARMFILE=/etc/v.ini"}, "PARMFILE", "/etc/v.ini"},
      {{"LOGON", "VAULT=V", "USER=u", "LOGONFILE=u.cred"}, "LOGONFILE", "/w/u.cred"},
      {{"STOREFILE", "SAFE=S", "FILE=f", "LOCALFOLDER=\"\"", "LOCALFILE=a/b"}, "LOCALFOLDER", ""},
      {{"STOREFILE", "SAFE=S", "FILE=f", "LOCALFOLDER=d", "LOCALFILE=a/b"}, "LOCALFILE", "a/b"},
      {{"STOREFILE", "SAFE=S", "FILE=f", "LOCALFOLDER=d"}, "FILE", "f"},
  };
  for (const Case& c : kCases) {
    ParsedStatement statement;
    std::string error;
    ASSERT_EQ(parse_argv_statement(static_cast<int>(c.args.size()), c.args.data(), &statement,
                                   &error),
              0)
        << error;
    ASSERT_EQ(validate_statement(&statement, &error), 0) << error;
    ASSERT_EQ(make_local_paths_absolute(&statement, "/w", &error), 0) << error;
    EXPECT_STREQ(parameter_text(statement.parameters, c.parameter), c.expected) << c.args[1];
  }
  // At the root no double slash is made.
  ParsedStatement statement;
  std::string error;
  const char* args[] = {"DEFINEFROMFILE", "PARMFILE=v.ini"};
  ASSERT_EQ(parse_argv_statement(2, args, &statement, &error), 0);
  ASSERT_EQ(validate_statement(&statement, &error), 0);
  ASSERT_EQ(make_local_paths_absolute(&statement, "/", &error), 0);
  EXPECT_STREQ(parameter_text(statement.parameters, "PARMFILE"), "/v.ini");
}

TEST(DispatchTableTest, ClientCommandsAreInTheTable) {
  for (const char* name : {"INIT", "TERM", "STARTSESSION", "EXECUTEFILE", "VERSION"}) {
    SCOPED_TRACE(name);
    const int index = find_command(name);
    ASSERT_GE(index, 0);
    EXPECT_EQ(kCommandTable[index].executor, ExecutorId::ExecClient);
  }
}

}  // namespace
