// The request frame exchange against a small vault of the test's own on loopback: it reads the
// frame as a vault would (message 86, the sealed header, the sealed elements) and answers with
// a script of status headers and replies.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_rng.h"
#include "keywords/WireMessage.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "qelglbl/requests/AllocationProbe.h"
#include "qelglbl/requests/BUNDLEINFO.h"
#include "qelglbl/transport/QelTestSupport.h"
#include "qelglbl/requests/ReplyTestSupport.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/requests/uxrsserv.h"
#include "tscpdef/tscpdef.h"

namespace {

using replytest::Bytes;
using replytest::Coding;
using replytest::Entry;

constexpr BINVERSIONINFO kVault = {10, 1, 0, 0};
constexpr int kListCode = 20;

// One request frame as the vault read it.
struct Frame {
  int32_t sender = 0;
  WireRequestHeader header{};
  std::vector<WireRequestListEntry> entries;
  std::vector<Bytes> bodies;  // as on the wire: ticket, text, zeros
  std::string Text(size_t i) const {
    return std::string(reinterpret_cast<const char*>(bodies[i].data()) + 16);
  }
};

class FakeVault {
 public:
  FakeVault(BINVERSIONINFO version, const std::vector<unsigned char>& key, tscrypto_rng* rng)
      : version_(version) {
    int error = 0;
    opener_ = tscrypto_symseal_create(TSCRYPTO_SEAL_HASH_AND_ENCRYPT, TSCRYPTO_SYM_AES256, 80,
                                      key.data(), rng, TSCRYPTO_SEAL_ROLE_VAULT, &error);
    sealer_ = tscrypto_symseal_create(TSCRYPTO_SEAL_HASH_AND_ENCRYPT, TSCRYPTO_SYM_AES256, 80,
                                      key.data(), rng, TSCRYPTO_SEAL_ROLE_VAULT, &error);
  }
  ~FakeVault() {
    Join();
    for (int fd : fds_) {
      ::close(fd);
    }
    tscrypto_symseal_free(&opener_);
    tscrypto_symseal_free(&sealer_);
  }
  uint16_t port() const { return listener_.port(); }

  // Runs |script| on a thread of its own; failures inside it fail the test.
  void Serve(std::function<void(FakeVault&)> script) {
    thread_ = std::thread([this, script] { script(*this); });
  }
  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // The next connection, with a receive time-out so that a broken client cannot hang the test.
  int Accept() {
    const int fd = listener_.Accept();
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    fds_.push_back(fd);
    return fd;
  }

  // Closes |fd| with a reset instead of an orderly close.
  void Reset(int fd) {
    linger abort_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    ::close(fd);
    std::erase(fds_, fd);
  }

  Bytes Read(int fd, size_t n) {
    Bytes bytes(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, bytes.data() + got, n - got, 0);
      if (r <= 0) {
        ADD_FAILURE() << "the vault expected " << n << " bytes, got " << got;
        bytes.resize(got);
        return bytes;
      }
      got += static_cast<size_t>(r);
    }
    return bytes;
  }
  void Write(int fd, const Bytes& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // True when nothing arrives within |ms|.
  static bool Silent(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) == 0) {
      return true;
    }
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  Bytes Open(const Bytes& sealed) {
    std::vector<unsigned char> plain;
    EXPECT_EQ(opener_->Unseal(sealed, plain), 0);
    return plain;
  }
  Bytes Seal(const Bytes& plain) {
    std::vector<unsigned char> sealed;
    EXPECT_EQ(sealer_->Seal(plain, sealed), 0);
    return sealed;
  }

  Frame ReadFrame(int fd) {
    Frame frame;
    const Bytes sender = Read(fd, 4);
    if (sender.size() == 4) {
      std::memcpy(&frame.sender, sender.data(), 4);
    }
    const WireMessageDescriptor* d87 = nullptr;
    const WireMessageDescriptor* d90 = nullptr;
    EXPECT_EQ(FindWireMessageDescriptor(kWireTypeRequestHeader, &version_, &d87), 0);
    EXPECT_EQ(FindReplyListDescriptor(317, &version_, &d90), 0);
    size_t wire87 = 0;
    size_t flat87 = 0;
    GetWireMessageUnpackSizes(d87, {}, 0, &wire87, &flat87);
    const Bytes header = Open(Read(fd, opener_->GetSealedSize(wire87)));
    size_t used = 0;
    size_t written = 0;
    EXPECT_EQ(UnpackWireMessage(d87, header, 0, WireAsBytes(frame.header), &used, &written), 0);
    const int n = frame.header.iEntryCount;
    const size_t fixed_wire = BinVersionCompare(version_, {2, 50, 0, 0}) >= 0 ? 36 : 22;
    const size_t wire_elements =
        static_cast<size_t>(frame.header.iTotalLength) - 153 - n * (40 - fixed_wire);
    const Bytes elements = Open(Read(fd, opener_->GetSealedSize(wire_elements)));
    size_t at = 0;
    for (int i = 0; i < n && at < elements.size(); ++i) {
      WireRequestListEntry entry{};
      EXPECT_EQ(UnpackWireMessage(d90, std::span<const uint8_t>(elements).subspan(at), 0,
                                  WireAsBytes(entry), &used, &written),
                0);
      at += used;
      const size_t body = static_cast<size_t>(entry.iBodyLength) + 1;
      frame.bodies.emplace_back(elements.begin() + static_cast<std::ptrdiff_t>(at),
                                elements.begin() + static_cast<std::ptrdiff_t>(at + body));
      frame.entries.push_back(entry);
      at += body;
    }
    EXPECT_EQ(at, elements.size());
    return frame;
  }

  void SendHeader(int fd, int code, int32_t user_field, int32_t status, int32_t total = 153,
                  int32_t tail = 0, int32_t entries = 1) {
    WireRequestHeader header = replytest::Header(code, total, tail, entries);
    header.iUserIndex = user_field;
    header.iStatus = status;
    const WireMessageDescriptor* d87 = nullptr;
    ASSERT_EQ(FindWireMessageDescriptor(kWireTypeRequestHeader, &version_, &d87), 0);
    Bytes wire(153);
    size_t read = 0;
    size_t written = 0;
    ASSERT_EQ(PackWireMessage(d87, WireAsBytes(header), 0, wire, &read, &written), 0);
    wire.resize(written);
    Write(fd, Seal(wire));
  }

  void SendReply(int fd, const std::vector<Entry>& entries, Coding coding = Coding::kZlib) {
    Bytes body;
    Bytes tail;
    replytest::BodyAndTail(version_, entries, body, tail);
    const Bytes sealed = Seal(replytest::CodedBody(version_, body, coding));
    SendHeader(fd, 304, 0, 0, static_cast<int32_t>(153 + sealed.size() + tail.size()),
               static_cast<int32_t>(tail.size()), static_cast<int32_t>(entries.size()));
    Write(fd, sealed);
    Write(fd, tail);
  }

  BINVERSIONINFO version_;

 private:
  qeltest::LoopbackListener listener_;
  ISymmetricSeal* opener_ = nullptr;
  ISymmetricSeal* sealer_ = nullptr;
  std::thread thread_;
  std::vector<int> fds_;
};

class ExchangeTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
    tscrypto_shutdown();
    ASSERT_EQ(tscrypto_init(0), 0);
    ASSERT_EQ(tscrypto_register_builtin_algs(), 0);
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
    state_ = std::make_unique<qeltest::ScopedThreadState>();
  }
  void TearDown() override {
    FreeServiceOutput(&output_);
    vault_.reset();
    if (block_ != nullptr) {
      qeltest::CloseBlockSockets(block_.get());
      FreeCommBlockSeal(block_.get());
    }
    block_.reset();
    state_.reset();
    tscrypto_rng_free(&rng_);
    tscrypto_shutdown();
    I18NTest::TearDown();
  }

  // A vault of |version| and a logged-on block addressed to it.
  void Start(BINVERSIONINFO version = kVault) {
    vault_ = std::make_unique<FakeVault>(version, key_, rng_);
    block_ = qeltest::LoopbackBlock(vault_->port(), 3000);
    SetVaultVersionOf(block_.get(), version);
    block_->iUserIndex = 5;
    block_->iSocketLifetime = 60;
    std::memset(block_->SessionTicket, 0x5A, sizeof(block_->SessionTicket));
    block_->UserNameI18N.AssignAscii("admin");
    int error = 0;
    block_->pSeal = tscrypto_symseal_create(TSCRYPTO_SEAL_HASH_AND_ENCRYPT, TSCRYPTO_SYM_AES256, 80,
                                            key_.data(), rng_, TSCRYPTO_SEAL_ROLE_CLIENT, &error);
    ASSERT_NE(block_->pSeal, nullptr);
    context_ = UXRSRequestContext{};
    context_.pBlock = block_.get();
    context_.pClientVersion = GetClientVersion();
    InitServiceOutput(&output_);
  }

  int Call(const std::string& text, int code = kListCode) {
    FreeServiceOutput(&output_);
    return UXRSServ(&context_, nullptr, text.c_str(), 0, &output_, nullptr, nullptr, code, nullptr);
  }

  uint64_t FirstCounter() const {
    uint64_t value = 0;
    if (output_.pData != nullptr) {
      std::memcpy(&value, output_.pData, sizeof(value));
    }
    return value;
  }

  const std::vector<unsigned char> key_ = std::vector<unsigned char>(80, 0x3c);
  tscrypto_rng* rng_ = nullptr;
  std::unique_ptr<qeltest::ScopedThreadState> state_;
  std::unique_ptr<FakeVault> vault_;
  std::unique_ptr<Comm_server_block> block_;
  UXRSRequestContext context_{};
  UXRSServiceOutput output_{};
};

std::vector<int> g_status_values;
void RecordStatus(int value, Comm_server_block*, const char*, va_list) {
  if (value >= 0) {
    g_status_values.push_back(value);
  }
}

TEST_F(ExchangeTest, OneRequestWaitsOutStillWorkingAndGetsItsRecords) {
  for (Coding coding : {Coding::kZlib, Coding::kStored, Coding::kRunLength}) {
    SCOPED_TRACE(static_cast<int>(coding));
    Start();
    g_status_values.clear();
    GetUICallbacks()->pfnUISetStatusTextV = &RecordStatus;
    Frame seen;
    vault_->Serve([&](FakeVault& v) {
      const int fd = v.Accept();
      seen = v.ReadFrame(fd);
      v.SendHeader(fd, 318, 3, 11);
      v.SendHeader(fd, 318, 3, 12);
      Entry entry;
      entry.records = {replytest::CounterRecord(v.version_, 4242)};
      entry.legacy = {'R', 'A', 'W'};
      entry.transaction_id = 17;
      v.SendReply(fd, {entry}, coding);
    });
    const std::string text =
        "0=ListSafes\xFD"
        "1=abc\xFD";
    ASSERT_EQ(Call(text), 0) << block_->szErrorText;
    vault_->Join();
    EXPECT_STREQ(block_->szErrorText, "");
    EXPECT_EQ(seen.sender, 5);
    EXPECT_EQ(+seen.header.iCode, 317);
    EXPECT_EQ(+seen.header.iUserIndex, 5);
    EXPECT_STREQ(seen.header.szUserName, "admin");
    ASSERT_EQ(seen.entries.size(), 1u);
    EXPECT_EQ(seen.Text(0), text);
    EXPECT_EQ(seen.bodies[0][0], 0x5A) << "the session ticket leads the body";
    EXPECT_EQ(g_status_values, (std::vector<int>{11, 12}));
    EXPECT_EQ(block_->iClientIndex, 3);
    EXPECT_EQ(context_.uiTransactionId, 17u);
    ASSERT_EQ(output_.uRecordCount, 1u);
    EXPECT_EQ(FirstCounter(), 4242u);
    ASSERT_EQ(output_.uRawLength, 3u);
    EXPECT_EQ(std::memcmp(output_.pData + output_.uDataLength, "RAW", 3), 0);
    FreeServiceOutput(&output_);
    EXPECT_EQ(output_.pBuffer, nullptr);
    TearDown();
    SetUp();
  }
}

// A stub of the collected-bundle test: files its request, and after the bundle executed picks
// up its result.
struct StubSink {
  std::vector<uint64_t> counters;
  int runs = 0;
};
struct StubParms {
  uint32_t size;
  StubSink* sink;
  char text[40];
};
int ListStub(UXRSRequestContext* context, void* parameters) {
  auto* parms = static_cast<StubParms*>(parameters);
  context->pStubParameters = parameters;
  UXRSServiceOutput out;
  InitServiceOutput(&out);
  const int rc =
      UXRSServ(context, &ListStub, parms->text, 0, &out, nullptr, nullptr, kListCode, nullptr);
  if (rc == 0 && out.pData != nullptr) {
    uint64_t value = 0;
    std::memcpy(&value, out.pData, sizeof(value));
    parms->sink->counters.push_back(value);
    ++parms->sink->runs;
  }
  FreeServiceOutput(&out);
  return rc;
}

TEST_F(ExchangeTest, ACollectedBundleTravelsInOneFrameAndEachStubGetsItsResult) {
  Start();
  BUNDLEINFO* bundle = CreateBundleInfo(block_.get(), kBundleModeCollected);
  context_.pOpenBundle = bundle;
  StubSink sink;
  for (const char* text : {"0=A\xFD", "0=B\xFD", "0=C\xFD"}) {
    StubParms parms{sizeof(StubParms), &sink, {}};
    std::strcpy(parms.text, text);
    EXPECT_EQ(ListStub(&context_, &parms), -1);
    EXPECT_STREQ(block_->szErrorText, "QELCM061W Bundled transaction chained.\n");
  }
  EXPECT_EQ(bundle->iRequestCount, 3);
  Frame seen;
  vault_->Serve([&](FakeVault& v) {
    const int fd = v.Accept();
    seen = v.ReadFrame(fd);
    Entry a;
    a.records = {replytest::CounterRecord(v.version_, 1)};
    Entry b;
    b.rc = 4;
    b.error = "ITATS999E The second one failed";
    Entry c;
    c.records = {replytest::CounterRecord(v.version_, 3)};
    v.SendReply(fd, {a, b, c});
  });
  EXPECT_EQ(BundleExecuteCallback(bundle, nullptr), -1);
  vault_->Join();
  ASSERT_EQ(seen.entries.size(), 3u);
  EXPECT_EQ(seen.Text(2), "0=C\xFD");
  EXPECT_EQ(bundle->iState, kBundleStateExecuted);
  EXPECT_EQ(bundle->iSuccessCount, 2);
  EXPECT_EQ(sink.counters, (std::vector<uint64_t>{1, 3})) << "the failed request's stub is not run";
  EXPECT_EQ(bundle->pEntries[1].iResult, 4);
  EXPECT_STREQ(block_->szErrorText, "ITATS999E The second one failed");
  bundle->FreeEntries(true);
  ReleaseBundleInfo(&bundle);
}

int g_unlocks = 0;
int UnlockOnce(void*, Comm_server_block*) { return g_unlocks++ == 0 ? 0 : -1; }

TEST_F(ExchangeTest, ALockedUserIsUnlockedAndTheBundleSentAgain) {
  Start();
  g_unlocks = 0;
  GetUICallbacks()->pfnUIUnlockUser = &UnlockOnce;
  int frames = 0;
  int fd = -1;
  vault_->Serve([&](FakeVault& v) {
    fd = v.Accept();
    v.ReadFrame(fd);
    ++frames;
    Entry locked;
    locked.rc = 93;
    locked.error = "QELTS093E User admin is locked";
    v.SendReply(fd, {locked});
    v.ReadFrame(fd);  // the same socket, kept for re-use
    ++frames;
    Entry fine;
    fine.records = {replytest::CounterRecord(v.version_, 8)};
    v.SendReply(fd, {fine});
  });
  ASSERT_EQ(Call("0=ListSafes\xFD"), 0) << block_->szErrorText;
  vault_->Join();
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(g_unlocks, 1);
  EXPECT_EQ(block_->bUserLockedRetry, 0);
  EXPECT_EQ(FirstCounter(), 8u);

  // Once the user gives up, the vault's text stays. (The client keeps using its connection.)
  vault_->Serve([&](FakeVault& v) {
    v.ReadFrame(fd);
    Entry locked;
    locked.rc = 93;
    locked.error = "QELTS093E User admin is locked";
    v.SendReply(fd, {locked});
  });
  EXPECT_EQ(Call("0=ListSafes\xFD"), -1);
  vault_->Join();
  EXPECT_EQ(g_unlocks, 2);
  EXPECT_STREQ(block_->szErrorText, "QELTS093E User admin is locked");
}

TEST_F(ExchangeTest, MalformedRepliesOnTheWireFailWithTheirCodedMessage) {
  const struct {
    const char* what;
    std::function<void(FakeVault&, int)> answer;
    int result;
    std::string error;
  } kCases[] = {
      {"a tail longer than the message",
       [](FakeVault& v, int fd) { v.SendHeader(fd, 304, 0, 0, 200, 100, 1); }, 521,
       "QELCM023S Communication error (Diagnostic information: 523)\n"},
      {"a total length below the header",
       [](FakeVault& v, int fd) { v.SendHeader(fd, 304, 0, 0, 100, 0, 1); }, 521,
       "QELCM023S Communication error (Diagnostic information: 523)\n"},
      {"more entries than requests",
       [](FakeVault& v, int fd) {
         Entry e;
         v.SendReply(fd, {e, e});
       },
       -1, "QELCM035E Communication error.\n(Diagnostic information: 535,-1,20)\n"},
      {"a body that does not unseal",
       [](FakeVault& v, int fd) {
         v.SendHeader(fd, 304, 0, 0, 153 + 64, 0, 1);
         v.Write(fd, Bytes(64, 0x11));
       },
       -1, "QELCM027S Communication error.\n(Diagnostic information: 527, "},
      {"an answer that is no reply", [](FakeVault& v, int fd) { v.SendHeader(fd, 316, 0, 0); }, -1,
       "\nIllegal response from server"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Start();
    vault_->Serve([&](FakeVault& v) {
      const int fd = v.Accept();
      v.ReadFrame(fd);
      c.answer(v, fd);
    });
    const int rc = Call("0=ListSafes\xFD");
    vault_->Join();
    EXPECT_EQ(rc, -1) << "a direct call reports every failed exchange as -1";
    EXPECT_EQ(std::string(block_->szErrorText).rfind(c.error, 0), 0u) << block_->szErrorText;
    EXPECT_EQ(output_.pBuffer, nullptr);
    TearDown();
    SetUp();
  }
}

// The lengths of a reply header are the vault's word: a reply longer than the maximum reply
// size is refused before anything of it is read, and one within it costs memory only as its
// bytes arrive.
TEST_F(ExchangeTest, ReplyLengthsCostMemoryOnlyAsTheirBytesArrive) {
  const std::string k020 = "QELCM020S";
  const struct {
    const char* what;
    int32_t total;
    uint32_t max_reply;  // 0: the default
    size_t sent;         // bytes of body the vault sends before it hangs up
    int result;
    std::string error;
  } kCases[] = {
      {"2 GiB stated", 153 + 0x7FFF0000, 0, 100, 521,
       "QELCM100E The vault's reply of 2147418112 bytes exceeds the maximum reply size of "
       "268435456 bytes.\n"},
      {"more than the block's maximum", 153 + 5000, 4096, 100, 521,
       "QELCM100E The vault's reply of 5000 bytes exceeds the maximum reply size of 4096 "
       "bytes.\n"},
      {"200 MiB stated, 70000 bytes sent", 153 + (200 << 20), 0, 70000, -1, k020},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Start();
    block_->uMaxReplySize = c.max_reply;
    vault_->Serve([&](FakeVault& v) {
      const int fd = v.Accept();
      v.ReadFrame(fd);
      v.SendHeader(fd, 304, 0, 0, c.total, 0, 1);
      ::send(fd, Bytes(c.sent, 0x42).data(), c.sent, MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      FakeVault::Silent(fd, 2000);  // until the client hangs up
    });
    allocationprobe::Reset();
    EXPECT_EQ(Call("0=ListSafes\xFD"), -1);
    const size_t largest = allocationprobe::Largest();
    vault_->Join();
    EXPECT_LT(largest, size_t{1} << 20);
    EXPECT_EQ(std::string(block_->szErrorText).rfind(c.error, 0), 0u) << block_->szErrorText;
    EXPECT_EQ(block_->hControlSocket, 0) << "nothing of a refused reply is left unread";
    TearDown();
    SetUp();
  }
}

// What the vault sealed is plaintext again in the client: the unsealed body (the reply as
// sent) and the decompressed reply are wiped before their room goes back to the heap.
TEST_F(ExchangeTest, TheUnsealedReplyIsWipedBeforeItIsFreed) {
  // The same bytes in either byte order.
  constexpr uint64_t kMarker = 0xA1B2C3D4D4C3B2A1ull;
  for (Coding coding : {Coding::kStored, Coding::kZlib}) {
    SCOPED_TRACE(static_cast<int>(coding));
    Start();
    vault_->Serve([&](FakeVault& v) {
      const int fd = v.Accept();
      v.ReadFrame(fd);
      Entry entry;
      entry.records = {replytest::CounterRecord(v.version_, kMarker)};
      v.SendReply(fd, {entry}, coding);
    });
    allocationprobe::WatchFreesFor(&kMarker, sizeof kMarker);
    const int rc = Call("0=ListSafes\xFD");
    const bool freed_unwiped = allocationprobe::StopWatching();
    vault_->Join();
    ASSERT_EQ(rc, 0) << block_->szErrorText;
    EXPECT_EQ(FirstCounter(), kMarker);
    EXPECT_FALSE(freed_unwiped);
    TearDown();
    SetUp();
  }
}

TEST_F(ExchangeTest, AVaultBusyBeyondTheRequestLimitIsAbandoned) {
  Start();
  block_->iRequestTimeoutMs = 1000;
  std::atomic<bool> stop{false};
  vault_->Serve([&](FakeVault& v) {
    const int fd = v.Accept();
    v.ReadFrame(fd);
    for (int i = 0; i < 12 && !stop; ++i) {
      v.SendHeader(fd, 318, 1, i);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("0=ListSafes\xFD"), -1);
  stop = true;
  vault_->Join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_STREQ(block_->szErrorText,
               "QELCM094E Abandon transaction. Reason: service max duration exceeded.\n");
  EXPECT_EQ(block_->hControlSocket, 0) << "the control socket is closed";
}

TEST_F(ExchangeTest, AResetRightAfterTheSendLogsTheUserOff) {
  Start();
  vault_->Serve([&](FakeVault& v) {
    const int fd = v.Accept();
    v.ReadFrame(fd);
    v.Reset(fd);
  });
  EXPECT_NE(Call("0=ListSafes\xFD"), 0);
  vault_->Join();
  vault_.reset();
  const char* logged_off =
      "QELCM040S User was automatically logged off from Vault  (Diagnostic information: 540)."
      "\n\nLogoff from the Vault and logon again.\n";
  EXPECT_EQ(block_->bAutoLoggedOff, 1);
  EXPECT_STREQ(block_->szErrorText, logged_off);
  // Every later request fails at once, without the network (no vault listens any more).
  block_->szErrorText[0] = '\0';
  EXPECT_EQ(Call("0=ListSafes\xFD"), -1);
  EXPECT_STREQ(block_->szErrorText, logged_off);
}

// A kept control connection that the vault closed while the next frame was on the way: that
// vault never read the frame, and the session is not dropped. The same frame goes once more on
// a new connection; a reset of a new connection still logs the user off (above).
TEST_F(ExchangeTest, AKeptConnectionTheVaultClosedIsReplacedForTheSameFrame) {
  Start();
  Frame again;
  vault_->Serve([&](FakeVault& v) {
    const int first = v.Accept();
    v.ReadFrame(first);
    Entry entry;
    entry.records = {replytest::CounterRecord(v.version_, 1)};
    v.SendReply(first, {entry});
    // The next frame reaches the kept connection, which the vault resets without reading it.
    pollfd p{first, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    v.Reset(first);
    const int second = v.Accept();
    again = v.ReadFrame(second);
    entry.records = {replytest::CounterRecord(v.version_, 2)};
    v.SendReply(second, {entry});
  });
  ASSERT_EQ(Call("0=ListSafes\xFD"), 0) << block_->szErrorText;
  ASSERT_NE(block_->hControlSocket, 0) << "the connection is kept for the next frame";
  const std::string next =
      "0=ListSafes\xFD"
      "1=next\xFD";
  EXPECT_EQ(Call(next), 0) << block_->szErrorText;
  vault_->Join();
  EXPECT_EQ(block_->bAutoLoggedOff, 0);
  EXPECT_EQ(FirstCounter(), 2u);
  ASSERT_EQ(again.entries.size(), 1u);
  EXPECT_EQ(again.Text(0), next);
}

TEST_F(ExchangeTest, RequestsAreAdaptedToAnOldVault) {
  const BINVERSIONINFO v310 = {3, 10, 0, 0};
  Start(v310);
  const std::string text = "0=AddUser\xFD" + std::string(80, 'u') + "\xFD";
  Frame seen;
  vault_->Serve([&](FakeVault& v) {
    const int fd = v.Accept();
    seen = v.ReadFrame(fd);
    v.SendReply(fd, {Entry{}});
  });
  ASSERT_EQ(Call(text, 3), 0) << block_->szErrorText;
  vault_->Join();
  ASSERT_EQ(seen.entries.size(), 1u);
  EXPECT_EQ(+seen.entries[0].iBodyLength, static_cast<int32_t>(16 + 3 * text.size() + 1));
  EXPECT_EQ(seen.Text(0), text);
  EXPECT_EQ(seen.bodies[0].back(), 0) << "zeros after the text";
  TearDown();
  SetUp();

  // An AddUser with a template user must not reach a vault before 4.0: nothing is sent.
  Start({3, 60, 0, 0});
  bool silent = false;
  vault_->Serve([&](FakeVault& v) {
    const int fd = v.Accept();
    silent = FakeVault::Silent(fd, 300);
  });
  EXPECT_EQ(Call("0=AddUser\xFD"
                 "1=bob\xFD"
                 "129=Y\xFD",
                 3),
            -1);
  vault_->Join();
  EXPECT_TRUE(silent);
  EXPECT_STREQ(block_->szErrorText,
               "QELCM008S Communication error.\n(Diagnostic information:508,529)\n");
}

TEST_F(ExchangeTest, NoSessionNoRequest) {
  Start();
  FreeCommBlockSeal(block_.get());
  EXPECT_EQ(Call("0=ListSafes\xFD"), -1);
  EXPECT_STREQ(block_->szErrorText,
               "QELCM062S Communication error (Diagnostic information: 562)\n");
  EXPECT_EQ(block_->hControlSocket, 0) << "nothing was connected";
}

// The reply callback of the data-connection test: reads the vault's greeting on the data socket.
int ReadGreeting(Comm_server_block* block, void* data, BUNDLEREQUEST*) {
  auto* greeting = static_cast<std::string*>(data);
  char buffer[5];
  int received = 0;
  CommSocketContext ctx{block, 3, 0};
  const int rc = ReceiveRaw(block->hDataSocket, sizeof(buffer), 257, buffer, block->szErrorText,
                            &received, &ctx);
  greeting->assign(buffer, static_cast<size_t>(received));
  return rc;
}

TEST_F(ExchangeTest, TheVaultOpensTheDataConnectionForTheReplyCallback) {
  Start();
  int32_t echoed = 0;
  vault_->Serve([&](FakeVault& v) {
    const int control = v.Accept();
    v.ReadFrame(control);
    v.SendHeader(control, 318, 2, 1);
    v.SendHeader(control, 316, 30, 77);  // keep-alive 30 s, client index 77
    const int data = v.Accept();
    const Bytes echo = v.Read(data, 4);
    std::memcpy(&echoed, echo.data(), 4);
    v.Write(data, {'H', 'E', 'L', 'L', 'O'});
    Entry entry;
    entry.records = {replytest::CounterRecord(v.version_, 5)};
    v.SendReply(control, {entry});
  });
  std::string greeting;
  FreeServiceOutput(&output_);
  ASSERT_EQ(UXRSServ(&context_, nullptr, "0=RetrieveFile\xFD", 0, &output_, &ReadGreeting,
                     &greeting, 40, nullptr),
            0)
      << block_->szErrorText;
  vault_->Join();
  EXPECT_EQ(greeting, "HELLO");
  EXPECT_EQ(echoed, static_cast<int32_t>(77 | 0x80000000u));
  EXPECT_EQ(block_->iSocketLifetime, 30) << "lowered to the vault's keep-alive";
  EXPECT_EQ(FirstCounter(), 5u);
}

// The vault's answer on the data connection stalls past the time-out; when the client has closed
// it, the vault answers on the control connection. A reply that reads is the vault's word; one
// that cannot be read leaves the time-out as the cause, not the reading's failure.
TEST_F(ExchangeTest, AReplyCallbackThatTimesOutKeepsTheTimeOutAsTheCause) {
  const struct {
    const char* what;
    std::function<void(FakeVault&, int)> answer;
    int result;
    const char* error;
  } kCases[] = {
      {"more entries than requests",
       [](FakeVault& v, int fd) {
         Entry e;
         v.SendReply(fd, {e, e});
       },
       -1, "QELCM012S Timeout has expired.\n"},
      {"a body that cannot be read",
       [](FakeVault& v, int fd) {
         const Bytes body = v.Seal(Bytes(8, 0x11));
         v.SendHeader(fd, 304, 0, 0, static_cast<int32_t>(153 + body.size()), 0, 1);
         v.Write(fd, body);
       },
       -1, "QELCM012S Timeout has expired.\n"},
      {"a reply that reads",
       [](FakeVault& v, int fd) {
         Entry entry;
         entry.records = {replytest::CounterRecord(v.version_, 5)};
         v.SendReply(fd, {entry});
       },
       0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Start();
    block_->iTimeoutMs = 1000;
    vault_->Serve([&](FakeVault& v) {
      const int control = v.Accept();
      v.ReadFrame(control);
      v.SendHeader(control, 318, 2, 1);
      v.SendHeader(control, 316, 30, 77);
      const int data = v.Accept();
      v.Read(data, 4);
      v.Write(data, {'H', 'E'});
      FakeVault::Silent(data, 5000);  // until the client hangs up
      c.answer(v, control);
    });
    std::string greeting;
    FreeServiceOutput(&output_);
    const int rc = UXRSServ(&context_, nullptr, "0=RetrieveFile\xFD", 0, &output_, &ReadGreeting,
                            &greeting, 40, nullptr);
    vault_->Join();
    EXPECT_EQ(rc, c.result) << block_->szErrorText;
    if (c.result != 0) {
      EXPECT_STREQ(block_->szErrorText, c.error);
    }
    TearDown();
    SetUp();
  }
}

}  // namespace

namespace {

TEST_F(ExchangeTest, AFailedRequestStillGivesItsTransactionIdAndMessage) {
  Start();
  vault_->Serve([&](FakeVault& v) {
    const int fd = v.Accept();
    v.ReadFrame(fd);
    Entry entry;
    entry.rc = 4;
    entry.error = "ITATS024E Safe mysafe was not found";
    entry.transaction_id = 9;
    v.SendReply(fd, {entry});
  });
  EXPECT_EQ(Call("0=OpenSafe\xFD"
                 "1=mysafe\xFD"),
            -1);
  vault_->Join();
  EXPECT_EQ(context_.uiTransactionId, 9u);
  EXPECT_STREQ(block_->szErrorText, "ITATS024E Safe mysafe was not found");
  EXPECT_STREQ(block_->ErrorTextI18N.GetAscii(), "ITATS024E Safe mysafe was not found");
  EXPECT_EQ(output_.pBuffer, nullptr);
}

TEST_F(ExchangeTest, ARequestWithFlagsLeavesACallBackListener) {
  Start();
  vault_->Serve([&](FakeVault& v) {
    const int fd = v.Accept();
    v.ReadFrame(fd);
    Entry entry;
    entry.client_index = 31;
    v.SendReply(fd, {entry});
  });
  FreeServiceOutput(&output_);
  ASSERT_EQ(UXRSServ(&context_, nullptr, "0=WaitForEvent\xFD", 1, &output_, nullptr, nullptr, 60,
                     nullptr),
            0)
      << block_->szErrorText;
  vault_->Join();
  ASSERT_NE(block_->hListenSocket, 0);
  EXPECT_EQ(block_->iClientIndex, 31);
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  ASSERT_EQ(::getsockname(static_cast<int>(block_->hListenSocket),
                          reinterpret_cast<sockaddr*>(&bound), &len),
            0);
  EXPECT_EQ(ntohs(bound.sin_port), block_->usLocalPort) << "the control socket's local port";

  // While it is open, another request with flags is refused before anything is sent.
  EXPECT_EQ(UXRSServ(&context_, nullptr, "0=WaitForEvent\xFD", 1, &output_, nullptr, nullptr, 60,
                     nullptr),
            -1);
  EXPECT_STREQ(block_->szErrorText,
               "QELCM025S Communication error (Diagnostic information: 525)\n");
}

}  // namespace

namespace {

TEST_F(ExchangeTest, TheOldestVaultGetsItsServiceKeyAndAGroupRequestWithoutTheSpareByte) {
  const BINVERSIONINFO v141 = {1, 41, 0, 0};
  Start(v141);
  const std::string text =
      "0=UpdGroupServ\xFD"
      "1=auditors\xFD";
  Frame seen;
  vault_->Serve([&](FakeVault& v) {
    const int fd = v.Accept();
    seen = v.ReadFrame(fd);
    Entry entry;
    entry.records = {replytest::CounterRecord(v.version_, 6)};
    v.SendReply(fd, {entry});
  });
  ASSERT_EQ(Call(text, 97), 0) << block_->szErrorText;
  vault_->Join();
  ASSERT_EQ(seen.entries.size(), 1u);
  EXPECT_EQ(+seen.entries[0].iBodyLength, static_cast<int32_t>(16 + text.size()));
  EXPECT_EQ(seen.Text(0), "S" + text.substr(1));
  EXPECT_EQ(FirstCounter(), 6u);
}

TEST_F(ExchangeTest, WaitTimesComeFromTheOwnerOrTheBusyVaultRule) {
  // WaitForNotification waits as long as its owner record says, not the block's time-out.
  Start();
  block_->iTimeoutMs = 10000;
  UXRSOwnerRecord owner;
  owner.iWaitSeconds = 1;
  context_.pOwner = &owner;
  vault_->Serve([&](FakeVault& v) {
    const int fd = v.Accept();
    v.ReadFrame(fd);
    FakeVault::Silent(fd, 3000);
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_NE(Call("0=WaitForNotification\xFD", 249), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_STREQ(block_->szErrorText, "QELCM012S Timeout has expired.\n");
  vault_->Join();
  TearDown();
  SetUp();

  // An unlock (code 65) gives up on a vault that stays busy past the block's time-out.
  Start();
  block_->iTimeoutMs = 1000;
  block_->bGiveUpOnBusyVault = 1;
  std::atomic<bool> stop{false};
  vault_->Serve([&](FakeVault& v) {
    const int fd = v.Accept();
    v.ReadFrame(fd);
    for (int i = 0; i < 15 && !stop; ++i) {
      v.SendHeader(fd, 318, 1, i);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("0=UnlockServ\xFD", 65), -1);
  stop = true;
  vault_->Join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(std::string(block_->szErrorText).rfind("QELCM020S The server could not complete", 0),
            0u)
      << block_->szErrorText;
  EXPECT_NE(std::string(block_->szErrorText).find("(Diagnostic information: 520,99999,65)"),
            std::string::npos);
}

}  // namespace
