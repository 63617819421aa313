#include "nimbrageneric/threads/NBGCrashReporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_written;
std::vector<std::string> g_calls;

void Writer(const char* text) { g_written.emplace_back(text); }

int HandlerReturning0(nbos_exception_pointers*) {
  g_calls.push_back("handler");
  return 0;
}
int HandlerReturning5(nbos_exception_pointers*) {
  g_calls.push_back("handler");
  return 5;
}
void PreHook(void* data, nbos_exception_pointers*) {
  g_calls.push_back(std::string("prehook ") + static_cast<const char*>(data));
}

TEST(NbosCrashFilterTest, RunsHookHandlerAndLineInOrder) {
  const struct {
    const char* name;
    nbos_crash_handler_t handler;
    uint32_t flags;
    nbos_crash_prehook_t prehook;
    int result;
    std::vector<std::string> calls;
    size_t lines;
  } kCases[] = {
      {"no handler, flag 1", nullptr, 1, nullptr, 1, {}, 1},
      // A handler that says 0 stops the filter before the crash line.
      {"handler says 0", HandlerReturning0, 3, PreHook, 0, {"prehook data", "handler"}, 0},
      {"handler result passes", HandlerReturning5, 3, PreHook, 5, {"prehook data", "handler"}, 1},
      {"no line without flag 1", HandlerReturning5, 2, nullptr, 5, {"handler"}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_written.clear();
    g_calls.clear();
    nbos_exception_pointers exception{SIGSEGV, nullptr, nullptr};
    char data[] = "data";
    EXPECT_EQ(c.result, nbos_crash_filter("CNBGTHREAD", c.handler, Writer, &exception, c.flags,
                                          c.prehook, data));
    EXPECT_EQ(c.calls, g_calls);
    EXPECT_EQ(c.lines, g_written.size());
  }
}

TEST(NbosCrashFilterTest, CrashLineShowsSignalAndLow32BitsOfTheInstruction) {
  ucontext_t context{};
  context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(0x12345678ABCDEF01ULL);
  siginfo_t info{};
  info.si_addr = reinterpret_cast<void*>(0x10);
  const struct {
    const char* name;
    nbos_exception_pointers exception;
    const char* component;
    std::string line;
  } kCases[] = {
      {"context",
       {SIGSEGV, &info, &context},
       "CNBGTHREAD",
       "Exception code 0000000B at address ABCDEF01 occurred in CNBGTHREAD component\n"},
      // Without a context the fault address is all there is.
      {"siginfo only",
       {SIGABRT, &info, nullptr},
       "X",
       "Exception code 00000006 at address 00000010 occurred in X component\n"},
      // An overlong name is cut; the line keeps its ending within 256 bytes.
      {"long name", {SIGSEGV, nullptr, nullptr}, nullptr, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_written.clear();
    if (c.component == nullptr) {
      const std::string name(400, 'n');
      nbos_report_crash(name.c_str(), &c.exception, Writer);
      ASSERT_EQ(1u, g_written.size());
      EXPECT_EQ(255u, g_written[0].size());
      EXPECT_EQ(" component\n", g_written[0].substr(244));
      continue;
    }
    nbos_report_crash(c.component, &c.exception, Writer);
    ASSERT_EQ(1u, g_written.size());
    EXPECT_EQ(c.line, g_written[0]);
  }
}

void Ignore(int, siginfo_t*, void*) {}

bool HasHandler(int signal_number, void (*expected)(int, siginfo_t*, void*)) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == expected;
}

sighandler_t PlainHandler(int signal_number) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) != 0 ? nullptr : current.sa_handler;
}

TEST(NbosSignalHandlersTest, ModeTwoIgnoresOnlyInterruptAndTermination) {
  const int kSignals[] = {SIGSEGV, SIGINT, SIGTERM, SIGABRT};
  struct sigaction saved[4];
  for (int i = 0; i < 4; ++i) {
    sigaction(kSignals[i], nullptr, &saved[i]);
  }
  nbos_set_signal_handlers(1, Ignore);
  for (const int s : kSignals) {
    EXPECT_TRUE(HasHandler(s, Ignore)) << s;
  }
  nbos_set_signal_handlers(2, Ignore);
  EXPECT_TRUE(HasHandler(SIGSEGV, Ignore));
  EXPECT_TRUE(HasHandler(SIGABRT, Ignore));
  EXPECT_EQ(SIG_IGN, PlainHandler(SIGINT));
  EXPECT_EQ(SIG_IGN, PlainHandler(SIGTERM));
  for (int i = 0; i < 4; ++i) {
    sigaction(kSignals[i], &saved[i], nullptr);
  }
}

TEST(NbosCrashReporterTest, KeepsNameAndFlags) {
  const std::string long_name(300, 'a');
  EXPECT_EQ(0, nbos_init_crash_reporter(1, nullptr, long_name.c_str()));
  EXPECT_EQ(std::string(260, 'a'), nbos_crash_reporter_name());
  EXPECT_EQ(1u, nbos_crash_reporter_flags());
  nbos_end_crash_reporter();
  EXPECT_STREQ("", nbos_crash_reporter_name());
}

TEST(NbosFormatToStringTest, FormatsWithinItsBuffer) {
  EXPECT_EQ("code 42 in x", nbos_format_to_string("code %d in %s", 42, "x"));
  EXPECT_EQ("", nbos_format_to_string("%s", ""));
  const std::string long_text(5000, 'z');
  EXPECT_EQ(std::string(2047, 'z'), nbos_format_to_string("%s", long_text.c_str()));
}

}  // namespace
