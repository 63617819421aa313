#include "quillset/QuillsetTool.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionHandler.h"
#include "nimbrageneric/core/NBGEventLog.h"
#include "nimbrageneric/core/NBGUserText.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/CNBGCredFileProxy.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "platform/nbos_file.h"
#include "quillset/CommandLineParser.h"
#include "quillset/FrontEndMessages.h"
#include "quillset/ModeHandlers.h"
#include "quillset/OptionPrompter.h"
#include "quillset/QuillsetRecord.h"
#include "quillset/QuillsetText.h"
#include "records/SNBGEnumNames.h"

#ifndef QUILLSET_VERSION_TEXT
#define QUILLSET_VERSION_TEXT "0.1.0"
#endif

namespace {

constexpr size_t kWorkSize = 1026;
constexpr int kMaxExePathLength = 259;
constexpr int kMaxOSUserLength = 260;
constexpr char kForbiddenUserChars[] = "\\/\"[]:|<>+=;,?*@";

// What the checks read of each mode, by option id (kNone: the mode has no such option).
constexpr int kNone = -1;
constexpr int kAlwaysOn = -2;
struct CheckFacts {
  int command;
  int not_secure;       // the unsecured-mode switch (kAlwaysOn: the mode always warns)
  int restrictions[2];  // address and host name: each that is set binds the file once
  int protections[5];   // machine, disk, HSM and data protections
  int entropy;          // an entropy file binds the file by itself
  int app_type, exe_path, os_user;
};
constexpr CheckFacts kCheckFacts[] = {
    {kCommandPassword, 3, {8, 9}, {11, 12, 14, 15, 16}, 13, 6, 7, 10},
    {kCommandPKI, kAlwaysOn, {26, 27}, {kNone, kNone, kNone, kNone, kNone}, kNone, 24, 25, 28},
    {kCommandProxy, kAlwaysOn, {34, 35}, {kNone, kNone, kNone, kNone, kNone}, kNone, kNone, 33, 36},
    {kCommandKeyPair, 40, {43, 44}, {46, 47, 49, 50, kNone}, 48, 41, 42, 45},
    {kCommandConvert,
     kNone,
     {kNone, kNone},
     {kNone, kNone, kNone, kNone, kNone},
     kNone,
     51,
     52,
     53},
};

// A buffer that holds option values for a check; zeroed when the check is done with it.
struct WorkBuffer {
  char text[kWorkSize] = {};
  ~WorkBuffer() { explicit_bzero(text, sizeof(text)); }
};

bool On(const ToolContext& context, int id) {
  bool on = false;
  if (id >= 0) {
    GetYesNoOption(context, id, on);
  }
  return on;
}

void SetOptionValue(ToolContext& context, int id, const char* value) {
  const int at = FindOptionRecord(context, id);
  if (at >= 0 && value != nullptr) {
    CopyCut(context.options[at].value, sizeof(context.options[at].value), value);
  }
}

// Fills the defaults of the prompts from an existing file of the command's kind. A file that
// does not load fills nothing; what the load recorded stays in the error list.
void PrefillFromFile(ToolContext& context, const char* command_word) {
  CNBGCredFileFactory factory;
  CNBGCredFile* loaded = nullptr;
  const int rc = NBGBoundary(
      [&] { return factory.LoadCredFile(CNBGWinFSFileName(*context.file_name), loaded, false); });
  std::unique_ptr<CNBGCredFile> file(loaded);
  int kind = -1;
  if (rc != 0 || file == nullptr || file->GetCredFileType(kind) != 0) {
    return;
  }
  const SNBGEnumName* named = SNBGCredFileTypeNames::FindByName(command_word);
  if (named == nullptr || named->code != kind) {
    return;
  }
  (void)NBGBoundary([&] {
    Stringic user;
    if (kind == kCredFileTypePassword) {
      if (file->GetUserName(user) == 0) {
        SetOptionValue(context, 0, user.Cstr());
      }
      auto* secret = dynamic_cast<PasswordSecretFile*>(file.get());
      if (file->GetVersion() >= 3 && secret != nullptr) {
        int code = 0;
        if (secret->GetExternalAuthentication(code) == 0) {
          SetOptionValue(context, 5, SNBGExternalAuthTypeNames::NameByCode(&code));
        }
        CNBGWinFSFileName dll;
        if (secret->GetDllPath(dll) == 0) {
          SetOptionValue(context, 18, dll.Cstr());
        }
      }
    } else if (kind == kCredFileTypeProxy) {
      if (auto* proxy = dynamic_cast<CNBGCredFileProxy*>(file.get())) {
        CNBGI18NString proxy_user = proxy->GetProxyUser();
        if (!proxy_user.IsEmpty()) {
          SetOptionValue(context, 29, proxy_user.GetAscii());
        }
        SetOptionValue(context, 31, proxy->GetProxyAuthDomain().Cstr());
      }
    } else if (kind == kCredFileTypeKeyPair) {
      if (file->GetUserName(user) == 0) {
        SetOptionValue(context, 37, user.Cstr());
      }
    }
  });
}

const CheckFacts* FactsOf(int command) {
  for (const CheckFacts& facts : kCheckFacts) {
    if (facts.command == command) {
      return &facts;
    }
  }
  return nullptr;
}

// The application type given must be in the list. Sets |out_exempt| for the types exempt from
// the strength check. 0, or -1 after NBSCF007E.
int CheckAppType(const char* given, bool& out_exempt) {
  for (int row = 0; row < kAppTypeRows; ++row) {
    const char* name = GetAppTypeName(row);
    if (name == nullptr || name[0] == '\0') {
      break;
    }
    if (strcasecmp(name, given) == 0) {
      out_exempt = IsStrengthExemptAppType(name);
      return 0;
    }
  }
  std::string known;
  for (int row = 0; row < kAppTypeRows; ++row) {
    const char* name = GetAppTypeName(row);
    if (name == nullptr || name[0] == '\0') {
      break;
    }
    known += (known.empty() ? "" : ", ") + std::string(name);
  }
  QS_RECORD("NBSCF007E", given, known.c_str());
  return -1;
}

// The names of the options |ids| of this run's mode (those it has), joined by ", ".
std::string OptionNames(const ToolContext& context, std::initializer_list<int> ids) {
  std::string names;
  for (int id : ids) {
    const int row = id >= 0 ? FindOptionRecord(context, id) : -1;
    if (row >= 0) {
      names += (names.empty() ? "/" : ", /") + std::string(context.options[row].name);
    }
  }
  return names;
}

std::string Count(int n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// What a file needs to be bound strongly enough, which options count and what this run gave.
std::string StrengthRule(const ToolContext& context, const CheckFacts& facts, int restrictions,
                         int protections) {
  const int* p = facts.protections;
  return "A file needs at least five restrictions and protections together, two of them "
         "protections; this one has " +
         Count(restrictions, "restriction") + " and " + Count(protections, "protection") +
         ". Restrictions: " +
         OptionNames(context, {facts.app_type, facts.exe_path, facts.os_user,
                               facts.restrictions[0], facts.restrictions[1]}) +
         ". Protections: " + OptionNames(context, {p[0], p[1], p[2], p[3], p[4]}) +
         ". Add some, bind the file with " + OptionNames(context, {facts.entropy}) +
         " alone, or give " + OptionNames(context, {facts.not_secure}) +
         " to write it as it is (with a security warning).";
}

int CheckExePath(const char* path, FILE* err) {
  const size_t len = std::strlen(path);
  if (len == 0 || len > static_cast<size_t>(kMaxExePathLength)) {
    QS_RECORD("NBSCF008E", path, 1);
    return -1;
  }
  if (nbos_path_exists(path) == 0) {
    QS_RECORD("NBSCF011W", path);
    std::fprintf(err, "%s\n", CNBGError::Current().GetLastErrorText().Cstr());
  }
  return 0;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Whether |text| has the form of a user's name on a system, as a logon presents it: an optional
// machine (or domain) and a backslash, then the name: ASCII letters, digits, ".", "_" and "-",
// not beginning with "-", perhaps closing with "$" (a machine's account). Whether the user
// exists is not asked: the file may be meant for a machine where it does.
bool IsOSUserName(const char* text) {
  const char* name = text;
  if (const char* slash = std::strchr(text, '\\'); slash != nullptr) {
    if (slash == text) {
      return false;
    }
    for (const char* p = text; p < slash; ++p) {
      if (!IsNameCharacter(*p)) {
        return false;
      }
    }
    name = slash + 1;
  }
  size_t len = std::strlen(name);
  if (len > 1 && name[len - 1] == '$') {
    --len;
  }
  if (len == 0 || name[0] == '-') {
    return false;
  }
  for (size_t i = 0; i < len; ++i) {
    if (!IsNameCharacter(name[i])) {
      return false;
    }
  }
  return true;
}

int CheckOSUser(ToolContext& context, const char* name) {
  if (std::strlen(name) > static_cast<size_t>(kMaxOSUserLength)) {
    QS_RECORD("NBSCF009E", name, 1);
    return -1;
  }
  WorkBuffer copy;
  CopyCut(copy.text, kMaxOSUserLength + 1, name);
  char* slash = std::strrchr(copy.text, '\\');
  const char* user = copy.text;
  int diagnostics = 0;
  if (slash != nullptr) {
    *slash = '\0';
    user = slash + 1;
    if (user[0] == '\0') {
      diagnostics = 2;
    } else if (std::strpbrk(copy.text, kForbiddenUserChars) != nullptr) {
      diagnostics = 3;
    }
  }
  if (diagnostics == 0 && std::strpbrk(user, kForbiddenUserChars) != nullptr) {
    diagnostics = 4;
  }
  if (diagnostics != 0) {
    QS_RECORD("NBSCF009E", name, diagnostics);
    return -1;
  }
  // Convert names the user an old file was written for; the modes that write check that the
  // file they write can ever open.
  if (context.command_index != kCommandConvert && !IsOSUserName(name)) {
    FormatEX011I(context.error_text, sizeof(context.error_text), context.prefix, "OSUsername",
                 "is not an OS user name ([machine\\]name of letters, digits, '.', '_', '-')");
    return -1;
  }
  return 0;
}

// The checks of the requested restrictions, in order: application type, executable path,
// OS user name, restriction strength. 0 to go on, or -1 with the message recorded.
int CheckRestrictions(ToolContext& context) {
  const CheckFacts* facts = FactsOf(context.command_index);
  if (facts == nullptr) {
    return 0;
  }
  const bool not_secure = facts->not_secure == kAlwaysOn || On(context, facts->not_secure);
  int restrictions = 0;
  for (int id : facts->restrictions) {
    restrictions += On(context, id) ? 1 : 0;
  }
  int protections = 0;
  for (int id : facts->protections) {
    protections += On(context, id) ? 1 : 0;
  }
  const bool entropy = On(context, facts->entropy);
  bool exempt = false;
  {
    WorkBuffer app_type;
    if (facts->app_type >= 0 &&
        GetStringOption(context, facts->app_type, app_type.text, sizeof(app_type.text))) {
      ++restrictions;
      if (CheckAppType(app_type.text, exempt) != 0) {
        return -1;
      }
    }
  }
  {
    WorkBuffer exe_path;
    if (facts->exe_path >= 0 &&
        GetStringOption(context, facts->exe_path, exe_path.text, sizeof(exe_path.text))) {
      ++restrictions;
      if (CheckExePath(exe_path.text, context.err) != 0) {
        return -1;
      }
    }
  }
  {
    WorkBuffer os_user;
    if (facts->os_user >= 0 &&
        GetStringOption(context, facts->os_user, os_user.text, sizeof(os_user.text))) {
      ++restrictions;
      if (CheckOSUser(context, os_user.text) != 0) {
        return -1;
      }
    }
  }
  if (context.command_index == kCommandConvert || entropy || exempt) {
    return 0;
  }
  if (restrictions + protections >= 5 && protections >= 2) {
    return 0;
  }
  if (not_secure) {
    std::fputs("Security Warning: You are running in an unsecured mode.\n", context.err);
    return 0;
  }
  const std::string reason =
      "Security Error: Authentication flags are not sufficient. For more information, see the "
      "Orvane docs.\n" +
      StrengthRule(context, *facts, restrictions, protections);
  QS_RECORD("NBSCF001E", *context.file_name, reason.c_str());
  return -1;
}

void PrintOutcome(const ToolContext& context, int status) {
  if (status == 0) {
    std::fputs("Command ended successfully\n", context.err);
    return;
  }
  const CNBGError& error = CNBGError::Current();
  for (const CNBGError::Entry& entry : error.GetEntries()) {
    std::fprintf(context.err, "%s\n", NBGUserText(entry.text.Cstr()).c_str());
  }
  if (error.GetCount() != 0) {
    std::fputs("\n", context.err);
  }
  if (context.error_text[0] != '\0') {
    std::fprintf(context.err, "%s", context.error_text);
    const size_t len = std::strlen(context.error_text);
    if (len == kContextErrorSize - 1) {
      std::fputs("...\n", context.err);
    } else if (context.error_text[len - 1] != '\n') {
      std::fputs("\n", context.err);  // a library text has no line break of its own
    }
  }
  std::fputs(context.command_index == kCommandConvert ? "Failed to convert secret file\n"
                                                      : "Failed to create secret file\n",
             context.err);
}

// The tool registers no logger: errors it records stay in the thread's error list and are
// printed at the end, instead of reaching the system log.
void DropEvent(int, int, const char*, const char*) {}

class EventLogSilencer {
 public:
  EventLogSilencer() : previous_(nbos_set_report_event_sink(&DropEvent)) {}
  ~EventLogSilencer() { nbos_set_report_event_sink(previous_); }
  EventLogSilencer(const EventLogSilencer&) = delete;
  EventLogSilencer& operator=(const EventLogSilencer&) = delete;

 private:
  NBGEventSink previous_;
};

void WipeArguments(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr) {
      explicit_bzero(argv[i], std::strlen(argv[i]));
    }
  }
}

}  // namespace

void FillToolContext(ToolContext& context, OptionRecord* options, CommandRecord* commands,
                     char** file_name, FILE* out, FILE* err, ConsoleInput* input) {
  context = ToolContext{};
  std::snprintf(context.program_text, sizeof(context.program_text), "Quillset <Filename>");
  std::snprintf(context.prefix, sizeof(context.prefix), "QST");
  context.command_index = -1;
  context.options = options;
  context.option_count = kOptionCount;
  context.commands = commands;
  context.command_count = kCommandCount;
  context.file_name = file_name;
  context.out = out;
  context.err = err;
  context.input = input;
}

int ToExitStatus(int status) {
  switch (status) {
    case 0:
    case kParseUnknownCommand:
    case kCheckLengthOutOfRange:
    case kCheckEmptyValue:
    case kCheckNotYesNo:
      return status;
    case kParseSyntaxError:
      return kExitSyntaxError;
    default:
      return kExitFailure;
  }
}

int RunQuillset(int argc, char** argv, FILE* out, FILE* err, ConsoleInput& input) {
  OptionRecord options[kOptionCount];
  BuildOptionTable(options);
  CommandRecord commands[kCommandCount] = {};
  BuildCommandTable(commands);
  CNBGExceptionHandler::Init();
  CNBGError::Current().Clear();  // a run reports only what it recorded itself
  if (!SNBGI18NGlobal::IsStarted()) {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
  }
  constexpr char kVersionLine[] = "Orvane Quillset version %s\n";
  if (argc < 2) {
    std::fprintf(out, kVersionLine, QUILLSET_VERSION_TEXT);
    std::fputs("Quillset <Filename> <Password | PKI | PROXY | Convert | KeyPair>\n", out);
    return kExitFailure;
  }

  char command_text[255] = {};
  char empty_text[1] = {};
  std::vector<char*> parser_args;
  if (argc == 2) {
    // "--help" and "--version" are what users of other programs try first: they show the help
    // rather than name a credential file to be prompted for.
    const bool help_word = std::strcmp(argv[1], "--help") == 0 ||
                           std::strcmp(argv[1], "--version") == 0;
    if (std::strncmp(argv[1], "/?", 2) == 0 || help_word) {
      std::fprintf(out, kVersionLine, QUILLSET_VERSION_TEXT);
      CopyCut(command_text, sizeof(command_text), help_word ? "/?" : argv[1]);
    } else {
      std::strcpy(command_text, "Password");
    }
    parser_args = {empty_text, command_text};
  } else {
    parser_args.assign(argv + 1, argv + argc);
  }

  ToolContext context{};
  FillToolContext(context, options, commands, &argv[1], out, err, &input);
  EventLogSilencer silencer;

  if (nbos_path_exists(argv[1]) != 0 && strcasecmp(parser_args[1], "convert") != 0) {
    PrefillFromFile(context, parser_args[1]);
  }

  int status = 0;
  int exit_status = 0;
  const int parsed =
      ParseCommandLine(static_cast<int>(parser_args.size()), parser_args.data(), context);
  if (parsed == kParseStopped) {
    status = 0;
  } else if (parsed != 0) {
    status = parsed;
    exit_status = ToExitStatus(parsed);
  } else if (CheckRestrictions(context) != 0) {
    status = -1;
    exit_status = kExitFailure;
  } else {
    const CommandHandler handler = FindCommandHandler(context, context.command_index);
    status = handler != nullptr ? handler(context) : 0;
    exit_status = status == 0 ? 0 : kExitFailure;
  }
  std::fflush(out);
  PrintOutcome(context, status);
  std::fflush(err);

  WipeArguments(argc, argv);
  explicit_bzero(command_text, sizeof(command_text));
  WipeOptionTable(options, kOptionCount);
  return exit_status;
}
