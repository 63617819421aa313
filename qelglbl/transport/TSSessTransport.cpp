// The message transport: raw bytes, sealed blocks, typed binary messages and NG records.
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <span>

#include "keywords/WireMessage.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"
#include "nimbrageneric/core/CNBGException.h"
#include "platform/nbos_memory.h"
#include "platform/nbos_text.h"
#include "qelglbl/transport/HttpTunnel.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessSessType.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/transport/tcputil.h"

namespace {

// Reads smaller than this go through the scratch buffer, so that an HTTP error page or header
// can be held whole.
constexpr int kScratchSize = 1024;
constexpr int kNotifyRequestCode = 249;
// How long an orderly end is watched for the reset that tells a request the peer never read:
// the reset comes one round trip after the request.
constexpr int kResetAfterEndWaitMs = 500;

void WriteText(char* errorText, size_t size, QelMsg id, ...) {
  if (errorText == nullptr || size == 0) {
    return;
  }
  va_list args;
  va_start(args, id);
  QelFormatV(errorText, size, id, args);
  va_end(args);
}

// The receive failure of |socket|: QELCM020S, unless the local tunnel ended the connection
// because it refused the vault's certificate, which then is the error, or because its TLS
// handshake with the vault failed, whose reason then follows QELCM020S.
void WriteReceiveFailure(char* errorText, size_t size, QelSocket socket, CommSocketContext* ctx,
                         int error) {
  const bool tunnelled = ctx != nullptr && ctx->pBlock != nullptr && ctx->pBlock->bLocalTunnel != 0;
  if (!tunnelled || !TakeLocalTunnelRefusal(socket, errorText, size, error)) {
    WriteText(errorText, size, QelMsg::QELCM020S, kCommReceiveFailed, error);
  }
}

// The time-out of a receive on |socket|: QELCM012S, with the reason when the local tunnel's TLS
// handshake with the vault is still waiting for the vault's first answer.
void WriteReceiveTimeout(char* errorText, size_t size, QelSocket socket, CommSocketContext* ctx) {
  const bool tunnelled = ctx != nullptr && ctx->pBlock != nullptr && ctx->pBlock->bLocalTunnel != 0;
  if (!tunnelled || !TakeLocalTunnelHandshakeSilence(socket, errorText, size)) {
    WriteText(errorText, size, QelMsg::QELCM012S);
  }
}

// Closes |socket| by the mode rule; a socket that got closed reads 0 in the caller's handle.
void CloseByMode(QelSocket* socket, CommSocketContext* ctx, int mode) {
  if (socket == nullptr || *socket == 0) {
    return;
  }
  Comm_server_block* block = ctx != nullptr ? ctx->pBlock : nullptr;
  const bool isControl = block != nullptr && *socket == block->hControlSocket;
  const bool isData = block != nullptr && *socket == block->hDataSocket;
  ClientCloseSocketBySocket(*socket, ctx, mode);
  if ((!isControl && !isData) || (isControl && block->hControlSocket == 0) ||
      (isData && block->hDataSocket == 0)) {
    *socket = 0;
  }
}

std::atomic<uint64_t> g_resetWatches{0};

// After the peer ended the connection in order before any byte of what was awaited came: true
// when a reset follows within |wait_ms|. A peer that had read everything it was sent ends in
// order and says no more; a reset after the end is drawn by bytes that came to a side already
// closed, so the peer did not read all that was sent to it.
bool ResetFollowsTheEnd(QelSocket socket, int wait_ms) {
  g_resetWatches.fetch_add(1, std::memory_order_relaxed);
  // No events asked for: only a hang-up or an error ends the wait, not the readable end.
  pollfd p{static_cast<int>(socket), 0, 0};
  if (::poll(&p, 1, wait_ms) <= 0 || (p.revents & (POLLHUP | POLLERR)) == 0) {
    return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
         (error == EPIPE || error == ECONNRESET);
}

// Writes the message, closes |socket| by |mode| and returns |result|.
int Fail(int result, QelSocket* socket, CommSocketContext* ctx, int mode, char* errorText,
         size_t size, QelMsg id, ...) {
  if (errorText != nullptr && size > 0) {
    va_list args;
    va_start(args, id);
    QelFormatV(errorText, size, id, args);
    va_end(args);
  }
  CloseByMode(socket, ctx, mode);
  return result;
}

int CurrentRequestCode(const CommSocketContext* ctx) {
  return ctx != nullptr && ctx->pBlock != nullptr ? ctx->pBlock->iCurrentRequestCode : 0;
}

int WaitSeconds() { return GetCommTimeout() / 1000; }

// A "NETFRMSG" or "NOHEADER" block that is wiped before it is freed (messages carry keys and
// proofs).
class TaggedBuffer {
 public:
  TaggedBuffer(size_t size, const char* tag)
      : size_(size), data_(static_cast<uint8_t*>(nbos_tagged_alloc(size == 0 ? 1 : size, tag))) {}
  ~TaggedBuffer() {
    if (data_ != nullptr) {
      OPENSSL_cleanse(data_, size_);
      void* p = data_;
      nbos_tagged_free(&p);
    }
  }
  TaggedBuffer(const TaggedBuffer&) = delete;
  TaggedBuffer& operator=(const TaggedBuffer&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  uint8_t* data_;
};

void CopyReason(char* errorText, size_t size, const CNBGException& e) {
  if (errorText != nullptr && size > 0) {
    nbos_strncpy(errorText, e.GetReason().c_str(), size);
  }
}

// Sends |length| bytes sealed or plain; |*sent| is what went out on the wire. A message that did
// not go out whole closes the socket (mode 1) and fails with QELCM009S naming |shortPlace|.
int SendWhole(QelSocket* socket, int length, ISymmetricSeal* seal, const void* data, int shortPlace,
              char* errorText, int* sent, CommSocketContext* ctx) {
  const int rc = seal != nullptr ? SendSealed(socket, length, seal, data, errorText, sent, ctx)
                                 : SendRaw(socket, length, data, errorText, sent, ctx);
  if (rc != 0) {
    return rc;
  }
  if (*sent < length) {
    return Fail(kCommSendFailed, socket, ctx, 1, errorText, kQelErrorTextSize, QelMsg::QELCM009S,
                shortPlace, 0);
  }
  return 0;
}

}  // namespace

// Whether the socket of |ctx| carries the protocol itself (no HTTP tunnel between): its sends
// and receives then ask not to wait (MSG_DONTWAIT) and the socket stays in the blocking mode it
// has between requests, so that an exchange does not switch the mode back and forth.
bool IsPlainSocket(const CommSocketContext* ctx) {
  return ctx == nullptr || ctx->pBlock == nullptr || ctx->pBlock->bHttpTunnel == 0;
}

namespace {

// Whether this thread sent on a plain socket and has received nothing since: the first read of
// the answer then waits first, since the vault cannot have answered yet, and the reads after
// it try the socket first, since the rest of an answer mostly came with its start.
thread_local bool t_answerAwaited = false;

// Whether a ControlReplyEndsDataWait lives on this thread.
thread_local bool t_controlEndsDataWait = false;

constexpr int kControlCheckMs = 100;
// How soon a data socket that holds only the start of a last chunk is looked at again: the rest
// of it, and the next response behind it, come at once.
constexpr int kLastChunkCheckMs = 5;
constexpr int kControlReplyBegan = 2;
constexpr int kControlRefused = 3;
// How long the data socket is still waited for once the reply has begun on the control socket:
// a proxy may pass the vault's last bytes of the data connection on after its reply.
constexpr int kDataAfterReplySeconds = 2;

// Whether a response has begun on the control socket of |block| (or the socket has ended): an
// end of the last response that already came is taken off first.
bool ControlReplyBegan(Comm_server_block* block) {
  SettleTunnelRead(block, block->hControlSocket);
  char peek[5];
  const ssize_t n = ::recv(static_cast<int>(block->hControlSocket), peek, sizeof peek,
                           MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n == static_cast<ssize_t>(sizeof peek) && std::memcmp(peek, "HTTP/", 5) == 0);
}

// Whether a response with a status other than 100 and 200 has come whole on the control socket
// of |block| while nothing of an earlier response is left to read there: the web server before
// the front end refused the control socket's request (a 400 to a marker it passed on a
// connection of its own), and nothing on the data socket can answer any more. Its status and
// text are left in the block; the response stays for the control socket's own read.
bool ControlRefused(Comm_server_block* block) {
  SettleTunnelRead(block, block->hControlSocket);
  return PeekRefusal(block, block->hControlSocket) != 0;
}

// Whether all that waits on the data socket of |block| is (the start of) the last chunk of the
// chunked response whose body was read: the front end writes it after the body, so it may come
// after the reader took the body and went on. It is no input of the next response.
bool DataHoldsOnlyLastChunk(Comm_server_block* block) {
  const TunnelReadState& state = block->DataTunnelRead;
  if (state.iMode != kTunnelReadChunk || state.iRemaining != 0) {
    return false;
  }
  static constexpr char kLastChunk[] = "0\r\n\r\n";
  char peek[sizeof kLastChunk];  // a byte beyond the last chunk is input
  const ssize_t n =
      ::recv(static_cast<int>(block->hDataSocket), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 && n < static_cast<ssize_t>(sizeof peek) &&
         std::memcmp(peek, kLastChunk, static_cast<size_t>(n)) == 0;
}

// WaitSocketReady for input on |handle|; on the data socket of a tunnelling block under
// ControlReplyEndsDataWait also kControlReplyBegan once the vault's reply has begun on the
// control socket and the data socket has had nothing for kDataAfterReplySeconds since. The
// last chunk of the data socket's previous response is no input: taken as input, it would send
// the read on to wait for a next response on the data socket alone.
int WaitForInput(QelSocket handle, const CommSocketContext* ctx, int seconds) {
  Comm_server_block* block = ctx != nullptr ? ctx->pBlock : nullptr;
  if (block == nullptr || block->bHttpTunnel != 1 || handle != block->hDataSocket ||
      block->hControlSocket == 0) {
    return WaitSocketReady(handle, kSocketWaitRead, seconds);
  }
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
  bool reply_began = false;
  // A socket that holds what tells nothing yet (the start of a last chunk; on the control
  // socket, bytes that do not show a reply yet) sits out the next slice: its readiness would
  // end every poll at once.
  bool watch_data = true;
  bool watch_control = true;
  for (;;) {
    SettleTunnelRead(block, handle);
    // A last chunk that kept the data socket out of the last slice is taken once it is whole:
    // what comes after it is the answer, which the next slice must not sleep through.
    if (!watch_data && !DataHoldsOnlyLastChunk(block)) {
      watch_data = true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd both[2] = {
        {watch_data ? static_cast<int>(handle) : -1, POLLIN, 0},
        {watch_control && !reply_began ? static_cast<int>(block->hControlSocket) : -1, POLLIN, 0}};
    const int64_t slice = watch_data ? kControlCheckMs : kLastChunkCheckMs;
    const int n = ::poll(both, 2, left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, slice)));
    watch_data = true;
    watch_control = true;
    if (n > 0 && both[0].revents != 0) {
      if (!DataHoldsOnlyLastChunk(block)) {
        return WaitSocketReady(handle, kSocketWaitRead, 0);
      }
      watch_data = false;
    }
    if (n > 0 && both[1].revents != 0) {
      if (ControlRefused(block)) {
        return kControlRefused;
      }
      if (!t_controlEndsDataWait) {
        // Outside a logon a reply on the control socket does not end the data socket's wait.
        watch_control = false;
      } else if (ControlReplyBegan(block)) {
        reply_began = true;
        deadline = std::min(deadline, Clock::now() + std::chrono::seconds(kDataAfterReplySeconds));
      } else {
        watch_control = false;
      }
    }
    // Between slices as WaitSocketReady: the blocking hook and a cancel.
    if (const int ready = WaitSocketReady(handle, kSocketWaitRead, 0);
        ready < 0 || (ready > 0 && !DataHoldsOnlyLastChunk(block))) {
      return ready;
    }
    if (left <= 0 || Clock::now() >= deadline) {
      return reply_began ? kControlReplyBegan : 0;
    }
  }
}

}  // namespace

ControlReplyEndsDataWait::ControlReplyEndsDataWait() : outer_(t_controlEndsDataWait) {
  t_controlEndsDataWait = true;
}

ControlReplyEndsDataWait::~ControlReplyEndsDataWait() { t_controlEndsDataWait = outer_; }

namespace {

int ReceiveMaybeSealed(QelSocket socket, int length, ISymmetricSeal* seal, int errorLength,
                       void* dest, char* errorText, int* received, CommSocketContext* ctx) {
  if (seal != nullptr) {
    return ReceiveSealed(socket, length, seal, errorLength, dest, errorText, received, ctx);
  }
  return ReceiveRaw(socket, length, errorLength, dest, errorText, received, ctx);
}

}  // namespace

int SendRaw(QelSocket* socket, int length, const void* data, char* errorText, int* sent,
            CommSocketContext* ctx) {
  const size_t textSize = kQelErrorTextSize;
  int dummy = 0;
  int& total = sent != nullptr ? *sent : dummy;
  total = 0;
  SetCommErrorCode(0);
  if (socket == nullptr || *socket == 0) {
    SetLastSocketError(kWsaENOTSOCK);
    WriteText(errorText, textSize, QelMsg::QELCM009S, kCommSendFailed, kWsaENOTSOCK);
    return kWsaENOTSOCK;
  }
  const int seconds = WaitSeconds();
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const bool plain = IsPlainSocket(ctx);
  // A plain socket is tried first and waited for only when it is full.
  bool wait_first = !plain;
  int result = 0;
  while (total < length) {
    if (!plain) {
      const int rc = SetSocketBlocking(*socket, 0, errorText);
      if (rc != 0) {
        CloseByMode(socket, ctx, 0);
        return rc;
      }
    }
    const int ready = wait_first ? WaitSocketReady(*socket, kSocketWaitWrite, seconds) : 1;
    wait_first = true;
    if (ready <= 0) {
      const int e = ready == 0 ? 0 : GetLastSocketError();
      const bool cancelled = e == kWsaEINTR && IsOperationCancelled() != 0;
      if (ready == 0 || (e == kWsaEINTR && !cancelled) || e == kWsaETIMEDOUT) {
        WriteText(errorText, textSize, QelMsg::QELCM012S);
        CloseByMode(socket, ctx, 0);
        SetCommErrorCode(kCommTimeout);
        return kCommTimeout;
      }
      if (cancelled) {
        return Fail(kCommCancelled, socket, ctx, 1, errorText, textSize, QelMsg::QELCM042S);
      }
      return Fail(kDiagSendRawSelect, socket, ctx, 0, errorText, textSize, QelMsg::QELCM009S,
                  kDiagSendRawSelect, e);
    }
    const int n =
        SendTunnelAware(socket, bytes + total, length - total, plain ? MSG_DONTWAIT : 0, ctx);
    if (n < 0) {
      const int e = GetLastSocketError();
      if (e == kWsaEWOULDBLOCK) {
        continue;  // the buffer filled between the wait and the send: wait again
      }
      const int shown = n == -1 ? 0 : n;
      if (n == -1 && e == kWsaETIMEDOUT) {
        WriteText(errorText, textSize, QelMsg::QELCM012S);
      } else if (e == kWsaEINTR && IsOperationCancelled() != 0) {
        WriteText(errorText, textSize, QelMsg::QELCM042S);
      } else if (e == kWsaEINTR || e == kWsaETIMEDOUT || e == kWsaECONNABORTED) {
        WriteText(errorText, textSize, QelMsg::QELCM012S);
      } else {
        WriteText(errorText, textSize, QelMsg::QELCM009S, shown != 0 ? shown : kCommSendFailed, e);
        CloseByMode(socket, ctx, 0);
      }
      result = e;
      break;
    }
    total += n;
    CancelBlockingCall();
  }
  t_answerAwaited = plain && result == 0;
  if (result == 0 && *socket != 0 && !plain) {
    const int rc = SetSocketBlocking(*socket, 1, errorText);
    if (rc != 0) {
      CloseByMode(socket, ctx, 0);
      return rc;
    }
  }
  if (result == kCommTimeout) {
    SetCommErrorCode(kCommTimeout);
  }
  return result;
}

uint64_t ResetWatchesTaken() { return g_resetWatches.load(std::memory_order_relaxed); }

int ReceiveRaw(QelSocket socket, int length, int errorLength, void* dest, char* errorText,
               int* received, CommSocketContext* ctx) {
  const size_t textSize = errorLength > 0 ? static_cast<size_t>(errorLength) : 0;
  int dummy = 0;
  int& total = received != nullptr ? *received : dummy;
  total = 0;
  SetCommErrorCode(0);
  const bool partial = length <= 0;
  const int wanted = length < 0 ? -length : length;
  if (wanted == 0) {
    return 0;
  }
  QelSocket handle = socket;
  if (handle == 0 || dest == nullptr) {
    SetLastSocketError(handle == 0 ? kWsaENOTSOCK : kWsaEFAULT);
    WriteText(errorText, textSize, QelMsg::QELCM020S, kCommReceiveFailed, GetLastSocketError());
    return kCommReceiveFailed;
  }
  uint8_t scratch[kScratchSize];
  const bool useScratch = wanted < kScratchSize;
  uint8_t* target = useScratch ? scratch : static_cast<uint8_t*>(dest);
  const int seconds = WaitSeconds();
  const bool plain = IsPlainSocket(ctx);
  // A plain socket is read first and waited for only when nothing has come yet.
  bool wait_first = !plain || t_answerAwaited;
  int result = 0;

  while (true) {
    int rc = 0;
    if (!plain) {
      rc = SetSocketBlocking(handle, 0, errorText);
      if (rc != 0) {
        CloseByMode(&handle, ctx, 0);
        result = rc;
        break;
      }
    }
    const int ready = wait_first ? WaitForInput(handle, ctx, seconds) : 1;
    wait_first = true;
    if (ready == kControlRefused) {
      // The web server refused the control socket's request while the data exchange waited:
      // its status (and, for the keep-alive form, the way out) is the failure, now. The control
      // socket's read that follows meets the same refusal.
      char reason[kScratchSize + 1] = "";
      nbos_strncpy(reason, ctx->pBlock->ProxySettings.szLastProxyFailure, sizeof reason);
      if (textSize > 0) {
        nbos_snprintf(errorText, textSize, QelMessageText(QelMsg::QELCM087E), useScratch ? 1 : 2,
                      reason);
      }
      result = ctx->pBlock->ProxySettings.iLastProxyStatus > 0
                   ? ctx->pBlock->ProxySettings.iLastProxyStatus
                   : kCommReceiveFailed;
      CloseByMode(&handle, ctx, 0);
      break;
    }
    if (ready == kControlReplyBegan) {
      // The vault answered on the control socket: this connection brings nothing more.
      WriteReceiveFailure(errorText, textSize, handle, ctx, 0);
      CloseByMode(&handle, ctx, 0);
      result = kCommReceiveFailed;
      break;
    }
    if (ready <= 0) {
      const int e = ready == 0 ? 0 : GetLastSocketError();
      const bool cancelled = e == kWsaEINTR && IsOperationCancelled() != 0;
      if (ready == 0 || e == kWsaETIMEDOUT || (e == kWsaEINTR && !cancelled)) {
        WriteReceiveTimeout(errorText, textSize, handle, ctx);
        CloseByMode(&handle, ctx, 0);
        result = kCommTimeout;
      } else if (cancelled) {
        WriteText(errorText, textSize, QelMsg::QELCM042S);
        CloseByMode(&handle, ctx, 1);
        result = kCommCancelled;
      } else {
        WriteReceiveFailure(errorText, textSize, handle, ctx, e);
        CloseByMode(&handle, ctx, 0);
        if (e == kWsaECONNRESET) {
          SetCommErrorCode(kCommConnectionReset);
        }
        result = kCommReceiveFailed;
      }
      break;
    }
    SetLastSocketError(0);
    const int n =
        ReceiveTunnelAware(handle, target + total, wanted - total, plain ? MSG_DONTWAIT : 0, ctx);
    if (n > 0) {
      t_answerAwaited = false;
      total += n;
      if (partial || total >= wanted) {
        rc = plain ? 0 : SetSocketBlocking(handle, 1, errorText);
        if (rc != 0) {
          CloseByMode(&handle, ctx, 0);
          result = rc;
        }
        break;
      }
      continue;
    }
    if (n < -1) {
      // The tunnel answered with an HTTP error status, or its response broke: the reason is
      // the response header (or the tunnel's own text) that it left in the block.
      char reason[kScratchSize + 1] = "";
      if (ctx != nullptr && ctx->pBlock != nullptr) {
        nbos_strncpy(reason, ctx->pBlock->ProxySettings.szLastProxyFailure, sizeof reason);
      }
      if (textSize > 0) {
        nbos_snprintf(errorText, textSize, QelMessageText(QelMsg::QELCM087E), useScratch ? 1 : 2,
                      reason);
      }
      CloseByMode(&handle, ctx, 0);
      result = -n;
      break;
    }
    const int e = GetLastSocketError();
    if (n == -1 && e == kWsaEWOULDBLOCK) {
      continue;  // a wake-up without data
    }
    const bool cancelled = e == kWsaEINTR && IsOperationCancelled() != 0;
    if (e == kWsaETIMEDOUT || (e == kWsaEINTR && !cancelled)) {
      WriteReceiveTimeout(errorText, textSize, handle, ctx);
      CloseByMode(&handle, ctx, 0);
      result = kCommTimeout;
    } else if (cancelled) {
      WriteText(errorText, textSize, QelMsg::QELCM042S);
      CloseByMode(&handle, ctx, 1);
      result = kCommCancelled;
    } else {
      if (CurrentRequestCode(ctx) == kNotifyRequestCode) {
        LogCMLT("TSSessTcputil", __LINE__,
                "Bytes_received<=0, probabely due to unlock/logoff/relogon. SyncWithSession is "
                "needed.");
      }
      WriteReceiveFailure(errorText, textSize, handle, ctx, e);
      // An orderly end before anything came, followed by the reset that the request drew: the
      // peer's side was gone when the request came. Watched only where the caller asks: the
      // end of a logon's data connection after a refusal, say, is the vault's word, and its
      // final reply follows on the control socket at once.
      const bool closed_unread = n == 0 && total == 0 && ctx != nullptr &&
                                 ctx->bWatchResetAfterEnd != 0 &&
                                 ResetFollowsTheEnd(handle, kResetAfterEndWaitMs);
      CloseByMode(&handle, ctx, 0);
      if (e == kWsaECONNRESET) {
        SetCommErrorCode(kCommConnectionReset);
      } else if (closed_unread) {
        SetCommErrorCode(kCommClosedUnread);
      }
      result = kCommReceiveFailed;
    }
    break;
  }
  if (useScratch && total > 0) {
    std::memcpy(dest, scratch, static_cast<size_t>(total));
    OPENSSL_cleanse(scratch, static_cast<size_t>(total));
  }
  if (result == kCommTimeout) {
    SetCommErrorCode(kCommTimeout);
  }
  return result;
}

int SendSealed(QelSocket* socket, int plainLength, ISymmetricSeal* seal, const void* data,
               char* errorText, int* sent, CommSocketContext* ctx) {
  const size_t textSize = kQelErrorTextSize;
  if (sent != nullptr) {
    *sent = 0;
  }
  if (seal == nullptr || plainLength < 0 || (data == nullptr && plainLength > 0)) {
    WriteText(errorText, textSize, QelMsg::QELCM033E, -1);
    return kCommSendFailed;
  }
  const uint64_t sealedSize = seal->GetSealedSize(static_cast<uint64_t>(plainLength));
  TaggedBuffer buffer(sealedSize, "NOHEADER");
  if (buffer.data() == nullptr || sealedSize > static_cast<uint64_t>(INT32_MAX)) {
    return Fail(kCommSendFailed, socket, ctx, 1, errorText, textSize, QelMsg::QELCM009S,
                kDiagSendSealedNoMemory, 0);
  }
  uint32_t written = 0;
  const int rc =
      seal->Seal(static_cast<uint32_t>(plainLength), static_cast<const unsigned char*>(data),
                 static_cast<uint32_t>(sealedSize), &written, buffer.data());
  if (rc != 0) {
    WriteText(errorText, textSize, QelMsg::QELCM033E, rc);
    return kCommSendFailed;
  }
  return SendRaw(socket, static_cast<int>(written), buffer.data(), errorText, sent, ctx);
}

int ReceiveSealed(QelSocket socket, int plainLength, ISymmetricSeal* seal, int errorLength,
                  void* dest, char* errorText, int* received, CommSocketContext* ctx) {
  const size_t textSize = errorLength > 0 ? static_cast<size_t>(errorLength) : 0;
  if (received != nullptr) {
    *received = 0;
  }
  QelSocket handle = socket;
  if (seal == nullptr || (dest == nullptr && plainLength != 0)) {
    WriteText(errorText, textSize, QelMsg::QELCM027S, -1, 4);
    return -1;
  }
  const uint32_t wanted = plainLength < 0
                              ? static_cast<uint32_t>(-static_cast<int64_t>(plainLength))
                              : static_cast<uint32_t>(plainLength);
  const uint64_t sealedSize = seal->GetSealedSize(wanted);
  TaggedBuffer sealed(sealedSize, "NOHEADER");
  const uint64_t maxPlain = seal->GetMaxUnsealedSize(sealedSize);
  TaggedBuffer plain(std::max<uint64_t>(maxPlain, wanted), "NOHEADER");
  if (sealed.data() == nullptr || plain.data() == nullptr ||
      sealedSize > static_cast<uint64_t>(INT32_MAX)) {
    return Fail(kCommReceiveFailed, &handle, ctx, 1, errorText, textSize, QelMsg::QELCM023S);
  }
  const int asked = plainLength < 0 ? -static_cast<int>(sealedSize) : static_cast<int>(sealedSize);
  int got = 0;
  int rc = ReceiveRaw(handle, asked, errorLength, sealed.data(), errorText, &got, ctx);
  if (rc != 0) {
    return rc;
  }
  uint32_t plainLen = 0;
  rc = seal->Unseal(static_cast<uint32_t>(got), sealed.data(), static_cast<uint32_t>(plain.size()),
                    &plainLen, plain.data());
  if (rc == 0 && plainLen > wanted) {
    rc = TSCRYPTO_E_BUFFER_TOO_SMALL;  // a longer message than the caller has room for
  }
  if (rc != 0) {
    if (CurrentRequestCode(ctx) == kNotifyRequestCode) {
      LogCMLT("TSSessTcputil", __LINE__, "tscrypto_symunseal_message failed Rc=%d.", rc);
      CloseByMode(&handle, ctx, 0);
    } else {
      CloseByMode(&handle, ctx, 1);
    }
    WriteText(errorText, textSize, QelMsg::QELCM027S, rc, 4);
    return -1;
  }
  if (plainLength > 0 && plainLen != wanted) {
    return Fail(-1, &handle, ctx, 1, errorText, textSize, QelMsg::QELCM011S, -1);
  }
  if (plainLen > 0) {
    std::memcpy(dest, plain.data(), plainLen);
  }
  if (received != nullptr) {
    *received = static_cast<int>(plainLen);
  }
  return 0;
}

int SendWireMessage(QelSocket* socket, int type, const BINVERSIONINFO* peerVersion, int count,
                    ISymmetricSeal* seal, const void* structure, size_t structureSize,
                    char* errorText, int* structSize, CommSocketContext* ctx) {
  const size_t textSize = kQelErrorTextSize;
  if (structSize != nullptr) {
    *structSize = 0;
  }
  const std::span<const uint8_t> source(static_cast<const uint8_t*>(structure),
                                        structure != nullptr ? structureSize : 0);
  if (type == 0) {
    if (count < 0 || static_cast<size_t>(count) > source.size()) {
      return Fail(kWireErrNoRoom, socket, ctx, 1, errorText, textSize, QelMsg::QELCM034E,
                  kWireErrNoRoom);
    }
    int sent = 0;
    const int rc =
        SendWhole(socket, count, seal, source.data(), kDiagSendWireShort, errorText, &sent, ctx);
    if (rc != 0) {
      return rc;
    }
    if (structSize != nullptr) {
      *structSize = count;
    }
    return 0;
  }
  const WireMessageDescriptor* descriptor = nullptr;
  int rc = FindWireMessageDescriptor(type, peerVersion, &descriptor);
  if (rc != 0) {
    WriteText(errorText, textSize, QelMsg::QELCM036E, rc);
    return rc;
  }
  size_t readSize = 0;
  size_t wireSize = 0;
  rc = GetWireMessagePackSizes(descriptor, source, static_cast<uint32_t>(count), &readSize,
                               &wireSize);
  if (rc != 0) {
    return Fail(rc, socket, ctx, 1, errorText, textSize, QelMsg::QELCM034E, rc);
  }
  TaggedBuffer wire(wireSize, "NETFRMSG");
  if (wire.data() == nullptr || wireSize > static_cast<size_t>(INT32_MAX)) {
    return Fail(kCommSendFailed, socket, ctx, 1, errorText, textSize, QelMsg::QELCM009S,
                kDiagSendWireNoMemory, 0);
  }
  size_t written = 0;
  rc = PackWireMessage(descriptor, source, static_cast<uint32_t>(count),
                       std::span<uint8_t>(wire.data(), wireSize), &readSize, &written);
  if (rc != 0) {
    return Fail(rc, socket, ctx, 1, errorText, textSize, QelMsg::QELCM036E, rc);
  }
  int sent = 0;
  rc = SendWhole(socket, static_cast<int>(written), seal, wire.data(), kDiagSendWireShort,
                 errorText, &sent, ctx);
  if (rc != 0) {
    return rc;
  }
  if (structSize != nullptr) {
    *structSize = static_cast<int>(readSize);
  }
  return 0;
}

int ReceiveWireMessage(QelSocket socket, int type, const BINVERSIONINFO* peerVersion, int count,
                       ISymmetricSeal* seal, int errorLength, void* structure, size_t structureSize,
                       char* errorText, int* structSize, CommSocketContext* ctx) {
  const size_t textSize = errorLength > 0 ? static_cast<size_t>(errorLength) : 0;
  if (structSize != nullptr) {
    *structSize = 0;
  }
  QelSocket handle = socket;
  const std::span<uint8_t> target(static_cast<uint8_t*>(structure),
                                  structure != nullptr ? structureSize : 0);
  if (type == 0) {
    if (count < 0 || static_cast<size_t>(count) > target.size()) {
      return Fail(kWireErrNoRoom, &handle, ctx, 1, errorText, textSize, QelMsg::QELCM035E,
                  kWireErrNoRoom);
    }
    int got = 0;
    const int rc =
        ReceiveMaybeSealed(handle, count, seal, errorLength, target.data(), errorText, &got, ctx);
    if (structSize != nullptr) {
      *structSize = got;
    }
    return rc;
  }
  const WireMessageDescriptor* descriptor = nullptr;
  int rc = FindWireMessageDescriptor(type, peerVersion, &descriptor);
  if (rc != 0) {
    WriteText(errorText, textSize, QelMsg::QELCM035E, rc);
    return rc;
  }
  size_t wireSize = 0;
  size_t flatSize = 0;
  rc =
      GetWireMessageUnpackSizes(descriptor, {}, static_cast<uint32_t>(count), &wireSize, &flatSize);
  if (rc != 0) {
    return Fail(rc, &handle, ctx, 1, errorText, textSize, QelMsg::QELCM034E, rc);
  }
  TaggedBuffer wire(wireSize, "NETFRMSG");
  if (wire.data() == nullptr || wireSize > static_cast<size_t>(INT32_MAX)) {
    return Fail(kCommNoMemory, &handle, ctx, 1, errorText, textSize, QelMsg::QELCM008S, 0);
  }
  int got = 0;
  rc = ReceiveMaybeSealed(handle, static_cast<int>(wireSize), seal, errorLength, wire.data(),
                          errorText, &got, ctx);
  if (rc != 0) {
    return rc;
  }
  if (static_cast<size_t>(got) < wireSize) {
    return Fail(-1, &handle, ctx, 1, errorText, textSize, QelMsg::QELCM035E, 0);
  }
  size_t used = 0;
  size_t written = 0;
  rc = UnpackWireMessage(descriptor, std::span<const uint8_t>(wire.data(), wireSize),
                         static_cast<uint32_t>(count), target, &used, &written);
  if (rc != 0) {
    return Fail(rc, &handle, ctx, 1, errorText, textSize, QelMsg::QELCM035E, rc);
  }
  if (structSize != nullptr) {
    *structSize = static_cast<int>(written);
  }
  return 0;
}

int SendNGRecord(QelSocket* socket, NBVOutputRecordBase* record, const BINVERSIONINFO* peerVersion,
                 ISymmetricSeal* seal, char* errorText, int* sent, CommSocketContext* ctx) {
  const size_t textSize = kQelErrorTextSize;
  if (sent != nullptr) {
    *sent = 0;
  }
  if (record == nullptr) {
    return Fail(-1, socket, ctx, 1, errorText, textSize, QelMsg::QELCM034E, 0);
  }
  try {
    const uint64_t size = record->Serialize(peerVersion, {}, /*omit_header=*/true);
    if (size == 0 || size > static_cast<uint64_t>(INT32_MAX)) {
      return Fail(-1, socket, ctx, 1, errorText, textSize, QelMsg::QELCM034E, 0);
    }
    TaggedBuffer buffer(size, "NETFRMSG");
    if (buffer.data() == nullptr) {
      return Fail(kCommSendFailed, socket, ctx, 1, errorText, textSize, QelMsg::QELCM009S,
                  kDiagSendRecordNoMemory, 0);
    }
    const uint64_t written = record->Serialize(peerVersion, std::span<uint8_t>(buffer.data(), size),
                                               /*omit_header=*/true);
    if (written == 0 || written > size) {
      return Fail(-1, socket, ctx, 1, errorText, textSize, QelMsg::QELCM036E, 0);
    }
    int out = 0;
    const int rc = SendWhole(socket, static_cast<int>(written), seal, buffer.data(),
                             kDiagSendRecordShort, errorText, &out, ctx);
    if (rc != 0) {
      return rc;
    }
    if (sent != nullptr) {
      *sent = out;
    }
    return 0;
  } catch (const CNBGException& e) {
    CopyReason(errorText, textSize, e);
    CloseByMode(socket, ctx, 1);
    return -1;
  }
}

int ReceiveNGRecord(QelSocket* socket, NBVOutputRecordBase* record,
                    const BINVERSIONINFO* peerVersion, ISymmetricSeal* seal, int errorLength,
                    char* errorText, CommSocketContext* ctx) {
  const size_t textSize = errorLength > 0 ? static_cast<size_t>(errorLength) : 0;
  if (record == nullptr || socket == nullptr) {
    return Fail(-1, socket, ctx, 1, errorText, textSize, QelMsg::QELCM034E, 0);
  }
  try {
    const uint64_t size = record->Deserialize(peerVersion, {}, /*omit_header=*/true);
    if (size == 0 || size > static_cast<uint64_t>(INT32_MAX)) {
      return Fail(-1, socket, ctx, 1, errorText, textSize, QelMsg::QELCM034E, 0);
    }
    TaggedBuffer buffer(size, "NETFRMSG");
    if (buffer.data() == nullptr) {
      return Fail(-1, socket, ctx, 1, errorText, textSize, QelMsg::QELCM008S, 0);
    }
    int got = 0;
    const int rc = ReceiveMaybeSealed(*socket, static_cast<int>(size), seal, errorLength,
                                      buffer.data(), errorText, &got, ctx);
    if (rc != 0) {
      return rc;
    }
    if (static_cast<uint64_t>(got) < size) {
      return Fail(-1, socket, ctx, 1, errorText, textSize, QelMsg::QELCM035E, 0);
    }
    const uint64_t taken = record->Deserialize(
        peerVersion, std::span<const uint8_t>(buffer.data(), size), /*omit_header=*/true);
    if (taken == 0) {
      return Fail(-1, socket, ctx, 1, errorText, textSize, QelMsg::QELCM035E, 0);
    }
    return 0;
  } catch (const CNBGException& e) {
    CopyReason(errorText, textSize, e);
    CloseByMode(socket, ctx, 1);
    return -1;
  }
}
