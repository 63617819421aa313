// The symmetric providers: AES-128, AES-256 and two-key triple DES. A cipher state keeps one
// OpenSSL context for chains (CBC), one for single blocks (ECB) and a private key copy, which
// is followed by the chaining block the chain context ends on and the direction it ran in (see
// Chain).
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "crypto/tscrypto_errors.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr int kOpenSslFailure = TSCRYPTO_E_FAILURE;

struct SymAlg {
  uint32_t id;
  const char* name;
  TscpdefCipher ecb;
  TscpdefCipher cbc;
  size_t key_size;
  size_t block_size;
};

constexpr SymAlg kAes128{TSCRYPTO_SYM_AES128,
                         "Advanced Encryption Standard (AES), 128 bit",
                         TscpdefCipher::kAes128Ecb,
                         TscpdefCipher::kAes128Cbc,
                         16,
                         16};
constexpr SymAlg kAes256{TSCRYPTO_SYM_AES256,
                         "Advanced Encryption Standard (AES), 256 bit",
                         TscpdefCipher::kAes256Ecb,
                         TscpdefCipher::kAes256Cbc,
                         32,
                         16};
constexpr SymAlg k3Des112{TSCRYPTO_SYM_3DES112,
                          "3DES (112 bit) v1.60 compatible",
                          TscpdefCipher::kDesEdeEcb,
                          TscpdefCipher::kDesEdeCbc,
                          16,
                          8};

constexpr size_t kMaxBlockSize = 16;

// The four weak and twelve semi-weak DES keys, compared byte for byte as OpenSSL's own check
// did (parity bits included).
constexpr unsigned char kDesWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

bool IsDesWeakKey(const unsigned char* half) {
  for (const auto& weak : kDesWeakKeys) {
    if (std::memcmp(half, weak, 8) == 0) {
      return true;
    }
  }
  return false;
}

int CheckAesKey(const unsigned char*) { return TSCRYPTO_OK; }

int Check3DesKey(const unsigned char* key) {
  return IsDesWeakKey(key) || IsDesWeakKey(key + 8) ? TSCRYPTO_E_WEAK_KEY : TSCRYPTO_OK;
}

// The key copy's buffer: the key, then the chain context's last chaining block, then the
// direction + 1 of the run that left it (0: the context does not continue any chain).
template <const SymAlg& kAlg>
constexpr size_t kStateBytes = kAlg.key_size + kMaxBlockSize + 1;

template <const SymAlg& kAlg>
unsigned char* ChainEnd(tscrypto_cipher_state* state) {
  return state->key_copy + kAlg.key_size;
}

template <const SymAlg& kAlg>
unsigned char& ChainDirection(tscrypto_cipher_state* state) {
  return state->key_copy[kAlg.key_size + kMaxBlockSize];
}

template <const SymAlg& kAlg>
int InitState(const unsigned char* key, tscrypto_cipher_state* state) {
  if (key == nullptr || state == nullptr) {
    return kOpenSslFailure;
  }
  // Whatever is created stays in the state: the library calls free after a failure too.
  state->chain_ctx = EVP_CIPHER_CTX_new();
  state->block_ctx = EVP_CIPHER_CTX_new();
  state->key_copy = static_cast<unsigned char*>(OPENSSL_zalloc(kStateBytes<kAlg>));
  if (state->chain_ctx == nullptr || state->block_ctx == nullptr || state->key_copy == nullptr) {
    return kOpenSslFailure;
  }
  std::memcpy(state->key_copy, key, kAlg.key_size);
  return TSCRYPTO_OK;
}

// Makes `ctx` ready for one operation in direction `enc`. The key schedule is kept while the
// direction stays the same, so a chain costs no new key set-up; only the IV is reset.
bool Prepare(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key,
             const unsigned char* iv, int enc) {
  if (cipher == nullptr) {
    return false;
  }
  bool keyed =
      EVP_CIPHER_CTX_get0_cipher(ctx) == cipher && EVP_CIPHER_CTX_is_encrypting(ctx) == enc;
  int ok = keyed ? EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, enc, nullptr)
                 : EVP_CipherInit_ex2(ctx, cipher, key, iv, enc, nullptr);
  return ok == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
}

// Runs the update over `len` whole blocks; padding is off, so the output is `len` bytes and
// nothing stays buffered (a final call would add nothing, and the context may go on).
bool Run(EVP_CIPHER_CTX* ctx, const unsigned char* in, size_t len, unsigned char* out) {
  size_t done = 0;
  while (done < len) {
    // EVP takes int lengths; feed large inputs in whole-block pieces.
    size_t piece = len - done > (1u << 30) ? (1u << 30) : len - done;
    int out_len = 0;
    if (EVP_CipherUpdate(ctx, out + done, &out_len, in + done, static_cast<int>(piece)) != 1 ||
        static_cast<size_t>(out_len) != piece) {
      return false;
    }
    done += piece;
  }
  return true;
}

template <const SymAlg& kAlg, int kEnc>
int Block(tscrypto_cipher_state* state, const unsigned char* in, unsigned char* out) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(state->block_ctx);
  if (ctx == nullptr || state->key_copy == nullptr ||
      !Prepare(ctx, tscpdef_cipher(kAlg.ecb), state->key_copy, nullptr, kEnc) ||
      !Run(ctx, in, kAlg.block_size, out)) {
    return kOpenSslFailure;
  }
  return TSCRYPTO_OK;
}

template <const SymAlg& kAlg, int kEnc>
int Chain(tscrypto_cipher_state* state, const unsigned char* in, size_t len, unsigned char* out,
          unsigned char* chain) {
  if (len == 0) {
    return TSCRYPTO_OK;
  }
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(state->chain_ctx);
  if (ctx == nullptr || state->key_copy == nullptr || len % kAlg.block_size != 0) {
    return kOpenSslFailure;
  }
  // The next IV is the last ciphertext block: for decryption it is read before the output
  // may overwrite the input.
  unsigned char next_chain[kMaxBlockSize];
  if (!kEnc) {
    std::memcpy(next_chain, in + len - kAlg.block_size, kAlg.block_size);
  }
  // A run that goes on from where the last one in the same direction ended (the pieces of one
  // stream) continues the OpenSSL context as it stands; any other chaining block sets the IV,
  // which costs OpenSSL a parameter exchange per call.
  unsigned char& direction = ChainDirection<kAlg>(state);
  const bool continues = direction == kEnc + 1 &&
                         std::memcmp(ChainEnd<kAlg>(state), chain, kAlg.block_size) == 0;
  direction = 0;
  if ((!continues && !Prepare(ctx, tscpdef_cipher(kAlg.cbc), state->key_copy, chain, kEnc)) ||
      !Run(ctx, in, len, out)) {
    return kOpenSslFailure;
  }
  std::memcpy(chain, kEnc ? out + len - kAlg.block_size : next_chain, kAlg.block_size);
  std::memcpy(ChainEnd<kAlg>(state), chain, kAlg.block_size);
  direction = kEnc + 1;
  return TSCRYPTO_OK;
}

template <const SymAlg& kAlg>
int FreeState(tscrypto_cipher_state* state) {
  if (state == nullptr) {
    return TSCRYPTO_OK;
  }
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(state->chain_ctx));
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(state->block_ctx));
  if (state->key_copy != nullptr) {
    OPENSSL_clear_free(state->key_copy, kStateBytes<kAlg>);
  }
  state->chain_ctx = nullptr;
  state->block_ctx = nullptr;
  state->key_copy = nullptr;
  return TSCRYPTO_OK;
}

template <const SymAlg& kAlg>
int InitProvider(tscrypto_alg_descriptor* out, int (*check_key)(const unsigned char*),
                 uint32_t block_size, uint32_t key_size) {
  int rc = tscpdef_check_openssl_version();
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  tscpdef_fill_head(out, kAlg.id, kAlg.name);
  tscrypto_symmetric_ops& ops = out->symmetric;
  ops.block_size = block_size;
  ops.key_size = key_size;
  ops.check_key = check_key;
  ops.init_encrypt = &InitState<kAlg>;
  ops.init_decrypt = &InitState<kAlg>;
  ops.encrypt_block = &Block<kAlg, 1>;
  ops.decrypt_block = &Block<kAlg, 0>;
  ops.encrypt_chain = &Chain<kAlg, 1>;
  ops.decrypt_chain = &Chain<kAlg, 0>;
  ops.free_state = &FreeState<kAlg>;
  tscrypto_openssl_locks_acquire();
  return TSCRYPTO_OK;
}

}  // namespace

int init_aes128_provider(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  return InitProvider<kAes128>(out, &CheckAesKey, 16, 16);
}

int init_aes256_provider(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  return InitProvider<kAes256>(out, &CheckAesKey, 16, 32);
}

int init_3des112_provider(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  // Nothing is fetched here: the ciphers come with the first operation, which fails with -1
  // when OpenSSL has no triple DES of these sizes (ProviderCommon.h).
  return InitProvider<k3Des112>(out, &Check3DesKey, static_cast<uint32_t>(k3Des112.block_size),
                                static_cast<uint32_t>(k3Des112.key_size));
}
