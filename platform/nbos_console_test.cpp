// Drives the password input through a pseudo-terminal: a child process reads
// the password with the pty as its terminal; the test types keys on the
// master side and checks the result and every byte the child showed.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/nbos_process.h"

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

struct PasswordRun {
  int result = 99;
  std::string text;
  std::string shown;
};

PasswordRun RunPassword(const std::string& keys, size_t size) {
  PasswordRun run;
  int report[2];
  if (pipe(report) != 0) {
    return run;
  }
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) {
    return run;
  }
  if (child == 0) {
    close(report[0]);
    char dst[512];
    memset(dst, 'Q', sizeof dst);
    int r = nbos_read_password(dst, size);
    std::string out = std::to_string(r) + ":" + std::string(dst);
    (void)!write(report[1], out.data(), out.size());
    _exit(0);
  }
  close(report[1]);
  // Type only once the child switched echo off: switching flushes input.
  for (int i = 0; i < 500; ++i) {
    termios t;
    if (tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) == 0) {
      break;
    }
    usleep(2000);
  }
  (void)!write(master, keys.data(), keys.size());

  std::string reported;
  char buf[512];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) {
    reported.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(child, &status, 0);
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {  // EIO once the child is gone
    run.shown.append(buf, static_cast<size_t>(n));
  }
  close(master);
  close(report[0]);
  size_t colon = reported.find(':');
  if (colon != std::string::npos) {
    run.result = std::stoi(reported.substr(0, colon));
    run.text = reported.substr(colon + 1);
  }
  return run;
}

TEST(NbosReadPassword, EditingKeysThroughTerminal) {
  const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kDelete = "\x1b[3~";
  struct Case {
    const char* name;
    std::string keys;
    size_t size;
    int result;
    std::string text;
  } const kCases[] = {
      {"overwrite after left", "abc" + kLeft + kLeft + "X\r", 64, 0, "aXc"},
      {"backspace inside", "abc" + kLeft + "\x7f\r", 64, 0, "ac"},
      {"ctrl-h backspace", "abc\b\r", 64, 0, "ab"},
      {"delete at start", "abc" + kLeft + kLeft + kLeft + kDelete + "\r", 64, 0, "bc"},
      {"right arrow", "abc" + kLeft + kLeft + kRight + "X\r", 64, 0, "abX"},
      {"blank kept", "a b\r", 64, 0, "a b"},
      {"newline ends too", "pw\n", 64, 0, "pw"},
      {"fits the destination", "abc\r", 4, 0, "abc"},
      {"255 characters fit", std::string(255, 'p') + "\r", 512, 0, std::string(255, 'p')},
      {"ctrl-c", "ab\x03", 64, -2, "ab"},
      // A letter beyond ASCII is one character: overwritten, erased and moved over whole.
      {"utf-8 letters", "R\xc3\xa4\xe2\x82\xac\xf0\x9f\x94\x91!\r", 64, 0,
       "R\xc3\xa4\xe2\x82\xac\xf0\x9f\x94\x91!"},
      {"backspace erases a whole letter", "P\xc3\xa4\x7f" "a\r", 64, 0, "Pa"},
      {"overwrite a letter", "P\xc3\xa4ss" + kLeft + kLeft + kLeft + "a\r", 64, 0, "Pass"},
      {"delete a letter", "\xc3\xa4" "b" + kLeft + kLeft + kDelete + "\r", 64, 0, "b"},
      {"255 letters fit", Repeat("\xc3\xa4", 255) + "\r", 512, 0, Repeat("\xc3\xa4", 255)},
      // What cannot be the secret typed refuses the whole line, read to its Enter; nothing of
      // it is returned.
      {"nul", std::string("ab\0cd\r", 6), 64, NBOS_PASSWORD_HOLDS_NUL, ""},
      {"tab", "ab\tcd\r", 64, NBOS_PASSWORD_HOLDS_CONTROL, ""},
      {"ctrl-u", "ab\x15" "cd\r", 64, NBOS_PASSWORD_HOLDS_CONTROL, ""},
      {"up arrow", "a\x1b[A" "b\r", 64, NBOS_PASSWORD_HOLDS_CONTROL, ""},
      {"escape alone, then enter", "ab\x1b\r", 64, NBOS_PASSWORD_HOLDS_CONTROL, ""},
      {"c1 control", "ab\xc2\x9b" "cd\r", 64, NBOS_PASSWORD_HOLDS_CONTROL, ""},
      {"a byte that is no utf-8", "ab\xff" "cd\r", 64, NBOS_PASSWORD_NOT_UTF8, ""},
      {"a letter cut short by enter", "ab\xc3\r", 64, NBOS_PASSWORD_NOT_UTF8, ""},
      {"an overlong form", "\xc0\xaf\r", 64, NBOS_PASSWORD_NOT_UTF8, ""},
      {"a surrogate", "\xed\xa0\x80\r", 64, NBOS_PASSWORD_NOT_UTF8, ""},
      {"256 characters", std::string(256, 'p') + "\r", 512, NBOS_PASSWORD_TOO_LONG, ""},
      {"more bytes than the destination holds", "abcdef\r", 4, NBOS_PASSWORD_TOO_LONG, ""},
      {"letters beyond the destination", "\xc3\xa4\xc3\xa4\r", 4, NBOS_PASSWORD_TOO_LONG, ""},
      // A key refused and then erased is still refused: the user is told and types again.
      {"a tab typed and erased", "a\t\x7f" "b\r", 64, NBOS_PASSWORD_HOLDS_CONTROL, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PasswordRun run = RunPassword(c.keys, c.size);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.text, c.text);
    EXPECT_EQ(run.shown.find_first_not_of("* \b"), std::string::npos) << "shown: " << run.shown;
  }
}

TEST(NbosReadPassword, RedrawsAfterDeleteInside) {
  PasswordRun run = RunPassword("abcd\x1b[D\x1b[D\x1b[D\x7f\r", 64);
  EXPECT_EQ(run.text, "bcd");
  // Four stars, three moves left, then the removal of "a": the two stars
  // after the cursor, a blank over the old last one, and back to one place
  // left of where the cursor was.
  EXPECT_EQ(run.shown, "****\b\b\b** \b\b\b\b");
}

// One "*" per character, whatever its bytes; Backspace takes back one.
TEST(NbosReadPassword, ShowsOneStarPerCharacter) {
  PasswordRun run = RunPassword("Sp ace-P\xc3\xa4ss \xe2\x82\xac\x7f\r", 64);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.text, "Sp ace-P\xc3\xa4ss ");
  EXPECT_EQ(run.shown, std::string(13, '*') + "\b \b");
}

}  // namespace
