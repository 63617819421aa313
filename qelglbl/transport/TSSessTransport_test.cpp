#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "crypto/tscrypto_rng.h"
#include "keywords/WireMessage.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "qelglbl/transport/HttpTunnel.h"
#include "qelglbl/transport/QelTestSupport.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/transport/tcputil.h"

namespace {

using qeltest::OpenDescriptorCount;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return bytes;
}

// A block whose control socket is one end of a stream pair; the test holds the other end.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocUICallbacksTls();
    InitDefaultUICallbacks();
    fdsBefore_ = OpenDescriptorCount();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Comm_server_block::Reset(&block_);
    block_.bAddressesReady = 1;
    block_.hControlSocket = pair[0];
    peer_ = pair[1];
    ctx_.pBlock = &block_;
    ctx_.iTimeoutSeconds = 2;
    SetCommTimeout(2000);
  }
  void TearDown() override {
    qeltest::CloseBlockSockets(&block_);
    ClosePeer();
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore_) << "a descriptor leaked";
  }
  void ClosePeer() {
    if (peer_ >= 0) {
      ::close(peer_);
      peer_ = -1;
    }
  }
  // A tunnelling block's control and data sockets anew, each one end of a socket pair: the
  // control's other end becomes the peer, the data's is |*data_peer|.
  void NewControlAndData(int* data_peer) {
    qeltest::CloseBlockSockets(&block_);
    ClosePeer();
    int control[2];
    int data[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data), 0);
    block_.hControlSocket = control[0];
    block_.hDataSocket = data[0];
    peer_ = control[1];
    *data_peer = data[1];
  }
  std::vector<uint8_t> ReadPeer(size_t n) {
    std::vector<uint8_t> got(n);
    size_t have = 0;
    while (have < n) {
      const ssize_t r = ::recv(peer_, got.data() + have, n - have, 0);
      if (r <= 0) {
        break;
      }
      have += static_cast<size_t>(r);
    }
    got.resize(have);
    return got;
  }
  void WritePeer(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  qeltest::ScopedThreadState threadState_;
  Comm_server_block block_;
  CommSocketContext ctx_;
  int peer_ = -1;
  int fdsBefore_ = 0;
};

TEST_F(TransportTest, ReceiveRawCollectsBytesThatArriveOneAtATime) {
  // Small reads go through the scratch buffer, large ones straight into the caller's.
  for (size_t length : {size_t{10}, size_t{1500}}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> sent = Pattern(length);
    std::thread writer([&] {
      for (uint8_t byte : sent) {
        ::send(peer_, &byte, 1, MSG_NOSIGNAL);
        if (length < 100) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    });
    std::vector<uint8_t> got(length, 0);
    int received = -1;
    const int rc = ReceiveRaw(block_.hControlSocket, static_cast<int>(length), 257, got.data(),
                              block_.szErrorText, &received, &ctx_);
    writer.join();
    EXPECT_EQ(rc, 0) << block_.szErrorText;
    EXPECT_EQ(received, static_cast<int>(length));
    EXPECT_EQ(got, sent);
  }
}

TEST_F(TransportTest, PartialReceiveReturnsAfterTheFirstRead) {
  WritePeer({1, 2, 3, 4, 5, 6, 7});
  uint8_t got[100] = {};
  int received = 0;
  EXPECT_EQ(ReceiveRaw(block_.hControlSocket, -100, 257, got, block_.szErrorText, &received, &ctx_),
            0);
  EXPECT_EQ(received, 7);
  EXPECT_EQ(got[6], 7);
  EXPECT_EQ(got[7], 0) << "nothing beyond the bytes read is written";
}

TEST_F(TransportTest, SendRawSendsEverythingToASlowReader) {
  const std::vector<uint8_t> data = Pattern(3 * 1024 * 1024);
  std::vector<uint8_t> got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = ReadPeer(data.size());
  });
  int sent = 0;
  const int rc = SendRaw(&block_.hControlSocket, static_cast<int>(data.size()), data.data(),
                         block_.szErrorText, &sent, &ctx_);
  reader.join();
  EXPECT_EQ(rc, 0) << block_.szErrorText;
  EXPECT_EQ(sent, static_cast<int>(data.size()));
  EXPECT_TRUE(got == data);
}

TEST_F(TransportTest, TimeOutsCloseTheSocketAndReport501) {
  SetCommTimeout(1000);
  uint8_t got[16];
  int received = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveRaw(block_.hControlSocket, 16, 257, got, block_.szErrorText, &received, &ctx_),
            kCommTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_STREQ(block_.szErrorText, "QELCM012S Timeout has expired.\n");
  EXPECT_EQ(GetCommErrorCode(), kCommTimeout);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(block_.hControlSocket, 0) << "a time-out closes the socket (mode 0)";

  // The send side: the peer never reads, so the socket buffer fills and the wait times out.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  block_.hControlSocket = pair[0];
  ClosePeer();
  peer_ = pair[1];
  const std::vector<uint8_t> data(16 * 1024 * 1024, 0x55);
  int sent = 0;
  EXPECT_EQ(SendRaw(&block_.hControlSocket, static_cast<int>(data.size()), data.data(),
                    block_.szErrorText, &sent, &ctx_),
            kCommTimeout);
  EXPECT_STREQ(block_.szErrorText, "QELCM012S Timeout has expired.\n");
  EXPECT_EQ(GetCommErrorCode(), kCommTimeout);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int>(data.size()));
  EXPECT_EQ(block_.hControlSocket, 0);
}

std::atomic<int> g_hookCalls{0};
int CancelOnThirdHook() {
  if (++g_hookCalls == 3) {
    SetThreadCallCancellable(1);
    SetThreadCancelRequested(1);
  }
  return 0;
}
int Yes() { return 1; }

TEST_F(TransportTest, ACancelDuringAWaitEndsItWith527) {
  // Two ways a cancel reaches the wait: the thread's flags, set while the blocking hook runs,
  // and the user interface's cancel entries.
  struct Case {
    const char* name;
    void (*install)();
  };
  const Case kCases[] = {
      {"thread flags", [] { GetUICallbacks()->pfnUIBlockingHook = &CancelOnThirdHook; }},
      {"ui entries",
       [] {
         GetUICallbacks()->pfnUICancelEnabled = &Yes;
         GetUICallbacks()->pfnUICancelRequested = &Yes;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    qeltest::ScopedThreadState restore;
    g_hookCalls = 0;
    SetCommTimeout(10000);
    c.install();
    uint8_t got[16];
    int received = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveRaw(block_.hControlSocket, 16, 257, got, block_.szErrorText, &received, &ctx_),
              kCommCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_STREQ(block_.szErrorText, "QELCM042S Operation was canceled by the User\n");
    // Mode 1 keeps the socket of a block that does not tunnel.
    EXPECT_NE(block_.hControlSocket, 0);
  }
  // The hook cleared call-cancellable when it cancelled.
}

TEST_F(TransportTest, APeerThatClosesGives513) {
  WritePeer({9, 9});
  ClosePeer();
  uint8_t got[8] = {};
  int received = 0;
  EXPECT_EQ(ReceiveRaw(block_.hControlSocket, 8, 257, got, block_.szErrorText, &received, &ctx_),
            kCommReceiveFailed);
  EXPECT_EQ(received, 2);
  EXPECT_EQ(got[1], 9) << "bytes read before the failure reach the caller";
  EXPECT_STREQ(block_.szErrorText,
               "QELCM020S The server could not complete the operation because the vault was "
               "temporarily unavailable.\n\nIf this error recurs, please logoff from the vault, "
               "logon again and retry the operation.\n(Diagnostic information: 520,513,0)\n");
  EXPECT_EQ(block_.hControlSocket, 0);
}

// The crypto library started, and seals of one key for both ends.
class SealedTransportTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ASSERT_EQ(tscrypto_init(0), 0);
    ASSERT_EQ(tscrypto_register_builtin_algs(), 0);
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
  }
  void TearDown() override {
    for (ISymmetricSeal*& seal : seals_) {
      tscrypto_symseal_free(&seal);
    }
    tscrypto_rng_free(&rng_);
    tscrypto_shutdown();
    TransportTest::TearDown();
  }
  // A seal of |type| for |role| under an 80-byte key of |keyByte|; freed with the test.
  ISymmetricSeal* Seal(int type, int role, unsigned char keyByte = 0x2a) {
    const std::vector<unsigned char> key(80, keyByte);
    int error = 0;
    ISymmetricSeal* seal =
        tscrypto_symseal_create(type, TSCRYPTO_SYM_AES256, 80, key.data(), rng_, role, &error);
    EXPECT_NE(seal, nullptr) << error;
    seals_.push_back(seal);
    return seal;
  }

  tscrypto_rng* rng_ = nullptr;
  std::vector<ISymmetricSeal*> seals_;
};

TEST_F(SealedTransportTest, SealedBlocksRoundTripAndATamperedByteIsRefused) {
  for (int type : {TSCRYPTO_SEAL_HASH_AND_ENCRYPT, TSCRYPTO_SEAL_ENCRYPT_THEN_MAC}) {
    SCOPED_TRACE(type);
    ISymmetricSeal* mine = Seal(type, TSCRYPTO_SEAL_ROLE_CLIENT);
    ISymmetricSeal* theirs = Seal(type, TSCRYPTO_SEAL_ROLE_VAULT);
    ISymmetricSeal* peerSender = Seal(type, TSCRYPTO_SEAL_ROLE_VAULT);
    ASSERT_TRUE(mine != nullptr && theirs != nullptr && peerSender != nullptr);

    // Ours to the peer: the peer reads exactly the sealed size and unseals it.
    const std::vector<uint8_t> plain = Pattern(100);
    int sent = 0;
    ASSERT_EQ(SendSealed(&block_.hControlSocket, 100, mine, plain.data(), block_.szErrorText, &sent,
                         &ctx_),
              0)
        << block_.szErrorText;
    EXPECT_EQ(static_cast<uint64_t>(sent), mine->GetSealedSize(100));
    std::vector<uint8_t> wire = ReadPeer(static_cast<size_t>(sent));
    std::vector<unsigned char> opened;
    ASSERT_EQ(theirs->Unseal(wire, opened), 0);
    EXPECT_EQ(opened, plain);

    // The peer's to us, whole and then with one byte changed.
    std::vector<unsigned char> sealed;
    ASSERT_EQ(peerSender->Seal(std::vector<unsigned char>(plain.begin(), plain.end()), sealed), 0);
    WritePeer(sealed);
    std::vector<uint8_t> got(100);
    int received = 0;
    ASSERT_EQ(ReceiveSealed(block_.hControlSocket, 100, mine, 257, got.data(), block_.szErrorText,
                            &received, &ctx_),
              0)
        << block_.szErrorText;
    EXPECT_EQ(received, 100);
    EXPECT_EQ(got, plain);

    ASSERT_EQ(peerSender->Seal(std::vector<unsigned char>(plain.begin(), plain.end()), sealed), 0);
    sealed[sealed.size() / 2] ^= 0x01;
    WritePeer(sealed);
    EXPECT_EQ(ReceiveSealed(block_.hControlSocket, 100, mine, 257, got.data(), block_.szErrorText,
                            &received, &ctx_),
              -1);
    EXPECT_EQ(std::string(block_.szErrorText)
                  .rfind("QELCM027S Communication error.\n(Diagnostic "
                         "information: 527, ",
                         0),
              0u)
        << block_.szErrorText;
    EXPECT_NE(std::string(block_.szErrorText).find(", 4)\n"), std::string::npos);
  }
}

TEST_F(SealedTransportTest, ASealedMessageOfAnotherLengthIsRefused) {
  ISymmetricSeal* mine = Seal(TSCRYPTO_SEAL_HASH_AND_ENCRYPT, TSCRYPTO_SEAL_ROLE_CLIENT, 0x11);
  ISymmetricSeal* peer = Seal(TSCRYPTO_SEAL_HASH_AND_ENCRYPT, TSCRYPTO_SEAL_ROLE_VAULT, 0x11);
  ASSERT_TRUE(mine != nullptr && peer != nullptr);
  // A shorter message with the same sealed size: it unseals, but is not what was asked for.
  size_t shorter = 99;
  while (shorter > 0 && mine->GetSealedSize(shorter) == mine->GetSealedSize(100)) {
    --shorter;
  }
  ++shorter;
  ASSERT_LT(shorter, 100u) << "the seal pads to whole blocks";
  std::vector<unsigned char> sealed;
  ASSERT_EQ(peer->Seal(std::vector<unsigned char>(shorter, 0x42), sealed), 0);
  WritePeer(sealed);
  std::vector<uint8_t> got(100);
  int received = 0;
  EXPECT_EQ(ReceiveSealed(block_.hControlSocket, 100, mine, 257, got.data(), block_.szErrorText,
                          &received, &ctx_),
            -1);
  EXPECT_STREQ(block_.szErrorText,
               "QELCM011S Communication error.\n(Diagnostic information: 511,-1)\n");

  // Asked with a negative length, the same shorter message is accepted as it is.
  ASSERT_EQ(peer->Seal(std::vector<unsigned char>(shorter, 0x43), sealed), 0);
  WritePeer(sealed);
  EXPECT_EQ(ReceiveSealed(block_.hControlSocket, -100, mine, 257, got.data(), block_.szErrorText,
                          &received, &ctx_),
            0)
      << block_.szErrorText;
  EXPECT_EQ(received, static_cast<int>(shorter));
  EXPECT_EQ(got[0], 0x43);
}

TEST_F(TransportTest, WireMessagesGoOutAsTheirPackedBytes) {
  // Type 0: exactly |count| bytes of the structure, unchanged.
  const std::vector<uint8_t> raw = Pattern(32);
  int size = 0;
  ASSERT_EQ(SendWireMessage(&block_.hControlSocket, 0, nullptr, 20, nullptr, raw.data(), raw.size(),
                            block_.szErrorText, &size, &ctx_),
            0);
  EXPECT_EQ(size, 20);
  uint8_t got[64];
  const ssize_t n = ::recv(peer_, got, sizeof got, MSG_DONTWAIT);
  ASSERT_EQ(n, 20);
  EXPECT_EQ(std::memcmp(got, raw.data(), 20), 0);

  // A version (message 93): four 16-bit parts, each in host (little-endian) order.
  const BINVERSIONINFO version = {12, 2, 0, 70};
  ASSERT_EQ(SendWireMessage(&block_.hControlSocket, kWireTypeVersion, &version, 0, nullptr,
                            &version, sizeof version, block_.szErrorText, &size, &ctx_),
            0)
      << block_.szErrorText;
  EXPECT_EQ(size, 8);
  const std::vector<uint8_t> expected = {0x0C, 0x00, 0x02, 0x00, 0x00, 0x00, 0x46, 0x00};
  EXPECT_EQ(ReadPeer(8), expected);

  // And back.
  WritePeer(expected);
  BINVERSIONINFO back{};
  ASSERT_EQ(ReceiveWireMessage(block_.hControlSocket, kWireTypeVersion, &version, 0, nullptr, 257,
                               &back, sizeof back, block_.szErrorText, &size, &ctx_),
            0)
      << block_.szErrorText;
  EXPECT_EQ(size, 8);
  EXPECT_TRUE(BinVersionEquals(back, version));
}

TEST_F(SealedTransportTest, SealedWireMessagesAreThePackedBytesSealed) {
  ISymmetricSeal* mine = Seal(TSCRYPTO_SEAL_HASH_AND_ENCRYPT, TSCRYPTO_SEAL_ROLE_CLIENT, 0x3c);
  ISymmetricSeal* peer = Seal(TSCRYPTO_SEAL_HASH_AND_ENCRYPT, TSCRYPTO_SEAL_ROLE_VAULT, 0x3c);
  ASSERT_TRUE(mine != nullptr && peer != nullptr);
  const BINVERSIONINFO version = {12, 2, 0, 70};
  int size = 0;
  ASSERT_EQ(SendWireMessage(&block_.hControlSocket, kWireTypeVersion, &version, 0, mine, &version,
                            sizeof version, block_.szErrorText, &size, &ctx_),
            0)
      << block_.szErrorText;
  std::vector<unsigned char> opened;
  ASSERT_EQ(peer->Unseal(ReadPeer(mine->GetSealedSize(8)), opened), 0);
  EXPECT_EQ(opened, std::vector<unsigned char>({0x0C, 0x00, 0x02, 0x00, 0x00, 0x00, 0x46, 0x00}));

  std::vector<unsigned char> sealed;
  ASSERT_EQ(peer->Seal(opened, sealed), 0);
  WritePeer(sealed);
  BINVERSIONINFO back{};
  ASSERT_EQ(ReceiveWireMessage(block_.hControlSocket, kWireTypeVersion, &version, 0, mine, 257,
                               &back, sizeof back, block_.szErrorText, &size, &ctx_),
            0)
      << block_.szErrorText;
  EXPECT_TRUE(BinVersionEquals(back, version));
}

TEST_F(TransportTest, WireMessagesThatDoNotFitTheirStructureAreRefused) {
  uint8_t small[4] = {};
  int size = -1;
  EXPECT_EQ(ReceiveWireMessage(block_.hControlSocket, 0, nullptr, 8, nullptr, 257, small,
                               sizeof small, block_.szErrorText, &size, &ctx_),
            kWireErrNoRoom);
  EXPECT_STREQ(block_.szErrorText,
               "QELCM035E Communication error.\n(Diagnostic information: 535,-5)\n");
  // A typed message is read whole first; its structure must then fit.
  WritePeer({0x00, 0x0C, 0x00, 0x02, 0x00, 0x00, 0x00, 0x46});
  EXPECT_EQ(ReceiveWireMessage(block_.hControlSocket, kWireTypeVersion, nullptr, 0, nullptr, 257,
                               small, sizeof small, block_.szErrorText, &size, &ctx_),
            kWireErrNoRoom);
  EXPECT_STREQ(block_.szErrorText,
               "QELCM035E Communication error.\n(Diagnostic information: 535,-5)\n");
}

TEST_F(TransportTest, AShortWireMessageFailsWithTheReceiveCode) {
  WritePeer({0x00, 0x0C, 0x00});
  ClosePeer();
  BINVERSIONINFO back{};
  int size = 0;
  EXPECT_EQ(ReceiveWireMessage(block_.hControlSocket, kWireTypeVersion, nullptr, 0, nullptr, 257,
                               &back, sizeof back, block_.szErrorText, &size, &ctx_),
            kCommReceiveFailed);
  EXPECT_EQ(std::string(block_.szErrorText).rfind("QELCM020S", 0), 0u);
}

TEST_F(TransportTest, ARecordWhoseSizePassYieldsNothingIsRefused) {
  NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  NBVOutputRecordBase empty;
  int sent = -1;
  EXPECT_EQ(SendNGRecord(&block_.hControlSocket, &empty, nullptr, nullptr, block_.szErrorText,
                         &sent, &ctx_),
            -1);
  EXPECT_STREQ(block_.szErrorText,
               "QELCM034E Communication error.\n(Diagnostic information: 534,0)\n");
  EXPECT_EQ(sent, 0);
}

TEST_F(TransportTest, RecordsTravelAsTheirFieldsAlone) {
  NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  const BINVERSIONINFO vault = {12, 2, 0, 0};
  PasswordChangeLogonNG change;
  change.SetPassword("old secret");
  change.SetNew_Password("new secret");
  int sent = 0;
  ASSERT_EQ(SendNGRecord(&block_.hControlSocket, &change, &vault, nullptr, block_.szErrorText,
                         &sent, &ctx_),
            0)
      << block_.szErrorText;
  EXPECT_EQ(sent, 2 * 157) << "two 157-byte fields, no record type in front";
  const std::vector<uint8_t> wire = ReadPeer(static_cast<size_t>(sent));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire.data())), "old secret");

  // Back the other way, decoded into a fresh record; a record cut short is refused.
  WritePeer(wire);
  PasswordChangeLogonNG back;
  ASSERT_EQ(ReceiveNGRecord(&block_.hControlSocket, &back, &vault, nullptr, 257, block_.szErrorText,
                            &ctx_),
            0)
      << block_.szErrorText;
  EXPECT_STREQ(back.m_New_Password.GetTextStorage(), "new secret");
  WritePeer(std::vector<uint8_t>(wire.begin(), wire.begin() + 100));
  ClosePeer();
  PasswordChangeLogonNG cut;
  EXPECT_EQ(ReceiveNGRecord(&block_.hControlSocket, &cut, &vault, nullptr, 257, block_.szErrorText,
                            &ctx_),
            kCommReceiveFailed);
}

// A tunnelled logon's wait on its data socket, which the vault's reply on the control socket
// ends. The last chunk of the data socket's previous response may come only after its body was
// read (the front end writes it apart); it is no new input, before the wait, during it or after
// the reply has begun, and leaves the wait watching the control socket.
TEST_F(TransportTest, TheLastChunkOfTheDataSocketsLastResponseLeavesTheWaitOnTheReply) {
  constexpr char kLastChunk[] = "0\r\n\r\n";
  constexpr char kReply[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfail\r\n";
  constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd";
  struct Step {
    int at_ms;
    bool on_data;
    const char* bytes;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool answered;  // the data socket brings an answer: it is read
  } kCases[] = {
      {"the last chunk before the wait", {{0, true, kLastChunk}, {200, false, kReply}}, false},
      {"the last chunk during the wait", {{100, true, kLastChunk}, {300, false, kReply}}, false},
      {"the last chunk after the reply began",
       {{100, false, kReply}, {600, true, kLastChunk}},
       false},
      {"an answer after the last chunk and the reply",
       {{0, true, kLastChunk}, {100, false, kReply}, {1000, true, kAnswer}},
       true},
  };
  ctx_.iTimeoutSeconds = 20;
  SetCommTimeout(20000);
  block_.bHttpTunnel = 1;
  ControlReplyEndsDataWait refusal_ends_wait;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int data_peer = -1;
    ASSERT_NO_FATAL_FAILURE(NewControlAndData(&data_peer));
    // The body of the data socket's last response was read to its end, and its last chunk is
    // still to come.
    block_.ControlTunnelRead = {};
    block_.DataTunnelRead = {kTunnelReadChunk, 0};
    const auto start = std::chrono::steady_clock::now();
    std::thread front_end([&] {
      for (const Step& step : c.steps) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(step.at_ms));
        ::send(step.on_data ? data_peer : peer_, step.bytes, std::strlen(step.bytes),
               MSG_NOSIGNAL);
      }
    });
    char got[4] = {};
    int received = 0;
    const int rc =
        ReceiveRaw(block_.hDataSocket, sizeof got, 257, got, block_.szErrorText, &received, &ctx_);
    const auto took = std::chrono::steady_clock::now() - start;
    front_end.join();
    ::close(data_peer);
    if (c.answered) {
      EXPECT_EQ(rc, 0) << block_.szErrorText;
      EXPECT_EQ(std::string(got, sizeof got), "abcd");
    } else {
      EXPECT_EQ(rc, kCommReceiveFailed) << block_.szErrorText;
      EXPECT_EQ(std::string(block_.szErrorText).rfind("QELCM020S", 0), 0u) << block_.szErrorText;
      // The reply's moment for the data socket's last bytes, not the 20 seconds' time-out.
      EXPECT_LT(took, std::chrono::seconds(4));
    }
  }
}

// A data socket's wait during a file exchange: a refusal on the control socket (a web server
// before the front end answers 400 to a marker it passed on a connection of its own) ends it at
// once with the refusal and, for the keep-alive form, the way out; an ordinary answer there
// leaves the data socket's answer to be read.
TEST_F(TransportTest, ARefusalOnTheControlSocketEndsTheDataSocketsWaitAtOnce) {
  constexpr char kRefusal[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfail";
  constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd";
  const struct {
    const char* name;
    const char* control;
    bool http10;
    bool answered;  // the data socket's answer is read
    bool lead;      // the failure names USEONLYHTTP1=YES
  } kCases[] = {
      {"a 400 to the keep-alive form", kRefusal, false, false, true},
      {"a 400 to the HTTP/1.0 form", kRefusal, true, false, false},
      {"an answer on the control socket", kReply, false, true, false},
  };
  ctx_.iTimeoutSeconds = 20;
  SetCommTimeout(20000);
  block_.bHttpTunnel = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int data_peer = -1;
    ASSERT_NO_FATAL_FAILURE(NewControlAndData(&data_peer));
    block_.bHttp10Only = c.http10 ? 1 : 0;
    block_.ControlTunnelRead = {};
    block_.DataTunnelRead = {};
    const auto start = std::chrono::steady_clock::now();
    std::thread front_end([&] {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
      ::send(peer_, c.control, std::strlen(c.control), MSG_NOSIGNAL);
      std::this_thread::sleep_until(start + std::chrono::milliseconds(1000));
      ::send(data_peer, kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL);
    });
    char got[4] = {};
    int received = 0;
    const int rc =
        ReceiveRaw(block_.hDataSocket, sizeof got, 257, got, block_.szErrorText, &received, &ctx_);
    const auto took = std::chrono::steady_clock::now() - start;
    front_end.join();
    ::close(data_peer);
    const std::string text = block_.szErrorText;
    if (c.answered) {
      EXPECT_EQ(rc, 0) << text;
      EXPECT_EQ(std::string(got, sizeof got), "abcd");
      continue;
    }
    EXPECT_EQ(rc, 400) << text;
    EXPECT_EQ(text.rfind("QELCM087E", 0), 0u) << text;
    EXPECT_NE(text.find("400 Bad Request"), std::string::npos) << text;
    EXPECT_EQ(text.find("USEONLYHTTP1=YES") != std::string::npos, c.lead) << text;
    // At the refusal, not at the data socket's answer (nor the 20 seconds' time-out).
    EXPECT_LT(took, std::chrono::milliseconds(900));
  }
}

// Resets need TCP: a peer that closes with linger 0 sends a reset.
class TcpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocUICallbacksTls();
    fdsBefore_ = OpenDescriptorCount();
    block_ = qeltest::LoopbackBlock(listener_.port());
    ctx_.pBlock = block_.get();
    ASSERT_EQ(ClientConnect(kCommControlSocket, &ctx_), 0) << block_->szErrorText;
    peer_ = listener_.Accept();
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    qeltest::CloseBlockSockets(block_.get());
    if (peer_ >= 0) {
      ::close(peer_);
    }
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore_) << "a descriptor leaked";
  }
  void ResetPeer() {
    linger value{1, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &value, sizeof value);
    ::close(peer_);
    peer_ = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  qeltest::ScopedThreadState threadState_;
  int fdsBefore_ = 0;
  qeltest::LoopbackListener listener_;
  std::unique_ptr<Comm_server_block> block_;
  CommSocketContext ctx_;
  int peer_ = -1;
};

TEST_F(TcpTransportTest, AResetByThePeerShowsItsWindowsSocketsNumber) {
  ResetPeer();
  uint8_t got[8];
  int received = 0;
  EXPECT_EQ(ReceiveRaw(block_->hControlSocket, 8, 257, got, block_->szErrorText, &received, &ctx_),
            kCommReceiveFailed);
  EXPECT_EQ(GetCommErrorCode(), kCommConnectionReset);
  EXPECT_NE(std::string(block_->szErrorText).find("(Diagnostic information: 520,513,10054)\n"),
            std::string::npos)
      << block_->szErrorText;
  EXPECT_EQ(block_->hControlSocket, 0);
}

// The peer ends in order before any byte of the answer. When it had read the request it says
// no more; when its side was closed before the request came, the request draws a reset, which
// the failure's code tells. Only a receive that asks for the watch looks for that reset (a
// refused logon's data connection, say, ends as the vault's answer and is not watched).
TEST_F(TcpTransportTest, AnEndBeforeTheAnswerTellsWhetherThePeerReadTheRequest) {
  const struct {
    const char* name;
    bool read_it;
    bool watch;
    int code;
  } kCases[] = {
      {"the request read, watched", true, true, 0},
      {"the peer's side gone before the request, watched", false, true, kCommClosedUnread},
      {"the peer's side gone before the request, not watched", false, false, 0},
      {"the request read, not watched", true, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const uint8_t request[16] = {1, 2, 3};
    int sent = 0;
    if (c.read_it) {
      ASSERT_EQ(SendRaw(&block_->hControlSocket, sizeof request, request, block_->szErrorText,
                        &sent, &ctx_),
                0);
      uint8_t taken[sizeof request];
      ASSERT_EQ(::recv(peer_, taken, sizeof taken, MSG_WAITALL),
                static_cast<ssize_t>(sizeof taken));
      ::close(peer_);
    } else {
      ::close(peer_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(SendRaw(&block_->hControlSocket, sizeof request, request, block_->szErrorText,
                        &sent, &ctx_),
                0);
    }
    peer_ = -1;
    uint8_t got[8];
    int received = 0;
    const uint64_t watches = ResetWatchesTaken();
    ctx_.bWatchResetAfterEnd = c.watch ? 1 : 0;
    EXPECT_EQ(ReceiveRaw(block_->hControlSocket, 8, 257, got, block_->szErrorText, &received,
                         &ctx_),
              kCommReceiveFailed);
    ctx_.bWatchResetAfterEnd = 0;
    EXPECT_EQ(GetCommErrorCode(), c.code);
    EXPECT_EQ(ResetWatchesTaken() - watches, c.watch ? 1u : 0u);
    EXPECT_EQ(std::string(block_->szErrorText).rfind("QELCM020S", 0), 0u) << block_->szErrorText;
    EXPECT_EQ(block_->hControlSocket, 0);
  }
}

TEST_F(TcpTransportTest, ASendToAResetPeerReturnsTheSocketError) {
  ResetPeer();
  const std::vector<uint8_t> data = Pattern(64 * 1024);
  int sent = 0;
  const int rc = SendRaw(&block_->hControlSocket, static_cast<int>(data.size()), data.data(),
                         block_->szErrorText, &sent, &ctx_);
  EXPECT_EQ(rc, kWsaECONNRESET) << block_->szErrorText;
  EXPECT_NE(std::string(block_->szErrorText).find("(Diagnostic information: 509,512,10054)\n"),
            std::string::npos)
      << block_->szErrorText;
  EXPECT_EQ(block_->hControlSocket, 0);
}

}  // namespace
