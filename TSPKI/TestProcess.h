// Test support: real peers run as child processes on loopback (openssl s_server, s_client,
// python3 -m http.server), and the loopback sockets to reach them.
//
//   const int port = testpki::FreePort();
//   testpki::ChildProcess server({"openssl", "s_server", "-accept", std::to_string(port), ...});
//   NB_REQUIRE_PEER("openssl", testpeer::Installed("openssl"), server.WhyNotListening(port));
//   int fd = testpki::ConnectLoopback(port);
#ifndef TSPKI_TESTPROCESS_H
#define TSPKI_TESTPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testpki {

// A child process started with execvp; killed (SIGTERM, then reaped) when it goes.
class ChildProcess {
 public:
  // |stdin_text| is written to the child's standard input, which then stays open until Stop;
  // standard output and error go to |output_path| when given, else to a temporary file of the
  // object's own (removed with it), so that a peer that fails can say why.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& output_path = "",
                        const std::string& stdin_text = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Started() const { return pid_ > 0; }
  // Waits up to |timeout_ms| for the child to end; its exit status, or -1 when still running.
  int Wait(int timeout_ms);
  void Stop();
  // Writes |text| to the child's standard input.
  void WriteInput(const std::string& text);
  // Closes the child's standard input (its end of input).
  void CloseInput();
  // "" once 127.0.0.1:|port| takes a connection (within |timeout_ms|); else why not, in the
  // peer's own words: "<program> not found", or that it ended (or never listened) with the
  // output it wrote.
  std::string WhyNotListening(int port, int timeout_ms = 10000);
  // What the child wrote to its standard output and error so far.
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int exit_status_ = -1;  // once it ended by itself
  std::string program_;
  std::string output_path_;
  bool own_output_ = false;
};

// A loopback TCP port free at the time of the call.
int FreePort();
// Whether a connection to 127.0.0.1:|port| succeeds within |timeout_ms|.
bool WaitForPort(int port, int timeout_ms = 10000);
// A connected socket to 127.0.0.1:|port|, or -1.
int ConnectLoopback(int port);
// A listening socket on 127.0.0.1 with its port in *out_port, or -1.
int ListenLoopback(int* out_port);
// The whole text of a file ("" when absent).
std::string ReadFileText(const std::string& path);

}  // namespace testpki

#endif  // TSPKI_TESTPROCESS_H
