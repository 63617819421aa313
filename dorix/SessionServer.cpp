#include "dorix/SessionServer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "dorix/ChannelSocket.h"
#include "dorix/ClientSessionHolder.h"
#include "dorix/CommandTable.h"
#include "dorix/ExecutionContext.h"
#include "dorix/FailureAdvice.h"
#include "dorix/SessionChannel.h"
#include "dorix/SessionServerState.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/core/NBGUserText.h"
#include "platform/nbos.h"

namespace {

void LogLine(uint32_t mask, int line, const char* format, const char* text) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", "class SessionServer", __FILE__, line);
  logs->Log(mask, format, text);
}

}  // namespace

SessionServer::SessionServer(std::string session_id, std::string ctl_file_name)
    : session_id_(std::move(session_id)),
      owner_(geteuid()),
      lookup_(default_executor_lookup()),
      // A client that connects and then says nothing, or trickles its request a byte at a
      // time, must not hold the session up for long: the whole request follows the connection
      // at once.
      request_timeout_(kDefaultRequestTimeout) {
  set_process_ctl_file_name(ctl_file_name);
}

SessionServer::ExecutorLookup& SessionServer::default_executor_lookup() {
  static ExecutorLookup lookup = nullptr;
  return lookup;
}

void SessionServer::SetDefaultExecutorLookup(ExecutorLookup lookup) {
  default_executor_lookup() = lookup;
}

SessionServer::~SessionServer() {
  CloseChannel();
  ReleaseId();
}

int SessionServer::ClaimId(std::string* out_error) {
  if (lock_fd_ >= 0) {
    return 0;
  }
  char dir[256];
  const std::string folder = channel_folder_path();
  std::string reason;
  // nbos_get_pipe_dir creates the folder when it is missing; ours is the stricter check.
  if (!nbos_get_pipe_dir(dir, sizeof dir) ||
      check_channel_folder(folder, &reason) != FolderState::kPrivate) {
    *out_error = "The session channel folder " + folder + " " +
                 (reason.empty() ? std::string("cannot be made private") : reason) + ".";
    return -1;
  }
  // The lock, held for the server's life, makes the socket name ours: only its holder may
  // replace a socket file, so two servers starting at once cannot take each other's.
  lock_path_ = channel_lock_path(folder + "/" + channel_pipe_name(session_id_.c_str()));
  // A server of the id that answered TERM and is still ending has let go of the claim but not
  // of the hold: this one waits for it, so that an INIT right after a TERM finds the id free.
  lock_fd_ = open_channel_lock(lock_path_, kEndingServerWait);
  if (lock_fd_ < 0) {
    const int why = errno;
    *out_error = why == EAGAIN ? "The session ID \"" + session_id_ +
                                     "\" is already in use by a running session."
                               : "Cannot open " + lock_path_ + ": " + strerror(why) + ".";
    return -1;
  }
  return 0;
}

int SessionServer::OpenChannel(std::string* out_error) {
  if (ClaimId(out_error) != 0) {
    return -1;
  }
  const std::string folder = channel_folder_path();
  // Checked again: the folder may have changed while the session's subsystems started.
  if (std::string reason; check_channel_folder(folder, &reason) != FolderState::kPrivate) {
    *out_error = "The session channel folder " + folder + " " + reason + ".";
    ReleaseId();
    return -1;
  }
  const std::string name = channel_pipe_name(session_id_.c_str());
  socket_path_ = folder + "/" + name;
  sockaddr_un addr{};
  if (socket_path_.size() > channel_path_limit()) {
    *out_error =
        "Cannot create the session channel: " + channel_path_too_long_reason(socket_path_) + ".";
    ReleaseId();
    return -1;
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  // Under the lock a socket of this user that nobody listens on is one an ended server left;
  // anything else at the path is not ours to remove.
  if (std::string why = RemoveStaleSocket(); !why.empty()) {
    *out_error = "Cannot create the session channel " + socket_path_ + ": " + why + ".";
    ReleaseId();
    return -1;
  }
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *out_error = "Cannot create the session channel " + socket_path_ + ": " + strerror(errno) + ".";
    CloseChannel();
    ReleaseId();
    return -1;
  }
  struct stat st;
  bound_ = lstat(socket_path_.c_str(), &st) == 0;
  bound_device_ = st.st_dev;
  bound_inode_ = st.st_ino;
  // The socket's mode is the channel's, whatever the umask (bind gives it 0777 less the umask):
  // only its owner connects. The folder is private, so nobody else can put a link here
  // meanwhile.
  if (chmod(socket_path_.c_str(), 0600) != 0) {
    *out_error = "Cannot create the session channel " + socket_path_ + ": " + strerror(errno) + ".";
    CloseChannel();
    ReleaseId();
    return -1;
  }
  if (listen(listen_fd_, 16) != 0) {
    *out_error = "Cannot create the session channel " + socket_path_ + ": " + strerror(errno) + ".";
    CloseChannel();
    ReleaseId();
    return -1;
  }
  return 0;
}

std::string SessionServer::RemoveStaleSocket() const {
  int why = 0;
  switch (nbos_remove_stale_socket(socket_path_.c_str(), &why)) {
    case NBOS_SOCKET_PATH_FREE:
      return "";
    case NBOS_SOCKET_NOT_A_SOCKET:
      return "something other than a socket lies there; it is left alone";
    case NBOS_SOCKET_OTHER_OWNER:
      return "a socket of another user lies there; it is left alone";
    case NBOS_SOCKET_LIVE:
      return "another process listens on it";
    case NBOS_SOCKET_NOT_EXAMINED:
      return std::string("it cannot be examined: ") + strerror(why);
    case NBOS_SOCKET_NOT_PROBED:
      return std::string("it cannot be probed: ") + strerror(why);
    default:
      return std::string("the stale socket cannot be removed: ") + strerror(why);
  }
}

namespace {

// The connections whose request is still on its way, at most: each holds a request's room. A
// connection that comes when they are all taken makes room by cutting off the oldest of them
// that has sent nothing yet (else the oldest): a new statement is never left waiting in the
// listen queue until some silent connection's time runs out.
constexpr size_t kMaxPendingConnections = 64;

}  // namespace

// A connection of the owner whose request has not come whole yet.
struct SessionServer::PendingRequest {
  int fd = -1;
  ChannelClock::time_point deadline;
  size_t got = 0;
  // The request may carry passwords: it lives on the heap and wipes itself when it dies.
  std::unique_ptr<ServerRequest> request = std::make_unique<ServerRequest>();
};

// A reply whose client has not taken it whole yet: the serving loop sends it as the client
// reads, so that a client that stops reading (stopped by a signal) holds up no other.
struct SessionServer::PendingReply {
  enum class Sent { kWhole, kMore, kFailed };

  int fd = -1;
  ChannelClock::time_point deadline;
  unsigned char start[kReplyStartSize] = {};
  ServerReply reply;  // its data may be a printed password: the buffer wipes itself
  size_t sent = 0;    // bytes of the start and then of the data

  // The pieces still to send; how many.
  size_t Left(ChannelPiece (&pieces)[2]) const {
    const unsigned char* data = reply.data.GetData();
    const size_t data_size = reply.data.GetSize();
    size_t count = 0;
    if (sent < kReplyStartSize) {
      pieces[count++] = {start + sent, kReplyStartSize - sent};
      if (data_size > 0) {
        pieces[count++] = {data, data_size};
      }
    } else if (sent < kReplyStartSize + data_size) {
      pieces[count++] = {data + (sent - kReplyStartSize), kReplyStartSize + data_size - sent};
    }
    return count;
  }

  // Sends what the socket takes now, without waiting.
  Sent SendWhatFits() {
    for (;;) {
      ChannelPiece pieces[2];
      const size_t count = Left(pieces);
      if (count == 0) {
        return Sent::kWhole;
      }
      iovec parts[2];
      for (size_t i = 0; i < count; ++i) {
        parts[i] = iovec{const_cast<void*>(pieces[i].data), pieces[i].len};
      }
      const ssize_t w = send_parts_now(fd, parts, count);
      if (w < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::kMore : Sent::kFailed;
      }
      sent += static_cast<size_t>(w);
    }
  }

  // Sends the rest, waiting for the client up to the deadline.
  bool SendRest() const {
    ChannelPiece pieces[2];
    const size_t count = Left(pieces);
    return count == 0 || write_all_until(fd, pieces, count, deadline);
  }
};

namespace {

// The process's SIGTERM, read by the serving loop; -1 until EndOnTerminationSignal.
int g_termination_signal_fd = -1;

}  // namespace

// While a statement runs on the serving thread, a thread of its own takes the connections that
// come and reads their requests as the serving loop would, and reads SIGTERM: from kWatchAfter
// into the statement on, as most statements end well before (and their cost stays that of two
// wake-ups of the watcher). Once a terminate request is whole, or SIGTERM came, the statement has
// kStatementEndWait to end; past that the server ends here without it: the socket goes, the
// claim and the id's lock are let go, each terminate request is answered and the process exits,
// leaving the statement's client the end of its connection. A statement that ends in time gets
// back what came meanwhile (and SIGTERM, sent to the process again), and the serving loop goes
// on as if it had read it itself.
//
// Locks: lock_ guards everything but watch_room_, taken_ and end_by_ (the watcher's own while it
// watches); the watcher holds it
// from the moment it decides to end the server, so that a statement that ends just then waits in
// Disarm until the exit.
class SessionServer::StatementWatch {
 public:
  static constexpr std::chrono::milliseconds kWatchAfter{100};

  explicit StatementWatch(SessionServer& server) : server_(server) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~StatementWatch() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
    if (wake_fd_ >= 0) {
      close(wake_fd_);
    }
  }
  StatementWatch(const StatementWatch&) = delete;
  StatementWatch& operator=(const StatementWatch&) = delete;

  // A statement starts: the watcher takes up to |room| connections until Disarm. Its thread
  // starts with the first statement.
  void Arm(size_t room) {
    if (!thread_.joinable() && wake_fd_ >= 0) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        // No thread to spare: the statement runs unwatched, as the serving loop alone would.
        LogLine(1, __LINE__, "Statement watch not started: %s", "no thread could be made");
        close(wake_fd_);
        wake_fd_ = -1;
      }
    }
    if (!thread_.joinable()) {
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      armed_ = true;
      ++statement_;
      armed_at_ = ChannelClock::now();
      room_ = room;
    }
    changed_.notify_all();
  }
  // The statement has ended: once the watcher has let go of the channel, the connections it
  // took, in the order they came (their requests whole or not).
  std::vector<PendingRequest> Disarm() {
    std::vector<PendingRequest> arrived;
    if (!thread_.joinable()) {
      return arrived;
    }
    std::unique_lock<std::mutex> hold(lock_);
    armed_ = false;
    if (watching_) {
      Wake();
      changed_.wait(hold, [this] { return !watching_; });
    } else {
      changed_.notify_all();
    }
    arrived.swap(arrived_);
    if (signalled_) {
      // Pending again for the serving loop's descriptor: every thread keeps it blocked.
      signalled_ = false;
      kill(getpid(), SIGTERM);
    }
    return arrived;
  }

 private:
  void Wake() const {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }
  void Drain() const {
    uint64_t count = 0;
    (void)!read(wake_fd_, &count, sizeof count);
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return quit_ || armed_; });
      if (quit_) {
        return;
      }
      const uint64_t statement = statement_;
      if (changed_.wait_until(hold, armed_at_ + kWatchAfter, [this, statement] {
            return quit_ || !armed_ || statement_ != statement;
          })) {
        continue;
      }
      watching_ = true;
      watch_room_ = room_;
      // A wake left from an earlier statement is dropped under the lock: the end of this one
      // (Disarm) can only wake the watcher after it, and the first look sees that wake. Drained
      // after the lock is let go, the wake of a statement that ended just then was taken away,
      // and the watcher looked at the channel without end while Disarm waited for it: the
      // statement's reply was never sent.
      Drain();
      hold.unlock();
      if (server_.watch_start_hook_ != nullptr) {
        server_.watch_start_hook_();
      }
      while (WatchOnce()) {
      }
      hold.lock();
      watching_ = false;
      changed_.notify_all();
    }
  }

  // One round while the statement runs: new connections, the bytes of those taken, SIGTERM, and
  // the end of the statement's time once the server is asked to end.
  bool WatchOnce() {
    std::vector<pollfd> watched;
    watched.push_back(pollfd{wake_fd_, POLLIN, 0});
    watched.push_back(pollfd{taken_.size() < watch_room_ ? server_.listen_fd_ : -1, POLLIN, 0});
    watched.push_back(pollfd{g_termination_signal_fd, POLLIN, 0});
    ChannelClock::time_point first_deadline = end_by_;
    for (const PendingRequest& p : taken_) {
      watched.push_back(pollfd{p.got < sizeof(ServerRequest) ? p.fd : -1, POLLIN, 0});
      if (p.got < sizeof(ServerRequest)) {
        first_deadline = std::min(first_deadline, p.deadline);
      }
    }
    int wait_ms = -1;
    if (first_deadline != ChannelClock::time_point::max()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(first_deadline - ChannelClock::now());
      wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
    }
    (void)poll(watched.data(), watched.size(), wait_ms);
    if ((watched[0].revents & POLLIN) != 0) {
      Drain();
    }
    if ((watched[2].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (read(g_termination_signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        std::lock_guard<std::mutex> hold(lock_);
        signalled_ = true;
        AskedToEnd();
      }
    }
    const ChannelClock::time_point now = ChannelClock::now();
    for (size_t i = 0; i < taken_.size(); ++i) {
      PendingRequest& p = taken_[i];
      if (p.fd < 0 || p.got == sizeof(ServerRequest)) {
        continue;
      }
      if ((watched[3 + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        auto* bytes = reinterpret_cast<unsigned char*>(p.request.get());
        const ssize_t r = recv(p.fd, bytes + p.got, sizeof(ServerRequest) - p.got, MSG_DONTWAIT);
        if (r > 0) {
          p.got += static_cast<size_t>(r);
          if (p.got == sizeof(ServerRequest) &&
              p.request->kind == static_cast<int32_t>(RequestKind::kTerminate)) {
            AskedToEnd();
          }
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          close(p.fd);
          p.fd = -1;
        }
      } else if (now >= p.deadline) {
        LogLine(1, __LINE__, "Connection closed: %s", "the client sent no whole request in time");
        close(p.fd);
        p.fd = -1;
      }
    }
    std::erase_if(taken_, [](const PendingRequest& p) { return p.fd < 0; });
    if ((watched[1].revents & POLLIN) != 0) {
      const int fd = accept4(server_.listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && server_.AdmitPeer(fd, ChannelClock::now() + server_.request_timeout_)) {
        PendingRequest& p = taken_.emplace_back();
        p.fd = fd;
        p.deadline = ChannelClock::now() + server_.request_timeout_;
      }
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (!armed_) {
      // The statement ended: what came goes to the serving loop.
      for (PendingRequest& p : taken_) {
        arrived_.push_back(std::move(p));
      }
      taken_.clear();
      end_by_ = ChannelClock::time_point::max();
      return false;
    }
    if (ChannelClock::now() >= end_by_) {
      EndWithoutTheStatement();  // never returns; the lock stays held
    }
    return true;
  }

  void AskedToEnd() {
    end_by_ = std::min(end_by_, ChannelClock::now() + kStatementEndWait);
  }

  // REQUIRES: lock_ held. Ends the server as run_session_server does after Serve, less what the
  // statement's thread may be in the middle of (the vault session, the session layer's end).
  [[noreturn]] void EndWithoutTheStatement() {
    LogLine(1, __LINE__, "Session server ending without the statement under way: %s",
            signalled_ ? "it did not end in time after SIGTERM"
                       : "it did not end in time after a terminate request");
    server_.CloseChannel();
    server_.ReleaseClaim();
    for (PendingRequest& p : taken_) {
      if (p.got == sizeof(ServerRequest) &&
          p.request->kind == static_cast<int32_t>(RequestKind::kTerminate)) {
        (void)SendReply(p.fd, ServerReply{}, server_.request_timeout_);
      } else {
        close(p.fd);
      }
    }
    server_.ReleaseId();
    _exit(1);
  }

  SessionServer& server_;
  int wake_fd_ = -1;  // wakes a watcher that polls the channel
  std::mutex lock_;
  std::condition_variable changed_;
  bool quit_ = false;
  bool armed_ = false;        // a statement runs
  uint64_t statement_ = 0;    // the statements armed so far
  ChannelClock::time_point armed_at_;
  bool watching_ = false;     // the watcher polls the channel
  size_t room_ = 0;
  std::vector<PendingRequest> arrived_;
  // The watcher's own, while it watches.
  size_t watch_room_ = 0;
  std::vector<PendingRequest> taken_;
  bool signalled_ = false;
  ChannelClock::time_point end_by_ = ChannelClock::time_point::max();
  std::thread thread_;
};

namespace {

void LogUndelivered() {
  LogLine(1, __LINE__, "Reply not delivered: %s",
          "the client went away or did not read the whole reply in time");
}

}  // namespace

void SessionServer::EndOnTerminationSignal() {
  if (g_termination_signal_fd >= 0) {
    return;
  }
  // Blocked in this thread, and so in every thread started after it: the signal waits for the
  // serving loop whatever handler the session layer's threads install.
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &termination, nullptr) != 0) {
    return;
  }
  g_termination_signal_fd = signalfd(-1, &termination, SFD_NONBLOCK | SFD_CLOEXEC);
  if (g_termination_signal_fd < 0) {
    // Without the descriptor the signal ends the process as it did.
    pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
  }
}

int SessionServer::Serve() {
  // The channel is watched with poll and every connection read as its bytes come, so that a
  // client that stops while it writes (stopped by a signal, a pipe that stalls) holds no other
  // client up: it is cut off at its own deadline while the statements of the others run. The
  // statements still run one after the other, on this thread.
  const int listen_flags = fcntl(listen_fd_, F_GETFL);
  if (listen_flags < 0 || fcntl(listen_fd_, F_SETFL, listen_flags | O_NONBLOCK) != 0) {
    LogLine(1, __LINE__, "Session channel failed: %s", strerror(errno));
    return -1;
  }
  std::vector<PendingRequest> pending;
  std::vector<std::unique_ptr<PendingReply>> replies;
  const auto drop_all = [&pending, &replies] {
    for (PendingRequest& p : pending) {
      if (p.fd >= 0) {
        close(p.fd);
      }
    }
    pending.clear();
    for (const std::unique_ptr<PendingReply>& r : replies) {
      close(r->fd);
    }
    replies.clear();
  };
  StatementWatch statement_watch(*this);
  std::vector<pollfd> watched;
  for (;;) {
    watched.clear();
    // Replies still under way are never cut off for a newcomer; connections still sending are.
    const bool accepting = replies.size() < kMaxPendingConnections;
    watched.push_back(pollfd{accepting ? listen_fd_ : -1, POLLIN, 0});
    ChannelClock::time_point first_deadline = ChannelClock::time_point::max();
    for (const PendingRequest& p : pending) {
      watched.push_back(pollfd{p.fd, POLLIN, 0});
      first_deadline = std::min(first_deadline, p.deadline);
    }
    for (const std::unique_ptr<PendingReply>& r : replies) {
      watched.push_back(pollfd{r->fd, POLLOUT, 0});
      first_deadline = std::min(first_deadline, r->deadline);
    }
    // Last, so that the places of the others stay as they are.
    watched.push_back(pollfd{g_termination_signal_fd, POLLIN, 0});
    int wait_ms = -1;
    if (!pending.empty() || !replies.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(first_deadline - ChannelClock::now());
      wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
    }
    if (poll(watched.data(), watched.size(), wait_ms) < 0) {
      if (errno == EINTR) {
        continue;
      }
      LogLine(1, __LINE__, "Session channel failed: %s", strerror(errno));
      drop_all();
      return -1;
    }
    if ((watched.back().revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (read(g_termination_signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // Ended as by TERM, with no client to answer: the replies under way are sent first.
        LogLine(2, __LINE__, "Session server ending on %s", "SIGTERM");
        for (const std::unique_ptr<PendingReply>& r : replies) {
          if (r->fd >= 0 && !r->SendRest()) {
            LogUndelivered();
          }
        }
        drop_all();
        return kEndedBySignal;
      }
    }
    // The replies under way go on as their clients take them; then what came on the
    // connections, in the order they were accepted; then the connections that are cut off; then
    // the new ones.
    for (size_t i = 0; i < replies.size(); ++i) {
      if (watched[1 + pending.size() + i].revents == 0) {
        continue;
      }
      PendingReply& r = *replies[i];
      const PendingReply::Sent sent = r.SendWhatFits();
      if (sent != PendingReply::Sent::kMore) {
        if (sent == PendingReply::Sent::kFailed) {
          LogUndelivered();
        }
        close(r.fd);
        r.fd = -1;
      }
    }
    std::vector<size_t> whole;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (watched[i + 1].revents == 0) {
        continue;
      }
      PendingRequest& p = pending[i];
      auto* bytes = reinterpret_cast<unsigned char*>(p.request.get());
      const ssize_t r = recv(p.fd, bytes + p.got, sizeof(ServerRequest) - p.got, MSG_DONTWAIT);
      if (r > 0) {
        p.got += static_cast<size_t>(r);
        if (p.got == sizeof(ServerRequest)) {
          whole.push_back(i);
        }
      } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close(p.fd);  // the client went away before its request was whole
        p.fd = -1;
      }
    }
    // By index: the connections that came while a statement ran join the list.
    for (size_t k = 0; k < whole.size(); ++k) {
      const size_t i = whole[k];
      PendingRequest served = std::move(pending[i]);
      pending[i].fd = -1;
      const ChannelClock::time_point started = ChannelClock::now();
      auto answer = std::make_unique<PendingReply>();
      statement_watch.Arm(kMaxPendingConnections > pending.size()
                              ? kMaxPendingConnections - pending.size()
                              : 0);
      const bool answered = Respond(*served.request, &answer->reply);
      // What came while the statement ran waits behind the connections already here.
      const size_t first_arrived = pending.size();
      for (PendingRequest& p : statement_watch.Disarm()) {
        pending.push_back(std::move(p));
      }
      if (!answered) {
        // The replies under way are sent first, each within its own time; the remaining
        // clients get the end of the connection: the session ends.
        for (const std::unique_ptr<PendingReply>& r : replies) {
          if (r->fd >= 0 && !r->SendRest()) {
            LogUndelivered();
          }
        }
        drop_all();
        return served.fd;
      }
      if (rotated_logs_) {
        rotated_logs_->Check();
      }
      // The time the statement took was not the waiting clients' to lose.
      const auto took = ChannelClock::now() - started;
      for (size_t j = 0; j < first_arrived; ++j) {
        pending[j].deadline += took;
      }
      for (const std::unique_ptr<PendingReply>& r : replies) {
        r->deadline += took;
      }
      for (size_t j = first_arrived; j < pending.size(); ++j) {
        if (pending[j].got == sizeof(ServerRequest)) {
          whole.push_back(j);
        }
      }
      answer->fd = served.fd;
      answer->deadline = ChannelClock::now() + request_timeout_;
      encode_reply_start(answer->reply, answer->start);
      const PendingReply::Sent sent = answer->SendWhatFits();
      if (sent == PendingReply::Sent::kMore) {
        replies.push_back(std::move(answer));
      } else {
        if (sent == PendingReply::Sent::kFailed) {
          LogUndelivered();
        }
        close(answer->fd);
      }
    }
    const ChannelClock::time_point now = ChannelClock::now();
    for (PendingRequest& p : pending) {
      if (p.fd >= 0 && now >= p.deadline) {
        LogLine(1, __LINE__, "Connection closed: %s", "the client sent no whole request in time");
        close(p.fd);
        p.fd = -1;
      }
    }
    for (const std::unique_ptr<PendingReply>& r : replies) {
      if (r->fd >= 0 && now >= r->deadline) {
        LogUndelivered();
        close(r->fd);
        r->fd = -1;
      }
    }
    std::erase_if(pending, [](const PendingRequest& p) { return p.fd < 0; });
    std::erase_if(replies, [](const std::unique_ptr<PendingReply>& r) { return r->fd < 0; });
    if (accepting && (watched[0].revents & POLLIN) != 0) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) {
          continue;
        }
        LogLine(1, __LINE__, "Session channel failed: %s", strerror(errno));
        drop_all();
        return -1;
      }
      if (AdmitPeer(fd, ChannelClock::now() + request_timeout_)) {
        if (pending.size() + replies.size() >= kMaxPendingConnections && !pending.empty()) {
          // Pending requests are kept in the order they were accepted.
          auto oldest = std::find_if(pending.begin(), pending.end(),
                                     [](const PendingRequest& p) { return p.got == 0; });
          if (oldest == pending.end()) {
            oldest = pending.begin();
          }
          LogLine(1, __LINE__, "Connection closed: %s",
                  "the oldest connection still without its request, to make room for a new one");
          close(oldest->fd);
          pending.erase(oldest);
        }
        PendingRequest& p = pending.emplace_back();
        p.fd = fd;
        p.deadline = ChannelClock::now() + request_timeout_;
      }
    }
  }
}

namespace {

// Answers a peer of another user with kAnotherUserText, without reading its request, and
// closes |fd| at once: a stranger that stays silent must not hold the session's statements up.
void RefuseStranger(int fd, ChannelClock::time_point deadline) {
  unsigned char start[kReplyStartSize];
  encode_reply_start(SessionServer::ErrorReply(kAnotherUserText), start);
  const ChannelPiece refusal[] = {{start, sizeof start}};
  // A new connection's send buffer takes the refusal whole: this does not wait.
  if (write_all_until(fd, refusal, 1, deadline)) {
    shutdown(fd, SHUT_WR);
    // Closing on bytes not yet taken could reset the connection before the peer reads why: what
    // it has sent already is taken and dropped (never kept), at most a request's worth; nothing
    // is waited for.
    unsigned char scrap[4096];
    size_t left = sizeof(ServerRequest);
    while (left > 0) {
      const ssize_t got = recv(fd, scrap, left < sizeof scrap ? left : sizeof scrap, MSG_DONTWAIT);
      if (got <= 0) {
        break;
      }
      left -= static_cast<size_t>(got);
    }
    explicit_bzero(scrap, sizeof scrap);
  }
  close(fd);
}

}  // namespace

bool SessionServer::AdmitPeer(int fd, ChannelClock::time_point deadline) {
  // The peer's user is known from the connection itself: a stranger's request is never read.
  uid_t peer = 0;
  const bool known = socket_peer_uid(fd, &peer);
  if (known && peer == owner_) {
    return true;
  }
  RefuseStranger(fd, deadline);
  // Another user reaches the socket only through a folder and socket whose modes were
  // loosened: the owner learns of it here.
  const std::string who = known ? "a client of another user (uid " + std::to_string(peer) + ")"
                                : "a client whose user is unknown";
  LogLine(1, __LINE__, "Connection refused: %s", who.c_str());
  return false;
}

bool SessionServer::HandleConnection(int fd) {
  const ChannelClock::time_point deadline = ChannelClock::now() + request_timeout_;
  if (!AdmitPeer(fd, deadline)) {
    return false;
  }
  // The request may carry passwords: it lives on the heap and wipes itself when it dies.
  auto request = std::make_unique<ServerRequest>();
  if (const TimedRead result = read_exact_until(fd, request.get(), sizeof *request, deadline);
      result != TimedRead::kDone) {
    if (result == TimedRead::kTimedOut) {
      LogLine(1, __LINE__, "Connection closed: %s", "the client sent no whole request in time");
    }
    close(fd);
    return false;
  }
  ServerReply reply;
  if (!Respond(*request, &reply)) {
    return true;
  }
  if (!SendReply(fd, reply, request_timeout_)) {
    LogUndelivered();
  }
  return false;
}

bool SessionServer::Respond(const ServerRequest& request, ServerReply* out) {
  if (const char* reason = check_request(request); reason != nullptr) {
    LogLine(1, __LINE__, "Malformed request refused: %s", reason);
    *out =
        ErrorReply(std::string("The session server refused a malformed request (") + reason + ").");
    return true;
  }
  if (request.kind == static_cast<int32_t>(RequestKind::kTerminate)) {
    return false;
  }
  *out = Answer(request);
  return true;
}

ServerReply SessionServer::Answer(const ServerRequest& request) {
  if (request.kind == static_cast<int32_t>(RequestKind::kDefaults)) {
    return Defaults();
  }
  return Execute(request);
}

ServerReply SessionServer::Execute(const ServerRequest& request) {
  const CommandTableEntry& entry = kCommandTable[request.command_index];
  LogLine(2, __LINE__, "Executing statement %s", entry.name);
  if (entry.executor == ExecutorId::ExecClient) {
    return ErrorReply(std::string("The command ") + entry.name +
                      " runs in the client; the session server does not execute it.");
  }
  ExecutorFn executor = lookup_ == nullptr ? nullptr : lookup_(entry.executor);
  if (executor == nullptr) {
    return ErrorReply(std::string("The command ") + entry.name +
                      " cannot be executed: this build has no executor for it yet.");
  }
  ExecutionContext context;
  context.command_index = request.command_index;
  context.parameters = &request.parameters;
  context.outputs = &request.outputs;
  context.enclose = request.enclose != 0 ? 1 : 0;
  context.oem = request.oem != 0 ? 1 : 0;
  context.raw = request.raw != 0 ? 1 : 0;
  CNBGError::Current().Clear();
#ifdef DORIX_TEST_TRIGGERS
  // Test builds only: a real fault of the main thread where the statement named by
  // DORIX_TEST_FAULT would run, for the tests of the crash reporter.
  if (const char* fault = getenv("DORIX_TEST_FAULT");
      fault != nullptr && std::strcmp(fault, entry.name) == 0) {
    // Through a volatile address, so that the compiler keeps a real store (not a trap).
    static volatile uintptr_t nowhere = 0;
    *reinterpret_cast<volatile int*>(nowhere) = 1;
  }
  // Test builds only: the statement named by DORIX_TEST_HOLD ("NAME:PATH") first reads a byte
  // of the file PATH, for the tests of a statement that never ends (a FIFO nobody writes).
  if (const char* hold = getenv("DORIX_TEST_HOLD"); hold != nullptr) {
    const char* colon = std::strchr(hold, ':');
    if (colon != nullptr && std::string(hold, colon) == entry.name) {
      if (const int fd = open(colon + 1, O_RDONLY | O_CLOEXEC); fd >= 0) {
        char byte = 0;
        (void)!read(fd, &byte, 1);
        close(fd);
      }
    }
  }
#endif
  const int status = NBGBoundary([&] { return executor(context); });
  if (status < 0) {
    const MuscleString& text = CNBGError::Current().GetLastErrorText();
    if (text.Length() == 0) {
      return ErrorReply(std::string("The command ") + entry.name + " failed.");
    }
    // A routing failure to the master names its own cause, not the transport's code under it.
    int32_t code = CNBGError::Current().GetLastErrorNumberOf("QEL");
    if (const int32_t newest = CNBGError::Current().GetLastErrorNumber();
        newest == CNBGMessages::CodeToNumber("NBSTM066E") ||
        newest == CNBGMessages::CodeToNumber("NBSTM068E")) {
      code = newest;
    }
    // The log keeps where in our sources the failure was raised; the user's copy does not.
    const ClientSessionHolder& session = ClientSessionHolder::Instance();
    return ErrorReply(failure_text(
        entry.name, code, name_logged_off_vault(NBGUserText(text.Cstr()), session.vault()),
        session.from_credential_file()));
  }
  ServerReply reply;
  if (context.reply) {
    reply = std::move(*context.reply);  // moved: the text is not copied
  }
  reply.code = 0;
  return reply;
}

ServerReply SessionServer::Defaults() const {
  // The values a statement of this session takes when it names none itself.
  ServerReply reply;
  reply.type = static_cast<int32_t>(ReplyType::kOutputText);
  reply.set_text("SESSIONID=" + session_id_ + "\nCTLFILENAME=" + process_ctl_file_name());
  return reply;
}

void SessionServer::CloseChannel() {
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
  // Only the socket this server bound goes, and only while it is still the file at the path.
  struct stat st;
  if (bound_ && lstat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_dev == bound_device_ && st.st_ino == bound_inode_) {
    unlink(socket_path_.c_str());
  }
  bound_ = false;
}

void SessionServer::ReleaseClaim() {
  if (lock_fd_ >= 0) {
    release_channel_claim(lock_fd_);
  }
}

void SessionServer::ReleaseId() {
  if (lock_fd_ >= 0) {
    // The lock file goes with its last server: a new server of the id that waits for this one
    // keeps it.
    remove_channel_lock_file(lock_path_, lock_fd_);
    close(lock_fd_);  // ends the lock
    lock_fd_ = -1;
  }
}

bool SessionServer::SendReply(int fd, const ServerReply& reply, std::chrono::milliseconds timeout) {
  unsigned char start[kReplyStartSize];
  encode_reply_start(reply, start);
  const ChannelPiece pieces[] = {{start, sizeof start},
                                 {reply.data.GetData(), reply.data.GetSize()}};
  const bool sent = write_all_until(fd, pieces, 2, ChannelClock::now() + timeout);
  close(fd);
  return sent;
}

ServerReply SessionServer::ErrorReply(std::string text) {
  return make_failure_reply(std::move(text));
}
