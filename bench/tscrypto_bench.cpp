// The crypto library against raw OpenSSL EVP, each message set up, processed and released as a
// caller would:
//   Aes256Cbc          8 KiB
//   Sha1, Sha256, Sha512, HmacSha512
//                      64 B, 1 KiB, 64 KiB, 1 MiB and 256 MiB in one call (the argument)
//   Sha512Pieces       the same sizes fed in 16 KiB updates, as a transfer or a seal feeds them
//   HashFile           SHA-1 of a 128 MiB file beside EVP over the same reads
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_symkey.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr size_t kMessageSize = 8192;

const std::vector<unsigned char>& Message() {
  static const std::vector<unsigned char> message = [] {
    std::vector<unsigned char> m(kMessageSize);
    for (size_t i = 0; i < m.size(); ++i) {
      m[i] = static_cast<unsigned char>(i * 31 + 1);
    }
    return m;
  }();
  return message;
}

const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageSize);
}

void BM_Aes256Cbc_Tscrypto(benchmark::State& state) {
  tscrypto_symkey* key = nullptr;
  if (tscrypto_symkey_create(TSCRYPTO_SYM_AES256, sizeof(kKey), kKey, &key) != 0) {
    state.SkipWithError("key");
    return;
  }
  std::vector<unsigned char> out(kMessageSize + 64);
  for (auto _ : state) {
    tscrypto_cipher_ctx* ctx = nullptr;
    size_t out_len = 0;
    if (tscrypto_cipher_init_encrypt_iv(key, 1, kIv, &ctx) != 0 ||
        tscrypto_cipher_encrypt_update(ctx, 1, kMessageSize, Message().data(), out.size(), &out_len,
                                       out.data()) != 0) {
      state.SkipWithError("encrypt");
    }
    tscrypto_cipher_free(&ctx);
    benchmark::DoNotOptimize(out.data());
  }
  tscrypto_symkey_free(&key);
  SetBytes(state);
}
BENCHMARK(BM_Aes256Cbc_Tscrypto);

void BM_Aes256Cbc_Evp(benchmark::State& state) {
  EvpCipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
  std::vector<unsigned char> out(kMessageSize + 64);
  for (auto _ : state) {
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int f = 0;
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher.get(), kKey, kIv, nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &n, Message().data(),
                          static_cast<int>(kMessageSize)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &f) != 1) {
      state.SkipWithError("encrypt");
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_Aes256Cbc_Evp);

// The sizes of the hash and MAC pairs; the largest is shared by all of them.
constexpr int64_t kLargest = int64_t{256} << 20;

const unsigned char* LargeMessage() {
  static const std::vector<unsigned char>* message = [] {
    auto* m = new std::vector<unsigned char>(static_cast<size_t>(kLargest));
    for (size_t i = 0; i < m->size(); ++i) {
      (*m)[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    }
    return m;
  }();
  return message->data();
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {int64_t{64}, int64_t{1} << 10, int64_t{64} << 10, int64_t{1} << 20,
                       kLargest}) {
    b->Arg(size);
  }
}

void SetSizeBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void HashTscrypto(benchmark::State& state, uint32_t hash_id) {
  const unsigned char* data = LargeMessage();
  const size_t size = static_cast<size_t>(state.range(0));
  unsigned char digest[64];
  for (auto _ : state) {
    size_t len = 0;
    if (tscrypto_hash(hash_id, size, data, sizeof(digest), &len, digest) != 0) {
      state.SkipWithError("hash");
    }
    benchmark::DoNotOptimize(digest);
  }
  SetSizeBytes(state);
}

void HashEvp(benchmark::State& state, const char* name) {
  EvpMdPtr md(EVP_MD_fetch(nullptr, name, nullptr));
  const unsigned char* data = LargeMessage();
  const size_t size = static_cast<size_t>(state.range(0));
  unsigned char digest[64];
  for (auto _ : state) {
    unsigned int len = 0;
    if (EVP_Digest(data, size, digest, &len, md.get(), nullptr) != 1) {
      state.SkipWithError("hash");
    }
    benchmark::DoNotOptimize(digest);
  }
  SetSizeBytes(state);
}

void BM_Sha1_Tscrypto(benchmark::State& state) { HashTscrypto(state, TSCRYPTO_HASH_SHA1); }
void BM_Sha1_Evp(benchmark::State& state) { HashEvp(state, "SHA1"); }
void BM_Sha256_Tscrypto(benchmark::State& state) { HashTscrypto(state, TSCRYPTO_HASH_SHA2_256); }
void BM_Sha256_Evp(benchmark::State& state) { HashEvp(state, "SHA256"); }
void BM_Sha512_Tscrypto(benchmark::State& state) { HashTscrypto(state, TSCRYPTO_HASH_SHA2_512); }
void BM_Sha512_Evp(benchmark::State& state) { HashEvp(state, "SHA512"); }
BENCHMARK(BM_Sha1_Tscrypto)->Apply(Sizes);
BENCHMARK(BM_Sha1_Evp)->Apply(Sizes);
BENCHMARK(BM_Sha256_Tscrypto)->Apply(Sizes);
BENCHMARK(BM_Sha256_Evp)->Apply(Sizes);
BENCHMARK(BM_Sha512_Tscrypto)->Apply(Sizes);
BENCHMARK(BM_Sha512_Evp)->Apply(Sizes);

constexpr size_t kPiece = 16 * 1024;

void BM_Sha512Pieces_Tscrypto(benchmark::State& state) {
  const unsigned char* data = LargeMessage();
  const size_t size = static_cast<size_t>(state.range(0));
  unsigned char digest[64];
  for (auto _ : state) {
    tscrypto_hash_ctx* ctx = nullptr;
    int rc = tscrypto_hash_init(TSCRYPTO_HASH_SHA2_512, &ctx);
    for (size_t done = 0; rc == 0 && done < size; done += kPiece) {
      rc = tscrypto_hash_update(ctx, std::min(kPiece, size - done), data + done);
    }
    size_t len = 0;
    if (rc != 0 || tscrypto_hash_final(&ctx, sizeof(digest), &len, digest) != 0) {
      state.SkipWithError("hash");
    }
    tscrypto_hash_free(&ctx);
    benchmark::DoNotOptimize(digest);
  }
  SetSizeBytes(state);
}
BENCHMARK(BM_Sha512Pieces_Tscrypto)->Apply(Sizes);

void BM_Sha512Pieces_Evp(benchmark::State& state) {
  EvpMdPtr md(EVP_MD_fetch(nullptr, "SHA512", nullptr));
  const unsigned char* data = LargeMessage();
  const size_t size = static_cast<size_t>(state.range(0));
  unsigned char digest[64];
  for (auto _ : state) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    bool ok = ctx != nullptr && EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) == 1;
    for (size_t done = 0; ok && done < size; done += kPiece) {
      ok = EVP_DigestUpdate(ctx.get(), data + done, std::min(kPiece, size - done)) == 1;
    }
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, nullptr) != 1) {
      state.SkipWithError("hash");
    }
    benchmark::DoNotOptimize(digest);
  }
  SetSizeBytes(state);
}
BENCHMARK(BM_Sha512Pieces_Evp)->Apply(Sizes);

void BM_HmacSha512_Tscrypto(benchmark::State& state) {
  const unsigned char* data = LargeMessage();
  const size_t size = static_cast<size_t>(state.range(0));
  unsigned char mac[64];
  for (auto _ : state) {
    size_t len = 0;
    if (tscrypto_mac(TSCRYPTO_MAC_HMAC_SHA2_512, kKey, sizeof(kKey), data, size, mac, &len) != 0) {
      state.SkipWithError("mac");
    }
    benchmark::DoNotOptimize(mac);
  }
  SetSizeBytes(state);
}
BENCHMARK(BM_HmacSha512_Tscrypto)->Apply(Sizes);

void BM_HmacSha512_Evp(benchmark::State& state) {
  EvpMacPtr hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  char digest_name[] = "SHA512";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  const unsigned char* data = LargeMessage();
  const size_t size = static_cast<size_t>(state.range(0));
  unsigned char mac[64];
  for (auto _ : state) {
    EvpMacCtxPtr ctx(EVP_MAC_CTX_new(hmac.get()));
    size_t len = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), kKey, sizeof(kKey), params) != 1 ||
        EVP_MAC_update(ctx.get(), data, size) != 1 ||
        EVP_MAC_final(ctx.get(), mac, &len, sizeof(mac)) != 1) {
      state.SkipWithError("mac");
    }
    benchmark::DoNotOptimize(mac);
  }
  SetSizeBytes(state);
}
BENCHMARK(BM_HmacSha512_Evp)->Apply(Sizes);

// A 128 MiB file, written at the first use and removed by main.
constexpr size_t kFileSize = size_t{128} << 20;
std::string g_hashed_file;

const std::string& HashedFile() {
  if (g_hashed_file.empty()) {
    std::string name = "/tmp/tscrypto-bench-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
      const unsigned char* data = LargeMessage();
      for (size_t done = 0; done < kFileSize;) {
        const ssize_t n = write(fd, data + done, kFileSize - done);
        if (n <= 0) {
          break;
        }
        done += static_cast<size_t>(n);
      }
      close(fd);
      g_hashed_file = name;
    }
  }
  return g_hashed_file;
}

void BM_HashFile_Tscrypto(benchmark::State& state) {
  const std::string& path = HashedFile();
  unsigned char digest[64];
  for (auto _ : state) {
    size_t len = 0;
    if (tscrypto_hash_file(TSCRYPTO_HASH_SHA1, path.c_str(), sizeof(digest), &len, digest) != 0) {
      state.SkipWithError("hash file");
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_HashFile_Tscrypto)->Unit(benchmark::kMillisecond);

// The same reads of 1024 bytes, digested by EVP.
void BM_HashFile_Evp(benchmark::State& state) {
  const std::string& path = HashedFile();
  EvpMdPtr md(EVP_MD_fetch(nullptr, "SHA1", nullptr));
  unsigned char digest[64];
  unsigned char chunk[1024];
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "rb");
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    bool ok = file != nullptr && ctx != nullptr &&
              EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) == 1;
    for (size_t n = 0; ok && (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) {
      ok = EVP_DigestUpdate(ctx.get(), chunk, n) == 1;
    }
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, nullptr) != 1) {
      state.SkipWithError("hash file");
    }
    if (file != nullptr) {
      std::fclose(file);
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_HashFile_Evp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (tscrypto_init(0) != 0 || tscrypto_register_builtin_algs() != 0 ||
      tscrypto_enable_dynamic_alg_registration(0) != 0) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_hashed_file.empty()) {
    unlink(g_hashed_file.c_str());
  }
  tscrypto_shutdown();
  return 0;
}
