// Owners for OpenSSL 3 objects: every object gets one on the line that creates it.
//
//   EvpMdCtxPtr ctx(EVP_MD_CTX_new());
//   if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) { return -1; }
//
// Key material in plain buffers is wiped with OPENSSL_cleanse before release (CleansedBytes).
#ifndef CRYPTO_OSSLPTR_H
#define CRYPTO_OSSLPTR_H

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstddef>
#include <memory>
#include <vector>

template <auto Free>
struct OsslDeleter {
  void operator()(auto* p) const noexcept { Free(p); }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslDeleter<EVP_PKEY_CTX_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OsslDeleter<EVP_CIPHER_CTX_free>>;
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, OsslDeleter<EVP_CIPHER_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslDeleter<EVP_MD_CTX_free>>;
using EvpMdPtr = std::unique_ptr<EVP_MD, OsslDeleter<EVP_MD_free>>;
using EvpMacPtr = std::unique_ptr<EVP_MAC, OsslDeleter<EVP_MAC_free>>;
using EvpMacCtxPtr = std::unique_ptr<EVP_MAC_CTX, OsslDeleter<EVP_MAC_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OsslDeleter<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslDeleter<BN_CTX_free>>;
using OsslLibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, OsslDeleter<OSSL_LIB_CTX_free>>;
using OsslProviderPtr = std::unique_ptr<OSSL_PROVIDER, OsslDeleter<OSSL_PROVIDER_unload>>;

// Frees memory from OPENSSL_malloc (for example i2d_* output).
struct OsslFree {
  void operator()(void* p) const noexcept { OPENSSL_free(p); }
};
using OsslBytesPtr = std::unique_ptr<unsigned char, OsslFree>;

// A byte buffer that wipes itself before its storage is released.
class CleansedBytes {
 public:
  CleansedBytes() = default;
  explicit CleansedBytes(size_t size) : bytes_(size) {}
  CleansedBytes(const unsigned char* data, size_t size) : bytes_(data, data + size) {}
  CleansedBytes(const CleansedBytes&) = delete;
  CleansedBytes& operator=(const CleansedBytes&) = delete;
  ~CleansedBytes() { Wipe(); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  void Wipe() {
    if (!bytes_.empty()) {
      OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
  }

 private:
  std::vector<unsigned char> bytes_;
};

// Wipes a byte vector kept elsewhere when the scope ends, on every way out: for buffers whose
// type an interface fixes (a std::vector filled by a callee, swapped between owners).
//
//   std::vector<uint8_t> frame;
//   const CleanseOnExit wipe_frame(frame);
class CleanseOnExit {
 public:
  explicit CleanseOnExit(std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  CleanseOnExit(const CleanseOnExit&) = delete;
  CleanseOnExit& operator=(const CleanseOnExit&) = delete;
  ~CleanseOnExit() {
    if (!bytes_.empty()) {
      OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
  }

 private:
  std::vector<unsigned char>& bytes_;
};

#endif  // CRYPTO_OSSLPTR_H
