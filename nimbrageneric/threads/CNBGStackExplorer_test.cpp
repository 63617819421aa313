#include "nimbrageneric/threads/CNBGStackExplorer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nimbrageneric/threads/NBGCrashReporter.h"

namespace {

class RecordingExplorer : public CNBGStackExplorer {
 public:
  using CNBGStackExplorer::CNBGStackExplorer;
  using CNBGStackExplorer::WalkFrames;
  std::vector<std::string> lines;

 protected:
  void WriteOutput(const char* text) override { lines.emplace_back(text); }
};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& line : lines) {
    count += StartsWith(line, prefix) ? 1 : 0;
  }
  return count;
}

std::string Pointer(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

TEST(CNBGStackExplorerTest, WalksTheCallingThreadWithModules) {
  RecordingExplorer explorer(63, nullptr, 0);
  ASSERT_EQ(1, explorer.WalkStack(pthread_self()));
  ASSERT_FALSE(explorer.lines.empty());
  EXPECT_TRUE(StartsWith(explorer.lines[0], "SymInit: Symbol-SearchPath: '.;"));
  EXPECT_EQ(1u, CountStartingWith(explorer.lines, "OS-Version: "));
  bool libc_module = false;
  bool libc_frame = false;
  for (const std::string& line : explorer.lines) {
    libc_module |= line.find("libc.so.6 (0x") != std::string::npos &&
                   line.find("SymType: '-exported-'") != std::string::npos;
    // Frames have no line information: address (module): (filename...): name
    libc_frame |= line.find(" (libc.so.6): (filename not available): ") != std::string::npos;
  }
  EXPECT_TRUE(libc_module);
  EXPECT_TRUE(libc_frame) << "gtest's main runs below __libc_start_call_main";
}

TEST(CNBGStackExplorerTest, OnlyTheCallingThreadCanBeWalked) {
  pthread_t other;
  ASSERT_EQ(0, pthread_create(
                   &other, nullptr, [](void*) -> void* { return nullptr; }, nullptr));
  RecordingExplorer explorer(63, nullptr, 0);
  EXPECT_EQ(0, explorer.WalkStack(other));
  pthread_join(other, nullptr);
}

TEST(CNBGStackExplorerTest, FrameWithoutLineInformation) {
  RecordingExplorer explorer(0, nullptr, 0);
  void* in_libc = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&pthread_create) + 1);
  void* frames[] = {in_libc};
  explorer.WalkFrames(frames, 1);
  ASSERT_EQ(1u, explorer.lines.size());
  EXPECT_EQ(Pointer(in_libc) + " (libc.so.6): (filename not available): pthread_create\n",
            explorer.lines[0]);
}

TEST(CNBGStackExplorerTest, EndlessStackStopsWithAnError) {
  RecordingExplorer explorer(0, nullptr, 0);
  void* in_libc = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&pthread_create) + 1);
  void* frames[] = {in_libc, in_libc, in_libc};
  explorer.WalkFrames(frames, 3);
  ASSERT_EQ(1u, explorer.lines.size());
  EXPECT_EQ("ERROR: StackWalk64-Endless-Callstack!, GetLastError: 0 (Address: " + Pointer(in_libc) +
                ")\n",
            explorer.lines[0]);
}

TEST(CNBGStackExplorerTest, SearchPathWithoutEnvironment) {
  for (const char* name : {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT"}) {
    unsetenv(name);
  }
  const std::string cwd = std::filesystem::current_path().string();
  const std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  RecordingExplorer explorer(0x10, nullptr, 0);
  explorer.WalkStack(pthread_self());
  EXPECT_EQ(".;" + cwd + ";" + folder + ";", explorer.SearchPath());

  RecordingExplorer given(0, "/symbols", 0);
  given.WalkStack(pthread_self());
  EXPECT_EQ("/symbols;.;" + cwd + ";" + folder + ";", given.SearchPath());
}

// A crashing child: the handler writes the stack and the crash line to a file,
// then the child ends by the signal as it would have without us.
int g_report_fd = -1;

class FdExplorer : public CNBGStackExplorer {
 public:
  FdExplorer() : CNBGStackExplorer(63, nullptr, 0) {}

 protected:
  void WriteOutput(const char* text) override {
    ssize_t ignored = write(g_report_fd, text, strlen(text));
    (void)ignored;
  }
};

void WriteReport(const char* text) {
  ssize_t ignored = write(g_report_fd, text, strlen(text));
  (void)ignored;
}

int DumpStack(nbos_exception_pointers* exception) {
  FdExplorer explorer;
  explorer.WalkStack(pthread_self(), exception->context);
  return 1;
}

void OnCrash(int signal_number, siginfo_t* info, void* context) {
  nbos_exception_pointers exception{signal_number, info, static_cast<ucontext_t*>(context)};
  nbos_crash_filter("CNBGTHREAD", DumpStack, WriteReport, &exception, 3, nullptr, nullptr);
  nbos_reraise_signal(signal_number);
}

volatile uintptr_t g_null = 0;

__attribute__((noinline)) void WriteThroughNull() { *reinterpret_cast<volatile int*>(g_null) = 1; }

TEST(CrashReportTest, CrashingChildWritesStackAndCrashLineAndDiesBySignal) {
  char path[] = "/tmp/nbg_crash_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_report_fd = fd;
    nbos_init_crash_reporter(0, nullptr, "crashtest");
    nbos_set_signal_handlers(1, OnCrash);
    WriteThroughNull();
    _exit(0);  // not reached
  }
  close(fd);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  std::ifstream in(path);
  std::stringstream report;
  report << in.rdbuf();
  unlink(path);
  const std::string text = report.str();
  ASSERT_TRUE(WIFSIGNALED(status)) << text;
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));

  std::vector<std::string> lines;
  std::string line;
  for (std::istringstream split(text); std::getline(split, line);) {
    lines.push_back(line);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(StartsWith(lines.front(), "SymInit: "));
  // The crash line comes last, after the stack that the handler wrote.
  const std::string& crash = lines.back();
  ASSERT_TRUE(StartsWith(crash, "Exception code 0000000B at address ")) << text;
  EXPECT_NE(std::string::npos, crash.find(" occurred in CNBGTHREAD component"));
  // The first frame is the faulting instruction, not the handler.
  const std::string address = crash.substr(35, 8);
  size_t first_frame = 0;
  while (first_frame < lines.size() && !StartsWith(lines[first_frame], "0x")) {
    ++first_frame;
  }
  ASSERT_LT(first_frame, lines.size()) << text;
  std::string frame_address = lines[first_frame].substr(0, lines[first_frame].find(' '));
  for (char& c : frame_address) {
    c = static_cast<char>(toupper(c));
  }
  EXPECT_EQ(address, frame_address.substr(frame_address.size() - 8)) << text;
  EXPECT_NE(std::string::npos, lines[first_frame].find("(nbgthreads_test)")) << text;
  EXPECT_NE(std::string::npos, text.find("(libc.so.6): (filename not available): "));
}

}  // namespace
