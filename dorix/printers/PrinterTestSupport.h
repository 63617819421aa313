#pragma once
// Helpers of the printer tests (test-only; never include from library code).
//
//   printers_test::Statement statement("SAFESLIST", {"NAME", "SIZE"}, {.enclose = true});
//   PrintableSNBGSafesList printer(list, statement.command_name(), statement.entry(),
//                                  statement.context());
//   printers_test::ScopedTimeZone utc("UTC0");   // the local time of the time texts

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dorix/CommandTable.h"
#include "dorix/ExecutionContext.h"
#include "dorix/OutputNameList.h"
#include "dorix/ParameterBlock.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace printers_test {

// A command "TESTCOMMAND" with one slot per (output, member, display type), for the printers
// that no command of the table uses.
struct SlotRow {
  const char* output;
  const char* member;
  int display_type;
};
inline std::unique_ptr<CommandTableEntry> EntryWith(std::initializer_list<SlotRow> slots) {
  auto entry = std::make_unique<CommandTableEntry>();
  std::strcpy(entry->name, "TESTCOMMAND");
  for (const SlotRow& slot : slots) {
    auto& out = entry->outputs[entry->output_count++];
    std::strcpy(out.output_name, slot.output);
    std::strcpy(out.member_name, slot.member);
    out.display_type = slot.display_type;
  }
  return entry;
}

inline void StartUnicodeLayer() {
  if (!SNBGI18NGlobal::IsStarted()) {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
  }
}

// Sets TZ (a POSIX zone such as "UTC0" or "EST5", which needs no zone files) while it lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) {
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

struct Flags {
  bool all = false;  // "ALL": every output of the command, behind the names listed
  bool enclose = false;
  bool oem = false;
  bool raw = false;
};

// A statement as the session server hands it to an executor: the command's entry of the real
// command table, the requested output names in order, the flags and the parameters.
class Statement {
 public:
  Statement(const char* command, std::initializer_list<const char*> outputs, Flags flags = {})
      : parameters_(std::make_unique<ParameterBlock>()) {
    const int index = find_command(command);
    EXPECT_GE(index, 0) << command;
    context_.command_index = index;
    for (const char* name : outputs) {
      EXPECT_TRUE(add_output_name(outputs_, name)) << name;
    }
    if (flags.all) {
      EXPECT_TRUE(expand_all_outputs(outputs_, entry()));
    }
    context_.outputs = &outputs_;
    context_.parameters = parameters_.get();
    context_.enclose = flags.enclose ? 1 : 0;
    context_.oem = flags.oem ? 1 : 0;
    context_.raw = flags.raw ? 1 : 0;
  }

  // The context points into the statement: it stays where it was made.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Adds parameter |name| with text |value|, as the parser does before validation.
  void AddParameter(const char* name, const std::string& value) {
    EXPECT_EQ(add_parameter(*parameters_, name, value.c_str(), static_cast<uint32_t>(value.size()),
                            false),
              AddParameterResult::kAdded);
  }

  const CommandTableEntry& entry() const { return kCommandTable[context_.command_index]; }
  std::string command_name() const { return entry().name; }
  const ExecutionContext& context() const { return context_; }

 private:
  std::unique_ptr<ParameterBlock> parameters_;  // 16 KB and more: kept off the stack
  OutputNameList outputs_;
  ExecutionContext context_;
};

}  // namespace printers_test
