#include "dorix/StatementDispatch.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dorix/MessageText.h"
#include "platform/nbos_file.h"

#ifndef DORIX_VERSION_TEXT
#define DORIX_VERSION_TEXT "0.0.0"
#endif

namespace {

// A script that runs itself (or two that run each other) would recurse until the stack ends.
constexpr int kMaxScriptDepth = 8;
// Larger script files are refused rather than read into memory.
constexpr long kMaxScriptBytes = 16L << 20;

bool ParseInt64(const char* text, int64_t min, int64_t max, int64_t* out) {
  const char* p = text;
  if (*p == '+' || *p == '-') {
    ++p;
  }
  if (*p == '\0') {
    return false;
  }
  for (const char* d = p; *d != '\0'; ++d) {
    if (*d < '0' || *d > '9') {
      return false;
    }
  }
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno == ERANGE || *end != '\0' || value < min || value > max) {
    return false;
  }
  *out = value;
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "dd/mm/yyyy" naming a day that exists.
bool IsValidDate(const char* text) {
  if (std::strlen(text) != 10 || text[2] != '/' || text[5] != '/') {
    return false;
  }
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  const int day = (text[0] - '0') * 10 + (text[1] - '0');
  const int month = (text[3] - '0') * 10 + (text[4] - '0');
  const int year =
      (text[6] - '0') * 1000 + (text[7] - '0') * 100 + (text[8] - '0') * 10 + (text[9] - '0');
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) {
    return false;
  }
  const int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= last;
}

// Whether |text| is one of the words of |words| ("A|B|C"), compared without case.
bool IsEnumWord(const char* words, const char* text) {
  const size_t n = std::strlen(text);
  const char* p = words;
  while (true) {
    const char* bar = std::strchr(p, '|');
    const size_t len = bar == nullptr ? std::strlen(p) : static_cast<size_t>(bar - p);
    if (len == n && n > 0 && strncasecmp(p, text, n) == 0) {
      return true;
    }
    if (bar == nullptr) {
      return false;
    }
    p = bar + 1;
  }
}

std::string EnumWordList(const char* words) {
  std::string list;
  for (const char* p = words; *p != '\0'; ++p) {
    if (*p == '|') {
      list += ", ";
    } else {
      list += *p;
    }
  }
  return list;
}

void UpperInPlace(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') {
      *text = static_cast<char>(*text - 'a' + 'A');
    }
  }
}

// ", not "<value>"" for a value that may be shown; nothing for a secret.
std::string NotShown(const StatementParameter& param, const char* text) {
  if (param.secret != 0) {
    return "";
  }
  return std::string(", not \"") + printable_text(text) + "\"";
}

// The output names of |entry|, joined by ", ".
std::string OutputNamesText(const CommandTableEntry& entry) {
  std::string list;
  for (int i = 0; i < entry.output_count; ++i) {
    list += (i == 0 ? "" : ", ") + std::string(entry.outputs[i].output_name);
  }
  return list;
}

bool IsOutputOf(const CommandTableEntry& entry, const char* name) {
  for (int i = 0; i < entry.output_count; ++i) {
    if (strcasecmp(entry.outputs[i].output_name, name) == 0) {
      return true;
    }
  }
  return false;
}

// The file a script names: a relative path is taken from the folder of the script that names
// it (|base_folder|, "" on the command line, where it is the current folder's).
std::string ScriptPath(const char* file_name, const std::string& base_folder) {
  if (base_folder.empty() || file_name[0] == '/') {
    return file_name;
  }
  return base_folder + "/" + file_name;
}

// The folder of |path| without its trailing "/": "" for a bare file name, "/" for the root.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return "";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives |param| the type of |param_def| and checks its text. 0, or -1 with a message.
int TypeParameter(ParameterBlock& block, StatementParameter& param,
                  const CommandParamDef& param_def, const CommandTableEntry& entry,
                  std::string* out_error) {
  param.type = param_def.type;
  param.secret = (param.secret != 0 || param_def.secret) ? 1 : 0;
  char* text = block.text + param.text_offset;
  const std::string which = std::string("Parameter ") + param.name + " of command " + entry.name;
  int64_t value = 0;
  switch (param_def.type) {
    case ParameterType::kString:
      return 0;
    case ParameterType::kInt:
      if (!ParseInt64(text, INT32_MIN, INT32_MAX, &value)) {
        *out_error = which + " must be an integer from -2147483648 to 2147483647" +
                     NotShown(param, text) + ".";
        return -1;
      }
      param.int_value = static_cast<int32_t>(value);
      return 0;
    case ParameterType::kInt64:
      if (!ParseInt64(text, INT64_MIN, INT64_MAX, &value)) {
        *out_error = which + " must be a 64-bit integer" + NotShown(param, text) + ".";
        return -1;
      }
      param.int64_value = value;
      return 0;
    case ParameterType::kYesNo:
      if (strcasecmp(text, "YES") == 0 || strcasecmp(text, "NO") == 0) {
        UpperInPlace(text);
        param.int_value = text[0] == 'Y' ? 1 : 0;
        return 0;
      }
      *out_error = which + " must be YES or NO" + NotShown(param, text) + ".";
      return -1;
    case ParameterType::kDate:
      if (!IsValidDate(text)) {
        *out_error = which + " must be a date written dd/mm/yyyy" + NotShown(param, text) + ".";
        return -1;
      }
      return 0;
    case ParameterType::kEnum:
      if (param_def.enum_words != nullptr && IsEnumWord(param_def.enum_words, text)) {
        UpperInPlace(text);
        return 0;
      }
      *out_error = which + " must be one of " +
                   EnumWordList(param_def.enum_words == nullptr ? "" : param_def.enum_words) +
                   NotShown(param, text) + ".";
      return -1;
  }
  *out_error = which + " has a type this program does not know.";
  return -1;
}

// Where a statement runs: its own SESSIONID; else, in a script, the session of the EXECUTEFILE
// that runs the script (|script_session|, null outside a script or when that has none); else
// DORIXSESSIONID. Null when none gives one.
const char* SessionIdOf(const ParsedStatement& statement, const char* script_session) {
  const char* id = parameter_text(statement.parameters, "SESSIONID");
  if (id != nullptr && *id != '\0') {
    return id;
  }
  if (script_session != nullptr) {
    return script_session;
  }
  return statement_session_id(statement);
}

int RunValidated(ParsedStatement* statement, const DispatchActions& actions, int depth,
                 const std::string& script_folder, const char* script_session);
int ExecuteScript(const char* file_name, const DispatchActions& actions, int depth,
                  const std::string& script_folder, const char* session_id);

void Report(const DispatchActions& actions, const std::string& message) {
  std::fprintf(actions.err, "%s\n", message.c_str());
  std::fflush(actions.err);
}

int RunClientCommand(ParsedStatement* statement, const DispatchActions& actions, int depth,
                     const std::string& script_folder, const char* script_session) {
  const char* name = kCommandTable[statement->command_index].name;
  const ParameterBlock& block = statement->parameters;
  if (std::strcmp(name, "VERSION") == 0) {
    std::fprintf(actions.out, "dorix version %s\n", dorix_version_text());
    std::fflush(actions.out);
    return 0;
  }
  const char* session_id = SessionIdOf(*statement, script_session);
  if (std::strcmp(name, "EXECUTEFILE") == 0) {
    return ExecuteScript(parameter_text(block, "FILENAME"), actions, depth + 1, script_folder,
                         session_id);
  }
  if (session_id == nullptr) {
    Report(actions, std::string("Command ") + name +
                        " needs a session ID: give SESSIONID=<id> or set DORIXSESSIONID.");
    return -1;
  }
  const char* ctl = parameter_text(block, "CTLFILENAME");
  if (std::strcmp(name, "INIT") == 0) {
    return actions.init(session_id, ctl);
  }
  if (std::strcmp(name, "TERM") == 0) {
    return actions.term(session_id);
  }
  if (std::strcmp(name, "STARTSESSION") == 0) {
    return actions.start_session(session_id, ctl);
  }
  Report(actions, std::string("Command ") + name + " cannot be run in the client.");
  return -1;
}

int RunValidated(ParsedStatement* statement, const DispatchActions& actions, int depth,
                 const std::string& script_folder, const char* script_session) {
  const CommandTableEntry& entry = kCommandTable[statement->command_index];
  if (entry.executor == ExecutorId::ExecClient) {
    return RunClientCommand(statement, actions, depth, script_folder, script_session);
  }
  const char* session_id = SessionIdOf(*statement, script_session);
  if (session_id == nullptr) {
    Report(actions, std::string("Command ") + entry.name +
                        " needs a session ID: give SESSIONID=<id> or set DORIXSESSIONID.");
    return -1;
  }
  if (std::string error; make_local_paths_absolute(statement, "", &error) != 0 ||
                         read_secret_sources(statement, actions, &error) != 0 ||
                         ask_for_missing_secrets(statement, actions, &error) != 0 ||
                         refuse_empty_logon_password(*statement, &error) != 0) {
    Report(actions, error);
    return -1;
  }
  return actions.forward(session_id, *statement) == 0 ? 0 : -1;
}

// |session_id| is the session of the EXECUTEFILE statement, which its statements run in unless
// they name one of their own (null: none, as for a statement typed alone).
int ExecuteScript(const char* named_file, const DispatchActions& actions, int depth,
                  const std::string& script_folder, const char* session_id) {
  const std::string path = ScriptPath(named_file, script_folder);
  const std::string shown = printable_text(path);
  const char* file_name = shown.c_str();
  if (depth > kMaxScriptDepth) {
    Report(actions, std::string("EXECUTEFILE ") + file_name + ": scripts are nested deeper than " +
                        std::to_string(kMaxScriptDepth) + " levels.");
    return -1;
  }
  // Only a regular file is a script: a FIFO that nobody writes would hold the open for ever.
  int fd = -1;
  const int opened = nbos_open_regular_file(path.c_str(), O_RDONLY, 0, &fd);
  if (opened == NBOS_OPEN_REGULAR_NOT_REGULAR) {
    Report(actions,
           std::string("EXECUTEFILE: the script file ") + file_name + " is not a regular file.");
    return -1;
  }
  std::FILE* file = opened == NBOS_OPEN_REGULAR_OK ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    const int err = errno;
    if (fd >= 0) {
      close(fd);
    }
    Report(actions, std::string("EXECUTEFILE: cannot open the script file ") + file_name + ": " +
                        std::strerror(err) + ".");
    return -1;
  }
  // The script may hold passwords: read it whole into storage that is wiped afterwards.
  struct stat info {};
  const bool sized = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  const bool too_big = sized && info.st_size > kMaxScriptBytes;
  std::vector<char> text(sized && !too_big ? static_cast<size_t>(info.st_size) : 0);
  const bool read_ok =
      sized && !too_big && std::fread(text.data(), 1, text.size(), file) == text.size();
  std::fclose(file);
  if (!read_ok) {
    explicit_bzero(text.data(), text.size());
    Report(actions, std::string("EXECUTEFILE: cannot read the script file ") + file_name +
                        (too_big ? ": it is larger than 16 MB." : "."));
    return -1;
  }
  // Editors that save UTF-8 may put a byte-order mark in front: it is no part of the script.
  static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
  const size_t skipped =
      text.size() >= 3 && std::memcmp(text.data(), kByteOrderMark, 3) == 0 ? 3 : 0;

  const std::string folder = FolderOf(path);
  const std::string script_session = session_id != nullptr ? session_id : "";
  const StatementHandler handler = [&](ParsedStatement& statement, int line) {
    std::string error;
    const std::string where = std::string(file_name) + ", line " + std::to_string(line);
    if (validate_statement(&statement, &error) != 0) {
      Report(actions, where + ": " + error);
      Report(actions, "EXECUTEFILE: the rest of " + std::string(file_name) + " is not run.");
      return -1;
    }
    if (RunValidated(&statement, actions, depth, folder.empty() ? "." : folder,
                     session_id != nullptr ? script_session.c_str() : nullptr) != 0) {
      Report(actions, "EXECUTEFILE: " + where + " (" + statement.command +
                          ") failed; the rest of the script is not run.");
      return -1;
    }
    return 0;
  };
  std::string error;
  const int rc = parse_script_text(text.data() + skipped, text.size() - skipped, handler, &error);
  explicit_bzero(text.data(), text.size());
  if (rc != 0 && !error.empty()) {
    Report(actions, std::string(file_name) + ": " + error);
    Report(actions, "EXECUTEFILE: the rest of " + std::string(file_name) + " is not run.");
  }
  return rc == 0 ? 0 : -1;
}

}  // namespace

const char* dorix_version_text() { return DORIX_VERSION_TEXT; }

int validate_statement(ParsedStatement* statement, std::string* out_error) {
  return validate_statement_in(kCommandTable, kCommandCount, statement, out_error);
}

int validate_statement_in(const CommandTableEntry* table, int table_count,
                          ParsedStatement* statement, std::string* out_error) {
  std::string ignored;
  std::string& error = out_error != nullptr ? *out_error : ignored;
  // The program's own table is searched by halves; a table made at run time (tests) is walked.
  const bool own_table = table == kCommandTable && table_count == kCommandCount;
  int index = own_table ? find_command(statement->command) : -1;
  for (int i = 0; !own_table && i < table_count && index < 0; ++i) {
    if (strcasecmp(table[i].name, statement->command) == 0) {
      index = i;
    }
  }
  if (index < 0) {
    error = std::string("Unknown command ") + printable_text(statement->command) +
            ". Run dorix ? for the list of commands.";
    return -1;
  }
  statement->command_index = index;
  const CommandTableEntry& entry = table[index];
  ParameterBlock& block = statement->parameters;

  for (int i = 0; i < block.count; ++i) {
    StatementParameter& param = block.params[i];
    const CommandParamDef* param_def = find_param_def(entry, param.name);
    if (param_def == nullptr) {
      error = std::string("Unknown parameter ") + param.name + " for command " + entry.name +
              ". Run dorix " + entry.name + " ? for its syntax.";
      return -1;
    }
    if (TypeParameter(block, param, *param_def, entry, &error) != 0) {
      return -1;
    }
  }

  std::string missing;
  for (int i = 0; i < entry.param_count; ++i) {
    const CommandParamDef& param_def = entry.params[i];
    if (find_parameter(block, param_def.name) != nullptr) {
      continue;
    }
    if (param_def.mandatory) {
      missing += (missing.empty() ? "" : ", ") + std::string(param_def.name);
      continue;
    }
    if (param_def.default_value == nullptr) {
      continue;
    }
    const AddParameterResult added = add_parameter(
        block, param_def.name, param_def.default_value,
        static_cast<uint32_t>(std::strlen(param_def.default_value)), param_def.secret);
    if (added != AddParameterResult::kAdded) {
      error = std::string("The parameters of command ") + entry.name +
              " do not fit in one statement once their defaults are added.";
      return -1;
    }
    if (TypeParameter(block, block.params[block.count - 1], param_def, entry, &error) != 0) {
      return -1;
    }
  }
  if (!missing.empty()) {
    error = std::string("Command ") + entry.name + " needs the parameter" +
            (missing.find(',') == std::string::npos ? " " : "s ") + missing + ".";
    return -1;
  }

  if (statement->flags.all && !expand_all_outputs(statement->outputs, entry)) {
    error = std::string("The output clause asks for more than ") + std::to_string(kMaxOutputNames) +
            " outputs once ALL adds those of command " + entry.name + ".";
    return -1;
  }
  for (int i = 0; i < statement->outputs.count; ++i) {
    const char* name = statement->outputs.names[i];
    if (IsOutputOf(entry, name)) {
      continue;
    }
    if (entry.output_count == 0) {
      error = std::string("Command ") + entry.name +
              " has no outputs: the output clause may not name " + printable_text(name) + ".";
    } else {
      error = std::string("Unknown output name ") + printable_text(name) + " for command " +
              entry.name + ". Its output names are: " + OutputNamesText(entry) + ".";
    }
    return -1;
  }
  return 0;
}

const char* statement_session_id(const ParsedStatement& statement) {
  const char* id = parameter_text(statement.parameters, "SESSIONID");
  if (id != nullptr && *id != '\0') {
    return id;
  }
  const char* env = std::getenv("DORIXSESSIONID");
  return env != nullptr && *env != '\0' ? env : nullptr;
}

int make_local_paths_absolute(ParsedStatement* statement, const std::string& working_folder,
                              std::string* out_error) {
  ParameterBlock& block = statement->parameters;
  std::string folder = working_folder;
  for (const char* name : kLocalPathParameters) {
    StatementParameter* param = find_parameter(block, name);
    if (param == nullptr) {
      continue;
    }
    const std::string value = parameter_text(block, *param);
    if (value.empty() || value[0] == '/') {
      continue;
    }
    if (folder.empty()) {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) {
        *out_error = std::string("The working folder cannot be read (") + std::strerror(errno) +
                     "), so the relative path of " + name + " cannot be given to the session server.";
        return -1;
      }
      folder = cwd;
    }
    const std::string absolute = (folder == "/" ? "" : folder) + "/" + value;
    if (!replace_parameter_text(block, *param, absolute.data(),
                                static_cast<uint32_t>(absolute.size()))) {
      *out_error = std::string("The parameters of command ") + statement->command +
                   " do not fit in one statement once the path of " + name + " is made absolute.";
      return -1;
    }
  }
  return 0;
}

int ask_for_missing_secrets(ParsedStatement* statement, const DispatchActions& actions,
                            std::string* out_error) {
  if (actions.read_secret == nullptr) {
    return 0;
  }
  ParameterBlock& block = statement->parameters;
  const char* name = kCommandTable[statement->command_index].name;
  const char* parameter = nullptr;
  const char* prompt = nullptr;
  size_t limit = 0;
  if (std::strcmp(name, "LOGON") == 0 && find_parameter(block, "PASSWORD") == nullptr &&
      find_parameter(block, "LOGONFILE") == nullptr) {
    const StatementParameter* ntauth = find_parameter(block, "NTAUTH");
    if (ntauth != nullptr && ntauth->int_value != 0) {
      return 0;
    }
    parameter = "PASSWORD";
    prompt = "Password: ";
    limit = 1024;
  } else if (std::strcmp(name, "DEFINEFROMFILE") == 0) {
    const StatementParameter* ask = find_parameter(block, "PROMPTFORPROXYPASSWORD");
    if (ask == nullptr || ask->int_value == 0 || find_parameter(block, "PROXYPASSWORD") != nullptr) {
      return 0;
    }
    parameter = "PROXYPASSWORD";
    prompt = "Proxy password: ";
    // As DEFINE takes it.
    limit = 49;
  } else {
    return 0;
  }
  char answer[1025] = {};
  const int read = actions.read_secret(prompt, answer, limit + 1);
  const bool answered = read == 0;
  answer[limit] = '\0';
  int rc = 0;
  if (read == kSecretHoldsNul) {
    *out_error = std::string("The ") + parameter + " read for command " + name +
                 " holds a NUL byte, which no value may hold. Nothing was sent.";
    rc = -1;
  } else if (read == kSecretTooLong) {
    *out_error = std::string("The ") + parameter + " read for command " + name +
                 " is longer than " + std::to_string(limit) + " bytes. Nothing was sent.";
    rc = -1;
  } else if (read == kSecretCancelled) {
    const char* what = std::strcmp(parameter, "PASSWORD") == 0 ? "password" : "proxy password";
    *out_error = std::string("No ") + what + " was read for command " + name +
                 ": the answer was cancelled with Ctrl-C. Nothing was sent.";
    rc = -1;
  } else if (!answered) {
    // A cron job whose password file is missing reads an empty input: sending an empty password
    // would only spend one of the user's failed logon attempts.
    const char* what = std::strcmp(parameter, "PASSWORD") == 0 ? "password" : "proxy password";
    *out_error = std::string("No ") + what + " was read for command " + name +
                 ": the standard input ended before its first line. Nothing was sent.";
    rc = -1;
  } else if (answer[0] != '\0') {
    if (add_parameter(block, parameter, answer, static_cast<uint32_t>(std::strlen(answer)),
                      true) != AddParameterResult::kAdded) {
      *out_error = std::string("The ") + parameter + " does not fit in the statement of command " +
                   name + ".";
      rc = -1;
    }
  }
  explicit_bzero(answer, sizeof answer);
  return rc;
}

namespace {

constexpr char kFromStandardInput[] = "@-";
constexpr char kFromFile[] = "@file:";

// What ReadFirstLine returns for a first line that holds a NUL byte, for a path that is not a
// regular file, and for a first line longer than the room given.
constexpr int kLineHoldsNul = 2;
constexpr int kNotRegularFile = 3;
constexpr int kLineTooLong = 4;

// The first line of |path| into |out| (|size| bytes, zero-terminated, without its line end),
// read byte by byte so that no buffer of the C library keeps a copy. 0; -1 with errno set when
// the file cannot be opened or read; 1 when it holds no line at all; kLineHoldsNul (with |out|
// emptied) when the line holds a NUL byte, where the secret would be cut without a word;
// kNotRegularFile for a FIFO, a device or a folder (a FIFO that nobody writes would hold the
// open for ever); kLineTooLong (|out| emptied) when the line does not fit in |size| bytes.
int ReadFirstLine(const char* path, char* out, size_t size) {
  int fd = -1;
  const int opened = nbos_open_regular_file(path, O_RDONLY, 0, &fd);
  if (opened == NBOS_OPEN_REGULAR_NOT_REGULAR) {
    return kNotRegularFile;
  }
  if (opened != NBOS_OPEN_REGULAR_OK) {
    return -1;
  }
  size_t n = 0;
  char c = 0;
  ssize_t got = 0;
  while (n + 1 < size && (got = read(fd, &c, 1)) == 1 && c != '\n') {
    out[n++] = c;
  }
  // The room is full: the line fits only when it ends right here (a CR before the line end is
  // no part of it).
  bool too_long = false;
  if (n + 1 >= size && got == 1 && c != '\n') {
    got = read(fd, &c, 1);
    if (got == 1 && c == '\r') {
      got = read(fd, &c, 1);
      too_long = got == 1 && c != '\n';
    } else {
      too_long = got == 1 && c != '\n';
    }
  }
  const int saved = errno;
  close(fd);
  if (got < 0) {
    errno = saved;
    return -1;
  }
  if (too_long) {
    explicit_bzero(out, n);
    c = 0;
    return kLineTooLong;
  }
  if (n > 0 && out[n - 1] == '\r') {
    --n;
  }
  out[n] = '\0';
  c = 0;
  if (std::memchr(out, '\0', n) != nullptr) {
    explicit_bzero(out, n);
    return kLineHoldsNul;
  }
  return n > 0 || got == 1 ? 0 : 1;
}

}  // namespace

int read_secret_sources(ParsedStatement* statement, const DispatchActions& actions,
                        std::string* out_error) {
  ParameterBlock& block = statement->parameters;
  const char* command = kCommandTable[statement->command_index].name;
  const int count =
      block.count < kMaxStatementParameters ? block.count : kMaxStatementParameters;
  for (int i = 0; i < count; ++i) {
    StatementParameter& param = block.params[i];
    if (param.secret == 0 || param.type != ParameterType::kString) {
      continue;
    }
    const char* value = parameter_text(block, param);
    const bool from_input = std::strcmp(value, kFromStandardInput) == 0;
    const bool from_file = std::strncmp(value, kFromFile, sizeof kFromFile - 1) == 0;
    if (!from_input && !from_file) {
      continue;
    }
    const std::string where = std::string("The value of ") + param.name + " of command " + command;
    char answer[kParameterTextSize] = {};
    int rc = 0;
    if (from_input) {
      const std::string prompt = std::string(param.name) + ": ";
      rc = actions.read_secret != nullptr
               ? actions.read_secret(prompt.c_str(), answer, sizeof answer)
               : -1;
      if (rc == kSecretHoldsNul) {
        *out_error = where +
                     " read from the standard input holds a NUL byte, which no value may "
                     "hold. Nothing was sent.";
      } else if (rc == kSecretTooLong) {
        *out_error = where + " read from the standard input is longer than " +
                     std::to_string(sizeof answer - 1) + " bytes. Nothing was sent.";
      } else if (rc == kSecretCancelled) {
        *out_error = where + " was to be typed at the terminal: the answer was cancelled with "
                             "Ctrl-C. Nothing was sent.";
      } else if (rc != 0) {
        *out_error = where + " was to be read from the standard input, which ended before its "
                             "first line. Nothing was sent.";
      }
    } else {
      const std::string path = value + sizeof kFromFile - 1;
      rc = ReadFirstLine(path.c_str(), answer, sizeof answer);
      if (rc < 0) {
        *out_error = where + " cannot be read from file " + printable_text(path) + ": " +
                     std::strerror(errno) + ". Nothing was sent.";
      } else if (rc == kNotRegularFile) {
        *out_error = where + " cannot be read from file " + printable_text(path) +
                     ": it is not a regular file. Nothing was sent.";
      } else if (rc == kLineTooLong) {
        *out_error = where + " read from file " + printable_text(path) +
                     " does not fit in the statement: its first line is longer than " +
                     std::to_string(sizeof answer - 1) + " bytes. Nothing was sent.";
      } else if (rc == kLineHoldsNul) {
        *out_error = where + " read from file " + printable_text(path) +
                     " holds a NUL byte, which no value may hold. Nothing was sent.";
      } else if (rc > 0) {
        *out_error = where + " was to be read from file " + printable_text(path) +
                     ", which is empty. Nothing was sent.";
      }
    }
    if (rc == 0 && !replace_parameter_text(block, param, answer,
                                           static_cast<uint32_t>(std::strlen(answer)))) {
      *out_error = where +
                   (from_file ? " read from file " + printable_text(value + sizeof kFromFile - 1)
                              : std::string(" read from the standard input")) +
                   " does not fit in the statement. Nothing was sent.";
      rc = -1;
    }
    explicit_bzero(answer, sizeof answer);
    if (rc != 0) {
      return -1;
    }
  }
  return 0;
}

int refuse_empty_logon_password(const ParsedStatement& statement, std::string* out_error) {
  if (std::strcmp(kCommandTable[statement.command_index].name, "LOGON") != 0) {
    return 0;
  }
  const ParameterBlock& block = statement.parameters;
  const StatementParameter* logon_file = find_parameter(block, "LOGONFILE");
  const StatementParameter* ntauth = find_parameter(block, "NTAUTH");
  if ((logon_file != nullptr && parameter_text(block, *logon_file)[0] != '\0') ||
      (ntauth != nullptr && ntauth->int_value != 0)) {
    return 0;
  }
  const StatementParameter* password = find_parameter(block, "PASSWORD");
  if (password != nullptr && parameter_text(block, *password)[0] != '\0') {
    return 0;
  }
  *out_error =
      "The PASSWORD of command LOGON is empty: a logon with an empty password is refused by the "
      "vault and only counts as one more failed logon attempt. Nothing was sent.";
  return -1;
}

int dispatch_statement(ParsedStatement* statement, const DispatchActions& actions) {
  std::string error;
  if (validate_statement(statement, &error) != 0) {
    Report(actions, error);
    return -1;
  }
  return RunValidated(statement, actions, 0, "", nullptr);
}

int execute_script_file(const char* file_name, const DispatchActions& actions,
                        const char* session_id) {
  return ExecuteScript(file_name, actions, 1, "", session_id);
}
