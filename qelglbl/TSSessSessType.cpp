#include "qelglbl/TSSessSessType.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/nbos_text.h"
#include "qelglbl/tcputil.h"

namespace {

constexpr const char kProxyUnsupportedText[] =
    "Proxy connections are not available in this build of the client.";

bool Tunnels(const CommSocketContext* ctx) {
  return ctx != nullptr && ctx->pBlock != nullptr && ctx->pBlock->bHttpTunnel == 1 &&
         ctx->bRawSend == 0;
}

}  // namespace

int ConnectThroughProxy(Comm_server_block* block, QelSocket socket, const sockaddr_in* vaultAddress,
                        socklen_t addressLength) {
  if (block != nullptr) {
    block->ProxySettings.iLastProxyStatus = 0;
    block->ProxySettings.szLastProxyFailure[0] = '\0';
  }
  SetCommErrorCode(0);
  if (block != nullptr && block->ProxySettings.bUseProxy != 0) {
    block->ProxySettings.iLastProxyStatus = kProxyStatusUnsupported;
    nbos_strncpy(block->ProxySettings.szLastProxyFailure, kProxyUnsupportedText,
                 sizeof block->ProxySettings.szLastProxyFailure);
    SetLastSocketError(kWsaEOPNOTSUPP);
    return -1;
  }
  if (vaultAddress == nullptr) {
    SetLastSocketError(kWsaEFAULT);
    return -1;
  }
  const int fd = static_cast<int>(socket);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(vaultAddress), addressLength) == 0) {
    return 0;
  }
  if (errno != EINPROGRESS && errno != EAGAIN) {
    RecordSocketError(errno);
    return -1;
  }
  const int ready = WaitSocketReady(socket, kSocketWaitWrite, GetCommTimeout() / 1000);
  if (ready == 0) {
    SetCommErrorCode(501);
    SetLastSocketError(kWsaETIMEDOUT);
    return -1;
  }
  if (ready < 0) {
    return -1;
  }
  // Writable: the connect finished, well or badly.
  int pending = 0;
  socklen_t len = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
    RecordSocketError(errno);
    return -1;
  }
  if (pending != 0) {
    RecordSocketError(pending);
    return -1;
  }
  return 0;
}

int SendTunnelAware(QelSocket* socket, const void* data, int length, int flags,
                    CommSocketContext* ctx) {
  if (socket == nullptr || length < 0) {
    SetLastSocketError(kWsaEINVAL);
    return -1;
  }
  if (Tunnels(ctx)) {
    SetLastSocketError(kWsaEOPNOTSUPP);
    return -1;
  }
  const ssize_t n =
      ::send(static_cast<int>(*socket), data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  if (n < 0) {
    RecordSocketError(errno);
    return -1;
  }
  return static_cast<int>(n);
}

int ReceiveTunnelAware(QelSocket socket, void* buffer, int size, int flags,
                       CommSocketContext* ctx) {
  if (size < 0) {
    SetLastSocketError(kWsaEINVAL);
    return -1;
  }
  if (Tunnels(ctx)) {
    SetLastSocketError(kWsaEOPNOTSUPP);
    return -1;
  }
  const ssize_t n = ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), flags);
  if (n < 0) {
    RecordSocketError(errno);
    return -1;
  }
  return static_cast<int>(n);
}
