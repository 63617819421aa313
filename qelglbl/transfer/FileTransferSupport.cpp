#include "qelglbl/transfer/FileTransferSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "platform/nbos_file.h"
#include "qelglbl/transport/HttpTunnel.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/transport/tcputil.h"

namespace {

constexpr int kSocketBufferPerRecord = 1920;
constexpr int kSocketBufferMin = 8192;
constexpr int kSocketBufferMax = 102400;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
constexpr int64_t kTuneThresholdBytes = 10240;
// A blocking hook that keeps asking to run again is given this many turns after a report.
constexpr int kHookTurnsAfterReport = 100;
constexpr int32_t kCodeStillWorking = 318;
constexpr BINVERSIONINFO k1_40 = {1, 40, 0xFFFF, 0xFFFF};
constexpr BINVERSIONINFO k2_00 = {2, 0, 0xFFFF, 0xFFFF};

}  // namespace

int TransferRun::SendData(int type, int count, const void* structure, size_t size, int* moved) {
  return SendWireMessage(&block->hDataSocket, type, version, count, block->pSeal, structure, size,
                         block->szErrorText, moved, &ctx);
}

int TransferRun::ReceiveData(int type, int count, void* structure, size_t size, int* moved) {
  return ReceiveWireMessage(block->hDataSocket, type, version, count, block->pSeal,
                            kQelErrorTextSize, structure, size, block->szErrorText, moved, &ctx);
}

void TransferRun::StartProgress(int64_t total) {
  total_ = total;
  last_percent_ = -1;
  UISetProgressRange(0, total > 0 ? total : 100, 0, 0);
  last_report_ = std::chrono::steady_clock::now();
}

void TransferRun::Progress(int64_t done, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_report_ < kProgressInterval) {
    return;
  }
  const int percent =
      total_ > 0 ? static_cast<int>(std::min<int64_t>(100, done * 100 / total_)) : 100;
  last_report_ = now;
  if (percent == last_percent_ && !force) {
    return;
  }
  last_percent_ = percent;
  UISetProgressPercent(percent);
  for (int i = 0; i < kHookTurnsAfterReport && CancelBlockingCall() != 0; ++i) {
  }
}

void PrepareTransferRun(Comm_server_block* block, bool receiving, TransferRun* run) {
  run->block = block;
  const int compared = SetRecordCountsForOldVault(block);
  run->old_vault = compared < 0;
  run->newer_than_2_0 = CompareVaultVersion(block, k2_00) > 0;
  run->signs = CompareVaultVersion(block, k1_40) >= 0;
  run->version = GetCommBlockVaultVersion(block);
  run->ctx.pBlock = block;
  run->ctx.iTimeoutSeconds = block->iTimeoutMs / 1000;
  run->ctx.bRawSend = 0;
  SetCommTimeout(block->iTimeoutMs);
  const int count = receiving ? block->iRecordsPerChunk : block->iRecordsCount4;
  const int size = std::clamp(count * kSocketBufferPerRecord, kSocketBufferMin, kSocketBufferMax);
  // The buffer only grows: a data socket is reused from transfer to transfer, and one shrunk
  // below what it already holds can stall the connection (seen on loopback, whose segments are
  // larger than the smallest size). A buffer the system refuses only costs speed.
  const int fd = static_cast<int>(block->hDataSocket);
  const int option = receiving ? SO_RCVBUF : SO_SNDBUF;
  int current = 0;
  socklen_t length = sizeof current;
  if (::getsockopt(fd, SOL_SOCKET, option, &current, &length) != 0 || current < size) {
    ::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
  }
  run->started = std::chrono::steady_clock::now();
}

int SendTransferAck(TransferRun* run) {
  uint8_t ack[kTransferAckSize];
  std::memset(ack, kTransferAckByte, sizeof ack);
  int sent = 0;
  return SendRaw(&run->block->hDataSocket, sizeof ack, ack, run->block->szErrorText, &sent,
                 &run->ctx);
}

int ReadTransferAck(TransferRun* run) {
  uint8_t ack[kTransferAckSize] = {};
  int received = 0;
  const int rc = ReceiveRaw(run->block->hDataSocket, sizeof ack, kQelErrorTextSize, ack,
                            run->block->szErrorText, &received, &run->ctx);
  if (rc != 0) {
    return rc;
  }
  for (uint8_t b : ack) {
    if (b != kTransferAckByte) {
      ClientCloseSocket(kCommDataSocket, &run->ctx, 1);
      return TransferFailure(run, QelMsg::QELCM035E, 0);
    }
  }
  return 0;
}

bool Tunnelling(const TransferRun* run) { return run->block->bHttpTunnel == 1; }

int ReadTunnelAnswer(TransferRun* run) {
  char answer[4];
  int received = 0;
  return ReceiveRaw(run->block->hDataSocket, sizeof answer, kQelErrorTextSize, answer,
                    run->block->szErrorText, &received, &run->ctx);
}

int SendTunnelMarker(TransferRun* run, const char (&marker)[4]) {
  int sent = 0;
  return SendRaw(&run->block->hDataSocket, sizeof marker, marker, run->block->szErrorText, &sent,
                 &run->ctx);
}

int BeginTunnelRun(TransferRun* run, uint64_t length) {
  // The header waits in the socket for the run's first bytes (MSG_MORE): sent alone, the run
  // behind it would wait for the front end's delayed acknowledgement of it (Nagle's rule).
  if (length > 0x7FFFFFFF ||
      SendEmptyTunnelRequest(&run->ctx, static_cast<int>(length), MSG_MORE) < 0) {
    const int error = GetLastSocketError();
    ClientCloseSocket(kCommDataSocket, &run->ctx, 0);
    QelFormat(run->block->szErrorText, kQelErrorTextSize, QelMsg::QELCM009S, kCommSendFailed,
              error);
    return kCommSendFailed;
  }
  run->ctx.bRawSend = 1;
  return 0;
}

void EndTunnelRun(TransferRun* run) { run->ctx.bRawSend = 0; }

int ReadPendingStatusMessages(TransferRun* run) {
  Comm_server_block* block = run->block;
  const bool tunnel = Tunnelling(run);
  if (tunnel && block->hControlSocket != 0) {
    PeekSocketInput(block->hControlSocket, 0);
  }
  for (;;) {
    // Through a tunnel the end of the last response may still wait in the socket: it is no
    // message.
    SettleTunnelRead(block, block->hControlSocket);
    if (block->hControlSocket == 0 ||
        WaitSocketReady(block->hControlSocket, kSocketWaitRead, 0) != 1) {
      break;
    }
    WireRequestHeader header{};
    int got = 0;
    const int rc = ReceiveWireMessage(block->hControlSocket, kWireTypeRequestHeader, run->version,
                                      0, block->pSeal, kQelErrorTextSize, &header, sizeof header,
                                      block->szErrorText, &got, &run->ctx);
    if (rc != 0) {
      return rc;
    }
    if (header.iCode != kCodeStillWorking) {
      return TransferFailure(run, QelMsg::QELCM035E, header.iCode);
    }
    block->iClientIndex = header.iUserIndex;
    SetThreadStatusValue(header.iStatus);
    if (tunnel) {
      int sent = 0;
      CommSocketContext control{block, run->ctx.iTimeoutSeconds, 0};
      if (const int s = SendRaw(&block->hControlSocket, sizeof kMarkerStatus, kMarkerStatus,
                                block->szErrorText, &sent, &control);
          s != 0) {
        return s;
      }
      PeekSocketInput(block->hControlSocket, 0);
    }
  }
  return 0;
}

void TuneRecordCounts(TransferRun* run) {
  if (run->bytes_moved <= static_cast<uint64_t>(kTuneThresholdBytes) ||
      !UsesDefaultRecordCounts(run->block)) {
    return;
  }
  const auto elapsed = std::chrono::steady_clock::now() - run->started;
  const double seconds =
      std::max(0.001, std::chrono::duration_cast<std::chrono::duration<double>>(elapsed).count());
  const double kib_per_second = static_cast<double>(run->bytes_moved / 1024) / seconds;
  const int rate = kib_per_second > 1e9 ? 1000000000 : static_cast<int>(kib_per_second);
  if (IsBelowThroughputThreshold(rate) != 0) {
    SetLowPerformanceNetwork(run->block, true);
  } else {
    SetHighPerformanceNetwork(run->block, true);
  }
}

bool TransferCancelled(TransferRun* run) {
  if (IsOperationCancelled() == 0) {
    return false;
  }
  QelFormat(run->block->szErrorText, kQelErrorTextSize, QelMsg::CanceledByUser);
  return true;
}

int TransferCryptoFailure(TransferRun* run, int code, int step) {
  QelFormat(run->block->szErrorText, kQelErrorTextSize, QelMsg::QELCM027S, code, step);
  ClientCloseSocket(kCommDataSocket, &run->ctx, 1);
  return -1;
}

int TransferFailure(TransferRun* run, QelMsg id, ...) {
  va_list args;
  va_start(args, id);
  QelFormatV(run->block->szErrorText, kQelErrorTextSize, id, args);
  va_end(args);
  return -1;
}

namespace {

constexpr char kTransferTempPrefix[] = ".nbtransfer.";
constexpr size_t kTransferTempRandomLen = 6;  // the XXXXXX of mkstemp
// Where the folder's lock cannot be had (a file system without flock on folders, or a process
// that stopped while it held it), a file is taken for left over only after this long unchanged:
// its creator locks it just after creating it.
constexpr time_t kLeftOverAge = 2;
// How long a creator or the sweep tries for the folder's lock, in steps of this many ms.
constexpr int kFolderLockTries = 200;
constexpr int kFolderLockStepMs = 5;

// The temporary files of this process, each held locked (flock) through a descriptor of its own
// until the file is moved into place or wiped: a retrieve closes its file and opens it again
// between its steps (the data, its inflation, its checks, its move), and the sweep of another
// retrieve, of this process or another, must never take it for left over meanwhile. A process
// that is killed lets go of its holds, and what it left is swept.
std::mutex g_holdsLock;
std::map<std::string, int>& Holds() {
  static std::map<std::string, int> holds;  // path -> the descriptor that holds the lock
  return holds;
}

void HoldTempFile(const std::string& path, int fd) {
  const int holder = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // shares the lock of |fd|'s open file
  if (holder < 0) {
    return;  // the file is held while it is open, as it was made
  }
  std::lock_guard<std::mutex> hold(g_holdsLock);
  // Holds of files that are gone (removed by their reader) are let go. One whose name leads
  // elsewhere is kept: in a folder that others may write, another user may have renamed it and
  // put a file of its own there, and the move must still tell the file written from that one.
  for (auto it = Holds().begin(); it != Holds().end();) {
    struct stat st {};
    if (::fstat(it->second, &st) == 0 && st.st_nlink > 0) {
      ++it;
    } else {
      ::close(it->second);
      it = Holds().erase(it);
    }
  }
  try {
    auto [at, added] = Holds().emplace(path, holder);
    if (!added) {
      ::close(at->second);
      at->second = holder;
    }
  } catch (...) {
    ::close(holder);
  }
}

// A descriptor of its own of the temporary file made at |path| (close it), or -1 when |path|
// is none of this process's temporary files.
int HeldTempFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_holdsLock);
  const auto at = Holds().find(path);
  return at == Holds().end() ? -1 : ::fcntl(at->second, F_DUPFD_CLOEXEC, 0);
}

void ReleaseTempFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_holdsLock);
  const auto at = Holds().find(path);
  if (at != Holds().end()) {
    ::close(at->second);
    Holds().erase(at);
  }
}

// The folder |dir| opened and locked with |how| (LOCK_SH for a creator, LOCK_EX for the sweep),
// or -1 when its lock could not be had in time. Creators hold it shared from the new file's
// creation to its lock; the sweep holds it exclusive while it tries the files' locks, so that a
// file it finds unlocked is one whose creator is gone.
int LockFolder(const std::string& dir, int how) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  for (int attempt = 0; attempt < kFolderLockTries; ++attempt) {
    if (::flock(fd, how | LOCK_NB) == 0) {
      return fd;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kFolderLockStepMs));
  }
  ::close(fd);
  return -1;
}

// |folder| with its trailing "/", the per-user temporary folder for "". False when that one
// cannot be had.
bool TransferTempFolder(const std::string& folder, std::string* out) {
  if (folder.empty()) {
    char dir[4096];
    if (nbos_get_private_temp_dir(dir, sizeof dir) == 0) {
      return false;
    }
    *out = dir;
    return true;
  }
  *out = folder;
  if (out->back() != '/') {
    *out += '/';
  }
  return true;
}

// Overwrites the |size| bytes of the open file |fd| with zeros and syncs them.
bool WipeOpenFile(int fd, off_t size) {
  static const char kZeros[4096] = {};
  for (off_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<off_t>(size - at, sizeof kZeros));
    const ssize_t written = ::pwrite(fd, kZeros, n, at);
    if (written <= 0) {
      return false;
    }
    at += written;
  }
  return ::fsync(fd) == 0;
}

bool IsTransferTempName(const char* name) {
  const size_t prefix = sizeof kTransferTempPrefix - 1;
  return std::strncmp(name, kTransferTempPrefix, prefix) == 0 &&
         std::strlen(name) == prefix + kTransferTempRandomLen;
}

}  // namespace

int SweepTransferTempFiles(const std::string& folder) {
  std::string dir;
  if (folder.empty()) {
    // Nothing was left where no folder is: the private one is not made for the sweep.
    char found[4096];
    if (nbos_find_private_temp_dir(found, sizeof found) == 0) {
      return 0;
    }
    dir = found;
  } else if (!TransferTempFolder(folder, &dir)) {
    return 0;
  }
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    return 0;
  }
  // With the folder's lock no file is between its creation and its lock: one that no process
  // holds is left over, however young. Without it the young ones are left alone.
  const int folder_lock = LockFolder(dir, LOCK_EX);
  struct LeftOver {
    int fd;
    std::string name;
    struct stat st;
  };
  std::vector<LeftOver> left;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsTransferTempName(entry->d_name)) {
      continue;
    }
    const int fd =
        ::openat(::dirfd(listing), entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    struct stat st {};
    // Only the user's own plain files, and only those no process holds.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_nlink == 1 && (folder_lock >= 0 || now - st.st_mtime >= kLeftOverAge) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      try {
        left.push_back({fd, entry->d_name, st});
        continue;
      } catch (...) {
        // No memory: this one stays for a later sweep.
      }
    }
    ::close(fd);
  }
  // The files found are held now: the folder is let go before the (slow) wiping.
  if (folder_lock >= 0) {
    ::close(folder_lock);
  }
  int swept = 0;
  for (const LeftOver& file : left) {
    // Removed only while the name is still the file that was wiped.
    struct stat named {};
    if (WipeOpenFile(file.fd, file.st.st_size) &&
        ::fstatat(::dirfd(listing), file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == file.st.st_dev && named.st_ino == file.st.st_ino &&
        ::unlinkat(::dirfd(listing), file.name.c_str(), 0) == 0) {
      ++swept;
    }
    ::close(file.fd);
  }
  ::closedir(listing);
  return swept;
}

FILE* CreateTransferTempFile(const std::string& folder, std::string* out_path,
                             std::string* out_tried) {
  std::string pattern;
  if (!TransferTempFolder(folder, &pattern)) {
    if (out_tried != nullptr) {
      // The per-user folder could not be made or is not the user's alone: its name.
      char dir[4096] = {};
      *out_tried = nbos_private_temp_dir_name(dir, sizeof dir) != 0 ? dir : "";
      *out_tried += kTransferTempPrefix;
      *out_tried += "XXXXXX";
    }
    errno = EACCES;
    return nullptr;
  }
  SweepTransferTempFiles(folder);
  const int folder_lock = LockFolder(pattern, LOCK_SH);
  pattern += kTransferTempPrefix;
  pattern += "XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    const int saved = errno;
    if (folder_lock >= 0) {
      ::close(folder_lock);
    }
    if (out_tried != nullptr) {
      *out_tried = pattern;
    }
    errno = saved;
    return nullptr;
  }
  // Held until the file is moved into place or wiped: the sweep of a later retrieve leaves the
  // file alone.
  ::flock(fd, LOCK_EX);
  if (folder_lock >= 0) {
    ::close(folder_lock);
  }
  FILE* file = ::fdopen(fd, "w+b");
  if (file == nullptr) {
    const int saved = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    if (out_tried != nullptr) {
      *out_tried = pattern;
    }
    errno = saved;
    return nullptr;
  }
  HoldTempFile(pattern, fd);
  *out_path = pattern;
  return file;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

std::string LastName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether |name| in the folder |dir| is the file |file| (no link followed).
bool NamesFile(int dir, const std::string& name, const struct stat& file) {
  struct stat named {};
  return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

// Why the rename over |to| (|name| in the folder |dir|) failed with |error|.
std::string RefusedReplaceReason(int dir, const std::string& name, const std::string& to,
                                 int error) {
  std::string why = to + " cannot be replaced: " + std::strerror(error);
  struct stat there {};
  struct stat folder {};
  if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      there.st_uid != ::geteuid()) {
    why += " (it belongs to user " + std::to_string(there.st_uid);
    if (::fstat(dir, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0) {
      why += ", in a sticky folder";
    }
    why += ")";
  }
  return why;
}

}  // namespace

std::string SwappedTempReason(const std::string& path) {
  return "Another user of the folder " + FolderOf(path) +
         " replaced the file being written: it was not put in place";
}

bool TransferTempFileIsIntact(const std::string& path) {
  const int held = HeldTempFile(path);
  if (held < 0) {
    return true;  // none of ours: a partial file that its caller names
  }
  const bool intact = nbos_path_names_open_file(path.c_str(), held) != 0;
  ::close(held);
  return intact;
}

void WipeTransferFile(const std::string& path) {
  if (path.empty()) {
    return;
  }
  // A temporary file of ours is wiped through its own descriptor, wherever it is now, and its
  // name goes only while it still leads to it: never a file that another user put there.
  if (const int held = HeldTempFile(path); held >= 0) {
    struct stat st {};
    if (::fstat(held, &st) == 0 && st.st_nlink > 0) {
      WipeOpenFile(held, st.st_size);
      if (nbos_path_names_open_file(path.c_str(), held) != 0) {
        ::unlink(path.c_str());
      } else {
        (void)::ftruncate(held, 0);
      }
    }
    ::close(held);
  } else if (::access(path.c_str(), F_OK) == 0) {
    nbos_wipe_file(path.c_str());
  }
  ReleaseTempFile(path);
}

bool MoveOverTarget(const std::string& from, const std::string& to, std::string* why) {
  constexpr off_t kLargeTarget = 16 << 20;
  std::string ignored;
  std::string& reason = why != nullptr ? *why : ignored;
  reason.clear();
  // The move of a temporary file of ours goes by the folders' descriptors, and only while the
  // name still leads to the file written; afterwards the target must be that file. In a folder
  // that others may write (and that is not sticky) another user can rename the temporary file
  // and put a file of its own in its place: that one never passes for the retrieved file.
  const int held = HeldTempFile(from);
  struct stat mine {};
  const int from_dir = held >= 0 && ::fstat(held, &mine) == 0
                           ? ::open(FolderOf(from).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                           : -1;
  const int to_dir =
      from_dir >= 0 ? ::open(FolderOf(to).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  const std::string from_name = LastName(from);
  const std::string to_name = LastName(to);
  const auto done = [&](bool moved, int error) {
    for (int fd : {held, from_dir, to_dir}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    errno = error;
    return moved;
  };
  if (held >= 0 && (from_dir < 0 || to_dir < 0)) {
    const int error = errno;
    reason = "the folder " + FolderOf(from_dir < 0 ? from : to) +
             " cannot be opened: " + std::strerror(error);
    return done(false, error);
  }
  if (held >= 0 && !NamesFile(from_dir, from_name, mine)) {
    reason = SwappedTempReason(from);
    return done(false, ESTALE);
  }
  int old_target = held >= 0 ? ::openat(to_dir, to_name.c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)
                             : ::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (old_target >= 0 &&
      (::fstat(old_target, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kLargeTarget)) {
    ::close(old_target);
    old_target = -1;
  }
  bool moved = false;
  int error = 0;
  if (held >= 0) {
    moved = ::renameat(from_dir, from_name.c_str(), to_dir, to_name.c_str()) == 0;
    error = errno;
    if (!moved && error == EXDEV) {
      moved = nbos_move_file(from.c_str(), to.c_str(), 0) != 0;
      error = errno;
    } else if (!moved) {
      reason = RefusedReplaceReason(to_dir, to_name, to, error);
    }
    if (moved && !NamesFile(to_dir, to_name, mine)) {
      moved = false;
      error = ESTALE;
      reason = "Another user of the folder " + FolderOf(to) + " replaced the file on its way to " +
               to_name + ": that is not the retrieved file";
    }
  } else {
    moved = nbos_move_file(from.c_str(), to.c_str(), 0) != 0;
    error = errno;
    if (!moved) {
      reason = to + " cannot be replaced: " + std::strerror(error);
    }
  }
  if (moved) {
    ReleaseTempFile(from);
  }
  if (old_target >= 0) {
    try {
      std::thread([old_target] { ::close(old_target); }).detach();
    } catch (...) {
      ::close(old_target);
    }
  }
  return done(moved, error);
}

bool WriteAll(FILE* file, const uint8_t* data, size_t len) {
  return len == 0 || std::fwrite(data, 1, len, file) == len;
}

int64_t ReadUpTo(FILE* file, uint8_t* out, size_t len) {
  size_t got = 0;
  while (got < len) {
    const size_t n = std::fread(out + got, 1, len - got, file);
    if (n == 0) {
      if (std::ferror(file) != 0) {
        return -1;
      }
      break;
    }
    got += n;
  }
  return static_cast<int64_t>(got);
}

TransferReadPacing& TransferReadPacingOfProcess() {
  static TransferReadPacing pacing;
  return pacing;
}

bool TransferReadsArePaced(const char* path) {
  return TransferReadPacingOfProcess().kind_of(path) != NbosFileSystemKind::kLocal;
}
