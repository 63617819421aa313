#include "emulator/frame/EmuStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A connected pair of loopback TCP sockets: the stream's end and the peer's.
struct StreamSocketPair {
  int peer = -1;
  int served = -1;
  StreamSocketPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    peer = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    served = accept(listener, nullptr, nullptr);
    EXPECT_GE(served, 0);
    close(listener);
  }
  ~StreamSocketPair() { close(peer); }
  void Send(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // What the peer's next receive sees once the stream's end closed: 0 for an orderly end, the
  // error otherwise.
  int PeerSeesAtEnd() const {
    pollfd p{peer, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    uint8_t byte;
    const ssize_t n = recv(peer, &byte, 1, 0);
    return n == 0 ? 0 : n < 0 ? errno : -1;
  }
};

std::vector<uint8_t> StreamPattern(size_t len) {
  std::vector<uint8_t> bytes(len);
  for (size_t i = 0; i < len; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  }
  return bytes;
}

// A frame sent in one piece and read in pieces of every size (small ones from what was read
// ahead, one larger than the read-ahead straight) gives back every byte in order and counts
// them.
TEST(SocketStreamTest, ReadsInAnyPiecesGiveTheBytesInOrder) {
  StreamSocketPair pair;
  SocketStream stream(pair.served, 5000);
  const size_t kPieces[] = {4, 1, 600, 3000, SocketStream::kReadAhead + 5000, 1, 90};
  size_t total = 0;
  for (size_t piece : kPieces) {
    total += piece;
  }
  const std::vector<uint8_t> sent = StreamPattern(total);
  std::thread sender([&] { pair.Send(sent); });
  std::vector<uint8_t> got;
  for (size_t piece : kPieces) {
    std::vector<uint8_t> part(piece);
    ASSERT_TRUE(stream.ReadExact(part.data(), part.size())) << piece;
    got.insert(got.end(), part.begin(), part.end());
  }
  sender.join();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(stream.bytes_read(), total);
}

// The stream's end closes as the system closes a socket: orderly when every byte received was
// taken, with a reset when bytes read ahead were not; a read past the peer's end fails.
TEST(SocketStreamTest, ClosesWithAResetOnlyWhenBytesWereLeftUntaken) {
  for (const bool leave_some : {false, true}) {
    SCOPED_TRACE(leave_some ? "bytes left" : "all taken");
    StreamSocketPair pair;
    auto stream = std::make_unique<SocketStream>(pair.served, 5000);
    pair.Send(StreamPattern(64));
    std::vector<uint8_t> part(leave_some ? 16 : 64);
    ASSERT_TRUE(stream->ReadExact(part.data(), part.size()));
    stream->Close(false);
    EXPECT_EQ(pair.PeerSeesAtEnd(), leave_some ? ECONNRESET : 0);
  }
  StreamSocketPair pair;
  SocketStream stream(pair.served, 5000);
  pair.Send(StreamPattern(10));
  shutdown(pair.peer, SHUT_WR);
  std::vector<uint8_t> part(11);
  EXPECT_FALSE(stream.ReadExact(part.data(), part.size()));
  EXPECT_EQ(stream.bytes_read(), 10u);
}

// A read that finds nothing fails once the time-out has passed.
TEST(SocketStreamTest, AReadWithoutBytesEndsWithTheTimeOut) {
  StreamSocketPair pair;
  SocketStream stream(pair.served, 50);
  uint8_t byte;
  EXPECT_FALSE(stream.ReadExact(&byte, 1));
  pair.Send({0x42});
  EXPECT_TRUE(stream.ReadExact(&byte, 1));
  EXPECT_EQ(byte, 0x42);
}

}  // namespace
