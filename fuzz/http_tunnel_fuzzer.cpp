// Fuzzes the reading of tunnelled HTTP responses: received bytes on a tunnelling block's control
// socket to ReceiveTunnelAware, read in pieces of a chosen size until it fails or the bytes end.
//
// Properties: a read never reports more body bytes than it was asked for, the body read in all
// is never longer than the bytes received, and a failure leaves a status in the block (the
// HTTP status of a refused response, -997 or -999) or a socket error.
//
// Input: a byte choosing the read size (1 to 256), then the bytes the front end sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "qelglbl/transport/HttpTunnel.h"
#include "qelglbl/transport/TSSessSessType.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input input(data, size);
  const int piece = 1 + input.Byte();
  const std::span<const uint8_t> wire = input.Take(64 * 1024);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return 0;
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
  SetCommTimeout(0);  // everything is there already: no read waits
  static Comm_server_block block;
  Comm_server_block::Reset(&block);
  block.bHttpTunnel = 1;
  block.hControlSocket = fds[0];
  block.ControlTunnelRead = {};
  block.ProxySettings = {};
  CommSocketContext ctx{&block, 0, 0};
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  size_t body = 0;
  for (int reads = 0; reads < 200000; ++reads) {
    const int n = ReceiveTunnelAware(block.hControlSocket, buffer.data(), piece, 0, &ctx);
    if (n <= 0) {
      if (n < -1) {
        const int status = block.ProxySettings.iLastProxyStatus;
        FUZZ_CHECK(status == -n || status == n);
      }
      break;
    }
    FUZZ_CHECK(n <= piece);
    body += static_cast<size_t>(n);
    FUZZ_CHECK(body <= sent);
  }
  block.hControlSocket = 0;
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
