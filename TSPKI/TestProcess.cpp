// Test support: child processes and loopback sockets.
#include "TSPKI/TestProcess.h"
#include "testsupport/LoopbackPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace testpki {

// The exit status of a child that execvp could not start.
constexpr int kExecFailed = 127;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_path,
                           const std::string& stdin_text)
    : program_(argv.empty() ? "" : argv[0]), output_path_(output_path) {
  if (output_path_.empty()) {
    char pattern[] = "/tmp/nbpeer-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) {
      close(fd);
      output_path_ = pattern;
      own_output_ = true;
    }
  }
  int input[2];
  if (argv.empty() || pipe2(input, O_CLOEXEC) != 0) {
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(input[0], 0);
    const int out = open(output_path_.empty() ? "/dev/null" : output_path_.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(kExecFailed);
  }
  close(input[0]);
  stdin_fd_ = input[1];
  if (!stdin_text.empty()) {
    const ssize_t put = write(stdin_fd_, stdin_text.data(), stdin_text.size());
    (void)put;
  }
}

ChildProcess::~ChildProcess() {
  Stop();
  if (own_output_) {
    unlink(output_path_.c_str());
  }
}

std::string ChildProcess::Output() const { return ReadFileText(output_path_); }

std::string ChildProcess::WhyNotListening(int port, int timeout_ms) {
  if (pid_ <= 0 && exit_status_ < 0) {
    return program_ + " could not be started (no process)";
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (pid_ > 0 && WaitForPort(port, 100)) {
      return "";
    }
    if (pid_ > 0) {
      exit_status_ = Wait(0);  // -1 while it runs
    }
    if (exit_status_ == kExecFailed && Output().empty()) {
      return program_ + " not found";
    }
    if (exit_status_ >= 0) {
      return program_ + " ended with status " + std::to_string(exit_status_) +
             " before it listened on 127.0.0.1:" + std::to_string(port) + ": " + Output();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return program_ + " did not listen on 127.0.0.1:" + std::to_string(port) + " within " +
             std::to_string(timeout_ms) + " ms: " + Output();
    }
  }
}

void ChildProcess::WriteInput(const std::string& text) {
  if (stdin_fd_ >= 0 && !text.empty()) {
    const ssize_t put = write(stdin_fd_, text.data(), text.size());
    (void)put;
  }
}

void ChildProcess::CloseInput() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

int ChildProcess::Wait(int timeout_ms) {
  if (pid_ <= 0) {
    return -1;
  }
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void ChildProcess::Stop() {
  CloseInput();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

int ListenLoopback(int* out_port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof(addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(fd, 8) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  *out_port = ntohs(addr.sin_port);
  return fd;
}

int FreePort() { return testsupport::UnusedLoopbackPort(); }

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    return fd;
  }
  if (fd >= 0) {
    close(fd);
  }
  return -1;
}

bool WaitForPort(int port, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testpki
