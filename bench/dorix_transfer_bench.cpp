// A whole "dorix STOREFILE" and "dorix RETRIEVEFILE" of one large file through the session
// server and the vault emulator, each beside its floor in the same round: "openssl enc
// -aes-256-cbc" of the same file piped into "openssl dgst -sha512" (the cipher and the digest
// of the same bytes, in two processes at once). A timed program of whole processes:
//
//   dorix_transfer_bench [--rounds N] [--mib N] [--only store|retrieve] [--keep-target]
//                        [--dorix PROGRAM] [--vaultemu PROGRAM]
//
// --dorix and --vaultemu run other builds (an older tree's, to compare; dorix loads the session
// module that lies beside it) in place of this tree's.
//
// A round is: floor, store, floor, retrieve; each ratio is taken against the floor run just
// before it, and every figure printed is the median over the rounds. Wall times are a monotonic
// clock around the processes; the CPU of dorix and openssl is their wait4 usage, the CPU of the
// session server and of the emulator the difference of their /proc/PID/stat times (all threads,
// clock ticks). The load average is printed with every round.
//
// The retrieve replaces the file of the round before (one is retrieved before the rounds), as a
// retrieve into a folder that already holds the file does; with --keep-target it is removed
// before each retrieve instead, outside the timing.
//
// Everything lives in a temporary folder in /dev/shm when there is one (the emulator's state,
// the session's folders, the file), removed at the end. Run it pinned, for example
//   taskset -c 2-7 build/bench/dorix_transfer_bench --rounds 5
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRoad.h"
#include "emulator/process/VaultemuProcess.h"

namespace {

const char kSessionId[] = "xferbench";
std::string g_dorix = DORIX_BINARY;

using benchroad::Now;
using benchroad::Reap;
using benchroad::RunTimed;
using benchroad::Spawn;
using benchroad::Usage;

double Load() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

Usage Dorix(std::vector<std::string> args) {
  args.insert(args.begin(), g_dorix);
  return RunTimed(std::move(args));
}

// The floor: openssl enc -aes-256-cbc of |file| piped into openssl dgst -sha512.
Usage Floor(const std::string& file) {
  const std::string key(64, '7'), iv(32, '3');
  Usage u;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    return u;
  }
  const double start = Now();
  const pid_t enc = Spawn({"openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", iv, "-in", file}, -1,
                          pipe_fds[1], -1, pipe_fds[0]);
  const pid_t dgst = Spawn({"openssl", "dgst", "-sha512"}, pipe_fds[0], -1, -1, pipe_fds[1]);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  const bool ok = Reap(enc, &u) & Reap(dgst, &u);
  u.wall = Now() - start;
  u.status = ok ? 0 : 1;
  return u;
}

// One transfer beside its floor.
struct Pair {
  double floor_wall = 0, floor_cpu = 0;
  double wall = 0, dorix_cpu = 0, server_cpu = 0, emulator_cpu = 0;
  double load = 0;
};

struct Processes {
  pid_t server = -1;
  pid_t emulator = -1;
};

bool Timed(const Processes& p, const std::string& floor_file, std::vector<std::string> args,
           Pair* out) {
  const Usage floor = Floor(floor_file);
  if (floor.status != 0) {
    std::fprintf(stderr, "the openssl floor failed\n");
    return false;
  }
  out->floor_wall = floor.wall;
  out->floor_cpu = floor.cpu;
  const double server0 = benchroad::ProcessCpu(p.server), emu0 = benchroad::ProcessCpu(p.emulator);
  const Usage u = Dorix(std::move(args));
  out->server_cpu = benchroad::ProcessCpu(p.server) - server0;
  out->emulator_cpu = benchroad::ProcessCpu(p.emulator) - emu0;
  out->wall = u.wall;
  out->dorix_cpu = u.cpu;
  out->load = Load();
  return u.status == 0;
}

void Print(const char* what, const std::vector<Pair>& pairs) {
  std::vector<double> ratio, cpu_ratio, fw, fc, w, sc, ec, dc;
  std::printf("%s, per round: wall / floor wall (load)\n ", what);
  for (const Pair& q : pairs) {
    ratio.push_back(q.wall / q.floor_wall);
    cpu_ratio.push_back(q.server_cpu / q.floor_cpu);
    fw.push_back(q.floor_wall);
    fc.push_back(q.floor_cpu);
    w.push_back(q.wall);
    sc.push_back(q.server_cpu);
    ec.push_back(q.emulator_cpu);
    dc.push_back(q.dorix_cpu);
    std::printf(" %.2f (%.3f / %.3f s, load %.1f)", q.wall / q.floor_wall, q.wall, q.floor_wall,
                q.load);
  }
  std::printf("\n  medians: wall / floor %.2f; session server CPU / floor CPU %.2f\n",
              benchroad::Median(ratio), benchroad::Median(cpu_ratio));
  std::printf(
      "  floor wall %.3f s, CPU %.3f s; %s wall %.3f s, session server CPU %.3f s, emulator CPU "
      "%.3f s, dorix CPU %.3f s\n",
      benchroad::Median(fw), benchroad::Median(fc), what, benchroad::Median(w),
      benchroad::Median(sc), benchroad::Median(ec), benchroad::Median(dc));
}

bool Flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) {
      return true;
    }
  }
  return false;
}

bool Bench(const Processes& p, const std::string& root, int rounds, int mib,
           const std::string& only, bool keep_target) {
  const std::string dir = root + "/files";
  const std::string back = root + "/back";
  mkdir(dir.c_str(), 0700);
  mkdir(back.c_str(), 0700);
  const std::string file = dir + "/big.bin";
  if (!benchroad::MakeRandomFile(file, mib, 20261219)) {
    std::fprintf(stderr, "cannot make the %d MiB file\n", mib);
    return false;
  }
  const bool store = only.empty() || only == "store";
  const bool retrieve = only.empty() || only == "retrieve";
  const std::vector<std::string> where = {"SAFE=Safe000", "FOLDER=Root"};
  // The file the retrieves take, and one retrieve first: every timed one replaces its target.
  if (retrieve) {
    if (Dorix({"STOREFILE", "SAFE=Safe000", "FOLDER=Root", "FILE=big.bin", "LOCALFOLDER=" + dir})
                .status != 0 ||
        Dorix(
            {"RETRIEVEFILE", "SAFE=Safe000", "FOLDER=Root", "FILE=big.bin", "LOCALFOLDER=" + back})
                .status != 0) {
      std::fprintf(stderr, "the first STOREFILE or RETRIEVEFILE failed\n");
      return false;
    }
  }
  Floor(file);
  std::vector<Pair> stores, retrieves;
  for (int r = 0; r < rounds; ++r) {
    if (store) {
      // Each pair starts with nothing left to write back.
      sync();
      const std::string name = "big" + std::to_string(r) + ".bin";
      std::filesystem::rename(file, dir + "/" + name);
      Pair q;
      const bool ok = Timed(
          p, dir + "/" + name,
          {"STOREFILE", "SAFE=Safe000", "FOLDER=Root", "FILE=" + name, "LOCALFOLDER=" + dir}, &q);
      std::filesystem::rename(dir + "/" + name, file);
      if (!ok) {
        std::fprintf(stderr, "STOREFILE failed\n");
        return false;
      }
      stores.push_back(q);
      Dorix({"DELETEFILE", "SAFE=Safe000", "FOLDER=Root", "FILE=" + name});
    }
    if (retrieve) {
      sync();
      if (keep_target) {
        std::filesystem::remove(back + "/big.bin");
      }
      Pair q;
      if (!Timed(p, file,
                 {"RETRIEVEFILE", "SAFE=Safe000", "FOLDER=Root", "FILE=big.bin",
                  "LOCALFOLDER=" + back},
                 &q)) {
        std::fprintf(stderr, "RETRIEVEFILE failed\n");
        return false;
      }
      retrieves.push_back(q);
    }
  }
  std::printf("%d MiB, %d rounds; floor: openssl enc -aes-256-cbc | openssl dgst -sha512\n", mib,
              rounds);
  if (store) {
    Print("STOREFILE", stores);
  }
  if (retrieve) {
    Print(keep_target ? "RETRIEVEFILE (new target)" : "RETRIEVEFILE (replacing its target)",
          retrieves);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(1, benchroad::Arg(argc, argv, "--rounds", 5));
  const int mib = std::max(1, benchroad::Arg(argc, argv, "--mib", 256));
  const std::string only = benchroad::Word(argc, argv, "--only", "");
  const bool keep_target = Flag(argc, argv, "--keep-target");
  g_dorix = benchroad::Word(argc, argv, "--dorix", DORIX_BINARY);
  const std::string emulator = benchroad::Word(argc, argv, "--vaultemu", VAULTEMU_BINARY);
  if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0) {
    setenv("TMPDIR", "/dev/shm", 1);
  }
  const std::string root = benchroad::MakeRoadFolder("xferbench", kSessionId);
  if (root.empty()) {
    return 1;
  }
  std::ofstream(root + "/seed") << benchroad::SeedOf100Safes();
  std::ofstream(root + "/password") << "Bench-Pw-1\n";
  int rc = 1;
  std::printf("load at the start %.1f\n", Load());
  {
    VaultemuProcess vault(emulator.c_str(), {"--state", root + "/vault", "--seed", root + "/seed"});
    unsigned port = 0;
    Processes p;
    p.emulator = vault.pid();
    // LOGON reads the password from standard input.
    auto logon = [&] {
      Usage u;
      const int in = open((root + "/password").c_str(), O_RDONLY);
      const pid_t pid = Spawn({g_dorix, "LOGON", "VAULT=Bench", "USER=bench"}, in);
      close(in);
      return Reap(pid, &u);
    };
    if (std::sscanf(vault.line().c_str(), "vaultemu listening on 127.0.0.1:%u", &port) == 1 &&
        Dorix({"INIT"}).status == 0 &&
        Dorix({"DEFINE", "VAULT=Bench", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(port)})
                .status == 0 &&
        logon() && Dorix({"OPENSAFE", "SAFE=Safe000"}).status == 0 &&
        (p.server = benchroad::FindSessionServer(kSessionId)) > 0) {
      rc = Bench(p, root, rounds, mib, only, keep_target) ? 0 : 1;
    } else {
      std::fprintf(stderr,
                   "the road could not be set up (emulator, INIT, DEFINE, LOGON or OPENSAFE)\n");
    }
    Dorix({"TERM"});
  }
  std::printf("load at the end %.1f\n", Load());
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return rc;
}
