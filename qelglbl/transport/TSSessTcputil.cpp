// The connection layer: start and stop, address resolution, the block's two sockets, closing
// rules, version comparisons.
#include "qelglbl/transport/TSSessTcputil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

#include "keywords/KeywordRegistry.h"
#include "keywords/TSSVCKeyWordsEngine.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/HttpTunnel.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessSessType.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/transport/tcputil.h"

namespace {

constexpr BINVERSIONINFO kClientVersion = {12, 2, 0, 70};

constexpr BINVERSIONINFO Fixed(uint16_t major, uint16_t minor) {
  return {major, minor, kBinVersionAnyPart, kBinVersionAnyPart};
}

void (*g_registerScanners)() = nullptr;
void (*g_releaseScanners)() = nullptr;

// Resolves |host| to its first IPv4 address (a dotted address is taken as it is). False when the
// name has no IPv4 address.
bool ResolveIpv4(const char* host, in_addr* out) {
  char text[256];
  nbos_strncpy(text, host, sizeof text);
  if (nbos_normalize_ipv4(text) != 0) {
    return ::inet_pton(AF_INET, text, out) == 1;
  }
  if (text[0] == '\0') {
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text, nullptr, &hints, &found) != 0 || found == nullptr) {
    SetLastSocketError(kWsaHOST_NOT_FOUND);
    return false;
  }
  *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

void WriteText(char* errorText, QelMsg id, ...) {
  if (errorText == nullptr) {
    return;
  }
  va_list args;
  va_start(args, id);
  QelFormatV(errorText, kQelErrorTextSize, id, args);
  va_end(args);
}

int64_t* ExpiryOf(Comm_server_block* block, int kind) {
  return kind == kCommControlSocket ? &block->tControlSocketExpiry : &block->tDataSocketExpiry;
}

QelSocket* HandleOf(Comm_server_block* block, int kind) {
  return kind == kCommControlSocket ? &block->hControlSocket : &block->hDataSocket;
}

// The alive-and-idle probe: a one-byte peek that would block. It does not wait whatever the
// socket's mode, which it leaves as it is.
bool IsAliveAndIdle(QelSocket socket) {
  char byte = 0;
  const ssize_t n = ::recv(static_cast<int>(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

const uint8_t kEnhancedSSLOpening[kEnhancedSSLOpeningSize] = {
    0x80, 0x4C,  // record header: length 76, high bit set
    0x01,        // CLIENT-HELLO
    0x03, 0x00,  // version 3.0
    0x00, 0x33,  // length of the cipher list, 51
    0x00, 0x00,  // session-id length 0
    0x00, 0x10,  // challenge length 16
    0x00, 0x00, 0x04, 0x00, 0x00, 0x05, 0x00, 0x00, 0x0A, 0x01, 0x00, 0x80, 0x07, 0x00, 0xC0, 0x03,
    0x00, 0x80, 0x00, 0x00, 0x09, 0x06, 0x00, 0x40, 0x00, 0x00, 0x64, 0x00, 0x00, 0x62, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x06, 0x02, 0x00, 0x80, 0x04, 0x00, 0x80, 0x00, 0x00, 0x13, 0x00, 0x00, 0x12,
    0x00, 0x00, 0x63,
    // The fixed challenge, the same on every connection.
    0x5A, 0x1C, 0x93, 0x4E, 0x07, 0xB2, 0x6D, 0xF0, 0x38, 0xC5, 0x81, 0x2F, 0x64, 0xDA, 0x19, 0xA7};

// ---- the layer ----

void SetFileTypeScannerHooks(void (*registerScanners)(), void (*releaseScanners)()) {
  g_registerScanners = registerScanners;
  g_releaseScanners = releaseScanners;
}

int StartWinsock(char* errorOut) {
  // POSIX sockets need no start; a send to a closed peer must not raise SIGPIPE, which every
  // send of the transport asks for with MSG_NOSIGNAL.
  if (errorOut != nullptr) {
    errorOut[0] = '\0';
  }
  return 0;
}

int InitProtocolLayer(char* errorOut) {
  NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  TSSVCKeyWordsEngine::GetInstance();
  char startError[kQelErrorTextSize] = "";
  if (StartWinsock(startError) != 0) {
    if (errorOut != nullptr) {
      nbos_strncpy(errorOut, startError, kQelErrorTextSize);
    }
    return -1;
  }
  PrecomputeKeywordNumberTexts();
  if (g_registerScanners != nullptr) {
    g_registerScanners();
  }
  OPENSSL_init_ssl(0, nullptr);
  return 0;
}

void TermProtocolLayer(char* errorOut) {
  if (errorOut != nullptr) {
    errorOut[0] = '\0';
  }
  // A blocking call of this thread in progress ends at its next slice.
  GetThreadCommState()->bBlockingCallCancelled = 1;
  if (g_releaseScanners != nullptr) {
    g_releaseScanners();
  }
}

const BINVERSIONINFO* GetClientVersion() { return &kClientVersion; }

// ---- the local tunnel ----

namespace {
std::atomic<uint16_t> g_localTunnelPort{0};
}  // namespace

void SetLocalTunnelPort(uint16_t port) { g_localTunnelPort.store(port); }

uint16_t GetLocalTunnelPort() { return g_localTunnelPort.load(); }

namespace {

// A note's code while the tunnel's handshake for the connection is still under way.
constexpr int kHandshakeUnderWay = -1;

struct TunnelRefusal {
  uint16_t client_port;
  int code;
  std::time_t noted;
  std::string reason;
};
// A note is taken at once by the reader of its connection; these bound what is left behind.
constexpr size_t kMaxTunnelRefusals = 64;
constexpr std::time_t kTunnelRefusalLifeSeconds = 60;
std::mutex g_tunnelRefusalsLock;
std::deque<TunnelRefusal> g_tunnelRefusals;

void DropStaleTunnelRefusals(std::time_t now) {
  while (!g_tunnelRefusals.empty() &&
         (g_tunnelRefusals.size() > kMaxTunnelRefusals ||
          now - g_tunnelRefusals.front().noted > kTunnelRefusalLifeSeconds)) {
    g_tunnelRefusals.pop_front();
  }
}

// QELCM020S for a connection whose TLS handshake with the vault failed: the vault is not away,
// and logging on again does not mend it, so what the TLS layer reported stands in the place of
// the advice to do so (the error text holds no more than both): "<the message's first
// sentence>\n(Reason: <reason>)\n(Diagnostic information: ...)\n".
void WriteTunnelTlsFailure(char* errorText, size_t size, const std::string& reason,
                           int receive_error) {
  char coded[2 * kQelErrorTextSize];
  QelFormat(coded, sizeof coded, QelMsg::QELCM020S, kCommReceiveFailed, receive_error);
  const std::string text = coded;
  const size_t advice = text.find("\n\n");
  const size_t diagnostic = text.find("(Diagnostic information");
  const bool parts_found = advice != std::string::npos && diagnostic != std::string::npos;
  const std::string head = parts_found ? text.substr(0, advice) : text;
  const std::string tail = parts_found ? text.substr(diagnostic) : "";
  constexpr char kOpen[] = "\n(Reason: ";
  constexpr char kClose[] = ")\n";
  const size_t fixed = head.size() + tail.size() + sizeof kOpen - 1 + sizeof kClose - 1;
  const size_t room = size > fixed + 1 ? size - 1 - fixed : 0;
  const std::string written = head + kOpen + reason.substr(0, room) + kClose + tail;
  nbos_snprintf(errorText, size, "%s", written.c_str());
}

}  // namespace

void NoteLocalTunnelRefusal(uint16_t client_port, const char* reason, int code) {
  const std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> hold(g_tunnelRefusalsLock);
  // The refusal ends the handshake that was under way on the connection.
  std::erase_if(g_tunnelRefusals, [client_port](const TunnelRefusal& note) {
    return note.client_port == client_port && note.code == kHandshakeUnderWay;
  });
  g_tunnelRefusals.push_back({client_port, code, now, reason != nullptr ? reason : ""});
  DropStaleTunnelRefusals(now);
}

void NoteLocalTunnelHandshake(uint16_t client_port, const char* silence) {
  const std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> hold(g_tunnelRefusalsLock);
  std::erase_if(g_tunnelRefusals, [client_port](const TunnelRefusal& note) {
    return note.client_port == client_port && note.code == kHandshakeUnderWay;
  });
  if (silence != nullptr) {
    g_tunnelRefusals.push_back({client_port, kHandshakeUnderWay, now, silence});
  }
  DropStaleTunnelRefusals(now);
}

namespace {

// The local IPv4 port of |socket|, which names it among the tunnel's notes.
bool LocalPortOf(QelSocket socket, uint16_t* port) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (socket == 0 ||
      ::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin_family != AF_INET) {
    return false;
  }
  *port = ntohs(local.sin_port);
  return true;
}

}  // namespace

bool TakeLocalTunnelHandshakeSilence(QelSocket socket, char* errorText, size_t size) {
  uint16_t port = 0;
  if (!LocalPortOf(socket, &port)) {
    return false;
  }
  std::lock_guard<std::mutex> hold(g_tunnelRefusalsLock);
  DropStaleTunnelRefusals(std::time(nullptr));
  for (auto it = g_tunnelRefusals.begin(); it != g_tunnelRefusals.end(); ++it) {
    if (it->client_port == port && it->code == kHandshakeUnderWay) {
      if (errorText != nullptr && size > 0) {
        char coded[kQelErrorTextSize];
        QelFormat(coded, sizeof coded, QelMsg::QELCM012S);
        std::string text = coded;
        while (!text.empty() && text.back() == '\n') {
          text.pop_back();
        }
        nbos_snprintf(errorText, size, "%s\n(Reason: %s)\n", text.c_str(), it->reason.c_str());
      }
      g_tunnelRefusals.erase(it);
      return true;
    }
  }
  return false;
}

bool TakeLocalTunnelRefusal(QelSocket socket, char* errorText, size_t size, int receive_error) {
  uint16_t port = 0;
  if (!LocalPortOf(socket, &port)) {
    return false;
  }
  std::lock_guard<std::mutex> hold(g_tunnelRefusalsLock);
  DropStaleTunnelRefusals(std::time(nullptr));
  for (auto it = g_tunnelRefusals.begin(); it != g_tunnelRefusals.end(); ++it) {
    if (it->client_port == port && it->code != kHandshakeUnderWay) {
      if (errorText != nullptr && size > 0 && it->code > 0) {
        QelFormat(errorText, size, QelMsg::QELCM072E, "Vault", it->reason.c_str(), it->code);
      } else if (errorText != nullptr && size > 0) {
        WriteTunnelTlsFailure(errorText, size, it->reason, receive_error);
      }
      g_tunnelRefusals.erase(it);
      return true;
    }
  }
  return false;
}

// ---- addresses ----

int Comm_server_block::ResolveAddresses() {
  szErrorText[0] = '\0';
  VaultAddress = sockaddr_in{};
  VaultAddress.sin_family = AF_INET;
  VaultAddress.sin_port = htons(usVaultPort);
  hListenSocket = 0;
  const bool useProxy = ProxySettings.bUseProxy != 0;
  in_addr address{};
  if (ResolveIpv4(szVaultAddress, &address)) {
    VaultAddress.sin_addr = address;
  } else if (!useProxy) {
    WriteText(szErrorText, QelMsg::QELCM002S, szVaultAddress);
    return kCommResolveFailed;
  }
  if (bLocalTunnel != 0) {
    TunnelledVaultAddress = VaultAddress;
    VaultAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  if (useProxy) {
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(ProxySettings.usProxyPort);
    char proxyHost[sizeof ProxySettings.szProxyAddress];
    std::memcpy(proxyHost, ProxySettings.szProxyAddress, sizeof proxyHost);
    proxyHost[sizeof proxyHost - 1] = '\0';
    if (!ResolveIpv4(proxyHost, &address)) {
      WriteText(szErrorText, QelMsg::QELCM002S, proxyHost);
      return kCommResolveFailed;
    }
    proxy.sin_addr = address;
    std::memcpy(&ProxySettings.ProxySocketAddress, &proxy, sizeof proxy);
  }
  LocalAddress = sockaddr_in{};
  LocalAddress.sin_family = AF_INET;
  LocalAddress.sin_port = 0;
  LocalAddress.sin_addr.s_addr = htonl(INADDR_ANY);
  bAddressesReady = 1;
  return 0;
}

// ---- connections ----

int SetSocketBlocking(QelSocket socket, int blocking, char* errorText) {
  if (SetSocketNonBlockingMode(socket, blocking != 0 ? 0 : 1) != 0) {
    WriteText(errorText, QelMsg::QELCM004S, GetLastSocketError());
    return kCommBlockingFailed;
  }
  return 0;
}

int ConnectNonBlocking(Comm_server_block* block, QelSocket socket, const sockaddr_in* vaultAddr,
                       socklen_t vaultAddrLen, sockaddr_in* localAddr, socklen_t localAddrLen,
                       char* errorText) {
  int rc = SetSocketBlocking(socket, 0, errorText);
  if (rc != 0) {
    return rc;
  }
  rc = ConnectThroughProxy(block, socket, vaultAddr, vaultAddrLen);
  if (rc != 0) {
    return rc;
  }
  rc = SetSocketBlocking(socket, 1, errorText);
  if (localAddr != nullptr && localAddr->sin_addr.s_addr == 0) {
    socklen_t len = localAddrLen;
    if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(localAddr), &len) !=
        0) {
      RecordSocketError(errno);
    }
  }
  return rc;
}

int ClientConnect(int kind, CommSocketContext* ctx, bool* out_reused) {
  if (out_reused != nullptr) {
    *out_reused = false;
  }
  if (ctx == nullptr || ctx->pBlock == nullptr) {
    return -1;
  }
  if ((kind & (kCommControlSocket | kCommDataSocket)) == 0) {
    return -1;
  }
  Comm_server_block* block = ctx->pBlock;
  // A kind with both bits names the control socket, as the closing rule reads the bits.
  const int which = (kind & kCommControlSocket) != 0 ? kCommControlSocket : kCommDataSocket;
  char* errorText = block->szErrorText;
  QelSocket* handle = HandleOf(block, which);

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  bool expired = false;
  const int64_t expiry = *ExpiryOf(block, which);
  if (expiry != 0 && expiry < now) {
    ClientCloseSocket(which, ctx, 0);
    expired = true;
  }

  // A block that goes through the local tunnel connects to 127.0.0.1 at the vault's port, and
  // only our own tunnel may listen there: anything else would receive the session in the clear.
  if (block->bLocalTunnel == kLocalTunnelOfAnotherVault) {
    WriteText(errorText, QelMsg::LocalTunnelOfAnotherVault,
              static_cast<unsigned>(ntohs(block->VaultAddress.sin_port)));
    return kCommConnectFailed;
  }
  if (block->bLocalTunnel != 0 && GetLocalTunnelPort() != ntohs(block->VaultAddress.sin_port)) {
    WriteText(errorText,
              block->bLocalTunnel == kLocalTunnelPortTaken ? QelMsg::LocalTunnelPortTaken
                                                           : QelMsg::LocalTunnelNotListening,
              static_cast<unsigned>(ntohs(block->VaultAddress.sin_port)));
    return kCommConnectFailed;
  }

  bool newSocket = true;
  if (*handle != 0 && !expired && IsAliveAndIdle(*handle)) {
    newSocket = false;
  } else if (*handle != 0) {
    ClientCloseSocket(which, ctx, 0);
  }
  if (newSocket) {
    ResetTunnelRead(block, which);
    *handle = CreateTcpSocket();
    if (*handle == 0) {
      WriteText(errorText, QelMsg::QELCM005S, GetLastSocketError());
      return -1;
    }
  }
  const int fd = static_cast<int>(*handle);

  // A socket kept from an earlier request keeps what was set on it then: its options, its
  // local address and, but for a tunnelling block, its blocking mode.
  const int one = 1;
  if (newSocket && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    WriteText(errorText, QelMsg::QELCM004S, RecordSocketError(errno));
    ClientCloseSocket(which, ctx, 0);
    return kCommOptionFailed;
  }

  if (newSocket) {
    sockaddr_in local = block->LocalAddress;
    local.sin_port = 0;
    // The data socket's local port is chosen by the connect, for the peer's address, as for a
    // socket that is not bound. A port chosen by the bind must be free of every socket on the
    // machine, and the bind looks through the ports held by sockets in TIME_WAIT (thousands of
    // them once the HTTP/1.0 form has connected anew for each of a transfer's requests for a
    // while): a millisecond or more a connection, seconds a transfer. The control socket keeps
    // a port of its own, which no other socket shares: a request with flags listens there for
    // the vault's call back.
    if (which == kCommDataSocket) {
      (void)::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      const int e = RecordSocketError(errno);
      WriteText(errorText, e == kWsaEADDRNOTAVAIL ? QelMsg::QELCM037S : QelMsg::QELCM005S, e);
      ClientCloseSocket(which, ctx, 0);
      return -1;
    }
  }

  if (kind == kCommControlSocket && newSocket) {
    socklen_t len = sizeof block->LocalAddress;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&block->LocalAddress), &len) != 0) {
      WriteText(errorText, QelMsg::QELCM014S, -1, RecordSocketError(errno));
      ClientCloseSocket(which, ctx, 0);
      return -1;
    }
    block->usLocalPort = ntohs(block->LocalAddress.sin_port);
  }

  // A new socket is blocking already; the tunnel's exchange may have left a kept one otherwise.
  int rc = 0;
  if (!newSocket && block->bHttpTunnel != 0) {
    rc = SetSocketBlocking(*handle, 1, errorText);
  }
  if (rc != 0) {
    ClientCloseSocket(which, ctx, 0);
    return rc;
  }

  if (std::memcmp(&block->VaultAddress, &block->LocalAddress, sizeof block->VaultAddress) == 0) {
    WriteText(errorText, QelMsg::QELCM010S);
    ClientCloseSocket(which, ctx, 0);
    return kCommSameAddress;
  }

  if (kind == kCommControlSocket) {
    const int ms = GetCommTimeout();
    if (newSocket || block->iControlSocketTimeoutMs != ms) {
      timeval tv{};
      tv.tv_sec = ms / 1000;
      tv.tv_usec = (ms % 1000) * 1000;
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      block->iControlSocketTimeoutMs = ms;
    }
  }

  if (!newSocket) {
    if (out_reused != nullptr) {
      *out_reused = true;
    }
    return 0;
  }

  SetCommErrorCode(0);
  rc = ConnectNonBlocking(block, *handle, &block->VaultAddress, sizeof block->VaultAddress, nullptr,
                          0, errorText);
  if (rc == 0) {
    if (block->bEnhancedSSL != 0) {
      const int savedRaw = ctx->bRawSend;
      ctx->bRawSend = 1;
      int sent = 0;
      rc = SendRaw(handle, static_cast<int>(kEnhancedSSLOpeningSize), kEnhancedSSLOpening,
                   errorText, &sent, ctx);
      ctx->bRawSend = savedRaw;
    }
    return rc;
  }

  // The connect failed: report it and drop the half-made socket.
  const int e = GetLastSocketError();
  const PROXYSETTINGS& proxy = block->ProxySettings;
  int result = kCommConnectFailed;
  if (rc == kCommBlockingFailed) {
    result = rc;  // the text is written already
  } else if (proxy.bUseProxy != 0 && proxy.iLastProxyStatus != 0 && proxy.iLastProxyStatus != 401 &&
             proxy.iLastProxyStatus != 407) {
    char reason[sizeof proxy.szLastProxyFailure];
    std::memcpy(reason, proxy.szLastProxyFailure, sizeof reason);
    reason[sizeof reason - 1] = '\0';
    WriteText(errorText, QelMsg::QELCM087E, 3, reason);
  } else if (GetCommErrorCode() == kCommTimeout) {
    WriteText(errorText, QelMsg::QELCM012S);
    result = kCommTimeout;
  } else if (e == kWsaEINTR && IsOperationCancelled() != 0) {
    WriteText(errorText, QelMsg::QELCM042S);
    result = kCommCancelled;
  } else if (e == kWsaEINTR || e == kWsaETIMEDOUT) {
    WriteText(errorText, QelMsg::QELCM012S);
    SetCommErrorCode(kCommTimeout);
    result = kCommTimeout;
  } else {
    WriteText(errorText, QelMsg::QELCM022S, kCommConnectFailed, e);
  }
  ClientCloseSocket(which, ctx, 0);
  return result;
}

int ClientCloseSocket(int kinds, CommSocketContext* ctx, int mode) {
  if (ctx == nullptr || ctx->pBlock == nullptr) {
    return -1;
  }
  Comm_server_block* block = ctx->pBlock;
  bool close = false;
  if (mode == 0) {
    close = true;
  } else if (mode == 1) {
    close = block->bHttpTunnel == 1 || block->bHttp10Only != 0;
  } else {
    close = block->bHttp10Only != 0;
  }
  if (!close) {
    return 0;
  }
  if ((kinds & kCommControlSocket) != 0 && block->hControlSocket != 0) {
    CloseSocketHandle(block->hControlSocket);
    block->hControlSocket = 0;
  }
  if ((kinds & kCommDataSocket) != 0 && block->hDataSocket != 0) {
    CloseSocketHandle(block->hDataSocket);
    block->hDataSocket = 0;
  }
  return 0;
}

int ClientCloseSocketBySocket(QelSocket socket, CommSocketContext* ctx, int mode) {
  Comm_server_block* block = ctx != nullptr ? ctx->pBlock : nullptr;
  if (block != nullptr && socket != 0 && socket == block->hControlSocket) {
    return ClientCloseSocket(kCommControlSocket, ctx, mode);
  }
  if (block != nullptr && socket != 0 && socket == block->hDataSocket) {
    return ClientCloseSocket(kCommDataSocket, ctx, mode);
  }
  CloseSocketHandle(socket);
  return 0;
}

int Xtcpcls(Comm_server_block* block) {
  if (block == nullptr) {
    return -1;
  }
  if (block->bAddressesReady == 0) {
    WriteText(block->szErrorText, QelMsg::QELCM024S);
    return kCommNotReady;
  }
  for (QelSocket* handle : {&block->hListenSocket, &block->hControlSocket, &block->hDataSocket}) {
    if (*handle != 0) {
      CloseSocketHandle(*handle);
      *handle = 0;
    }
  }
  block->bAddressesReady = 0;
  return 0;
}

void ExternalCloseSocket(QelSocket socket) { CloseSocketHandle(socket); }

int CloseSocketWithOptions(QelSocket socket, int flags) {
  if (socket == 0 || socket == -1) {
    return 0;
  }
  const int fd = static_cast<int>(socket);
  if ((flags & kCloseFlagAbort) != 0) {
    if ((flags & kCloseFlagShutdown) != 0) {
      ::shutdown(fd, SHUT_RDWR);
    }
    linger value{};
    value.l_onoff = 1;
    value.l_linger = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
  }
  return CloseSocketHandle(socket);
}

// ---- helpers ----

void FormatCommError(char* errorText, const char* format, int code, const char* /*sourceName*/,
                     int /*line*/, int value) {
  if (value == -1) {
    value = GetLastSocketError();
  }
  if (format == nullptr || errorText == nullptr) {
    return;
  }
  if (std::strstr(format, "%d") != nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(errorText, kQelErrorTextSize, format, code, value);
#pragma GCC diagnostic pop
  } else {
    nbos_strncpy(errorText, format, kQelErrorTextSize);
  }
}

void FormatCommMessage(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) {
    return;
  }
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::vsnprintf(buffer, size, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buffer[size - 1] = '\0';
  }
}

int IsOperationCancelled() {
  if (IsThreadCancelRequested() != 0) {
    return 1;
  }
  return UICancelEnabled() != 0 && UICancelRequested() != 0 ? 1 : 0;
}

int CancelBlockingCall() {
  ThreadCommState* state = GetThreadCommState();
  if (state->bBlockingHookEnabled == 0) {
    return 0;
  }
  if (state->iCallCancellable == 1 && state->iCancelRequested == 1) {
    state->bBlockingCallCancelled = 1;
    state->iCallCancellable = 0;
    return 0;
  }
  return UIBlockingHook();
}

int IsBelowThroughputThreshold(int kibPerSecond) { return kibPerSecond < 30 ? 1 : 0; }

int CompareVaultVersion(const Comm_server_block* block, const BINVERSIONINFO& version) {
  return BinVersionCompare(*GetCommBlockVaultVersion(block), version);
}
int CompareVaultVersionTo1_60(const Comm_server_block* block) {
  return CompareVaultVersion(block, Fixed(1, 60));
}
int CompareVaultVersionTo2_50(const Comm_server_block* block) {
  return CompareVaultVersion(block, Fixed(2, 50));
}
int CompareVaultVersionTo3_10(const Comm_server_block* block) {
  return CompareVaultVersion(block, Fixed(3, 10));
}
int CompareVaultVersionTo3_50(const Comm_server_block* block) {
  return CompareVaultVersion(block, Fixed(3, 50));
}
int CompareVaultVersionTo4_00(const Comm_server_block* block) {
  return CompareVaultVersion(block, Fixed(4, 0));
}
int CompareVaultVersionTo4_10(const Comm_server_block* block) {
  return CompareVaultVersion(block, Fixed(4, 10));
}
int CompareVaultVersionTo4_50(const Comm_server_block* block) {
  return CompareVaultVersion(block, Fixed(4, 50));
}
int CompareVaultVersionTo5_50(const Comm_server_block* block) {
  return CompareVaultVersion(block, Fixed(5, 50));
}
