// Asking for a mode's options on the console, and the console input it reads from.
//
//   ProcessConsole console;          // standard input of the process
//   context.input = &console;
//   const int rc = PromptForOptions(context);   // 0, or 11 with QSTEX008E in error_text
//
// Every option of the chosen mode is asked for in table order, with its current value as the
// default in brackets (never for a secret); a refused answer leaves that default, so that Enter
// then takes it. A secret is read without echo on a terminal. When
// the input ends, options that may stay as they are keep their values; a value that cannot be
// had ends the prompting with a failure instead of asking again without end. A refused answer
// is asked again only on a terminal, where the question is seen and typed-ahead lines are
// dropped; answers given ahead (a pipe, a file) are taken in order, so there a refused answer
// ends the prompting, lest the next line (perhaps a secret) be taken for the refused option.
#ifndef QUILLSET_OPTIONPROMPTER_H_
#define QUILLSET_OPTIONPROMPTER_H_

#include <cstddef>
#include <cstdio>

#include "quillset/ToolContext.h"

class ConsoleInput {
 public:
  enum Result : int {
    kLine = 0,        // a line was read (its line break removed)
    kTooLong = 1,     // the line did not fit; it was read to its end and thrown away
    kZeroByte = 2,    // the line held a zero byte; it was read to its end and thrown away
    kControlKey = 3,  // a secret typed with a control key other than the editing keys
    kNotUtf8 = 4,     // a secret typed with bytes that are no UTF-8 character
    kEnd = -1,        // the input ended before a line began
    kCancelled = -2,  // Ctrl-C at a secret
  };
  virtual ~ConsoleInput() = default;
  // Throws away what was typed before the prompt was shown.
  virtual void DiscardTypedAhead() = 0;
  // One line into |out| (|size| bytes, zero-terminated).
  virtual int ReadLine(char* out, size_t size) = 0;
  // One line that is not shown while it is typed, after |prompt| is written to |shown_on|: on a
  // terminal once its echo is off, so that an answer typed as the prompt appears is not shown.
  virtual int ReadSecret(std::FILE* shown_on, const char* prompt, char* out, size_t size) = 0;
  // Whether the answers are typed at a terminal as each question is shown.
  virtual bool IsTerminal() const = 0;
};

// The process's standard input. On a terminal, typed-ahead input is discarded before each
// answer and a secret is read with the masked console reader ("*" per character); from a pipe
// or file every byte is kept, so answers given ahead are read in order.
class ProcessConsole : public ConsoleInput {
 public:
  void DiscardTypedAhead() override;
  int ReadLine(char* out, size_t size) override;
  int ReadSecret(std::FILE* shown_on, const char* prompt, char* out, size_t size) override;
  bool IsTerminal() const override;
};

// Asks for every option of context.command_index. Returns 0; kCheckEmptyValue (11) with
// QSTEX008E in the context's error text when the input ended or was cancelled while a value
// was needed; or, when the input is not a terminal, the check's code (10, 11 or 12) with the
// refusal's message and QSTEX009E in the error text (kCheckHoldsZeroByte for an answer with a
// zero byte, where its value would end; kCheckRefusedText for one that CheckOptionText
// refuses).
int PromptForOptions(ToolContext& context);

#endif  // QUILLSET_OPTIONPROMPTER_H_
