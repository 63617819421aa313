// File store and retrieve through the transfer callbacks against the vault emulator on
// loopback, beside the limit of the same bytes in the same run:
//   FileStore/<MiB>        a store of a file of that size (encrypt, digest, send; the vault
//                          digests and keeps the blocks)
//   FileRetrieve/<MiB>     its retrieve (the vault sends, the client decrypts, digests, writes)
//   EvpCbcDigest/<MiB>     AES-256-CBC and SHA-512 of the same bytes with EVP directly, in the
//                          28800-byte pieces the transfer reads (the limit)
//   OwnCbcDigest/<MiB>     the same with the transfer's own cipher and digest (the crypto
//                          library's SHA-512, whose state can be saved for a resume), over the
//                          508-byte records: what one side of a transfer cannot do without
// The ratio FileStore / EvpCbcDigest (bytes per second) is the transfer's cost over the limit;
// FileStore / OwnCbcDigest its cost over its own crypto. The vault runs on other threads of
// this process, so the transfer rows also give the client thread's CPU time (client_cpu_us: the
// cipher, the file and the socket; a large transfer digests on a thread of its own), its
// throughput (client_cpu_MBps, MB/s of the file per CPU second of that thread), the CPU time
// of the whole process (process_cpu_us: the client thread and its digest thread, the vault's
// threads and theirs), and the client thread's switches.
//   SmallFileStore         a store of a file of three blocks and a piece (1,480 bytes), as a
//                          test of the session layer made thirty times: the trailer that ends
//                          it must leave at once, not when the vault acknowledges the blocks
//                          before it (its delayed acknowledgement, 40 ms a store on Linux)
//   SmallStoreFloor        its floor: the same bytes written to a vault-like peer over a
//                          loopback TCP connection without delay (the blocks, then a trailer of
//                          the store's size), and an answer of a reply header's size read back
// Each row reports peak_rss_MiB, the process's peak resident memory after it: the sizes run in
// ascending order, so a peak that stays put as the file grows shows that memory is flat in the
// file's size (the files live in the file system, never in the process).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ClientClock.h"
#include "crypto/tscrypto_core.h"
#include "emulator/process/VaultEmulator.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "qelglbl/transfer/FileTransferCipher.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "qelglbl/transport/tcputil.h"
#include "qelglbl/requests/uxrsserv.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr size_t kPiece = 28800;
constexpr char kSep = '\xFD';

int Stub(UXRSRequestContext*, void*) { return 0; }

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The run's own folder (the files and the vault's state, hundreds of MiB); empty when none
// could be made.
std::string WorkFolder() {
  std::string pattern =
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/nbfilebench.XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Writes |mib| MiB of pseudo-random bytes, a piece at a time.
void MakeFile(const std::string& path, size_t mib) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<uint8_t> piece(1 << 20);
  uint64_t x = 88172645463325252ull;
  for (size_t m = 0; m < mib && f != nullptr; ++m) {
    for (uint8_t& b : piece) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<uint8_t>(x);
    }
    std::fwrite(piece.data(), 1, piece.size(), f);
  }
  if (f != nullptr) {
    std::fclose(f);
  }
}

// The vault, a session and a client block that holds it, for the whole run.
struct Setup {
  std::string folder = WorkFolder();
  std::unique_ptr<VaultEmulator> vault;
  std::unique_ptr<Comm_server_block> block;
  tscrypto_rng* rng = nullptr;

  Setup() {
    tscrypto_init(0);
    tscrypto_register_builtin_algs();
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
    AllocUICallbacksTls();
    InitDefaultUICallbacks();
    tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng);
    SetProtocolRandomGenerator(rng);
    if (folder.empty()) {
      std::fprintf(stderr, "no work folder can be made in /dev/shm or /tmp\n");
      std::exit(1);
    }
    VaultEmulatorOptions options;
    options.state_dir = folder + "/vault";
    vault = std::make_unique<VaultEmulator>(options);
    std::string why;
    vault->Start(&why);
    SessionTerms wanted;
    wanted.key_material.assign(80, 0x3C);
    const int32_t user_index = vault->OpenSession(wanted, &why);
    block = std::make_unique<Comm_server_block>();
    Comm_server_block::Reset(block.get());
    std::strcpy(block->szVaultAddress, "127.0.0.1");
    block->usVaultPort = vault->port();
    block->iTimeoutMs = 30000;
    block->UserNameI18N.AssignAscii("Administrator");
    std::memcpy(block->VaultInfo + kVaultInfoVersionOffset, &vault->identity().version, 8);
    block->ResolveAddresses();
    block->iUserIndex = user_index;
    block->iSymAlgorithmId = vault->identity().cipher_id;
    block->iHashAlgorithmId = vault->identity().hash_id;
    block->VaultInfo[kVaultInfoSealKindOffset] = 1;
    Comm_server_block::InstallSealKey(block.get(), 80, wanted.key_material.data(), rng);
    // The counts a session settles on after its first large transfer on a fast network.
    NormalizeRecordCounts(block.get());
    SetHighPerformanceNetwork(block.get(), true);
  }

  // The vault stops before its folder goes.
  ~Setup() {
    for (QelSocket* handle : {&block->hControlSocket, &block->hDataSocket, &block->hListenSocket}) {
      if (*handle != 0) {
        CloseSocketHandle(*handle);
        *handle = 0;
      }
    }
    FreeCommBlockSeal(block.get());
    vault.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    tscrypto_rng_free(&rng);
  }

  std::string Text(const char* service, const std::string& name) const {
    return std::string("0=") + service + kSep + "1=Safe" + kSep + "27=Root\\" + name + kSep +
           "174=" + std::to_string((block->iRecordsPerChunk << 16) | block->iRecordsPerSend) +
           kSep + "152=0" + kSep;
  }

  bool Call(const std::string& text, UXRSReplyCallback callback, void* data, int code) {
    UXRSRequestContext context;
    context.pBlock = block.get();
    context.pClientVersion = GetClientVersion();
    UXRSServiceOutput out;
    InitServiceOutput(&out);
    const int rc = UXRSServ(&context, &Stub, text.c_str(), 0, &out, callback, data, code, nullptr);
    FreeServiceOutput(&out);
    return rc == 0;
  }

  std::string Source(size_t mib) {
    const std::string path = folder + "/src" + std::to_string(mib);
    if (access(path.c_str(), R_OK) != 0) {
      MakeFile(path, mib);
    }
    return path;
  }

  bool Store(size_t mib) {
    LocalTransferFileInfo t;
    const std::string name = "f" + std::to_string(mib);
    t.LocalPath.AssignAscii(Source(mib).c_str());
    t.HeaderFileName.AssignAscii(name.c_str());
    return Call(Text("PutFile", name), &SendFileCallback, &t, 21);
  }

  // A file of |bytes| bytes stored under its own name.
  bool StoreSmall(size_t bytes) {
    const std::string name = "small" + std::to_string(bytes);
    const std::string path = folder + "/" + name;
    if (access(path.c_str(), R_OK) != 0) {
      FILE* f = std::fopen(path.c_str(), "wb");
      for (size_t i = 0; f != nullptr && i < bytes; ++i) {
        std::fputc(static_cast<int>((i * 131) & 0xFF), f);
      }
      if (f != nullptr) {
        std::fclose(f);
      }
    }
    LocalTransferFileInfo t;
    t.LocalPath.AssignAscii(path.c_str());
    t.HeaderFileName.AssignAscii(name.c_str());
    return Call(Text("PutFile", name), &SendFileCallback, &t, 21);
  }

  bool Retrieve(size_t mib) {
    LocalTransferFileInfo t;
    const std::string target = folder + "/back" + std::to_string(mib);
    t.LocalPath.AssignAscii(target.c_str());
    if (!Call(Text("GetFile", "f" + std::to_string(mib)), &ReceiveFileCallback, &t, 20)) {
      return false;
    }
    return FinishReceivedFile(&t, block->szErrorText) == 0;
  }
};

Setup*& SetupSlot() {
  static Setup* setup = nullptr;
  return setup;
}

Setup& GetSetup() {
  if (SetupSlot() == nullptr) {
    SetupSlot() = new Setup();
  }
  return *SetupSlot();
}

// Ends the vault and removes the work folder: at the end of the run, and on an exit from
// inside it (a failed set-up, the benchmark library giving up).
void EndSetup() {
  delete SetupSlot();
  SetupSlot() = nullptr;
}

void Report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

// A transfer's clocks. Its wall time includes the vault's work on the other threads of this
// process (and, on a busy machine, the waits for a processor). The client thread's own CPU time
// leaves out the digest, which a large transfer runs on a thread of its own on both sides: the
// process's CPU time holds every thread (the others idle between transfers).
struct TransferClock {
  static rusage Thread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
  }
  benchclock::ClientClock client;
  double process_cpu = benchclock::Seconds(CLOCK_PROCESS_CPUTIME_ID);
  rusage thread = Thread();
};

void ReportTransfer(benchmark::State& state, size_t bytes, const TransferClock& clock) {
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const double process_us =
      (benchclock::Seconds(CLOCK_PROCESS_CPUTIME_ID) - clock.process_cpu) * 1e6 / n;
  const rusage now = TransferClock::Thread();
  Report(state, bytes);
  clock.client.Report(state);
  const double cpu_us = state.counters["client_cpu_us"];
  state.counters["client_cpu_MBps"] = cpu_us > 0 ? static_cast<double>(bytes) / cpu_us : 0;
  state.counters["process_cpu_us"] = process_us;
  // The client thread's switches: voluntary (it waited for the vault or a file), involuntary
  // (the machine gave its processor to another thread).
  state.counters["client_waits"] = static_cast<double>(now.ru_nvcsw - clock.thread.ru_nvcsw) / n;
  state.counters["client_preempted"] =
      static_cast<double>(now.ru_nivcsw - clock.thread.ru_nivcsw) / n;
}

void BM_FileStore(benchmark::State& state) {
  Setup& s = GetSetup();
  const size_t mib = static_cast<size_t>(state.range(0));
  s.Source(mib);
  const TransferClock clock;
  for (auto _ : state) {
    if (!s.Store(mib)) {
      state.SkipWithError(s.block->szErrorText);
      break;
    }
  }
  ReportTransfer(state, mib << 20, clock);
}

void BM_FileRetrieve(benchmark::State& state) {
  Setup& s = GetSetup();
  const size_t mib = static_cast<size_t>(state.range(0));
  if (!s.Store(mib)) {
    state.SkipWithError(s.block->szErrorText);
    return;
  }
  const TransferClock clock;
  for (auto _ : state) {
    if (!s.Retrieve(mib)) {
      state.SkipWithError(s.block->szErrorText);
      break;
    }
  }
  ReportTransfer(state, mib << 20, clock);
}

constexpr size_t kSmallFile = 3 * kTransferBlockSize + 40;

void BM_SmallFileStore(benchmark::State& state) {
  Setup& s = GetSetup();
  const TransferClock clock;
  for (auto _ : state) {
    if (!s.StoreSmall(kSmallFile)) {
      state.SkipWithError(s.block->szErrorText);
      break;
    }
  }
  ReportTransfer(state, kSmallFile, clock);
}

// The small store's floor: a peer thread on a loopback TCP connection that reads the blocks (as
// the store's wire records, 508 bytes a block) and a trailer of the store's, and answers with a
// reply header's bytes; the client's socket sends without delay.
void BM_SmallStoreFloor(benchmark::State& state) {
  constexpr size_t kRecord = kTransferBlockSize + 28;
  constexpr size_t kBlocks = (kSmallFile + kTransferBlockSize - 1) / kTransferBlockSize;
  constexpr size_t kTrailer = sizeof(WireFileTrailer);
  constexpr size_t kAnswer = 64;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
    state.SkipWithError("no loopback listener");
    if (listener >= 0) close(listener);
    return;
  }
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("no loopback connection");
    close(listener);
    if (client >= 0) close(client);
    return;
  }
  const int on = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const int server = accept(listener, nullptr, nullptr);
  const auto read_exact = [](int fd, uint8_t* out, size_t n) {
    for (size_t at = 0; at < n;) {
      const ssize_t got = read(fd, out + at, n - at);
      if (got <= 0) return false;
      at += static_cast<size_t>(got);
    }
    return true;
  };
  std::thread peer([&] {
    std::vector<uint8_t> in(kBlocks * kRecord + kTrailer);
    const std::vector<uint8_t> answer(kAnswer, 0x30);
    while (read_exact(server, in.data(), in.size())) {
      if (write(server, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
        break;
      }
    }
  });
  std::vector<uint8_t> blocks(kBlocks * kRecord, 0x5A), trailer(kTrailer, 0x5B), back(kAnswer);
  for (auto _ : state) {
    if (write(client, blocks.data(), blocks.size()) != static_cast<ssize_t>(blocks.size()) ||
        write(client, trailer.data(), trailer.size()) != static_cast<ssize_t>(trailer.size()) ||
        !read_exact(client, back.data(), back.size())) {
      state.SkipWithError("the loopback exchange failed");
      break;
    }
  }
  shutdown(client, SHUT_RDWR);
  peer.join();
  close(client);
  close(server);
  close(listener);
  Report(state, kSmallFile);
}

// The limit: AES-256-CBC of the file's bytes and SHA-512 of the ciphertext, read from the same
// file in the transfer's pieces.
void BM_EvpCbcDigest(benchmark::State& state) {
  Setup& s = GetSetup();
  const size_t mib = static_cast<size_t>(state.range(0));
  const std::string path = s.Source(mib);
  std::vector<uint8_t> plain(kPiece), cipher(kPiece + 16);
  const uint8_t key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
  uint8_t digest[64];
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_MD_CTX* m = EVP_MD_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_DigestInit_ex(m, EVP_sha512(), nullptr);
    size_t n = 0;
    while ((n = std::fread(plain.data(), 1, kPiece, f)) > 0) {
      n = (n + 15) / 16 * 16;
      int out = 0;
      EVP_EncryptUpdate(c, cipher.data(), &out, plain.data(), static_cast<int>(n));
      EVP_DigestUpdate(m, cipher.data(), static_cast<size_t>(out));
    }
    unsigned int len = 0;
    EVP_DigestFinal_ex(m, digest, &len);
    benchmark::DoNotOptimize(digest);
    EVP_MD_CTX_free(m);
    EVP_CIPHER_CTX_free(c);
    std::fclose(f);
  }
  Report(state, mib << 20);
}

// The transfer's own crypto over the same bytes: chained AES-256 and the digest of the records.
void BM_OwnCbcDigest(benchmark::State& state) {
  Setup& s = GetSetup();
  const size_t mib = static_cast<size_t>(state.range(0));
  const std::string path = s.Source(mib);
  std::vector<uint8_t> plain(kPiece), cipher(kPiece);
  uint8_t key_bytes[32] = {1, 2, 3};
  const uint8_t iv[16] = {4, 5, 6};
  tscrypto_symkey* key = nullptr;
  tscrypto_symkey_create(TSCRYPTO_SYM_AES256, sizeof key_bytes, key_bytes, &key);
  uint8_t digest_out[kTransferDigestSize];
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    ChainedBlockCipher c;
    TransferDigest d;
    c.Start(key, true, iv);
    d.Init(TSCRYPTO_HASH_SHA2_512);
    size_t n = 0;
    uint8_t chain[16];
    while ((n = std::fread(plain.data(), 1, kPiece, f)) > 0) {
      const size_t blocks = (n + kTransferBlockSize - 1) / kTransferBlockSize;
      c.GetChain(chain);
      c.Run(plain.data(), blocks * kTransferBlockSize, cipher.data());
      d.AddRecords(chain, cipher.data(), blocks, 16);
    }
    size_t len = 0;
    d.Final(digest_out, &len);
    benchmark::DoNotOptimize(digest_out);
    std::fclose(f);
  }
  tscrypto_symkey_free(&key);
  Report(state, mib << 20);
}

}  // namespace

BENCHMARK(BM_OwnCbcDigest)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpCbcDigest)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileStore)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallStoreFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SmallFileStore)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FileRetrieve)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  std::atexit(&EndSetup);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  EndSetup();
  return 0;
}
