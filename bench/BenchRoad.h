// Bench helper: what the benchmarks that drive the real `dorix` against `vaultemu` share — a
// private folder with the session's environment, the 100-safe seed, and a program run with its
// standard output counted. Each bench defines DORIX_BINARY (and VAULTEMU_BINARY) itself.
#ifndef BENCH_BENCHROAD_H_
#define BENCH_BENCHROAD_H_

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace benchroad {

// Makes a private folder under the temporary folder, named from |prefix|, with "run", "state"
// and "vault" in it; the session's environment points there, with |session_id| as the session.
// The folder, or "" when none could be made.
inline std::string MakeRoadFolder(const char* prefix, const char* session_id) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return "";
  }
  for (const char* sub : {"run", "state", "vault"}) {
    mkdir((pattern + "/" + sub).c_str(), 0700);
  }
  setenv("XDG_RUNTIME_DIR", (pattern + "/run").c_str(), 1);
  setenv("XDG_STATE_HOME", (pattern + "/state").c_str(), 1);
  setenv("DORIXSESSIONID", session_id, 1);
  umask(077);
  return pattern;
}

// A user "bench" (password "Bench-Pw-1") who owns the safes Safe000 to Safe099.
inline std::string SeedOf100Safes() {
  std::string seed = "user bench password=Bench-Pw-1 safes-admin\n";
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Safe%03d", i);
    seed += std::string("safe ") + name + " description=\"bench safe\"\n";
    seed += std::string("owner ") + name + " bench permissions=all\n";
  }
  return seed;
}

// Runs |args| with |input| as standard input; standard output is read whole (its size goes to
// |out_bytes|), standard error dropped. The exit status.
inline int Run(std::vector<std::string> args, const std::string& input = "/dev/null",
               size_t* out_bytes = nullptr) {
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(126);
  }
  close(out[1]);
  char buf[65536];
  size_t total = 0;
  ssize_t n = 0;
  while ((n = read(out[0], buf, sizeof buf)) > 0) {
    total += static_cast<size_t>(n);
  }
  close(out[0]);
  if (out_bytes != nullptr) {
    *out_bytes = total;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `dorix` with |args| (see Run).
inline int Dorix(std::vector<std::string> args, const std::string& input = "/dev/null",
                 size_t* out_bytes = nullptr) {
  args.insert(args.begin(), DORIX_BINARY);
  return Run(std::move(args), input, out_bytes);
}

}  // namespace benchroad

#endif  // BENCH_BENCHROAD_H_
