// The crypto library against raw OpenSSL EVP on 8 KiB messages: AES-256-CBC, SHA-512 and
// HMAC-SHA-512, each message set up, processed and released as a caller would.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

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

void BM_Sha512_Tscrypto(benchmark::State& state) {
  unsigned char digest[64];
  for (auto _ : state) {
    size_t len = 0;
    if (tscrypto_hash(TSCRYPTO_HASH_SHA2_512, kMessageSize, Message().data(), sizeof(digest), &len,
                      digest) != 0) {
      state.SkipWithError("hash");
    }
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state);
}
BENCHMARK(BM_Sha512_Tscrypto);

void BM_Sha512_Evp(benchmark::State& state) {
  EvpMdPtr md(EVP_MD_fetch(nullptr, "SHA512", nullptr));
  unsigned char digest[64];
  for (auto _ : state) {
    unsigned int len = 0;
    if (EVP_Digest(Message().data(), kMessageSize, digest, &len, md.get(), nullptr) != 1) {
      state.SkipWithError("hash");
    }
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state);
}
BENCHMARK(BM_Sha512_Evp);

void BM_HmacSha512_Tscrypto(benchmark::State& state) {
  unsigned char mac[64];
  for (auto _ : state) {
    size_t len = 0;
    if (tscrypto_mac(TSCRYPTO_MAC_HMAC_SHA2_512, kKey, sizeof(kKey), Message().data(), kMessageSize,
                     mac, &len) != 0) {
      state.SkipWithError("mac");
    }
    benchmark::DoNotOptimize(mac);
  }
  SetBytes(state);
}
BENCHMARK(BM_HmacSha512_Tscrypto);

void BM_HmacSha512_Evp(benchmark::State& state) {
  EvpMacPtr hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  char digest_name[] = "SHA512";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  unsigned char mac[64];
  for (auto _ : state) {
    EvpMacCtxPtr ctx(EVP_MAC_CTX_new(hmac.get()));
    size_t len = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), kKey, sizeof(kKey), params) != 1 ||
        EVP_MAC_update(ctx.get(), Message().data(), kMessageSize) != 1 ||
        EVP_MAC_final(ctx.get(), mac, &len, sizeof(mac)) != 1) {
      state.SkipWithError("mac");
    }
    benchmark::DoNotOptimize(mac);
  }
  SetBytes(state);
}
BENCHMARK(BM_HmacSha512_Evp);

}  // namespace

int main(int argc, char** argv) {
  if (tscrypto_init(0) != 0 || tscrypto_register_builtin_algs() != 0 ||
      tscrypto_enable_dynamic_alg_registration(0) != 0) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tscrypto_shutdown();
  return 0;
}
