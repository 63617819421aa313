// The retrieve: ReceiveFileCallback, ReceiveFileBlockCallback, ReadResumeRecord and
// FinishReceivedFile (qelglbl/transfer/FileTransfer.h).
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "crypto/tscrypto_errors.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "platform/nbos_file.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "qelglbl/transfer/FileTransferCipher.h"
#include "qelglbl/transfer/FileTransferSupport.h"
#include "qelglbl/transport/HttpTunnel.h"
#include "qelglbl/transport/TransferCompression.h"

namespace {

constexpr size_t kStatusPollRecords = 100;
// A vault older than 1.60 has its status messages read after every block.
constexpr size_t kStatusPollRecordsOldVault = 1;
// With header flag 0x10 the blocks from this index on travel as they are, not encrypted.
constexpr uint64_t kEncryptedFirstBlocks = 4;
// Buffers in a retrieve's ring: those the digest's worker may still read, and the one filling.
constexpr size_t kRingBuffers = 4;
constexpr size_t kStatusPollRecordsRange = 10;
constexpr size_t kMaxLocalPath = 255;

void PutLe32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* in) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}
uint64_t GetLe64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

// Opens |path| for update, creating it (mode 0600) when missing; never through a link.
FILE* OpenForUpdate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = ::fdopen(fd, "r+b");
  if (file == nullptr) {
    ::close(fd);
  }
  return file;
}

// Decrypts and checks the blocks that follow a file header or a file block header, and hands
// the plain bytes to a sink (or, for data that stays encrypted, the ciphertext as it came).
// Shared by the whole-file and the byte-range retrieve.
class BlockReceiver {
 public:
  using Sink = std::function<int(const uint8_t* plain, size_t len, uint64_t first_record)>;

  BlockReceiver(TransferRun* run, size_t poll_every) : run_(run), poll_every_(poll_every) {}

  // The key from the header's key field, and the cipher for |sym_id| of the header.
  int SetUpKey(const TransferFileInfo* t, const uint8_t field[kTransferKeyBlobSize],
               uint32_t header_sym_id) {
    Comm_server_block* block = run_->block;
    const bool wrapped =
        t->iKeyMode == kTransferKeyWrapped || t->iKeyMode == kTransferKeyWrappedAlt;
    const uint32_t sym = wrapped ? header_sym_id : static_cast<uint32_t>(block->iSymAlgorithmId);
    // A raw key field (a mode outside 1 to 4) holds a key of the header's algorithm's length.
    int rc = key_.FromHeaderField(t->iKeyMode, field, t->WrappingKeyBlob, block->SessionKeyMaterial,
                                  sym, run_->newer_than_2_0, header_sym_id);
    if (rc != 0) {
      return TransferCryptoFailure(run_, rc, kStepReceiveKey);
    }
    uint32_t block_size = 0;
    rc = tscrypto_symalg_get_block_size(key_.get()->alg->alg_id, &block_size);
    if (rc != 0 || block_size == 0 || block_size > kTransferVectorSize) {
      return TransferCryptoFailure(run_, rc != 0 ? rc : TSCRYPTO_E_NOT_SUPPORTED, kStepKeySize);
    }
    block_size_ = block_size;
    return 0;
  }
  size_t block_size() const { return block_size_; }
  void SetPollEvery(size_t records) { poll_every_ = records; }
  // The blocks go to the sink as they arrived, still encrypted; the digest covers them as the
  // sender made it.
  void KeepEncrypted() { keep_encrypted_ = true; }
  // Header flag 0x10: the blocks of the file from the fifth on are taken as they are (the
  // sender encrypted only the first four); the digest covers them as they came.
  void LaterBlocksAsTheyAre() { first_blocks_only_ = true; }
  TransferDigest& digest() { return digest_; }
  const uint8_t* last_chain() const { return last_chain_; }

  // Reads the initial chaining value that precedes 480-byte blocks.
  int ReadVector(uint8_t* out) {
    int got = 0;
    return Receive(out, block_size_, &got);
  }

  // Receives blocks |first| .. |first| + |count| - 1 (counted from the resume point, which
  // is |first| of the first call): |wire_record| bytes each (480 after a chaining value read
  // once, else 508), decrypted with |chain| as the chaining value before the first; every
  // |per_send| blocks counted from |first| the client acknowledges.
  int Run(uint64_t first, uint64_t count, bool vector_once, const uint8_t* chain, int key_mode,
          size_t per_send, size_t per_chunk, const Sink& sink,
          const std::function<int(uint64_t records_done)>& after_ack) {
    const size_t wire_record = vector_once ? kTransferBlockSize : kTransferRecordSize;
    // The common form (one chaining value, the digest over the ciphertext's records) digests
    // on a thread of its own: a buffer's digest goes on while the next buffers are received,
    // decrypted and written, and a buffer of the ring is used again only once its digest is
    // done. The other forms digest as they decrypt, one buffer at a time.
    const bool pipelined =
        vector_once && key_mode != kTransferKeySession && !keep_encrypted_ && count > per_send;
    const size_t ring = pipelined ? kRingBuffers : 1;
    std::vector<uint8_t> wire_ring(ring * per_send * wire_record);
    uint64_t ring_work[kRingBuffers] = {};
    // (After the ring it reads: it ends before it.) Without a thread the same work runs at once.
    DigestWorker worker(&digest_);
    if (pipelined) {
      worker.Start();
    }
    std::vector<uint8_t> plain(per_send * kTransferBlockSize);
    std::memcpy(last_chain_, chain, block_size_);
    int rc = cipher_.Start(key_.get(), false, chain);
    if (rc != 0) {
      return TransferCryptoFailure(run_, rc, kStepCipherInit);
    }
    worker_ = pipelined ? &worker : nullptr;
    struct Unset {
      DigestWorker** slot;
      ~Unset() { *slot = nullptr; }
    } unset{&worker_};
    uint64_t done = 0;
    uint64_t next_poll = poll_every_;
    for (uint64_t index = 0; done < count; ++index) {
      const size_t group = static_cast<size_t>(std::min<uint64_t>(per_send, count - done));
      const size_t slot = static_cast<size_t>(index % ring);
      uint8_t* const wire_bytes = wire_ring.data() + slot * per_send * wire_record;
      if (pipelined && worker.Wait(ring_work[slot]) != 0) {
        return DigestFailure();
      }
      for (size_t got_records = 0; got_records < group;) {
        const size_t piece = std::min(per_chunk, group - got_records);
        int got = 0;
        rc = Receive(wire_bytes + got_records * wire_record, piece * wire_record, &got);
        if (rc != 0) {
          Wipe(plain);
          return rc;
        }
        got_records += piece;
        // The vault's status messages, every |poll_every_| blocks (those that came meanwhile
        // are read at once).
        if (done + got_records >= next_poll) {
          next_poll = (done + got_records) / poll_every_ * poll_every_ + poll_every_;
          if ((rc = ReadPendingStatusMessages(run_)) != 0) {
            Wipe(plain);
            return rc;
          }
        }
      }
      // A full buffer is acknowledged as soon as it is here: the vault reads and sends the
      // next one while this one is decrypted, digested and written.
      if (group == per_send && (rc = SendTransferAck(run_)) != 0) {
        return rc;
      }
      if (pipelined) {
        ring_work[slot] = worker.AddRecords(last_chain_, wire_bytes, group, block_size_);
      }
      rc = Decrypt(wire_bytes, group, first + done, vector_once, key_mode, plain.data(),
                   pipelined);
      if (rc != 0) {
        Wipe(plain);
        return rc;
      }
      rc = sink(plain.data(), group * kTransferBlockSize, first + done);
      Wipe(plain);
      if (rc != 0) {
        return rc;
      }
      done += group;
      run_->bytes_moved += group * wire_record;
      if (group == per_send && (rc = after_ack(first + done)) != 0) {
        return rc;
      }
      if (Tunnelling(run_) && run_->block->hControlSocket != 0) {
        PeekSocketInput(run_->block->hControlSocket, 0);
      }
      if (TransferCancelled(run_)) {
        return -1;
      }
    }
    return pipelined && worker.WaitAll() != 0 ? DigestFailure() : 0;
  }

  // Waits until the digest covers every block received (a resume record saves its state).
  int SyncDigest() {
    return worker_ != nullptr && worker_->WaitAll() != 0 ? DigestFailure() : 0;
  }

  // Reads the trailer, compares the digest (and with |check_signature| the file signature),
  // then sends the key material back.
  int CheckTrailer(bool check_signature, WireFileTrailer* out_trailer) {
    Comm_server_block* block = run_->block;
    uint8_t digest[kTransferDigestSize];
    size_t digest_len = 0;
    const uint32_t hash_id = digest_.hash_id();
    int rc = digest_.Final(digest, &digest_len);
    if (rc != 0) {
      return TransferCryptoFailure(run_, rc, kStepDigest);
    }
    WireFileTrailer trailer{};
    int got = 0;
    rc = run_->ReceiveData(kWireTypeFileTrailer, 0, &trailer, sizeof trailer, &got);
    if (rc != 0) {
      return rc;
    }
    if (CRYPTO_memcmp(digest, trailer.FileDigest, sizeof digest) != 0) {
      ClientCloseSocket(kCommDataSocket, &run_->ctx, 1);
      proven_wrong_ = true;
      return TransferFailure(run_, QelMsg::FileCorruptedInTransmission);
    }
    if (check_signature) {
      uint8_t signature[kTransferDigestSize];
      rc = MakeFileSignature(digest, hash_id, key_.get(), signature);
      if (rc != 0) {
        ClientCloseSocket(kCommDataSocket, &run_->ctx, 1);
        return TransferFailure(run_, QelMsg::ReceiveCreateFileSignature, rc);
      }
      if (CRYPTO_memcmp(signature, trailer.FileSignature, sizeof signature) != 0) {
        ClientCloseSocket(kCommDataSocket, &run_->ctx, 1);
        proven_wrong_ = true;
        return TransferFailure(run_, QelMsg::FileCorruptedInDatabase);
      }
    }
    int sent = 0;
    rc = SendSealed(&block->hDataSocket, sizeof trailer.KeyMaterial, block->pSeal,
                    trailer.KeyMaterial, block->szErrorText, &sent, &run_->ctx);
    if (rc == 0 && out_trailer != nullptr) {
      *out_trailer = trailer;
    }
    return rc;
  }

  const tscrypto_symkey* key() const { return key_.get(); }
  const TransferKey& key_object() const { return key_; }
  // True once the trailer proved the data wrong (its digest or signature differs).
  bool proven_wrong() const { return proven_wrong_; }

 private:
  static void Wipe(std::vector<uint8_t>& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  int Receive(uint8_t* out, size_t len, int* got) {
    Comm_server_block* block = run_->block;
    const int rc = ReceiveRaw(block->hDataSocket, static_cast<int>(len), kQelErrorTextSize, out,
                              block->szErrorText, got, &run_->ctx);
    if (rc == kCommReceiveFailed) {
      QelFormat(block->szErrorText, kQelErrorTextSize, QelMsg::QELCM012S);
      return kCommTimeout;
    }
    return rc;
  }

  int DigestFailure() {
    ClientCloseSocket(kCommDataSocket, &run_->ctx, 1);
    return TransferFailure(run_, QelMsg::DecryptionFailed);
  }

  // Decrypts and digests |count| blocks, the first of which is block |first_index| of the file;
  // with |digest_given| their digest is already with the worker.
  int Decrypt(const uint8_t* wire, size_t count, uint64_t first_index, bool vector_once,
              int key_mode, uint8_t* plain, bool digest_given) {
    // Blocks taken as they are (flag 0x10): those from the fifth of the file on.
    const size_t encrypted =
        !first_blocks_only_ ? count
        : first_index >= kEncryptedFirstBlocks
            ? 0
            : static_cast<size_t>(std::min<uint64_t>(count, kEncryptedFirstBlocks - first_index));
    int rc = 0;
    if (keep_encrypted_ && key_mode != kTransferKeySession) {
      // Nothing to decrypt: the digest of the records is that of the ciphertext.
      for (size_t i = 0; i < count && rc == 0; ++i) {
        const uint8_t* record =
            vector_once ? wire + i * kTransferBlockSize : wire + i * kTransferRecordSize;
        const uint8_t* chain = vector_once ? last_chain_ : record;
        const uint8_t* ct = vector_once ? record : record + block_size_;
        rc = digest_.AddRecords(chain, ct, 1, block_size_);
        std::memcpy(plain + i * kTransferBlockSize, ct, kTransferBlockSize);
        std::memcpy(last_chain_, ct + kTransferBlockSize - block_size_, block_size_);
      }
      if (rc != 0) {
        ClientCloseSocket(kCommDataSocket, &run_->ctx, 1);
        return TransferCryptoFailure(run_, rc, kStepDigest);
      }
      return 0;
    }
    if (vector_once) {
      rc = cipher_.Run(wire, encrypted * kTransferBlockSize, plain);
      std::memcpy(plain + encrypted * kTransferBlockSize, wire + encrypted * kTransferBlockSize,
                  (count - encrypted) * kTransferBlockSize);
      if (rc == 0 && !digest_given) {
        rc = key_mode == kTransferKeySession
                 ? digest_.AddBytes(plain, count * kTransferBlockSize)
                 : digest_.AddRecords(last_chain_, wire, count, block_size_);
      }
      if (rc == 0) {
        std::memcpy(last_chain_, wire + count * kTransferBlockSize - block_size_, block_size_);
      }
    } else {
      for (size_t i = 0; i < count && rc == 0; ++i) {
        const uint8_t* record = wire + i * kTransferRecordSize;
        if (i >= encrypted) {
          std::memcpy(plain + i * kTransferBlockSize, record + block_size_, kTransferBlockSize);
        } else {
          rc = cipher_.SetChain(record);
          if (rc == 0)
            rc = cipher_.Run(record + block_size_, kTransferBlockSize,
                             plain + i * kTransferBlockSize);
        }
        if (rc == 0) {
          rc = key_mode == kTransferKeySession
                   ? digest_.AddBytes(plain + i * kTransferBlockSize, kTransferBlockSize)
                   : digest_.AddRecords(record, record + block_size_, 1, block_size_);
        }
        if (rc == 0) {
          std::memcpy(last_chain_, record + block_size_ + kTransferBlockSize - block_size_,
                      block_size_);
        }
      }
    }
    if (rc != 0) {
      ClientCloseSocket(kCommDataSocket, &run_->ctx, 1);
      return TransferFailure(run_, QelMsg::DecryptionFailed);
    }
    if (keep_encrypted_) {
      // The session key's digest covers the plain blocks; the sink still gets the ciphertext.
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* ct = vector_once ? wire + i * kTransferBlockSize
                                        : wire + i * kTransferRecordSize + block_size_;
        std::memcpy(plain + i * kTransferBlockSize, ct, kTransferBlockSize);
      }
    }
    return 0;
  }

  TransferRun* run_;
  size_t poll_every_;
  TransferKey key_;
  ChainedBlockCipher cipher_;
  TransferDigest digest_;
  size_t block_size_ = 0;
  bool keep_encrypted_ = false;
  bool first_blocks_only_ = false;
  uint8_t last_chain_[kTransferVectorSize] = {};
  // The digest's worker while blocks come in (Run), when it digests them.
  DigestWorker* worker_ = nullptr;
  bool proven_wrong_ = false;
};

// The hash of a header, which a retrieve must be able to compute before it trusts a byte.
int StartDigest(TransferRun* run, TransferDigest& digest, int32_t hash_id) {
  uint32_t size = 0;
  if (hash_id <= 0 || tscrypto_hashalg_get_size(static_cast<uint32_t>(hash_id), &size) != 0 ||
      size > kTransferDigestSize || digest.Init(static_cast<uint32_t>(hash_id)) != 0) {
    ClientCloseSocket(kCommDataSocket, &run->ctx, 1);
    return TransferFailure(run, QelMsg::HashInitFailed);
  }
  return 0;
}

int WriteFailure(TransferRun* run, const std::string& path) {
  const int reason = errno;
  if (reason == ENOSPC) {
    return TransferFailure(run, QelMsg::QELCM057S, FolderOf(path).c_str());
  }
  TransferFailure(run, QelMsg::QELCM058S);
  // The cause, where the system said one (a file-size limit, a quota, a device error).
  if (reason != 0) {
    char* text = run->block->szErrorText;
    const size_t used = std::strlen(text);
    std::snprintf(text + used, kQelErrorTextSize - used, "The file cannot be written in %s: %s.\n",
                  FolderOf(path).c_str(), std::strerror(reason));
  }
  return -1;
}

class RetrieveCall {
 public:
  RetrieveCall(Comm_server_block* block, LocalTransferFileInfo* transfer)
      : t_(transfer), receiver_(&run_, kStatusPollRecords) {
    PrepareTransferRun(block, true, &run_);
    if (run_.old_vault) {
      receiver_.SetPollEvery(kStatusPollRecordsOldVault);
    }
  }
  ~RetrieveCall() {
    if (target_ != nullptr && target_ != t_->pStream) {
      std::fclose(target_);
    }
    if (resume_file_ != nullptr) {
      std::fclose(resume_file_);
    }
    if (table_file_ != nullptr) {
      std::fclose(table_file_);
    }
    OPENSSL_cleanse(initial_vector_, sizeof initial_vector_);
    OPENSSL_cleanse(key_field_, sizeof key_field_);
  }

  int Run() {
    int rc = Receive();
    if (rc != 0) {
      if (TransferCancelled(&run_)) {
        rc = -1;
      }
      Discard();
    }
    return rc;
  }

 private:
  int Receive() {
    WireFileHeader header{};
    int got = 0;
    int rc = run_.ReceiveData(kWireTypeFileHeader, 0, &header, sizeof header, &got);
    if (rc != 0) {
      return rc;
    }
    if (header.i64DataLength < 0 || (t_->iKind == kTransferMemory &&
                                     static_cast<uint64_t>(header.i64DataLength) > UINT32_MAX)) {
      OPENSSL_cleanse(&header, sizeof header);
      ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
      return TransferFailure(&run_, QelMsg::QELCM035E, 0);
    }
    data_len_ = static_cast<uint64_t>(header.i64DataLength);
    records_ = (data_len_ + kTransferBlockSize - 1) / kTransferBlockSize;
    const uint32_t flags = static_cast<uint32_t>(header.iFlags);
    t_->uHeaderFlags = flags;
    t_->bCompressed = (flags & kFileFlagCompressed) != 0 ? 1 : 0;
    rc = receiver_.SetUpKey(t_, header.FileKey, static_cast<uint32_t>(header.iSymAlgId));
    const bool keep_encrypted = t_->bPreEncrypted != 0;
    if (rc == 0 && (flags & kFileFlagFirstBlocksOnly) != 0) {
      if (keep_encrypted) {
        // Its later blocks are plain: a store of this form elsewhere would have them decrypted.
        OPENSSL_cleanse(header.FileKey, sizeof header.FileKey);
        ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
        return TransferFailure(&run_, QelMsg::FirstBlocksOnlyKeptEncrypted);
      }
      receiver_.LaterBlocksAsTheyAre();
    }
    if (keep_encrypted && rc == 0) {
      // The key field as it came: the file goes on under the same key.
      rc = KeepKeyField(header.FileKey);
    }
    OPENSSL_cleanse(header.FileKey, sizeof header.FileKey);
    if (rc != 0) {
      return rc;
    }
    if (keep_encrypted) {
      receiver_.KeepEncrypted();
      t_->uTailLength = 0;
      // The size of the file itself, which a compressed copy does not tell.
      t_->u64LocalFileSize =
          header.i64LocalFileSize > 0 ? static_cast<uint64_t>(header.i64LocalFileSize) : 0;
    }
    // Data that stays encrypted is kept as it came, compressed or not.
    const bool decompress =
        t_->iKind == kTransferLocalFile && t_->bCompressed != 0 && !keep_encrypted;
    if ((rc = OpenTarget(decompress)) != 0) {
      return rc;
    }
    start_ = t_->bResume != 0 ? t_->u64RecordsDone : 0;
    // A retrieve resumes only into the partial file it left (or a stream the caller gives).
    // Data kept encrypted needs its last block again for the padding it carries.
    const bool tail_lost = keep_encrypted && t_->bResume != 0 && start_ == records_ &&
                           data_len_ % kTransferBlockSize != 0;
    if (start_ > records_ || (t_->bResume != 0 && target_ == nullptr && memory_ != nullptr) ||
        (t_->bResume != 0 && t_->iKind == kTransferLocalFile && t_->bKeepResumeData == 0) ||
        tail_lost) {
      return TransferFailure(&run_, QelMsg::QELPE279E);
    }
    if (t_->bResume != 0) {
      rc = t_->pSavedHash == nullptr ? TSCRYPTO_E_BAD_ARGUMENT
                                     : receiver_.digest().CopyFrom(t_->pSavedHash);
      tscrypto_hash_free(&t_->pSavedHash);
      if (rc != 0) {
        return TransferCryptoFailure(&run_, rc, kStepResumeHash);
      }
      if (static_cast<int32_t>(receiver_.digest().hash_id()) != header.iHashAlgId) {
        return TransferFailure(&run_, QelMsg::QELPE279E);
      }
      if (::fseeko(target_, static_cast<off_t>(start_ * kTransferBlockSize), SEEK_SET) != 0) {
        return TransferFailure(&run_, QelMsg::QELCM038S);
      }
    } else if ((rc = StartDigest(&run_, receiver_.digest(), header.iHashAlgId)) != 0) {
      return rc;
    }
    // Tunnelled, "recv" asks the vault for the blocks.
    if (Tunnelling(&run_) && (rc = SendTunnelMarker(&run_, kMarkerReceive)) != 0) {
      return rc;
    }
    const bool vector_once = (flags & kFileFlagVectorOnce) != 0 && !run_.old_vault;
    const size_t b = receiver_.block_size();
    uint8_t chain[kTransferVectorSize] = {};
    if (t_->bResume != 0) {
      std::memcpy(chain, t_->ChainingValue, b);
      std::memcpy(initial_vector_, t_->InitialVector, b);
    }
    if (vector_once && start_ < records_) {
      uint8_t sent[kTransferVectorSize] = {};
      if ((rc = receiver_.ReadVector(sent)) != 0) {
        return rc;
      }
      // A resumed retrieve goes on only from the chaining value it stopped at.
      if (t_->bResume != 0 && CRYPTO_memcmp(sent, chain, b) != 0) {
        return TransferFailure(&run_, QelMsg::QELPE279E);
      }
      std::memcpy(chain, sent, b);
      if (t_->bResume == 0) {
        std::memcpy(initial_vector_, sent, b);
      }
    }
    run_.StartProgress(static_cast<int64_t>(data_len_));
    run_.Progress(static_cast<int64_t>(start_ * kTransferBlockSize), false);
    Comm_server_block* blk = run_.block;
    const size_t per_send = static_cast<size_t>(std::max(1, blk->iRecordsPerSend));
    const size_t per_chunk =
        std::min(per_send, static_cast<size_t>(std::max(1, blk->iRecordsPerChunk)));
    rc = receiver_.Run(
        start_, records_ - start_, vector_once, chain, t_->iKeyMode, per_send, per_chunk,
        [this](const uint8_t* plain, size_t len, uint64_t first) {
          return Write(plain, len, first);
        },
        [this](uint64_t records_done) { return SaveResumeRecord(records_done); });
    if (rc != 0) {
      return rc;
    }
    run_.Progress(static_cast<int64_t>(data_len_), true);
    if (!run_.old_vault) {
      TuneRecordCounts(&run_);
    } else if (Tunnelling(&run_) &&
               ((rc = ReadTunnelAnswer(&run_)) != 0 || (rc = SendTransferAck(&run_)) != 0)) {
      return rc;
    }
    const bool check_signature =
        (flags & kFileFlagSigned) != 0 && t_->iKeyMode != kTransferKeySession;
    WireFileTrailer trailer{};
    if ((rc = receiver_.CheckTrailer(check_signature, &trailer)) != 0) {
      return rc;
    }
    if (t_->pTrailer != nullptr) {
      t_->pTrailer->Trailer = trailer;
      t_->pTrailer->iOffsetEntries = trailer.iOffsetEntries;
    }
    if ((flags & kFileFlagOffsetTableBack) != 0 && (rc = ReceiveOffsetTable(trailer)) != 0) {
      return rc;
    }
    // Tunnelled, the vault answers the key material (or the table's last acknowledgement).
    if (Tunnelling(&run_) && !run_.old_vault && (rc = ReadTunnelAnswer(&run_)) != 0) {
      return rc;
    }
    if (keep_encrypted) {
      // What a later store of the encrypted form starts from; a resumed retrieve had the
      // initial chaining value from its resume record.
      if (t_->bResume == 0) {
        OPENSSL_cleanse(t_->InitialVector, sizeof t_->InitialVector);
        std::memcpy(t_->InitialVector, initial_vector_, b);
      }
      std::memcpy(t_->KeyBlob, key_field_, sizeof t_->KeyBlob);
    } else {
      OPENSSL_cleanse(t_->KeyBlob, sizeof t_->KeyBlob);
      OPENSSL_cleanse(t_->InitialVector, sizeof t_->InitialVector);
    }
    return Commit(decompress);
  }

  // The key field of a file that stays encrypted, in its exported form: as received from a
  // vault newer than 2.0, else exported from the key the legacy field made.
  int KeepKeyField(const uint8_t field[kTransferKeyBlobSize]) {
    if (run_.newer_than_2_0 || t_->iKeyMode != kTransferKeyExported) {
      std::memcpy(key_field_, field, sizeof key_field_);
      return 0;
    }
    uint8_t digest[kTransferDigestSize] = {};
    const int rc = receiver_.key_object().ToHeaderField(kTransferKeyExported, nullptr, 0, true,
                                                        key_field_, digest);
    return rc == 0 ? 0 : TransferCryptoFailure(&run_, rc, kStepReceiveKey);
  }

  int OpenTarget(bool decompress) {
    switch (t_->iKind) {
      case kTransferMemory: {
        memory_ = new (std::nothrow) uint8_t[data_len_ > 0 ? data_len_ : 1];
        if (memory_ == nullptr) {
          ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
          return TransferFailure(&run_, QelMsg::CannotAllocateMemory);
        }
        return 0;
      }
      case kTransferGivenFile:
        if (t_->pStream == nullptr) {
          return TransferFailure(&run_, QelMsg::QELCM038S);
        }
        target_ = t_->pStream;
        return 0;
      default:
        break;
    }
    if (t_->bKeepResumeData != 0) {
      // The partial file and its resume record stay between attempts; the file moves into place
      // once it is whole (FinishReceivedFile).
      const std::string path = t_->TransferFile.IsEmpty() ? "" : t_->TransferFile.GetUTF8();
      if (path.empty() || path.size() >= kMaxLocalPath) {
        return TransferFailure(&run_, QelMsg::QELCM038S);
      }
      resume_file_ = OpenForUpdate(path + kResumeRecordSuffix);
      target_ = resume_file_ != nullptr ? OpenForUpdate(path) : nullptr;
      if (target_ == nullptr) {
        return TransferFailure(&run_, QelMsg::QELCM031S, path.c_str(), errno);
      }
      if (t_->bResume == 0 && ::ftruncate(::fileno(target_), 0) != 0) {
        return TransferFailure(&run_, QelMsg::QELCM038S);
      }
      partial_path_ = path;
      return 0;
    }
    // Never into the local file itself: a failed or refused retrieve must leave it whole.
    const std::string local = t_->LocalPath.GetUTF8();
    target_ = CreateTransferTempFile(FolderOf(local), &temp_path_);
    if (target_ == nullptr) {
      return TransferFailure(&run_, QelMsg::QELCM031S, local.c_str(), errno);
    }
    (void)decompress;
    return 0;
  }

  int Write(const uint8_t* plain, size_t len, uint64_t first_record) {
    const uint64_t offset = first_record * kTransferBlockSize;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, data_len_ - offset));
    if (t_->bPreEncrypted != 0 && n < len) {
      // The padding of the last block goes back to the caller: a store of the encrypted form
      // sends the block whole again.
      const size_t tail = std::min(len - n, sizeof t_->TailBlock);
      std::memcpy(t_->TailBlock, plain + n, tail);
      t_->uTailLength = static_cast<uint32_t>(tail);
    }
    if (memory_ != nullptr) {
      std::memcpy(memory_ + offset, plain, n);
      return 0;
    }
    if (!WriteAll(target_, plain, n)) {
      const std::string where = !temp_path_.empty() ? temp_path_ : partial_path_;
      ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
      return WriteFailure(&run_, where);
    }
    run_.Progress(static_cast<int64_t>(offset + n), false);
    return 0;
  }

  // After each acknowledged buffer: the data first, then the record that says it is there.
  int SaveResumeRecord(uint64_t records_done) {
    if (resume_file_ == nullptr) {
      return 0;
    }
    if (int rc = receiver_.SyncDigest(); rc != 0) {
      return rc;
    }
    uint8_t record[kResumeRecordSize] = {};
    PutLe32(record, kResumeRecordMagic);
    PutLe64(record + 4, records_done);
    int rc = receiver_.digest().Save(record + 12, kResumeHashStateSize);
    if (rc != 0) {
      return TransferCryptoFailure(&run_, rc, kStepSaveState);
    }
    std::memcpy(record + 12 + kResumeHashStateSize, receiver_.last_chain(), receiver_.block_size());
    std::memcpy(record + 12 + kResumeHashStateSize + 16, initial_vector_, receiver_.block_size());
    const bool ok = std::fflush(target_) == 0 && std::fseek(resume_file_, 0, SEEK_SET) == 0 &&
                    WriteAll(resume_file_, record, sizeof record) && std::fflush(resume_file_) == 0;
    OPENSSL_cleanse(record, sizeof record);
    if (!ok) {
      return WriteFailure(&run_, partial_path_);
    }
    return 0;
  }

  int ReceiveOffsetTable(const WireFileTrailer& trailer) {
    if (trailer.iOffsetEntries < 0) {
      return TransferFailure(&run_, QelMsg::OffsetTableCorrupted);
    }
    const std::string local = t_->LocalPath.GetUTF8();
    table_file_ = CreateTransferTempFile(FolderOf(local), &table_temp_);
    uint8_t count_bytes[4] = {};
    if (table_file_ == nullptr || !WriteAll(table_file_, count_bytes, 4)) {
      return TransferFailure(&run_, QelMsg::QELCM049S, kCommSendFailed);
    }
    Comm_server_block* block = run_.block;
    const size_t per_chunk =
        static_cast<size_t>(std::max(1, block->iRecordsPerSend)) * kOffsetEntriesPerRecord;
    std::vector<uint8_t> chunk;
    try {
      chunk.resize(sizeof(WireOffsetTableChunkHead) + per_chunk * sizeof(WireOffsetPair));
    } catch (const std::bad_alloc&) {
      return TransferFailure(&run_, QelMsg::CannotAllocateMemoryDot);
    }
    uint32_t left = static_cast<uint32_t>(trailer.iOffsetEntries);
    uint32_t written = 0;
    uint32_t pending_all_ones = 0;  // entries held back: only trailing all-ones ones are dropped
    static constexpr uint8_t kAllOnes[sizeof(WireOffsetPair)] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                 0xFF, 0xFF, 0xFF, 0xFF};
    for (int64_t index = 0; left > 0; ++index) {
      const size_t count = std::min<size_t>(left, per_chunk);
      const size_t flat = sizeof(WireOffsetTableChunkHead) + count * sizeof(WireOffsetPair);
      int got = 0;
      int rc = run_.ReceiveData(kWireTypeOffsetTableChunk, static_cast<int>(count), chunk.data(),
                                flat, &got);
      if (rc != 0) {
        return rc;
      }
      WireOffsetTableChunkHead head{};
      std::memcpy(&head, chunk.data(), sizeof head);
      if (head.i64ChunkIndex != index) {
        ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
        return TransferFailure(&run_, QelMsg::OffsetTableCorrupted);
      }
      if ((rc = SendTransferAck(&run_)) != 0) {
        return rc;
      }
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = chunk.data() + sizeof head + i * sizeof(WireOffsetPair);
        if (std::memcmp(entry, kAllOnes, sizeof kAllOnes) == 0) {
          ++pending_all_ones;
          continue;
        }
        for (; pending_all_ones > 0; --pending_all_ones, ++written) {
          if (!WriteAll(table_file_, kAllOnes, sizeof kAllOnes)) {
            return TransferFailure(&run_, QelMsg::WriteFileError);
          }
        }
        if (!WriteAll(table_file_, entry, sizeof(WireOffsetPair))) {
          return TransferFailure(&run_, QelMsg::WriteFileError);
        }
        ++written;
      }
      left -= static_cast<uint32_t>(count);
    }
    PutLe32(count_bytes, written);
    if (std::fseek(table_file_, 0, SEEK_SET) != 0 || !WriteAll(table_file_, count_bytes, 4) ||
        std::fclose(table_file_) != 0) {
      table_file_ = nullptr;
      return TransferFailure(&run_, QelMsg::WriteFileError);
    }
    table_file_ = nullptr;
    return 0;
  }

  int Commit(bool decompress) {
    if (memory_ != nullptr) {
      t_->pMemory = memory_;
      t_->u64MemoryLength = data_len_;
      memory_ = nullptr;
      return 0;
    }
    if (target_ == t_->pStream) {
      return std::fflush(target_) == 0 ? 0 : TransferFailure(&run_, QelMsg::QELCM058S);
    }
    errno = 0;
    const bool closed = std::fclose(target_) == 0;
    target_ = nullptr;
    if (!closed) {
      return WriteFailure(&run_, !temp_path_.empty() ? temp_path_ : partial_path_);
    }
    if (!partial_path_.empty()) {
      t_->bDecompressAfterwards = decompress ? 1 : 0;
      return CommitTable();
    }
    if (decompress) {
      // The compressed data waits beside the target until FinishReceivedFile inflates it.
      t_->TransferFile.AssignAscii(temp_path_.c_str());
      t_->bDecompressAfterwards = 1;
      temp_path_.clear();
      return CommitTable();
    }
    // The checked data waits beside the target until the vault's final reply has come: a
    // retrieve that fails after its data arrived must not have replaced the local file.
    DiscardReceivedFile(t_);  // one that an earlier attempt of the same call left
    t_->TransferFile.AssignUTF8(temp_path_.c_str());
    t_->bPlaceAfterwards = 1;
    temp_path_.clear();
    return CommitTable();
  }

  int CommitTable() {
    if (table_temp_.empty()) {
      return 0;
    }
    const std::string target = std::string(t_->LocalPath.GetUTF8()) + kOffsetTableSuffix;
    if (!MoveOverTarget(table_temp_, target)) {
      return TransferFailure(&run_, QelMsg::QELCM049S, kCommSendFailed);
    }
    table_temp_.clear();
    return 0;
  }

  // A failed retrieve leaves nothing half-written behind: the temporary files are wiped, a
  // received buffer is wiped and freed. A resumable retrieve keeps its partial file and record.
  void Discard() {
    if (target_ != nullptr && target_ != t_->pStream) {
      std::fclose(target_);
      target_ = nullptr;
    }
    if (table_file_ != nullptr) {
      std::fclose(table_file_);
      table_file_ = nullptr;
    }
    WipeTransferFile(temp_path_);
    // A partial file whose data the trailer proved wrong is no point to resume from: every
    // later get from it would carry the same fault.
    if (receiver_.proven_wrong() && !partial_path_.empty()) {
      if (resume_file_ != nullptr) {
        std::fclose(resume_file_);
        resume_file_ = nullptr;
      }
      WipeTransferFile(partial_path_);
      WipeTransferFile(partial_path_ + kResumeRecordSuffix);
    }
    if (!table_temp_.empty()) {
      ::unlink(table_temp_.c_str());
    }
    if (memory_ != nullptr) {
      OPENSSL_cleanse(memory_, data_len_);
      delete[] memory_;
      memory_ = nullptr;
    }
  }

  TransferRun run_;
  LocalTransferFileInfo* t_;
  BlockReceiver receiver_;
  uint64_t data_len_ = 0;
  uint64_t records_ = 0;
  uint64_t start_ = 0;
  FILE* target_ = nullptr;
  FILE* resume_file_ = nullptr;
  FILE* table_file_ = nullptr;
  uint8_t* memory_ = nullptr;
  std::string temp_path_;
  std::string partial_path_;
  std::string table_temp_;
  uint8_t initial_vector_[kTransferVectorSize] = {};
  uint8_t key_field_[kTransferKeyBlobSize] = {};
};

class RangeCall {
 public:
  RangeCall(Comm_server_block* block, TransferFileInfo* transfer)
      : t_(transfer), receiver_(&run_, kStatusPollRecordsRange) {
    PrepareTransferRun(block, true, &run_);
  }
  ~RangeCall() {
    if (target_ != nullptr) {
      std::fclose(target_);
    }
  }

  int Run() {
    const int rc = Receive();
    if (rc != 0) {
      if (target_ != nullptr) {
        std::fclose(target_);
        target_ = nullptr;
      }
      WipeTransferFile(temp_path_);
      if (memory_ != nullptr) {
        OPENSSL_cleanse(memory_, capacity_);
        delete[] memory_;
      }
      TransferCancelled(&run_);
      return rc;
    }
    return 0;
  }

 private:
  int Receive() {
    Comm_server_block* block = run_.block;
    WireFileBlockHeader header{};
    int got = 0;
    int rc = run_.ReceiveData(kWireTypeFileBlockHeader, 0, &header, sizeof header, &got);
    if (rc != 0) {
      return rc;
    }
    const uint32_t flags = static_cast<uint32_t>(header.iFlags);
    const bool vector_once = (flags & kFileFlagVectorOnce) != 0;
    const size_t wire_record = vector_once ? kTransferBlockSize : kTransferRecordSize;
    // The data length counts the records' wire bytes: it must be whole records, and the
    // leading bytes must lie inside the first of them.
    if (header.i64DataLength < 0 ||
        static_cast<uint64_t>(header.i64DataLength) % wire_record != 0 ||
        header.iLeadingBytes < 0 ||
        static_cast<size_t>(header.iLeadingBytes) >= kTransferBlockSize ||
        (header.i64DataLength == 0 && header.iLeadingBytes != 0)) {
      ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
      return TransferFailure(&run_, QelMsg::QELCM035E, 0);
    }
    const uint64_t records = static_cast<uint64_t>(header.i64DataLength) / wire_record;
    leading_ = static_cast<size_t>(header.iLeadingBytes);
    // What the copy holds: from the leading bytes to the end of the data received, no more than
    // the caller asked for, nor than the bytes the vault says the range holds.
    limit_ = records * kTransferBlockSize - (records > 0 ? leading_ : 0);
    if (t_->u64RangeLength > 0) {
      limit_ = std::min<uint64_t>(limit_, t_->u64RangeLength);
    }
    if (header.iValue2 > 0) {
      limit_ = std::min<uint64_t>(limit_, static_cast<uint64_t>(header.iValue2));
    }
    t_->uHeaderFlags = flags;
    if ((flags & kFileFlagFirstBlocksOnly) != 0) {
      // Which of the range's blocks are plain depends on where they lie in the file, which the
      // block header does not say for sure.
      OPENSSL_cleanse(header.FileKey, sizeof header.FileKey);
      ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
      return TransferFailure(&run_, QelMsg::FirstBlocksOnlyRange);
    }
    t_->bCompressed = (flags & kFileFlagCompressed) != 0 ? 1 : 0;
    t_->bDecompressAfterwards = t_->iKind != kTransferMemory && t_->bCompressed != 0 ? 1 : 0;
    rc = receiver_.SetUpKey(t_, header.FileKey, static_cast<uint32_t>(block->iSymAlgorithmId));
    OPENSSL_cleanse(header.FileKey, sizeof header.FileKey);
    if (rc != 0) {
      return rc;
    }
    if ((rc = OpenTarget()) != 0) {
      return rc;
    }
    if ((rc = StartDigest(&run_, receiver_.digest(), GetFileTransferVariant(block))) != 0) {
      return rc;
    }
    if (Tunnelling(&run_) && (rc = SendTunnelMarker(&run_, kMarkerReceive)) != 0) {
      return rc;
    }
    uint8_t chain[kTransferVectorSize] = {};
    if (vector_once && records > 0 && (rc = receiver_.ReadVector(chain)) != 0) {
      return rc;
    }
    run_.StartProgress(static_cast<int64_t>(limit_));
    const size_t per_send = static_cast<size_t>(std::max(1, block->iRecordsPerSend));
    const size_t per_chunk =
        std::min(per_send, static_cast<size_t>(std::max(1, block->iRecordsPerChunk)));
    rc = receiver_.Run(
        0, records, vector_once, chain, t_->iKeyMode, per_send, per_chunk,
        [this](const uint8_t* plain, size_t len, uint64_t first) {
          return Write(plain, len, first);
        },
        [](uint64_t) { return 0; });
    if (rc != 0) {
      return rc;
    }
    run_.Progress(static_cast<int64_t>(limit_), true);
    TuneRecordCounts(&run_);
    if ((rc = receiver_.CheckTrailer(false, nullptr)) != 0 ||
        (Tunnelling(&run_) && (rc = ReadTunnelAnswer(&run_)) != 0)) {
      return rc;
    }
    t_->u64RangeWritten = written_;
    if (memory_ != nullptr) {
      t_->pMemory = memory_;
      t_->u64MemoryLength = written_;
      memory_ = nullptr;
      return 0;
    }
    const bool closed = std::fclose(target_) == 0;
    target_ = nullptr;
    if (!closed) {
      return TransferFailure(&run_, QelMsg::WriteFileError);
    }
    temp_path_.clear();  // kept: the caller reads it from TransferFile
    return 0;
  }

  int OpenTarget() {
    if (t_->iKind == kTransferMemory) {
      // The buffer is sized by what the caller asked for, never by what the vault claims alone.
      if (t_->u64RangeLength == 0) {
        return TransferFailure(&run_, QelMsg::CannotAllocateMemory);
      }
      capacity_ = static_cast<size_t>(std::min<uint64_t>(limit_, UINT32_MAX));
      memory_ = new (std::nothrow) uint8_t[capacity_ > 0 ? capacity_ : 1];
      if (memory_ == nullptr) {
        return TransferFailure(&run_, QelMsg::CannotAllocateMemory);
      }
      if (capacity_ < limit_) {
        limit_ = capacity_;
      }
    } else {
      const std::string given = t_->TransferFile.IsEmpty() ? "" : t_->TransferFile.GetUTF8();
      std::string tried;
      target_ = CreateTransferTempFile(given.empty() ? "" : FolderOf(given), &temp_path_, &tried);
      if (target_ == nullptr) {
        const int error = errno;
        return TransferFailure(&run_, QelMsg::QELCM031S, tried.c_str(), error);
      }
    }
    t_->TransferFile.AssignAscii(temp_path_.c_str());
    return 0;
  }

  int Write(const uint8_t* plain, size_t len, uint64_t first_record) {
    size_t from = 0;
    if (first_record == 0) {
      from = std::min(leading_, len);
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len - from, limit_ - written_));
    if (n == 0) {
      return 0;
    }
    if (memory_ != nullptr) {
      std::memcpy(memory_ + written_, plain + from, n);
    } else if (!WriteAll(target_, plain + from, n)) {
      ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
      return TransferFailure(&run_, QelMsg::WriteFileError);
    }
    written_ += n;
    run_.Progress(static_cast<int64_t>(written_), false);
    return 0;
  }

  TransferRun run_;
  TransferFileInfo* t_;
  BlockReceiver receiver_;
  size_t leading_ = 0;
  uint64_t limit_ = 0;
  uint64_t written_ = 0;
  FILE* target_ = nullptr;
  uint8_t* memory_ = nullptr;
  size_t capacity_ = 0;
  std::string temp_path_;
};

}  // namespace

int ReceiveFileCallback(Comm_server_block* block, void* callbackData, BUNDLEREQUEST*) {
  auto* transfer = static_cast<LocalTransferFileInfo*>(callbackData);
  if (block == nullptr || transfer == nullptr) {
    return -1;
  }
  RetrieveCall call(block, transfer);
  return call.Run();
}

int ReceiveFileBlockCallback(Comm_server_block* block, void* callbackData, BUNDLEREQUEST*) {
  auto* transfer = static_cast<TransferFileInfo*>(callbackData);
  if (block == nullptr || transfer == nullptr) {
    return -1;
  }
  RangeCall call(block, transfer);
  return call.Run();
}

bool ReadResumeRecord(const char* localPath, LocalTransferFileInfo* transfer) {
  if (localPath == nullptr || transfer == nullptr || std::strlen(localPath) >= kMaxLocalPath) {
    return true;
  }
  const std::string path = std::string(localPath) + kResumeRecordSuffix;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return true;
  }
  uint8_t record[kResumeRecordSize + 1] = {};
  const int64_t got = ReadUpTo(file, record, sizeof record);
  std::fclose(file);
  bool invalid =
      got != static_cast<int64_t>(kResumeRecordSize) || GetLe32(record) != kResumeRecordMagic;
  const uint64_t records = GetLe64(record + 4);
  struct stat st {};
  // The partial file must hold every block the record claims.
  if (!invalid &&
      (::stat(localPath, &st) != 0 ||
       records > static_cast<uint64_t>(st.st_size) / kTransferBlockSize + 1 ||
       records * kTransferBlockSize > static_cast<uint64_t>(st.st_size) + kTransferBlockSize - 1)) {
    invalid = true;
  }
  tscrypto_hash_ctx* hash = nullptr;
  if (!invalid && tscrypto_hash_restore_state(kResumeHashStateSize, record + 12, &hash) != 0) {
    invalid = true;
  }
  if (!invalid) {
    tscrypto_hash_free(&transfer->pSavedHash);
    transfer->pSavedHash = hash;
    transfer->iHashAlgorithmId = static_cast<int32_t>(hash->alg->alg_id);
    transfer->u64RecordsDone = records;
    std::memcpy(transfer->ChainingValue, record + 12 + kResumeHashStateSize, kTransferVectorSize);
    std::memcpy(transfer->InitialVector, record + 12 + kResumeHashStateSize + 16,
                kTransferVectorSize);
    transfer->bResume = 1;
  }
  OPENSSL_cleanse(record, sizeof record);
  return invalid;
}

namespace {

// The reason of a failed move, as a line after QELCM088E.
void AppendMoveReason(char* errorText, const std::string& why) {
  if (why.empty()) {
    return;
  }
  const size_t used = std::strlen(errorText);
  std::snprintf(errorText + used, kQelErrorTextSize - used, "%s.\n", why.c_str());
}

}  // namespace

int FinishReceivedFile(LocalTransferFileInfo* transfer, char* errorText,
                       const std::function<int(const char* ready_path)>& accept) {
  if (transfer == nullptr) {
    return -1;
  }
  const std::string local = transfer->LocalPath.GetUTF8();
  const std::string received =
      transfer->TransferFile.IsEmpty() ? "" : transfer->TransferFile.GetUTF8();
  if (received.empty() || (transfer->bDecompressAfterwards == 0 && transfer->bKeepResumeData == 0 &&
                           transfer->bPlaceAfterwards == 0)) {
    return 0;
  }
  std::string ready = received;
  // What is read from here on (to inflate, to check, to move) must be the file that was written.
  if (!TransferTempFileIsIntact(received)) {
    QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM088E, 1, ESTALE);
    AppendMoveReason(errorText, SwappedTempReason(received));
    return -1;
  }
  if (transfer->bDecompressAfterwards != 0) {
    std::string inflated;
    // A failure is told as the expansion's result with the system's error (a full disk names
    // the target's folder).
    FILE* out = CreateTransferTempFile(FolderOf(local), &inflated);
    if (out == nullptr) {
      FormatCompressionFailure(errorText, 1, errno, local.c_str(), true);
      return -1;
    }
    int rc = DecompressTransferFilePlain(transfer->TransferFile, out);
    int system_error = errno;
    if (std::fclose(out) != 0 && rc == 0) {
      rc = 1;
      system_error = errno;
    }
    if (rc != 0) {
      WipeTransferFile(inflated);
      FormatCompressionFailure(errorText, rc, system_error, local.c_str(), true);
      return -1;
    }
    ready = inflated;
  }
  if (accept) {
    if (const int refused = accept(ready.c_str()); refused != 0) {
      if (ready != received) {
        WipeTransferFile(ready);
      }
      WipeTransferFile(received);
      WipeTransferFile(received + kResumeRecordSuffix);
      transfer->TransferFile = CNBGI18NString();
      transfer->bPlaceAfterwards = 0;
      transfer->bDecompressAfterwards = 0;
      transfer->bResume = 0;
      transfer->u64RecordsDone = 0;
      return refused;
    }
  }
  if (std::string why; !MoveOverTarget(ready, local, &why)) {
    const int error = errno;
    if (ready != received) {
      WipeTransferFile(ready);
    }
    QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM088E, 1, error);
    AppendMoveReason(errorText, why);
    return -1;
  }
  if (ready != received) {
    WipeTransferFile(received);
  }
  WipeTransferFile(received + kResumeRecordSuffix);
  if (transfer->bPlaceAfterwards != 0) {
    transfer->TransferFile = CNBGI18NString();
    transfer->bPlaceAfterwards = 0;
  }
  transfer->bDecompressAfterwards = 0;
  transfer->bResume = 0;
  transfer->u64RecordsDone = 0;
  return 0;
}

void DiscardReceivedFile(LocalTransferFileInfo* transfer) {
  if (transfer == nullptr || transfer->bPlaceAfterwards == 0) {
    return;
  }
  if (!transfer->TransferFile.IsEmpty()) {
    WipeTransferFile(transfer->TransferFile.GetUTF8());
  }
  transfer->TransferFile = CNBGI18NString();
  transfer->bPlaceAfterwards = 0;
}
