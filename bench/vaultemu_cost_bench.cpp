// What the vault emulator costs beside what it serves, measured as whole processes in one run:
//
//   safeslist    "dorix SAFESLIST OUTPUT (ALL)" processes on a logged-on session whose user sees
//                100 safes: the emulator's CPU per statement against the dorix process's and
//                the session server's CPU for the same statement
//   executefile  one "dorix EXECUTEFILE" of 1,000 forwarded "SAFESLIST OUTPUT (NAME)"
//                statements: the same three CPU times for the whole script
//   store        one "dorix STOREFILE" of a 256 MiB file against its floor, "openssl enc
//                -aes-256-cbc" and "openssl dgst -sha512" of the same file, one after the other
//                (wall and CPU); the emulator's CPU beside it
//
// The CPU of a process that ends (dorix, openssl) is its wait4 usage; the CPU of the session
// server and of the emulator, which run on, is the difference of their /proc/PID/stat times
// (user and system, all threads, clock ticks) over the block, so a block is made long enough
// for ticks to be fine. Every figure is the median of the blocks (5 by default), and every
// block of a pair runs beside the other's block, so the machine's load moves both.
//
//   vaultemu_cost_bench [--blocks N] [--statements N] [--script N] [--store-mib N]
//                       [--only safeslist|executefile|store] [--vaultemu PROGRAM]
//
// --vaultemu runs another build of the emulator (an older one, to compare) in place of this
// tree's.
//
// Everything runs in a temporary folder (the emulator's state, the session's folders, the file
// to store), removed at the end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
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

using benchroad::Now;
using benchroad::RunTimed;
using benchroad::SeedOf100Safes;
using benchroad::Usage;

std::string g_root;
const char kSessionId[] = "emucostbench";

Usage Dorix(std::vector<std::string> args, const std::string& input = "/dev/null") {
  args.insert(args.begin(), DORIX_BINARY);
  return RunTimed(std::move(args), input);
}

// The three CPU times of one block, and its wall time, in seconds.
struct Block {
  double wall = 0;
  double client = 0;
  double server = 0;
  double emulator = 0;
};

struct Processes {
  pid_t server = -1;
  pid_t emulator = -1;
};

// Runs |work| (which returns the CPU of the dorix processes it ran, or a negative value on a
// failure) between two readings of the server's and the emulator's CPU.
template <typename Work>
bool Measure(const Processes& p, Work work, Block* out) {
  const double server0 = benchroad::ProcessCpu(p.server), emu0 = benchroad::ProcessCpu(p.emulator);
  const double start = Now();
  const double client = work();
  out->wall = Now() - start;
  out->server = benchroad::ProcessCpu(p.server) - server0;
  out->emulator = benchroad::ProcessCpu(p.emulator) - emu0;
  out->client = client;
  return client >= 0;
}

void PrintCpuTable(const char* what, const std::vector<Block>& blocks, double per) {
  std::vector<double> wall, client, server, emu, ratio;
  for (const Block& b : blocks) {
    wall.push_back(b.wall / per * 1e3);
    client.push_back(b.client / per * 1e3);
    server.push_back(b.server / per * 1e3);
    emu.push_back(b.emulator / per * 1e3);
    ratio.push_back(b.client + b.server > 0 ? b.emulator / (b.client + b.server) : 0);
  }
  std::printf("%s (ms per statement, medians of %zu blocks)\n", what, blocks.size());
  std::printf("  wall %.3f  dorix CPU %.3f  session server CPU %.3f  emulator CPU %.3f\n",
              benchroad::Median(wall), benchroad::Median(client), benchroad::Median(server),
              benchroad::Median(emu));
  std::printf("  emulator / (dorix + session server), CPU: %.2f (blocks:",
              benchroad::Median(ratio));
  for (double r : ratio) {
    std::printf(" %.2f", r);
  }
  std::printf(")\n");
}

bool BenchSafesList(const Processes& p, int blocks, int statements) {
  std::vector<Block> results;
  for (int b = 0; b < blocks; ++b) {
    Block block;
    const bool ok = Measure(
        p,
        [&] {
          double cpu = 0;
          for (int i = 0; i < statements; ++i) {
            const Usage u = Dorix({"SAFESLIST", "OUTPUT (ALL)"});
            if (u.status != 0) {
              return -1.0;
            }
            cpu += u.cpu;
          }
          return cpu;
        },
        &block);
    if (!ok) {
      std::fprintf(stderr, "SAFESLIST failed\n");
      return false;
    }
    results.push_back(block);
  }
  PrintCpuTable("SAFESLIST OUTPUT (ALL) of 100 safes, one dorix process each", results, statements);
  return true;
}

bool BenchExecuteFile(const Processes& p, int blocks, int statements) {
  const std::string script = g_root + "/script.txt";
  {
    std::ofstream out(script);
    for (int i = 0; i < statements; ++i) {
      out << "SAFESLIST OUTPUT (NAME);\n";
    }
  }
  std::vector<Block> results;
  for (int b = 0; b < blocks; ++b) {
    Block block;
    const bool ok = Measure(
        p,
        [&] {
          const Usage u = Dorix({"EXECUTEFILE", "FILENAME=" + script});
          return u.status == 0 ? u.cpu : -1.0;
        },
        &block);
    if (!ok) {
      std::fprintf(stderr, "EXECUTEFILE failed\n");
      return false;
    }
    results.push_back(block);
  }
  char what[96];
  std::snprintf(what, sizeof what, "EXECUTEFILE of %d SAFESLIST OUTPUT (NAME)", statements);
  PrintCpuTable(what, results, statements);
  return true;
}

bool BenchStore(const Processes& p, int blocks, int mib) {
  const std::string dir = g_root + "/files";
  mkdir(dir.c_str(), 0700);
  const std::string file = dir + "/big.bin";
  if (!benchroad::MakeRandomFile(file, mib, 20261217)) {
    std::fprintf(stderr, "cannot make the %d MiB file\n", mib);
    return false;
  }
  const std::string key(64, '7'), iv(32, '3');
  // Once each before the blocks, so that the file is in the page cache for both.
  RunTimed({"openssl", "dgst", "-sha512", file});
  std::vector<double> store_wall, store_client, store_server, store_emu, floor_wall, floor_cpu;
  for (int b = 0; b < blocks; ++b) {
    // Each pair starts with nothing left to write back: the file just made, the versions
    // stored before.
    sync();
    const double start = Now();
    const Usage enc = RunTimed(
        {"openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", iv, "-in", file, "-out", "/dev/null"});
    const Usage dgst = RunTimed({"openssl", "dgst", "-sha512", file});
    const double floor = Now() - start;
    if (enc.status != 0 || dgst.status != 0) {
      std::fprintf(stderr, "openssl failed\n");
      return false;
    }
    floor_wall.push_back(floor);
    floor_cpu.push_back(enc.cpu + dgst.cpu);
    Block block;
    const std::string name = "big" + std::to_string(b) + ".bin";
    std::filesystem::rename(file, dir + "/" + name);
    const bool ok = Measure(
        p,
        [&] {
          const Usage u = Dorix(
              {"STOREFILE", "SAFE=Safe000", "FOLDER=Root", "FILE=" + name, "LOCALFOLDER=" + dir});
          return u.status == 0 ? u.cpu : -1.0;
        },
        &block);
    std::filesystem::rename(dir + "/" + name, file);
    if (!ok) {
      std::fprintf(stderr, "STOREFILE failed\n");
      return false;
    }
    store_wall.push_back(block.wall);
    store_client.push_back(block.client);
    store_server.push_back(block.server);
    store_emu.push_back(block.emulator);
    // The stored version is not needed again: the emulator's disk stays small.
    Dorix({"DELETEFILE", "SAFE=Safe000", "FOLDER=Root", "FILE=" + name});
  }
  const double fw = benchroad::Median(floor_wall), fc = benchroad::Median(floor_cpu),
               sw = benchroad::Median(store_wall);
  std::printf(
      "STOREFILE of %d MiB against openssl enc -aes-256-cbc + dgst -sha512 (s, medians "
      "of %d blocks)\n",
      mib, blocks);
  std::printf(
      "  floor wall %.3f CPU %.3f; store wall %.3f, dorix CPU %.3f, session server CPU "
      "%.3f, emulator CPU %.3f\n",
      fw, fc, sw, benchroad::Median(store_client), benchroad::Median(store_server),
      benchroad::Median(store_emu));
  std::printf(
      "  store / floor, wall: %.2f; session server CPU / floor CPU: %.2f; emulator CPU "
      "/ floor CPU: %.2f\n",
      sw / fw, benchroad::Median(store_server) / fc, benchroad::Median(store_emu) / fc);
  std::filesystem::remove(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int blocks = std::max(1, benchroad::Arg(argc, argv, "--blocks", 5));
  const int statements = std::max(1, benchroad::Arg(argc, argv, "--statements", 100));
  const int script = std::max(1, benchroad::Arg(argc, argv, "--script", 1000));
  const int mib = std::max(1, benchroad::Arg(argc, argv, "--store-mib", 256));
  const std::string only = benchroad::Word(argc, argv, "--only", "");
  const std::string emulator = benchroad::Word(argc, argv, "--vaultemu", VAULTEMU_BINARY);
  g_root = benchroad::MakeRoadFolder("emucost", kSessionId);
  if (g_root.empty()) {
    return 1;
  }
  std::ofstream(g_root + "/seed") << SeedOf100Safes();
  std::ofstream(g_root + "/password") << "Bench-Pw-1\n";
  int rc = 1;
  {
    VaultemuProcess vault(emulator.c_str(),
                          {"--state", g_root + "/vault", "--seed", g_root + "/seed"});
    unsigned port = 0;
    Processes p;
    p.emulator = vault.pid();
    if (std::sscanf(vault.line().c_str(), "vaultemu listening on 127.0.0.1:%u", &port) == 1 &&
        Dorix({"INIT"}).status == 0 &&
        Dorix({"DEFINE", "VAULT=Bench", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(port)})
                .status == 0 &&
        Dorix({"LOGON", "VAULT=Bench", "USER=bench"}, g_root + "/password").status == 0 &&
        Dorix({"OPENSAFE", "SAFE=Safe000"}).status == 0 &&
        (p.server = benchroad::FindSessionServer(kSessionId)) > 0) {
      // A few statements first: caches, page faults and the connection's first frame.
      for (int i = 0; i < 5; ++i) {
        Dorix({"SAFESLIST", "OUTPUT (ALL)"});
      }
      rc = 0;
      if ((only.empty() || only == "safeslist") && !BenchSafesList(p, blocks, statements)) {
        rc = 1;
      }
      if ((only.empty() || only == "executefile") && !BenchExecuteFile(p, blocks, script)) {
        rc = 1;
      }
      if ((only.empty() || only == "store") && !BenchStore(p, blocks, mib)) {
        rc = 1;
      }
    } else {
      std::fprintf(stderr,
                   "the road could not be set up (emulator, INIT, DEFINE, LOGON or "
                   "OPENSAFE)\n");
    }
    Dorix({"TERM"});
  }
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
  return rc;
}
