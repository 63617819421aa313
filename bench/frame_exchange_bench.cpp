// The client library's frame exchange against the vault emulator on loopback, each beside the
// same bytes moved over a plain loopback socket in the same run:
//   FrameExchange_Seal2/SmallRequest  one small keyword request, sealed with encrypt-then-MAC
//                                     (what a recent vault asks for), answered with an end block
//   FrameExchange_Seal1/SmallRequest  the same with hash-and-encrypt (older vaults)
//   PlainSocket/SmallRequest          the same request and reply sizes, echoed by a bare server
//   FrameExchange_Seal2/LargeReply    one request answered with 1 MiB of records, zlib-coded
//   FrameExchange_Seal1/LargeReply
//   PlainSocket/LargeReply            the same sizes on the wire
// The vault's side (its sealing and its zlib coding of every reply) runs on threads of its own,
// so wall time measures the emulator as much as the client. What the client costs is its
// thread's CPU time: the "CPU" column, and the counter client_cpu_us (per exchange, from the
// thread's own clock) beside wall_us. The ratio of the client's CPU time of each pair is the
// protocol's cost on the client (packing, sealing, decoding, unsealing).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ClientClock.h"
#include "crypto/tscrypto_core.h"
#include "emulator/process/VaultEmulator.h"
#include "keywords/WireMessage.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/requests/uxrsserv.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr int kLargeRecords = 16;
constexpr size_t kLargeRecordBytes = 64 * 1024;
constexpr int kAnyCode = 5;

int Stub(UXRSRequestContext*, void*) { return 0; }

// Records of type 55 (a count, then bytes): text-like data that zlib shrinks about fourfold,
// made once so that the run measures the exchange and not the data.
const std::vector<uint8_t>& LargeRecords() {
  static const std::vector<uint8_t> records = [] {
    std::vector<uint8_t> flat(4 + kLargeRecordBytes);
    const uint32_t n = kLargeRecordBytes;
    std::memcpy(flat.data(), &n, 4);
    uint32_t seed = 1;
    for (size_t i = 0; i < kLargeRecordBytes; ++i) {
      seed = seed * 1103515245 + 12345;
      flat[4 + i] = static_cast<uint8_t>("abcdefghij klmnop\n"[(seed >> 16) % 18]);
    }
    const BINVERSIONINFO version = {12, 1, 0, 0};
    const WireMessageDescriptor* d = nullptr;
    std::vector<uint8_t> out;
    if (FindWireMessageDescriptor(55, &version, &d) != 0) {
      return out;
    }
    for (int r = 0; r < kLargeRecords; ++r) {
      out.insert(out.end(), {0, 0, 0, 55});
      const size_t at = out.size();
      out.resize(at + flat.size());
      size_t read = 0, written = 0;
      PackWireMessage(d, flat, n, std::span<uint8_t>(out).subspan(at), &read, &written);
    }
    return out;
  }();
  return records;
}

void LargeReply(const ServiceCall&, ServiceResult& result) {
  result.reply.records = LargeRecords();
  result.reply.record_count = kLargeRecords;
}

// The vault, and one session per seal kind with a client block that holds it, for the whole run.
struct Setup {
  std::unique_ptr<VaultEmulator> vault;
  std::unique_ptr<Comm_server_block> blocks[3];  // by seal kind (1, 2)
  tscrypto_rng* rng = nullptr;

  Setup() {
    tscrypto_init(0);
    tscrypto_register_builtin_algs();
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
    AllocUICallbacksTls();
    InitDefaultUICallbacks();
    tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng);
    vault = std::make_unique<VaultEmulator>();
    vault->services().Add(
        "PingServ", [](const ServiceCall&, ServiceResult&) {}, true);
    vault->services().Add("LargeReplyServ", &LargeReply, true);
    std::string why;
    vault->Start(&why);
    for (int kind : {TSCRYPTO_SEAL_HASH_AND_ENCRYPT, TSCRYPTO_SEAL_ENCRYPT_THEN_MAC}) {
      blocks[kind] = OpenSession(kind);
    }
  }

  std::unique_ptr<Comm_server_block> OpenSession(int seal_kind) {
    SessionTerms wanted;
    wanted.key_material.assign(80, 0x3C);
    wanted.seal_kind = seal_kind;
    std::string why;
    const int32_t user_index = vault->OpenSession(wanted, &why);
    auto block = std::make_unique<Comm_server_block>();
    Comm_server_block::Reset(block.get());
    std::strcpy(block->szVaultAddress, "127.0.0.1");
    block->usVaultPort = vault->port();
    block->iTimeoutMs = 10000;
    block->UserNameI18N.AssignAscii("Administrator");
    std::memcpy(block->VaultInfo + kVaultInfoVersionOffset, &vault->identity().version, 8);
    block->ResolveAddresses();
    block->iUserIndex = user_index;
    block->iSymAlgorithmId = vault->identity().cipher_id;
    block->VaultInfo[kVaultInfoSealKindOffset] = static_cast<uint8_t>(seal_kind);
    Comm_server_block::InstallSealKey(block.get(), 80, wanted.key_material.data(), rng);
    return block;
  }

  bool Call(int seal_kind, const char* text) {
    UXRSRequestContext context;
    context.pBlock = blocks[seal_kind].get();
    UXRSServiceOutput out;
    InitServiceOutput(&out);
    const int rc = UXRSServ(&context, &Stub, text, 0, &out, nullptr, nullptr, kAnyCode, nullptr);
    FreeServiceOutput(&out);
    return rc == 0;
  }
};

Setup& GetSetup() {
  static Setup* setup = new Setup();
  return *setup;
}

using benchclock::ClientClock;

// Bytes on the wire of one exchange: what the client sent and what it received.
struct WireSizes {
  size_t request = 0;
  size_t reply = 0;
};

WireSizes MeasureExchange(int seal_kind, const char* text) {
  Setup& s = GetSetup();
  const uint64_t in = s.vault->BytesReceived(), out = s.vault->BytesSent();
  s.Call(seal_kind, text);
  // The vault counts a frame's bytes once it is done with it, which may be just after the
  // client has its answer.
  for (int i = 0; i < 1000 && s.vault->BytesSent() == out; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {static_cast<size_t>(s.vault->BytesReceived() - in),
          static_cast<size_t>(s.vault->BytesSent() - out)};
}

void RunFrameExchange(benchmark::State& state, int seal_kind, const char* text) {
  Setup& s = GetSetup();
  const WireSizes sizes = MeasureExchange(seal_kind, text);
  const ClientClock clock;
  for (auto _ : state) {
    if (!s.Call(seal_kind, text)) {
      state.SkipWithError(s.blocks[seal_kind]->szErrorText);
      break;
    }
  }
  clock.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(sizes.request + sizes.reply));
  state.counters["request_bytes"] = static_cast<double>(sizes.request);
  state.counters["reply_bytes"] = static_cast<double>(sizes.reply);
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) {
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) {
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A bare loopback server that answers every |request| bytes with |reply| bytes: the sizes of
// the exchange with encrypt-then-MAC.
void RunPlainSocket(benchmark::State& state, const char* text) {
  const WireSizes sizes = MeasureExchange(TSCRYPTO_SEAL_ENCRYPT_THEN_MAC, text);
  if (sizes.request == 0 || sizes.reply == 0) {
    state.SkipWithError("the exchange's sizes were not counted");
    return;
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread server([&] {
    const int fd = accept(listener, nullptr, nullptr);
    std::vector<uint8_t> in(sizes.request), out(sizes.reply, 0x42);
    while (ReadAll(fd, in.data(), in.size()) && WriteAll(fd, out.data(), out.size())) {
    }
    close(fd);
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  std::vector<uint8_t> request(sizes.request, 0x24), reply(sizes.reply);
  const ClientClock clock;
  for (auto _ : state) {
    if (!WriteAll(fd, request.data(), request.size()) || !ReadAll(fd, reply.data(), reply.size())) {
      state.SkipWithError("plain socket failed");
      break;
    }
  }
  clock.Report(state);
  close(fd);
  server.join();
  close(listener);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(sizes.request + sizes.reply));
}

constexpr char kSmall[] =
    "0=PingServ\xFD"
    "1=Root\xFD";
constexpr char kLarge[] = "0=LargeReplyServ\xFD";

constexpr int kSeal1 = TSCRYPTO_SEAL_HASH_AND_ENCRYPT;
constexpr int kSeal2 = TSCRYPTO_SEAL_ENCRYPT_THEN_MAC;

void BM_FrameExchange_Seal2_SmallRequest(benchmark::State& state) {
  RunFrameExchange(state, kSeal2, kSmall);
}
void BM_FrameExchange_Seal1_SmallRequest(benchmark::State& state) {
  RunFrameExchange(state, kSeal1, kSmall);
}
void BM_PlainSocket_SmallRequest(benchmark::State& state) { RunPlainSocket(state, kSmall); }
void BM_FrameExchange_Seal2_LargeReply(benchmark::State& state) {
  RunFrameExchange(state, kSeal2, kLarge);
}
void BM_FrameExchange_Seal1_LargeReply(benchmark::State& state) {
  RunFrameExchange(state, kSeal1, kLarge);
}
void BM_PlainSocket_LargeReply(benchmark::State& state) { RunPlainSocket(state, kLarge); }

// Iterations are set by wall time; the CPU column is the client thread's own.
BENCHMARK(BM_FrameExchange_Seal2_SmallRequest)->UseRealTime();
BENCHMARK(BM_FrameExchange_Seal1_SmallRequest)->UseRealTime();
BENCHMARK(BM_PlainSocket_SmallRequest)->UseRealTime();
BENCHMARK(BM_FrameExchange_Seal2_LargeReply)->UseRealTime();
BENCHMARK(BM_FrameExchange_Seal1_LargeReply)->UseRealTime();
BENCHMARK(BM_PlainSocket_LargeReply)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
