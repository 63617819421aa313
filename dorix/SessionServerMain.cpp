// "STARTSESSION": the session server's life in this process, from its subsystems' start to
// the last reply.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "crypto/tscrypto_core.h"
#include "dorix/MessageText.h"
#include "dorix/SessionChannel.h"
#include "dorix/SessionServer.h"
#include "dorix/SessionSubsystems.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"

namespace {

void LogLine(uint32_t mask, int line, const char* format, const char* text) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", "STATIC", __FILE__, line);
  logs->Log(mask, format, text);
}

// Points the standard streams at /dev/null. For a server started by INIT this closes the pipe
// through which INIT hears of start-up failures, which tells it the server is up; later output
// must not reach a terminal or a pipe that nobody reads.
void DetachStandardStreams() {
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    return;
  }
  fflush(stdout);
  fflush(stderr);
  dup2(null_fd, STDIN_FILENO);
  dup2(null_fd, STDOUT_FILENO);
  dup2(null_fd, STDERR_FILENO);
  close(null_fd);
}

// Bounds the end of the session layer after TERM was answered: a part of it that does not end
// (a thread of the layer stuck in a call that never returns) must not keep the process, and the
// id's lock with it, for good. Past the bound the lock goes as ReleaseId lets it go and the
// process ends without the rest. The bound is the time a new server of the id waits for an
// ending one, so that an INIT right after TERM finds the id free.
class EndWatch {
 public:
  explicit EndWatch(SessionServer& server) : server_(server), watcher_([this] { Watch(); }) {}
  ~EndWatch() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
    }
    changed_.notify_all();
    watcher_.join();
  }
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;

 private:
  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    if (changed_.wait_for(hold, SessionServer::kEndingServerWait, [this] { return ended_; })) {
      return;
    }
    // Held to the end: the main thread, should it finish now, waits here and never gets past.
    LogLine(1, __LINE__, "Session server ended without its session layer: %s",
            "the session layer did not end in time");
    server_.ReleaseId();
    _exit(1);
  }

  SessionServer& server_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::thread watcher_;
};

}  // namespace

void keep_freed_memory_for_reuse() {
  // Setting either turns off glibc's own moving of the thresholds, so both are set.
  mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
}

int run_session_server(const char* session_id, const char* ctl_file_name) {
  if (!is_valid_session_id(session_id)) {
    fprintf(stderr, "The session ID \"%s\" is not valid.\n",
            printable_text(session_id == nullptr ? "" : session_id).c_str());
    return -1;
  }
  // Clients that go away must give write errors, not end the server; so must a write past the
  // file-size limit (a retrieve reports it and the session goes on).
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // Before any thread starts: they all keep SIGTERM blocked for the serving loop.
  SessionServer::EndOnTerminationSignal();
  keep_freed_memory_for_reuse();
  // OpenSSL reads its configuration on a thread of its own while the id is claimed and the
  // logs, the catalogue and the Unicode layer start; the crypto library's start waits for it,
  // and so does every way out of here.
  tscrypto_begin_openssl_start();
  struct OpenSslStartWaited {
    ~OpenSslStartWaited() { tscrypto_wait_for_openssl_start(); }
  } openssl_start_waited;
  std::string error;
  // The id first: while the subsystems start, a client that finds no socket yet sees the lock
  // and waits, and a second server of the id starts nothing of its own.
  SessionServer server(session_id, ctl_file_name == nullptr ? "" : ctl_file_name);
  if (server.ClaimId(&error) != 0) {
    fprintf(stderr, "%s\n", error.c_str());
    return -1;
  }
  // Start-up in the order of the session's subsystems; those not built yet have no step here.
  SessionSubsystems subsystems;
  if (subsystems.Start(session_id, &error) != 0) {
    fprintf(stderr, "The session server cannot start: %s%s\n", error.c_str(),
            !error.empty() && error.back() == '.' ? "" : ".");
    return -1;
  }
  LogLine(2, __LINE__, "Session server starting for session ID %s", session_id);
  if (server.OpenChannel(&error) != 0) {
    LogLine(1, __LINE__, "Session server cannot start: %s", error.c_str());
    fprintf(stderr, "%s\n", error.c_str());
    return -1;
  }
  DetachStandardStreams();
  // Once INIT has heard that the server is up: the first statement is the first to need it.
  server.WatchRotatedLogs(subsystems.log_folder() + "/old");
  const int last = server.Serve();
  // The end, in reverse order: the channel, then the subsystems, then the id. TERM is answered
  // once no statement can reach this server any more and its vault session is logged off; the
  // rest of the session layer (the agent's threads, the crypto library, the logs) ends after
  // the answer, under the id's hold, which a new server of the id waits for; what of it has not
  // ended within that wait is left to the process's end (EndWatch). SIGTERM ends the server the
  // same way, with no TERM to answer.
  server.CloseChannel();
  LogLine(2, __LINE__, "Session server ending for session ID %s", session_id);
  subsystems.EndVaultSession();
  server.ReleaseClaim();
  if (last >= 0) {
    SessionServer::SendReply(last, ServerReply{});
  }
  {
    const EndWatch watch(server);
    subsystems.End();
  }
  server.ReleaseId();
  return last == -1 ? -1 : 0;
}
