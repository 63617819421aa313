// Test helpers of quillsetlib: a tool context over fresh option and command tables whose
// output goes to memory, and a console that answers from a list of lines.
#ifndef QUILLSET_QUILLSETTESTSUPPORT_H_
#define QUILLSET_QUILLSETTESTSUPPORT_H_

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "quillset/ModeHandlers.h"
#include "quillset/OptionPrompter.h"
#include "quillset/QuillsetTool.h"
#include "quillset/ToolContext.h"

// Collects what a FILE* receives.
class CapturedStream {
 public:
  CapturedStream() : file_(open_memstream(&data_, &size_)) {}
  ~CapturedStream() {
    std::fclose(file_);
    std::free(data_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(data_ != nullptr ? data_ : "", size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

// Answers each read with the next line; kEnd once they are used up. Records which reads were
// secret.
class ScriptedConsole : public ConsoleInput {
 public:
  explicit ScriptedConsole(std::vector<std::string> lines = {})
      : lines_(lines.begin(), lines.end()) {}
  void DiscardTypedAhead() override { ++discards; }
  int ReadLine(char* out, size_t size) override { return Next(out, size, false); }
  int ReadSecret(FILE* shown_on, const char* prompt, char* out, size_t size) override {
    std::fputs(prompt, shown_on);
    return Next(out, size, true);
  }
  bool IsTerminal() const override { return terminal; }

  int discards = 0;
  std::vector<bool> secret_reads;
  int cancel_at = -1;  // the read (from 0) that answers Ctrl-C
  bool terminal = true;  // false: the answers come from a pipe

 private:
  int Next(char* out, size_t size, bool secret) {
    const int read = static_cast<int>(secret_reads.size());
    secret_reads.push_back(secret);
    out[0] = '\0';
    if (read == cancel_at) {
      return kCancelled;
    }
    if (lines_.empty()) {
      return kEnd;
    }
    const std::string line = lines_.front();
    lines_.pop_front();
    if (line.size() + 1 > size) {
      return kTooLong;
    }
    std::memcpy(out, line.c_str(), line.size() + 1);
    return kLine;
  }
  std::deque<std::string> lines_;
};

// A context over fresh tables, printing into memory.
struct ToolFixture {
  ToolFixture() {
    BuildOptionTable(options);
    BuildCommandTable(commands);
    FillToolContext(context, options, commands, &file_name_ptr, out.file(), err.file(), &console);
  }
  OptionRecord& Row(int id) { return options[FindOptionRecord(context, id)]; }

  OptionRecord options[kOptionCount];
  CommandRecord commands[kCommandCount];
  char file_name[64] = "/tmp/quillset-test.cred";
  char* file_name_ptr = file_name;
  CapturedStream out, err;
  ScriptedConsole console;
  ToolContext context{};
};

// Writable copies of argument texts, as a program receives them.
class ArgList {
 public:
  explicit ArgList(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
      storage_.emplace_back(arg.begin(), arg.end());
      storage_.back().push_back('\0');
    }
    for (auto& text : storage_) {
      pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }
  // Whether every byte of every argument is zero.
  bool AllZero() const {
    for (const auto& text : storage_) {
      for (char c : text) {
        if (c != '\0') {
          return false;
        }
      }
    }
    return true;
  }

 private:
  std::vector<std::vector<char>> storage_;
  std::vector<char*> pointers_;
};

#endif  // QUILLSET_QUILLSETTESTSUPPORT_H_
