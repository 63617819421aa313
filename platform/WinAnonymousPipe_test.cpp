#include "platform/WinAnonymousPipe.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tsos_exception.h"

namespace {

std::string MessageOf(void (*action)(WinAnonymousPipe&), WinAnonymousPipe& pipe) {
  try {
    action(pipe);
  } catch (const tsos_exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(WinAnonymousPipeTest, ReadsWhatWasWrittenUpToTheFirstZero) {
  WinAnonymousPipe pipe(1);
  pipe.Create();
  pipe.Write(std::string("hello\0hidden", 12));
  pipe.CloseWriteEnd();
  ScopedString text;
  pipe.Read(text);
  EXPECT_EQ("hello", text.str());
}

// Each misuse fails at once with its own text instead of blocking.
TEST(WinAnonymousPipeTest, MisuseFailsWithItsText) {
  const struct {
    const char* name;
    int32_t blocking_read;
    void (*prepare)(WinAnonymousPipe&);
    void (*action)(WinAnonymousPipe&);
    const char* message;
  } kCases[] = {
      // We still hold the write end: the read could never see an end.
      {"block read", 0, [](WinAnonymousPipe& p) { p.Create(); },
       [](WinAnonymousPipe& p) {
         ScopedString t;
         p.Read(t);
       },
       "Pipe block read disabled"},
      {"read after close", 1,
       [](WinAnonymousPipe& p) {
         p.Create();
         p.CloseReadEnd();
       },
       [](WinAnonymousPipe& p) {
         ScopedString t;
         p.Read(t);
       },
       "Pipe close cannot read"},
      {"write after close", 1,
       [](WinAnonymousPipe& p) {
         p.Create();
         p.CloseWriteEnd();
       },
       [](WinAnonymousPipe& p) { p.Write("x"); }, "Pipe close cannot write"},
      {"never created", 1, [](WinAnonymousPipe&) {},
       [](WinAnonymousPipe& p) {
         ScopedString t;
         p.Read(t);
       },
       "Pipe close cannot read"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WinAnonymousPipe pipe(c.blocking_read);
    c.prepare(pipe);
    EXPECT_EQ(c.message, MessageOf(c.action, pipe));
  }
}

}  // namespace
