// EmuStream: the byte stream under one connection of the vault emulator; a service's data
// phase sees the data connection through it.
//
//   SocketStream stream(fd, /*timeout_ms=*/30000);      // owns fd from here on
//   uint8_t value[4];
//   if (!stream.ReadExact(value, sizeof(value))) { ...closed, reset or timed out... }
//   stream.WriteAll(reply.data(), reply.size());
#ifndef EMULATOR_EMUSTREAM_H_
#define EMULATOR_EMUSTREAM_H_

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

class EmuStream {
 public:
  virtual ~EmuStream() = default;
  // Reads exactly |len| bytes; false when the peer closed, the connection failed or the time-out
  // passed first.
  virtual bool ReadExact(uint8_t* out, size_t len) = 0;
  // Writes all |len| bytes; false on failure.
  virtual bool WriteAll(const uint8_t* data, size_t len) = 0;

  bool WriteAll(const std::vector<uint8_t>& bytes) { return WriteAll(bytes.data(), bytes.size()); }
};

// A connected TCP socket. Reads and writes wait at most the time-out each. A read takes what
// the socket holds, up to kReadAhead bytes, and keeps what the caller did not ask for yet for
// the next read (wiped once taken): a frame's pieces cost one receive, not one each. The
// socket must be blocking; nothing else may read it.
class SocketStream : public EmuStream {
 public:
  static constexpr size_t kReadAhead = 16384;

  SocketStream(int fd, int timeout_ms);
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;
  ~SocketStream() override { Close(false); }

  using EmuStream::WriteAll;
  bool ReadExact(uint8_t* out, size_t len) override;
  bool WriteAll(const uint8_t* data, size_t len) override;

  // Closes the socket (at most once); with |reset|, or with bytes read ahead and not taken, the
  // peer sees a reset instead of an orderly end of data.
  void Close(bool reset);
  int fd() const { return fd_; }
  // Bytes moved so far.
  uint64_t bytes_read() const { return bytes_read_; }
  uint64_t bytes_written() const { return bytes_written_; }

 private:
  bool Wait(short events);
  // One receive into |out| (at most |len| bytes): what recv answers.
  ssize_t ReceiveSome(uint8_t* out, size_t len);
  // Moves up to |len| kept bytes to |out| and wipes them: how many.
  size_t TakeKept(uint8_t* out, size_t len);

  int fd_;
  int timeout_ms_;
  // The receive waits itself (the socket's receive time-out is set): no poll before it.
  bool timed_receive_ = false;
  std::vector<uint8_t> ahead_;  // read from the socket, not yet taken: [ahead_at_, ahead_end_)
  size_t ahead_at_ = 0;
  size_t ahead_end_ = 0;
  uint64_t bytes_read_ = 0;
  uint64_t bytes_written_ = 0;
};

#endif  // EMULATOR_EMUSTREAM_H_
