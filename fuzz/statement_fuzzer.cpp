// Fuzzes the command language: a statement from the program's arguments (parse_argv_statement,
// then validate_statement against the command table) and the statements of a script's text
// (parse_script_text).
//
// Property: a statement that parses, written again (arguments: the command word, NAME="value"
// for each parameter, the output clause, ";"; script: the same with doubled quotes inside a
// value), parses to the same statement: command word, parameters in order with their values and
// secret marks, output names and flags.
//
// Input: a byte of settings (bit 0: script text, else arguments), then the arguments separated
// by zero bytes, or the script's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dorix/StatementDispatch.h"
#include "dorix/StatementParser.h"
#include "fuzz/FuzzInput.h"

namespace {

// The statement as one text that two parses must agree on.
std::string Describe(const ParsedStatement& s) {
  std::string out = std::string("command=") + s.command + "\n";
  for (int i = 0; i < s.parameters.count; ++i) {
    const StatementParameter& p = s.parameters.params[i];
    out += std::string(p.name) + (p.secret != 0 ? " (secret)" : "") + "=<" +
           std::string(s.parameters.text + p.text_offset, p.text_len) + ">\n";
  }
  for (int i = 0; i < s.outputs.count; ++i) {
    out += std::string("output ") + s.outputs.names[i] + "\n";
  }
  out += std::string("flags ") + (s.flags.all ? "A" : "") + (s.flags.enclose ? "E" : "") +
         (s.flags.oem ? "O" : "") + (s.flags.raw ? "R" : "") + "\n";
  return out;
}

std::string OutputClause(const ParsedStatement& s) {
  std::vector<std::string> words;
  if (s.flags.all) {
    words.emplace_back("ALL");
  }
  for (int i = 0; i < s.outputs.count; ++i) {
    words.emplace_back(s.outputs.names[i]);
  }
  if (s.flags.enclose) {
    words.emplace_back("ENCLOSE");
  }
  if (s.flags.oem) {
    words.emplace_back("OEM");
  }
  if (s.flags.raw) {
    words.emplace_back("RAW");
  }
  if (words.empty()) {
    return "";
  }
  std::string clause = "OUTPUT (";
  for (size_t i = 0; i < words.size(); ++i) {
    clause += (i == 0 ? "" : ", ") + words[i];
  }
  return clause + ")";
}

std::vector<std::string> AsArguments(const ParsedStatement& s) {
  std::vector<std::string> args = {s.command};
  for (int i = 0; i < s.parameters.count; ++i) {
    const StatementParameter& p = s.parameters.params[i];
    args.push_back(std::string(p.name) + "=\"" +
                   std::string(s.parameters.text + p.text_offset, p.text_len) + "\"");
  }
  const std::string clause = OutputClause(s);
  if (!clause.empty()) {
    args.push_back(clause);
  }
  args.emplace_back(";");
  return args;
}

std::string AsScript(const ParsedStatement& s) {
  std::string text = s.command;
  for (int i = 0; i < s.parameters.count; ++i) {
    const StatementParameter& p = s.parameters.params[i];
    text += std::string(" ") + p.name + "=\"";
    for (uint32_t k = 0; k < p.text_len; ++k) {
      const char c = s.parameters.text[p.text_offset + k];
      text += c;
      if (c == '"') {
        text += '"';
      }
    }
    text += "\"";
  }
  const std::string clause = OutputClause(s);
  return text + (clause.empty() ? "" : " " + clause) + ";\n";
}

int ParseArguments(const std::vector<std::string>& args, ParsedStatement* out) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  std::string error;
  return parse_argv_statement(static_cast<int>(argv.size()), argv.data(), out, &error);
}

void CheckArguments(std::string_view input) {
  ParsedStatement statement;
  if (ParseArguments(fuzzinput::SplitAtZeros(input), &statement) != 0) {
    return;
  }
  const std::string before = Describe(statement);
  ParsedStatement again;
  FUZZ_CHECK(ParseArguments(AsArguments(statement), &again) == 0);
  FUZZ_CHECK(Describe(again) == before);
  // The check against the command table reads what the parser left.
  std::string error;
  (void)validate_statement(&statement, &error);
}

void CheckScript(std::string_view input) {
  std::string rewritten;
  std::vector<std::string> seen;
  std::string error;
  (void)parse_script_text(input.data(), input.size(),
                          [&](ParsedStatement& statement, int /*line*/) {
                            seen.push_back(Describe(statement));
                            rewritten += AsScript(statement);
                            return 0;
                          },
                          &error);
  std::vector<std::string> again;
  FUZZ_CHECK(parse_script_text(rewritten.data(), rewritten.size(),
                               [&](ParsedStatement& statement, int /*line*/) {
                                 again.push_back(Describe(statement));
                                 return 0;
                               },
                               &error) == 0);
  FUZZ_CHECK(again == seen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t settings = in.Byte();
  if ((settings & 1) != 0) {
    CheckScript(in.RestText());
  } else {
    CheckArguments(in.RestText());
  }
  return 0;
}
