// The relays of the three transports over socket pairs: what one end writes the other end reads,
// both ways, and a closed end ends the relay; the framed form refuses replayed and altered
// messages.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_rng.h"
#include "nimbrageneric/crypto/CryptoManager.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbraserver/agent/tunnel/NBDataTransport.h"
#include "nimbraserver/agent/tunnel/TunnelExceptions.h"
#include "nimbraserver/agent/tunnel/TunnelFactory.h"
#include "nimbraserver/agent/tunnel/TunnelFrame.h"

namespace {

// Keeps every line, whatever its level.
class LinesLogger : public ITunnelLogger {
 public:
  void Write(const char* text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.emplace_back(text);
  }
  bool Saw(const std::string& part) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::string& line : lines_) {
      if (line.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd) {
      if (f >= 0) {
        ::close(f);
      }
    }
  }
  void Close(int i) {
    ::close(fd[i]);
    fd[i] = -1;
  }
  int fd[2] = {-1, -1};
};

void WriteAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
}

std::string ReadExactly(int fd, size_t n) {
  std::string text;
  char buf[65536];
  while (text.size() < n) {
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - text.size()));
    if (got <= 0) {
      break;
    }
    text.append(buf, static_cast<size_t>(got));
  }
  return text;
}

std::string Pattern(size_t n) {
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return text;
}

class TunnelTransportsTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
    int error = 0;
    seal_ = tscrypto_symseal_create(1, TSCRYPTO_SYM_AES256, 80, material_.data(), rng_, 1, &error);
    ASSERT_NE(seal_, nullptr);
  }
  void TearDown() override {
    tscrypto_symseal_free(&seal_);
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }

  // A relay between |source| and |dest| on a thread of its own.
  std::thread Relay(int source, int dest, int32_t transport, bool client, SocketManager& sockets,
                    ITunnelLogger& logger) {
    TunnelContainerParms parms;
    parms.source_fd = source;
    parms.dest_fd = dest;
    parms.selector_timeout_seconds = 1;
    parms.logger = &logger;
    parms.sockets = &sockets;
    parms.crypto_handler = seal_;
    parms.client = client;
    parms.transport = transport;
    std::shared_ptr<TunnelContainer> relay = TunnelFactory::CreateContainer(parms);
    relay->Logger().SetThreshold(1);
    return std::thread([relay] { relay->Run(); });
  }

  tscrypto_rng* rng_ = nullptr;
  ISymmetricSeal* seal_ = nullptr;
  const std::vector<unsigned char> material_ = std::vector<unsigned char>(80, 0x5A);
};

// The plain relay and a framed pair (a client that seals toward a server that unseals): 300 KB
// one way and a reply the other way arrive whole, and closing the near end ends every relay.
TEST_F(TunnelTransportsTest, PlainAndFramedRelaysCarryBothWaysAndEndWhenASideCloses) {
  for (const bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "framed" : "plain");
    SocketPair near;  // the application's connection: [0] the application, [1] the tunnel
    SocketPair wire;  // between the two relays (framed) or to the far end (plain)
    SocketPair far;   // framed only: [0] the server relay, [1] the far end
    SocketManager sockets(-1, 5);
    LinesLogger logger;
    std::vector<std::thread> relays;
    int far_end = wire.fd[1];
    if (framed) {
      relays.push_back(Relay(near.fd[1], wire.fd[0], kTunnelTransportFramed, true, sockets, logger));
      relays.push_back(Relay(wire.fd[1], far.fd[0], kTunnelTransportFramed, false, sockets, logger));
      far_end = far.fd[1];
    } else {
      relays.push_back(Relay(near.fd[1], wire.fd[0], kTunnelTransportPlain, true, sockets, logger));
    }
    const std::string request = Pattern(300000);
    std::thread writer([&] { WriteAll(near.fd[0], request); });
    EXPECT_EQ(ReadExactly(far_end, request.size()), request);
    writer.join();
    WriteAll(far_end, "the reply");
    EXPECT_EQ(ReadExactly(near.fd[0], 9), "the reply");
    if (framed) {
      EXPECT_TRUE(logger.Saw("NBDataSender: Finished successfully"));
      EXPECT_TRUE(logger.Saw("NBDataDecrypter: Decryption successful."));
    }
    near.Close(0);
    // The near relay ends; for the framed pair its closed wire ends the second one.
    relays[0].join();
    if (framed) {
      wire.Close(0);
      relays[1].join();
    }
    EXPECT_TRUE(logger.Saw(
        "TunnelContainer is shutting down, this is ok if the connection was gracefully closed"));
  }
}

TEST_F(TunnelTransportsTest, TheFramedWireHoldsNoPlainTextAndCountsEachDirectionFromZero) {
  SocketPair near;
  SocketPair wire;
  SocketManager sockets(-1, 5);
  LinesLogger logger;
  std::thread relay = Relay(near.fd[1], wire.fd[0], kTunnelTransportFramed, true, sockets, logger);
  CryptoManager reader(seal_);
  uint32_t header_size = 0;
  ASSERT_EQ(reader.GetSealedSize(kTunnelFrameHeaderSize, &header_size), 0);
  const std::string secret = "a secret that must not travel in the clear";
  for (uint64_t counter : {0, 1}) {
    WriteAll(near.fd[0], secret);
    const std::string sealed_header = ReadExactly(wire.fd[1], header_size);
    TunnelFrameHeader header;
    ASSERT_EQ(OpenTunnelFrameHeader(reader,
                                    reinterpret_cast<const unsigned char*>(sealed_header.data()),
                                    sealed_header.size(), &header),
              0);
    EXPECT_EQ(header.counter, counter);
    const std::string data = ReadExactly(wire.fd[1], header.data_len);
    EXPECT_EQ(data.find(secret), std::string::npos);
    EXPECT_EQ(sealed_header.find("secret"), std::string::npos);
  }
  near.Close(0);
  relay.join();
}

// Messages written by a framed sender, then fed to a framed receiver as they are, repeated or
// with one byte changed.
TEST_F(TunnelTransportsTest, TheFramedReceiverRefusesReplayedAlteredAndOverlongMessages) {
  CryptoManager crypto(seal_);
  StubLogger quiet;
  SocketManager sockets(-1, 2);
  // Two messages as a sender writes them.
  SocketPair capture;
  {
    NBDataEncrypter encrypter(quiet, crypto);
    NBDataSender sender(quiet, capture.fd[0], sockets, crypto);
    for (const char* text : {"first message", "second message"}) {
      TunnelDataContext context;
      context.Bytes().assign(text, text + std::strlen(text));
      encrypter.Encrypt(context);
      sender.Send(context);
    }
  }
  capture.Close(0);
  const std::string both = ReadExactly(capture.fd[1], 1 << 20);
  uint32_t header_size = 0;
  ASSERT_EQ(crypto.GetSealedSize(kTunnelFrameHeaderSize, &header_size), 0);
  TunnelFrameHeader first_header;
  ASSERT_EQ(OpenTunnelFrameHeader(crypto, reinterpret_cast<const unsigned char*>(both.data()),
                                  header_size, &first_header),
            0);
  const std::string first = both.substr(0, header_size + first_header.data_len);
  const std::string second = both.substr(first.size());
  std::string altered = both;
  altered[header_size + 3] ^= 0x01;  // one byte of the first message's sealed data
  // A sealed header that announces more data than any transfer holds.
  std::string overlong;
  {
    TunnelFrameHeader header;
    header.data_len = kTunnelFrameMaxData + 1;
    unsigned char plain[kTunnelFrameHeaderSize];
    EncodeTunnelFrameHeader(header, plain);
    std::vector<unsigned char> sealed(header_size);
    uint32_t sealed_len = 0;
    ASSERT_EQ(crypto.SealWithCopy(kTunnelFrameHeaderSize, plain, header_size, &sealed_len,
                                  sealed.data()),
              0);
    overlong.assign(sealed.begin(), sealed.begin() + sealed_len);
  }
  const struct {
    const char* why;
    std::string wire;
    int messages_read;  // before the refusal
    int32_t code;
  } cases[] = {
      {"both in order", both, 2, 0},
      {"the first one again where the second belongs", first + first, 1, kTunnelFrameBadCounter},
      {"the second one first", second, 0, kTunnelFrameBadCounter},
      {"one byte of data changed", altered, 0, kTunnelFrameBadDigest},
      // Refused before anything is allocated for the data.
      {"a header announcing too much", overlong, 0, kTunnelFrameTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SocketPair pipe;
    WriteAll(pipe.fd[0], c.wire);
    NBDataReceiver receiver(quiet, pipe.fd[1], sockets, crypto);
    NBDataDecrypter decrypter(quiet, crypto);
    int read = 0;
    int32_t code = 0;
    try {
      for (int i = 0; i < 2; ++i) {
        TunnelDataContext context;
        receiver.Receive(context);
        decrypter.Decrypt(context);
        ++read;
        const std::string text(context.Bytes().begin(), context.Bytes().end());
        EXPECT_EQ(text, i == 0 ? "first message" : "second message");
      }
    } catch (const TunnelBaseException& e) {
      code = e.Code();
    }
    EXPECT_EQ(read, c.messages_read);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(TunnelTransportsTest, SetUpFailuresAreRefusedAtOnce) {
  SocketPair near;
  SocketManager sockets(-1, 5);
  LinesLogger logger;
  TunnelContainerParms parms;
  parms.source_fd = near.fd[0];
  parms.dest_fd = near.fd[1];
  parms.logger = &logger;
  parms.sockets = &sockets;
  parms.transport = kTunnelTransportFramed;
  EXPECT_THROW(TunnelFactory::CreateContainer(parms), TunnelBaseException);
  EXPECT_TRUE(logger.Saw("Error: Orvane protocol cannot work without cryptographic handler."));
  parms.transport = 7;
  EXPECT_THROW(TunnelFactory::CreateContainer(parms), TunnelBaseException);
  EXPECT_TRUE(logger.Saw("Error: Unsupported protocol type."));
}

}  // namespace
