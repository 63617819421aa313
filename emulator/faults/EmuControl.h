// EmuControl: the vault emulator's fault switches at run time, so that one emulator serves a
// whole table of fault cases. A request is one line of words; its answer is one line that
// begins with "OK" or "ERR" (README.md beside this file lists the requests).
//
//   VaultEmulator vault;                       // in-process, the harness's way
//   RunControlRequest(vault, "fail QELTS023E SafesList 1");   // "OK"
//   RunControlRequest(vault, "end-session alice");            // "OK 1"
//
//   EmuControlServer control(vault);           // the side channel of the program
//   control.Start(0, &why);                    // 127.0.0.1, a free port: control.port()
//   ...a test writes "drop after-reply\n" to it and reads "OK\n"...
//
// The server takes one connection at a time and answers its lines in order. It listens on
// loopback only; like the emulator itself it is a test tool and asks no credentials.
#ifndef EMULATOR_EMUCONTROL_H_
#define EMULATOR_EMUCONTROL_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

class VaultEmulator;

// Applies one request to |vault| and returns the answer line (without a line end).
std::string RunControlRequest(VaultEmulator& vault, std::string_view request);

class EmuControlServer {
 public:
  explicit EmuControlServer(VaultEmulator& vault) : vault_(vault) {}
  EmuControlServer(const EmuControlServer&) = delete;
  EmuControlServer& operator=(const EmuControlServer&) = delete;
  ~EmuControlServer() { Stop(); }

  // Listens on 127.0.0.1:|port| (0: a free port). False with the reason in |out_why|.
  bool Start(uint16_t port, std::string* out_why);
  void Stop();
  uint16_t port() const { return port_; }

 private:
  void Serve();

  VaultEmulator& vault_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
};

#endif  // EMULATOR_EMUCONTROL_H_
