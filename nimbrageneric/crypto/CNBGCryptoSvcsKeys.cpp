// CNBGCryptoSvcs: symmetric key objects, for CNBGCryptoKeyGen.
#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_rng.h"
#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcsInternal.h"

int CNBGCryptoSvcs::GenerateKey(int key_len, tscrypto_symkey** out_key, int sym_alg) {
  if (key_len <= 0 || out_key == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  CNBGDestructableBuffer bytes(static_cast<uint32_t>(key_len));  // wiped when it goes
  int rc = tscrypto_rng_generate(GetRandomGenerator(), bytes.GetSize(), bytes.GetData());
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  return tscrypto_symkey_create(static_cast<uint32_t>(sym_alg), bytes.GetSize(), bytes.GetData(),
                                out_key);
}

int CNBGCryptoSvcs::ImportKey(int blob_len, const unsigned char* blob, tscrypto_symkey** out_key) {
  if (blob_len < 0 || blob == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return tscrypto_symkey_import(static_cast<size_t>(blob_len), blob, out_key);
}

int CNBGCryptoSvcs::ExportKey(const tscrypto_symkey* key, int size, unsigned char* out) {
  if (key == nullptr || size < 0 || out == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return tscrypto_symkey_export(key, static_cast<size_t>(size), out);
}

int CNBGCryptoSvcs::GetExportedKeySize(const tscrypto_symkey* key, int* out_size) {
  if (key == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  uint32_t size = 0;
  int rc = tscrypto_symkey_export_size(key, &size);
  if (rc == TSCRYPTO_OK) {
    *out_size = static_cast<int>(size);
  }
  return rc;
}

namespace {

// TSCRYPTO_OK when |len| bytes are whole blocks of the key's algorithm. The block-by-block mode
// has no padding: a trailing partial block could be neither encrypted nor decrypted, and an
// output that left it out (or zero) would read as a whole result.
int CheckWholeBlocks(const tscrypto_symkey* key, uint32_t len) {
  uint32_t alg = 0;
  uint32_t block = 0;
  int rc = tscrypto_key_get_alg(key, &alg);
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_symalg_get_block_size(alg, &block);
  }
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  return block != 0 && len % block == 0 ? TSCRYPTO_OK : TSCRYPTO_E_NOT_WHOLE_BLOCKS;
}

}  // namespace

int CNBGCryptoSvcs::DestroyKey(tscrypto_symkey** key) { return tscrypto_symkey_free(key); }

int CNBGCryptoSvcs::EncryptWithKey(tscrypto_symkey** key, int /*sym_alg*/, int /*hash_alg*/,
                                   const CNBGDestructableBuffer& plain, CNBGBuffer& out) {
  if (plain.GetSize() == 0) {
    out.Assign(nullptr, 0);
    return 0;
  }
  int rc = key == nullptr || *key == nullptr ? TSCRYPTO_E_BAD_ARGUMENT
                                             : CheckWholeBlocks(*key, plain.GetSize());
  CNBGDestructableBuffer work(plain.GetSize());
  size_t written = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_encrypt(*key, 0, plain.GetSize(), plain.GetData(), work.GetSize(), &written,
                          work.GetData());
  }
  if (rc != TSCRYPTO_OK) {
    out.Assign(nullptr, 0);
    return NBG_CRYPTO_RECORD("NBSGE005E", rc);
  }
  out.Assign(work.GetData(), work.GetSize());
  return 0;
}

int CNBGCryptoSvcs::DecryptWithKey(tscrypto_symkey** key, int /*sym_alg*/, int /*hash_alg*/,
                                   const CNBGBuffer& cipher, CNBGDestructableBuffer& out) {
  const uint32_t len = cipher.GetLength();
  if (len == 0) {
    out.Clear();
    return 0;
  }
  int rc =
      key == nullptr || *key == nullptr ? TSCRYPTO_E_BAD_ARGUMENT : CheckWholeBlocks(*key, len);
  CNBGDestructableBuffer work(len);
  size_t written = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_decrypt(*key, 0, len, cipher.GetData(), work.GetSize(), &written, work.GetData());
  }
  if (rc != TSCRYPTO_OK) {
    out.Clear();
    return NBG_CRYPTO_RECORD("NBSGE005E", rc);
  }
  out.Assign(work);
  return 0;
}
