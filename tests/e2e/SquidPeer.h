// SquidPeer: a real squid for the end-to-end tests of proxies and HTTP tunnelling, on a free
// loopback port, with its default connection handling.
//
//   Squid squid;
//   std::string why;
//   if (!squid.Start(folder, web_port, &why, Squid::Pass::kForward)) { ... }
//   ...the vault's proxy: 127.0.0.1:squid.port()...
#ifndef TESTS_E2E_SQUIDPEER_H_
#define TESTS_E2E_SQUIDPEER_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/LoopbackPort.h"

// Whether 127.0.0.1:|port| accepts a connection.
inline bool AcceptsOnLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Waits up to ten seconds for the program started as |*pid| to accept on 127.0.0.1:|port|.
// False when it does not, or has ended (|*pid| then -1), with the reason and what it printed
// into |out_file|.
inline bool ListensWithin10s(pid_t* pid, uint16_t port, const std::string& out_file,
                             const std::string& name, std::string* why) {
  for (int i = 0; i < 200; ++i) {
    if (AcceptsOnLoopback(port)) {
      return true;
    }
    int status = 0;
    if (waitpid(*pid, &status, WNOHANG) == *pid) {
      *pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream out(out_file);
  std::stringstream text;
  text << out.rdbuf();
  *why = name + " did not start: " + text.str();
  return false;
}

// Starts the peer |argv| (its program's path first) with what it prints in |out_file| and the
// variables |env| set; the child's id.
inline pid_t SpawnPeer(std::vector<std::string> argv, const std::string& out_file,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<char*> args;
  for (std::string& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    for (const auto& [name, value] : env) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Ends the peer |*pid| at once (TERM) and reaps it; |*pid| is -1 after.
inline void StopPeer(pid_t* pid) {
  if (*pid > 0) {
    kill(*pid, SIGTERM);
    int status = 0;
    waitpid(*pid, &status, 0);
    *pid = -1;
  }
}

// squid on a free port that lets CONNECT (or, as a forward HTTP proxy, any request) through to
// one port of the loopback only, or that stands as a reverse proxy before that port (the web
// server a client takes for the vault's), with its default connection handling; it is stopped
// when the object goes.
class Squid {
 public:
  static constexpr char kProgram[] = "/usr/sbin/squid";
  enum class Pass { kConnect, kForward, kReverse };

  // False with the reason when squid does not listen within ten seconds.
  bool Start(const std::string& folder, uint16_t vault_port, std::string* why,
             Pass pass = Pass::kConnect) {
    port_ = testsupport::UnusedLoopbackPort();
    const std::string conf = folder + "/squid.conf";
    {
      std::ofstream text(conf);
      text << "http_port 127.0.0.1:" << port_
           << (pass == Pass::kReverse ? " accel defaultsite=127.0.0.1 no-vhost" : "")
           << "\npid_filename none\ncache_log " << folder
           << "/cache.log\naccess_log none\ncache deny all\n"
           << "shutdown_lifetime 0 seconds\npinger_enable off\n"
           // A name of its own: squid refuses to start when the machine's host name does not
           // resolve (a container's root), and the tests need no public name of it.
           << "visible_hostname localhost\n"
           << "dns_nameservers 127.0.0.1\nacl vault dst 127.0.0.1/32\n"
           << "acl vaultport port " << vault_port << "\nacl CONNECT method CONNECT\n";
      if (pass == Pass::kReverse) {
        // Every request goes to the one web server behind.
        text << "cache_peer 127.0.0.1 parent " << vault_port
             << " 0 no-query originserver name=vault\ncache_peer_access vault allow all\n"
             << "http_access allow all\n";
      } else {
        text << (pass == Pass::kConnect ? "http_access allow CONNECT vault vaultport\n"
                                        : "http_access allow vault vaultport\n")
             << "http_access deny all\n";
      }
      text << "coredump_dir " << folder << "\n";
    }
    if (geteuid() == 0) {
      chmod(folder.c_str(), 0777);  // squid started as root works as nobody
    }
    // Squid names its shared memory segments after its service name: a name of its own (from
    // its port) keeps squids of tests that run at the same time apart.
    const std::string service = "nbsquid" + std::to_string(port_);
    pid_ = SpawnPeer({kProgram, "-N", "-n", service, "-f", conf}, folder + "/squid.out");
    return ListensWithin10s(&pid_, port_, folder + "/squid.out", "squid", why);
  }
  ~Squid() { StopPeer(&pid_); }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

#endif  // TESTS_E2E_SQUIDPEER_H_
