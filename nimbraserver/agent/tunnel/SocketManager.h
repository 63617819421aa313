// The socket layer of one tunnel connection: select over small socket sets, one-shot receive and
// send, and the receive and send loops with a time-out per piece.
//
//   SocketManager sockets(-1, 30);                // no transfer limit, 30 s per piece
//   int n = sockets.ReceiveWithTimeout(fd, buf, sizeof buf);
//   if (sockets.SendAllWithTimeout(fd, data, len) != len) { ... }
#ifndef NIMBRASERVER_AGENT_TUNNEL_SOCKETMANAGER_H_
#define NIMBRASERVER_AGENT_TUNNEL_SOCKETMANAGER_H_

#include <sys/select.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

// A set holds at most this many sockets.
inline constexpr int kTunnelSocketSetSize = 64;
// A send goes out in pieces of at most this many bytes.
inline constexpr int kTunnelSendPiece = 102400;

class ISocketManager {
 public:
  virtual ~ISocketManager() = default;
  virtual void ClearSet(fd_set* set) = 0;
  // Adds |fd| unless present; false when the set already holds kTunnelSocketSetSize sockets.
  virtual bool AddToSet(int fd, fd_set* set) = 0;
  // select over the sets (each may be null) with a copy of |timeout| (null: no limit).
  virtual int Select(int max_fd, fd_set* read, fd_set* write, fd_set* error,
                     const timeval* timeout) = 0;
  virtual bool IsInSet(int fd, const fd_set* set) = 0;
  virtual int Receive(int fd, unsigned char* buffer, int n) = 0;
  virtual int Send(int fd, const unsigned char* data, int n) = 0;
  // Up to |n| bytes, waiting at most the time-out for each piece: the total, or the first
  // receive's result (0 closed, -1 failed) when it brought nothing; 0 when the first wait
  // times out.
  virtual int ReceiveWithTimeout(int fd, unsigned char* buffer, int n) = 0;
  // All |n| bytes, waiting at most the time-out before each piece: |n|, or -1.
  virtual int SendAllWithTimeout(int fd, const unsigned char* data, int n) = 0;
  virtual int IoControl(int fd, unsigned long request, unsigned long* arg) = 0;
  virtual int SetReceiveTimeout(int fd, int milliseconds) = 0;
  virtual int GetReceiveBufferSize(int fd) = 0;
  // False when a zero-time select on |fd| fails, or when it reports data and a one-byte peek
  // finds the peer closed or the socket failed.
  virtual bool IsConnectionAlive(int fd) = 0;
  virtual void SetMaxTransferSize(int32_t size) = 0;
  virtual void SetTimeout(int32_t seconds) = 0;
  virtual int32_t GetMaxTransferSize() const = 0;
  virtual int32_t GetTimeout() const = 0;
};

class SocketManager : public ISocketManager {
 public:
  SocketManager(int32_t max_transfer_size, int32_t timeout_seconds)
      : max_transfer_size_(max_transfer_size), timeout_(timeout_seconds) {}

  void ClearSet(fd_set* set) override;
  bool AddToSet(int fd, fd_set* set) override;
  int Select(int max_fd, fd_set* read, fd_set* write, fd_set* error,
             const timeval* timeout) override;
  bool IsInSet(int fd, const fd_set* set) override;
  int Receive(int fd, unsigned char* buffer, int n) override;
  int Send(int fd, const unsigned char* data, int n) override;
  int ReceiveWithTimeout(int fd, unsigned char* buffer, int n) override;
  int SendAllWithTimeout(int fd, const unsigned char* data, int n) override;
  int IoControl(int fd, unsigned long request, unsigned long* arg) override;
  int SetReceiveTimeout(int fd, int milliseconds) override;
  int GetReceiveBufferSize(int fd) override;
  bool IsConnectionAlive(int fd) override;
  void SetMaxTransferSize(int32_t size) override { max_transfer_size_ = size; }
  void SetTimeout(int32_t seconds) override { timeout_ = seconds; }
  int32_t GetMaxTransferSize() const override { return max_transfer_size_; }
  int32_t GetTimeout() const override { return timeout_; }

 private:
  // 1 ready, 0 timed out, -1 failed.
  int WaitFor(int fd, bool write);

  int32_t max_transfer_size_;
  int32_t timeout_;
};

// Shuts |fd| down both ways, sets an abortive close (linger on, zero time) and closes it; nothing
// for a negative |fd|.
void TunnelCloseSocket(int fd);
// Ends |fd| after what was already sent: shuts the sending side down and closes it, so that bytes
// still queued toward a slow reader are delivered, not reset. Nothing for a negative |fd|.
void TunnelCloseConnection(int fd);
// Lets |fd| send each piece as it is written (TCP_NODELAY): a relay passes on what it reads, the
// two ends have grouped their bytes already, and a piece held back until the other side
// acknowledged the one before (Nagle's rule) would wait, at the end of an exchange, for that
// side's delayed acknowledgement (40 ms here, 200 ms on Windows). A socket that is not TCP keeps
// its setting.
void TunnelSendPiecesAtOnce(int fd);

#endif  // NIMBRASERVER_AGENT_TUNNEL_SOCKETMANAGER_H_
