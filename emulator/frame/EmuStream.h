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

// A connected TCP socket. Reads and writes wait at most the time-out each.
class SocketStream : public EmuStream {
 public:
  SocketStream(int fd, int timeout_ms) : fd_(fd), timeout_ms_(timeout_ms) {}
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;
  ~SocketStream() override { Close(false); }

  using EmuStream::WriteAll;
  bool ReadExact(uint8_t* out, size_t len) override;
  bool WriteAll(const uint8_t* data, size_t len) override;

  // Closes the socket (at most once); with |reset| the peer sees a reset instead of an orderly
  // end of data.
  void Close(bool reset);
  int fd() const { return fd_; }
  // Bytes moved so far.
  uint64_t bytes_read() const { return bytes_read_; }
  uint64_t bytes_written() const { return bytes_written_; }

 private:
  bool Wait(short events);

  int fd_;
  int timeout_ms_;
  uint64_t bytes_read_ = 0;
  uint64_t bytes_written_ = 0;
};

#endif  // EMULATOR_EMUSTREAM_H_
