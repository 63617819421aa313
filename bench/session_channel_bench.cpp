// Forwarded statements per second through the real session channel, beside a bare Unix-socket
// echo of a request of the same size; INIT and TERM of a session server beside their floors.
//
//   BM_BareSocketEcho        connect, write one request-sized record, read it back, close
//   BM_ForwardInProcess      send_request of one statement to a real session server
//                            (started by "dorix INIT"); client process start excluded
//   BM_ForwardDorixProcess   one "dorix LOGOFF SESSIONID=..." process per statement; client
//                            process start included
//   BM_TrivialProcess        one process of a trivial C++ program (it prints one number) per
//                            run, started and waited for the same way: the baseline of the one
//                            before
//   BM_TrivialCProcess       one process of a trivial C program (the C library alone), run back
//                            to back
//   BM_InitFloor             one process of init_floor, a C program that loads the session
//                            server's module and its libraries as the server does and opens a
//                            channel, until that channel answers (its exit is not timed): the
//                            floor of BM_Init
//   BM_InitLibrariesFloor    the same with the module's libraries alone, not the module
//   BM_Init                  one "dorix INIT" of a session of its own: the client starts the
//                            session server and returns once its channel answers (the TERM that
//                            ends each server, and the wait until that server is gone, are not
//                            timed)
//   BM_TermFloor             one process of the trivial C program, each started as a TERM is
//                            below: right after an INIT (not timed), beside the idle server
//   BM_Term                  one "dorix TERM" of that idle server: the server removes its
//                            socket, ends its vault session and answers; its subsystems end
//                            after the answer (the INIT before and the wait until the server is
//                            gone are not timed)
//
// The statement is LOGOFF on a session that no LOGON opened, which the server answers at once
// with NBSTM006E: the round trip is the channel's whole work (connect, peer check, request, check, lookup, reply) and nothing else.
// Everything runs in a temporary XDG_RUNTIME_DIR / XDG_STATE_HOME / HOME removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dorix/ChannelSocket.h"
#include "dorix/CommandTable.h"
#include "bench/BenchRoad.h"
#include "dorix/SessionChannel.h"

namespace {

constexpr char kSessionId[] = "bench";

std::string g_root;

// Runs |args| (the program first) with its output and errors dropped; its exit status.
int RunWait(std::vector<std::string> args) {
  const pid_t pid = benchroad::Spawn(std::move(args), benchroad::kInherit);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<ServerRequest> Statement() {
  ParameterBlock block;
  OutputNameList outputs{};
  return std::make_unique<ServerRequest>(
      make_execute_request(find_command("LOGOFF"), block, outputs, OutputFlags{}));
}

// An echo server in a process of its own, as the session server is: one record in, the same
// record back, per connection.
pid_t StartEcho(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char> record(sizeof(ServerRequest));
    for (;;) {
      const int conn = accept(fd, nullptr, nullptr);
      if (conn < 0) {
        continue;
      }
      if (read_exact(conn, record.data(), record.size())) {
        write_all(conn, record.data(), record.size());
      }
      close(conn);
    }
  }
  close(fd);
  return pid;
}

void BM_BareSocketEcho(benchmark::State& state) {
  const std::string path = g_root + "/echo.sock";
  const pid_t echo = StartEcho(path);
  if (echo < 0) {
    state.SkipWithError("cannot start the echo server");
    return;
  }
  std::vector<char> record(sizeof(ServerRequest), 'r');
  std::vector<char> back(record.size());
  for (auto _ : state) {
    int fd = -1;
    if (connect_channel(path, &fd) != ConnectResult::kConnected ||
        !write_all(fd, record.data(), record.size()) || !read_exact(fd, back.data(), back.size())) {
      state.SkipWithError("echo failed");
      break;
    }
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
  kill(echo, SIGKILL);
  waitpid(echo, nullptr, 0);
  unlink(path.c_str());
}

void BM_ForwardInProcess(benchmark::State& state) {
  auto request = Statement();
  ServerReply reply;
  std::string error;
  for (auto _ : state) {
    if (send_request(kSessionId, *request, &reply, &error) != 0 || reply.message.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ForwardDorixProcess(benchmark::State& state) {
  for (auto _ : state) {
    // 255: the server's "not logged on" answer arrived (a failed connection is 255 too, but it
    // would take seconds, which the numbers would show).
    if (RunWait({DORIX_BINARY, "LOGOFF", std::string("SESSIONID=") + kSessionId}) != 255) {
      state.SkipWithError("dorix failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TrivialProcess(benchmark::State& state) {
  for (auto _ : state) {
    if (RunWait({TRIVIAL_BINARY}) != 0) {
      state.SkipWithError("the trivial program failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TrivialCProcess(benchmark::State& state) {
  for (auto _ : state) {
    if (RunWait({TRIVIAL_C_BINARY}) != 0) {
      state.SkipWithError("the trivial C program failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The libraries that loading the session server's module loads, as init_floor lists them.
std::vector<std::string> g_module_libraries;

bool ListModuleLibraries() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return false;
  }
  const pid_t pid = benchroad::Spawn({INIT_FLOOR_BINARY, "--list", SESSION_MODULE},
                                     benchroad::kInherit, out[1], benchroad::kInherit);
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(out[0], buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    const size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > start) {
      g_module_libraries.push_back(text.substr(start, stop - start));
    }
    start = stop + 1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !g_module_libraries.empty();
}

// One init_floor process per iteration, loading |objects| in their order.
void RunInitFloor(benchmark::State& state, const std::vector<std::string>& objects) {
  const std::string path = g_root + "/run/floor.sock";
  std::vector<std::string> args = {INIT_FLOOR_BINARY, path};
  args.insert(args.end(), objects.begin(), objects.end());
  for (auto _ : state) {
    // Its standard error closes once its channel listens, as a session server's does.
    int up[2];
    if (pipe2(up, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const pid_t pid = benchroad::Spawn(args, benchroad::kInherit, -1, up[1]);
    close(up[1]);
    char byte = 0;
    while (read(up[0], &byte, 1) > 0) {
    }
    close(up[0]);
    int fd = -1;
    const bool answered = connect_channel(path, &fd) == ConnectResult::kConnected;
    if (fd >= 0) {
      close(fd);
    }
    state.PauseTiming();
    int status = 0;
    waitpid(pid, &status, 0);
    state.ResumeTiming();
    if (!answered || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the floor's channel did not answer");
      break;
    }
  }
  state.counters["objects"] = static_cast<double>(objects.size());
  state.SetItemsProcessed(state.iterations());
}

// The module loaded as the session server loads it (lazy binding, local symbols), which loads its
// libraries; its own static constructors run, as they do in the server.
void BM_InitFloor(benchmark::State& state) { RunInitFloor(state, {SESSION_MODULE}); }

void BM_InitLibrariesFloor(benchmark::State& state) { RunInitFloor(state, g_module_libraries); }


// INIT and TERM of a session of their own beside the one the other benchmarks use; its id holds
// this run's process id, so that a server another run left behind is never taken for its own.
const std::string& InitTermSession() {
  static const std::string id = "benchinit" + std::to_string(getpid());
  return id;
}


const std::string& InitTermId() {
  static const std::string id = "SESSIONID=" + InitTermSession();
  return id;
}

// Waits until process |pid| (none when not above 0) has ended: gone, or a zombie that its new
// parent (the session server is not our child) has yet to reap. False after 10 s.
bool WaitGone(pid_t pid) {
  if (pid <= 0) {
    return true;
  }
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int waited_us = 0; waited_us < 10000000; waited_us += 200) {
    char text[512] = {};
    const int fd = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return true;
    }
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    const char* state = n > 0 ? strrchr(text, ')') : nullptr;
    if (state == nullptr || state[1] == '\0' || state[2] == 'Z' || state[2] == 'X') {
      return true;
    }
    usleep(200);
  }
  return false;
}

// Ends the INIT-and-TERM session's server and waits until its process is gone, so that the next
// INIT starts a server on a machine where no other one is still ending. False when TERM failed.
bool TermAndWaitGone() {
  const pid_t server = benchroad::FindSessionServer(InitTermSession().c_str());
  return RunWait({DORIX_BINARY, "TERM", InitTermId()}) == 0 && WaitGone(server);
}

void BM_Init(benchmark::State& state) {
  for (auto _ : state) {
    if (RunWait({DORIX_BINARY, "INIT", InitTermId()}) != 0) {
      state.SkipWithError("INIT failed");
      break;
    }
    state.PauseTiming();
    const bool ended = TermAndWaitGone();
    state.ResumeTiming();
    if (!ended) {
      state.SkipWithError("TERM failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Each iteration starts a server (not timed), then times one process beside it, idle: the trivial
// C program for the floor, the TERM of that server for BM_Term. The server is then gone (the
// floor's TERM and the wait are not timed) before the next iteration starts another.
void RunBesideAnIdleServer(benchmark::State& state, bool timed_is_term) {
  for (auto _ : state) {
    state.PauseTiming();
    const int init = RunWait({DORIX_BINARY, "INIT", InitTermId()});
    const pid_t server = benchroad::FindSessionServer(InitTermSession().c_str());
    state.ResumeTiming();
    if (init != 0) {
      state.SkipWithError("INIT failed");
      break;
    }
    const bool ran = timed_is_term ? RunWait({DORIX_BINARY, "TERM", InitTermId()}) == 0
                                   : RunWait({TRIVIAL_C_BINARY}) == 0;
    state.PauseTiming();
    const bool ended = (timed_is_term || TermAndWaitGone()) && WaitGone(server);
    state.ResumeTiming();
    if (!ran || !ended) {
      state.SkipWithError(timed_is_term ? "TERM failed" : "the trivial C program or TERM failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TermFloor(benchmark::State& state) { RunBesideAnIdleServer(state, false); }

void BM_Term(benchmark::State& state) { RunBesideAnIdleServer(state, true); }

BENCHMARK(BM_BareSocketEcho)->UseRealTime();
BENCHMARK(BM_ForwardInProcess)->UseRealTime();
BENCHMARK(BM_ForwardDorixProcess)->UseRealTime();
BENCHMARK(BM_TrivialProcess)->UseRealTime();
BENCHMARK(BM_TrivialCProcess)->UseRealTime();
BENCHMARK(BM_InitFloor)->UseRealTime();
BENCHMARK(BM_InitLibrariesFloor)->UseRealTime();
BENCHMARK(BM_Init)->UseRealTime();
BENCHMARK(BM_TermFloor)->UseRealTime();
BENCHMARK(BM_Term)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dorixbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return 1;
  }
  g_root = pattern;
  mkdir((g_root + "/run").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", (g_root + "/run").c_str(), 1);
  setenv("XDG_STATE_HOME", (g_root + "/state").c_str(), 1);
  setenv("HOME", (g_root + "/home").c_str(), 1);
  int rc = 1;
  if (!ListModuleLibraries()) {
    fprintf(stderr, "the session module's libraries cannot be listed\n");
  } else if (RunWait({DORIX_BINARY, "INIT", std::string("SESSIONID=") + kSessionId}) == 0) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rc = RunWait({DORIX_BINARY, "TERM", std::string("SESSIONID=") + kSessionId}) == 0 ? 0 : 1;
  } else {
    fprintf(stderr, "dorix INIT failed\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
  return rc;
}
