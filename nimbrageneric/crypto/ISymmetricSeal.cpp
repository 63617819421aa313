#include "nimbrageneric/crypto/ISymmetricSeal.h"

#include <openssl/crypto.h>

#include "crypto/tscrypto_errors.h"

int ISymmetricSeal::Seal(const std::vector<unsigned char>& plain,
                         std::vector<unsigned char>& out_sealed) {
  const uint64_t size = GetSealedSize(plain.size());
  if (size > UINT32_MAX || plain.size() > UINT32_MAX) {
    return TSCRYPTO_E_LENGTH_RANGE;
  }
  out_sealed.resize(size);
  uint32_t written = 0;
  return Seal(static_cast<uint32_t>(plain.size()), plain.data(), static_cast<uint32_t>(size),
              &written, out_sealed.data());
}

int ISymmetricSeal::Unseal(const std::vector<unsigned char>& sealed,
                           std::vector<unsigned char>& out_plain) {
  const uint64_t size = GetMaxUnsealedSize(sealed.size());
  if (size > UINT32_MAX || sealed.size() > UINT32_MAX) {
    return TSCRYPTO_E_LENGTH_RANGE;
  }
  out_plain.resize(size);
  uint32_t written = 0;
  const int rc = Unseal(static_cast<uint32_t>(sealed.size()), sealed.data(),
                        static_cast<uint32_t>(size), &written, out_plain.data());
  if (rc == TSCRYPTO_OK) {
    out_plain.resize(written);
  } else if (!out_plain.empty()) {
    OPENSSL_cleanse(out_plain.data(), out_plain.size());
  }
  return rc;
}
