// VaultemuProcess: for tests only. Runs the vaultemu program with the given arguments, reads the
// line it prints once it listens, and ends it with SIGTERM.
//
//   VaultemuProcess emu(VAULTEMU_BINARY, {"--version", "9.70"});
//   VaultemuProcess capped(VAULTEMU_BINARY, {}, 4000000ull << 10);  // as under ulimit -v 4000000
//   std::sscanf(emu.line().c_str(), "vaultemu listening on 127.0.0.1:%u", &port);
//   int status = 0;
//   ASSERT_TRUE(emu.Stop(&status));
#ifndef EMULATOR_VAULTEMUPROCESS_H_
#define EMULATOR_VAULTEMUPROCESS_H_

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

class VaultemuProcess {
 public:
  // |address_space| above 0 caps the program's address space (RLIMIT_AS) at that many bytes.
  VaultemuProcess(const char* binary, const std::vector<std::string>& args,
                  uint64_t address_space = 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("vaultemu"));
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (address_space > 0) {
        const rlimit cap{address_space, address_space};
        setrlimit(RLIMIT_AS, &cap);
      }
      execv(binary, argv.data());
      _exit(127);
    }
    close(out[1]);
    char c = 0;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') {
      line_ += c;
    }
    close(out[0]);
  }
  ~VaultemuProcess() {
    int status = 0;
    Stop(&status);
  }
  VaultemuProcess(const VaultemuProcess&) = delete;
  VaultemuProcess& operator=(const VaultemuProcess&) = delete;

  // The first line the program printed ("vaultemu listening on 127.0.0.1:<port> state <dir>").
  const std::string& line() const { return line_; }
  // The program's process id while it runs (-1 once stopped).
  pid_t pid() const { return pid_; }

  // Waits for a program that ends on its own (--help, a refused start); true when it was
  // reaped, with its wait status.
  bool Wait(int* status) {
    if (pid_ <= 0) {
      return false;
    }
    const bool reaped = waitpid(pid_, status, 0) == pid_;
    pid_ = -1;
    return reaped;
  }

  // Sends SIGTERM and waits for the program; true when it was reaped, with its wait status.
  bool Stop(int* status) {
    if (pid_ <= 0) {
      return false;
    }
    kill(pid_, SIGTERM);
    const bool reaped = waitpid(pid_, status, 0) == pid_;
    pid_ = -1;
    return reaped;
  }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

#endif  // EMULATOR_VAULTEMUPROCESS_H_
