// Masked password input. The key handling follows a console that delivers one key at a time;
// on a terminal the arrow and Delete keys arrive as escape sequences, which are read as those
// keys, and a letter beyond ASCII arrives as the bytes of its UTF-8 form, which are read as one
// character: one "*" shown, one place for the cursor, erased whole.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/nbos_process.h"

namespace {

constexpr int kMaxChars = NBOS_PASSWORD_MAX_CHARACTERS;

enum Key : int {
  kEnd = -1,  // end of input or read error
  kLeft = 1000,
  kRight,
  kDelete,
  kOtherKey,  // an escape sequence that is no editing key
  kText,      // a character of text, in Typed::bytes
  kNotUtf8,   // bytes that are no UTF-8 character
};

// One character of the text as its UTF-8 bytes.
struct Cell {
  unsigned char bytes[4];
  unsigned char len;
};

struct Typed {
  int key = kEnd;
  Cell cell{};
  ~Typed() { explicit_bzero(&cell, sizeof cell); }
};

// The keyboard's bytes, with room to put back one byte that was read ahead and belongs to the
// next key.
class KeyReader {
 public:
  ~KeyReader() { explicit_bzero(&ahead_, sizeof ahead_); }

  int Byte() {
    if (ahead_ >= 0) {
      const int b = ahead_;
      ahead_ = -1;
      return b;
    }
    unsigned char c = 0;
    for (;;) {
      const ssize_t r = read(STDIN_FILENO, &c, 1);
      if (r == 1) {
        const int b = c;
        c = 0;
        return b;
      }
      if (r < 0 && errno == EINTR) {
        continue;
      }
      return kEnd;
    }
  }
  void PutBack(int b) { ahead_ = b; }

  // One key: a control byte as itself, an escape sequence (ESC [ or ESC O, then parameters,
  // then a final byte) as an editing key or kOtherKey, a character of text as kText.
  Typed Next() {
    Typed typed;
    const int c = Byte();
    if (c == kEnd) {
      return typed;
    }
    if (c == 27) {
      typed.key = EscapeSequence();
      return typed;
    }
    if (c < 0x80) {
      typed.key = c >= 0x20 && c != 0x7F ? kText : c;
      typed.cell.bytes[0] = static_cast<unsigned char>(c);
      typed.cell.len = 1;
      return typed;
    }
    typed.key = Utf8Character(c, typed.cell);
    return typed;
  }

 private:
  int EscapeSequence() {
    const int intro = Byte();
    if (intro != '[' && intro != 'O') {
      // The Escape key alone: what follows it is a key of its own (Enter, say).
      if (intro != kEnd) {
        PutBack(intro);
      }
      return kOtherKey;
    }
    char params[8];
    size_t n = 0;
    for (;;) {
      const int b = Byte();
      if (b == kEnd) {
        return kEnd;
      }
      if (b >= 0x40 && b <= 0x7E) {
        if (b == 'D' && n == 0) {
          return kLeft;
        }
        if (b == 'C' && n == 0) {
          return kRight;
        }
        if (b == '~' && n == 1 && params[0] == '3') {
          return kDelete;
        }
        return kOtherKey;
      }
      if (n < sizeof params) {
        params[n++] = static_cast<char>(b);
      }
    }
  }

  // The rest of a UTF-8 character whose first byte is |lead|: kText, kNotUtf8, or a C1 control
  // (U+0080 to U+009F) as kOtherKey. A byte that cannot continue the character is put back.
  int Utf8Character(int lead, Cell& cell) {
    int more = 0;
    int low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
      high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
      return kNotUtf8;
    }
    cell.bytes[0] = static_cast<unsigned char>(lead);
    cell.len = 1;
    for (int i = 0; i < more; ++i) {
      const int b = Byte();
      if (b == kEnd) {
        return kEnd;
      }
      if (b < (i == 0 ? low : 0x80) || b > (i == 0 ? high : 0xBF)) {
        PutBack(b);
        return kNotUtf8;
      }
      cell.bytes[cell.len++] = static_cast<unsigned char>(b);
    }
    if (lead == 0xC2 && cell.bytes[1] <= 0x9F) {
      return kOtherKey;
    }
    return kText;
  }

  int ahead_ = -1;
};

// The terminal's mode before the prompt, for a signal that ends the process while the mode
// without echo is set: the handler puts it back, then the signal takes its earlier action. Only
// one prompt reads at a time; the fields are written before the handlers are installed.
termios g_saved_mode{};
volatile sig_atomic_t g_mode_changed = 0;

// The question and what of the answer is shown ("*"s, the cursor's place among them), for a
// continue after a stop: the question is shown again as it stood.
const char* g_prompt = nullptr;
int g_prompt_fd = -1;
volatile sig_atomic_t g_shown_len = 0;
volatile sig_atomic_t g_shown_cursor = 0;

// The signals that end a process at a prompt: sent by timeout(1) or kill, by the terminal's end
// (a closed ssh session) or typed elsewhere. Ctrl-C typed at the prompt is byte 3, read as a key.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr size_t kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction g_earlier_actions[kEndingCount];
// A stop (kill -TSTP, a job control stop sent from elsewhere; Ctrl-Z typed at the prompt is byte
// 26) and the continue after it or after SIGSTOP.
struct sigaction g_earlier_stop_action;
struct sigaction g_earlier_continue_action;

// kEndingSignals, the stop and the continue as a set, to block them while the mode and the
// handlers change together.
sigset_t HandledSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) {
    sigaddset(&set, sig);
  }
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

// The mode without echo, line editing or signal keys (Ctrl-C arrives as byte 3), from |mode|.
termios WithoutEcho(const termios& mode) {
  termios raw = mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

void WriteAll(int fd, const char* text, size_t len) {
  while (len > 0) {
    const ssize_t w = write(fd, text, len);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return;
    }
    text += w;
    len -= static_cast<size_t>(w);
  }
}

void WriteRepeat(int fd, char c, int times) {
  char run[64];
  std::memset(run, c, sizeof run);
  while (times > 0) {
    const int n = times < static_cast<int>(sizeof run) ? times : static_cast<int>(sizeof run);
    WriteAll(fd, run, static_cast<size_t>(n));
    times -= n;
  }
}

extern "C" void RestoreModeAndResignal(int sig) {
  if (g_mode_changed != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
    g_mode_changed = 0;
  }
  for (size_t i = 0; i < kEndingCount; ++i) {
    if (kEndingSignals[i] == sig) {
      sigaction(sig, &g_earlier_actions[i], nullptr);
    }
  }
  // Delivered once this handler returns, with the earlier action (the default: the end).
  raise(sig);
}

// After a stop: echo is taken off again from the mode the terminal has now (a shell, or stty
// sane, may have set it back meanwhile; that is the mode the end of the prompt puts back), and
// the question is shown again with the "*"s of what was typed. Continued in the background, the
// terminal is left to the job in front: the next read stops the process (SIGTTIN) until it is
// brought back, and that continue takes echo off.
void TakeEchoOffAgain() {
  if (g_prompt_fd < 0 || tcgetpgrp(STDIN_FILENO) != getpgrp()) {
    return;
  }
  termios now{};
  if (tcgetattr(STDIN_FILENO, &now) != 0) {
    return;
  }
  // After SIGSTOP the mode without echo may still be there, or another one set meanwhile.
  const tcflag_t kOurs = ECHO | ICANON;
  if (g_mode_changed == 0 || (now.c_lflag & kOurs) != 0) {
    g_saved_mode = now;
    const termios raw = WithoutEcho(now);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      g_mode_changed = 0;
      return;
    }
    g_mode_changed = 1;
  }
  if (g_prompt != nullptr) {
    WriteAll(g_prompt_fd, g_prompt, std::strlen(g_prompt));
  }
  const int len = g_shown_len;
  const int cursor = g_shown_cursor;
  WriteRepeat(STDOUT_FILENO, '*', len);
  WriteRepeat(STDOUT_FILENO, '\b', len - cursor);
}

extern "C" void TakeEchoOffAtContinue(int) {
  const int saved_errno = errno;
  TakeEchoOffAgain();
  errno = saved_errno;
}

// SIGTSTP: the terminal as it was found, then the stop; on the continue, echo off again.
extern "C" void RestoreModeAndStop(int) {
  const int saved_errno = errno;
  if (g_mode_changed != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
    g_mode_changed = 0;
  }
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  // Pending while this handler runs; the process stops once it is unblocked.
  raise(SIGTSTP);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  // Continued: SIGCONT's handler takes echo off once this one returns. Not stopped at all (a
  // process group without a shell in its session does not stop at SIGTSTP): at once.
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) {
    TakeEchoOffAgain();
  }
  errno = saved_errno;
}

// Puts the terminal into a mode without echo, line editing or signal keys (Ctrl-C arrives as
// byte 3) and restores it when done, also when one of kEndingSignals ends the process first; a
// SIGTSTP puts it back before the stop and the continue takes echo off again.
// The mode is set at once and what was typed is kept: an answer typed the moment the prompt
// appears is then neither echoed nor thrown away.
class RawTerminal {
 public:
  RawTerminal(std::FILE* stream, const char* prompt) {
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
      return;
    }
    g_saved_mode = saved;
    g_prompt = prompt;
    g_prompt_fd = stream != nullptr && prompt != nullptr ? fileno(stream) : STDOUT_FILENO;
    g_shown_len = 0;
    g_shown_cursor = 0;
    // No signal between the change of mode and its handler.
    const sigset_t blocked = HandledSignalSet();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    const termios raw = WithoutEcho(saved);
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    if (active_) {
      g_mode_changed = 1;
      struct sigaction action {};
      action.sa_handler = RestoreModeAndResignal;
      sigemptyset(&action.sa_mask);
      for (size_t i = 0; i < kEndingCount; ++i) {
        sigaction(kEndingSignals[i], nullptr, &g_earlier_actions[i]);
        // An ignored signal stays ignored (nohup).
        handled_[i] = g_earlier_actions[i].sa_handler != SIG_IGN;
        if (handled_[i]) {
          sigaction(kEndingSignals[i], &action, nullptr);
        }
      }
      sigaction(SIGTSTP, nullptr, &g_earlier_stop_action);
      stop_handled_ = g_earlier_stop_action.sa_handler != SIG_IGN;
      if (stop_handled_) {
        struct sigaction stop {};
        stop.sa_handler = RestoreModeAndStop;
        sigemptyset(&stop.sa_mask);
        sigaddset(&stop.sa_mask, SIGCONT);
        sigaction(SIGTSTP, &stop, nullptr);
      }
      // No SA_RESTART: a read interrupted by the continue goes on reading in the loop.
      struct sigaction resume {};
      resume.sa_handler = TakeEchoOffAtContinue;
      sigemptyset(&resume.sa_mask);
      sigaction(SIGCONT, &resume, &g_earlier_continue_action);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~RawTerminal() {
    if (!active_) {
      return;
    }
    const sigset_t blocked = HandledSignalSet();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    // Once the "*"s are shown, so that the mode changes after them.
    if (g_mode_changed != 0) {
      tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_mode);
      g_mode_changed = 0;
    }
    for (size_t i = 0; i < kEndingCount; ++i) {
      if (handled_[i]) {
        sigaction(kEndingSignals[i], &g_earlier_actions[i], nullptr);
      }
    }
    if (stop_handled_) {
      sigaction(SIGTSTP, &g_earlier_stop_action, nullptr);
    }
    sigaction(SIGCONT, &g_earlier_continue_action, nullptr);
    g_prompt = nullptr;
    g_prompt_fd = -1;
    // A signal that came meanwhile is delivered here, with its earlier action.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  bool active_ = false;
  bool handled_[kEndingCount] = {};
  bool stop_handled_ = false;
};

void Echo(const char* text, size_t len) { WriteAll(STDOUT_FILENO, text, len); }

void EchoRepeat(char c, int times) {
  for (int i = 0; i < times; ++i) {
    Echo(&c, 1);
  }
}

// The text typed so far, a character per cell; wiped when the reading ends.
struct Text {
  Cell cells[kMaxChars];
  int len = 0;     // characters held
  int cursor = 0;  // 0 to len
  ~Text() { explicit_bzero(cells, sizeof cells); }

  size_t Bytes(int count) const {
    size_t n = 0;
    for (int i = 0; i < count; ++i) {
      n += cells[i].len;
    }
    return n;
  }
  // The first |count| characters into dst (size bytes, zero-filled before), zero-terminated.
  void CopyOut(int count, char* dst, size_t size) const {
    size_t n = 0;
    for (int i = 0; i < count && n + cells[i].len < size; ++i) {
      std::memcpy(dst + n, cells[i].bytes, cells[i].len);
      n += cells[i].len;
    }
    dst[n] = '\0';
  }
  void Remove(int at) {
    std::memmove(cells + at, cells + at + 1, sizeof(Cell) * static_cast<size_t>(len - at - 1));
    --len;
    explicit_bzero(&cells[len], sizeof(Cell));
  }
};

}  // namespace

namespace {

// Holds back the stop and the continue while one key is echoed and counted: the continue's
// question shows as many "*"s as the line has, never one echoed but not yet counted.
class StopHeldBack {
 public:
  StopHeldBack() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &set, &earlier_);
  }
  ~StopHeldBack() { pthread_sigmask(SIG_SETMASK, &earlier_, nullptr); }
  StopHeldBack(const StopHeldBack&) = delete;
  StopHeldBack& operator=(const StopHeldBack&) = delete;

 private:
  sigset_t earlier_;
};

}  // namespace

const char* nbos_password_refusal(int result) {
  switch (result) {
    case NBOS_PASSWORD_HOLDS_NUL:
      return "it holds a NUL byte";
    case NBOS_PASSWORD_HOLDS_CONTROL:
      return "it holds a control key, which is no character of a password";
    case NBOS_PASSWORD_NOT_UTF8:
      return "it holds bytes that are no UTF-8 character";
    case NBOS_PASSWORD_TOO_LONG:
      return "it is longer than a password may be";
    default:
      return nullptr;
  }
}

int nbos_read_password(char* dst, size_t size) { return nbos_prompt_password(nullptr, nullptr, dst, size); }

int nbos_prompt_password(std::FILE* stream, const char* prompt, char* dst, size_t size) {
  if (dst == nullptr || size == 0) {
    return -1;
  }
  memset(dst, 0, size);
  RawTerminal terminal(stream, prompt);
  if (stream != nullptr && prompt != nullptr) {
    std::fputs(prompt, stream);
    std::fflush(stream);
  }
  KeyReader keys;
  Text text;
  // The first reason the line cannot be the secret; it is read to its end all the same, so
  // that nothing of it is taken for the next answer.
  int refused = 0;
  int result = -1;
  for (;;) {
    const Typed typed = keys.Next();
    const StopHeldBack held;
    const int key = typed.key;
    if (key == kEnd) {
      break;
    }
    if (key == '\r' || key == '\n') {
      if (refused == 0 && text.Bytes(text.len) > size - 1) {
        refused = NBOS_PASSWORD_TOO_LONG;
      }
      if (refused == 0) {
        text.CopyOut(text.len, dst, size);
      }
      result = refused != 0 ? refused : 0;
      break;
    }
    if (key == 3) {
      text.CopyOut(text.len, dst, size);
      result = -2;
      break;
    }
    if (key == 8 || key == 127) {
      if (text.cursor == 0) {
        continue;
      }
      const int len = text.len;
      const int cursor = text.cursor;
      if (cursor == len) {
        Echo("\b \b", 3);
      } else {
        EchoRepeat('*', len - cursor - 1);
        Echo(" ", 1);
        EchoRepeat('\b', len - cursor + 1);
      }
      text.Remove(cursor - 1);
      --text.cursor;
    } else if (key == kLeft) {
      if (text.cursor > 0) {
        Echo("\b", 1);
        --text.cursor;
      }
    } else if (key == kRight) {
      if (text.cursor < text.len) {
        Echo("*", 1);
        ++text.cursor;
      }
    } else if (key == kDelete) {
      if (text.cursor < text.len) {
        EchoRepeat('*', text.len - text.cursor - 1);
        Echo(" ", 1);
        EchoRepeat('\b', text.len - text.cursor);
        text.Remove(text.cursor);
      }
    } else if (key == kText) {
      if (text.cursor == kMaxChars) {
        if (refused == 0) {
          refused = NBOS_PASSWORD_TOO_LONG;
        }
      } else {
        Echo("*", 1);
        text.cells[text.cursor++] = typed.cell;
        if (text.cursor > text.len) {
          text.len = text.cursor;
        }
      }
    } else if (refused == 0) {
      refused = key == 0          ? NBOS_PASSWORD_HOLDS_NUL
                : key == kNotUtf8 ? NBOS_PASSWORD_NOT_UTF8
                                  : NBOS_PASSWORD_HOLDS_CONTROL;
    }
    g_shown_len = text.len;
    g_shown_cursor = text.cursor;
  }
  return result;
}
