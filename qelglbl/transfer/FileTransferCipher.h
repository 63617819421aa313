// FileTransferCipher: the crypto of a file transfer, shared by the client's transfer callbacks
// and the emulator's vault side: the file key from a header's key field, the chained cipher of
// the 480-byte blocks, the file digest over the 508-byte records, and the file signature.
//
//   TransferKey key;
//   if (key.FromHeaderField(mode, field, wrapping_blob, session_material, sym_id, newer_2_0) != 0)
//   ...
//   ChainedBlockCipher cipher;
//   cipher.Start(key.get(), /*encrypt=*/true, iv);
//   cipher.Run(plain, n * kTransferBlockSize, out);       // whole blocks, chaining on
//   TransferDigest digest;
//   digest.Init(hash_id);
//   digest.AddRecords(iv, out, n, cipher.block_size());   // the 508-byte record of each block
//
// Every function returns 0 or the crypto library's code. The objects free and wipe what they
// hold when they go.
#ifndef QELGLBL_FILETRANSFERCIPHER_H_
#define QELGLBL_FILETRANSFERCIPHER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_symkey.h"
#include "qelglbl/transfer/FileTransferRecord.h"

// Owns one symmetric key object.
class TransferKey {
 public:
  TransferKey() = default;
  TransferKey(const TransferKey&) = delete;
  TransferKey& operator=(const TransferKey&) = delete;
  ~TransferKey() { tscrypto_symkey_free(&key_); }

  tscrypto_symkey* get() const { return key_; }
  void Reset(tscrypto_symkey* key) {
    tscrypto_symkey_free(&key_);
    key_ = key;
  }
  // The key that a header's 80-byte key field names. Mode 1 imports the blob (80 bytes, or a
  // legacy 16-byte key when the vault is not newer than 2.0); modes 2 and 3 decrypt the field
  // with the key imported from |wrapping_blob| and create a |sym_id| key of the first key-size
  // bytes; mode 4 takes |session_material| as the key bytes of |sym_id|; any other mode takes
  // the field's first bytes, as many as the key of |key_length_of| has (0: of |sym_id|), as the
  // key of |sym_id| (a length that is not |sym_id|'s fails with TSCRYPTO_E_KEY_LENGTH).
  int FromHeaderField(int mode, const uint8_t field[kTransferKeyBlobSize],
                      const uint8_t wrapping_blob[kTransferKeyBlobSize],
                      const uint8_t* session_material, uint32_t sym_id, bool newer_than_2_0,
                      uint32_t key_length_of = 0);
  // The 80-byte key field of a header for this key in |mode|: modes 1 and 4 the exported blob
  // (raw key bytes for a vault not newer than 2.0), modes 2 and 3 the raw key bytes encrypted
  // with the wrapping key (|out_key_digest| then gets the wrapping key's digest with
  // |hash_id|), any other mode the raw key bytes. |out_key_digest| is zero otherwise.
  int ToHeaderField(int mode, const uint8_t wrapping_blob[kTransferKeyBlobSize], uint32_t hash_id,
                    bool newer_than_2_0, uint8_t out_field[kTransferKeyBlobSize],
                    uint8_t out_key_digest[kTransferDigestSize]) const;

 private:
  tscrypto_symkey* key_ = nullptr;
};

// A chained (CBC) cipher over whole blocks, without padding, that starts from a given chaining
// value and never writes or expects the value in front of the data.
class ChainedBlockCipher {
 public:
  ChainedBlockCipher() = default;
  ChainedBlockCipher(const ChainedBlockCipher&) = delete;
  ChainedBlockCipher& operator=(const ChainedBlockCipher&) = delete;
  ~ChainedBlockCipher() { tscrypto_cipher_free(&ctx_); }

  // |chain| holds block_size() bytes (at most 16).
  int Start(const tscrypto_symkey* key, bool encrypt, const uint8_t* chain);
  // |len| a multiple of the block size; |in| and |out| must not overlap.
  int Run(const uint8_t* in, size_t len, uint8_t* out);
  // The chaining value now (block_size() bytes), and a new one.
  int GetChain(uint8_t* out) const;
  int SetChain(const uint8_t* chain);
  size_t block_size() const { return block_size_; }

 private:
  tscrypto_cipher_ctx* ctx_ = nullptr;
  bool encrypt_ = true;
  size_t block_size_ = 0;
};

// The file digest: over the 508-byte record of each block (its chaining value, the 480 bytes of
// ciphertext, zeros), or over the plain blocks in key mode 4.
class TransferDigest {
 public:
  TransferDigest() = default;
  TransferDigest(const TransferDigest&) = delete;
  TransferDigest& operator=(const TransferDigest&) = delete;
  ~TransferDigest() { tscrypto_hash_free(&ctx_); }

  int Init(uint32_t hash_id);
  // Continues a copy of |saved| (the caller keeps its context).
  int CopyFrom(const tscrypto_hash_ctx* saved);
  // Continues a state saved with Save.
  int Restore(const uint8_t* saved, size_t saved_len);
  // |count| blocks of ciphertext at |blocks|; the first block's chaining value is |chain|, each
  // later block's the last |block_size| bytes of the block before it.
  int AddRecords(const uint8_t* chain, const uint8_t* blocks, size_t count, size_t block_size);
  // Bytes as they are (plain blocks in key mode 4, whole records from an old vault).
  int AddBytes(const uint8_t* bytes, size_t len);
  // The saved state (4-byte id, then the provider's state), zero-padded to |size| bytes.
  int Save(uint8_t* out, size_t size) const;
  // A copy of the running context (the caller owns it).
  int Copy(tscrypto_hash_ctx** out_copy) const;
  // Writes the digest, zero-padded to 64 bytes; the context is used up.
  int Final(uint8_t out[kTransferDigestSize], size_t* out_len);
  uint32_t hash_id() const { return hash_id_; }
  bool started() const { return ctx_ != nullptr; }

 private:
  tscrypto_hash_ctx* ctx_ = nullptr;
  uint32_t hash_id_ = 0;
};

// Runs a transfer's digest on a thread of its own, in the order the work is given, so that the
// cipher and the socket of the same transfer go on beside it: the digest and the cipher of a
// large file then take two processors, as a cipher piped into a digest does.
//
//   DigestWorker worker(&digest);
//   worker.Start();                                           // else the work runs at once
//   const uint64_t done = worker.AddRecords(chain, blocks, n, block_size);
//   ...
//   if (worker.Wait(done) != 0) ...                           // |blocks| may be reused now
//   if (worker.WaitAll() != 0) ...                            // before digest.Final
//
// The caller keeps the bytes it hands over unchanged until the work that reads them is done
// (Wait with its number), and touches the digest only when all of the work is done (WaitAll). A
// chaining value is copied when the work is given. The first failure is kept: the later work is
// skipped and every Wait returns the failure's code. The thread ends with the worker, after the
// work given.
class DigestWorker {
 public:
  explicit DigestWorker(TransferDigest* digest) : digest_(digest) {}
  DigestWorker(const DigestWorker&) = delete;
  DigestWorker& operator=(const DigestWorker&) = delete;
  ~DigestWorker();

  // Starts the thread; false when none could be made (the work then runs at once, in order).
  bool Start();
  bool started() const { return thread_.joinable(); }

  // Each returns the work's number, for Wait.
  uint64_t AddRecords(const uint8_t* chain, const uint8_t* blocks, size_t count,
                      size_t block_size);
  uint64_t AddBytes(const uint8_t* bytes, size_t len);
  // A copy of the digest as it stands after the work before it, into |*out| (what it held is
  // freed first; the caller owns the copy, and reads it only after Wait).
  uint64_t CopyTo(tscrypto_hash_ctx** out);
  // The saved state (TransferDigest::Save) as it stands after the work before it.
  uint64_t SaveTo(uint8_t* out, size_t size);

  // Waits until the work numbered |work| and all work before it is done: 0 or the first
  // failure's code.
  int Wait(uint64_t work);
  int WaitAll() { return Wait(given_); }

 private:
  enum class Kind { kRecords, kBytes, kCopy, kSave };
  struct Work {
    Kind kind = Kind::kRecords;
    const uint8_t* bytes = nullptr;
    uint8_t* out = nullptr;
    size_t count = 0;  // records, or bytes (read or saved)
    size_t block_size = 0;
    uint8_t chain[kTransferVectorSize] = {};
    tscrypto_hash_ctx** copy = nullptr;
  };
  static constexpr size_t kQueued = 32;

  uint64_t Give(const Work& work);
  int Do(const Work& work);
  void Loop();

  TransferDigest* digest_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable work_given_;
  std::condition_variable work_done_;
  Work queue_[kQueued];
  uint64_t given_ = 0;  // numbers of the work given and done (the queue holds given_ - done_)
  uint64_t done_ = 0;
  int failure_ = 0;
  bool stop_ = false;
};

// The file signature: the keyed digest of the first |digest_len| bytes of |digest| under |key|,
// zero-padded to 64 bytes.
int MakeFileSignature(const uint8_t digest[kTransferDigestSize], uint32_t hash_id,
                      const tscrypto_symkey* key, uint8_t out[kTransferDigestSize]);

#endif  // QELGLBL_FILETRANSFERCIPHER_H_
