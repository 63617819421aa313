// A whole "dorix STOREFILE" and "dorix RETRIEVEFILE" of one file through the HTTP tunnel, each
// beside the same statement on the direct road (the floor) in the same round: one emulator with
// its web front end, and one logged-on session per road, each its own user:
//
//   direct        the vault's own port (the floor)
//   front end     BEHINDFIREWALL=YES to the emulator's web front end (the keep-alive form)
//   front end 1.0 the same with USEONLYHTTP1=YES (a new connection for every request)
//   squid         PROXYTYPE=HTTP through a real squid as the forward proxy (when installed)
//   squid 2000    the same with NUMOFRECORDSPERSEND=2000 (runs of 960,000 bytes, not 144,000)
//   squid 1.0     PROXYTYPE=HTTP USEONLYHTTP1=YES through the same squid
//   nginx         BEHINDFIREWALL=YES through a real nginx before the front end (Debian's
//                 nginx.conf shape, a bare proxy_pass), when installed
//   nginx 1.0     the same with USEONLYHTTP1=YES
//   haproxy       BEHINDFIREWALL=YES through a real haproxy in Debian's defaults, when installed
//   haproxy 1.0   the same with USEONLYHTTP1=YES
//
// A road that a front cannot carry (its LOGON or a statement fails) is reported as failed, with
// the step, and the others go on.
//
// Beside them, a refused "dorix LOGON" (a wrong password) on each road, against an accepted
// LOGON of the same user on the same road (its floor: the same exchange, which the refusal ends
// after the client's proof): a refusal should cost no more than an accepted logon.
//
// A timed program of whole processes:
//
//   tunnel_transfer_bench [--rounds N] [--mib N] [--only store|retrieve|logon]
//                         [--dorix PROGRAM] [--vaultemu PROGRAM]
//
// --dorix and --vaultemu run other builds (an older tree's, to compare; dorix loads the session
// module that lies beside it) in place of this tree's.
// A round runs each statement on every road in turn, the direct road first; each ratio is taken
// against the direct run of its round, and the figures printed are the medians over the rounds.
// The peak resident size of each road's session server during its statement (VmHWM, set back
// before it) shows whether the memory stays flat in the file's size. Everything lives in a
// temporary folder under TMPDIR (in /dev/shm when TMPDIR is not set and there is one), removed
// at the end; the first line names the folder's file system and the machine's load.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchRoad.h"
#include "emulator/process/VaultemuProcess.h"
#include "tests/e2e/ReverseProxyPeers.h"
#include "tests/e2e/SquidPeer.h"

namespace {

std::string g_dorix = DORIX_BINARY;

struct Road {
  std::string name;
  std::string session;
  std::string user;
  std::vector<std::string> define;  // after DEFINE VAULT=Bench ADDRESS=127.0.0.1
  pid_t server = -1;
  std::string failed;  // the step that failed on this road, or ""
  std::vector<double> store_ratio, retrieve_ratio, store_wall, retrieve_wall;
  std::vector<double> store_peak_mib, retrieve_peak_mib;
  std::vector<double> refused_ratio, refused_wall, accepted_wall;
};

// The session and the user of |road|'s logons (their own, so that they end no session of the
// transfers).
std::string LogonSession(const Road& road) { return road.session + "l"; }
std::string LogonUser(const Road& road) { return road.user + "l"; }

// Runs a statement on |road|, its errors shown: its exit status.
int Dorix(const Road& road, std::vector<std::string> args, const std::string& input = "/dev/null") {
  setenv("DORIXSESSIONID", road.session.c_str(), 1);
  args.insert(args.begin(), g_dorix);
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  benchroad::Usage u;
  benchroad::Reap(benchroad::Spawn(std::move(args), in, -1, benchroad::kInherit), &u);
  if (in >= 0) {
    close(in);
  }
  return u.status;
}

// The wall time of one statement on |road| and its session server's peak resident size (MiB).
bool Timed(Road* road, std::vector<std::string> args, double* wall, double* peak_mib) {
  setenv("DORIXSESSIONID", road->session.c_str(), 1);
  std::ofstream("/proc/" + std::to_string(road->server) + "/clear_refs") << "5";
  args.insert(args.begin(), g_dorix);
  const benchroad::Usage u = benchroad::RunTimed(std::move(args));
  *wall = u.wall;
  std::ifstream status("/proc/" + std::to_string(road->server) + "/status");
  *peak_mib = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      *peak_mib = std::strtod(line.c_str() + 6, nullptr) / 1024;
    }
  }
  return u.status == 0;
}

std::string Seed(const std::vector<Road>& roads) {
  std::string seed = "safe Bench description=\"bench safe\"\n";
  for (const Road& r : roads) {
    seed += "user " + r.user + " password=Bench-Pw-1 safes-admin\n";
    seed += "owner Bench " + r.user + " permissions=all\n";
    seed += "user " + LogonUser(r) + " password=Bench-Pw-1\n";
  }
  return seed;
}

double Load() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The machine's TCP sockets in TIME_WAIT (each HTTP/1.0 request leaves one).
long TimeWait() {
  std::ifstream in("/proc/net/sockstat");
  std::string word;
  while (in >> word) {
    if (word == "tw") {
      long n = -1;
      in >> n;
      return n;
    }
  }
  return -1;
}

}  // namespace

// The file system that holds |path|, by name.
std::string FileSystemOf(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) {
    return "unknown";
  }
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x01021994ul:
      return "tmpfs";
    case 0xEF53ul:
      return "ext4";
    case 0x794C7630ul:
      return "overlay";
    case 0x58465342ul:
      return "xfs";
    case 0x9123683Eul:
      return "btrfs";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(fs.f_type));
      return text;
    }
  }
}

int main(int argc, char** argv) {
  const int rounds = std::max(1, benchroad::Arg(argc, argv, "--rounds", 5));
  const int mib = std::max(1, benchroad::Arg(argc, argv, "--mib", 64));
  const std::string only = benchroad::Word(argc, argv, "--only", "");
  const bool store = only.empty() || only == "store";
  const bool retrieve = only.empty() || only == "retrieve";
  const bool logon = only.empty() || only == "logon";
  g_dorix = benchroad::Word(argc, argv, "--dorix", DORIX_BINARY);
  if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0) {
    setenv("TMPDIR", "/dev/shm", 1);
  }
  const std::string root = benchroad::MakeRoadFolder("tunnelbench", "tunnelbench0");
  if (root.empty()) {
    return 1;
  }
  struct stat st {};
  const bool have_squid = stat(Squid::kProgram, &st) == 0;
  std::vector<Road> roads;
  auto add = [&](const char* name, int n, std::vector<std::string> define) {
    Road r;
    r.name = name;
    r.session = "tunnelbench" + std::to_string(n);
    r.user = "bench" + std::to_string(n);
    r.define = std::move(define);
    roads.push_back(std::move(r));
  };
  add("direct", 0, {});
  add("front end", 1, {"BEHINDFIREWALL=YES"});
  add("front end 1.0", 2, {"BEHINDFIREWALL=YES", "USEONLYHTTP1=YES"});
  if (have_squid) {
    add("squid", 3, {});
    add("squid 2000", 4, {"NUMOFRECORDSPERSEND=2000"});
    add("squid 1.0", 7, {"USEONLYHTTP1=YES"});
  }
  // The reverse proxies, each before the front end, in the form they carry.
  ReverseProxy nginx(ReverseProxy::Kind::kNginxPlain);
  ReverseProxy haproxy(ReverseProxy::Kind::kHaproxyDefaults);
  if (stat(nginx.program(), &st) == 0) {
    add("nginx", 8, {"BEHINDFIREWALL=YES"});
    add("nginx 1.0", 5, {"BEHINDFIREWALL=YES", "USEONLYHTTP1=YES"});
  }
  if (stat(haproxy.program(), &st) == 0) {
    add("haproxy", 9, {"BEHINDFIREWALL=YES"});
    add("haproxy 1.0", 6, {"BEHINDFIREWALL=YES", "USEONLYHTTP1=YES"});
  }
  const auto is = [](const Road& r, const char* front) { return r.name.rfind(front, 0) == 0; };
  std::ofstream(root + "/seed") << Seed(roads);
  std::ofstream(root + "/password") << "Bench-Pw-1\n";
  std::ofstream(root + "/wrong") << "Bench-Pw-2\n";
  const std::string files = root + "/files";
  std::filesystem::create_directories(files);
  const std::string file = files + "/big.bin";
  if (!benchroad::MakeRandomFile(file, mib, 20261229)) {
    std::fprintf(stderr, "cannot make the %d MiB file\n", mib);
    return 1;
  }
  int rc = 1;
  std::printf("%d MiB, %d rounds, folder %s on %s, load at the start %.1f, %ld sockets in TIME_WAIT\n",
              mib, rounds, root.c_str(), FileSystemOf(root).c_str(), Load(), TimeWait());
  {
    const uint16_t web_port = testsupport::UnusedLoopbackPort();
    const std::string emulator = benchroad::Word(argc, argv, "--vaultemu", VAULTEMU_BINARY);
    VaultemuProcess vault(emulator.c_str(), {"--state", root + "/vault", "--seed", root + "/seed",
                                            "--http-port", std::to_string(web_port)});
    unsigned port = 0;
    std::sscanf(vault.line().c_str(), "vaultemu listening on 127.0.0.1:%u", &port);
    Squid squid;
    std::string why;
    std::filesystem::create_directories(root + "/squid");
    if (have_squid && !squid.Start(root + "/squid", web_port, &why, Squid::Pass::kForward)) {
      std::fprintf(stderr, "squid: %s\n", why.c_str());
      roads.erase(std::remove_if(roads.begin(), roads.end(),
                                 [](const Road& r) { return r.name.rfind("squid", 0) == 0; }),
                  roads.end());
    }
    for (ReverseProxy* proxy : {&nginx, &haproxy}) {
      const char* name = proxy == &nginx ? "nginx" : "haproxy";
      const std::string folder = root + "/" + name;
      std::filesystem::create_directories(folder);
      if (std::any_of(roads.begin(), roads.end(), [&](const Road& r) { return is(r, name); }) &&
          !proxy->Start(folder, web_port, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        roads.erase(std::remove_if(roads.begin(), roads.end(),
                                   [&](const Road& r) { return is(r, name); }),
                    roads.end());
      }
    }
    bool ready = port != 0;
    for (Road& r : roads) {
      const unsigned to = r.name == "direct"    ? port
                          : is(r, "nginx")      ? nginx.port()
                          : is(r, "haproxy")    ? haproxy.port()
                                                : web_port;
      std::vector<std::string> define = {"DEFINE", "VAULT=Bench", "ADDRESS=127.0.0.1",
                                         "PORT=" + std::to_string(to)};
      if (r.name.rfind("squid", 0) == 0) {
        define.insert(define.end(), {"PROXYTYPE=HTTP", "PROXYADDRESS=127.0.0.1",
                                     "PROXYPORT=" + std::to_string(squid.port())});
      }
      define.insert(define.end(), r.define.begin(), r.define.end());
      const char* step = "INIT";
      bool set_up = ready && Dorix(r, {"INIT"}) == 0;
      if (set_up && (step = "DEFINE") != nullptr) set_up = Dorix(r, define) == 0;
      if (set_up && (step = "LOGON") != nullptr) {
        set_up = Dorix(r, {"LOGON", "VAULT=Bench", "USER=" + r.user}, root + "/password") == 0;
      }
      if (set_up && (step = "OPENSAFE") != nullptr) set_up = Dorix(r, {"OPENSAFE", "SAFE=Bench"}) == 0;
      if (set_up && (step = "its session server") != nullptr) {
        set_up = (r.server = benchroad::FindSessionServer(r.session.c_str())) > 0;
      }
      if (set_up && (step = "the logons' session") != nullptr) {
        Road logons = r;
        logons.session = LogonSession(r);
        set_up = Dorix(logons, {"INIT"}) == 0 && Dorix(logons, define) == 0;
      }
      if (ready && !set_up) {
        std::fprintf(stderr, "the road %s could not be set up: %s failed\n", r.name.c_str(), step);
        r.failed = step;
      }
      // The direct road is every other's floor.
      ready = ready && (set_up || r.name != "direct");
      std::filesystem::create_directories(root + "/back/" + r.user);
    }
    // The file every retrieve takes, stored once.
    ready = ready && Dorix(roads[0], {"STOREFILE", "SAFE=Bench", "FILE=big.bin",
                                      "LOCALFOLDER=" + files}) == 0;
    if (!ready) {
      std::fprintf(stderr, "the roads could not be set up\n");
    }
    for (int round = 0; ready && round < rounds; ++round) {
      double direct_store = 0, direct_retrieve = 0;
      for (Road& r : roads) {
        if (!r.failed.empty()) {
          continue;
        }
        double wall = 0, peak = 0;
        if (store) {
          // Each road stores the file under a name of its own (a link to it), deleted after.
          sync();
          const std::string name = r.user + ".bin";
          std::filesystem::remove(files + "/" + name);
          std::filesystem::create_hard_link(file, files + "/" + name);
          if (!Timed(&r, {"STOREFILE", "SAFE=Bench", "FILE=" + name, "LOCALFOLDER=" + files}, &wall,
                     &peak)) {
            std::fprintf(stderr, "STOREFILE failed on the road %s\n", r.name.c_str());
            r.failed = "STOREFILE";
            ready = r.name != "direct";
            continue;
          }
          Dorix(r, {"DELETEFILE", "SAFE=Bench", "FILE=" + name});
          std::filesystem::remove(files + "/" + name);
          if (r.name == "direct") {
            direct_store = wall;
          }
          r.store_wall.push_back(wall);
          r.store_ratio.push_back(wall / direct_store);
          r.store_peak_mib.push_back(peak);
        }
        if (retrieve) {
          sync();
          if (!Timed(&r, {"RETRIEVEFILE", "SAFE=Bench", "FILE=big.bin",
                          "LOCALFOLDER=" + root + "/back/" + r.user},
                     &wall, &peak)) {
            std::fprintf(stderr, "RETRIEVEFILE failed on the road %s\n", r.name.c_str());
            r.failed = "RETRIEVEFILE";
            ready = r.name != "direct";
            continue;
          }
          if (r.name == "direct") {
            direct_retrieve = wall;
          }
          r.retrieve_wall.push_back(wall);
          r.retrieve_ratio.push_back(wall / direct_retrieve);
          r.retrieve_peak_mib.push_back(peak);
        }
        if (logon) {
          Road logons = r;
          logons.session = LogonSession(r);
          setenv("DORIXSESSIONID", logons.session.c_str(), 1);
          const std::vector<std::string> statement = {g_dorix, "LOGON", "VAULT=Bench",
                                                      "USER=" + LogonUser(r)};
          const benchroad::Usage accepted = benchroad::RunTimed(statement, root + "/password");
          Dorix(logons, {"LOGOFF"});
          const benchroad::Usage refused = benchroad::RunTimed(statement, root + "/wrong");
          if (accepted.status != 0 || refused.status == 0) {
            std::fprintf(stderr, "LOGON did not go as asked on the road %s\n", r.name.c_str());
            r.failed = "LOGON";
            ready = r.name != "direct";
            continue;
          }
          r.accepted_wall.push_back(accepted.wall);
          r.refused_wall.push_back(refused.wall);
          r.refused_ratio.push_back(refused.wall / accepted.wall);
        }
      }
    }
    if (ready) {
      if (store || retrieve) {
        std::printf("%-14s %-30s %-30s\n", "road", "STOREFILE ratio (wall, peak)",
                    "RETRIEVEFILE ratio (wall, peak)");
      }
      for (Road& r : roads) {
        if (!store && !retrieve) {
          break;
        }
        if (!r.failed.empty()) {
          std::printf("%-14s failed: %s\n", r.name.c_str(), r.failed.c_str());
          continue;
        }
        std::printf("%-14s %5.2f (%.3f s, %5.1f MiB)        %5.2f (%.3f s, %5.1f MiB)\n",
                    r.name.c_str(), benchroad::Median(r.store_ratio),
                    benchroad::Median(r.store_wall), benchroad::Median(r.store_peak_mib),
                    benchroad::Median(r.retrieve_ratio), benchroad::Median(r.retrieve_wall),
                    benchroad::Median(r.retrieve_peak_mib));
      }
      // Each round's wall, for the rounds that stand out (the medians hide them).
      for (Road& r : roads) {
        if ((!store && !retrieve) || !r.failed.empty()) {
          continue;
        }
        std::printf("%-14s rounds, s:", r.name.c_str());
        for (size_t i = 0; i < r.store_wall.size(); ++i) {
          std::printf(" %.2f", r.store_wall[i]);
        }
        std::printf(";");
        for (size_t i = 0; i < r.retrieve_wall.size(); ++i) {
          std::printf(" %.2f", r.retrieve_wall[i]);
        }
        std::printf("\n");
      }
      if (logon) {
        std::printf("%-14s %s\n", "road", "refused LOGON / accepted LOGON (wall, refused / accepted)");
        for (Road& r : roads) {
          if (!r.failed.empty()) {
            std::printf("%-14s failed: %s\n", r.name.c_str(), r.failed.c_str());
            continue;
          }
          std::printf("%-14s %5.2f (%.3f / %.3f s)\n", r.name.c_str(),
                      benchroad::Median(r.refused_ratio), benchroad::Median(r.refused_wall),
                      benchroad::Median(r.accepted_wall));
        }
      }
      rc = 0;
    }
    for (const Road& r : roads) {
      Dorix(r, {"TERM"});
      Road logons = r;
      logons.session = LogonSession(r);
      Dorix(logons, {"TERM"});
    }
  }
  std::printf("load at the end %.1f, %ld sockets in TIME_WAIT\n", Load(), TimeWait());
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return rc;
}
