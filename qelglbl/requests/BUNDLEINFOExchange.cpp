// The request frame exchange of a bundle: connect, pack and seal the request list, send it,
// wait out the vault's still-working replies, run the reply callback on the data connection
// when the vault opens it, and read the final reply.
//
// The frame on the control socket: message 86 (plain: the sender's user index, or -3 first for
// a routing client), then message 87 (the request list header) sealed, then the packed message
// 90 elements sealed together as one block; a logon puts its session key block in front. Every
// answer starts with a sealed message 87: code 318 (still working; status value and client
// index), 316 (open the data connection) or 304 (done). After a 304 header follow L - T - 153
// sealed bytes (the body) and T plain bytes (the tail), L and T being the header's total and
// tail lengths.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto/OsslPtr.h"
#include "keywords/WireMessage.h"
#include "nimbrageneric/core/CNBGException.h"
#include "platform/nbos_text.h"
#include "qelglbl/requests/BUNDLEINFO.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/HttpTunnel.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/transport/tcputil.h"
#include "qelglbl/requests/uxrsProcessEndBlock.h"
#include "qelglbl/requests/uxrsserv.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMultiplatMarker = -3;
// How often the first request of a new vault connection goes again on a new connection after a
// web server's 502 (each time it passed the request on a server connection the front end was
// closing, which haproxy with http-reuse always may pick again under load).
constexpr int kBadGatewayResends = 3;
// How often the frame of the keep-alive form goes again on a new connection after the front end
// refused it.
constexpr int kRefusalResends = 3;
// The status with which the vault's web front end refuses a request it cannot tie to a vault
// connection.
constexpr int kRefusedByFrontEnd = 400;
constexpr int32_t kDataConnectionFlag = static_cast<int32_t>(0x80000000u);
constexpr BINVERSIONINFO kVersion1_60 = {1, 60, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr int kCloseAlways = 0;
constexpr int kCloseIfTunnelling = 1;
constexpr int kCloseIfHttp10 = 2;
constexpr int kBusyGiveUpCode = 99999;
constexpr int kBadGateway = 502;
constexpr int kDefaultNotificationWaitSeconds = 30;
constexpr auto kAutoLogoffWindow = std::chrono::seconds(2);
constexpr int kShortReadableWaitSeconds = 2;
constexpr int kLongReadableWaitSeconds = 15;
constexpr int kKeyBlockInLogonState = 3;
constexpr size_t kFrameValueSize = 4;
constexpr int kElementRunsPastList = 502;

// Bytes whose growth leaves the new ones unset: a reply's buffers are written whole by the
// socket or the unseal right after they grow, so zeroing them first would be work thrown away.
template <typename T>
struct UnsetOnGrowth : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetOnGrowth<U>;
  };
  UnsetOnGrowth() = default;
  template <typename U>
  explicit UnsetOnGrowth(const UnsetOnGrowth<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ReplyBytes = std::vector<uint8_t, UnsetOnGrowth<uint8_t>>;

// Wipes the whole room of a buffer that held a reply's plaintext when it goes, past its size
// too: the unseal writes into room of the largest plaintext and the body is cut down after.
template <typename Bytes>
class WipeRoomOnExit {
 public:
  explicit WipeRoomOnExit(Bytes& bytes) : bytes_(bytes) {}
  WipeRoomOnExit(const WipeRoomOnExit&) = delete;
  WipeRoomOnExit& operator=(const WipeRoomOnExit&) = delete;
  ~WipeRoomOnExit() {
    if (bytes_.capacity() != 0) {
      OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
    }
  }

 private:
  Bytes& bytes_;
};

// The block's maximum reply size; 0 stands for the default.
uint32_t MaxReplySizeOf(const Comm_server_block* block) {
  return block->uMaxReplySize != 0 ? block->uMaxReplySize : kDefaultMaxReplySize;
}

bool IsUnknownVersion(const BINVERSIONINFO& v) {
  return v.major == 0 && v.minor == 0 && v.build == 0 && v.revision == 0;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

int SetNoDelay(QelSocket socket, int on, char* errorText) {
  const int value = on;
  if (::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) !=
      0) {
    QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM004S, RecordSocketError(errno));
    return kCommOptionFailed;
  }
  return 0;
}

// Packs the 4-byte host-order value of message 86.
int PackFrameValue(const WireMessageDescriptor* d86, int32_t value, uint8_t* out) {
  size_t read = 0;
  size_t written = 0;
  return PackWireMessage(d86, WireAsBytes(value), 0, {out, kFrameValueSize}, &read, &written);
}

// One exchange's state: the block, its socket context and what the steps share.
class FrameExchange {
 public:
  FrameExchange(BUNDLEINFO& bundle, Comm_server_block* block, void* owner)
      : bundle_(bundle), block_(block), owner_(owner), error_(block->szErrorText) {}

  int Run(int* code, char* userNameBuffer, const SessionKeyBlockRequest* keyBlock,
          NBVOutputRecordBase* target);

 private:
  int Prepare();
  int SendFrame(char* userNameBuffer, const SessionKeyBlockRequest* keyBlock);
  int StatusLoop(bool endBlockPhase, WireRequestHeader& header);
  int ReplyCallbackPhase(const WireRequestHeader& header);
  void GiveTheRefusalToTheFailedEntry();
  int ReadReply(const WireRequestHeader& header, int* code, char* userNameBuffer,
                NBVOutputRecordBase* target);
  int ReceiveGrowing(size_t length, ReplyBytes& out);
  int SendFramed(const WireMessageDescriptor* d86);
  int ResendOnNewConnection();
  int OpenCallbackListener();
  void Close(int kinds, int mode) { ClientCloseSocket(kinds, &ctx_, mode); }
  // Tells the seals of the frame whether the vault holds every message they sealed so far, or
  // only those up to the last delivery noted. A vault refuses a message that names as its
  // previous one a message it never received, and only its answers tell what it received.
  void NoteDelivery(bool delivered) {
    const Comm_server_block* parent = block_->pParentBlock;
    for (ISymmetricSeal* seal : {block_->pSeal, parent != nullptr ? parent->pSeal : nullptr}) {
      if (seal != nullptr) {
        delivered ? seal->MessagesDelivered() : seal->MessagesLost();
      }
    }
  }

  BUNDLEINFO& bundle_;
  Comm_server_block* block_;
  void* owner_;
  char* error_;
  CommSocketContext ctx_;
  ADAPTATIONCONTEXT adapt_{};
  BINVERSIONINFO version_{};
  BUNDLEREQUEST* first_ = nullptr;
  int first_code_ = 0;
  Clock::time_point sent_at_{};
  bool keep_data_for_proxy_ = false;
  // The frame as sent (it holds the ticket and the request texts), kept for a send again on a
  // new connection; and whether it went on a connection kept from an earlier exchange.
  std::vector<uint8_t> frame_;
  const CleanseOnExit wipe_frame_{frame_};
  const WireMessageDescriptor* d86_ = nullptr;
  bool reused_control_ = false;
  // The frame began a vault connection (nothing of it can have reached the vault when a web
  // server before the front end answers 502), and how often it went again for that.
  bool opens_vault_connection_ = false;
  int resent_after_refusal_ = 0;
  int resent_after_bad_gateway_ = 0;
  bool answered_ = false;
  // The reply callback ended with a time-out and the vault answered on the control connection
  // after it.
  bool callback_timed_out_ = false;
  // The web server's refusal of the data connection's request, for the vault's answer.
  std::string data_refusal_;
  // What the reply callback returned (0 when none ran).
  int callback_result_ = 0;
  // The data phase's failure when a web server before the front end refused its request as the
  // keep-alive form's spread requests leave it (with the lead to USEONLYHTTP1=YES); else empty.
  std::string callback_refusal_;
  bool callback_ran_ = false;
};

int FrameExchange::Prepare() {
  SetCommTimeout(block_->iTimeoutMs);
  block_->szErrorText[0] = '\0';
  SetThreadStatusValue(0);
  SetThreadCancelRequested(0);
  ctx_ = CommSocketContext{block_, block_->iTimeoutMs / 1000, 0};
  version_ = VaultVersionOf(block_);
  adapt_.ClientVersion = *GetClientVersion();
  adapt_.VaultVersion = version_;
  adapt_.pfnSize = &AdaptRequestSizeCallback;
  adapt_.pfnCopy = &AdaptRequestCallback;
  const bool cancellable = !(first_code_ == kRequestCodeNotCancellable ||
                             (first_code_ == 24 && first_->uRequestFlags == 1));
  SetThreadCallCancellable(cancellable ? 1 : 0);
  if (block_->bAddressesReady == 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM024S);
    return kCommNotReady;
  }
  if (block_->hListenSocket != 0 && first_->uRequestFlags != 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM025S);
    return 524;
  }
  return 0;
}

int FrameExchange::SendFrame(char* userNameBuffer, const SessionKeyBlockRequest* keyBlock) {
  if (const int rc = ClientConnect(kCommControlSocket, &ctx_, &reused_control_); rc != 0) {
    Close(kCommControlSocket, rc == kCommCancelled ? kCloseIfTunnelling : kCloseAlways);
    return rc;
  }
  block_->tControlSocketExpiry = Now() + block_->iSocketLifetime;
  block_->usLocalPort = ntohs(block_->LocalAddress.sin_port);
  // Through the tunnel a request that names its vault connection begins a new one while it
  // knows no client index; one that names none begins one on a new TCP connection.
  const bool names_connection = block_->ProxySettings.bUseProxy != 0 || block_->bHttp10Only != 0;
  opens_vault_connection_ = block_->bHttpTunnel == 1 &&
                            (names_connection ? block_->iClientIndex == -1 : !reused_control_);

  // The list, its packed form and an unsealed frame hold the ticket and the request texts.
  std::vector<uint8_t> list;
  const CleanseOnExit wipe_list(list);
  if (const int rc = bundle_.BuildRequestList(kRequestCodeRequestList, userNameBuffer, list,
                                              GetClientVersion(), &adapt_);
      rc != 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM008S, rc);
    Close(kCommControlSocket, kCloseIfTunnelling);
    return rc;
  }
  WireRequestHeader list_header;
  std::memcpy(&list_header, list.data(), sizeof(list_header));

  const WireMessageDescriptor* d86 = nullptr;
  const WireMessageDescriptor* d87 = nullptr;
  const WireMessageDescriptor* d90 = nullptr;
  for (auto [type, out] :
       {std::pair{kWireTypeFrameValue, &d86}, std::pair{kWireTypeRequestHeader, &d87}}) {
    if (const int rc = FindWireMessageDescriptor(type, &version_, out); rc != 0) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM036E, rc);
      Close(kCommControlSocket, kCloseIfTunnelling);
      return rc;
    }
  }
  if (const int rc = FindReplyListDescriptor(kReplyCodeRequestList, &version_, &d90); rc != 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM036E, rc);
    Close(kCommControlSocket, kCloseIfTunnelling);
    return rc;
  }
  size_t read = 0;
  size_t wire87 = 0;
  if (const int rc = GetWireMessagePackSizes(d87, WireAsBytes(list_header), 0, &read, &wire87);
      rc != 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM034E, rc);
    Close(kCommControlSocket, kCloseIfTunnelling);
    return rc;
  }
  // The elements, each 40 header bytes and its body, one after the other in the list.
  struct Element {
    size_t offset;
    uint32_t count;
    size_t wire;
  };
  std::vector<Element> elements;
  size_t wire_elements = 0;
  size_t offset = sizeof(WireRequestHeader);
  for (int i = 0; i < list_header.iEntryCount; ++i) {
    WireRequestListEntry entry;
    if (offset + sizeof(entry) > list.size()) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM036E, kElementRunsPastList);
      Close(kCommControlSocket, kCloseIfTunnelling);
      return kElementRunsPastList;
    }
    std::memcpy(&entry, list.data() + offset, sizeof(entry));
    const uint64_t count =
        uint64_t{kRequestElementOverhead} + static_cast<uint32_t>(entry.iBodyLength);
    if (entry.iBodyLength < 0 || offset + count > list.size()) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM036E, kElementRunsPastList);
      Close(kCommControlSocket, kCloseIfTunnelling);
      return kElementRunsPastList;
    }
    size_t structure = 0;
    size_t wire = 0;
    if (const int rc =
            GetWireMessagePackSizes(d90, std::span<const uint8_t>(list).subspan(offset, count),
                                    static_cast<uint32_t>(count), &structure, &wire);
        rc != 0) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM034E, rc);
      Close(kCommControlSocket, kCloseIfTunnelling);
      return rc;
    }
    elements.push_back({offset, static_cast<uint32_t>(count), wire});
    wire_elements += wire;
    offset += count;
  }

  // Pack 86, 87 and the elements.
  std::vector<uint8_t> packed(kFrameValueSize + wire87 + wire_elements);
  const CleanseOnExit wipe_packed(packed);
  const Comm_server_block* parent = block_->pParentBlock;
  const int32_t sender = parent != nullptr ? parent->iUserIndex : list_header.iUserIndex;
  size_t written = 0;
  int rc = PackFrameValue(d86, sender, packed.data());
  if (rc == 0) {
    rc = PackWireMessage(d87, WireAsBytes(list_header), 0,
                         std::span<uint8_t>(packed).subspan(kFrameValueSize, wire87), &read,
                         &written);
  }
  size_t at = kFrameValueSize + wire87;
  for (const Element& e : elements) {
    if (rc != 0) {
      break;
    }
    rc = PackWireMessage(d90, std::span<const uint8_t>(list).subspan(e.offset, e.count), e.count,
                         std::span<uint8_t>(packed).subspan(at, e.wire), &read, &written);
    at += e.wire;
  }
  if (rc != 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM036E, rc);
    Close(kCommControlSocket, kCloseIfTunnelling);
    return rc;
  }

  // Seal: a frame of no user (logon, the certificate request) goes plain unless a session key
  // block asks for the pre-authenticated session.
  std::vector<uint8_t>& frame = frame_;
  std::vector<uint8_t> key_block;
  bool seal_frame = true;
  if (list_header.iUserIndex == -1 && parent == nullptr) {
    if (keyBlock == nullptr) {
      seal_frame = false;
      frame.swap(packed);
    } else if (const int set_up = keyBlock->pfnSetUp(block_, keyBlock->pContext, key_block);
               set_up != 0) {
      Close(kCommControlSocket, kCloseIfTunnelling);
      return set_up;
    }
  } else if (keyBlock != nullptr) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM083E, kKeyBlockInLogonState);
    Close(kCommControlSocket, kCloseIfTunnelling);
    return -1;
  }
  if (seal_frame) {
    ISymmetricSeal* header_seal = parent != nullptr ? parent->pSeal : block_->pSeal;
    ISymmetricSeal* element_seal =
        parent != nullptr && block_->iUserIndex == -1 ? parent->pSeal : block_->pSeal;
    if (header_seal == nullptr || element_seal == nullptr) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM062S);
      Close(kCommControlSocket, kCloseIfTunnelling);
      return -1;
    }
    const uint64_t sealed87 = header_seal->GetSealedSize(wire87);
    const uint64_t sealed_elements = element_seal->GetSealedSize(wire_elements);
    try {
      frame.assign(key_block.size() + kFrameValueSize + sealed87 + sealed_elements, 0);
    } catch (const std::bad_alloc&) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM023S);
      Close(kCommControlSocket, kCloseIfTunnelling);
      return kCommNoMemory;
    }
    std::copy(key_block.begin(), key_block.end(), frame.begin());
    uint8_t* out = frame.data() + key_block.size();
    std::memcpy(out, packed.data(), kFrameValueSize);
    uint32_t len87 = 0;
    uint32_t len_elements = 0;
    int sealed = header_seal->Seal(static_cast<uint32_t>(wire87), packed.data() + kFrameValueSize,
                                   static_cast<uint32_t>(sealed87), &len87, out + kFrameValueSize);
    if (sealed == 0) {
      sealed = element_seal->Seal(
          static_cast<uint32_t>(wire_elements), packed.data() + kFrameValueSize + wire87,
          static_cast<uint32_t>(sealed_elements), &len_elements, out + kFrameValueSize + sealed87);
    }
    if (sealed != 0 || len87 != sealed87 || len_elements != sealed_elements) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM008S, sealed != 0 ? sealed : -1);
      Close(kCommControlSocket, kCloseIfTunnelling);
      return -1;
    }
  }

  d86_ = d86;
  rc = SendFramed(d86);
  if (rc != 0 && reused_control_ && rc != kCommCancelled && rc != kCommTimeout) {
    rc = ResendOnNewConnection();
  }
  if (rc != 0) {
    return rc;
  }
  if (!RunsLogonExchange(first_code_)) {
    SetThreadCallCancellable(0);
  }
  return 0;
}

// Sends the routing marker and the frame on the control socket.
int FrameExchange::SendFramed(const WireMessageDescriptor* d86) {
  if (const int rc = SendMultiplatMarker(&ctx_, &block_->hControlSocket, d86); rc != 0) {
    return rc;
  }
  const bool no_delay =
      first_code_ == kRequestCodeWaitForNotification || first_code_ == kRequestCodeNoDelay;
  if (no_delay) {
    if (const int nd = SetNoDelay(block_->hControlSocket, 1, error_); nd != 0) {
      return nd;
    }
  }
  int sent = 0;
  if (const int rc = SendRaw(&block_->hControlSocket, static_cast<int>(frame_.size()),
                             frame_.data(), error_, &sent, &ctx_);
      rc != 0) {
    return rc;
  }
  if (no_delay) {
    if (const int nd = SetNoDelay(block_->hControlSocket, 0, error_); nd != 0) {
      return nd;
    }
  }
  sent_at_ = Clock::now();
  return 0;
}

// A connection kept from an earlier exchange (the block's own or one of the socket pool) may
// have been closed by the vault while its close was still on the way: the frame then fails at
// the send, or the connection is reset before the first answer, or it ends in order before the
// first answer and the frame's arrival draws a reset (the vault's side was gone when the frame
// came, for a FIN as for an RST). A vault that read the frame and hung up ends in order and
// draws no reset: that frame may have been carried out and is not sent again. A vault that
// never read the frame has not carried it out, and the reset says nothing of the session: the
// same frame goes once more, on a new connection, so that a dropped session is still told by a
// reset of a new one. It goes as it was sealed: a vault that did read it refuses its numbers as
// a replay, so that it is carried out once at most.
int FrameExchange::ResendOnNewConnection() {
  reused_control_ = false;
  Close(kCommControlSocket, kCloseAlways);
  LogCMLT("BUNDLEINFOExchange", __LINE__,
          "The kept control connection was closed by the vault; the request goes on a new one.");
  block_->szErrorText[0] = '\0';
  if (const int rc = ClientConnect(kCommControlSocket, &ctx_); rc != 0) {
    Close(kCommControlSocket, rc == kCommCancelled ? kCloseIfTunnelling : kCloseAlways);
    return rc;
  }
  block_->tControlSocketExpiry = Now() + block_->iSocketLifetime;
  block_->usLocalPort = ntohs(block_->LocalAddress.sin_port);
  return SendFramed(d86_);
}

int FrameExchange::StatusLoop(bool endBlockPhase, WireRequestHeader& header) {
  const Clock::time_point started = Clock::now();
  const int old_timeout = GetCommTimeout();
  const bool request_limit =
      block_->iRequestTimeoutMs > 0 && block_->iRequestTimeoutMs < block_->iTimeoutMs;
  if (request_limit) {
    SetCommTimeout(block_->iRequestTimeoutMs);
  }
  if (endBlockPhase && first_code_ == kRequestCodeWaitForNotification) {
    int seconds = kDefaultNotificationWaitSeconds;
    if (owner_ != nullptr) {
      const int wait = static_cast<const UXRSOwnerRecord*>(owner_)->iWaitSeconds;
      seconds = wait >= 1 ? wait : kDefaultNotificationWaitSeconds;
    }
    SetCommTimeout(seconds * 1000);
    LogCMLT("TSSessTcputil", __LINE__,
            "Multiplat set for WaitForNotification SetCommRequestTimeout=%d", seconds * 1000);
  }
  int rc = 0;
  bool first = true;
  for (;;) {
    int size = 0;
    // The first answer on a kept connection: an orderly end before it is watched for the reset
    // that says the vault never read the frame (then it goes again, below).
    ctx_.bWatchResetAfterEnd = first && !answered_ && reused_control_ ? 1 : 0;
    rc = ReceiveWireMessage(block_->hControlSocket, kWireTypeRequestHeader, &version_, 0,
                            block_->pSeal, kQelErrorTextSize, &header, sizeof(header), error_,
                            &size, &ctx_);
    ctx_.bWatchResetAfterEnd = 0;
    // Answers to the frame that say nothing of it reached the vault, after which it goes again
    // on a new connection (a few times at most) before they are told. A 502 to the first request
    // of a new vault connection: a web server before the front end passed it on a server
    // connection the front end was closing (haproxy with http-reuse always re-uses one). The
    // front end's refusal in the keep-alive form: a web server gave the frame to a server
    // connection that carries another vault connection, and a new client connection's first
    // request goes on a server connection of its own behind most (haproxy's defaults always).
    const int status = block_->ProxySettings.iLastProxyStatus;
    const bool bad_gateway = opens_vault_connection_ && status == kBadGateway &&
                             resent_after_bad_gateway_ < kBadGatewayResends;
    const bool refused = TunnelsKeepAliveToWebSide(block_) && status == kRefusedByFrontEnd &&
                         resent_after_refusal_ < kRefusalResends;
    if (rc != 0 && first && !answered_ && (bad_gateway || refused)) {
      ++(bad_gateway ? resent_after_bad_gateway_ : resent_after_refusal_);
      LogCMLT("BUNDLEINFOExchange", __LINE__,
              "The frame was answered with %d before it reached the vault; it goes once more on "
              "a new connection.",
              status);
      block_->szKeepAliveRefusal[0] = '\0';
      rc = ResendOnNewConnection();
      if (rc == 0) {
        continue;
      }
      break;
    }
    if (rc != 0 && first && !answered_ && reused_control_ &&
        (GetCommErrorCode() == kCommConnectionReset || GetCommErrorCode() == kCommClosedUnread)) {
      rc = ResendOnNewConnection();
      if (rc == 0) {
        continue;
      }
      break;
    }
    if (rc != 0) {
      // A reset right after the send: the vault has dropped the session.
      if (first && GetCommErrorCode() == kCommConnectionReset &&
          Clock::now() - sent_at_ < kAutoLogoffWindow && !RunsLogonExchange(first_code_) &&
          !(endBlockPhase && first_code_ == kRequestCodeServerCertificate)) {
        block_->bAutoLoggedOff = 1;
        ReportAutoLogoff(block_);
        if (TunnelsKeepAliveToWebSide(block_) && block_->ProxySettings.iLastProxyStatus >= 500) {
          // In the keep-alive form a web server's answer for the server connection that ended
          // may as well say that it gave this request to another client connection's.
          const size_t used = std::strlen(block_->szErrorText);
          QelFormat(block_->szErrorText + used, sizeof block_->szErrorText - used,
                    QelMsg::TunnelKeepAliveLost, block_->ProxySettings.iLastProxyStatus,
                    kTunnelKeepAliveHint);
        }
      } else if (rc == kCommTimeout && request_limit) {
        QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM094E);
      }
      break;
    }
    if (!answered_) {
      // An answer: the vault holds the frame.
      NoteDelivery(true);
    }
    first = false;
    answered_ = true;
    if (header.iCode != kReplyCodeStillWorking) {
      break;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    if (block_->iRequestTimeoutMs > 0 && elapsed >= block_->iRequestTimeoutMs / 1000) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM094E);
      Close(kCommControlSocket, kCloseAlways);
      rc = -1;
      break;
    }
    const bool busy_code = first_code_ == kRequestCodeLogon || first_code_ == kRequestCodeLogoff ||
                           first_code_ == kRequestCodeUnlockUser || first_code_ == 215;
    if (busy_code && block_->bGiveUpOnBusyVault != 0 && elapsed > block_->iTimeoutMs / 1000) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM020S, kBusyGiveUpCode, first_code_);
      Close(kCommControlSocket, kCloseIfTunnelling);
      rc = -1;
      break;
    }
    block_->iClientIndex = header.iUserIndex;
    if (block_->bHttpTunnel == 1) {
      int sent = 0;
      if (const int s = SendRaw(&block_->hControlSocket, sizeof(kMarkerStatus), kMarkerStatus,
                                error_, &sent, &ctx_);
          s != 0) {
        rc = s;
        break;
      }
    }
    SetThreadStatusValue(header.iStatus);
    UISetStatusText(header.iStatus, block_, "Sending a request to %s...", block_->szVaultAddress);
  }
  SetCommTimeout(old_timeout);
  return rc;
}

int FrameExchange::ReplyCallbackPhase(const WireRequestHeader& header) {
  block_->iClientIndex = header.iStatus;
  if (IsUnknownVersion(version_) || !BinVersionIsOlder(version_, kVersion1_60)) {
    const int keep_alive = header.iUserIndex;
    if (block_->iSocketLifetime == 0 || block_->iSocketLifetime > keep_alive) {
      block_->tControlSocketExpiry += keep_alive - block_->iSocketLifetime;
      block_->iSocketLifetime = keep_alive;
    }
  }
  int sent = 0;
  if (block_->bHttpTunnel == 1) {
    if (const int rc = SendRaw(&block_->hControlSocket, sizeof(kMarkerCommit), kMarkerCommit,
                               error_, &sent, &ctx_);
        rc != 0) {
      return rc;
    }
  }
  if (const int rc = ClientConnect(kCommDataSocket, &ctx_); rc != 0) {
    Close(kCommControlSocket | kCommDataSocket,
          rc == kCommCancelled ? kCloseIfTunnelling : kCloseAlways);
    return rc;
  }
  block_->tDataSocketExpiry = Now() + block_->iSocketLifetime;
  const WireMessageDescriptor* d86 = nullptr;
  if (const int rc = FindWireMessageDescriptor(kWireTypeFrameValue, &version_, &d86); rc != 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM036E, rc);
    Close(kCommControlSocket | kCommDataSocket, kCloseAlways);
    return rc;
  }
  if (const int rc = SetNoDelay(block_->hDataSocket, 1, error_); rc != 0) {
    return rc;
  }
  if (const int rc = SendMultiplatMarker(&ctx_, &block_->hDataSocket, d86); rc != 0) {
    return rc;
  }
  uint8_t echo[kFrameValueSize];
  if (const int rc = PackFrameValue(d86, header.iStatus | kDataConnectionFlag, echo); rc != 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM036E, rc);
    return rc;
  }
  if (const int rc = SendRaw(&block_->hDataSocket, sizeof(echo), echo, error_, &sent, &ctx_);
      rc != 0) {
    return rc;
  }
  // The echo begins the data connection's vault connection: a 502 to it from a web server
  // before the front end says that nothing of it reached the vault (haproxy with http-reuse
  // always passed it on a server connection the front end was closing). It goes once more on a
  // new connection; a second 502 is read by the reply callback and told. (The front end's
  // refusal of it is not sent again: the control connection that waits for its phase may
  // itself be refused next, and an opener sent again would start a phase whose exchange
  // nobody finishes.)
  if (block_->bHttpTunnel == 1 &&
      PeekDataResponseStatus(block_, ctx_.iTimeoutSeconds) == kBadGateway) {
    LogCMLT("BUNDLEINFOExchange", __LINE__,
            "The web server answered the data connection's first request with 502; it goes once "
            "more on a new connection.");
    Close(kCommDataSocket, kCloseAlways);
    if (const int rc = ClientConnect(kCommDataSocket, &ctx_); rc != 0) {
      Close(kCommControlSocket | kCommDataSocket,
            rc == kCommCancelled ? kCloseIfTunnelling : kCloseAlways);
      return rc;
    }
    block_->tDataSocketExpiry = Now() + block_->iSocketLifetime;
    if (const int rc = SendMultiplatMarker(&ctx_, &block_->hDataSocket, d86); rc != 0) {
      return rc;
    }
    if (const int rc = SendRaw(&block_->hDataSocket, sizeof(echo), echo, error_, &sent, &ctx_);
        rc != 0) {
      return rc;
    }
  }
  if (const int rc = SetNoDelay(block_->hDataSocket, 0, error_); rc != 0) {
    return rc;
  }
  const int result = first_->pfnReplyCallback(block_, first_->pCallbackData, first_);
  callback_ran_ = true;
  callback_result_ = result;
  if (result > 1 && block_->bHttpTunnel == 1 && block_->ProxySettings.iLastProxyStatus >= 400) {
    // A web server before the vault refused the data connection's request: the vault's answer
    // that follows says only that its data connection failed. (A refusal told by its whole
    // header keeps its status line.)
    data_refusal_ = block_->ProxySettings.szLastProxyFailure;
    if (data_refusal_.rfind("HTTP/", 0) == 0) {
      data_refusal_.resize(std::min(data_refusal_.size(), data_refusal_.find("\r\n")));
    }
    if (TunnelsKeepAliveToWebSide(block_) && block_->ProxySettings.iLastProxyStatus >= 500) {
      // In the keep-alive form the server connection that ended may be another client
      // connection's, to which the web server gave this request.
      data_refusal_ += kTunnelKeepAliveHint;
    }
  }
  if (result != 0 && block_->bHttpTunnel == 1 && block_->bHttp10Only == 0 &&
      block_->szKeepAliveRefusal[0] != '\0') {
    // The front end refused a request of the data phase (or of the other socket meanwhile):
    // whatever the phase made of it afterwards, that refusal and its way out are the cause.
    if (std::strstr(error_, block_->szKeepAliveRefusal) == nullptr) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM087E, 1, block_->szKeepAliveRefusal);
    }
    callback_refusal_ = error_;
  }
  if (RunsLogonExchange(first_code_)) {
    SetThreadCallCancellable(0);
  }
  if (block_->ProxySettings.bUseProxy != 0) {
    keep_data_for_proxy_ = true;
  } else {
    Close(kCommDataSocket, result == 0 ? kCloseIfHttp10 : kCloseAlways);
  }
  if (result < 0) {
    Close(kCommControlSocket, kCloseAlways);
    return result;
  }
  if (result != 0 && !callback_refusal_.empty()) {
    // The vault's front end refused the data connection's request: the vault may never learn
    // of it and would answer only at its time-out. The refusal, with its way out, is the answer.
    Close(kCommControlSocket, kCloseAlways);
    return result;
  }
  if (result != 0 && block_->hControlSocket == 0) {
    // The data phase's failure ended the control connection too (a web server's refusal was
    // read there): no reply can come, and the failure is told as it is.
    return result;
  }
  if (result > 1) {
    // The vault's answer to a data phase that failed comes at once when it saw the failure;
    // one that still waits for a data connection that broke on the way never comes. The wait
    // for it is bounded by the vault's time-out as well, so that a logon at a vault of several
    // addresses walks on within it.
    const bool timed_out = GetCommErrorCode() == kCommTimeout;
    int seconds = timed_out ? kShortReadableWaitSeconds : kLongReadableWaitSeconds;
    if (const int vault_seconds = block_->iTimeoutMs / 1000;
        vault_seconds > 0 && vault_seconds < seconds) {
      seconds = vault_seconds;
    }
    if (IsOperationCancelled() != 0 ||
        WaitSocketReady(block_->hControlSocket, kSocketWaitRead, seconds) != 1) {
      Close(kCommControlSocket, kCloseAlways);
      return result;
    }
    callback_timed_out_ = timed_out;
  }
  if (RunsLogonExchange(first_code_)) {
    version_ = VaultVersionOf(block_);
    adapt_.VaultVersion = version_;
  }
  return 0;
}

int FrameExchange::ReadReply(const WireRequestHeader& header, int* code, char* userNameBuffer,
                             NBVOutputRecordBase* target) {
  const int64_t total = header.iTotalLength;
  const int64_t tail_len = header.iTailLength;
  // Both lengths must describe bytes after the header before anything is read. Nothing of a
  // refused reply is read: the socket is not kept, so its rest cannot pass for the next answer.
  if (total < kReplyHeaderSize || tail_len < 0 || tail_len > total - kReplyHeaderSize) {
    Close(kCommControlSocket, kCloseAlways);
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM023S);
    return kCommNoMemory;
  }
  const uint32_t limit = MaxReplySizeOf(block_);
  if (static_cast<uint64_t>(total - kReplyHeaderSize) > limit) {
    Close(kCommControlSocket, kCloseAlways);
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM100E,
              static_cast<unsigned long long>(total - kReplyHeaderSize), limit);
    return kCommNoMemory;
  }
  const size_t sealed_len = static_cast<size_t>(total - tail_len - kReplyHeaderSize);
  ReplyBytes sealed;
  ReplyBytes tail;
  if (const int rc = ReceiveGrowing(sealed_len, sealed); rc != 0) {
    return rc;
  }
  ReplyBytes body;
  const WipeRoomOnExit wipe_body(body);
  if (block_->pSeal == nullptr) {
    body.swap(sealed);
  } else {
    body.resize(static_cast<size_t>(block_->pSeal->GetMaxUnsealedSize(sealed_len)));
    uint32_t plain_len = 0;
    if (const int rc =
            block_->pSeal->Unseal(static_cast<uint32_t>(sealed_len), sealed.data(),
                                  static_cast<uint32_t>(body.size()), &plain_len, body.data());
        rc != 0) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM027S, rc, 4);
      if (TunnelsKeepAliveToWebSide(block_)) {
        // In the keep-alive form a reply that does not open under the session's seal is
        // another vault connection's, given to this request by a web server before the vault.
        AddKeepAliveHint(error_, kQelErrorTextSize);
      }
      // The tail is still unread.
      Close(kCommControlSocket, tail_len > 0 ? kCloseAlways : kCloseIfTunnelling);
      return -1;
    }
    body.resize(plain_len);
  }
  if (const int rc = ReceiveGrowing(static_cast<size_t>(tail_len), tail); rc != 0) {
    return rc;
  }
  std::vector<uint8_t> reply;
  const WipeRoomOnExit wipe_reply(reply);
  int rc = DecompressReplyBody(header, body, tail, &version_, reply, error_, limit);
  bool index_mode = false;
  if (rc == 0) {
    const int last_code =
        bundle_.pLastRequest != nullptr ? static_cast<int>(bundle_.pLastRequest->uRequestCode) : 0;
    rc = UXRSProcessEndBlock(reply, &version_, last_code, error_, &index_mode, owner_, target,
                             bundle_.iEntryCount);
  }
  if (rc == 0) {
    rc =
        DistributeReplyResults(bundle_, reply, &version_, index_mode, code, userNameBuffer, error_);
  }
  if (rc != 0) {
    Close(kCommControlSocket, kCloseIfTunnelling);
  }
  return rc;
}

// The first failed entry's message (the vault's, that its data connection failed) gains the web
// server's refusal as its reason.
void FrameExchange::GiveTheRefusalToTheFailedEntry() {
  for (int i = 0; i < bundle_.iEntryCount; ++i) {
    BUNDLEVECENTRY& entry = bundle_.pEntries[i];
    if (entry.iResult == 0) {
      continue;
    }
    try {
      std::string text = entry.Message.GetAscii();
      while (!text.empty() && text.back() == '\n') {
        text.pop_back();
      }
      entry.Message.AssignAscii((text + "\nReason: " + data_refusal_ + "\n").c_str());
    } catch (const CNBGException&) {
      // The vault's message stays.
    }
    return;
  }
}

// Receives |length| bytes of the reply into |out| in pieces, its room growing with what has
// arrived: a length the vault states costs memory only once its bytes come.
int FrameExchange::ReceiveGrowing(size_t length, ReplyBytes& out) {
  constexpr size_t kFirstPiece = 64 * 1024;
  size_t have = 0;
  while (have < length) {
    const size_t piece = std::min(length - have, std::max(kFirstPiece, have));
    try {
      out.resize(have + piece);
    } catch (const std::bad_alloc&) {
      Close(kCommControlSocket, kCloseAlways);
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM023S);
      return kCommNoMemory;
    }
    int received = 0;
    if (const int rc = ReceiveRaw(block_->hControlSocket, static_cast<int>(piece),
                                  kQelErrorTextSize, out.data() + have, error_, &received, &ctx_);
        rc != 0) {
      return rc;
    }
    have += piece;
  }
  return 0;
}

int FrameExchange::OpenCallbackListener() {
  if (bundle_.iEntryCount > 0) {
    block_->iClientIndex = bundle_.pEntries[0].iClientIndex;
  }
  const QelSocket listener = CreateTcpSocket();
  if (listener == 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM004S, GetLastSocketError());
    return kCommOptionFailed;
  }
  const int fd = static_cast<int>(listener);
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM004S, RecordSocketError(errno));
    CloseSocketHandle(listener);
    return kCommOptionFailed;
  }
  sockaddr_in address = block_->LocalAddress;
  address.sin_port = htons(block_->usLocalPort);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int e = RecordSocketError(errno);
    if (e == kWsaEADDRNOTAVAIL) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM037S, e);
    } else {
      QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM005S, e);
    }
    CloseSocketHandle(listener);
    return -1;
  }
  if (::listen(fd, 1) != 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM017S, -1, RecordSocketError(errno));
    CloseSocketHandle(listener);
    return -1;
  }
  block_->hListenSocket = listener;
  return 0;
}

int FrameExchange::Run(int* code, char* userNameBuffer, const SessionKeyBlockRequest* keyBlock,
                       NBVOutputRecordBase* target) {
  first_ = bundle_.pFirstRequest;
  if (first_ == nullptr || bundle_.iEntryCount <= 0) {
    QelFormat(error_, kQelErrorTextSize, QelMsg::IllegalResponse);
    return -1;
  }
  first_code_ = static_cast<int>(first_->uRequestCode);
  block_->szKeepAliveRefusal[0] = '\0';
  if (block_->bAutoLoggedOff != 0 && !RunsLogonExchange(first_code_) &&
      first_code_ != kRequestCodeLogoff) {
    ReportAutoLogoff(block_);
    return -1;
  }
  int rc = Prepare();
  if (rc == 0) {
    rc = SendFrame(userNameBuffer, keyBlock);
  }
  WireRequestHeader header{};
  if (rc == 0 && first_->pfnReplyCallback != nullptr) {
    rc = StatusLoop(false, header);
    if (rc == 0 && header.iCode == kReplyCodeOpenDataConnection) {
      rc = ReplyCallbackPhase(header);
      if (rc == 0) {
        rc = StatusLoop(true, header);
        if (rc != 0 && UICancelRequested() != 0) {
          QelFormat(error_, kQelErrorTextSize, QelMsg::CanceledByUser);
          rc = -1;
        }
      }
    }
  } else if (rc == 0) {
    rc = StatusLoop(true, header);
    if (rc != 0 && UICancelRequested() != 0) {
      QelFormat(error_, kQelErrorTextSize, QelMsg::CanceledByUser);
      rc = -1;
    }
  }
  if (rc == 0) {
    *code = header.iCode;
    if (header.iCode == kReplyCodeDone) {
      rc = ReadReply(header, code, userNameBuffer, target);
      if (rc == 0 && data_refusal_.empty() && callback_ran_ && callback_result_ != 0 &&
          TunnelsKeepAliveToWebSide(block_) && bundle_.iSuccessCount < bundle_.iEntryCount) {
        // The vault says only that its data connection failed; in the keep-alive form that is
        // what a web server which spreads one connection's requests over several causes.
        data_refusal_ = std::string("the data connection's exchange broke") +
                        kTunnelKeepAliveHint;
      }
      if (rc == 0 && !data_refusal_.empty()) {
        GiveTheRefusalToTheFailedEntry();
      }
      if (rc != 0 && callback_timed_out_) {
        // The vault's answer on the data connection did not come within the time-out, and its
        // reply on the control connection after it could not be read (a logon's reply, for one,
        // comes in the layouts of the vault's version, which that answer would have told): the
        // time-out is the cause, not the reading.
        QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM012S);
        SetCommErrorCode(kCommTimeout);
        rc = kCommTimeout;
      }
      if (rc == 0 && !callback_refusal_.empty() &&
          bundle_.iSuccessCount < bundle_.iEntryCount) {
        // The vault could only tell that the data connection failed; why it failed is the web
        // server's refusal, and what to change is in it.
        nbos_strncpy(error_, callback_refusal_.c_str(), kQelErrorTextSize);
        Close(kCommControlSocket, kCloseAlways);
        rc = -1;
      }
      if (rc == 0) {
        Close(kCommControlSocket, kCloseIfHttp10);
        if (first_->uRequestFlags != 0) {
          rc = OpenCallbackListener();
        }
      }
    } else {
      // Nothing of an unexpected answer can be read in step: start the next request afresh.
      Close(kCommControlSocket, kCloseAlways);
    }
  }
  if (rc != 0 && block_->bHttpTunnel == 1 && block_->bHttp10Only == 0 &&
      block_->szKeepAliveRefusal[0] != '\0' && UICancelRequested() == 0 &&
      std::strstr(error_, block_->szKeepAliveRefusal) == nullptr) {
    // A failure after the front end refused one of this exchange's requests follows from
    // that refusal, whose way out it would hide.
    QelFormat(error_, kQelErrorTextSize, QelMsg::QELCM087E, 1, block_->szKeepAliveRefusal);
  }
  SetThreadStatusValue(0);
  if (keep_data_for_proxy_) {
    Close(kCommDataSocket, kCloseIfHttp10);
  }
  LogCMLTTrace("BUNDLEINFOExchange", __LINE__,
               "Reply to the request frame of %d request(s) (first code %d): reply code %d, "
               "result %d",
               bundle_.iEntryCount, first_code_, header.iCode, rc);
  // The vault holds what the data connection carried only when that exchange went well and the
  // vault took the requests after it: a vault that refuses a request whose data phase it could
  // not finish (a key confirmation it could not open, for one) may never have opened the last
  // messages the client sealed there. Otherwise the next message names the last one delivered
  // (the frame itself, which the vault answered), which is never wrong.
  NoteDelivery(rc == 0 && callback_result_ == 0 &&
               (!callback_ran_ || bundle_.iSuccessCount >= bundle_.iEntryCount));
  return rc;
}

}  // namespace

int SendMultiplatMarker(CommSocketContext* ctx, QelSocket* socket,
                        const WireMessageDescriptor* frameValueDescriptor) {
  if (ctx->pBlock == nullptr || ctx->pBlock->bMultiplatClient == 0) {
    return 0;
  }
  uint8_t marker[kFrameValueSize];
  if (const int rc = PackFrameValue(frameValueDescriptor, kMultiplatMarker, marker); rc != 0) {
    QelFormat(ctx->pBlock->szErrorText, kQelErrorTextSize, QelMsg::QELCM036E, rc);
    return rc;
  }
  int sent = 0;
  return SendRaw(socket, sizeof(marker), marker, ctx->pBlock->szErrorText, &sent, ctx);
}

int BUNDLEINFO::SendAndProcessReply(int* code, char* userNameBuffer, Comm_server_block* block,
                                    const SessionKeyBlockRequest* sessionKeyBlock, void* owner,
                                    NBVOutputRecordBase* targetRecord) {
  ThreadCommState* state = GetThreadCommState();
  const int hook = state != nullptr ? state->bBlockingHookEnabled : 0;
  if (state != nullptr) {
    state->bBlockingHookEnabled = 1;
  }
  FrameExchange exchange(*this, block, owner);
  const int rc = exchange.Run(code, userNameBuffer, sessionKeyBlock, targetRecord);
  if (state != nullptr) {
    state->bBlockingHookEnabled = hook;
  }
  return rc;
}
