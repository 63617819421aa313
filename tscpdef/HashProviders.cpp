// The hash providers: SHA-1, SHA-256 and SHA-512 on cores whose state can be saved at any point
// (ShaCore.h), MD5 on OpenSSL's digest alone.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

#include "crypto/tscrypto_errors.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/ShaCore.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr int kFailure = TSCRYPTO_E_FAILURE;

// The saved text: each state byte as two capital letters, "A" plus the high four bits, then
// "A" plus the low four bits.
void EncodeLetters(const unsigned char* bytes, size_t len, unsigned char* out) {
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = static_cast<unsigned char>('A' + (bytes[i] >> 4));
    out[2 * i + 1] = static_cast<unsigned char>('A' + (bytes[i] & 0x0F));
  }
}

// The letters are not checked: a pair outside A..P still gives a byte, modulo 256.
void DecodeLetters(const unsigned char* text, size_t len, unsigned char* out) {
  for (size_t i = 0; i < len; ++i) {
    out[i] = static_cast<unsigned char>((text[2 * i] - 'A') * 16 + (text[2 * i + 1] - 'A'));
  }
}

// A running hash; its final works on a copy, so that the hash may be fed and finished again.
// The core is wiped when it is released (keys are hashed too).
template <typename Core>
struct RunningHash {
  RunningHash() = default;
  RunningHash(const RunningHash&) = default;
  RunningHash& operator=(const RunningHash&) = delete;
  ~RunningHash() { core.Wipe(); }
  Core core;
};

template <typename Core>
int CoreInit(void** out_state) {
  if (out_state == nullptr) {
    return kFailure;
  }
  *out_state = new (std::nothrow) RunningHash<Core>();
  return *out_state != nullptr ? TSCRYPTO_OK : kFailure;
}

template <typename Core>
int CoreUpdate(void* state, size_t len, const unsigned char* data) {
  if (state == nullptr || (data == nullptr && len != 0)) {
    return kFailure;
  }
  static_cast<RunningHash<Core>*>(state)->core.Update(data, len);
  return TSCRYPTO_OK;
}

template <typename Core>
int CoreFinal(void* state, unsigned char* out) {
  if (state == nullptr || out == nullptr) {
    return kFailure;
  }
  RunningHash<Core> last(*static_cast<RunningHash<Core>*>(state));
  last.core.Final(out);
  return TSCRYPTO_OK;
}

template <typename Core>
int CoreSave(void* state, unsigned char* out) {
  if (state == nullptr || out == nullptr) {
    return kFailure;
  }
  unsigned char bytes[Core::kStateSize];
  static_cast<RunningHash<Core>*>(state)->core.Save(bytes);
  EncodeLetters(bytes, sizeof(bytes), out);
  OPENSSL_cleanse(bytes, sizeof(bytes));
  return TSCRYPTO_OK;
}

template <typename Core>
int CoreRestore(const unsigned char* saved, void* state) {
  if (state == nullptr || saved == nullptr) {
    return kFailure;
  }
  unsigned char bytes[Core::kStateSize];
  DecodeLetters(saved, sizeof(bytes), bytes);
  // A buffered count beyond the block would make the core read and write past its buffer.
  bool ok = static_cast<RunningHash<Core>*>(state)->core.Restore(bytes);
  OPENSSL_cleanse(bytes, sizeof(bytes));
  return ok ? TSCRYPTO_OK : kFailure;
}

template <typename Core>
int CoreCopy(void** out_state, void* state) {
  if (out_state == nullptr || state == nullptr) {
    return kFailure;
  }
  *out_state = new (std::nothrow) RunningHash<Core>(*static_cast<RunningHash<Core>*>(state));
  return *out_state != nullptr ? TSCRYPTO_OK : kFailure;
}

template <typename Core>
int CoreFree(void** state) {
  if (state != nullptr) {
    delete static_cast<RunningHash<Core>*>(*state);
    *state = nullptr;
  }
  return TSCRYPTO_OK;
}

template <typename Core>
int InitCoreProvider(tscrypto_alg_descriptor* out, uint32_t id, const char* name) {
  int rc = tscpdef_check_openssl_version();
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  tscpdef_fill_head(out, id, name);
  tscrypto_hash_ops& ops = out->hash;
  ops.digest_size = Core::kDigestSize;
  ops.context_size = Core::kStateSize;
  ops.saved_state_size = 2 * Core::kStateSize;
  ops.init = &CoreInit<Core>;
  ops.update = &CoreUpdate<Core>;
  ops.final = &CoreFinal<Core>;
  ops.save_state = &CoreSave<Core>;
  ops.restore_state = &CoreRestore<Core>;
  ops.copy = &CoreCopy<Core>;
  ops.free_state = &CoreFree<Core>;
  tscrypto_openssl_locks_acquire();
  return TSCRYPTO_OK;
}

// --- MD5 on OpenSSL's digest ---

int Md5Init(void** out_state) {
  if (out_state == nullptr) {
    return kFailure;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  *out_state = ctx;
  if (ctx == nullptr) {
    return kFailure;
  }
  const EVP_MD* md5 = tscpdef_md(TscpdefDigest::kMd5);
  return md5 != nullptr && EVP_DigestInit_ex2(ctx, md5, nullptr) == 1 ? TSCRYPTO_OK : kFailure;
}

int Md5Update(void* state, size_t len, const unsigned char* data) {
  return state != nullptr && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state), data, len) == 1
             ? TSCRYPTO_OK
             : kFailure;
}

int Md5Final(void* state, unsigned char* out) {
  return state != nullptr && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state), out, nullptr) == 1
             ? TSCRYPTO_OK
             : kFailure;
}

// MD5 declares a saved state but offers neither operation.
int Md5Save(void*, unsigned char*) { return kFailure; }
int Md5Restore(const unsigned char*, void*) { return kFailure; }

int Md5Copy(void** out_state, void* state) {
  if (out_state == nullptr || state == nullptr) {
    return kFailure;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  *out_state = ctx;
  if (ctx == nullptr) {
    return kFailure;
  }
  return EVP_MD_CTX_copy_ex(ctx, static_cast<EVP_MD_CTX*>(state)) == 1 ? TSCRYPTO_OK : kFailure;
}

int Md5Free(void** state) {
  if (state != nullptr) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(*state));
    *state = nullptr;
  }
  return TSCRYPTO_OK;
}

}  // namespace

int init_tssha1_provider(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  return InitCoreProvider<Sha1Core>(out, TSCRYPTO_HASH_SHA1, "SHA1");
}

int init_tssha2_256_provider(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  return InitCoreProvider<Sha256Core>(out, TSCRYPTO_HASH_SHA2_256, "SHA2-256");
}

int init_tssha2_512_provider(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  return InitCoreProvider<Sha512Core>(out, TSCRYPTO_HASH_SHA2_512, "SHA2-512");
}

int init_tsmd5_provider(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  int rc = tscpdef_check_openssl_version();
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  tscpdef_fill_head(out, TSCRYPTO_HASH_MD5, "MD5");
  tscrypto_hash_ops& ops = out->hash;
  ops.digest_size = 16;
  ops.context_size = 92;
  ops.saved_state_size = 184;
  ops.init = &Md5Init;
  ops.update = &Md5Update;
  ops.final = &Md5Final;
  ops.save_state = &Md5Save;
  ops.restore_state = &Md5Restore;
  ops.copy = &Md5Copy;
  ops.free_state = &Md5Free;
  tscrypto_openssl_locks_acquire();
  return TSCRYPTO_OK;
}

void shutdown_tssha1_provider(void*) { tscpdef_release_provider(); }
void shutdown_tsmd5_provider(void*) { tscpdef_release_provider(); }
void shutdown_tssha2_512_provider(void*) { tscpdef_release_provider(); }
void shutdown_tssha2_256_provider(void*) { tscpdef_release_provider(); }
