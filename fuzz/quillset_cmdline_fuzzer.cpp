// Fuzzes quillset's command line: ParseCommandLine over the arguments (file name, mode word,
// "/Option value" pairs and switches), with the console answering from the input when a mode
// asks for its options.
//
// Property: a command line that parses, written again (the file name, the mode word, then
// "/Name value" for each option given and "/Name" for each switch that is on), parses to the
// same mode and the same option values. Values that begin with "/" are left out of this check:
// such a value is taken as an option name when it names one. So are values that still end with
// a line break: a value loses one line break at its end each time it is checked ("b\n\n" is
// kept as "b\n", which given again is kept as "b").
//
// Input: the arguments separated by zero bytes; after a byte 0x01, the console's answers, one a
// line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "quillset/CommandLineParser.h"
#include "quillset/QuillsetTestSupport.h"

namespace {

// The mode and the values of its options, as one text.
std::string Describe(const ToolFixture& tool) {
  std::string out = "mode " + std::to_string(tool.context.command_index) + "\n";
  for (const OptionRecord& row : tool.options) {
    if (row.command == tool.context.command_index && row.IsSet == 1) {
      out += std::string(row.name) + "=<" + (row.type == kOptionYesNo ? "on" : row.value) + ">\n";
    }
  }
  return out;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\x01');
  std::vector<std::string> args = fuzzinput::SplitAtZeros(input.substr(0, split));
  if (args.empty()) {
    return 0;
  }
  ToolFixture tool;
  tool.console = ScriptedConsole(
      split == std::string_view::npos ? std::vector<std::string>() : Lines(input.substr(split + 1)));
  ArgList list(args);
  if (ParseCommandLine(list.argc(), list.argv(), tool.context) != 0) {
    return 0;
  }
  FUZZ_CHECK(tool.context.command_index >= 0 && tool.context.command_index < kCommandCount);
  const std::string before = Describe(tool);

  std::vector<std::string> again_args = {args[0], tool.commands[tool.context.command_index].name};
  for (const OptionRecord& row : tool.options) {
    if (row.command != tool.context.command_index || row.IsSet != 1) {
      continue;
    }
    again_args.push_back(std::string("/") + row.name);
    if (row.type != kOptionYesNo) {
      const size_t length = std::strlen(row.value);
      if (row.value[0] == '/' || length == 0 || row.value[length - 1] == '\n') {
        return 0;
      }
      again_args.emplace_back(row.value);
    }
  }
  ToolFixture again;
  ArgList again_list(again_args);
  FUZZ_CHECK(ParseCommandLine(again_list.argc(), again_list.argv(), again.context) == 0);
  FUZZ_CHECK(Describe(again) == before);
  return 0;
}
