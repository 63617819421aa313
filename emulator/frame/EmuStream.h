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
#include <memory>
#include <sys/types.h>
#include <vector>

// The side of the vault's web front end that a connection it opened to the vault's port
// reports to (HttpTunnelFrontEnd): an HTTP front end answers each request once, so it must know
// where the vault's answer to one request ends. The vault says so at every point where, with
// the connection tunnelled, it waits for the client: before each read that finds nothing kept
// (|when_all_read|: an end only once the vault has read all the front end gave it), and where
// the client sends a marker to let the vault speak on (EndAnswer).
class TunnelAnswerListener {
 public:
  virtual ~TunnelAnswerListener() = default;
  // The vault's answer ends after |written| bytes of its output; |received| bytes of input had
  // come by then. With |owes_nothing| an answer in which the vault said nothing is empty (the
  // client reads nothing before its next request), else the front end's 4 bytes.
  virtual void AnswerEnds(uint64_t written, uint64_t received, bool when_all_read,
                          bool owes_nothing) = 0;
  // The index the vault gave the client of this connection (it names it in its headers).
  virtual void ClientIndexIs(int32_t client_index) = 0;
  // The vault has answered a whole request, of which it read the first |consumed| bytes of its
  // input: until more comes, the connection is between requests.
  virtual void RequestServed(uint64_t /*consumed*/) {}
  // The vault has answered a frame with the call for its data connection and waits for that
  // connection's phase (|waits|), or no longer does.
  virtual void DataPhaseWaits(bool /*waits*/) {}
  // The front end refused the request that was to open the data connection the vault waits for
  // (it came where nothing ties it to this client): that connection does not come.
  virtual bool DataConnectionRefused() const { return false; }
};

// Connections to the vault's port from 127.0.0.1:|local_port| report to |listener| (the front
// end registers the port before it connects from it).
void ListenToTunnelPeer(uint16_t local_port, std::shared_ptr<TunnelAnswerListener> listener);
void ForgetTunnelPeer(uint16_t local_port);

class EmuStream {
 public:
  virtual ~EmuStream() = default;
  // Reads exactly |len| bytes; false when the peer closed, the connection failed or the time-out
  // passed first.
  virtual bool ReadExact(uint8_t* out, size_t len) = 0;
  // Writes all |len| bytes; false on failure.
  virtual bool WriteAll(const uint8_t* data, size_t len) = 0;

  bool WriteAll(const std::vector<uint8_t>& bytes) { return WriteAll(bytes.data(), bytes.size()); }
  // Through a web front end: what was written since the last end answers the client's last
  // request; the client's next one (its marker) gets what follows. |owes_nothing|: the client
  // reads nothing of this answer (it sends on at once). Nothing otherwise.
  virtual void EndAnswer(bool /*owes_nothing*/ = false) {}
  // Through a web front end: tells it the client index of this connection.
  virtual void NoteClientIndex(int32_t) {}
  // Through a web front end: tells it that a whole request has been answered.
  virtual void RequestServed() {}
  // Through a web front end: tells it whether the vault waits for the data phase of the frame
  // it is serving.
  virtual void DataPhaseWaits(bool) {}
  // Through a web front end: whether it refused the opener of the data connection the vault
  // waits for.
  virtual bool DataConnectionRefused() const { return false; }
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
  void EndAnswer(bool owes_nothing = false) override;
  void NoteClientIndex(int32_t client_index) override;
  void RequestServed() override;
  void DataPhaseWaits(bool waits) override;
  bool DataConnectionRefused() const override;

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
  uint64_t bytes_received_ = 0;  // from the socket, read ahead included
  std::shared_ptr<TunnelAnswerListener> tunnel_;  // set when the peer is the web front end
};

#endif  // EMULATOR_EMUSTREAM_H_
