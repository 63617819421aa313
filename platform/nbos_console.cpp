// Masked password input. The key handling follows a console that delivers one
// key at a time; on a terminal the arrow and Delete keys arrive as escape
// sequences, which are read as those keys.
#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/nbos_process.h"

namespace {

constexpr int kMaxLen = 255;  // the text buffer holds 256 bytes

enum Key : int {
  kEnd = -1,  // end of input or read error
  kLeft = 1000,
  kRight,
  kDelete,
  kOther,
};

int ReadByte() {
  unsigned char c;
  for (;;) {
    ssize_t r = read(STDIN_FILENO, &c, 1);
    if (r == 1) {
      return c;
    }
    if (r < 0 && errno == EINTR) {
      continue;
    }
    return kEnd;
  }
}

// Reads one key: a plain byte, or an escape sequence (ESC [ or ESC O, then
// parameters, then a final byte) turned into an editing key or kOther.
int ReadKey() {
  int c = ReadByte();
  if (c != 27) {
    return c;
  }
  int intro = ReadByte();
  if (intro != '[' && intro != 'O') {
    return intro == kEnd ? kEnd : kOther;
  }
  char params[8];
  size_t n = 0;
  for (;;) {
    int b = ReadByte();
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
      return kOther;
    }
    if (n < sizeof params) {
      params[n++] = static_cast<char>(b);
    }
  }
}

void Echo(const char* text, size_t len) {
  while (len > 0) {
    ssize_t w = write(STDOUT_FILENO, text, len);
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

void EchoRepeat(char c, int times) {
  for (int i = 0; i < times; ++i) {
    Echo(&c, 1);
  }
}

// Puts the terminal into a mode without echo, line editing or signal keys
// (Ctrl-C arrives as byte 3) and restores it when done.
class RawTerminal {
 public:
  RawTerminal() {
    if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
      raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
    }
  }
  ~RawTerminal() {
    if (active_) {
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

void CopyOut(const char* text, int len, char* dst, size_t size) {
  size_t n = static_cast<size_t>(len) < size - 1 ? static_cast<size_t>(len) : size - 1;
  memcpy(dst, text, n);
  dst[n] = '\0';
}

}  // namespace

int nbos_read_password(char* dst, size_t size) {
  if (dst == nullptr || size == 0) {
    return -1;
  }
  memset(dst, 0, size);
  RawTerminal terminal;
  char text[kMaxLen + 1] = {};
  int len = 0;     // L
  int cursor = 0;  // C
  int result = -1;
  for (;;) {
    int key = ReadKey();
    if (key == kEnd) {
      break;
    }
    if (key == '\r' || key == '\n') {
      CopyOut(text, len, dst, size);
      result = 0;
      break;
    }
    if (key == 3) {
      CopyOut(text, len, dst, size);
      result = -2;
      break;
    }
    if (key == 8 || key == 127) {
      if (cursor == 0) {
        continue;
      }
      if (cursor == len) {
        Echo("\b \b", 3);
      } else {
        memmove(text + cursor - 1, text + cursor, static_cast<size_t>(len - cursor));
        EchoRepeat('*', len - cursor - 1);
        Echo(" ", 1);
        EchoRepeat('\b', len - cursor + 1);
      }
      --len;
      --cursor;
      text[len] = '\0';
    } else if (key == kLeft) {
      if (cursor > 0) {
        Echo("\b", 1);
        --cursor;
      }
    } else if (key == kRight) {
      if (cursor < len && cursor < kMaxLen) {
        Echo("*", 1);
        ++cursor;
      }
    } else if (key == kDelete) {
      if (cursor < len) {
        memmove(text + cursor, text + cursor + 1, static_cast<size_t>(len - cursor - 1));
        EchoRepeat('*', len - cursor - 1);
        Echo(" ", 1);
        EchoRepeat('\b', len - cursor);
        --len;
        text[len] = '\0';
      }
    } else if (key >= 33 && key <= 126 && cursor < kMaxLen) {
      Echo("*", 1);
      text[cursor++] = static_cast<char>(key);
      if (cursor > len) {
        len = cursor;
      }
    }
  }
  explicit_bzero(text, sizeof text);
  return result;
}
