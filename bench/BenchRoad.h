// Bench helper: what the benchmarks that drive the real `dorix` against `vaultemu` share — a
// private folder with the session's environment, the 100-safe seed, and a program run with its
// standard output counted. Each bench defines DORIX_BINARY (and VAULTEMU_BINARY) itself.
#ifndef BENCH_BENCHROAD_H_
#define BENCH_BENCHROAD_H_

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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

// A standard stream of Spawn's child that stays as it is in this process.
inline constexpr int kInherit = -2;

// Starts |args| (its first word the program, found on PATH when it holds no slash) with |in_fd|,
// |out_fd| and |err_fd| as its standard input, output and error (-1: /dev/null; kInherit: as
// here); |close_fd|, when not negative, is closed in the child. The child's process id, or -1.
inline pid_t Spawn(std::vector<std::string> args, int in_fd = -1, int out_fd = -1,
                   int err_fd = -1, int close_fd = -1) {
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    const int wanted[3] = {in_fd, out_fd, err_fd};
    for (int target = 0; target < 3; ++target) {
      if (wanted[target] != kInherit) {
        dup2(wanted[target] >= 0 ? wanted[target] : null_fd, target);
      }
    }
    if (close_fd >= 0) {
      close(close_fd);
    }
    execvp(argv[0], argv.data());
    _exit(126);
  }
  return pid;
}

// Seconds on the monotonic clock.
inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a finished child took: its exit status (-1 when it did not exit), its wall time and its
// own CPU (user and system), in seconds.
struct Usage {
  int status = -1;
  double wall = 0;
  double cpu = 0;
};

// Waits for |pid|, adds its CPU to |u->cpu| and sets |u->status|. True when it exited with 0.
inline bool Reap(pid_t pid, Usage* u) {
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) {
    return false;
  }
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  u->cpu += seconds(ru.ru_utime) + seconds(ru.ru_stime);
  u->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return u->status == 0;
}

// Runs |args| with |input| as standard input, its output and errors dropped, and waits for it:
// its status, wall time and CPU.
inline Usage RunTimed(std::vector<std::string> args, const std::string& input = "/dev/null") {
  Usage u;
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const double start = Now();
  const pid_t pid = Spawn(std::move(args), in);
  if (in >= 0) {
    close(in);
  }
  Reap(pid, &u);
  u.wall = Now() - start;
  return u;
}

// Runs |args| with |input| as standard input; standard output is read whole (its size goes to
// |out_bytes|), standard error dropped. The exit status.
inline int Run(std::vector<std::string> args, const std::string& input = "/dev/null",
               size_t* out_bytes = nullptr) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return -1;
  }
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const pid_t pid = Spawn(std::move(args), in, out[1]);
  if (in >= 0) {
    close(in);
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
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `dorix` with |args| (see Run).
inline int Dorix(std::vector<std::string> args, const std::string& input = "/dev/null",
                 size_t* out_bytes = nullptr) {
  args.insert(args.begin(), DORIX_BINARY);
  return Run(std::move(args), input, out_bytes);
}

// The CPU a running process has used so far (all its threads, the ended ones too), in seconds.
inline double ProcessCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  // After the name: state (field 3) ... utime (14), stime (15).
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size() && fields.size() < 13) {
    const size_t space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    at = space == std::string::npos ? text.size() : space + 1;
  }
  if (fields.size() < 13) {
    return 0;
  }
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / tick;
}

// The session server of |session_id|: the process whose command line is
// "... STARTSESSION SESSIONID=<id> ..."; -1 when none runs. Read with plain reads: a process that
// ends while its command line is read fails the read (a stream would throw).
inline pid_t FindSessionServer(const char* session_id) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return -1;
  }
  pid_t found = -1;
  const std::string verb = std::string("STARTSESSION") + '\0';
  const std::string wanted = std::string(1, '\0') + "SESSIONID=" + session_id + '\0';
  while (const dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) {
      continue;
    }
    const int fd = open((std::string("/proc/") + e->d_name + "/cmdline").c_str(),
                        O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      line.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (line.find(verb) != std::string::npos && line.find(wanted) != std::string::npos) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Writes |mib| MiB of random bytes (nothing to compress) from |seed| to |path|; whether it did.
inline bool MakeRandomFile(const std::string& path, int mib, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(seed);
  std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
  for (int i = 0; i < mib && out; ++i) {
    for (uint64_t& word : chunk) {
      word = random();
    }
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(chunk.size() * sizeof chunk[0]));
  }
  return static_cast<bool>(out);
}

// The value after |name| on the command line as a number, or |fallback|.
inline int Arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) {
      return std::atoi(argv[i + 1]);
    }
  }
  return fallback;
}

// The value after |name| on the command line as it stands, or |fallback|.
inline const char* Word(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) {
      return argv[i + 1];
    }
  }
  return fallback;
}

}  // namespace benchroad

#endif  // BENCH_BENCHROAD_H_
