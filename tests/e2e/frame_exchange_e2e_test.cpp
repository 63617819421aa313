// The client library's frame exchange against the vault emulator on loopback: requests alone
// and in bundles, with and without a session, every reply coding, the data connection, older
// vault versions, and every fault switch with the coded failure the client gives for it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qelglbl/requests/BUNDLEINFO.h"
#include "tests/e2e/FrameExchangeTestSupport.h"

namespace {

// The client names its version (Version, 115), as every certificate request does.
constexpr char kCertificateRequest[] = "0=GetServerCertificateServ\xFD" "115=12.1.0.0\xFD";
constexpr char kUnknownRequest[] = "0=NoSuchServ\xFD";
constexpr int kCertificateCode = 217;

class FrameExchangeTest : public FrameExchangeFixture {};

TEST_F(FrameExchangeTest, FirstRequestOfAClientThatKnowsNoVersion) {
  StartVault();
  auto block = NewBlock();
  const CallResult r = Call(*block, kUnknownRequest, kCertificateCode);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.error.substr(0, 10), "QELTS801E ") << r.error;
  EXPECT_EQ(r.transaction_id, 0u) << "a 1.41 end block carries no transaction id";
  CloseAndSettle(*block);
}

TEST_F(FrameExchangeTest, CertificateReplyRecords) {
  StartVault();
  auto block = NewBlock(vault_->identity().version);
  const CallResult r = Call(*block, kCertificateRequest, kCertificateCode);
  ASSERT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(r.record_types, (std::vector<int32_t>{56, 57, 55}));
  // Flat records: the version (8 bytes), the seal settings (24), the certificate's count and
  // bytes, at the offsets the certificate check reads.
  std::string why;
  const std::vector<uint8_t>* der = vault_->identity().Certificate(&why);
  ASSERT_NE(der, nullptr) << why;
  ASSERT_EQ(r.data.size(), 36 + der->size());
  BINVERSIONINFO version{};
  std::memcpy(&version, r.data.data(), 8);
  EXPECT_TRUE(BinVersionEquals(version, vault_->identity().version));
  int32_t cipher = 0;
  std::memcpy(&cipher, r.data.data() + 8, 4);
  EXPECT_EQ(cipher, vault_->identity().cipher_id);
  uint32_t length = 0;
  std::memcpy(&length, r.data.data() + 32, 4);
  EXPECT_EQ(length, der->size());
  EXPECT_EQ(std::vector<uint8_t>(r.data.begin() + 36, r.data.end()), *der);
  CloseAndSettle(*block);
}

TEST_F(FrameExchangeTest, SealedRequestsDispatchOnTheServiceNameNotTheCode) {
  StartVault();
  auto block = NewSessionBlock();
  // Code 5 belongs to another service: the vault answers by the name.
  const CallResult r = Call(*block, kCertificateRequest, 5);
  ASSERT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(r.records, 3u);
  const CallResult again = Call(*block, kCertificateRequest, 5);
  EXPECT_EQ(again.rc, 0) << again.error;
  EXPECT_EQ(again.transaction_id, r.transaction_id + 1) << "ids increase per session";
  CloseAndSettle(*block);
}

TEST_F(FrameExchangeTest, BundleOfSeveralRequests) {
  StartVault();
  auto block = NewSessionBlock();
  BUNDLEINFO* bundle = CreateBundleInfo(block.get(), 2);
  ASSERT_NE(bundle, nullptr);
  const char* texts[] = {kCertificateRequest, kUnknownRequest, kCertificateRequest};
  CallResult results[3];
  StubParameters parameters[3];
  for (int i = 0; i < 3; ++i) {
    parameters[i].text = texts[i];
    parameters[i].request_code = 5;
    parameters[i].result = &results[i];
    UXRSRequestContext context;
    context.pBlock = block.get();
    context.pClientVersion = GetClientVersion();
    context.pOpenBundle = bundle;
    context.pStubParameters = &parameters[i];
    EchoStub(&context, &parameters[i]);
    EXPECT_EQ(results[i].error.substr(0, 9), "QELCM061W") << "filed, not sent";
  }
  EXPECT_EQ(BundleExecuteCallback(bundle, nullptr), -1) << "one entry failed";
  EXPECT_EQ(results[0].rc, 0) << results[0].error;
  EXPECT_EQ(results[0].records, 3u);
  EXPECT_EQ(results[2].rc, 0) << results[2].error;
  EXPECT_EQ(results[2].records, 3u);
  EXPECT_EQ(results[2].transaction_id, results[0].transaction_id + 2);
  EXPECT_EQ(vault_->RepliesSent(), 1u) << "the three requests went in one frame";
  ReleaseBundleInfo(&bundle);
  CloseAndSettle(*block);
}

TEST_F(FrameExchangeTest, EveryReplyCodingDecodes) {
  struct Case {
    const char* name;
    ReplyCoding coding;
    int seal_kind;
  };
  const Case kCases[] = {
      {"zlib, hash-and-encrypt seal", ReplyCoding::kZlib, 1},
      {"run-length", ReplyCoding::kRunLength, 1},
      {"stored (uncompressed)", ReplyCoding::kStored, 1},
      {"by size: a small reply stored", ReplyCoding::kBySize, 2},
      {"zlib, encrypt-then-MAC seal", ReplyCoding::kZlib, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VaultEmulatorOptions options;
    options.coding = c.coding;
    StartVault(options);
    auto block = NewSessionBlock(c.seal_kind);
    const CallResult r = Call(*block, kCertificateRequest, 5);
    EXPECT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.record_types, (std::vector<int32_t>{56, 57, 55}));
    CloseAndSettle(*block);
  }
}

TEST_F(FrameExchangeTest, OlderVaultVersions) {
  // 4.60: 2.50 layouts with a count; 2.0: one entry, no method (zlib), no Raw_output_size.
  for (const BINVERSIONINFO version : {BINVERSIONINFO{4, 60, 0, 0}, BINVERSIONINFO{3, 50, 0, 0}}) {
    SCOPED_TRACE(version.major * 100 + version.minor);
    VaultEmulatorOptions options;
    options.version = version;
    options.coding = ReplyCoding::kRunLength;
    StartVault(options);
    auto block = NewSessionBlock();
    const CallResult r = Call(*block, kCertificateRequest, 5);
    EXPECT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.records, 3u);
    const CallResult unknown = Call(*block, kUnknownRequest, 5);
    EXPECT_EQ(unknown.error.substr(0, 9), "QELTS801E");
    CloseAndSettle(*block);
  }
  VaultEmulatorOptions options;
  options.version = {2, 0, 0, 0};
  StartVault(options);
  auto block = NewSessionBlock();
  const CallResult r = Call(*block, kUnknownRequest, 5);
  EXPECT_EQ(r.error.substr(0, 9), "QELTS801E") << r.error;
  CloseAndSettle(*block);
}

// The data connection: the vault's service echoes what the client's reply callback sends.
int PingCallback(Comm_server_block* block, void* data, BUNDLEREQUEST*) {
  CommSocketContext ctx;
  ctx.pBlock = block;
  ctx.iTimeoutSeconds = 5;
  int n = 0;
  char answer[5] = {};
  if (SendRaw(&block->hDataSocket, 4, "ping", block->szErrorText, &n, &ctx) != 0 ||
      ReceiveRaw(block->hDataSocket, 4, 257, answer, block->szErrorText, &n, &ctx) != 0) {
    return -1;
  }
  *static_cast<std::string*>(data) = answer;
  return 0;
}

class DataConnectionTest : public FrameExchangeTest {
 protected:
  // A vault whose "PingServ" echoes 4 bytes on the data connection.
  void StartPingVault() {
    auto vault = std::make_unique<VaultEmulator>();
    vault->services().Add(
        "PingServ",
        [](const ServiceCall&, ServiceResult& result) {
          result.data_phase = [](EmuStream& data) {
            uint8_t b[4];
            return data.ReadExact(b, 4) && data.WriteAll(b, 4);
          };
        },
        true);
    std::string why;
    ASSERT_TRUE(vault->Start(&why)) << why;
    vault_ = std::move(vault);
  }
  void Ping(Comm_server_block& block) {
    std::string echoed;
    UXRSRequestContext context;
    context.pBlock = &block;
    UXRSServiceOutput out;
    InitServiceOutput(&out);
    EXPECT_EQ(UXRSServ(&context, &EchoStub, "0=PingServ\xFD", 0, &out, &PingCallback, &echoed, 5,
                       nullptr),
              0)
        << block.szErrorText;
    EXPECT_EQ(echoed, "ping");
    FreeServiceOutput(&out);
  }
};

TEST_F(DataConnectionTest, DataConnectionPhase) {
  ASSERT_NO_FATAL_FAILURE(StartPingVault());
  auto block = NewSessionBlock();
  for (int round = 0; round < 2; ++round) {  // the second phase may reuse the data socket
    Ping(*block);
  }
  CloseAndSettle(*block);
}

// The vault keeps a session's data connection for its next data phase, and ends it with the
// session: a web server before the vault that keeps its server connections would otherwise
// pass another client's request on it, to a vault connection that never answers.
TEST_F(DataConnectionTest, ALogoffEndsTheDataConnectionTheSessionKept) {
  ASSERT_NO_FATAL_FAILURE(StartPingVault());
  auto block = NewSessionBlock();
  Ping(*block);
  ASSERT_NE(block->hDataSocket, 0);
  // Open on this side whatever the client does with its own socket at the logoff.
  const int watch = dup(static_cast<int>(block->hDataSocket));
  ASSERT_GE(watch, 0);
  pollfd kept{watch, POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(poll(&kept, 1, 200), 0) << "the vault ended the data connection before the logoff";
  const CallResult logoff = Call(*block, "0=Logoff\xFD", kRequestCodeLogoff);
  EXPECT_EQ(logoff.rc, 0) << logoff.error;
  pollfd ended{watch, POLLIN | POLLRDHUP, 0};
  ASSERT_EQ(poll(&ended, 1, 10000), 1) << "the vault kept the data connection after the logoff";
  char byte = 0;
  EXPECT_EQ(recv(watch, &byte, 1, 0), 0);
  close(watch);
  CloseAndSettle(*block);
}

TEST_F(FrameExchangeTest, FaultSwitchesGiveCodedFailuresAndLeakNoSocket) {
  struct Case {
    const char* name;
    FaultSwitches faults;
    int request_timeout_ms;
    const char* code;  // what szErrorText begins with
  };
  auto drop = [](DropPoint at, bool reset) {
    FaultSwitches f;
    f.drop_at = at;
    f.drop_with_reset = reset;
    f.stall_replies = at == DropPoint::kAfterWorking ? 2 : 0;
    f.stall_interval_ms = 1;
    return f;
  };
  auto malformed = [](MalformedReply kind) {
    FaultSwitches f;
    f.malformed = kind;
    return f;
  };
  FaultSwitches stall;
  stall.stall_replies = 20;
  stall.stall_interval_ms = 100;
  FaultSwitches fail;
  fail.fail_service = "*";
  fail.fail_code = "QELTS055E";
  fail.fail_rc = 55;
  const Case kCases[] = {
      // The frame is left unread: the close becomes a reset, and the client takes it for a
      // dropped session.
      {"dropped on accept", drop(DropPoint::kOnAccept, false), -1, "QELCM040S"},
      {"dropped after the request", drop(DropPoint::kAfterRequest, false), -1, "QELCM020S"},
      // A reset right after the send: the vault dropped the session.
      {"reset after the request", drop(DropPoint::kAfterRequest, true), -1, "QELCM040S"},
      {"dropped while working", drop(DropPoint::kAfterWorking, false), -1, "QELCM020S"},
      {"dropped after the header", drop(DropPoint::kAfterHeader, false), -1, "QELCM020S"},
      {"dropped in the body", drop(DropPoint::kInBody, false), -1, "QELCM020S"},
      {"stalled past the request time-out", stall, 300, "QELCM094E"},
      {"entry answered with an error code", fail, -1, "QELTS055E"},
      {"entry count larger than the bundle", malformed(MalformedReply::kEntryCount), -1,
       "QELCM035E"},
      {"tail longer than the message", malformed(MalformedReply::kTailLength), -1, "QELCM023S"},
      {"code not 304", malformed(MalformedReply::kCode), -1, "QELCM035E"},
      {"broken compressed block", malformed(MalformedReply::kBody), -1, "QELCM028S"},
      {"total length below the header", malformed(MalformedReply::kTotalLength), -1, "QELCM023S"},
  };
  StartVault();
  const int fds_before = CountOpenFds();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    vault_->SetFaults(c.faults);
    auto block = NewSessionBlock();
    block->iRequestTimeoutMs = c.request_timeout_ms;
    const CallResult r = Call(*block, kCertificateRequest, 5);
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(r.error.substr(0, 9), c.code) << r.error;
    vault_->SetFaults({});
    CloseAndSettle(*block);
    EXPECT_EQ(CountOpenFds(), fds_before) << "a socket was left open";
  }
  // A block the vault dropped (reset) refuses further requests without the network.
  vault_->SetFaults(drop(DropPoint::kAfterRequest, true));
  auto block = NewSessionBlock();
  Call(*block, kCertificateRequest, 5);
  vault_->SetFaults({});
  const uint64_t replies = vault_->RepliesSent();
  const CallResult after = Call(*block, kCertificateRequest, 5);
  EXPECT_EQ(after.error.substr(0, 9), "QELCM040S");
  EXPECT_EQ(vault_->RepliesSent(), replies);
  CloseAndSettle(*block);
}

// A reply the client could not open (cut after the header or in the body, or refused for its
// code or lengths) costs that call only: the session goes on under both seal kinds, the lost
// reply's sequence numbers moving the replay window forward.
TEST_F(FrameExchangeTest, ASessionOutlivesACutOrRefusedReply) {
  auto drop = [](DropPoint at) {
    FaultSwitches f;
    f.drop_at = at;
    return f;
  };
  auto malformed = [](MalformedReply kind) {
    FaultSwitches f;
    f.malformed = kind;
    return f;
  };
  const struct {
    const char* name;
    FaultSwitches faults;
  } kCases[] = {
      {"dropped after the header", drop(DropPoint::kAfterHeader)},
      {"dropped in the body", drop(DropPoint::kInBody)},
      {"tail longer than the message", malformed(MalformedReply::kTailLength)},
      {"code not 304", malformed(MalformedReply::kCode)},
      {"total length below the header", malformed(MalformedReply::kTotalLength)},
      {"broken compressed block", malformed(MalformedReply::kBody)},
  };
  StartVault();
  for (const int seal_kind : {1, 2}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", seal kind " + std::to_string(seal_kind));
      auto block = NewSessionBlock(seal_kind);
      ASSERT_EQ(Call(*block, kCertificateRequest, 5).rc, 0);
      vault_->SetFaults(c.faults);
      EXPECT_NE(Call(*block, kCertificateRequest, 5).rc, 0);
      vault_->SetFaults({});
      for (int i = 0; i < 3; ++i) {
        const CallResult r = Call(*block, kCertificateRequest, 5);
        EXPECT_EQ(r.rc, 0) << "call " << i << ": " << r.error;
      }
      CloseAndSettle(*block);
    }
  }
}

TEST_F(FrameExchangeTest, StallWithinTheTimeOutSucceeds) {
  StartVault();
  FaultSwitches stall;
  stall.stall_replies = 3;
  stall.stall_interval_ms = 20;
  vault_->SetFaults(stall);
  auto block = NewSessionBlock();
  const CallResult r = Call(*block, kCertificateRequest, 5);
  EXPECT_EQ(r.rc, 0) << r.error;
  CloseAndSettle(*block);
}

}  // namespace
