// SessionServer: the channel end of a session server and the answer to each request.
//
//   SessionServer server("42", ctl_file_name);
//   std::string why;
//   if (server.ClaimId(&why) != 0) { ...another server holds the id, or the folder is bad... }
//   ...start the session's subsystems...
//   if (server.OpenChannel(&why) != 0) { ...the socket cannot be made... }
//   int last = server.Serve();            // until a terminate request (or SIGTERM)
//   server.CloseChannel();                // the socket disappears
//   ...end the session's vault session...
//   server.ReleaseClaim();                // statements fail at once; a new server may claim
//   SessionServer::SendReply(last, ServerReply{});
//   ...end the session's subsystems...
//   server.ReleaseId();                   // a new server of the id may now start its own
//
// One request per connection, served one after another on the calling thread, so statements of
// a session never run at the same time; requests are read as their bytes come, so that a client
// that stalls while it writes holds up no other. A request from a user other than the owner is
// refused with "This session ID is already in use by another user.\n".
#ifndef DORIX_SESSIONSERVER_H_
#define DORIX_SESSIONSERVER_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "dorix/ExecutorRegistry.h"
#include "dorix/ServerRecords.h"
#include "dorix/SessionLogs.h"

// Sets the allocator of the session server's process to keep the memory it frees for reuse:
// glibc's default gives the top of a heap back to the system on a free once 128 KiB lie free
// there, and every such trim makes the kernel flush the TLB of each thread of the process, on
// each statement. Now the heaps give back only what lies beyond kKeptFreeBytes, and blocks
// from kMappedBlockBytes up are mapped alone (and unmapped when freed). Call before the
// server's threads start.
inline constexpr int kKeptFreeBytes = 32 << 20;
inline constexpr int kMappedBlockBytes = 16 << 20;
void keep_freed_memory_for_reuse();

inline constexpr char kAnotherUserText[] = "This session ID is already in use by another user.\n";

class SessionServer {
 public:
  // |ctl_file_name| becomes the process's certificate trust list file (SessionServerState.h).
  SessionServer(std::string session_id, std::string ctl_file_name);
  ~SessionServer();  // CloseChannel and ReleaseId
  SessionServer(const SessionServer&) = delete;
  SessionServer& operator=(const SessionServer&) = delete;

  // The user whose requests are served: the process's own, unless a test pretends otherwise.
  void SetOwner(uid_t owner) { owner_ = owner; }

  // Where the executor of a command is looked up: the process's default (see below), unless a
  // test puts in its own.
  using ExecutorLookup = ExecutorFn (*)(ExecutorId id);
  void SetExecutorLookup(ExecutorLookup lookup) { lookup_ = lookup; }
  // The lookup that servers made afterwards start with. The executors sit in a library above
  // this one, so the program sets it (to find_executor) before it serves; without one every
  // command is answered as having no executor.
  static void SetDefaultExecutorLookup(ExecutorLookup lookup);

  // The time a client has for its whole request once it is connected, and for taking the whole
  // reply once the server writes it (10 seconds; tests shorten it).
  static constexpr std::chrono::milliseconds kDefaultRequestTimeout{10000};
  void SetRequestTimeout(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }
  // Run by the statement watch's thread each time it begins to watch the channel during a
  // statement, once it has let go of its lock and before its first look: a test holds the
  // watcher there while the statement ends.
  using WatchStartHook = void (*)();
  void SetWatchStartHook(WatchStartHook hook) { watch_start_hook_ = hook; }

  // Makes sure the channel folder is private and takes the id's claim and hold
  // (channel_lock_path): a live server of the id (starting or serving) makes this fail at once;
  // one that answered TERM and is still ending is waited for, up to kEndingServerWait. Taken
  // before the session's subsystems start, so that a client that finds no socket yet knows a
  // server is on its way (and one that finds neither socket nor claim fails at once). 0, or -1
  // with the reason in |out_error|.
  static constexpr std::chrono::milliseconds kEndingServerWait{5000};
  [[nodiscard]] int ClaimId(std::string* out_error);

  // Claims the id when ClaimId has not, replaces a socket left by an ended server, and listens.
  // Only a socket of this user on which nobody listens is replaced: anything else at the path (a
  // file, a link, a live socket) is left alone and the channel is not opened. 0, or -1 with the
  // reason in |out_error|.
  [[nodiscard]] int OpenChannel(std::string* out_error);

  // After each statement Serve keeps the rotated logs in |old_folder| few (RotatedLogsWatch).
  void WatchRotatedLogs(std::string old_folder) {
    rotated_logs_ = std::make_unique<RotatedLogsWatch>(std::move(old_folder));
  }

  // Makes SIGTERM end Serve as a terminate request does (Serve then returns kEndedBySignal), so
  // that a server ended so removes its socket and lock as on TERM. The signal is blocked and
  // read through a descriptor: call this before the process starts any thread. A signal that
  // comes while a statement runs is taken once it is answered.
  static void EndOnTerminationSignal();
  static constexpr int kEndedBySignal = -2;

  // How long a statement under way has to end once a terminate request has come whole, or
  // SIGTERM, while it runs. A statement that has not ended by then (a read of a file that never
  // answers) does not keep the server: it ends without it, removing its socket and lock and
  // answering the terminate request, within the time a new server of the id waits for an ending
  // one (kEndingServerWait).
  static constexpr std::chrono::milliseconds kStatementEndWait{3000};

  // Answers one connection after another until a terminate request, whose connection it returns
  // unanswered (the replies still under way sent first), or SIGTERM (EndOnTerminationSignal);
  // -1 when the channel fails. While a statement runs, the connections that come are taken and
  // read on a thread of their own, so that a terminate request or SIGTERM is seen at once (see
  // kStatementEndWait); the statements still run one after another. Each connection has the request time-out for its whole request
  // and again for taking its whole reply (less the time the statements of others ran
  // meanwhile), and those whose requests are still coming or whose replies are still going do
  // not wait for each other. At most 64 wait for their requests at once: a new one beyond them
  // cuts off the oldest of them that has sent nothing yet (else the oldest).
  [[nodiscard]] int Serve();

  // Checks that the peer of |fd| is the owner (a stranger is refused before any byte of its
  // request is read, let go at once and named in the error log by its uid), then reads one
  // request from |fd| and answers it, unless it asks to terminate: then true, with |fd| left
  // open and unanswered. Closes |fd| otherwise. The blocking form of one round of Serve, with the
  // same checks and answers (AdmitPeer, Respond).
  bool HandleConnection(int fd);

  // The reply to an execute or defaults request that passed check_request.
  ServerReply Answer(const ServerRequest& request);

  // Stops listening and removes the socket this server bound (never a file put there since).
  void CloseChannel();
  // Lets go of the id's claim and keeps the hold until ReleaseId: from then on a statement of
  // the id fails at once, and a new server of the id waits in ClaimId until this one ends.
  void ReleaseClaim();
  void ReleaseId();

  // Sends |reply| on |fd| and closes it. false when it could not be sent, also when the client
  // did not take all of it within |timeout|: a client that stops reading must not hold the
  // session's statements up.
  static bool SendReply(int fd, const ServerReply& reply,
                        std::chrono::milliseconds timeout = kDefaultRequestTimeout);

  // A failure reply with |text| as its message.
  static ServerReply ErrorReply(std::string text);

 private:
  struct PendingRequest;
  struct PendingReply;
  class StatementWatch;
  // The reply to the whole |request| in |out| (a malformed request refused); false, with |out|
  // untouched, when it asks to terminate.
  bool Respond(const ServerRequest& request, ServerReply* out);

  // Whether the peer of |fd| is the owner; a stranger is refused (and |fd| closed) at once.
  bool AdmitPeer(int fd, std::chrono::steady_clock::time_point deadline);
  ServerReply Execute(const ServerRequest& request);
  ServerReply Defaults() const;
  // Removes a stale socket at socket_path_; "" when the path is free now, else why it is not.
  std::string RemoveStaleSocket() const;

  static ExecutorLookup& default_executor_lookup();

  std::string session_id_;
  uid_t owner_;
  ExecutorLookup lookup_;
  std::string socket_path_;
  std::chrono::milliseconds request_timeout_;
  WatchStartHook watch_start_hook_ = nullptr;
  int listen_fd_ = -1;
  bool bound_ = false;  // socket_path_ is the socket this server made
  dev_t bound_device_ = 0;
  ino_t bound_inode_ = 0;
  std::string lock_path_;
  int lock_fd_ = -1;
  std::unique_ptr<RotatedLogsWatch> rotated_logs_;
};

#endif  // DORIX_SESSIONSERVER_H_
