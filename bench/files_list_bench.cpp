// FILESLIST of a large folder through the real dorix, session server and vault emulator, beside
// its floor measured in the same run.
//
//   BM_DorixFilesList/N   one whole "dorix FILESLIST ... OUTPUT (NAME)" process on a logged-on
//                         session, listing a folder of N files (10,000 and 100,000); counters:
//                         the session server's peak resident size during the statement and its
//                         resident size after it, each less its idle size (logged on, the safe
//                         open, before any listing), in MiB
//   BM_DorixFindFiles/N   the same for "dorix FINDFILES" of every file of the folder
//   BM_DorixUsersList/N   the same for "dorix USERSLIST" of N users (a name pattern picks them
//                         among the 110,000 the vault holds)
//   BM_Floor/N            what no implementation can avoid for the same work: a trivial C++
//                         process started and waited for, one Unix-socket round trip of the
//                         statement's request record and of the printed bytes, one loopback TCP
//                         transfer of the listing's records as the reply holds them once inflated
//
// The vault is the emulator program on a free loopback port, with its own state folder and a
// seed written when the benchmark starts (one safe, one folder of each size, as many users);
// everything runs in a temporary folder removed at the end. Seeding 110,000 files takes the
// emulator about half a minute before the first measurement.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchRoad.h"
#include "dorix/ChannelSocket.h"
#include "dorix/ServerRecords.h"
#include "emulator/process/VaultemuProcess.h"

namespace {

using benchroad::Dorix;
using benchroad::ListenForFloor;
using benchroad::Peer;
using benchroad::RoundTrip;
using benchroad::Run;
using benchroad::SeedOf100Safes;

constexpr char kSessionId[] = "listbench";
// A files-list record of the reply once inflated, as the session server receives it.
constexpr size_t kReplyBytesPerFile = 410;

std::string g_root;
pid_t g_server = -1;
long g_idle_kib = 0;
std::map<int64_t, size_t> g_printed;  // what one listing of N files printed (-N: the search)



// VmRSS or VmHWM of |pid| in KiB; -1 when it cannot be read.
long StatusKiB(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t key_len = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, key_len, key) == 0 && line.size() > key_len && line[key_len] == ':') {
      return std::atol(line.c_str() + key_len + 1);
    }
  }
  return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current resident size.
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

std::string FolderOf(int64_t files) { return "Root\\F" + std::to_string(files); }

// What a measured statement lists.
enum class Kind { kFilesList, kFindFiles, kUsersList };

// The statement that lists |n| entries: FILESLIST of the folder of |n| files, the search of all
// its files (FINDFILES, not recursive), or USERSLIST of the |n| users whose names start with the
// letter of that size.
std::vector<std::string> Listing(Kind kind, int64_t n) {
  switch (kind) {
    case Kind::kFindFiles:
      return {"FINDFILES", "SAFE=Big", "FOLDER=" + FolderOf(n), "FILEPATTERN=*",
              "RECURSIVE=NO", "OUTPUT (NAME)"};
    case Kind::kUsersList:
      return {"USERSLIST", std::string("USERPATTERN=") + (n < 100000 ? "a" : "b") + "*",
              "OUTPUT (NAME)"};
    case Kind::kFilesList:
      break;
  }
  return {"FILESLIST", "SAFE=Big", "FOLDER=" + FolderOf(n), "OUTPUT (NAME)"};
}

// The key of g_printed for a listing.
int64_t PrintedKey(Kind kind, int64_t n) {
  return kind == Kind::kFindFiles ? -n : kind == Kind::kUsersList ? 1000000000 + n : n;
}

void MeasureListing(benchmark::State& state, Kind kind) {
  const int64_t files = state.range(0);
  double peak_mib = 0;
  double after_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak(g_server);
    state.ResumeTiming();
    size_t bytes = 0;
    if (Dorix(Listing(kind, files), "/dev/null", &bytes) != 0 ||
        bytes != g_printed[PrintedKey(kind, files)]) {
      state.SkipWithError("the listing failed");
      break;
    }
    state.PauseTiming();
    const long peak = StatusKiB(g_server, "VmHWM");
    const long after = StatusKiB(g_server, "VmRSS");
    peak_mib = std::max(peak_mib, static_cast<double>(peak - g_idle_kib) / 1024.0);
    after_mib = std::max(after_mib, static_cast<double>(after - g_idle_kib) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_mib"] = peak_mib;
  state.counters["after_rss_growth_mib"] = after_mib;
  state.SetItemsProcessed(state.iterations() * files);
}

void BM_DorixFilesList(benchmark::State& state) { MeasureListing(state, Kind::kFilesList); }
void BM_DorixFindFiles(benchmark::State& state) { MeasureListing(state, Kind::kFindFiles); }
void BM_DorixUsersList(benchmark::State& state) { MeasureListing(state, Kind::kUsersList); }

void BM_Floor(benchmark::State& state) {
  const int64_t files = state.range(0);
  const std::string unix_path = g_root + "/floor.sock";
  int unix_listen = -1;
  int tcp_listen = -1;
  sockaddr_in tcp_addr{};
  if (!ListenForFloor(unix_path, unix_listen, tcp_listen, tcp_addr)) {
    state.SkipWithError("cannot listen");
    return;
  }
  const size_t reply_bytes = sizeof(ServerReply) + g_printed[files];
  const size_t vault_bytes = static_cast<size_t>(files) * kReplyBytesPerFile;
  {
    Peer unix_peer(unix_listen, sizeof(ServerRequest), reply_bytes);
    Peer tcp_peer(tcp_listen, 1024, vault_bytes);
    std::vector<char> statement(sizeof(ServerRequest), 's');
    std::vector<char> reply(reply_bytes);
    std::vector<char> vault_request(1024, 'v');
    std::vector<char> vault_reply(vault_bytes);
    for (auto _ : state) {
      if (Run({TRIVIAL_PROCESS_BINARY}) != 0) {
        state.SkipWithError("the trivial process failed");
        break;
      }
      int fd = -1;
      if (connect_channel(unix_path, &fd) != ConnectResult::kConnected ||
          !RoundTrip(fd, statement, reply)) {
        state.SkipWithError("the Unix-socket round trip failed");
        break;
      }
      fd = socket(AF_INET, SOCK_STREAM, 0);
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (connect(fd, reinterpret_cast<sockaddr*>(&tcp_addr), sizeof tcp_addr) != 0 ||
          !RoundTrip(fd, vault_request, vault_reply)) {
        state.SkipWithError("the TCP round trip failed");
        break;
      }
    }
  }
  unlink(unix_path.c_str());
  state.SetItemsProcessed(state.iterations() * files);
}

constexpr int64_t kSizes[] = {10000, 100000};

BENCHMARK(BM_Floor)->Arg(kSizes[0])->Arg(kSizes[1])->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DorixFilesList)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DorixFindFiles)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DorixUsersList)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

std::string Seed() {
  std::string seed =
      "user bench password=Bench-Pw-1 safes-admin users-admin\n"
      "safe Big\n"
      "owner Big bench permissions=all\n";
  for (const int64_t files : kSizes) {
    seed += "folder Big \"" + FolderOf(files) + "\"\n";
    for (int64_t i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "file%06lld.txt", static_cast<long long>(i));
      seed += "file Big \"" + FolderOf(files) + "\\" + name + "\" by=bench\n";
    }
    // The users listed by USERSLIST: a00000... for the smaller size, b000000... for the larger.
    for (int64_t i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, files < 100000 ? "a%05lld" : "b%06lld",
                    static_cast<long long>(i));
      seed += std::string("user ") + name + "\n";
    }
  }
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  g_root = benchroad::MakeRoadFolder("fileslist", kSessionId);
  if (g_root.empty()) {
    return 1;
  }
  std::ofstream(g_root + "/seed") << Seed();
  std::ofstream(g_root + "/password") << "Bench-Pw-1\n";
  int rc = 1;
  {
    VaultemuProcess vault(VAULTEMU_BINARY,
                          {"--state", g_root + "/vault", "--seed", g_root + "/seed"});
    unsigned port = 0;
    bool ready = std::sscanf(vault.line().c_str(), "vaultemu listening on 127.0.0.1:%u", &port) ==
                     1 &&
                 Dorix({"INIT"}) == 0 &&
                 Dorix({"DEFINE", "VAULT=Bench", "ADDRESS=127.0.0.1",
                        "PORT=" + std::to_string(port)}) == 0 &&
                 Dorix({"LOGON", "VAULT=Bench", "USER=bench"}, g_root + "/password") == 0 &&
                 Dorix({"OPENSAFE", "SAFE=Big"}) == 0;
    g_server = ready ? benchroad::FindSessionServer(kSessionId) : -1;
    ready = ready && g_server > 0;
    g_idle_kib = ready ? StatusKiB(g_server, "VmRSS") : 0;
    for (const int64_t files : kSizes) {
      for (const Kind kind : {Kind::kFilesList, Kind::kFindFiles, Kind::kUsersList}) {
        ready = ready && Dorix(Listing(kind, files), "/dev/null",
                               &g_printed[PrintedKey(kind, files)]) == 0;
      }
    }
    if (ready) {
      std::printf("session server %d idle at %ld KiB; FILESLIST prints %zu and %zu bytes, "
                  "USERSLIST %zu and %zu\n",
                  static_cast<int>(g_server), g_idle_kib, g_printed[kSizes[0]],
                  g_printed[kSizes[1]], g_printed[PrintedKey(Kind::kUsersList, kSizes[0])],
                  g_printed[PrintedKey(Kind::kUsersList, kSizes[1])]);
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      rc = 0;
    } else {
      std::fprintf(stderr, "the listing could not be set up (emulator, INIT, LOGON or FILESLIST)\n");
    }
    Dorix({"TERM"});
  }
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
  return rc;
}
