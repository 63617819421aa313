#include "quillset/OptionPrompter.h"

#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/nbos_process.h"
#include "quillset/CommandLineParser.h"
#include "quillset/FrontEndMessages.h"
#include "quillset/QuillsetText.h"

namespace {

// Reads one byte of standard input; -1 at the end or on an error. Unbuffered, so that the
// masked reader, which reads the descriptor itself, sees every byte after a line.
int ReadByte() {
  unsigned char c = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got == 1) {
      return c;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    return -1;
  }
}

// Shows a row's question and reads its answer; the result of the input. A secret's question is
// shown by the secret's reader, once what is typed is no longer echoed.
int AskAndRead(const ToolContext& context, const OptionRecord& row, char* line, size_t size) {
  if (row.type == kOptionSecret) {
    const std::string prompt = std::string(row.description) + " ==> ";
    return context.input->ReadSecret(context.out, prompt.c_str(), line, size);
  }
  const char* shown =
      row.value[0] != '\0' ? row.value : (row.mandatory != 0 ? "mandatory" : "optional");
  if (row.type == kOptionString) {
    std::fprintf(context.out, "%s [%s] ==> ", row.description, shown);
  } else {
    std::fprintf(context.out, "%s (yes/no) [%s] ==> ", row.description, shown);
  }
  std::fflush(context.out);
  return context.input->ReadLine(line, size);
}

void AcceptAnswer(OptionRecord& row, bool typed) {
  if (row.type == kOptionYesNo) {
    if (strcasecmp(row.value, "yes") == 0) {
      row.IsSet = 1;
    }
  } else if (typed) {
    row.IsSet = 1;
  }
}

void PrintMessage(const ToolContext& context, const char* text) {
  std::fputs(text, context.out);
  std::fflush(context.out);
}

}  // namespace

void ProcessConsole::DiscardTypedAhead() {
  if (::isatty(STDIN_FILENO) == 1) {
    ::tcflush(STDIN_FILENO, TCIFLUSH);
  }
}

int ProcessConsole::ReadLine(char* out, size_t size) {
  size_t len = 0;
  bool too_long = false;
  bool zero_byte = false;
  int c = ReadByte();
  if (c < 0) {
    out[0] = '\0';
    return kEnd;
  }
  for (; c >= 0 && c != '\n'; c = ReadByte()) {
    zero_byte = zero_byte || c == 0;
    if (len + 1 < size) {
      out[len++] = static_cast<char>(c);
    } else {
      too_long = true;
    }
  }
  if (len > 0 && out[len - 1] == '\r') {
    --len;
  }
  out[len] = '\0';
  if (too_long || zero_byte) {
    explicit_bzero(out, size);
    return too_long ? kTooLong : kZeroByte;
  }
  return kLine;
}

bool ProcessConsole::IsTerminal() const { return ::isatty(STDIN_FILENO) == 1; }

int ProcessConsole::ReadSecret(std::FILE* shown_on, const char* prompt, char* out, size_t size) {
  if (::isatty(STDIN_FILENO) != 1) {
    // Nothing is shown on a pipe: read the line as it is, every character kept.
    std::fputs(prompt, shown_on);
    std::fflush(shown_on);
    return ReadLine(out, size);
  }
  switch (nbos_prompt_password(shown_on, prompt, out, size)) {
    case 0:
      return kLine;
    case -2:
      return kCancelled;
    case NBOS_PASSWORD_HOLDS_NUL:
      return kZeroByte;
    case NBOS_PASSWORD_TOO_LONG:
      return kTooLong;
    case NBOS_PASSWORD_HOLDS_CONTROL:
      return kControlKey;
    case NBOS_PASSWORD_NOT_UTF8:
      return kNotUtf8;
    default:
      return kEnd;
  }
}

int PromptForOptions(ToolContext& context) {
  bool ended = false;
  for (int i = 0; i < context.option_count; ++i) {
    OptionRecord& row = context.options[i];
    if (row.command != context.command_index) {
      continue;
    }
    for (;;) {
      char line[kOptionValueSize] = {};
      int got = ConsoleInput::kEnd;
      if (!ended) {
        // What was typed before the question is dropped; an answer to a question that is
        // already shown is never lost.
        context.input->DiscardTypedAhead();
        got = AskAndRead(context, row, line, sizeof(line));
        if (row.type == kOptionSecret || got == ConsoleInput::kEnd) {
          PrintMessage(context, "\n");
        }
      }
      if (got == ConsoleInput::kCancelled) {
        explicit_bzero(line, sizeof(line));
        FormatEX008E(context.error_text, sizeof(context.error_text), context.prefix, row.name);
        return kCheckEmptyValue;
      }
      ended = ended || got == ConsoleInput::kEnd;
      bool typed = false;
      // The value the prompt showed: a refused answer leaves it, so that Enter takes it.
      char shown[kOptionValueSize];
      std::memcpy(shown, row.value, sizeof(shown));
      if (got == ConsoleInput::kLine) {
        TrimInput(line);
        if (line[0] != '\0') {
          explicit_bzero(row.value, sizeof(row.value));
          std::memcpy(row.value, line, std::strlen(line) + 1);
          typed = true;
        }
      }
      explicit_bzero(line, sizeof(line));
      const char* why = nullptr;
      int check = got == ConsoleInput::kTooLong      ? kCheckLengthOutOfRange
                  : got == ConsoleInput::kZeroByte   ? kCheckHoldsZeroByte
                  : got == ConsoleInput::kControlKey ? kCheckRefusedText
                  : got == ConsoleInput::kNotUtf8    ? kCheckRefusedText
                                                     : CheckOptionValue(row);
      if (got == ConsoleInput::kControlKey) {
        why = "holds a control key, which is no character of a value";
      } else if (got == ConsoleInput::kNotUtf8) {
        why = "is not UTF-8 text";
      } else if (check == 0) {
        check = CheckOptionText(row, &why);
      }
      if (check != 0 && typed) {
        std::memcpy(row.value, shown, sizeof(shown));
      }
      explicit_bzero(shown, sizeof(shown));
      if (ended) {
        // Nothing more can be read: keep what may stay, fail on what cannot.
        if (check == 0 || (check == kCheckEmptyValue && row.mandatory == 0)) {
          AcceptAnswer(row, false);
          break;
        }
        FormatEX008E(context.error_text, sizeof(context.error_text), context.prefix, row.name);
        return kCheckEmptyValue;
      }
      if (check == 0) {
        AcceptAnswer(row, typed);
        break;
      }
      if (check == kCheckEmptyValue && row.mandatory == 0) {
        break;
      }
      char message[kContextErrorSize];
      if (check == kCheckLengthOutOfRange) {
        FormatEX003I(message, sizeof(message), context.prefix, row.name, row.min_length,
                     row.max_length);
      } else if (check == kCheckEmptyValue) {
        FormatEX005I(message, sizeof(message), context.prefix, row.name);
      } else if (check == kCheckHoldsZeroByte) {
        FormatEX010I(message, sizeof(message), context.prefix, row.name);
      } else if (check == kCheckRefusedText) {
        FormatEX011I(message, sizeof(message), context.prefix, row.name, why);
      } else {
        FormatEX007I(message, sizeof(message), context.prefix);
      }
      if (!context.input->IsTerminal()) {
        // The next line was written for the next question, not as a second try at this one.
        if (row.type != kOptionSecret) {
          PrintMessage(context, "\n");  // the prompt's line ends before the run's messages
        }
        CopyCut(context.error_text, sizeof(context.error_text), message);
        const size_t used = std::strlen(context.error_text);
        FormatEX009E(context.error_text + used, sizeof(context.error_text) - used,
                     context.prefix);
        return check;
      }
      PrintMessage(context, message);
    }
  }
  return 0;
}
