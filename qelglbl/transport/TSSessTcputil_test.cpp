#include "qelglbl/transport/TSSessTcputil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "qelglbl/transport/QelTestSupport.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/transport/tcputil.h"

namespace {

using qeltest::LoopbackBlock;
using qeltest::LoopbackListener;
using qeltest::OpenDescriptorCount;

// True when a connection is waiting on the listener (without taking it).
bool ConnectionWaiting(const LoopbackListener& listener, int ms = 200) {
  pollfd entry{listener.fd(), POLLIN, 0};
  return ::poll(&entry, 1, ms) == 1;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocUICallbacksTls();
    InitDefaultUICallbacks();
    fdsBefore_ = OpenDescriptorCount();
  }
  void TearDown() override {
    for (int fd : peers_) {
      ::close(fd);
    }
    if (block_ != nullptr) {
      qeltest::CloseBlockSockets(block_.get());
    }
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore_) << "a descriptor leaked";
  }
  int AcceptPeer(LoopbackListener& listener) {
    const int fd = listener.Accept();
    EXPECT_GE(fd, 0);
    peers_.push_back(fd);
    return fd;
  }

  qeltest::ScopedThreadState threadState_;
  int fdsBefore_ = 0;
  std::vector<int> peers_;
  std::unique_ptr<Comm_server_block> block_;
  CommSocketContext ctx_;
};

TEST_F(ConnectionTest, AnIdleSocketIsKeptAndOneWithUnreadInputOrPastItsExpiryIsReplaced) {
  LoopbackListener listener;
  block_ = LoopbackBlock(listener.port());
  ctx_.pBlock = block_.get();
  ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0) << block_->szErrorText;
  const int peer = AcceptPeer(listener);
  EXPECT_NE(block_->usLocalPort, 0);
  EXPECT_EQ(block_->LocalAddress.sin_port, htons(block_->usLocalPort));

  // Alive and idle: kept, no new connection.
  const QelSocket first = block_->hControlSocket;
  ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0);
  EXPECT_EQ(block_->hControlSocket, first);
  EXPECT_FALSE(ConnectionWaiting(listener, 50));

  // One unread byte waiting: replaced.
  ASSERT_EQ(::send(peer, "x", 1, MSG_NOSIGNAL), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0);
  EXPECT_TRUE(ConnectionWaiting(listener));
  AcceptPeer(listener);

  // Alive and idle but expired: replaced too.
  block_->tControlSocketExpiry = static_cast<int64_t>(std::time(nullptr)) - 1;
  ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0);
  EXPECT_TRUE(ConnectionWaiting(listener));
  AcceptPeer(listener);

  // The data socket is a connection of its own.
  ASSERT_EQ(ClientConnect(kCommDataSocket, &ctx_), 0);
  EXPECT_NE(block_->hDataSocket, 0);
  EXPECT_NE(block_->hDataSocket, block_->hControlSocket);
  AcceptPeer(listener);
}

// The data socket's local port is chosen by its connect, for the vault's address, as for a
// socket that is not bound: a bind that chose it would look through every port held on the
// machine, thousands in TIME_WAIT once the HTTP/1.0 form has connected anew for each of a
// transfer's requests for a while (a millisecond or more a connection). The control socket's
// port is its own (a request with flags listens on it for the vault's call back): chosen by the
// bind, before the connect.
TEST_F(ConnectionTest, TheDataSocketsPortIsChosenByItsConnectTheControlSocketsByItsBind) {
  LoopbackListener listener;
  block_ = LoopbackBlock(listener.port());
  ctx_.pBlock = block_.get();
  for (const int kind : {kCommControlSocket, kCommDataSocket}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(ClientConnect(kind, &ctx_), 0) << block_->szErrorText;
    AcceptPeer(listener);
    const int fd = static_cast<int>(kind == kCommControlSocket ? block_->hControlSocket
                                                               : block_->hDataSocket);
    int deferred = -1;
    socklen_t len = sizeof deferred;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &deferred, &len), 0);
    EXPECT_EQ(deferred, kind == kCommDataSocket ? 1 : 0);
    if (kind == kCommControlSocket) {
      sockaddr_in local{};
      socklen_t local_len = sizeof local;
      ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len), 0);
      EXPECT_EQ(block_->usLocalPort, ntohs(local.sin_port));
    }
  }
}

// A kept socket keeps what was set on it: a connect sets its time-outs again only when the
// communication time-out changed, and neither the alive probe nor an exchange on it leaves it
// in another blocking mode than the blocking one it was connected in.
TEST_F(ConnectionTest, AKeptSocketIsNotSetUpAgain) {
  LoopbackListener listener;
  block_ = LoopbackBlock(listener.port());
  ctx_.pBlock = block_.get();
  const int timeout_before = GetCommTimeout();
  ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0) << block_->szErrorText;
  const int peer = AcceptPeer(listener);
  const int fd = static_cast<int>(block_->hControlSocket);
  const auto receive_timeout_ms = [fd] {
    timeval tv{};
    socklen_t len = sizeof tv;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  };
  EXPECT_EQ(receive_timeout_ms(), timeout_before);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

  // A mark of our own on the socket: a reuse that set the time-out again would wipe it.
  timeval mark{7, 0};
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &mark, sizeof mark), 0);
  ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0);
  ASSERT_EQ(static_cast<int>(block_->hControlSocket), fd) << "kept";
  EXPECT_EQ(receive_timeout_ms(), 7000) << "set again on a kept socket";
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the alive probe changed the mode";

  // An exchange on it leaves the mode as it was.
  int sent = 0;
  ASSERT_EQ(SendRaw(&block_->hControlSocket, 5, "hello", block_->szErrorText, &sent, &ctx_), 0);
  EXPECT_EQ(sent, 5);
  char got[5] = {};
  ASSERT_EQ(::recv(peer, got, sizeof got, MSG_WAITALL), 5);
  ASSERT_EQ(::send(peer, "world", 5, MSG_NOSIGNAL), 5);
  char answer[5] = {};
  int received = 0;
  ASSERT_EQ(ReceiveRaw(block_->hControlSocket, 5, sizeof block_->szErrorText, answer,
                       block_->szErrorText, &received, &ctx_),
            0);
  EXPECT_EQ(std::string(answer, 5), "world");
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the exchange changed the mode";

  // Another communication time-out reaches the kept socket.
  SetCommTimeout(timeout_before + 1000);
  ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0);
  EXPECT_EQ(static_cast<int>(block_->hControlSocket), fd);
  EXPECT_EQ(receive_timeout_ms(), timeout_before + 1000);
  SetCommTimeout(timeout_before);
}

TEST_F(ConnectionTest, SocketsCloseByTheModeRule) {
  struct Case {
    int tunnel;
    int http10;
    int kinds;
    int mode;
    bool controlClosed;
    bool dataClosed;
  };
  const Case kCases[] = {
      {0, 0, 3, 0, true, true},  {0, 0, 3, 1, false, false}, {1, 0, 3, 1, true, true},
      {0, 1, 3, 1, true, true},  {1, 0, 3, 2, false, false}, {0, 1, 3, 2, true, true},
      {0, 0, 1, 0, true, false}, {0, 0, 2, 0, false, true},  {1, 0, 2, 1, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "tunnel " << c.tunnel << " http10 " << c.http10 << " kinds "
                                    << c.kinds << " mode " << c.mode);
    Comm_server_block block;
    Comm_server_block::Reset(&block);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    block.hControlSocket = pair[0];
    block.hDataSocket = pair[1];
    block.bHttpTunnel = c.tunnel;
    block.bHttp10Only = c.http10;
    CommSocketContext ctx{&block, 1, 0};
    EXPECT_EQ(ClientCloseSocket(c.kinds, &ctx, c.mode), 0);
    EXPECT_EQ(block.hControlSocket == 0, c.controlClosed);
    EXPECT_EQ(block.hDataSocket == 0, c.dataClosed);
    EXPECT_EQ(::fcntl(pair[0], F_GETFD) < 0, c.controlClosed) << "closed means closed";
    qeltest::CloseBlockSockets(&block);
  }
  CommSocketContext none{nullptr, 1, 0};
  EXPECT_EQ(ClientCloseSocket(3, &none, 0), -1);
}

TEST_F(ConnectionTest, ARefusedConnectShowsTheWindowsSocketsNumber) {
  uint16_t port = 0;
  {
    LoopbackListener gone;
    port = gone.port();
  }
  block_ = LoopbackBlock(port);
  ctx_.pBlock = block_.get();
  EXPECT_EQ(ClientConnect(kCommControlSocket, &ctx_), kCommConnectFailed);
  EXPECT_STREQ(block_->szErrorText, "QELCM022S Unable to connect to the vault (Code: 516,10061)\n");
  EXPECT_EQ(block_->hControlSocket, 0);
}

// A listener whose accept queue is full: further connects get no answer.
class FullListener {
 public:
  FullListener() : listener_(0) {
    for (int i = 0; i < 16; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(listener_.port());
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(fd);
      pollfd entry{fd, POLLOUT, 0};
      if (::poll(&entry, 1, 200) == 0) {
        return;  // this one hangs: the queue is full
      }
    }
    ADD_FAILURE() << "the accept queue never filled";
  }
  ~FullListener() {
    for (int fd : fillers_) {
      ::close(fd);
    }
  }
  uint16_t port() const { return listener_.port(); }

 private:
  LoopbackListener listener_;
  std::vector<int> fillers_;
};

int g_hooks = 0;
int CancelAfterAFewSlices() { return ++g_hooks >= 5 ? 1 : 0; }
int Enabled() { return 1; }

TEST_F(ConnectionTest, AConnectWithoutAnswerTimesOutOrIsCancelled) {
  FullListener full;
  block_ = LoopbackBlock(full.port(), 1000);
  ctx_.pBlock = block_.get();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ClientConnect(kCommControlSocket, &ctx_), kCommTimeout);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_STREQ(block_->szErrorText, "QELCM012S Timeout has expired.\n");
  EXPECT_EQ(GetCommErrorCode(), kCommTimeout);
  EXPECT_EQ(block_->hControlSocket, 0);

  // The same wait, cancelled through the callback table.
  SetCommTimeout(10000);
  g_hooks = 0;
  GetUICallbacks()->pfnUICancelEnabled = &Enabled;
  GetUICallbacks()->pfnUICancelRequested = &CancelAfterAFewSlices;
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(ClientConnect(kCommControlSocket, &ctx_), kCommCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_STREQ(block_->szErrorText, "QELCM042S Operation was canceled by the User\n");
  EXPECT_EQ(block_->hControlSocket, 0);
}

TEST_F(ConnectionTest, AVaultAddressEqualToTheLocalAddressIsRefused) {
  LoopbackListener listener;
  block_ = LoopbackBlock(listener.port());
  ctx_.pBlock = block_.get();
  block_->LocalAddress = block_->VaultAddress;  // bound to the vault's own address and port
  EXPECT_EQ(ClientConnect(kCommDataSocket, &ctx_), kCommSameAddress);
  EXPECT_STREQ(block_->szErrorText,
               "QELCM010S Communication error.\n(Diagnostic information: 510)\n");
  EXPECT_EQ(block_->hDataSocket, 0);
}

// A block whose port is another vault's tunnel connects nowhere, even while that tunnel listens;
// the tunnel's word on a refused certificate belongs to the connection it came from, once.
TEST_F(ConnectionTest, ATunnelledBlockConnectsOnlyThroughItsOwnVaultsTunnel) {
  LoopbackListener listener;
  block_ = LoopbackBlock(listener.port());
  ctx_.pBlock = block_.get();
  SetLocalTunnelPort(listener.port());
  block_->bLocalTunnel = kLocalTunnelOfAnotherVault;
  EXPECT_EQ(ClientConnect(kCommControlSocket, &ctx_), kCommConnectFailed);
  EXPECT_EQ(std::string(block_->szErrorText),
            "The vault is defined with a TLS port, but the TLS tunnel of this session on "
            "127.0.0.1:" +
                std::to_string(listener.port()) +
                " relays to another vault defined with the same port; nothing is sent to that "
                "port.\n");
  EXPECT_EQ(block_->hControlSocket, 0);
  EXPECT_FALSE(ConnectionWaiting(listener, 50));

  block_->bLocalTunnel = 1;
  ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0) << block_->szErrorText;
  AcceptPeer(listener);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(::getsockname(static_cast<int>(block_->hControlSocket),
                          reinterpret_cast<sockaddr*>(&local), &len),
            0);
  char text[kQelErrorTextSize] = "";
  NoteLocalTunnelRefusal(1, "another connection's", 20);
  EXPECT_FALSE(TakeLocalTunnelRefusal(block_->hControlSocket, text, sizeof text));
  NoteLocalTunnelRefusal(ntohs(local.sin_port), "certificate has expired", 10);
  ASSERT_TRUE(TakeLocalTunnelRefusal(block_->hControlSocket, text, sizeof text));
  EXPECT_STREQ(text,
               "QELCM072E Vault certificate verification failed.\n(Reason: certificate has "
               "expired, Code: 10)");
  EXPECT_FALSE(TakeLocalTunnelRefusal(block_->hControlSocket, text, sizeof text));
  // A handshake that failed otherwise: the vault is not said to be away without the reason.
  NoteLocalTunnelRefusal(ntohs(local.sin_port), "TLS handshake failed: no protocols available", 0);
  ASSERT_TRUE(TakeLocalTunnelRefusal(block_->hControlSocket, text, sizeof text, 104));
  EXPECT_STREQ(text,
               "QELCM020S The server could not complete the operation because the vault was "
               "temporarily unavailable.\n(Reason: TLS handshake failed: no protocols available)\n"
               "(Diagnostic information: 520,513,104)\n");
  // A reason too long for the error text is cut; the diagnostic information stays whole.
  NoteLocalTunnelRefusal(ntohs(local.sin_port), std::string(400, 'r').c_str(), 0);
  ASSERT_TRUE(TakeLocalTunnelRefusal(block_->hControlSocket, text, sizeof text, 104));
  EXPECT_EQ(std::strlen(text), sizeof text - 1);
  EXPECT_NE(std::string(text).find("rrr)\n(Diagnostic information: 520,513,104)\n"),
            std::string::npos)
      << text;
  SetLocalTunnelPort(0);
}

TEST_F(ConnectionTest, AProxiedConnectReportsTheProxyStatus) {
  LoopbackListener listener;
  block_ = std::make_unique<Comm_server_block>();
  Comm_server_block::Reset(block_.get());
  std::strcpy(block_->szVaultAddress, "127.0.0.1");
  block_->usVaultPort = listener.port();
  block_->ProxySettings.bUseProxy = 1;
  block_->ProxySettings.ucProxyType = kProxyTypeHttps;
  std::strcpy(block_->ProxySettings.szProxyAddress, "127.0.0.1");
  block_->ProxySettings.usProxyPort = listener.port();
  ASSERT_EQ(block_->ResolveAddresses(), 0);
  ctx_.pBlock = block_.get();
  EXPECT_EQ(ClientConnect(kCommControlSocket, &ctx_), kCommConnectFailed);
  EXPECT_EQ(std::string(block_->szErrorText)
                .rfind("QELCM087E Proxy communication error (Code 3).\nReason: ", 0),
            0u)
      << block_->szErrorText;
  EXPECT_EQ(block_->hControlSocket, 0);
}

TEST_F(ConnectionTest, AnEnhancedSSLBlockSendsItsOpeningRecordAfterEachConnect) {
  LoopbackListener listener;
  block_ = LoopbackBlock(listener.port());
  block_->bEnhancedSSL = 1;
  ctx_.pBlock = block_.get();
  ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0) << block_->szErrorText;
  EXPECT_EQ(ctx_.bRawSend, 0) << "the raw-send flag is set for that one send only";
  const int peer = AcceptPeer(listener);
  uint8_t got[100];
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const ssize_t n = ::recv(peer, got, sizeof got, MSG_DONTWAIT);
  ASSERT_EQ(n, 78);
  const uint8_t head[] = {0x80, 0x4C, 0x01, 0x03, 0x00, 0x00, 0x33,
                          0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x04};
  EXPECT_EQ(std::memcmp(got, head, sizeof head), 0);
  EXPECT_EQ(got[11 + 51 - 1], 0x63) << "the last cipher is 00 00 63";
}

TEST_F(ConnectionTest, AddressesResolveOrFailWithTheHostText) {
  Comm_server_block block;
  Comm_server_block::Reset(&block);
  std::strcpy(block.szVaultAddress, " 127.0.0.1 ");
  block.usVaultPort = 1858;
  EXPECT_EQ(block.ResolveAddresses(), 0);
  EXPECT_EQ(block.VaultAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(block.VaultAddress.sin_port, htons(1858));
  EXPECT_EQ(block.LocalAddress.sin_addr.s_addr, htonl(INADDR_ANY));
  EXPECT_EQ(block.bAddressesReady, 1);

  // Through the local tunnel the connect address is loopback and the real one is kept.
  std::strcpy(block.szVaultAddress, "10.1.2.3");
  block.bLocalTunnel = 1;
  EXPECT_EQ(block.ResolveAddresses(), 0);
  EXPECT_EQ(block.VaultAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(block.TunnelledVaultAddress.sin_addr.s_addr, inet_addr("10.1.2.3"));
  EXPECT_EQ(block.TunnelledVaultAddress.sin_port, htons(1858));

  block.bLocalTunnel = 0;
  block.szVaultAddress[0] = '\0';
  EXPECT_EQ(block.ResolveAddresses(), kCommResolveFailed);
  EXPECT_STREQ(block.szErrorText, "QELCM002S Unable to resolve  IP address\n");

  // With a proxy the vault's name is the proxy's business; the proxy's own must resolve.
  block.ProxySettings.bUseProxy = 1;
  std::strcpy(block.ProxySettings.szProxyAddress, "");
  EXPECT_EQ(block.ResolveAddresses(), kCommResolveFailed);
  std::strcpy(block.ProxySettings.szProxyAddress, "127.0.0.1");
  block.ProxySettings.usProxyPort = 8080;
  EXPECT_EQ(block.ResolveAddresses(), 0);
  sockaddr_in proxy{};
  std::memcpy(&proxy, &block.ProxySettings.ProxySocketAddress, sizeof proxy);  // a packed member
  EXPECT_EQ(proxy.sin_port, htons(8080));
}

TEST_F(ConnectionTest, XtcpclsClosesEverySocketOfAReadyBlock) {
  Comm_server_block block;
  Comm_server_block::Reset(&block);
  EXPECT_EQ(Xtcpcls(&block), kCommNotReady);
  EXPECT_STREQ(block.szErrorText, "QELCM024S Communication error (Diagnostic information: 524)\n");
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  block.hControlSocket = pair[0];
  block.hDataSocket = pair[1];
  block.bAddressesReady = 1;
  EXPECT_EQ(Xtcpcls(&block), 0);
  EXPECT_EQ(block.hControlSocket, 0);
  EXPECT_EQ(block.hDataSocket, 0);
  EXPECT_EQ(block.bAddressesReady, 0);
}

TEST_F(ConnectionTest, AnAbortiveCloseResetsThePeer) {
  LoopbackListener listener;
  block_ = LoopbackBlock(listener.port());
  ctx_.pBlock = block_.get();
  // Flag 2 alone resets at once; with flag 4 the shutdown's orderly end arrives first.
  const struct {
    int flags;
    ssize_t peerRead;
  } kCases[] = {{kCloseFlagAbort, -1}, {kCloseFlagAbort | kCloseFlagShutdown, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0);
    const int peer = AcceptPeer(listener);
    EXPECT_EQ(CloseSocketWithOptions(block_->hControlSocket, c.flags), 0);
    block_->hControlSocket = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char byte = 0;
    errno = 0;
    EXPECT_EQ(::recv(peer, &byte, 1, 0), c.peerRead);
    if (c.peerRead < 0) {
      EXPECT_EQ(errno, ECONNRESET);
    }
  }
  EXPECT_EQ(CloseSocketWithOptions(0, 6), 0);
  EXPECT_EQ(CloseSocketWithOptions(-1, 6), 0);
}

int g_registered = 0;
void RegisterScanners() { ++g_registered; }
void ReleaseScanners() { --g_registered; }

TEST(ProtocolLayer, StartsAndStopsWithTheScannerHooks) {
  SetFileTypeScannerHooks(&RegisterScanners, &ReleaseScanners);
  char error[257] = "stale";
  EXPECT_EQ(InitProtocolLayer(error), 0);
  EXPECT_EQ(g_registered, 1);
  TermProtocolLayer(error);
  EXPECT_STREQ(error, "");
  EXPECT_EQ(g_registered, 0);
  SetFileTypeScannerHooks(nullptr, nullptr);
  GetThreadCommState()->bBlockingCallCancelled = 0;
}

TEST(ConnectionHelpers, VaultVersionComparisonsIgnoreBuildAndRevision) {
  struct Case {
    BINVERSIONINFO vault;
    int (*compare)(const Comm_server_block*);
    int expected;
  };
  const Case kCases[] = {
      {{4, 50, 7, 9}, &CompareVaultVersionTo4_50, 0},
      {{4, 49, 0, 0}, &CompareVaultVersionTo4_50, -1},
      {{5, 0, 0, 0}, &CompareVaultVersionTo4_50, 1},
      {{1, 60, 3, 0}, &CompareVaultVersionTo1_60, 0},
      {{1, 50, 0, 0}, &CompareVaultVersionTo1_60, -1},
      {{2, 50, 0, 0}, &CompareVaultVersionTo2_50, 0},
      {{3, 10, 87, 0}, &CompareVaultVersionTo3_10, 0},
      {{3, 51, 0, 0}, &CompareVaultVersionTo3_50, 1},
      {{4, 0, 1, 1}, &CompareVaultVersionTo4_00, 0},
      {{4, 10, 0, 0}, &CompareVaultVersionTo4_10, 0},
      {{5, 49, 0, 0}, &CompareVaultVersionTo5_50, -1},
      {{12, 2, 0, 70}, &CompareVaultVersionTo5_50, 1},
  };
  for (const Case& c : kCases) {
    Comm_server_block block;
    *GetCommBlockVaultVersion(&block) = c.vault;
    EXPECT_EQ(c.compare(&block), c.expected) << c.vault.major << "." << c.vault.minor;
  }
  const BINVERSIONINFO* client = GetClientVersion();
  EXPECT_EQ(client->major, 12);
  EXPECT_EQ(client->minor, 2);
  EXPECT_EQ(client->build, 0);
  EXPECT_EQ(client->revision, 70);
}

TEST(ConnectionHelpers, FormatCommErrorFillsCodeAndValue) {
  char text[257] = "untouched";
  FormatCommError(text, nullptr, 1, "x", 1, 2);
  EXPECT_STREQ(text, "untouched");
  FormatCommError(text, "QELCM022S Unable to connect to the vault (Code: %d,%d)\n", 516, "x", 1,
                  10061);
  EXPECT_STREQ(text, "QELCM022S Unable to connect to the vault (Code: 516,10061)\n");
  SetLastSocketError(10054);
  FormatCommError(text, "(%d,%d)", 513, "x", 1, -1);
  EXPECT_STREQ(text, "(513,10054)");
  FormatCommError(text, "100% plain", 1, "x", 1, 2);
  EXPECT_STREQ(text, "100% plain");
  char small[8];
  FormatCommMessage(small, sizeof small, "%s", "longer than eight");
  EXPECT_STREQ(small, "longer ");
}

TEST(ConnectionHelpers, ErrnoValuesMapToWindowsSocketsNumbers) {
  const struct {
    int errnoValue;
    int wsa;
  } kCases[] = {{ECONNREFUSED, 10061},  {ECONNRESET, 10054},
                {EPIPE, 10054},         {ETIMEDOUT, 10060},
                {EINTR, 10004},         {EWOULDBLOCK, 10035},
                {EADDRNOTAVAIL, 10049}, {ECONNABORTED, 10053},
                {EHOSTUNREACH, 10065},  {0, 0},
                {ENOENT, ENOENT}};
  for (const auto& c : kCases) {
    EXPECT_EQ(SocketErrorFromErrno(c.errnoValue), c.wsa) << c.errnoValue;
  }
}

int g_hookResult = 0;
int HookCalled() { return ++g_hookResult; }

TEST(ConnectionHelpers, TheBlockingHookCancelsOnlyACancellableCall) {
  AllocUICallbacksTls();
  qeltest::ScopedThreadState restore;
  GetUICallbacks()->pfnUIBlockingHook = &HookCalled;
  g_hookResult = 0;
  EXPECT_EQ(CancelBlockingCall(), 1) << "otherwise the user interface's hook runs";
  SetThreadCancelRequested(1);
  EXPECT_EQ(IsOperationCancelled(), 1);
  EXPECT_EQ(CancelBlockingCall(), 2) << "a cancel of a call that is not cancellable waits";
  SetThreadCallCancellable(1);
  EXPECT_EQ(CancelBlockingCall(), 0);
  EXPECT_EQ(IsThreadCallCancellable(), 0) << "cancelling clears call-cancellable";
  EXPECT_EQ(GetThreadCommState()->bBlockingCallCancelled, 1);
  GetThreadCommState()->bBlockingHookEnabled = 0;
  SetThreadCancelRequested(0);
  EXPECT_EQ(CancelBlockingCall(), 0);
  EXPECT_EQ(g_hookResult, 2) << "a disabled hook does nothing";
}

}  // namespace
