// HTTP tunnelling: the byte send and receive under SendRaw and ReceiveRaw.
#include "qelglbl/transport/HttpTunnel.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/OsslPtr.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/ProxyAuth.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessSessType.h"
#include "qelglbl/transport/tcputil.h"

namespace {

// Counts the wrapped requests of the process; sent in the request line. Each process starts
// at a random point of its own: until the vault has given a connection its client index, the
// number is all that tells two clients' first requests apart ("C-1XXX<n>"), and a web server
// that pools its connections to the vault's front end passes both on one connection. The
// start stays below 2^30, so the count never wraps to a negative number in practice. A forked
// child counts from a start of its own.
struct RequestCounter {
  std::mutex lock;  // taken only while a process sets its start
  std::atomic<int> value{0};
  std::atomic<pid_t> owner{0};
};
RequestCounter g_requestCounter;

int NextRequestNumber() {
  const pid_t self = getpid();
  if (g_requestCounter.owner.load(std::memory_order_acquire) != self) {
    std::lock_guard<std::mutex> hold(g_requestCounter.lock);
    if (g_requestCounter.owner.load() != self) {
      uint32_t start = 0;
      if (getrandom(&start, sizeof start, 0) != static_cast<ssize_t>(sizeof start)) {
        start = static_cast<uint32_t>(self) * 2654435761u ^
                static_cast<uint32_t>(
                    std::chrono::steady_clock::now().time_since_epoch().count());
      }
      g_requestCounter.value.store(static_cast<int>(start & 0x3fffffffu));
      g_requestCounter.owner.store(self, std::memory_order_release);
    }
  }
  return ++g_requestCounter.value;
}

constexpr int kWouldBlockRetries = 10;
constexpr auto kRetrySleep = std::chrono::milliseconds(10);
constexpr size_t kMaxChunkLine = 64;
constexpr size_t kMaxTrailerLine = 1024;
constexpr int kBadRequest = 400;
constexpr int kInternalServerError = 500;
constexpr int kBadGateway = 502;
constexpr int kServiceUnavailable = 503;
constexpr int kGatewayTimeout = 504;
constexpr int kMaxTrailerLines = 64;

constexpr char kAccept[] =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/pdf, */*\r\n";

int Seconds(const CommSocketContext* ctx) {
  return ctx != nullptr && ctx->iTimeoutSeconds > 0 ? ctx->iTimeoutSeconds
                                                    : GetCommTimeout() / 1000;
}

TunnelReadState* StateOf(Comm_server_block* block, QelSocket socket) {
  if (block == nullptr || socket == 0) {
    return nullptr;
  }
  if (socket == block->hControlSocket) {
    return &block->ControlTunnelRead;
  }
  if (socket == block->hDataSocket) {
    return &block->DataTunnelRead;
  }
  return nullptr;
}

// recv that rides out a short EWOULDBLOCK run.
ssize_t RecvRetry(QelSocket socket, void* buffer, size_t size, int flags) {
  for (int attempt = 0;; ++attempt) {
    const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, flags);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || attempt >= kWouldBlockRetries) {
      if (n < 0) {
        RecordSocketError(errno);
      }
      return n;
    }
    std::this_thread::sleep_for(kRetrySleep);
  }
}

// Sends every byte, waiting (up to |seconds| each time) while the socket buffer is full.
bool SendAll(QelSocket socket, const uint8_t* data, size_t length, int flags, int seconds) {
  size_t sent = 0;
  while (sent < length) {
    const ssize_t n =
        ::send(static_cast<int>(socket), data + sent, length - sent, flags | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitSocketReady(socket, kSocketWaitWrite, seconds) != 1) {
        if (GetLastSocketError() != kWsaEINTR) {
          SetLastSocketError(kWsaETIMEDOUT);
        }
        return false;
      }
      continue;
    }
    RecordSocketError(n < 0 ? errno : ECONNRESET);
    return false;
  }
  return true;
}

// Leaves |status| and |text| in the block for the transport's message. A closed connection is
// the proxy's when the block goes through one, else the vault's web front end's.
int FailResponse(Comm_server_block* block, int status, const char* text) {
  if (block != nullptr) {
    block->ProxySettings.iLastProxyStatus = status;
    if (status == kTunnelStatusClosed && block->ProxySettings.bUseProxy == 0) {
      QelFormat(block->ProxySettings.szLastProxyFailure,
                sizeof block->ProxySettings.szLastProxyFailure, QelMsg::TunnelFrontEndClosed,
                block->szVaultAddress, static_cast<unsigned>(ntohs(block->VaultAddress.sin_port)));
    } else if (status == kTunnelStatusClosed) {
      nbos_strncpy(block->ProxySettings.szLastProxyFailure,
                   "Proxy server closed the connection unexpectedly",
                   sizeof block->ProxySettings.szLastProxyFailure);
    } else {
      nbos_snprintf(block->ProxySettings.szLastProxyFailure, 1024,
                    "Unexpected response code received from Proxy server.\nDiagnostic "
                    "Information: %s",
                    text);
      if (TunnelsKeepAliveToWebSide(block)) {
        // In the keep-alive form a web server's answer after a response that a server
        // connection cut short reads so too: a web server that gives one connection's requests
        // to another's cuts them.
        AddKeepAliveHint(block->ProxySettings.szLastProxyFailure,
                         sizeof block->ProxySettings.szLastProxyFailure);
      }
    }
  }
  return status;
}

// A front end passes the vault's reset of a connection on as its own close where the response
// was due, and a proxy before it as a 502 (or in its own words: TellsServerConnectionEnded): on
// the control socket that is the reset the frame exchange reads as a dropped session (or as a
// kept connection gone stale), as without a tunnel.
void NoteDroppedConnection(const Comm_server_block* block, QelSocket socket) {
  if (block != nullptr && socket == block->hControlSocket) {
    SetCommErrorCode(kCommConnectionReset);
  }
}

// True when a web server before the front end answers for a server connection that ended where
// the answer was due: most say 502, lighttpd 500, varnish "503 Backend fetch failed". The front
// end itself answers neither 500 nor 502, and a vault it cannot reach with a plain 503.
bool TellsServerConnectionEnded(int code, const std::string& header) {
  static constexpr char kVarnishFetchFailed[] = " 503 Backend fetch failed\r\n";
  return code == kBadGateway || code == kInternalServerError ||
         (code == kServiceUnavailable &&
          header.find(kVarnishFetchFailed) == header.find(' '));
}

// True when the peer has ended its side of the connection (or it broke): what a peek shows is
// all that will come. Nothing is waited for.
bool PeerHasEnded(QelSocket socket) {
  pollfd p{static_cast<int>(socket), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Reads exactly |size| bytes, waiting up to |seconds| for each piece.
bool ReadExact(QelSocket socket, uint8_t* out, size_t size, int seconds) {
  size_t got = 0;
  while (got < size) {
    if (WaitSocketReady(socket, kSocketWaitRead, seconds) != 1) {
      return false;
    }
    const ssize_t n = RecvRetry(socket, out + got, size - got, 0);
    if (n <= 0) {
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// One CRLF-ended line of at most |limit| characters (without the CRLF). What has come is peeked
// and only the line is taken from it, so the bytes after it stay in the socket: a line that is
// all there costs one peek and one read.
bool ReadLine(QelSocket socket, size_t limit, int seconds, std::string* line) {
  line->clear();
  char peek[kMaxTrailerLine + 2];
  while (line->size() <= limit + 1) {
    if (WaitSocketReady(socket, kSocketWaitRead, seconds) != 1) {
      return false;
    }
    const size_t room = std::min(sizeof peek, limit + 2 - line->size());
    const ssize_t n = RecvRetry(socket, peek, room, MSG_PEEK);
    if (n <= 0) {
      return false;
    }
    size_t take = static_cast<size_t>(n);
    bool ended = false;
    for (size_t i = 0; i < take; ++i) {
      const bool after_cr = i > 0 ? peek[i - 1] == '\r' : !line->empty() && line->back() == '\r';
      if (peek[i] == '\n' && after_cr) {
        take = i + 1;
        ended = true;
        break;
      }
    }
    if (!ReadExact(socket, reinterpret_cast<uint8_t*>(peek), take, seconds)) {
      return false;
    }
    line->append(peek, take);
    if (ended) {
      line->resize(line->size() - 2);
      return true;
    }
  }
  return false;
}

bool StartsWithNoCase(const char* text, size_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (length < n) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// True while the peeked bytes could still become a status line.
bool MayBecomeStatusLine(const char* text, size_t length) {
  static constexpr char kStart[] = "HTTP/1.";
  const size_t n = length < sizeof kStart - 1 ? length : sizeof kStart - 1;
  return StartsWithNoCase(text, n, std::string(kStart, n).c_str());
}

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
    ++begin;
  }
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// Calls |field| with the name and the trimmed value of each header field of |header| (after its
// status line) until it returns false.
template <typename Field>
void ForEachHeaderField(const std::string& header, Field field) {
  size_t at = header.find("\r\n");
  while (at != std::string::npos && at + 2 < header.size()) {
    const size_t begin = at + 2;
    const size_t end = header.find("\r\n", begin);
    if (end == std::string::npos || end == begin) {
      return;
    }
    const std::string line = header.substr(begin, end - begin);
    at = end;
    const size_t colon = line.find(':');
    if (colon != std::string::npos &&
        !field(line.substr(0, colon), Trimmed(line.substr(colon + 1)))) {
      return;
    }
  }
}

bool IsField(const std::string& name, const char* wanted) {
  return name.size() == std::strlen(wanted) && StartsWithNoCase(name.c_str(), name.size(), wanted);
}

// Reads the framing of a 200 header: the mode and length the body comes in. False (with a
// reason) for a header this reader does not take.
bool ParseFraming(const std::string& header, TunnelReadState* out, const char** why) {
  int64_t length = -1;
  bool chunked = false;
  bool taken = true;
  ForEachHeaderField(header, [&](const std::string& name, const std::string& value) {
    if (IsField(name, "content-length")) {
      if (value.empty() || value.size() > 10 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        *why = "bad Content-Length";
        return taken = false;
      }
      const int64_t v = std::stoll(value);
      if (v > 0x7FFFFFFF || (length >= 0 && v != length)) {
        *why = "bad Content-Length";
        return taken = false;
      }
      length = v;
    } else if (IsField(name, "transfer-encoding")) {
      std::string lower(value);
      for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (lower != "chunked") {
        *why = "unsupported Transfer-Encoding";
        return taken = false;
      }
      chunked = true;
    }
    return true;
  });
  if (!taken) {
    return false;
  }
  if (chunked) {
    *out = {kTunnelReadChunk, 0};
  } else if (length >= 0) {
    *out = {kTunnelReadLength, length};
  } else {
    *out = {kTunnelReadHeader, 0};
  }
  return true;
}

// Whether a response header says "Connection: close": the web server ends the connection after
// this response.
bool AnnouncesClose(const std::string& header) {
  bool closes = false;
  ForEachHeaderField(header, [&](const std::string& name, const std::string& value) {
    if (!IsField(name, "connection")) {
      return true;
    }
    std::string lower(value);
    for (char& c : lower) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // A list of tokens: "close" among them.
    for (size_t from = 0; from <= lower.size() && !closes;) {
      const size_t comma = std::min(lower.find(',', from), lower.size());
      closes = Trimmed(lower.substr(from, comma - from)) == "close";
      from = comma + 1;
    }
    return !closes;
  });
  return closes;
}

// The size a chunk-size line announces (chunk extensions ignored); false for a line that is none.
bool ParseChunkSize(const std::string& line, int64_t* value) {
  const std::string size = Trimmed(line.substr(0, line.find(';')));
  if (size.empty() || size.size() > 8 ||
      size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  *value = std::stoll(size, nullptr, 16);
  return true;
}

// Reads the next chunk-size line; 0 done (state updated), or a failure status. A last chunk
// also takes the trailer, after which the next response begins.
int NextChunk(QelSocket socket, Comm_server_block* block, TunnelReadState* state, int seconds) {
  std::string line;
  int64_t value = 0;
  if (!ReadLine(socket, kMaxChunkLine, seconds, &line) || !ParseChunkSize(line, &value)) {
    return FailResponse(block, kTunnelStatusMalformed, "bad chunk size line");
  }
  if (value > kTunnelMaxChunkSize) {
    return FailResponse(block, kTunnelStatusMalformed, "chunk too large");
  }
  if (value > 0) {
    state->iRemaining = value;
    return 0;
  }
  for (int i = 0; i < kMaxTrailerLines; ++i) {
    if (!ReadLine(socket, kMaxTrailerLine, seconds, &line)) {
      return FailResponse(block, kTunnelStatusMalformed, "bad chunk trailer");
    }
    if (line.empty()) {
      state->iMode = kTunnelReadHeader;
      state->iRemaining = 0;
      return 0;
    }
  }
  return FailResponse(block, kTunnelStatusMalformed, "bad chunk trailer");
}

// A last chunk ("0", its line end and an empty trailer) that has already arrived after the body
// that was read ends its response now. Left in the socket it would pass for input to a
// readiness check, whose read would then wait for a response that is not coming (the check of
// the control socket during a file transfer, for one). Nothing is waited for.
void SwallowFinishedResponse(QelSocket socket, TunnelReadState* state) {
  if (state == nullptr || state->iMode != kTunnelReadChunk || state->iRemaining != 0) {
    return;
  }
  static constexpr char kLastChunk[] = "0\r\n\r\n";
  char peek[sizeof kLastChunk - 1];
  const ssize_t n = ::recv(static_cast<int>(socket), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
  if (n == static_cast<ssize_t>(sizeof peek) && std::memcmp(peek, kLastChunk, sizeof peek) == 0 &&
      ::recv(static_cast<int>(socket), peek, sizeof peek, MSG_DONTWAIT) ==
          static_cast<ssize_t>(sizeof peek)) {
    state->iMode = kTunnelReadHeader;
    state->iRemaining = 0;
  }
}

// The line end after a chunk's data, and with it the next chunk's size line when that has
// come too (a proxy that re-chunks a response sends many small chunks, each of which would
// otherwise cost a read of its own): one peek and one read. A last chunk taken so with its empty
// trailer ends the response. A size line that is not all there, or that the reader would refuse,
// is left to NextChunk. False for data not followed by its line end.
bool TakeChunkEnd(QelSocket socket, TunnelReadState* state, int seconds) {
  char peek[2 + kMaxChunkLine + 2 + 2];
  const ssize_t n = ::recv(static_cast<int>(socket), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
  if (n < 2) {
    uint8_t crlf[2];
    if (!ReadExact(socket, crlf, sizeof crlf, seconds) || crlf[0] != '\r' || crlf[1] != '\n') {
      return false;
    }
    SwallowFinishedResponse(socket, state);
    return true;
  }
  if (peek[0] != '\r' || peek[1] != '\n') {
    return false;
  }
  const std::string text(peek, static_cast<size_t>(n));
  const size_t end = text.find("\r\n", 2);
  int64_t value = 0;
  size_t take = 2;
  if (end != std::string::npos && ParseChunkSize(text.substr(2, end - 2), &value) &&
      value <= kTunnelMaxChunkSize) {
    if (value > 0) {
      take = end + 2;
    } else if (text.compare(end + 2, 2, "\r\n") == 0) {
      take = end + 4;
    }
  }
  uint8_t discard[sizeof peek];
  if (!ReadExact(socket, discard, take, seconds)) {
    return false;
  }
  if (take == end + 2) {
    state->iRemaining = value;
  } else if (take > 2) {
    state->iMode = kTunnelReadHeader;
    state->iRemaining = 0;
  } else {
    SwallowFinishedResponse(socket, state);
  }
  return true;
}

// Body bytes of the current response: one read of at most |size| and what remains. Without
// |wait| only what is already there is read (0 when nothing is).
int ReadBody(QelSocket socket, void* buffer, int size, int flags, TunnelReadState* state,
             Comm_server_block* block, int seconds, bool wait = true) {
  const int64_t want = state->iRemaining < size ? state->iRemaining : size;
  ssize_t n = 0;
  if (wait) {
    if (WaitSocketReady(socket, kSocketWaitRead, seconds) != 1) {
      return 0;
    }
    n = RecvRetry(socket, buffer, static_cast<size_t>(want), flags);
  } else {
    n = ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(want), flags | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return 0;
    }
    if (n < 0) {
      RecordSocketError(errno);
    }
  }
  if (n == 0) {
    return FailResponse(block, kTunnelStatusClosed, "");
  }
  if (n < 0) {
    return -1;
  }
  state->iRemaining -= n;
  if (state->iRemaining == 0) {
    if (state->iMode == kTunnelReadChunk) {
      if (!TakeChunkEnd(socket, state, seconds)) {
        return FailResponse(block, kTunnelStatusMalformed, "chunk without its line end");
      }
    } else {
      state->iMode = kTunnelReadHeader;
    }
  }
  return static_cast<int>(n);
}

// The bytes of a chunked body that are already there, up to |size|, across as many chunks as
// have come: at least one read, waited for as ReadBody waits.
int ReadChunks(QelSocket socket, void* buffer, int size, int flags, TunnelReadState* state,
               Comm_server_block* block, int seconds) {
  auto* out = static_cast<uint8_t*>(buffer);
  int total = ReadBody(socket, out, size, flags, state, block, seconds);
  while (total > 0 && total < size && state->iMode == kTunnelReadChunk &&
         state->iRemaining > 0) {
    const int n = ReadBody(socket, out + total, size - total, flags, state, block, seconds, false);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      return n;
    }
    total += n;
  }
  return total;
}

// Leaves a refused request's status and its text in the block.
void NoteRefusal(Comm_server_block* block, int code, const std::string& header) {
  block->ProxySettings.iLastProxyStatus = code;
  if (code == kBadRequest && block->bHttp10Only == 0) {
    // A front end refuses a request it cannot tie to a vault connection, as a relay that
    // spreads the keep-alive form's requests leaves them: the status line and the way out
    // (the whole header would crowd the way out from the message).
    QelFormat(block->ProxySettings.szLastProxyFailure,
              sizeof block->ProxySettings.szLastProxyFailure, QelMsg::TunnelKeepAliveRefused,
              header.substr(0, header.find("\r\n")).c_str());
    nbos_strncpy(block->szKeepAliveRefusal, block->ProxySettings.szLastProxyFailure,
                 sizeof block->szKeepAliveRefusal);
  } else if (code == kGatewayTimeout && block->ProxySettings.bUseProxy == 0) {
    // The limit of the web server that stands for the vault, not the vault's: the status line
    // and what to change. (An HTTP proxy's 504 may as well say that it found no way to the
    // vault.)
    QelFormat(block->ProxySettings.szLastProxyFailure,
              sizeof block->ProxySettings.szLastProxyFailure, QelMsg::TunnelAnswerTimedOut,
              header.substr(0, header.find("\r\n")).c_str(), block->szVaultAddress,
              static_cast<unsigned>(ntohs(block->VaultAddress.sin_port)),
              block->iTimeoutMs / 1000);
  } else {
    nbos_strncpy(block->ProxySettings.szLastProxyFailure, header.c_str(), 1024);
  }
}

int TunnelReceive(QelSocket socket, void* buffer, int size, int flags, CommSocketContext* ctx) {
  Comm_server_block* block = ctx->pBlock;
  const int seconds = Seconds(ctx);
  TunnelReadState local;
  TunnelReadState* state = StateOf(block, socket);
  if (state == nullptr) {
    state = &local;
  }
  block->ProxySettings.iLastProxyStatus = 0;
  block->ProxySettings.szLastProxyFailure[0] = '\0';
  std::vector<char> peek;  // for a header, which most reads of a chunked body do not meet
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    if (state->iMode == kTunnelReadLength && state->iRemaining > 0) {
      return ReadBody(socket, buffer, size, flags, state, block, seconds);
    }
    if (state->iMode == kTunnelReadChunk) {
      if (state->iRemaining == 0) {
        if (const int rc = NextChunk(socket, block, state, seconds); rc != 0) {
          return rc;
        }
        continue;
      }
      return ReadChunks(socket, buffer, size, flags, state, block, seconds);
    }
    state->iMode = kTunnelReadHeader;
    // The next response may not have begun yet (the end of the last one woke the caller): it
    // is waited for, not slept on.
    if (WaitSocketReady(socket, kSocketWaitRead, seconds) != 1) {
      return 0;
    }
    peek.resize(kTunnelMaxResponseHeader);
    const ssize_t n = RecvRetry(socket, peek.data(), peek.size(), MSG_PEEK);
    if (n == 0) {
      NoteDroppedConnection(block, socket);
      return FailResponse(block, kTunnelStatusClosed, "");
    }
    if (n < 0) {
      return -1;
    }
    const size_t have = static_cast<size_t>(n);
    int code = 0;
    if (ParseHTTPStatusLine(static_cast<int>(have), peek.data(), &code) == 0) {
      if (have < 13 && MayBecomeStatusLine(peek.data(), have)) {
        // The start of a status line: wait for the rest, unless the stream has ended.
        if (PeerHasEnded(socket)) {
          return FailResponse(block, kTunnelStatusClosed, "");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
          return FailResponse(block, kTunnelStatusMalformed, "incomplete status line");
        }
        std::this_thread::sleep_for(kRetrySleep);
        continue;
      }
      // Not HTTP: plain body bytes.
      const ssize_t got = RecvRetry(socket, buffer, static_cast<size_t>(size), flags);
      return got < 0 ? -1 : static_cast<int>(got);
    }
    const std::string text(peek.data(), have);
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (have >= kTunnelMaxResponseHeader) {
        return FailResponse(block, kTunnelStatusMalformed, "response header too long");
      }
      // The rest of the header is waited for only while more can come: a peek shows the same
      // bytes again once the stream has ended after them.
      if (PeerHasEnded(socket)) {
        return FailResponse(block, kTunnelStatusClosed, "");
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return FailResponse(block, kTunnelStatusMalformed, "incomplete response header");
      }
      std::this_thread::sleep_for(kRetrySleep);
      continue;
    }
    const std::string header = text.substr(0, end + 4);
    if (code != 200 && code != 100) {
      if (TellsServerConnectionEnded(code, header)) {
        NoteDroppedConnection(block, socket);
      }
      NoteRefusal(block, code, header);
      return -code;
    }
    TunnelReadState framing;
    const char* why = "";
    if (code == 200 && !ParseFraming(header, &framing, &why)) {
      return FailResponse(block, kTunnelStatusMalformed, why);
    }
    if (code == 200 && state->bCommAwaited != 0 && framing.iMode == kTunnelReadLength &&
        framing.iRemaining == 0) {
      // The vault answers "comm" only once the data connection is done, and never with
      // nothing: a web server answered for it, and holds (or has lost) the vault's reply.
      block->ProxySettings.iLastProxyStatus = kTunnelStatusMalformed;
      QelFormat(block->ProxySettings.szLastProxyFailure,
                sizeof block->ProxySettings.szLastProxyFailure, QelMsg::TunnelAnsweredBeforeVault,
                block->szVaultAddress, static_cast<unsigned>(ntohs(block->VaultAddress.sin_port)));
      return kTunnelStatusMalformed;
    }
    const bool closes = code == 200 && AnnouncesClose(header);
    if (closes && TunnelsKeepAliveToWebSide(block)) {
      // The keep-alive form names no vault connection: the front end knows it by the TCP
      // connection, which the web server before it ends after this answer. Nothing after it
      // can reach the same vault connection.
      block->ProxySettings.iLastProxyStatus = kTunnelStatusMalformed;
      QelFormat(block->ProxySettings.szLastProxyFailure,
                sizeof block->ProxySettings.szLastProxyFailure, QelMsg::TunnelKeepAliveClosed,
                block->szVaultAddress, static_cast<unsigned>(ntohs(block->VaultAddress.sin_port)));
      return kTunnelStatusMalformed;
    }
    std::vector<uint8_t> discard(header.size());
    if (!ReadExact(socket, discard.data(), discard.size(), seconds)) {
      return FailResponse(block, kTunnelStatusClosed, "");
    }
    if (code == 200) {
      *state = framing;
      state->bCloseAnnounced = closes ? 1 : 0;
      if (state->iMode == kTunnelReadHeader) {
        // No framing: the body runs to the next status line.
        if (WaitSocketReady(socket, kSocketWaitRead, seconds) != 1) {
          return 0;
        }
        const ssize_t got = RecvRetry(socket, buffer, static_cast<size_t>(size), flags);
        return got < 0 ? -1 : static_cast<int>(got);
      }
    } else if (WaitSocketReady(socket, kSocketWaitRead, seconds) != 1) {
      return -1;  // a 100 without the response that must follow
    }
  }
}

}  // namespace

bool TunnelsKeepAliveToWebSide(const Comm_server_block* block) {
  return block != nullptr && block->bHttpTunnel == 1 && block->bHttp10Only == 0 &&
         block->ProxySettings.bUseProxy == 0;
}

void AddKeepAliveHint(char* text, size_t size) {
  const size_t used = std::strlen(text);
  const bool line_end = used > 0 && text[used - 1] == '\n';
  if (line_end) {
    text[used - 1] = '\0';
  }
  nbos_strncat(text, kTunnelKeepAliveHint, size);
  if (line_end) {
    nbos_strncat(text, "\n", size);
  }
}

int AppendHeaderText(char* buffer, const char* text, size_t capacity, size_t* position) {
  size_t at = *position;
  for (size_t i = 0;; ++i) {
    if (at >= capacity) {
      return -1;
    }
    buffer[at] = text[i];
    if (text[i] == '\0') {
      *position = at;
      return 0;
    }
    ++at;
  }
}

int ParseHTTPStatusLine(int length, const char* text, int* code) {
  if (length < 13 || text == nullptr) {
    return 0;
  }
  const size_t n = static_cast<size_t>(length);
  if (!StartsWithNoCase(text, n, "HTTP/1.1 ") && !StartsWithNoCase(text, n, "HTTP/1.0 ")) {
    return 0;
  }
  size_t at = 9;
  while (at < n && text[at] == ' ') {
    ++at;
  }
  if (at + 3 > n) {
    return 0;
  }
  int value = 0;
  for (size_t i = at; i < at + 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      return 0;
    }
    value = value * 10 + (text[i] - '0');
  }
  if (code != nullptr) {
    *code = value;
  }
  return 1;
}

int ClientWrapSendBuffer(CommSocketContext* ctx, const void* body, int bodyLength, char* out,
                         size_t capacity, size_t* outLength, int kind) {
  if (ctx == nullptr || ctx->pBlock == nullptr || out == nullptr || capacity == 0) {
    return -1;
  }
  Comm_server_block* block = ctx->pBlock;
  const int number = NextRequestNumber();
  out[0] = '\0';
  const TunnelReadState& read =
      kind == kCommControlSocket ? block->ControlTunnelRead : block->DataTunnelRead;
  // A socket whose web server said it closes it after its last answer is connected anew, as
  // on an HTTP/1.0-only block.
  if (block->bHttp10Only != 0 || read.bCloseAnnounced != 0) {
    ClientCloseSocket(kind, ctx, 0);
    const int rc = ClientConnect(kind, ctx);
    if (rc != 0) {
      ClientCloseSocket(kind, ctx, 0);
      return rc > 0 ? -rc : rc;
    }
  }
  const char letter = kind == kCommControlSocket ? 'C' : 'D';
  const bool proxy = block->ProxySettings.bUseProxy != 0;
  const bool http10 = block->bHttp10Only != 0;
  // The vault's port joins its name unless it is HTTP's own: a proxy must reach the vault's
  // front end on the port of the vault definition.
  char host[300];
  if (block->usVaultPort != 0 && block->usVaultPort != 80) {
    nbos_snprintf(host, sizeof host, "%s:%u", block->szVaultAddress,
                  static_cast<unsigned>(block->usVaultPort));
  } else {
    nbos_strncpy(host, block->szVaultAddress, sizeof host);
  }
  char line[512];
  if (proxy) {
    nbos_snprintf(line, sizeof line, "POST http://%s/proxy.html?ui=%c%dXXX%d HTTP/%s\r\n", host,
                  letter, block->iClientIndex, number, http10 ? "1.0" : "1.1");
  } else if (http10) {
    nbos_snprintf(line, sizeof line, "POST /proxy.html?ui=%c%dXXX%d HTTP/1.0\r\n", letter,
                  block->iClientIndex, number);
  } else {
    nbos_strncpy(line, "POST /default.asp HTTP/1.1\r\n", sizeof line);
  }
  const size_t headerCapacity = capacity < kTunnelHeaderReserve ? capacity : kTunnelHeaderReserve;
  size_t at = 0;
  int rc = AppendHeaderText(out, line, headerCapacity, &at);
  rc |= AppendHeaderText(out, kAccept, headerCapacity, &at);
  rc |= AppendHeaderText(out, "Accept-Language: he\r\n", headerCapacity, &at);
  rc |= AppendHeaderText(out, "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 4.0)\r\n",
                         headerCapacity, &at);
  nbos_snprintf(line, sizeof line, "Content-Length: %d\r\nHost: %s\r\n", bodyLength, host);
  rc |= AppendHeaderText(out, line, headerCapacity, &at);
  // The proxy's credentials go only to an HTTP proxy, which reads them; through a CONNECT
  // tunnel they would reach the vault's side instead.
  const PROXYSETTINGS& settings = block->ProxySettings;
  if (proxy && settings.bProxyCredentials != 0 && settings.ucProxyType == kProxyTypeHttp) {
    char user[sizeof settings.szProxyUser];
    char password[sizeof settings.szProxyPassword];
    nbos_strncpy(user, settings.szProxyUser, sizeof user);
    nbos_strncpy(password, settings.szProxyPassword, sizeof password);
    char basic[kProxyBasicHeaderCapacity];
    rc |= BuildBasicAuthHeader(user, password, basic, sizeof basic);
    rc |= AppendHeaderText(out, basic, headerCapacity, &at);
    OPENSSL_cleanse(password, sizeof password);
    OPENSSL_cleanse(basic, sizeof basic);
  }
  if (!http10) {
    rc |= AppendHeaderText(out, "Connection: Keep-Alive\r\n", headerCapacity, &at);
  }
  rc |= AppendHeaderText(out, "\r\n", headerCapacity, &at);
  if (rc != 0) {
    OPENSSL_cleanse(out, headerCapacity);
    out[0] = '\0';
    return -1;
  }
  if (body != nullptr && bodyLength > 0) {
    if (at + static_cast<size_t>(bodyLength) > capacity) {
      OPENSSL_cleanse(out, at);
      return -1;
    }
    std::memcpy(out + at, body, static_cast<size_t>(bodyLength));
    at += static_cast<size_t>(bodyLength);
  }
  *outLength = at;
  return 0;
}

int SendEmptyTunnelRequest(CommSocketContext* ctx, int contentLength, int flags) {
  if (ctx == nullptr || ctx->pBlock == nullptr) {
    return -1;
  }
  char request[kTunnelHeaderReserve];
  size_t length = 0;
  if (ClientWrapSendBuffer(ctx, nullptr, contentLength, request, 1024, &length, kCommDataSocket) !=
      0) {
    return -1;
  }
  const bool ok = SendAll(ctx->pBlock->hDataSocket, reinterpret_cast<const uint8_t*>(request),
                          length, flags, Seconds(ctx));
  OPENSSL_cleanse(request, sizeof request);
  return ok ? static_cast<int>(length) : -1;
}

int ReceiveWithRetry(QelSocket socket, void* buffer, int size, int flags, int seconds) {
  if (size <= 0 || WaitSocketReady(socket, kSocketWaitRead, seconds) != 1) {
    return 0;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  ssize_t n = RecvRetry(socket, bytes, static_cast<size_t>(size), flags);
  if (n <= 0 || n == size) {
    return static_cast<int>(n);
  }
  int total = static_cast<int>(n);
  while (total < size) {
    if (WaitSocketReady(socket, kSocketWaitRead, seconds) != 1) {
      break;
    }
    n = RecvRetry(socket, bytes + total, static_cast<size_t>(size - total), flags);
    if (n <= 0) {
      break;
    }
    total += static_cast<int>(n);
  }
  return total;
}

void PeekSocketInput(QelSocket socket, int seconds) {
  if (WaitSocketReady(socket, kSocketWaitRead, seconds) != 1) {
    return;
  }
  char peek[1024];
  const ssize_t n = ::recv(static_cast<int>(socket), peek, sizeof peek - 1, MSG_PEEK);
  if (n <= 0) {
    return;
  }
  const std::string text(peek, static_cast<size_t>(n));
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos || !StartsWithNoCase(peek, text.size(), "HTTP/1.1 100 ")) {
    return;
  }
  std::vector<uint8_t> discard(end + 4);
  ReadExact(socket, discard.data(), discard.size(), 0);
}

int SelectKeepTimeout(int count, fd_set* read, fd_set* write, fd_set* except, const timeval* tv) {
  timeval copy{};
  timeval* wait = nullptr;
  if (tv != nullptr) {
    copy = *tv;
    wait = &copy;
  }
  return ::select(count, read, write, except, wait);
}

int PeekRefusal(Comm_server_block* block, QelSocket socket) {
  if (block == nullptr || StateOf(block, socket) == nullptr ||
      StateOf(block, socket)->iMode != kTunnelReadHeader) {
    return 0;
  }
  std::vector<char> peek(kTunnelMaxResponseHeader);
  const ssize_t n =
      ::recv(static_cast<int>(socket), peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT);
  int code = 0;
  if (n <= 0 || ParseHTTPStatusLine(static_cast<int>(n), peek.data(), &code) == 0 ||
      code == 100 || code == 200) {
    return 0;
  }
  const std::string text(peek.data(), static_cast<size_t>(n));
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) {
    return 0;
  }
  NoteRefusal(block, code, text.substr(0, end + 4));
  return code;
}

int PeekDataResponseStatus(Comm_server_block* block, int seconds) {
  constexpr int kSliceMs = 100;
  const QelSocket socket = block->hDataSocket;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // A refusal of the control socket's request ends the wait: the data socket's read that
    // follows tells it.
    if (block->hControlSocket != 0) {
      SettleTunnelRead(block, block->hControlSocket);
      if (PeekRefusal(block, block->hControlSocket) != 0) {
        return 0;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return 0;
    }
    pollfd p{static_cast<int>(socket), POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) < 0 && errno != EINTR) {
      return 0;
    }
    // Between slices as a plain wait: the blocking hook and a cancel.
    const int ready = WaitSocketReady(socket, kSocketWaitRead, 0);
    if (ready < 0) {
      return 0;
    }
    if (ready == 0) {
      continue;
    }
    char peek[16];
    const ssize_t n =
        ::recv(static_cast<int>(socket), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) {
      return 0;
    }
    int code = 0;
    if (ParseHTTPStatusLine(static_cast<int>(n), peek, &code) == 1) {
      return code;
    }
    if (n >= 13 || !MayBecomeStatusLine(peek, static_cast<size_t>(n)) || PeerHasEnded(socket)) {
      return 0;
    }
    std::this_thread::sleep_for(kRetrySleep);
  }
}

void ResetTunnelRead(Comm_server_block* block, int kind) {
  if (block == nullptr) {
    return;
  }
  if ((kind & kCommControlSocket) != 0) {
    block->ControlTunnelRead = {};
  }
  if ((kind & kCommDataSocket) != 0) {
    block->DataTunnelRead = {};
  }
}

int SendTunnelAware(QelSocket* socket, const void* data, int length, int flags,
                    CommSocketContext* ctx) {
  if (socket == nullptr || length < 0) {
    SetLastSocketError(kWsaEINVAL);
    return -1;
  }
  Comm_server_block* block = ctx != nullptr ? ctx->pBlock : nullptr;
  if (block == nullptr || block->bHttpTunnel == 0) {
    const ssize_t n =
        ::send(static_cast<int>(*socket), data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    if (n < 0) {
      RecordSocketError(errno);
      return -1;
    }
    return static_cast<int>(n);
  }
  if (block->bHttpTunnel != 1) {
    SetLastSocketError(kWsaEINVAL);
    return -1;
  }
  const int seconds = Seconds(ctx);
  if (ctx->bRawSend != 0) {
    return SendAll(*socket, static_cast<const uint8_t*>(data), static_cast<size_t>(length), flags,
                   seconds)
               ? length
               : -1;
  }
  int kind = 0;
  if (*socket != 0 && *socket == block->hControlSocket) {
    kind = kCommControlSocket;
  } else if (*socket != 0 && *socket == block->hDataSocket) {
    kind = kCommDataSocket;
  } else {
    SetLastSocketError(kWsaENOTSOCK);
    return -1;
  }
  CleansedBytes request(static_cast<size_t>(length) + kTunnelHeaderReserve);
  size_t requestLength = 0;
  const int rc = ClientWrapSendBuffer(ctx, data, length, reinterpret_cast<char*>(request.data()),
                                      request.size(), &requestLength, kind);
  if (rc != 0) {
    return rc;
  }
  *socket = kind == kCommControlSocket ? block->hControlSocket : block->hDataSocket;
  TunnelReadState& read =
      kind == kCommControlSocket ? block->ControlTunnelRead : block->DataTunnelRead;
  read.bCommAwaited =
      length == static_cast<int>(sizeof kMarkerCommit) &&
      std::memcmp(data, kMarkerCommit, sizeof kMarkerCommit) == 0;
  if (block->bHttp10Only != 0) {
    SetSocketNonBlockingMode(*socket, 1);
  }
  return SendAll(*socket, request.data(), requestLength, flags, seconds) ? length : -1;
}

int ReceiveTunnelAware(QelSocket socket, void* buffer, int size, int flags,
                       CommSocketContext* ctx) {
  if (size < 0) {
    SetLastSocketError(kWsaEINVAL);
    return -1;
  }
  Comm_server_block* block = ctx != nullptr ? ctx->pBlock : nullptr;
  if (block == nullptr || block->bHttpTunnel == 0) {
    const ssize_t n = ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), flags);
    if (n < 0) {
      RecordSocketError(errno);
      return -1;
    }
    return static_cast<int>(n);
  }
  if (block->bHttpTunnel != 1) {
    SetLastSocketError(kWsaEINVAL);
    return -1;
  }
  return TunnelReceive(socket, buffer, size, flags, ctx);
}

void SettleTunnelRead(Comm_server_block* block, QelSocket socket) {
  if (block != nullptr && block->bHttpTunnel == 1) {
    SwallowFinishedResponse(socket, StateOf(block, socket));
  }
}
