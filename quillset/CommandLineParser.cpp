#include "quillset/CommandLineParser.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "nimbrageneric/strings/NBGUtf8Char.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "quillset/Acknowledgements.h"
#include "quillset/FrontEndMessages.h"
#include "quillset/OptionPrompter.h"
#include "quillset/QuillsetText.h"

namespace {

constexpr char kMemoryFailure[] = "Memory allocation failed";

const char* Shown(const ParmDescriptor& parm, const char* value) {
  return parm.type == kOptionSecret ? "****" : value;
}

// The descriptor of an option row: its value is the target (a scratch int for a switch), it
// may appear without a value, and its own mandatory mark is applied after the walk.
ParmDescriptor OptionDescriptor(OptionRecord& row, int& scratch) {
  ParmDescriptor parm{};
  CopyCut(parm.name, sizeof(parm.name), row.name);
  parm.type = row.type;
  parm.target = row.type == kOptionYesNo ? static_cast<void*>(&scratch) : row.value;
  parm.target_size = static_cast<int>(kOptionValueSize);
  CopyCut(parm.description, sizeof(parm.description), row.description);
  parm.flags = kParmValueOptional;
  return parm;
}

// CLP002S / CLP003S when an option waits for a value it cannot do without.
int CheckExpectedValue(bool waiting, const ParmDescriptor* parm, ParseState& state, bool at_end) {
  if (!waiting || parm == nullptr || (parm->flags & kParmValueOptional) != 0) {
    return 0;
  }
  const int code = at_end ? 4 : 3;
  FormatParseError(code, "", parm->description, parm->name, "", "", state.error_text,
                   sizeof(state.error_text));
  return code;
}

int CheckMandatoryParms(ParseState& state) {
  for (int i = 0; i < state.descriptor_count; ++i) {
    const ParmDescriptor& parm = state.descriptors[i];
    if ((parm.flags & kParmMandatory) != 0 && parm.given == 0) {
      FormatParseError(9, "", parm.description, parm.name, "", "", state.error_text,
                       sizeof(state.error_text));
      return 9;
    }
  }
  return 0;
}

int NextPositionalParm(ParseState& state, const char* arg, int& out_index) {
  for (int i = 0; i < state.descriptor_count; ++i) {
    if (state.descriptors[i].name[0] == '\0' && state.descriptors[i].given == 0) {
      out_index = i;
      return 0;
    }
  }
  FormatParseError(10, arg, "", "", "", "", state.error_text, sizeof(state.error_text));
  return 10;
}

void ShowAcknowledgements(FILE* out) {
  size_t length = 0;
  if (nbos_build_acknowledgements(0xFFFF, nullptr, &length) != 0 || length == 0) {
    return;
  }
  std::vector<char> text(length, '\0');
  size_t room = length;
  if (nbos_build_acknowledgements(0xFFFF, text.data(), &room) == 0) {
    std::fprintf(out, "%s\n", text.data());
  }
}

// The options of the chosen command: the rows' own checks, then IsSet. Returns 0, or the
// check's code with its EX message in the context's error text.
int CheckParsedOptions(const std::vector<int>& rows, const ParseState& state, ToolContext& context,
                       bool& out_all_missing, bool& out_mandatory_missing) {
  out_all_missing = true;
  out_mandatory_missing = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    OptionRecord& row = context.options[rows[i]];
    if (state.descriptors[i].given != 0) {
      out_all_missing = false;
      if (row.type != kOptionYesNo) {
        const int check = CheckOptionValue(row);
        if (check == kCheckLengthOutOfRange) {
          FormatEX003I(context.error_text, sizeof(context.error_text), context.prefix, row.name,
                       row.min_length, row.max_length);
          return check;
        }
        if (check == kCheckEmptyValue) {
          FormatEX001I(context.error_text, sizeof(context.error_text), context.prefix, row.name);
          return check;
        }
        const char* why = nullptr;
        if (CheckOptionText(row, &why) != 0) {
          FormatEX011I(context.error_text, sizeof(context.error_text), context.prefix, row.name,
                       why);
          return kCheckRefusedText;
        }
      }
      row.IsSet = 1;
    } else if (row.mandatory != 0) {
      out_mandatory_missing = true;
    }
  }
  if (!out_all_missing && out_mandatory_missing) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const OptionRecord& row = context.options[rows[i]];
      if (row.mandatory != 0 && state.descriptors[i].given == 0) {
        FormatEX004I(context.error_text, sizeof(context.error_text), context.prefix, row.name);
        return kCheckEmptyValue;
      }
    }
  }
  return 0;
}

bool CommandHasMandatoryOption(const ToolContext& context, int command) {
  for (int i = 0; i < context.option_count; ++i) {
    if (context.options[i].command == command && context.options[i].mandatory != 0) {
      return true;
    }
  }
  return false;
}

// Whether |text| is whole UTF-8 characters: no byte that cannot start or continue one, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool IsUtf8Text(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t left = std::strlen(text); left > 0;) {
    const size_t n = NBGUtf8CharLength(p, left);
    if (n == 0) {
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Whether UTF-8 |text| holds a C0 control, DEL or a C1 control: no vault takes a user name with
// one, so a file written for it would never log on.
bool HoldsControlCharacter(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t left = std::strlen(text); left > 0;) {
    const size_t n = NBGUtf8CharLength(p, left);
    if (n == 0 || *p < 0x20 || *p == 0x7F || NBGUtf8IsC1Control(p, n)) {
      return true;
    }
    p += n;
    left -= n;
  }
  return false;
}

void ReportSyntaxError(const ToolContext& context, const char* text) {
  std::fprintf(context.err, "%s\n", text);
  PrintUsage(context);
}

}  // namespace

bool IsNumericText(const char* text, bool decimals) {
  if (text == nullptr) {
    return false;
  }
  const char* p = text;
  if (*p == '-') {
    ++p;
  }
  bool dot = false;
  for (; *p != '\0'; ++p) {
    if (*p == '.' && decimals && !dot) {
      dot = true;
    } else if (*p < '0' || *p > '9') {
      return false;
    }
  }
  return true;
}

void FormatParseError(int code, const char* value, const char* description, const char* name,
                      const char* min_text, const char* max_text, char* error_text, size_t size) {
  if (error_text == nullptr || size == 0) {
    return;
  }
  const size_t room = size < 1000 ? size : 1000;  // at most 999 characters
  switch (code) {
    case 2:
      std::snprintf(error_text, room, "CLP001S: The option %s is unknown", value);
      break;
    case 3:
      std::snprintf(error_text, room, "CLP002S: Expecting a value for parameter \"%s\" (/%s)",
                    description, name);
      break;
    case 4:
      std::snprintf(error_text, room, "CLP003S: Expecting a value for parameter \"%s\" (/%s)",
                    description, name);
      break;
    case 5:
      std::snprintf(error_text, room, "CLP004S: Value \"%s\" for parameter \"%s\" is too long",
                    value, description);
      break;
    case 6:
      std::snprintf(error_text, room, "CLP005S: Value \"%s\" for parameter \"%s\" is not numeric",
                    value, description);
      break;
    case 7:
      std::snprintf(error_text, room,
                    "CLP006S: Value \"%s\" for parameter \"%s\" should be between %s and %s", value,
                    description, min_text, max_text);
      break;
    case 8:
      std::snprintf(error_text, room,
                    "CLP007S: Internal Error. Min value \"%s\" or Max value \"%s\" for parameter "
                    "\"%s\" are invalid",
                    min_text, max_text, description);
      break;
    case 9:
      if (name != nullptr && name[0] != '\0') {
        std::snprintf(error_text, room, "CLP009S: Mandatory parameter \"%s\" (/%s) is missing",
                      description, name);
      } else {
        std::snprintf(error_text, room, "CLP008S: Mandatory parameter \"%s\" is missing",
                      description);
      }
      break;
    case 10:
      std::snprintf(error_text, room, "CLP010S: Parameter \"%s\" is redundant", value);
      break;
    case 11:
      std::snprintf(error_text, room, "CLP012S: Showing acknowledgement");
      break;
    default:
      std::snprintf(error_text, room, "CLP011S: Internal Error while parsing parameter \"%s\"",
                    value);
      break;
  }
}

int StoreParmValue(ParmDescriptor& parm, const char* text, char* error_text, size_t size) {
  int code = 0;
  const char* min_text = parm.min_text;
  const char* max_text = parm.max_text;
  if ((parm.type == kOptionShort || parm.type == kOptionLong) && !IsNumericText(text, false)) {
    code = 6;
  } else if (parm.type == kOptionReal && !IsNumericText(text, true)) {
    code = 6;
  }
  if (code == 0) {
    switch (parm.type) {
      case kOptionYesNo:
        *static_cast<int*>(parm.target) = 1;
        break;
      case kOptionShort: {
        short value = 0;
        long wide = 0;
        std::sscanf(text, "%hd", &value);
        std::sscanf(text, "%ld", &wide);
        *static_cast<short*>(parm.target) = value;
        if (static_cast<long>(static_cast<uint16_t>(value)) != wide) {
          code = 7;
          if (min_text[0] == '\0' && max_text[0] == '\0') {
            min_text = "1";
            max_text = "65535";
          }
        }
        break;
      }
      case kOptionLong:
        std::sscanf(text, "%ld", static_cast<long*>(parm.target));
        break;
      case kOptionReal:
        std::sscanf(text, "%lg", static_cast<double*>(parm.target));
        break;
      case kOptionString:
      case kOptionSecret: {
        const size_t len = std::strlen(text);
        if (len + 1 > static_cast<size_t>(parm.target_size)) {
          code = 5;
        } else {
          std::memcpy(parm.target, text, len + 1);
        }
        break;
      }
      default:
        break;
    }
  }
  if (code == 0 && (parm.flags & kParmCheckBounds) != 0) {
    bool out_of_range = false;
    if (parm.type == kOptionShort) {
      unsigned short lo = 0, hi = 0;
      std::sscanf(parm.min_text, "%hu", &lo);
      std::sscanf(parm.max_text, "%hu", &hi);
      const auto value = static_cast<uint16_t>(*static_cast<short*>(parm.target));
      out_of_range = value < lo || value > hi;
    } else if (parm.type == kOptionLong) {
      long lo = 0, hi = 0;
      std::sscanf(parm.min_text, "%ld", &lo);
      std::sscanf(parm.max_text, "%ld", &hi);
      const long value = *static_cast<long*>(parm.target);
      out_of_range = value < lo || value > hi;
    } else if (parm.type == kOptionReal) {
      double lo = 0, hi = 0;
      std::sscanf(parm.min_text, "%lg", &lo);
      std::sscanf(parm.max_text, "%lg", &hi);
      const double value = *static_cast<double*>(parm.target);
      out_of_range = value < lo || value > hi;
    }
    if (out_of_range) {
      code = 7;
    }
  }
  if (code != 0) {
    FormatParseError(code, Shown(parm, text), parm.description, parm.name, min_text, max_text,
                     error_text, size);
  }
  return code;
}

bool MatchParmAlias(const ParmDescriptor& parm, const char* word) {
  for (const char* alias : parm.aliases) {
    if (alias[0] == '\0') {
      return false;
    }
    if (strcasecmp(alias, word) == 0) {
      return true;
    }
  }
  return false;
}

int FindParmByName(int count, const ParmDescriptor* descriptors, const char* arg, int& out_index) {
  const char* word = arg[0] != '\0' ? arg + 1 : arg;
  for (int i = 0; i < count; ++i) {
    // A positional parameter has no name to be written after "/".
    if (descriptors[i].name[0] == '\0') {
      continue;
    }
    if (strcasecmp(descriptors[i].name, word) == 0 || MatchParmAlias(descriptors[i], word)) {
      out_index = i;
      return 0;
    }
  }
  return 2;
}

int WalkArguments(ParseState& state, ToolContext& context) {
  for (int i = 1; i < state.arg_count; ++i) {
    if (std::strcmp(state.args[i], "/?") == 0) {
      return 1;
    }
  }
  if (state.arg_count >= 2 && std::strlen(state.args[1]) > 1 &&
      strcasecmp(state.args[1] + 1, "ACKS") == 0) {
    ShowAcknowledgements(context.out);
    FormatParseError(11, "", "", "", "", "", state.error_text, sizeof(state.error_text));
    return 1;
  }
  bool waiting = false;
  ParmDescriptor* waiting_parm = nullptr;
  // Set right after a secret's value: a stray word there is likely the rest of a secret
  // written with a blank, and is not shown in the message.
  bool after_secret = false;
  for (int i = 1; i < state.arg_count; ++i) {
    const char* arg = state.args[i];
    const bool follows_secret = after_secret;
    after_secret = false;
    int index = -1;
    const bool named =
        arg[0] == '/' && FindParmByName(state.descriptor_count, state.descriptors, arg, index) == 0;
    // Local paths begin with "/": while an option waits for its value, a word that names no
    // option and holds a further "/" is that value ("/ExePath /usr/bin/dorix"). A mistyped
    // option word ("/Hostnme") still fails as an unknown option.
    const bool path_value =
        waiting && !named && arg[0] == '/' && std::strchr(arg + 1, '/') != nullptr;
    // A secret may begin with "/" as well: while a secret waits, a word that names no option is
    // its value, so that no message can ever quote it as an unknown option.
    const bool secret_value = waiting && !named && waiting_parm->type == kOptionSecret;
    if (arg[0] == '/' && !path_value && !secret_value) {
      if (CheckExpectedValue(waiting, waiting_parm, state, false) != 0) {
        return 2;
      }
      if (!named) {
        FormatParseError(2, arg, "", "", "", "", state.error_text, sizeof(state.error_text));
        return 2;
      }
      ParmDescriptor& parm = state.descriptors[index];
      if (parm.type == kOptionYesNo) {
        *static_cast<int*>(parm.target) = 1;
        parm.given = 1;
      } else {
        waiting_parm = &parm;
        waiting = true;
        if ((parm.flags & kParmValueOptional) != 0) {
          parm.given = 1;
        }
      }
    } else if (waiting) {
      if (StoreParmValue(*waiting_parm, arg, state.error_text, sizeof(state.error_text)) != 0) {
        return 2;
      }
      waiting_parm->given = 1;
      waiting = false;
      after_secret = waiting_parm->type == kOptionSecret;
    } else {
      if (NextPositionalParm(state, follows_secret ? "****" : arg, index) != 0) {
        return 2;
      }
      if (StoreParmValue(state.descriptors[index], arg, state.error_text,
                         sizeof(state.error_text)) != 0) {
        return 2;
      }
      state.descriptors[index].given = 1;
      state.command_position = i;
    }
  }
  if (CheckExpectedValue(waiting, waiting_parm, state, true) != 0) {
    return 2;
  }
  return CheckMandatoryParms(state) == 0 ? 0 : 2;
}

int FindCommand(const ToolContext& context, const char* name) {
  if (context.commands == nullptr || name == nullptr) {
    return -1;
  }
  for (int i = 0; i < context.command_count; ++i) {
    if (strncasecmp(context.commands[i].name, name, kCommandTextSize - 1) == 0) {
      return context.commands[i].index;
    }
  }
  return -1;
}

void TrimInput(char* text) {
  size_t len = std::strlen(text);
  if (len > 0 && text[len - 1] == '\n') {
    text[--len] = '\0';
    if (len > 0 && text[len - 1] == '\r') {
      text[--len] = '\0';
    }
  }
  size_t start = 0;
  while (text[start] == ' ' || text[start] == '\t') {
    ++start;
  }
  if (start > 0) {
    std::memmove(text, text + start, len - start + 1);
    explicit_bzero(text + len - start + 1, start);
  }
}

int CheckOptionValue(OptionRecord& row) {
  TrimInput(row.value);
  const int len = static_cast<int>(std::strlen(row.value));
  if (len == 0) {
    return kCheckEmptyValue;
  }
  if (len < row.min_length || len > row.max_length) {
    return kCheckLengthOutOfRange;
  }
  if (row.type == kOptionYesNo && strcasecmp(row.value, "yes") != 0 &&
      strcasecmp(row.value, "no") != 0) {
    return kCheckNotYesNo;
  }
  return 0;
}

int CheckOptionText(const OptionRecord& row, const char** out_why) {
  const char* why = nullptr;
  if (std::strcmp(row.name, "Username") == 0 || std::strcmp(row.name, "ProxyUser") == 0) {
    if (!IsUtf8Text(row.value)) {
      why = "is not UTF-8 text";
    } else if (std::strpbrk(row.value, "\r\n") != nullptr) {
      why = "mustn't contain a line break";
    } else if (HoldsControlCharacter(row.value)) {
      why = "mustn't contain a control character";
    } else if (std::strchr(row.value, '"') != nullptr) {
      why = "mustn't contain a double quote";
    } else if (std::strchr(row.value, ',') != nullptr) {
      why = "mustn't contain commas";
    } else if (std::strcmp(row.name, "Username") == 0 &&
               NBGBlankAtAnEnd(row.value, std::strlen(row.value))) {
      // A vault user name prints as the name without it, and no vault takes it (ADDUSER does
      // not): a file that says it is another user's.
      why = "mustn't begin or end with a blank";
    } else if (std::strcmp(row.name, "Username") == 0 &&
               !NBGFirstFormatCharacter(row.value, std::strlen(row.value)).empty()) {
      why = "mustn't contain a format character (a zero-width space, a byte-order mark), which "
            "prints as nothing";
    }
  } else if (row.type == kOptionSecret && !IsUtf8Text(row.value)) {
    // A secret goes into the file as Unicode text, where a byte that is not UTF-8 has no
    // character: the file would log on with another password than the one given, or none.
    why = "is not UTF-8 text";
  }
  if (out_why != nullptr) {
    *out_why = why;
  }
  return why != nullptr ? kCheckRefusedText : 0;
}

void PrintUsage(const ToolContext& context) {
  std::fprintf(context.out,
               "Usage: %s <command> [command parameters]\n"
               "       If no command parameter is specified, you will be prompted for input.\n",
               context.program_text);
}

void PrintHelp(const ToolContext& context) {
  std::fprintf(context.out, "%s commands:\n", context.program_text);
  for (int i = 0; i < context.command_count; ++i) {
    std::fprintf(context.out, "%-15s - %s\n", context.commands[i].name,
                 context.commands[i].description);
  }
  std::fprintf(context.out, "\nOption preceded with '*' is mandatory\n");
  for (int c = 0; c < context.command_count; ++c) {
    bool first = true;
    for (int i = 0; i < context.option_count; ++i) {
      const OptionRecord& row = context.options[i];
      if (row.command != context.commands[c].index) {
        continue;
      }
      if (first) {
        std::fprintf(context.out, "\"%s\" command options:\n", context.commands[c].name);
        first = false;
      }
      std::fprintf(context.out, row.mandatory != 0 ? "* %c%-15s - %s\n" : "  %c%-15s - %s\n", '/',
                   row.name, row.description);
    }
  }
}

int ParseCommandLine(int arg_count, char** args, ToolContext& context) {
  if (context.options == nullptr || context.commands == nullptr) {
    return -1;
  }
  char command[kCommandTextSize] = {};
  ParseState first{};
  std::vector<ParmDescriptor> first_parms;
  std::vector<int> scratch;
  try {
    first_parms.resize(static_cast<size_t>(context.option_count) + 1);
    scratch.resize(static_cast<size_t>(context.option_count) + 1);
  } catch (const std::bad_alloc&) {
    CopyCut(context.error_text, sizeof(context.error_text), kMemoryFailure);
    return -1;
  }
  ParmDescriptor& command_parm = first_parms[0];
  command_parm = ParmDescriptor{};
  command_parm.type = kOptionString;
  command_parm.target = command;
  command_parm.target_size = static_cast<int>(sizeof(command));
  char description[kCommandTextSize + 16];
  std::snprintf(description, sizeof(description), "%s command", context.program_text);
  CopyCut(command_parm.description, sizeof(command_parm.description), description);
  command_parm.flags = kParmMandatory;
  for (int i = 0; i < context.option_count; ++i) {
    first_parms[static_cast<size_t>(i) + 1] = OptionDescriptor(context.options[i], scratch[i]);
  }
  first.arg_count = arg_count;
  first.args = args;
  first.descriptor_count = static_cast<int>(first_parms.size());
  first.descriptors = first_parms.data();
  first.command_position = -1;

  const int walked = WalkArguments(first, context);
  if (walked == 1) {
    PrintUsage(context);
    PrintHelp(context);
    return kParseStopped;
  }
  bool from_default = false;
  if (walked == 2) {
    if (command_parm.given == 0) {
      if (context.default_command[0] == '\0') {
        std::fprintf(context.err, "CLP008S: Mandatory parameter \"%s\" is missing.\n",
                     command_parm.description);
        PrintUsage(context);
        return kParseSyntaxError;
      }
      CopyCut(command, sizeof(command), context.default_command);
      from_default = true;
    } else {
      context.command_index = FindCommand(context, command);
      if (context.command_index < 0) {
        char text[kContextErrorSize];
        FormatEX002E(text, sizeof(text), context.prefix, command);
        std::fputs(text, context.err);
        PrintUsage(context);
      } else {
        ReportSyntaxError(context, first.error_text);
      }
      return kParseSyntaxError;
    }
  }
  context.command_index = FindCommand(context, command);
  if (context.command_index < 0) {
    FormatEX002E(context.error_text, sizeof(context.error_text), context.prefix, command);
    return kParseUnknownCommand;
  }

  // Second pass: the chosen command's options, against the arguments without the command word.
  std::vector<int> rows;
  std::vector<ParmDescriptor> parms;
  std::vector<char*> second_args;
  try {
    for (int i = 0; i < context.option_count; ++i) {
      if (context.options[i].command == context.command_index) {
        rows.push_back(i);
      }
    }
    parms.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      parms[i] = OptionDescriptor(context.options[rows[i]], scratch[i]);
    }
    for (int i = 0; i < arg_count; ++i) {
      if (from_default || i != first.command_position) {
        second_args.push_back(args[i]);
      }
    }
  } catch (const std::bad_alloc&) {
    CopyCut(context.error_text, sizeof(context.error_text), kMemoryFailure);
    return -1;
  }
  ParseState second{};
  second.arg_count = static_cast<int>(second_args.size());
  second.args = second_args.data();
  second.descriptor_count = static_cast<int>(parms.size());
  second.descriptors = parms.data();
  second.command_position = -1;
  const int walked_again = WalkArguments(second, context);
  if (walked_again == 1) {
    PrintUsage(context);
    PrintHelp(context);
    return kParseStopped;
  }
  if (walked_again == 2) {
    ReportSyntaxError(context, second.error_text);
    return kParseSyntaxError;
  }
  bool all_missing = true;
  bool mandatory_missing = false;
  const int checked = CheckParsedOptions(rows, second, context, all_missing, mandatory_missing);
  if (checked == 0 && all_missing && CommandHasMandatoryOption(context, context.command_index)) {
    // Answers that cannot be had (the input ended), and a refused answer that did not come
    // from a terminal, fail the run instead of leaving mandatory values empty or shifted.
    const int prompted = PromptForOptions(context);
    if (prompted != 0) {
      return prompted;
    }
  }
  return checked;
}
