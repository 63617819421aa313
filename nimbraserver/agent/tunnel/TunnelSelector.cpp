#include "nimbraserver/agent/tunnel/TunnelSelector.h"

#include <algorithm>

const char* TunnelSelectorResultName(int result) {
  switch (result) {
    case SELECTOR_SOURCE_TO_DEST:
      return "SELECTOR_SOURCE_TO_DEST";
    case SELECTOR_DEST_TO_SOURCE:
      return "SELECTOR_DEST_TO_SOURCE";
    case SELECTOR_BOTH:
      return "SELECTOR_BOTH";
    case SELECTOR_TIMEOUT:
      return "SELECTOR_TIMEOUT";
    case SELECTOR_ERROR:
      return "SELECTOR_ERROR";
  }
  return "**CORRUPTED!**";
}

TunnelSocketSelector::TunnelSocketSelector(int source_fd, int dest_fd, int timeout_seconds,
                                           ISocketManager& sockets)
    : source_fd_(source_fd), dest_fd_(dest_fd), timeout_{timeout_seconds, 0}, sockets_(sockets) {}

int TunnelSocketSelector::Wait(bool* out_source_ready, bool* out_dest_ready) {
  fd_set read;
  sockets_.ClearSet(&read);
  if (!sockets_.AddToSet(source_fd_, &read) || !sockets_.AddToSet(dest_fd_, &read)) {
    return -1;
  }
  const int rc = sockets_.Select(std::max(source_fd_, dest_fd_), &read, nullptr, nullptr, &timeout_);
  if (rc > 0) {
    *out_source_ready = sockets_.IsInSet(source_fd_, &read);
    *out_dest_ready = sockets_.IsInSet(dest_fd_, &read);
  }
  return rc;
}

int TunnelSocketSelector::Select() {
  bool source = false;
  bool dest = false;
  const int rc = Wait(&source, &dest);
  if (rc < 0) {
    return SELECTOR_ERROR;
  }
  if (rc == 0) {
    return SELECTOR_TIMEOUT;
  }
  if (source && dest) {
    return SELECTOR_BOTH;
  }
  return dest ? SELECTOR_DEST_TO_SOURCE : SELECTOR_SOURCE_TO_DEST;
}

int SSLTunnelSelector::Select() {
  const bool server = tls_.IsServer();
  // The client's TLS side is its destination, the server's its source.
  const int tls_fd = server ? source_fd_ : dest_fd_;
  const int plain_fd = server ? dest_fd_ : source_fd_;
  const int from_tls = server ? SELECTOR_SOURCE_TO_DEST : SELECTOR_DEST_TO_SOURCE;
  const int from_plain = server ? SELECTOR_DEST_TO_SOURCE : SELECTOR_SOURCE_TO_DEST;
  // Decrypted bytes left from an earlier record wait in the connection, not in the socket.
  if (tls_.GetPendingBytes() > 0) {
    const timeval none{0, 0};
    fd_set read;
    sockets_.ClearSet(&read);
    sockets_.AddToSet(plain_fd, &read);
    const bool plain = sockets_.Select(plain_fd, &read, nullptr, nullptr, &none) > 0;
    return plain ? SELECTOR_BOTH : from_tls;
  }
  bool source = false;
  bool dest = false;
  const int rc = Wait(&source, &dest);
  if (rc < 0) {
    return SELECTOR_ERROR;
  }
  if (rc == 0) {
    return SELECTOR_TIMEOUT;
  }
  const bool tls_readable = server ? source : dest;
  const bool plain_ready = server ? dest : source;
  const bool tls_ready = tls_readable && tls_.GetPendingBytes() > 0;
  if (!sockets_.IsConnectionAlive(plain_fd)) {
    return SELECTOR_ERROR;
  }
  if (tls_ready && plain_ready) {
    return SELECTOR_BOTH;
  }
  if (tls_ready) {
    return from_tls;
  }
  const bool tls_alive = sockets_.IsConnectionAlive(tls_fd);
  if (plain_ready && tls_alive) {
    return from_plain;
  }
  // A record that has only partly arrived yields nothing yet; the relay waits for the rest.
  if (tls_readable && tls_alive) {
    return SELECTOR_TIMEOUT;
  }
  return SELECTOR_ERROR;
}
