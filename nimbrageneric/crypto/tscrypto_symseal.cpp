#include "nimbrageneric/crypto/tscrypto_symseal.h"

#include <new>

#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/EncryptThenMacSymSeal.h"
#include "nimbrageneric/crypto/HashAndEncryptSymSeal.h"
#include "nimbrageneric/crypto/NaiveSymSeal.h"
#include "nimbrageneric/crypto/SymSealException.h"

namespace {

// The last vault version that knows only the hash-and-encrypt seal; any revision.
constexpr BINVERSIONINFO kLastHashAndEncryptVault = {9, 70, 0, kBinVersionAnyPart};

}  // namespace

ISymmetricSeal* tscrypto_symseal_create(int seal_type, uint32_t sym_id, uint32_t key_len,
                                        const unsigned char* key, tscrypto_rng* rng, int role,
                                        int* out_error) {
  int ignored = 0;
  int& error = out_error != nullptr ? *out_error : ignored;
  error = TSCRYPTO_OK;
  if (seal_type == TSCRYPTO_SEAL_HASH_AND_ENCRYPT || seal_type == TSCRYPTO_SEAL_NAIVE) {
    // These kinds read the key size of bytes whatever the length says: refuse a shorter key
    // rather than read past it.
    uint32_t key_size = 0;
    error = tscrypto_symalg_get_key_size(sym_id, &key_size);
    if (error == TSCRYPTO_OK && (key == nullptr || key_len < key_size)) {
      error = TSCRYPTO_E_BUFFER_TOO_SMALL;
    }
    if (error != TSCRYPTO_OK) {
      return nullptr;
    }
  }
  try {
    switch (seal_type) {
      case TSCRYPTO_SEAL_HASH_AND_ENCRYPT:
        return new HashAndEncryptSymSeal(sym_id, key);
      case TSCRYPTO_SEAL_ENCRYPT_THEN_MAC:
        return new EncryptThenMacSymSeal(sym_id, key_len, key, rng, role);
      case TSCRYPTO_SEAL_NAIVE:
        return new NaiveSymSeal(sym_id, key);
      default:
        error = TSCRYPTO_E_UNKNOWN_SEAL;
        return nullptr;
    }
  } catch (const SymSealException& e) {
    // The object's own constructor has already released what it built.
    error = e.Error();
  } catch (const std::bad_alloc&) {
    error = TSCRYPTO_E_NO_MEMORY;
  }
  return nullptr;
}

void tscrypto_symseal_free(ISymmetricSeal** seal) {
  if (seal == nullptr) {
    return;
  }
  delete *seal;
  *seal = nullptr;
}

int tscrypto_symseal_select_type(const BINVERSIONINFO& peer_version, unsigned char requested) {
  if (requested == TSCRYPTO_SEAL_ENCRYPT_THEN_MAC &&
      BinVersionIsNewer(peer_version, kLastHashAndEncryptVault)) {
    return TSCRYPTO_SEAL_ENCRYPT_THEN_MAC;
  }
  return TSCRYPTO_SEAL_HASH_AND_ENCRYPT;
}
