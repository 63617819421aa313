// Fuzzes the framed tunnel's reader: a message's bytes as the framed receiver reads them from its
// socket (the sealed header, then the sealed data the header announces).
//
// The header must unseal before any field is read, so random bytes rarely get past the seal.
// The first byte chooses the mode: even, the rest of the input is the header's plain bytes fed to
// the header decoder; odd, the next 48 bytes are a plain header that the harness seals with the
// receiver's own seal (so that every field reaches the reader), and the rest is the data that
// follows it on the wire.
//
// Properties: the decoder accepts exactly 48 bytes with a data length within the limit; the
// receiver either refuses with a tunnel exception or returns exactly the announced data, whose
// digest is the header's, for the counter it expected (0).
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_rng.h"
#include "fuzz/FuzzInput.h"
#include "nimbrageneric/crypto/CryptoManager.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbraserver/agent/tunnel/NBDataTransport.h"
#include "nimbraserver/agent/tunnel/TunnelExceptions.h"
#include "nimbraserver/agent/tunnel/TunnelFrame.h"
#include "tscpdef/tscpdef.h"

namespace {

// The crypto library, its generator, the seal and the receiver's manager, made once and kept
// for the whole run.
struct Keys {
  Keys() {
    tscrypto_init(0);
    tscrypto_register_builtin_algs();
    tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng);
    const std::vector<unsigned char> material(80, 0x42);
    int error = 0;
    seal = tscrypto_symseal_create(1, TSCRYPTO_SYM_AES256, 80, material.data(), rng, 1, &error);
    manager = std::make_unique<CryptoManager>(seal);
  }
  tscrypto_rng* rng = nullptr;
  ISymmetricSeal* seal = nullptr;
  std::unique_ptr<CryptoManager> manager;
};

CryptoManager& Crypto() {
  static Keys* keys = new Keys();
  return *keys->manager;
}

void DecodeOnly(std::span<const uint8_t> bytes) {
  TunnelFrameHeader header;
  const int32_t rc = DecodeTunnelFrameHeader(bytes.data(), bytes.size(), &header);
  FUZZ_CHECK((rc == 0) == (bytes.size() == kTunnelFrameHeaderSize &&
                           ((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                            (uint32_t{bytes[2]} << 8) | bytes[3]) <= kTunnelFrameMaxData));
}

void ReceiveOne(std::span<const uint8_t> plain_header, std::span<const uint8_t> data) {
  CryptoManager& crypto = Crypto();
  FUZZ_CHECK(crypto.HasSeal());
  uint32_t sealed_size = 0;
  FUZZ_CHECK(crypto.GetSealedSize(kTunnelFrameHeaderSize, &sealed_size) == 0);
  unsigned char header_bytes[kTunnelFrameHeaderSize] = {};
  std::memcpy(header_bytes, plain_header.data(), plain_header.size());
  std::vector<unsigned char> wire(sealed_size);
  uint32_t sealed_len = 0;
  FUZZ_CHECK(crypto.SealWithCopy(kTunnelFrameHeaderSize, header_bytes, sealed_size, &sealed_len,
                                 wire.data()) == 0);
  wire.resize(sealed_len);
  wire.insert(wire.end(), data.begin(), data.end());
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return;
  }
  const int room = 256 * 1024;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  size_t sent = 0;
  while (sent < wire.size()) {
    const ssize_t n = ::send(fds[1], wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      break;
    }
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  StubLogger quiet;
  SocketManager sockets(-1, 1);
  NBDataReceiver receiver(quiet, fds[0], sockets, crypto);
  TunnelDataContext context;
  try {
    receiver.Receive(context);
    TunnelFrameHeader header;
    FUZZ_CHECK(DecodeTunnelFrameHeader(header_bytes, sizeof header_bytes, &header) == 0);
    FUZZ_CHECK(header.counter == 0);
    FUZZ_CHECK(context.Size() == header.data_len);
    FUZZ_CHECK(context.Size() <= data.size());
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(context.Bytes().data(), context.Size(), digest);
    FUZZ_CHECK(std::memcmp(digest, header.digest, sizeof digest) == 0);
  } catch (const TunnelBaseException&) {
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input input(data, size);
  const uint8_t mode = input.Byte();
  if ((mode & 1) == 0) {
    DecodeOnly(input.Take(256));
    return 0;
  }
  const std::span<const uint8_t> header = input.Take(kTunnelFrameHeaderSize);
  ReceiveOne(header, input.Take(64 * 1024));
  return 0;
}
