// The session's seals, the SRP logon's arithmetic and a whole password logon, each beside a raw
// baseline in the same run:
//   Seal2_Tscrypto/N, SealOpen2_Tscrypto/N   encrypt-then-MAC (seal kind 2): seal, and seal
//                                            then open by the vault's side, of N bytes
//   Seal2_Evp/N, SealOpen2_Evp/N             AES-256-CBC then HMAC-SHA-512 with EVP directly
//   Seal1_Tscrypto/N, SealOpen1_Tscrypto/N   hash-and-encrypt (seal kind 1)
//   Seal1_Evp/N, SealOpen1_Evp/N             SHA-1 then AES-256-CBC with EVP directly
//   SrpClient_Tscrypto                       the client's computations of one SRP logon
//   SrpClient_Bn                             its three modular exponentiations with BN
//   PasswordLogonLogoff                      logon with a password and logoff against the vault
//                                            emulator on loopback (a connection of its own)
//   PasswordLogonLogoff_Floor                the SRP exponentiations with BN, and a loopback
//                                            connection carrying the logon's bytes once
// N is 1 KiB, 64 KiB and 1 MiB. The logon's vault side runs on threads of this process: the
// CPU column (and client_cpu_us) is the client thread's own, wall_us the whole exchange.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ClientClock.h"
#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_rng.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/crypto/tscrypto_srp.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "tscpdef/tscpdef.h"

namespace {

tscrypto_rng* g_rng = nullptr;

const std::vector<unsigned char>& Plain(size_t size) {
  static std::vector<unsigned char> plain;
  if (plain.size() < size) {
    plain.resize(size);
    for (size_t i = 0; i < size; ++i) {
      plain[i] = static_cast<unsigned char>(i * 2654435761u >> 11);
    }
  }
  return plain;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {int64_t{64}, int64_t{1} << 10, int64_t{64} << 10, int64_t{1} << 20}) {
    b->Arg(size);
  }
}

void SetSizeBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// --- the seals ---

struct SealPair {
  ISymmetricSeal* client = nullptr;
  ISymmetricSeal* vault = nullptr;
  explicit SealPair(int kind) {
    std::vector<unsigned char> key(80);
    for (size_t i = 0; i < key.size(); ++i) {
      key[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    int err = 0;
    client = tscrypto_symseal_create(kind, TSCRYPTO_SYM_AES256, 80, key.data(), g_rng,
                                     TSCRYPTO_SEAL_ROLE_CLIENT, &err);
    vault = tscrypto_symseal_create(kind, TSCRYPTO_SYM_AES256, 80, key.data(), g_rng,
                                    TSCRYPTO_SEAL_ROLE_VAULT, &err);
  }
  ~SealPair() {
    tscrypto_symseal_free(&client);
    tscrypto_symseal_free(&vault);
  }
};

void SealTscrypto(benchmark::State& state, int kind, bool open) {
  SealPair seals(kind);
  if (seals.client == nullptr || seals.vault == nullptr) {
    state.SkipWithError("seal");
    return;
  }
  const size_t size = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char>& plain = Plain(size);
  std::vector<unsigned char> sealed(seals.client->GetSealedSize(size));
  std::vector<unsigned char> opened(size + 64);
  for (auto _ : state) {
    uint32_t sealed_len = 0;
    if (seals.client->Seal(static_cast<uint32_t>(size), plain.data(),
                           static_cast<uint32_t>(sealed.size()), &sealed_len, sealed.data()) != 0) {
      state.SkipWithError("seal");
      break;
    }
    if (open) {
      uint32_t opened_len = 0;
      if (seals.vault->Unseal(sealed_len, sealed.data(), static_cast<uint32_t>(opened.size()),
                              &opened_len, opened.data()) != 0 ||
          opened_len != size) {
        state.SkipWithError("open");
        break;
      }
    }
    benchmark::DoNotOptimize(sealed.data());
  }
  SetSizeBytes(state);
}

const unsigned char kAesKey[32] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                   27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42};
const unsigned char kMacKey[64] = {5, 4, 3, 2, 1};

// CBC encryption of `in` under a fresh IV written in front: the sealed bytes' first part.
bool EvpEncrypt(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* in,
                size_t len, unsigned char* out, size_t* out_len) {
  if (RAND_bytes(out, 16) != 1 || EVP_EncryptInit_ex2(ctx, cipher, kAesKey, out, nullptr) != 1) {
    return false;
  }
  int n = 0;
  int f = 0;
  if (EVP_EncryptUpdate(ctx, out + 16, &n, in, static_cast<int>(len)) != 1 ||
      EVP_EncryptFinal_ex(ctx, out + 16 + n, &f) != 1) {
    return false;
  }
  *out_len = 16 + static_cast<size_t>(n + f);
  return true;
}

bool EvpDecrypt(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* in,
                size_t len, unsigned char* out, size_t* out_len) {
  int n = 0;
  int f = 0;
  if (len < 32 || EVP_DecryptInit_ex2(ctx, cipher, kAesKey, in, nullptr) != 1 ||
      EVP_DecryptUpdate(ctx, out, &n, in + 16, static_cast<int>(len - 16)) != 1 ||
      EVP_DecryptFinal_ex(ctx, out + n, &f) != 1) {
    return false;
  }
  *out_len = static_cast<size_t>(n + f);
  return true;
}

bool EvpHmac(EVP_MAC* hmac, const unsigned char* data, size_t len, unsigned char* out) {
  char digest[] = "SHA512";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  EvpMacCtxPtr ctx(EVP_MAC_CTX_new(hmac));
  size_t mac_len = 0;
  return ctx != nullptr && EVP_MAC_init(ctx.get(), kMacKey, sizeof(kMacKey), params) == 1 &&
         EVP_MAC_update(ctx.get(), data, len) == 1 &&
         EVP_MAC_final(ctx.get(), out, &mac_len, 64) == 1;
}

// Encrypt-then-MAC as the seal lays it out: IV | CBC(16-byte header | plain) | HMAC.
void SealEvp2(benchmark::State& state, bool open) {
  EvpCipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
  EvpMacPtr hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> framed(16 + size, 0);
  std::memcpy(framed.data() + 16, Plain(size).data(), size);
  std::vector<unsigned char> sealed(16 + framed.size() + 16 + 64);
  std::vector<unsigned char> opened(framed.size() + 16);
  for (auto _ : state) {
    size_t len = 0;
    bool ok = EvpEncrypt(ctx.get(), cipher.get(), framed.data(), framed.size(), sealed.data(),
                         &len) &&
              EvpHmac(hmac.get(), sealed.data(), len, sealed.data() + len);
    if (ok && open) {
      unsigned char mac[64];
      size_t opened_len = 0;
      ok = EvpHmac(hmac.get(), sealed.data(), len, mac) &&
           CRYPTO_memcmp(mac, sealed.data() + len, 64) == 0 &&
           EvpDecrypt(ctx.get(), cipher.get(), sealed.data(), len, opened.data(), &opened_len) &&
           opened_len == framed.size();
    }
    if (!ok) {
      state.SkipWithError("evp");
      break;
    }
    benchmark::DoNotOptimize(sealed.data());
  }
  SetSizeBytes(state);
}

// Hash-and-encrypt as the seal lays it out: IV | CBC(plain | SHA-1(plain)).
void SealEvp1(benchmark::State& state, bool open) {
  EvpCipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
  EvpMdPtr sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
  EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> framed(size + 20);
  std::memcpy(framed.data(), Plain(size).data(), size);
  std::vector<unsigned char> sealed(16 + framed.size() + 16);
  std::vector<unsigned char> opened(framed.size() + 16);
  for (auto _ : state) {
    size_t len = 0;
    bool ok = EVP_Digest(framed.data(), size, framed.data() + size, nullptr, sha1.get(),
                         nullptr) == 1 &&
              EvpEncrypt(ctx.get(), cipher.get(), framed.data(), framed.size(), sealed.data(),
                         &len);
    if (ok && open) {
      unsigned char digest[20];
      size_t opened_len = 0;
      ok = EvpDecrypt(ctx.get(), cipher.get(), sealed.data(), len, opened.data(), &opened_len) &&
           opened_len == framed.size() &&
           EVP_Digest(opened.data(), size, digest, nullptr, sha1.get(), nullptr) == 1 &&
           CRYPTO_memcmp(digest, opened.data() + size, 20) == 0;
    }
    if (!ok) {
      state.SkipWithError("evp");
      break;
    }
    benchmark::DoNotOptimize(sealed.data());
  }
  SetSizeBytes(state);
}

void BM_Seal2_Tscrypto(benchmark::State& s) { SealTscrypto(s, TSCRYPTO_SEAL_ENCRYPT_THEN_MAC, false); }
void BM_Seal2_Evp(benchmark::State& s) { SealEvp2(s, false); }
void BM_SealOpen2_Tscrypto(benchmark::State& s) { SealTscrypto(s, TSCRYPTO_SEAL_ENCRYPT_THEN_MAC, true); }
void BM_SealOpen2_Evp(benchmark::State& s) { SealEvp2(s, true); }
void BM_Seal1_Tscrypto(benchmark::State& s) { SealTscrypto(s, TSCRYPTO_SEAL_HASH_AND_ENCRYPT, false); }
void BM_Seal1_Evp(benchmark::State& s) { SealEvp1(s, false); }
void BM_SealOpen1_Tscrypto(benchmark::State& s) { SealTscrypto(s, TSCRYPTO_SEAL_HASH_AND_ENCRYPT, true); }
void BM_SealOpen1_Evp(benchmark::State& s) { SealEvp1(s, true); }
BENCHMARK(BM_Seal2_Tscrypto)->Apply(Sizes);
BENCHMARK(BM_Seal2_Evp)->Apply(Sizes);
BENCHMARK(BM_SealOpen2_Tscrypto)->Apply(Sizes);
BENCHMARK(BM_SealOpen2_Evp)->Apply(Sizes);
BENCHMARK(BM_Seal1_Tscrypto)->Apply(Sizes);
BENCHMARK(BM_Seal1_Evp)->Apply(Sizes);
BENCHMARK(BM_SealOpen1_Tscrypto)->Apply(Sizes);
BENCHMARK(BM_SealOpen1_Evp)->Apply(Sizes);

// --- the SRP logon's arithmetic ---

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Tr0ub4dor&3-xq";
const unsigned char kSalt[16] = {0x5A, 0x17, 0x22, 0x9C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// A server value B = g^b mod N, made once.
const std::vector<unsigned char>& ServerPublic() {
  static const std::vector<unsigned char> b_pub = [] {
    BnCtxPtr ctx(BN_CTX_new());
    BignumPtr n(BN_bin2bn(tscrypto_srp_group_modulus(), kTscryptoSrpModulusSize, nullptr));
    BignumPtr g(BN_new());
    BignumPtr b(BN_new());
    BignumPtr out(BN_new());
    BN_set_word(g.get(), 2);
    BN_rand(b.get(), 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    BN_mod_exp(out.get(), g.get(), b.get(), n.get(), ctx.get());
    std::vector<unsigned char> bytes(kTscryptoSrpModulusSize);
    BN_bn2binpad(out.get(), bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }();
  return b_pub;
}

// The first state of a process sets up the group (once): made before the timed loop, its time
// reported as first_state_ms.
void BM_SrpClient_Tscrypto(benchmark::State& state) {
  const std::vector<unsigned char>& b_pub = ServerPublic();
  const auto started = std::chrono::steady_clock::now();
  tscrypto_srp* first = nullptr;
  tscrypto_srp_create(g_rng, TSCRYPTO_HASH_SHA1, &first);
  tscrypto_srp_free(&first);
  state.counters["first_state_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
          .count();
  for (auto _ : state) {
    tscrypto_srp* srp = nullptr;
    unsigned char a_pub[kTscryptoSrpModulusSize];
    unsigned char m1[kTscryptoSrpMaxProofSize];
    unsigned char m2[kTscryptoSrpMaxProofSize];
    unsigned char key[kTscryptoSrpModulusSize];
    size_t m1_len = 0, m2_len = 0, key_len = 0;
    const bool ok =
        tscrypto_srp_create(g_rng, TSCRYPTO_HASH_SHA1, &srp) == 0 &&
        tscrypto_srp_set_password(srp, sizeof(kUser) - 1,
                                  reinterpret_cast<const unsigned char*>(kUser),
                                  sizeof(kPassword) - 1,
                                  reinterpret_cast<const unsigned char*>(kPassword), sizeof(kSalt),
                                  kSalt) == 0 &&
        tscrypto_srp_get_public(srp, sizeof(a_pub), a_pub) == 0 &&
        tscrypto_srp_set_server_public(srp, b_pub.size(), b_pub.data()) == 0 &&
        tscrypto_srp_get_client_proof(srp, sizeof(m1), &m1_len, m1) == 0 &&
        tscrypto_srp_get_server_proof(srp, sizeof(m2), &m2_len, m2) == 0 &&
        tscrypto_srp_get_session_key(srp, TSCRYPTO_SYM_AES256, TSCRYPTO_SRP_KEY_PREMASTER,
                                     sizeof(key), key, &key_len) == 0;
    tscrypto_srp_free(&srp);
    OPENSSL_cleanse(key, sizeof(key));
    if (!ok) {
      state.SkipWithError("srp");
      break;
    }
  }
}
BENCHMARK(BM_SrpClient_Tscrypto)->Unit(benchmark::kMicrosecond);

// v = g^x, A = g^a and S = (B - 3v)^(a + u x) mod N with the client's sizes (a of 2048 bits,
// x and u of SHA-1's 160) and constant-time exponents, x and u drawn instead of hashed.
bool SrpExponentiations(BN_CTX* ctx) {
  BignumPtr n(BN_bin2bn(tscrypto_srp_group_modulus(), kTscryptoSrpModulusSize, nullptr));
  const std::vector<unsigned char>& b_bytes = ServerPublic();
  BignumPtr b_pub(BN_bin2bn(b_bytes.data(), static_cast<int>(b_bytes.size()), nullptr));
  BignumPtr g(BN_new()), x(BN_new()), a(BN_new()), u(BN_new()), v(BN_new()), a_pub(BN_new()),
      base(BN_new()), exp(BN_new()), s(BN_new()), k(BN_new());
  if (!n || !b_pub || !g || !x || !a || !u || !v || !a_pub || !base || !exp || !s || !k ||
      BN_set_word(g.get(), 2) != 1 || BN_set_word(k.get(), 3) != 1 ||
      BN_rand(x.get(), 160, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_rand(u.get(), 160, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_rand(a.get(), 2048, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) {
    return false;
  }
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  BN_set_flags(a.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp(v.get(), g.get(), x.get(), n.get(), ctx) != 1 ||
      BN_mod_exp(a_pub.get(), g.get(), a.get(), n.get(), ctx) != 1 ||
      BN_mod_mul(base.get(), k.get(), v.get(), n.get(), ctx) != 1 ||
      BN_mod_sub(base.get(), b_pub.get(), base.get(), n.get(), ctx) != 1 ||
      BN_mul(exp.get(), u.get(), x.get(), ctx) != 1 || BN_add(exp.get(), exp.get(), a.get()) != 1) {
    return false;
  }
  BN_set_flags(exp.get(), BN_FLG_CONSTTIME);
  return BN_mod_exp(s.get(), base.get(), exp.get(), n.get(), ctx) == 1;
}

void BM_SrpClient_Bn(benchmark::State& state) {
  BnCtxPtr ctx(BN_CTX_new());
  ServerPublic();
  for (auto _ : state) {
    if (!SrpExponentiations(ctx.get())) {
      state.SkipWithError("bn");
      break;
    }
  }
}
BENCHMARK(BM_SrpClient_Bn)->Unit(benchmark::kMicrosecond);

// --- a whole password logon ---

using benchclock::ClientClock;

struct LogonVault {
  std::string folder;
  std::unique_ptr<VaultEmulator> vault;

  LogonVault() {
    std::string pattern = (std::filesystem::temp_directory_path() / "logonbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      folder = pattern;
    }
    VaultEmulatorOptions options;
    options.state_dir = folder;
    vault = std::make_unique<VaultEmulator>(options);
    std::string why;
    if (!vault->Start(&why) || !vault->users().Add(kUser, kPassword, false, &why)) {
      vault.reset();
    }
  }
  ~LogonVault() {
    vault.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

LogonVault& Vault() {
  static LogonVault* vault = new LogonVault();
  return *vault;
}

bool LogonAndLogoff(VaultEmulator& vault) {
  Comm_server_block block;
  Comm_server_block::Reset(&block);
  std::strcpy(block.szVaultAddress, "127.0.0.1");
  block.usVaultPort = vault.port();
  block.iTimeoutMs = 10000;
  block.iUserIndex = -1;
  block.UserNameI18N.AssignAscii(kUser);
  if (block.ResolveAddresses() != 0) {
    return false;
  }
  PasswordCredentials method;
  method.UserName.AssignAscii(kUser);
  method.Password.AssignUTF8(kPassword);
  LogonCredentials credentials;
  credentials.UserName.AssignAscii(kUser);
  credentials.iKind = kAuthKindPassword;
  credentials.pMethodRecord = &method;
  const bool ok = UXRSLogon(&block, "Vault", nullptr, &credentials, nullptr, 0, "BENCH") == 0 &&
                  UXRSLogoff(&block, nullptr) == 0;
  Xtcpcls(&block);
  return ok;
}

void BM_PasswordLogonLogoff(benchmark::State& state) {
  LogonVault& v = Vault();
  if (v.vault == nullptr) {
    state.SkipWithError("the vault emulator did not start");
    return;
  }
  const ClientClock clock;
  for (auto _ : state) {
    if (!LogonAndLogoff(*v.vault)) {
      state.SkipWithError("logon");
      break;
    }
  }
  clock.Report(state);
}
BENCHMARK(BM_PasswordLogonLogoff)->UseRealTime()->Unit(benchmark::kMillisecond);

bool ReadAll(int fd, unsigned char* p, size_t n) {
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

bool WriteAll(int fd, const unsigned char* p, size_t n) {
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

// What a logon cannot do without: the SRP exponentiations, and a loopback connection that
// carries the logon's request and reply bytes once.
void BM_PasswordLogonLogoff_Floor(benchmark::State& state) {
  LogonVault& v = Vault();
  if (v.vault == nullptr) {
    state.SkipWithError("the vault emulator did not start");
    return;
  }
  const uint64_t in = v.vault->BytesReceived(), out = v.vault->BytesSent();
  LogonAndLogoff(*v.vault);
  for (int i = 0; i < 1000 && v.vault->BytesSent() == out; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const size_t request = static_cast<size_t>(v.vault->BytesReceived() - in);
  const size_t reply = static_cast<size_t>(v.vault->BytesSent() - out);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(listener, 16);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread server([&] {
    std::vector<unsigned char> got(request), answer(reply, 0x42);
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) {
        break;
      }
      if (ReadAll(fd, got.data(), got.size())) {
        WriteAll(fd, answer.data(), answer.size());
      }
      close(fd);
    }
  });
  BnCtxPtr ctx(BN_CTX_new());
  std::vector<unsigned char> sent(request, 0x24), back(reply);
  const ClientClock clock;
  for (auto _ : state) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = SrpExponentiations(ctx.get()) &&
                    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                    WriteAll(fd, sent.data(), sent.size()) && ReadAll(fd, back.data(), back.size());
    close(fd);
    if (!ok) {
      state.SkipWithError("floor");
      break;
    }
  }
  clock.Report(state);
  shutdown(listener, SHUT_RDWR);  // ends the server's accept
  close(listener);
  server.join();
  state.counters["request_bytes"] = static_cast<double>(request);
  state.counters["reply_bytes"] = static_cast<double>(reply);
}
BENCHMARK(BM_PasswordLogonLogoff_Floor)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (tscrypto_init(0) != 0 || tscrypto_register_builtin_algs() != 0 ||
      tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &g_rng) != 0) {
    return 1;
  }
  SNBGI18NGlobal::Start(SNBGI18NGlobal());
  NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  AllocUICallbacksTls();
  InitDefaultUICallbacks();
  SetProtocolRandomGenerator(g_rng);
  SetCTLFileName("");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
