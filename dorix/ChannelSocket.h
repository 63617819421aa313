// ChannelSocket: the socket-level pieces of the session channel, shared by the client, the session
// server and their tests.
//
//   std::string folder = channel_folder_path();
//   std::string why;
//   if (check_channel_folder(folder, &why) != FolderState::kPrivate) { ...refuse: why... }
//   int fd = -1;
//   if (connect_channel(folder + "/DORIX_PIPE42", &fd) == ConnectResult::kConnected) { ... }
//
// Nothing here logs or throws; descriptors are close-on-exec.
#ifndef DORIX_CHANNELSOCKET_H_
#define DORIX_CHANNELSOCKET_H_

#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <string>

// The per-user folder of the channels, without a trailing "/": $XDG_RUNTIME_DIR/dorix when that
// variable holds an absolute path, else /tmp/dorix-<uid>. It is the folder of the nbos_ pipes.
std::string channel_folder_path();

enum class FolderState {
  kPrivate,     // a real folder owned by the effective user, mode 0700
  kMissing,     // not there (yet)
  kNotPrivate,  // a link, not a folder, another owner or another mode: never used
};

// Checks |path| without following a link. |out_reason| (may be null) gets the reason of
// kNotPrivate.
FolderState check_channel_folder(const std::string& path, std::string* out_reason);

enum class ConnectResult {
  kConnected,
  kNoServer,  // no socket there, or nobody listening on it: worth another attempt
  kFailed,
  kNotItsOwn,  // the path is a link, or the server that answered listens under another name
};

// Connects to the stream socket at |path|; |*out_fd| gets the descriptor when kConnected. On
// kNoServer and kFailed |*out_errno| (may be null) gets why: ENAMETOOLONG for a path longer than
// a Unix socket address holds (channel_path_limit()), else the error of socket or connect.
// A connection is kept only when |path| is itself a socket (no link is followed) and the server
// at the other end bound it under |path|'s own name: a link "DORIX_PIPEx" to "DORIX_PIPEy" (or a
// second name of that socket) never hands session x's statement to session y. Else
// kNotItsOwn, with |*out_other| (may be null) the name the server listens under, "" when unknown.
ConnectResult connect_channel(const std::string& path, int* out_fd, int* out_errno = nullptr,
                              std::string* out_other = nullptr);

// "the channel P is not the session's own socket ...": the reason given for kNotItsOwn.
std::string channel_not_its_own_reason(const std::string& path, const std::string& other);

// The longest socket path a Unix socket address holds, in bytes.
size_t channel_path_limit();

// "the channel path P is N bytes long, more than the M a Unix socket path may hold; set
// XDG_RUNTIME_DIR to a shorter folder": the reason given for a path that does not fit.
std::string channel_path_too_long_reason(const std::string& path);

// The lock file of the channel at |socket_path|: "<socket path>.lock". A session server holds
// two locks on it (open-file-description locks on one byte each, so that channel_lock_held can
// ask about them without taking them):
// - the id's claim, from before its start-up until it answers TERM: it tells a server that is
//   starting (no socket to connect to yet) from no server at all, and only one server has it;
// - the hold, from its claim until the process ends: a server that answered TERM keeps it while
//   it ends its session layer (its logs, its threads), and a new server of the id starts its
//   own only once it is free.
//
// The file goes with the last server that uses it: a server that ends removes it while it still
// holds the hold, unless another server has claimed the id meanwhile (remove_channel_lock_file);
// a server that opened the file just before the removal finds, once it has the hold, that the
// path names another file or none, and opens the path again (open_channel_lock).
std::string channel_lock_path(const std::string& socket_path);

// Opens (creating it when missing) the lock file |lock_path| and takes the id's claim, without
// waiting, then the hold, waiting up to |hold_limit| for a server that has let go of its claim
// to end (take_channel_lock, take_channel_hold). The descriptor, or -1 with errno: EAGAIN when
// another server holds the claim or the hold, else why the file cannot be opened.
int open_channel_lock(const std::string& lock_path, std::chrono::milliseconds hold_limit);

// Removes the lock file |lock_path| open on |fd| when this process holds the hold on it (or can
// take it at once), no other process claims the id, and the path still names the file. The
// caller closes |fd| afterwards, which lets go of the locks.
void remove_channel_lock_file(const std::string& lock_path, int fd);

// Takes the id's claim on the open lock file |fd|, without waiting. false when another holds
// it (errno EAGAIN) or it cannot be taken.
bool take_channel_lock(int fd);

// Takes the hold on the open lock file |fd|, waiting up to |limit| for a server that has let go
// of its claim to end. false when it is still held then, or it cannot be taken.
bool take_channel_hold(int fd, std::chrono::milliseconds limit);

// Lets go of the id's claim on |fd| and keeps the hold.
void release_channel_claim(int fd);

// Whether a live server holds the id's claim on the lock file at |lock_path|: one that is
// starting or serving (one that answered TERM and is ending has let go of it). Asked without
// taking the lock, so that it never keeps a server that starts at this moment from its id.
// false when no such file is there or the claim is free; true also when it cannot be examined
// (a server may be there).
bool channel_lock_held(const std::string& lock_path);

// The user of the process at the other end of a connected Unix socket. false when unknown.
bool socket_peer_uid(int fd, uid_t* out_uid);

// Reads exactly |count| bytes. false on an error or when the peer closes first.
bool read_exact(int fd, void* buf, size_t count);
// Writes all |count| bytes (never raises SIGPIPE). false on an error.
bool write_all(int fd, const void* buf, size_t count);

// Limits a blocking read on |fd| to |seconds| (0: no limit). false on failure.
bool set_receive_timeout(int fd, int seconds);

using ChannelClock = std::chrono::steady_clock;

enum class TimedRead {
  kDone,      // all the bytes arrived
  kClosed,    // an error, or the peer closed first
  kTimedOut,  // the deadline passed first
};

// Reads exactly |count| bytes, all of them before |deadline|: a peer that sends a byte now and
// then cannot stretch the time beyond it.
TimedRead read_exact_until(int fd, void* buf, size_t count, ChannelClock::time_point deadline);

// One sendmsg of the |count| parts at |parts| that does not wait (MSG_DONTWAIT) and raises no
// SIGPIPE, made again when a signal interrupts it: the bytes sent, or -1 with errno (EAGAIN
// when the socket takes nothing now).
ssize_t send_parts_now(int fd, iovec* parts, size_t count);

// One piece of what write_all_until sends.
struct ChannelPiece {
  const void* data;
  size_t len;
};

// Writes the |count| pieces one after the other (in one system call where the socket takes
// them), all of it before |deadline|: a peer that stops reading cannot hold the writer beyond
// it. Never raises SIGPIPE. false on an error, or when the deadline passes first.
bool write_all_until(int fd, const ChannelPiece* pieces, size_t count,
                     ChannelClock::time_point deadline);

#endif  // DORIX_CHANNELSOCKET_H_
