// The statement round trip of the main road, beside its floor measured in the same run.
//
//   BM_DorixSafesList          one whole "dorix SAFESLIST OUTPUT (ALL)" process on a logged-on
//                              session whose user sees 100 safes: client start, channel, server,
//                              client session, vault request and reply, printing, exit
//   BM_Floor                   what no implementation can avoid for the same work: a C program
//                              with the C library alone (floor_client) sends a request record of
//                              the channel's size over a Unix socket to a server thread, which
//                              makes one round trip of the vault exchange's sizes on a kept
//                              loopback TCP connection to a peer thread and answers the reply's
//                              header and the printed bytes, which the process writes to its
//                              output as dorix does
//   BM_ExecuteFile/N           one "dorix EXECUTEFILE" of N forwarded SAFESLIST statements;
//                              the time per statement (items) should not grow with N
//
// The vault is the emulator program on a free loopback port, with its own state folder and a
// seed of 100 safes; everything runs in a temporary folder removed at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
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
using benchroad::Run;
using benchroad::SeedOf100Safes;
using benchroad::ThreadCpuUs;

std::string g_root;
// The benchmark's session id, its process id in it, so that two runs at once each find their own
// session server.
std::string g_session_id;
size_t g_reply_bytes = 0;  // what one SAFESLIST printed
pid_t g_vault_pid = -1;    // the emulator, whose CPU time each SAFESLIST reports
// The vault exchange of one SAFESLIST OUTPUT (ALL) of the 100 safes, as the session server and
// the emulator send them on their kept connection: the sealed request frame and the sealed
// reply frame (436 bytes sent; the reply read as its 256-byte head and 12,080 bytes, seen with
// strace on the session server).
constexpr size_t kVaultRequestBytes = 436;
constexpr size_t kVaultReplyBytes = 256 + 12080;


// The CPU time (user and system, microseconds) of process |pid| so far, from /proc; 0 when it
// cannot be read.
double ProcessCpuUs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) {
    return 0;
  }
  std::istringstream fields(text.substr(close_paren + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) {
      ticks += std::stod(field);
    }
    if (i == 15) {
      break;
    }
  }
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of the waited-for children of this process so far, microseconds.
double ChildrenCpuUs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The session server of the benchmark's session: the process whose command line names it.
pid_t SessionServerPid() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find(std::string("STARTSESSION") + '\0' + "SESSIONID=" + g_session_id + '\0') !=
        std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

// Reports per statement: client_cpu_us (the dorix process), server_cpu_us (the session server)
// and vault_cpu_us (the emulator), so that the CPU behind each side can be held against the
// floor's counters of the same names (its client process, its server thread and its peer thread).
void BM_DorixSafesList(benchmark::State& state) {
  const pid_t server = SessionServerPid();
  const double client_before = ChildrenCpuUs();
  const double server_before = ProcessCpuUs(server);
  const double vault_before = ProcessCpuUs(g_vault_pid);
  for (auto _ : state) {
    size_t bytes = 0;
    if (Dorix({"SAFESLIST", "OUTPUT (ALL)"}, "/dev/null", &bytes) != 0 || bytes == 0) {
      state.SkipWithError("SAFESLIST failed");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["client_cpu_us"] = (ChildrenCpuUs() - client_before) / n;
  state.counters["server_cpu_us"] = (ProcessCpuUs(server) - server_before) / n;
  state.counters["vault_cpu_us"] = (ProcessCpuUs(g_vault_pid) - vault_before) / n;
  state.SetItemsProcessed(state.iterations());
}

// The floor's vault: on one kept connection it reads |in| bytes and answers |out| bytes, again
// and again, on its own thread.
class KeptPeer {
 public:
  KeptPeer(int listen_fd, size_t in, size_t out) : fd_(listen_fd) {
    thread_ = std::thread([this, in, out] {
      std::vector<char> request(in);
      std::vector<char> reply(out, 'r');
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) {
        return;
      }
      while (read_exact(conn, request.data(), request.size()) &&
             write_all(conn, reply.data(), reply.size())) {
      }
      close(conn);
    });
  }
  ~KeptPeer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  double CpuUs() { return ThreadCpuUs(thread_); }
  KeptPeer(const KeptPeer&) = delete;
  KeptPeer& operator=(const KeptPeer&) = delete;

 private:
  int fd_;
  std::thread thread_;
};

// The floor's session server: it connects once to the vault at |tcp_addr|; per statement it
// reads the request record, makes one round trip of the vault's sizes on that connection and
// answers the length, the reply header and the printed text (|printed_bytes| without the line
// end that the client adds).
class FloorServer {
 public:
  FloorServer(int listen_fd, sockaddr_in tcp_addr, size_t printed_bytes) : fd_(listen_fd) {
    thread_ = std::thread([this, tcp_addr, printed_bytes] {
      std::vector<char> request(sizeof(ServerRequest));
      std::vector<char> vault_request(kVaultRequestBytes, 'v');
      std::vector<char> vault_reply(kVaultReplyBytes);
      std::vector<char> reply(kReplyStartSize + printed_bytes, 'p');
      const uint64_t length = kReplyHeaderSize + printed_bytes;
      for (size_t i = 0; i < kReplyLengthSize; ++i) {
        reply[i] = static_cast<char>(length >> (8 * i));
      }
      const int vault = socket(AF_INET, SOCK_STREAM, 0);
      const int one = 1;
      setsockopt(vault, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (connect(vault, reinterpret_cast<const sockaddr*>(&tcp_addr), sizeof tcp_addr) != 0) {
        close(vault);
        return;
      }
      for (;;) {
        const int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0) {
          break;  // the listening socket was shut down
        }
        if (read_exact(conn, request.data(), request.size()) &&
            write_all(vault, vault_request.data(), vault_request.size()) &&
            read_exact(vault, vault_reply.data(), vault_reply.size())) {
          write_all(conn, reply.data(), reply.size());
        }
        close(conn);
      }
      close(vault);
    });
  }
  // The CPU time of the server's thread so far, microseconds.
  double CpuUs() { return ThreadCpuUs(thread_); }
  ~FloorServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }

 private:
  int fd_;
  std::thread thread_;
};

void BM_Floor(benchmark::State& state) {
  const std::string unix_path = g_root + "/floor.sock";
  int unix_listen = -1;
  int tcp_listen = -1;
  sockaddr_in tcp_addr{};
  if (!ListenForFloor(unix_path, unix_listen, tcp_listen, tcp_addr)) {
    state.SkipWithError("cannot listen");
    return;
  }
  {
    KeptPeer tcp_peer(tcp_listen, kVaultRequestBytes, kVaultReplyBytes);
    FloorServer server(unix_listen, tcp_addr, g_reply_bytes - 1);
    const double client_before = ChildrenCpuUs();
    const double server_before = server.CpuUs();
    const double vault_before = tcp_peer.CpuUs();
    for (auto _ : state) {
      size_t bytes = 0;
      if (Run({FLOOR_CLIENT_BINARY, unix_path, std::to_string(sizeof(ServerRequest)),
               std::to_string(kReplyHeaderSize)},
              "/dev/null", &bytes) != 0 ||
          bytes != g_reply_bytes) {
        state.SkipWithError("the floor's statement failed");
        break;
      }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["client_cpu_us"] = (ChildrenCpuUs() - client_before) / n;
    state.counters["server_cpu_us"] = (server.CpuUs() - server_before) / n;
    state.counters["vault_cpu_us"] = (tcp_peer.CpuUs() - vault_before) / n;
  }
  unlink(unix_path.c_str());
  state.SetItemsProcessed(state.iterations());
}

void BM_ExecuteFile(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const std::string script = g_root + "/script" + std::to_string(count) + ".txt";
  {
    std::ofstream out(script);
    for (size_t i = 0; i < count; ++i) {
      out << "SAFESLIST OUTPUT (NAME);\n";
    }
  }
  for (auto _ : state) {
    if (Dorix({"EXECUTEFILE", "FILENAME=" + script}) != 0) {
      state.SkipWithError("EXECUTEFILE failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

BENCHMARK(BM_Floor)->UseRealTime();
BENCHMARK(BM_DorixSafesList)->UseRealTime();
BENCHMARK(BM_ExecuteFile)->Arg(1000)->Arg(10000)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_session_id = "roadbench" + std::to_string(getpid());
  g_root = benchroad::MakeRoadFolder("dorixroad", g_session_id.c_str());
  if (g_root.empty()) {
    return 1;
  }
  std::ofstream(g_root + "/seed") << SeedOf100Safes();
  std::ofstream(g_root + "/password") << "Bench-Pw-1\n";
  int rc = 1;
  {
    VaultemuProcess vault(VAULTEMU_BINARY,
                          {"--state", g_root + "/vault", "--seed", g_root + "/seed"});
    g_vault_pid = vault.pid();
    unsigned port = 0;
    if (std::sscanf(vault.line().c_str(), "vaultemu listening on 127.0.0.1:%u", &port) == 1 &&
        Dorix({"INIT"}) == 0 &&
        Dorix({"DEFINE", "VAULT=Bench", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(port)}) ==
            0 &&
        Dorix({"LOGON", "VAULT=Bench", "USER=bench"}, g_root + "/password") == 0 &&
        Dorix({"SAFESLIST", "OUTPUT (ALL)"}, "/dev/null", &g_reply_bytes) == 0) {
      std::printf("SAFESLIST OUTPUT (ALL) of 100 safes prints %zu bytes\n", g_reply_bytes);
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      rc = 0;
    } else {
      std::fprintf(stderr, "the road could not be set up (emulator, INIT, DEFINE or LOGON)\n");
    }
    Dorix({"TERM"});
  }
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
  return rc;
}
