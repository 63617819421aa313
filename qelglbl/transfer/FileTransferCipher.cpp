#include "qelglbl/transfer/FileTransferCipher.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_kdf.h"

namespace {

// A key of |sym_id| from the first bytes of |bytes| (|len| of them available), as many as the
// key of |length_of| has.
int CreateKeyFromBytes(uint32_t sym_id, const uint8_t* bytes, size_t len, tscrypto_symkey** out,
                       uint32_t length_of) {
  uint32_t key_len = 0;
  int rc = tscrypto_symalg_get_key_size(length_of, &key_len);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (key_len > len) {
    return TSCRYPTO_E_KEY_LENGTH;
  }
  return tscrypto_symkey_create(sym_id, key_len, bytes, out);
}

// The key of an exported blob in |blob| (80 bytes; the legacy 16-byte form when |legacy|).
int ImportBlob(const uint8_t* blob, bool legacy, tscrypto_symkey** out) {
  return tscrypto_symkey_import(legacy ? kTscryptoSymkeyLegacyBlobSize : kTransferKeyBlobSize, blob,
                                out);
}

// Decrypts or encrypts the 80-byte key field in one piece with the wrapping key, block by block.
int RunWrapping(const uint8_t wrapping_blob[kTransferKeyBlobSize], bool encrypt,
                const uint8_t in[kTransferKeyBlobSize], uint8_t out[kTransferKeyBlobSize]) {
  TransferKey wrapping;
  tscrypto_symkey* key = nullptr;
  int rc = ImportBlob(wrapping_blob, false, &key);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  wrapping.Reset(key);
  size_t len = 0;
  rc = encrypt
           ? tscrypto_encrypt(key, 0, kTransferKeyBlobSize, in, kTransferKeyBlobSize, &len, out)
           : tscrypto_decrypt(key, 0, kTransferKeyBlobSize, in, kTransferKeyBlobSize, &len, out);
  if (rc == TSCRYPTO_OK && len != kTransferKeyBlobSize) {
    rc = TSCRYPTO_E_NOT_WHOLE_BLOCKS;  // a wrapping cipher whose blocks do not divide 80
  }
  return rc;
}

}  // namespace

int TransferKey::FromHeaderField(int mode, const uint8_t field[kTransferKeyBlobSize],
                                 const uint8_t wrapping_blob[kTransferKeyBlobSize],
                                 const uint8_t* session_material, uint32_t sym_id,
                                 bool newer_than_2_0, uint32_t key_length_of) {
  tscrypto_symkey* key = nullptr;
  int rc = TSCRYPTO_OK;
  switch (mode) {
    case kTransferKeyExported:
      rc = ImportBlob(field, !newer_than_2_0, &key);
      break;
    case kTransferKeyWrapped:
    case kTransferKeyWrappedAlt: {
      uint8_t raw[kTransferKeyBlobSize];
      rc = RunWrapping(wrapping_blob, false, field, raw);
      if (rc == TSCRYPTO_OK) {
        rc = CreateKeyFromBytes(sym_id, raw, sizeof raw, &key, sym_id);
      }
      OPENSSL_cleanse(raw, sizeof raw);
      break;
    }
    case kTransferKeySession:
      rc = session_material == nullptr
               ? TSCRYPTO_E_BAD_ARGUMENT
               : CreateKeyFromBytes(sym_id, session_material, kTransferKeyBlobSize, &key, sym_id);
      break;
    default:
      rc = CreateKeyFromBytes(sym_id, field, kTransferKeyBlobSize, &key,
                              key_length_of != 0 ? key_length_of : sym_id);
      break;
  }
  if (rc == TSCRYPTO_OK) {
    Reset(key);
  }
  return rc;
}

int TransferKey::ToHeaderField(int mode, const uint8_t wrapping_blob[kTransferKeyBlobSize],
                               uint32_t hash_id, bool newer_than_2_0,
                               uint8_t out_field[kTransferKeyBlobSize],
                               uint8_t out_key_digest[kTransferDigestSize]) const {
  std::memset(out_field, 0, kTransferKeyBlobSize);
  std::memset(out_key_digest, 0, kTransferDigestSize);
  if (key_ == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const bool exported = (mode == kTransferKeyExported || mode == kTransferKeySession);
  int rc = exported && newer_than_2_0
               ? tscrypto_symkey_export(key_, kTransferKeyBlobSize, out_field)
               : tscrypto_symkey_get_bytes(key_, kTransferKeyBlobSize, out_field);
  if (rc != TSCRYPTO_OK || (mode != kTransferKeyWrapped && mode != kTransferKeyWrappedAlt)) {
    return rc;
  }
  uint8_t wrapped[kTransferKeyBlobSize];
  rc = RunWrapping(wrapping_blob, true, out_field, wrapped);
  std::memcpy(out_field, wrapped, sizeof wrapped);
  OPENSSL_cleanse(wrapped, sizeof wrapped);
  if (rc != TSCRYPTO_OK) {
    OPENSSL_cleanse(out_field, kTransferKeyBlobSize);
    return rc;
  }
  TransferKey wrapping;
  tscrypto_symkey* key = nullptr;
  rc = ImportBlob(wrapping_blob, false, &key);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  wrapping.Reset(key);
  size_t len = 0;
  return tscrypto_symkey_digest(key, hash_id, kTransferDigestSize, &len, out_key_digest);
}

int ChainedBlockCipher::Start(const tscrypto_symkey* key, bool encrypt, const uint8_t* chain) {
  tscrypto_cipher_free(&ctx_);
  uint32_t block = 0;
  if (key == nullptr || chain == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  int rc = tscrypto_symalg_get_block_size(key->alg->alg_id, &block);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (block == 0 || block > kTransferVectorSize || kTransferBlockSize % block != 0) {
    return TSCRYPTO_E_NOT_SUPPORTED;
  }
  block_size_ = block;
  encrypt_ = encrypt;
  // A chained context writes (or reads) its chaining value in front of the first data. Priming
  // it with an empty run (or the value alone) leaves the stream positioned after that value, so
  // that every later run is ciphertext (or plain text) only.
  uint8_t front[kTransferVectorSize];
  size_t n = 0;
  if (encrypt) {
    rc = tscrypto_cipher_init_encrypt_iv(key, 0, chain, &ctx_);
    if (rc == TSCRYPTO_OK) {
      rc = tscrypto_cipher_encrypt_update(ctx_, 0, 0, nullptr, sizeof front, &n, front);
    }
  } else {
    rc = tscrypto_cipher_init_decrypt_iv(key, 0, &ctx_);
    if (rc == TSCRYPTO_OK) {
      rc = tscrypto_cipher_decrypt_update(ctx_, 0, block_size_, chain, 0, &n, nullptr);
    }
  }
  OPENSSL_cleanse(front, sizeof front);
  if (rc != TSCRYPTO_OK) {
    tscrypto_cipher_free(&ctx_);
  }
  return rc;
}

int ChainedBlockCipher::Run(const uint8_t* in, size_t len, uint8_t* out) {
  if (ctx_ == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (len == 0) {
    return TSCRYPTO_OK;
  }
  size_t n = 0;
  const int rc = encrypt_ ? tscrypto_cipher_encrypt_update(ctx_, 0, len, in, len, &n, out)
                          : tscrypto_cipher_decrypt_update(ctx_, 0, len, in, len, &n, out);
  if (rc == TSCRYPTO_OK && n != len) {
    return TSCRYPTO_E_NOT_WHOLE_BLOCKS;
  }
  return rc;
}

int ChainedBlockCipher::GetChain(uint8_t* out) const {
  return ctx_ == nullptr ? TSCRYPTO_E_BAD_ARGUMENT : tscrypto_cipher_get_iv(ctx_, block_size_, out);
}

int ChainedBlockCipher::SetChain(const uint8_t* chain) {
  return ctx_ == nullptr ? TSCRYPTO_E_BAD_ARGUMENT
                         : tscrypto_cipher_set_iv(ctx_, block_size_, chain);
}

int TransferDigest::Init(uint32_t hash_id) {
  tscrypto_hash_free(&ctx_);
  hash_id_ = hash_id;
  return tscrypto_hash_init(hash_id, &ctx_);
}

int TransferDigest::CopyFrom(const tscrypto_hash_ctx* saved) {
  tscrypto_hash_free(&ctx_);
  if (saved == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const int rc = tscrypto_hash_copy(saved, &ctx_);
  hash_id_ = rc == TSCRYPTO_OK ? ctx_->alg->alg_id : 0;
  return rc;
}

int TransferDigest::Restore(const uint8_t* saved, size_t saved_len) {
  tscrypto_hash_free(&ctx_);
  const int rc = tscrypto_hash_restore_state(saved_len, saved, &ctx_);
  hash_id_ = rc == TSCRYPTO_OK ? ctx_->alg->alg_id : 0;
  return rc;
}

int TransferDigest::AddRecords(const uint8_t* chain, const uint8_t* blocks, size_t count,
                               size_t block_size) {
  if (ctx_ == nullptr || block_size > kTransferRecordChainRoom) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  // The records are laid out back to back and hashed in one update per run: the hash then
  // works on whole blocks of its own instead of joining three pieces per record.
  constexpr size_t kRunRecords = 64;
  uint8_t run[kRunRecords * kTransferRecordSize];
  const uint8_t* previous = chain;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kRunRecords, count - done);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* block = blocks + (done + i) * kTransferBlockSize;
      uint8_t* record = run + i * kTransferRecordSize;
      std::memcpy(record, previous, block_size);
      std::memcpy(record + block_size, block, kTransferBlockSize);
      std::memset(record + block_size + kTransferBlockSize, 0,
                  kTransferRecordChainRoom - block_size);
      previous = block + kTransferBlockSize - block_size;
    }
    const int rc = tscrypto_hash_update(ctx_, n * kTransferRecordSize, run);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    done += n;
  }
  return TSCRYPTO_OK;
}

int TransferDigest::AddBytes(const uint8_t* bytes, size_t len) {
  return ctx_ == nullptr ? TSCRYPTO_E_BAD_ARGUMENT : tscrypto_hash_update(ctx_, len, bytes);
}

int TransferDigest::Save(uint8_t* out, size_t size) const {
  return ctx_ == nullptr ? TSCRYPTO_E_BAD_ARGUMENT : tscrypto_hash_save_state(ctx_, size, out);
}

int TransferDigest::Copy(tscrypto_hash_ctx** out_copy) const {
  return ctx_ == nullptr ? TSCRYPTO_E_BAD_ARGUMENT : tscrypto_hash_copy(ctx_, out_copy);
}

int TransferDigest::Final(uint8_t out[kTransferDigestSize], size_t* out_len) {
  std::memset(out, 0, kTransferDigestSize);
  if (ctx_ == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const int rc = tscrypto_hash_final(&ctx_, kTransferDigestSize, out_len, out);
  if (rc != TSCRYPTO_OK) {
    tscrypto_hash_free(&ctx_);
  }
  return rc;
}

DigestWorker::~DigestWorker() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_given_.notify_one();
    thread_.join();
  }
  for (Work& work : queue_) {
    OPENSSL_cleanse(work.chain, sizeof work.chain);
  }
}

bool DigestWorker::Start() {
  if (thread_.joinable()) {
    return true;
  }
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (...) {
    return false;
  }
  return true;
}

uint64_t DigestWorker::AddRecords(const uint8_t* chain, const uint8_t* blocks, size_t count,
                                  size_t block_size) {
  Work work;
  work.kind = Kind::kRecords;
  work.bytes = blocks;
  work.count = count;
  work.block_size = block_size;  // a chaining value longer than a vector fails in Do
  std::memcpy(work.chain, chain, std::min(block_size, kTransferVectorSize));
  const uint64_t number = Give(work);
  OPENSSL_cleanse(work.chain, sizeof work.chain);
  return number;
}

uint64_t DigestWorker::AddBytes(const uint8_t* bytes, size_t len) {
  Work work;
  work.kind = Kind::kBytes;
  work.bytes = bytes;
  work.count = len;
  return Give(work);
}

uint64_t DigestWorker::CopyTo(tscrypto_hash_ctx** out) {
  Work work;
  work.kind = Kind::kCopy;
  work.copy = out;
  return Give(work);
}

uint64_t DigestWorker::SaveTo(uint8_t* out, size_t size) {
  Work work;
  work.kind = Kind::kSave;
  work.out = out;
  work.count = size;
  return Give(work);
}

int DigestWorker::Do(const Work& work) {
  switch (work.kind) {
    case Kind::kRecords:
      return work.block_size > kTransferVectorSize
                 ? TSCRYPTO_E_BAD_ARGUMENT
                 : digest_->AddRecords(work.chain, work.bytes, work.count, work.block_size);
    case Kind::kBytes:
      return digest_->AddBytes(work.bytes, work.count);
    case Kind::kCopy:
      tscrypto_hash_free(work.copy);
      return digest_->Copy(work.copy);
    case Kind::kSave:
      return digest_->Save(work.out, work.count);
  }
  return TSCRYPTO_E_BAD_ARGUMENT;
}

uint64_t DigestWorker::Give(const Work& work) {
  if (!thread_.joinable()) {
    // No thread: the work is done now, in the caller's order.
    if (failure_ == 0) {
      failure_ = Do(work);
    }
    ++done_;
    return ++given_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [this] { return given_ - done_ < kQueued; });
  queue_[given_ % kQueued] = work;
  const bool idle = given_ == done_;
  const uint64_t number = ++given_;
  lock.unlock();
  if (idle) {
    work_given_.notify_one();
  }
  return number;
}

int DigestWorker::Wait(uint64_t work) {
  if (!thread_.joinable()) {
    return failure_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [this, work] { return done_ >= work; });
  return failure_;
}

void DigestWorker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_given_.wait(lock, [this] { return stop_ || given_ != done_; });
    if (given_ == done_) {
      return;  // stopped, and nothing is left
    }
    Work& work = queue_[done_ % kQueued];
    const bool skip = failure_ != 0;
    lock.unlock();
    const int rc = skip ? 0 : Do(work);
    lock.lock();
    if (rc != 0 && failure_ == 0) {
      failure_ = rc;
    }
    ++done_;
    work_done_.notify_all();
  }
}

int MakeFileSignature(const uint8_t digest[kTransferDigestSize], uint32_t hash_id,
                      const tscrypto_symkey* key, uint8_t out[kTransferDigestSize]) {
  std::memset(out, 0, kTransferDigestSize);
  size_t len = 0;
  return tscrypto_keyed_digest(digest, hash_id, key, kTransferDigestSize, &len, out);
}
