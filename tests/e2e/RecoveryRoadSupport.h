// RecoveryRoadSupport: for the end-to-end tests that switch the emulator's faults while the real
// dorix runs through it. A free loopback port for the emulator's control channel, one control
// request and its answer, and quillset run to write a credential file.
//
//   const uint16_t control = FreePort();
//   DorixRoad road(kSeed, {"--control-port", std::to_string(control)});
//   ASSERT_EQ(Control(control, "drop header AddGroupServ 1"), "OK");
#ifndef TESTS_E2E_RECOVERYROADSUPPORT_H_
#define TESTS_E2E_RECOVERYROADSUPPORT_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testsupport/LoopbackPort.h"

// A loopback port that was free a moment ago.
// |size| bytes of noise, the same for the same |seed|: a file that does not compress.
inline std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random());
  }
  return bytes;
}

inline uint16_t FreePort() { return testsupport::UnusedLoopbackPort(); }

// For a relay that breaks a connection once |left| more bytes have passed: false when the
// chunk of |size| bytes still passes whole (|left| goes down by it); true when it crosses the
// count, after the bytes of it before the count have gone on to |to|.
inline bool CrossesCountdown(std::atomic<size_t>& left, int to, const uint8_t* data,
                             size_t size) {
  const size_t before = left;
  if (size <= before) {
    left = before - size;
    return false;
  }
  if (before > 0) {
    (void)!send(to, data, before, MSG_NOSIGNAL);
  }
  return true;
}

// One request on the emulator's control port; its answer line.
inline std::string Control(uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    const std::string line = request + "\n";
    (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') {
      answer += c;
    }
  }
  close(fd);
  return answer;
}

// Runs quillset with |args| in |home| (its home folder too), its environment that and |extra_env|
// ("NAME=value"); its exit code.
inline int Quillset(const std::vector<std::string>& args, const std::string& home,
                    const std::vector<std::string>& extra_env = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> text = {QUILLSET_BINARY};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"HOME=" + home, "PATH=/usr/bin:/bin"};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (chdir(home.c_str()) != 0) {
      _exit(125);
    }
    execve(QUILLSET_BINARY, argv.data(), envp.data());
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the credential file |file| with quillset in |home|: the seed's demo user and password,
// for dorix's application type; its exit code.
inline int QuillsetDemoCredentialFile(const std::string& file, const std::string& home) {
  return Quillset({file, "Password", "/Username", "demo", "/Password", "Demo-Pw-1", "/AppType",
                   "DORIX", "/NotSecure"},
                  home);
}

#endif  // TESTS_E2E_RECOVERYROADSUPPORT_H_
