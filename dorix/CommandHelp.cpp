#include "dorix/CommandHelp.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace {

// Lines of the output-name list are wrapped before this width.
constexpr size_t kHelpWidth = 100;

const char* TypeWord(const CommandParamDef& param_def) {
  switch (param_def.type) {
    case ParameterType::kString:
      return "<string>";
    case ParameterType::kInt:
      return "<integer>";
    case ParameterType::kInt64:
      return "<64-bit integer>";
    case ParameterType::kYesNo:
      return "<YES|NO>";
    case ParameterType::kDate:
      return "<dd/mm/yyyy>";
    case ParameterType::kEnum:
      return "";  // the words themselves are written
  }
  return "";
}

// A word that may be quoted in a message: letters, digits and "_" (as a command word is), short
// enough to be one, and not the name of a secret parameter.
bool IsQuotableWord(const char* word) {
  char upper[kMaxParameterNameLength + 2] = {};
  size_t n = 0;
  for (; word[n] != '\0'; ++n) {
    const auto c = static_cast<unsigned char>(word[n]);
    if (n > static_cast<size_t>(kMaxParameterNameLength) || !(std::isalnum(c) || c == '_')) {
      return false;
    }
    upper[n] = static_cast<char>(std::toupper(c));
  }
  return n > 0 && !is_secret_parameter_name(upper);
}

}  // namespace

bool is_help_word(const char* word) {
  std::string text = word;
  if (!text.empty() && text.back() == ';') {
    text.pop_back();
  }
  return text == "?" || text == "/?" || text == "-h" || text == "--help" ||
         strcasecmp(text.c_str(), "help") == 0;
}

bool is_version_word(const char* word) {
  return std::strcmp(word, "--version") == 0 || std::strcmp(word, "-v") == 0;
}

std::string command_help_text(const CommandTableEntry& entry) {
  std::string text = entry.name;
  for (int i = 0; i < entry.param_count; ++i) {
    const CommandParamDef& param_def = entry.params[i];
    std::string param = std::string(param_def.name) + "=";
    if (param_def.type == ParameterType::kEnum) {
      param +=
          std::string("<") + (param_def.enum_words == nullptr ? "" : param_def.enum_words) + ">";
    } else {
      param += TypeWord(param_def);
    }
    if (!param_def.mandatory) {
      if (param_def.default_value != nullptr) {
        param += std::string(" (default ") +
                 (*param_def.default_value == '\0' ? "\"\"" : param_def.default_value) + ")";
      }
      param = "[" + param + "]";
    }
    text += "\n    " + param;
  }
  if (entry.output_count > 0) {
    // "ALL" only first; the flags anywhere in the clause.
    text += "\n    [OUTPUT ([ALL,] name, ... [, ENCLOSE] [, RAW] [, OEM])]";
    std::string line = "        names:";
    for (int i = 0; i < entry.output_count; ++i) {
      const std::string name = entry.outputs[i].output_name;
      if (line.size() + 1 + name.size() > kHelpWidth) {
        text += "\n" + line;
        line = "              ";
      }
      line += " " + name;
    }
    text += "\n" + line;
  }
  text += "\n    ;\n";
  return text;
}

std::string all_commands_help_text() {
  std::string text =
      "Usage: dorix <command> [NAME=value ...] [OUTPUT (name, ...)] ;\n"
      "       dorix <command> ?    prints the syntax of one command\n\n";
  for (int i = 0; i < kCommandCount; ++i) {
    text += command_help_text(kCommandTable[i]) + "\n";
  }
  return text;
}

bool handle_help_request(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                         int* out_status) {
  *out_status = 0;
  if (argc == 0 || (argc == 1 && is_help_word(argv[0]))) {
    std::fputs(all_commands_help_text().c_str(), out);
    return true;
  }
  if (argc == 2 && (is_help_word(argv[1]) || is_help_word(argv[0]))) {
    const char* word = is_help_word(argv[1]) ? argv[0] : argv[1];
    const int position = is_help_word(argv[1]) ? 1 : 2;
    const int index = find_command(word);
    if (index < 0) {
      // Only a plain word is quoted: "PASSWORD=s3cret ?" must not print the password.
      if (IsQuotableWord(word)) {
        std::fprintf(err, "Unknown command %s. Run dorix ? for the list of commands.\n", word);
      } else {
        std::fprintf(err,
                     "Unknown command in argument %d. Run dorix ? for the list of commands.\n",
                     position);
      }
      *out_status = -1;
      return true;
    }
    std::fputs(command_help_text(kCommandTable[index]).c_str(), out);
    return true;
  }
  return false;
}
