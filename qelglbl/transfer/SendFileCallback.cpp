// The store: SendFileCallback and PrepareResumedStore (qelglbl/transfer/FileTransfer.h).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_rng.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "qelglbl/transfer/FileTransferCipher.h"
#include "qelglbl/transfer/FileTransferSupport.h"
#include "qelglbl/transport/HttpTunnel.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/transport/tcputil.h"

namespace {

constexpr size_t kRunBytes = kTransferReadBlocks * kTransferBlockSize;  // 28800
constexpr size_t kFileNameRoom = sizeof(WireFileHeader{}.szFileName);
constexpr uint32_t kOptionCompressed = 0x04;
// Runs sent whose acknowledgement is not read yet, at most: the vault's acknowledgement still
// paces the store, but the client does not stop at each one, nor when the vault is a moment
// late with one (writing what it received). When the vault answers before the data is through,
// the acknowledgements it sent before are taken first, so that the resume state is where it
// confirmed.
constexpr size_t kAcksInFlight = 4;
// Through an HTTP proxy: the run after the one being answered waits at the proxy, ready to go
// on when that answer is out. A proxy passes the requests of a connection on one at a time, so
// more runs sent ahead gain nothing there and only pile up in its input, which costs it: squid
// moves the bytes it holds for every piece it takes: four runs of 144,000 bytes ahead cost it
// more than twice the CPU of two ahead (0.92 s against 0.41 s for 64 MiB).
constexpr size_t kAcksInFlightThroughProxy = 2;
// A store reads its source in slices of four runs, through a ring of slices: those the digest's
// worker may still read, and the one being filled.
constexpr size_t kSliceBlocks = 4 * kTransferReadBlocks;
constexpr size_t kSliceBytes = kSliceBlocks * kTransferBlockSize;  // 115200
constexpr size_t kRingSlices = 4;
// The records of one send to a vault older than 1.60.
constexpr size_t kOldVaultRecords = 15;

// A byte buffer that is wiped before it is released.
struct WipedBytes {
  explicit WipedBytes(size_t n) : bytes(n, 0) {}
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  uint8_t* data() { return bytes.data(); }
  size_t size() const { return bytes.size(); }
  std::vector<uint8_t> bytes;
};

// Where a store's bytes come from: a memory buffer, a file stream, or a buffer followed by the
// rest of a stream.
class StoreSource {
 public:
  ~StoreSource() {
    if (own_file_ && file_ != nullptr) {
      std::fclose(file_);
    }
  }
  void SetMemory(const uint8_t* bytes, uint64_t len) {
    memory_ = bytes;
    memory_len_ = len;
  }
  // Takes |file| (closed at the end when |own|); its bytes from the current position count.
  // With |paced| the source is read kRunBytes (60 blocks) at a time, and each read of the file
  // waits kPacedReadPauseMs first: a share gets the reads, and the pauses, at the pace of a
  // store that reads one run at a time, however large the slices the store takes.
  bool SetFile(FILE* file, bool own, bool paced = false) {
    file_ = file;
    own_file_ = own;
    paced_ = paced;
    if (own) {
      // Whole slices are read at a time: straight into the slice, in one read each.
      std::setvbuf(file, nullptr, _IONBF, 0);
    }
    const off_t here = ::ftello(file);
    if (here < 0 || ::fseeko(file, 0, SEEK_END) != 0) {
      return false;
    }
    const off_t end = ::ftello(file);
    file_start_ = static_cast<uint64_t>(here);
    file_len_ = end > here ? static_cast<uint64_t>(end - here) : 0;
    return ::fseeko(file, here, SEEK_SET) == 0;
  }
  uint64_t length() const { return memory_len_ + file_len_; }
  uint64_t file_length_from_start() const { return file_start_ + file_len_; }
  bool Skip(uint64_t offset) {
    if (offset > length()) {
      return false;
    }
    memory_pos_ = std::min(offset, memory_len_);
    if (file_ == nullptr) {
      return true;
    }
    const uint64_t in_file = offset - memory_pos_;
    return ::fseeko(file_, static_cast<off_t>(file_start_ + in_file), SEEK_SET) == 0;
  }
  // Exactly |len| bytes, or false.
  bool Read(uint8_t* out, size_t len) {
    if (!paced_) {
      return ReadPiece(out, len);
    }
    for (size_t done = 0; done < len;) {
      const size_t piece = std::min(kRunBytes, len - done);
      if (!ReadPiece(out + done, piece)) {
        return false;
      }
      done += piece;
    }
    return true;
  }

 private:
  bool ReadPiece(uint8_t* out, size_t len) {
    const size_t from_memory =
        static_cast<size_t>(std::min<uint64_t>(len, memory_len_ - memory_pos_));
    if (from_memory > 0) {
      std::memcpy(out, memory_ + memory_pos_, from_memory);
      memory_pos_ += from_memory;
    }
    const size_t rest = len - from_memory;
    if (rest == 0 || file_ == nullptr) {
      return rest == 0;
    }
    if (paced_) {
      TransferReadPacingOfProcess().pause(kPacedReadPauseMs);
    }
    return ReadUpTo(file_, out + from_memory, rest) == static_cast<int64_t>(rest);
  }

  const uint8_t* memory_ = nullptr;
  uint64_t memory_len_ = 0;
  uint64_t memory_pos_ = 0;
  FILE* file_ = nullptr;
  bool own_file_ = false;
  bool paced_ = false;
  uint64_t file_start_ = 0;
  uint64_t file_len_ = 0;
};

FILE* OpenForReading(CNBGI18NString& path) {
  try {
    return path.FOpen("rb");
  } catch (...) {
    return nullptr;
  }
}

// TCP_NODELAY on or off for the data socket; false when the socket refused.
bool SetDataSocketNoDelay(const TransferRun* run, int on) {
  return ::setsockopt(static_cast<int>(run->block->hDataSocket), IPPROTO_TCP, TCP_NODELAY, &on,
                      sizeof on) == 0;
}

// The same as a step of the store: a refusal closes the data socket and fails the transfer.
int SetNoDelay(TransferRun* run, int on) {
  if (SetDataSocketNoDelay(run, on)) {
    return 0;
  }
  const int error = RecordSocketError(errno);
  ClientCloseSocket(kCommDataSocket, &run->ctx, 1);
  return TransferFailure(run, QelMsg::QELCM004S, error);
}

class StoreCall {
 public:
  StoreCall(Comm_server_block* block, LocalTransferFileInfo* transfer)
      : block_(block), t_(transfer) {}

  int Run() {
    PrepareTransferRun(block_, false, &run_);
    if (block_->bTcpNoDelayForFiles != 0 && SetNoDelay(&run_, 1) != 0) {
      return -1;
    }
    int rc = Store();
    if (rc != 0 && TransferCancelled(&run_)) {
      rc = -1;
    }
    if (rc != 0 && block_->bHttpTunnel == 1 && block_->ProxySettings.bUseProxy == 0 &&
        block_->ProxySettings.iLastProxyStatus == kRequestEntityTooLarge) {
      NameTheBodyLimit();
    }
    if (block_->bTcpNoDelayForFiles != 0 && block_->hDataSocket != 0 && SetNoDelay(&run_, 0) != 0 &&
        rc == 0) {
      rc = -1;
    }
    if (pushed_ && block_->hDataSocket != 0) {
      SetDataSocketNoDelay(&run_, 0);
    }
    if (table_ != nullptr) {
      std::fclose(table_);
    }
    return rc;
  }

 private:
  static constexpr int kRequestEntityTooLarge = 413;

  // The web server that stands for the vault refused a run's request as too large: its status,
  // and the size of the largest request a store sends (a run of the most records per send, with
  // the initial vector before the first), which its limit must let through.
  void NameTheBodyLimit() {
    const uint64_t per_send = static_cast<uint64_t>(std::max(1, block_->iRecordsPerSend));
    const uint64_t largest = per_send * (vector_once_ ? kTransferBlockSize : kTransferRecordSize) +
                             (vector_once_ ? block_size_ : 0);
    PROXYSETTINGS& proxy = block_->ProxySettings;
    const std::string header(proxy.szLastProxyFailure);
    QelFormat(proxy.szLastProxyFailure, sizeof proxy.szLastProxyFailure,
              QelMsg::TunnelBodyTooLarge, header.substr(0, header.find("\r\n")).c_str(),
              block_->szVaultAddress, static_cast<unsigned>(ntohs(block_->VaultAddress.sin_port)),
              static_cast<unsigned long long>(largest));
    QelFormat(block_->szErrorText, kQelErrorTextSize, QelMsg::QELCM087E, 1,
              proxy.szLastProxyFailure);
  }

  int Store() {
    int rc = OpenSource();
    if (rc == 0) rc = SetUpKey();
    if (rc == 0) rc = SendHeader();
    if (rc == 0) rc = SendData();
    if (rc == 0) rc = SendTrailer();
    if (rc == 0) rc = SendOffsetTable();
    if (rc == 0) TuneRecordCounts(&run_);
    return rc;
  }

  // A file that is already encrypted goes from its local copy as it is; its compression (the
  // options) only sets the header's flag. The last block is padded with the bytes it was
  // padded with when it was retrieved (TailBlock), so the supplied padding must complete it.
  int OpenPreEncrypted() {
    FILE* file = t_->pStream;
    bool own = false;
    if (file == nullptr) {
      file = OpenForReading(t_->LocalPath);
      own = true;
    }
    if (file == nullptr) {
      return TransferFailure(&run_, QelMsg::QELCM031S, t_->LocalPath.GetUTF8(), errno);
    }
    if (!source_.SetFile(file, own, LocalPathIsPaced())) {
      return TransferFailure(&run_, QelMsg::QELCM039S);
    }
    send_total_ = source_.length();
    records_ = (send_total_ + kTransferBlockSize - 1) / kTransferBlockSize;
    const bool compressed = (t_->uOptions & kOptionCompressed) != 0;
    original_size_ = compressed ? t_->u64LocalFileSize : send_total_;
    const size_t partial = static_cast<size_t>(send_total_ % kTransferBlockSize);
    const size_t needed = partial == 0 ? 0 : kTransferBlockSize - partial;
    if (t_->uTailLength < needed) {
      return TransferFailure(&run_, QelMsg::NotEnoughRandomBytes,
                             static_cast<int>(needed - t_->uTailLength));
    }
    // Uncompressed, the local copy is exactly the file: another length means it was changed.
    if (!compressed && t_->u64LocalFileSize != 0 && t_->u64LocalFileSize != send_total_) {
      return TransferFailure(&run_, QelMsg::QELCM039S);
    }
    // A compressed copy goes with the offset table it was retrieved with, when there is one.
    if (compressed && !run_.old_vault && t_->OffsetTablePath.GetAscii() != nullptr &&
        *t_->OffsetTablePath.GetAscii() != '\0') {
      return OpenOffsetTable();
    }
    return 0;
  }

  // Whether the file reads are paced: by the file system of the local path (a stream given
  // without one is not).
  bool LocalPathIsPaced() {
    if (t_->LocalPath.IsEmpty()) {
      return false;
    }
    return TransferReadsArePaced(t_->LocalPath.GetUTF8());
  }

  int OpenSource() {
    if (t_->bPreEncrypted != 0) {
      return OpenPreEncrypted();
    }
    const bool compressed = (t_->uOptions & kOptionCompressed) != 0;
    if (t_->iKind == kTransferMemory) {
      source_.SetMemory(t_->pMemory, t_->u64MemoryLength);
      original_size_ = t_->u64MemoryLength;
      if (compressed) {
        original_size_ -= original_size_ % kTransferRecordSize;
      }
    } else if (compressed && t_->iKind != kTransferMemoryThenFile) {
      // (A block write's compressed data comes as pending bytes and a stream, below.)
      FILE* file = OpenForReading(t_->CompressedPath);
      if (file == nullptr) {
        return TransferFailure(&run_, QelMsg::QELCM031S, t_->CompressedPath.GetUTF8(), errno);
      }
      if (!source_.SetFile(file, true, LocalPathIsPaced())) {  // the source closes the stream
        return TransferFailure(&run_, QelMsg::QELCM039S);
      }
      original_size_ = t_->u64LocalFileSize;
      if (original_size_ == 0) {
        const int64_t size = t_->LocalPath.GetFileSize();
        original_size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
      }
      if (!run_.old_vault) {
        int rc = OpenOffsetTable();
        if (rc != 0) {
          return rc;
        }
      }
    } else {
      FILE* file = t_->pStream;
      bool own = false;
      if (file == nullptr && t_->iKind == kTransferLocalFile) {
        file = OpenForReading(t_->LocalPath);
        own = true;
      }
      if (file == nullptr) {
        return TransferFailure(&run_, QelMsg::QELCM031S, t_->LocalPath.GetUTF8(), errno);
      }
      if (t_->iKind == kTransferMemoryThenFile) {
        source_.SetMemory(t_->pMemory, t_->u64MemoryLength);
      }
      if (!source_.SetFile(file, own, LocalPathIsPaced())) {
        return TransferFailure(&run_, QelMsg::QELCM039S);
      }
      original_size_ = source_.length();
    }
    send_total_ = source_.length();
    if (t_->iKind == kTransferMemoryThenFile && t_->bKeepTailBlock != 0) {
      tail_len_ = static_cast<size_t>(send_total_ % kTransferBlockSize);
      send_total_ -= tail_len_;
    }
    records_ = (send_total_ + kTransferBlockSize - 1) / kTransferBlockSize;
    return 0;
  }

  int OpenOffsetTable() {
    table_ = OpenForReading(t_->OffsetTablePath);
    uint8_t count[4] = {};
    if (table_ == nullptr || ReadUpTo(table_, count, 4) != 4) {
      return TransferFailure(&run_, QelMsg::QELCM049S, kCommSendFailed);
    }
    table_entries_ = static_cast<uint32_t>(count[0]) | (static_cast<uint32_t>(count[1]) << 8) |
                     (static_cast<uint32_t>(count[2]) << 16) |
                     (static_cast<uint32_t>(count[3]) << 24);
    const int64_t length = t_->OffsetTablePath.GetFileSize();
    if (length < 4 || static_cast<uint64_t>(length - 4) / 16 < table_entries_) {
      return TransferFailure(&run_, QelMsg::ReadOffsetTableError);
    }
    table_bytes_ = static_cast<uint64_t>(length - 4);
    return 0;
  }

  int SetUpKey() {
    tscrypto_rng* rng = GetProtocolRandomGenerator();
    const uint32_t sym = static_cast<uint32_t>(block_->iSymAlgorithmId);
    uint32_t key_len = 0;
    uint32_t block_size = 0;
    int rc = tscrypto_symalg_get_key_size(sym, &key_len);
    if (rc == 0) rc = tscrypto_symalg_get_block_size(sym, &block_size);
    if (rc != 0) {
      return TransferCryptoFailure(&run_, rc, kStepKeySize);
    }
    if (block_size == 0 || block_size > kTransferVectorSize) {
      return TransferCryptoFailure(&run_, TSCRYPTO_E_NOT_SUPPORTED, kStepKeySize);
    }
    block_size_ = block_size;
    if (t_->bResume != 0) {
      // The key of the interrupted upload; mode 4 keeps the session key it was begun with.
      const int mode = t_->iKeyMode == kTransferKeySession ? kTransferKeyExported : t_->iKeyMode;
      rc = key_.FromHeaderField(mode, t_->KeyBlob, t_->WrappingKeyBlob, nullptr, sym,
                                run_.newer_than_2_0);
      if (rc != 0) {
        return TransferCryptoFailure(&run_, rc, kStepResumeKey);
      }
      std::memcpy(key_field_, t_->KeyBlob, sizeof key_field_);
      if (t_->iKeyMode == kTransferKeyWrapped || t_->iKeyMode == kTransferKeyWrappedAlt) {
        uint8_t unused[kTransferKeyBlobSize];
        rc = key_.ToHeaderField(t_->iKeyMode, t_->WrappingKeyBlob,
                                static_cast<uint32_t>(block_->iHashAlgorithmId),
                                run_.newer_than_2_0, unused, key_digest_);
        OPENSSL_cleanse(unused, sizeof unused);
        if (rc != 0) {
          return TransferCryptoFailure(&run_, rc, kStepKeyField);
        }
      }
      rc = t_->pSavedHash == nullptr ? TSCRYPTO_E_BAD_ARGUMENT : digest_.CopyFrom(t_->pSavedHash);
      if (rc != 0) {
        return TransferCryptoFailure(&run_, rc, kStepResumeHash);
      }
      std::memcpy(chain_, t_->ChainingValue, block_size_);
      return 0;
    }
    if (t_->bPreEncrypted != 0) {
      // The file's own key and the chaining value it started from.
      rc = old_key_.FromHeaderField(kTransferKeyExported, t_->KeyBlob, nullptr, nullptr, sym,
                                    run_.newer_than_2_0);
      if (rc != 0) {
        return TransferCryptoFailure(&run_, rc, kStepResumeKey);
      }
      if (old_key_.get()->alg->alg_id == sym) {
        rc = key_.FromHeaderField(kTransferKeyExported, t_->KeyBlob, nullptr, nullptr, sym,
                                  run_.newer_than_2_0);
        if (rc != 0) {
          return TransferCryptoFailure(&run_, rc, kStepResumeKey);
        }
        std::memcpy(key_field_, t_->KeyBlob, sizeof key_field_);
        std::memcpy(chain_, t_->InitialVector, block_size_);
        return 0;
      }
      // Another algorithm than the session's: the blocks are decrypted with the file's key
      // and encrypted again under a new one. Such a store starts over when it is cut.
      uint32_t old_block = 0;
      rc = tscrypto_symalg_get_block_size(old_key_.get()->alg->alg_id, &old_block);
      if (rc != 0 || old_block == 0 || old_block > kTransferVectorSize ||
          kTransferBlockSize % old_block != 0) {
        return TransferCryptoFailure(&run_, rc != 0 ? rc : TSCRYPTO_E_NOT_SUPPORTED, kStepKeySize);
      }
      if ((rc = old_cipher_.Start(old_key_.get(), false, t_->InitialVector)) != 0) {
        return TransferCryptoFailure(&run_, rc, kStepCipherInit);
      }
      reencrypt_ = true;
      save_resume_ = false;
    }
    if (rng == nullptr) {
      return TransferCryptoFailure(&run_, TSCRYPTO_E_BAD_ARGUMENT, kStepRandom);
    }
    tscrypto_rng_add_time_seed(rng);
    WipedBytes bytes(key_len);
    if (t_->iKeyMode == kTransferKeySession) {
      std::memcpy(bytes.data(), block_->SessionKeyMaterial,
                  std::min<size_t>(key_len, kSessionKeyMaterialSize));
    } else if ((rc = tscrypto_rng_generate(rng, key_len, bytes.data())) != 0) {
      return TransferCryptoFailure(&run_, rc, kStepRandom);
    }
    if ((rc = tscrypto_rng_generate(rng, block_size_, chain_)) != 0) {
      return TransferCryptoFailure(&run_, rc, kStepRandom);
    }
    tscrypto_symkey* key = nullptr;
    if ((rc = tscrypto_symkey_create(sym, key_len, bytes.data(), &key)) != 0) {
      return TransferCryptoFailure(&run_, rc, kStepNewKey);
    }
    key_.Reset(key);
    rc = key_.ToHeaderField(t_->iKeyMode, t_->WrappingKeyBlob,
                            static_cast<uint32_t>(block_->iHashAlgorithmId), run_.newer_than_2_0,
                            key_field_, key_digest_);
    if (rc != 0) {
      return TransferCryptoFailure(&run_, rc, kStepKeyField);
    }
    if (t_->bPreEncrypted == 0) {
      std::memcpy(t_->InitialVector, chain_, block_size_);
    }
    return 0;
  }

  uint32_t Flags() const {
    uint32_t flags = 0;
    if ((t_->uOptions & kOptionCompressed) != 0) {
      flags |= kFileFlagCompressed;
    }
    if (t_->bVirusFree != 0) {
      return flags | kFileFlagVirusFree;
    }
    flags |= kFileFlagVectorOnce;
    if (run_.signs) {
      flags |= kFileFlagSigned;
    }
    if (!run_.old_vault) {
      flags |= kFileFlagOffsetTableSent;
    }
    return flags;
  }

  int SendHeader() {
    WireFileHeader header{};
    header.i64DataLength = static_cast<int64_t>(send_total_);
    std::memcpy(header.FileKey, key_field_, sizeof header.FileKey);
    std::memcpy(header.KeyDigest, key_digest_, sizeof header.KeyDigest);
    header.i64LocalFileSize = static_cast<int64_t>(original_size_);
    flags_ = Flags();
    header.iFlags = static_cast<int32_t>(flags_);
    const char* name = TransferHeaderName(t_);
    std::strncpy(header.szFileName, name != nullptr ? name : "", kFileNameRoom - 1);
    header.iSymAlgId = block_->iSymAlgorithmId;
    const uint32_t hash_id = t_->bResume != 0
                                 ? digest_.hash_id()
                                 : static_cast<uint32_t>(GetFileTransferVariant(block_));
    header.iHashAlgId = static_cast<int32_t>(hash_id);
    int rc = 0;
    if (t_->bResume == 0 && (rc = digest_.Init(hash_id)) != 0) {
      OPENSSL_cleanse(&header, sizeof header);
      return TransferFailure(&run_, QelMsg::HashInitFailed);
    }
    if ((rc = cipher_.Start(key_.get(), true, chain_)) != 0) {
      OPENSSL_cleanse(&header, sizeof header);
      return TransferFailure(&run_, QelMsg::QELCM033E, rc);
    }
    vector_once_ = (flags_ & kFileFlagVectorOnce) != 0 && !run_.old_vault;
    // Tunnelled, the vault's answers to the data connection's first request and to the header
    // come first: nothing else (the data follows).
    if (Tunnelling(&run_) && (rc = ReadTunnelAnswer(&run_)) != 0) {
      OPENSSL_cleanse(&header, sizeof header);
      return rc;
    }
    int sent = 0;
    rc = run_.SendData(kWireTypeFileHeader, 0, &header, sizeof header, &sent);
    OPENSSL_cleanse(&header, sizeof header);
    if (rc == 0 && Tunnelling(&run_)) {
      rc = ReadTunnelAnswer(&run_);
    }
    return rc;
  }

  // Keeps what a later call needs to continue after |records| blocks, the last of which left
  // |chain| as the chaining value.
  int SaveResumeState(uint64_t records, const uint8_t* chain) {
    t_->u64RecordsDone = records;
    std::memcpy(t_->KeyBlob, key_field_, sizeof t_->KeyBlob);
    std::memcpy(t_->ChainingValue, chain, block_size_);
    tscrypto_hash_free(&t_->pSavedHash);
    const int rc = digest_.Copy(&t_->pSavedHash);
    if (rc == 0) {
      t_->iHashAlgorithmId = static_cast<int32_t>(digest_.hash_id());
    }
    return rc == 0 ? 0 : TransferCryptoFailure(&run_, rc, kStepSaveState);
  }

  // Sends |len| bytes of the data, once fewer than kAcksInFlight acknowledgements are
  // outstanding.
  int Send(const uint8_t* bytes, size_t len) {
    if (len == 0) {
      return 0;
    }
    if (Tunnelling(&run_)) {
      return SendInRun(bytes, len);
    }
    if (int rc = WaitForAcks(kAcksInFlight - 1); rc != 0) {
      return rc;
    }
    // The acknowledgements already here too: a vault that stopped sent its last ones before it
    // closed, and a send that fails closes the socket.
    while (pending_count_ > 0 && block_->hDataSocket != 0 &&
           WaitSocketReady(block_->hDataSocket, kSocketWaitRead, 0) == 1) {
      if (int rc = WaitForAcks(pending_count_ - 1); rc != 0) {
        return rc;
      }
    }
    int sent = 0;
    const int rc = SendRaw(&block_->hDataSocket, static_cast<int>(len), bytes,
                           block_->szErrorText, &sent, &run_.ctx);
    run_.bytes_moved += len;
    return rc;
  }

  // Tunnelled, each run up to the next acknowledgement point (or the end of the data) is the
  // body of one request, announced before its first bytes; the vault's acknowledgement answers
  // it. The requests follow one another on the connection (HTTP/1.1 pipelining), each answered
  // in turn, with at most kAcksInFlight whose acknowledgement is not read yet, as on the direct
  // road (kAcksInFlightThroughProxy through an HTTP proxy): waiting for each before the next
  // went, the store paid a round trip through the front end (and a proxy) per run. (Over
  // HTTP/1.0, ExpectAck reads each at once.)
  int SendInRun(const uint8_t* bytes, size_t len) {
    if (run_left_ == 0) {
      const PROXYSETTINGS& proxy = block_->ProxySettings;
      const size_t in_flight = proxy.bUseProxy != 0 && proxy.ucProxyType == kProxyTypeHttp
                                   ? kAcksInFlightThroughProxy
                                   : kAcksInFlight;
      if (int rc = WaitForAcks(in_flight - 1); rc != 0) {
        return rc;
      }
      const uint64_t per_send = static_cast<uint64_t>(std::max(1, block_->iRecordsPerSend));
      const uint64_t records = std::min<uint64_t>(per_send, to_send_ - sent_records_);
      const uint64_t wire_record = vector_once_ ? kTransferBlockSize : kTransferRecordSize;
      run_left_ = records * wire_record + (sent_records_ == 0 && vector_once_ ? block_size_ : 0);
      if (const int rc = BeginTunnelRun(&run_, run_left_); rc != 0) {
        return rc;
      }
    }
    if (len > run_left_) {
      EndTunnelRun(&run_);
      return TransferFailure(&run_, QelMsg::QELCM009S, kCommSendFailed, 0);
    }
    int sent = 0;
    const int rc = SendRaw(&block_->hDataSocket, static_cast<int>(len), bytes, block_->szErrorText,
                           &sent, &run_.ctx);
    run_.bytes_moved += len;
    run_left_ -= len;
    if (run_left_ == 0 || rc != 0) {
      EndTunnelRun(&run_);
    }
    return rc;
  }

  // An acknowledgement point: the run is out. Its acknowledgement is read only before a send
  // would leave kAcksInFlight outstanding (WaitForAcks), so that the next blocks are read,
  // encrypted and digested while the vault receives this run and answers. The resume state the
  // acknowledgement will stand for is taken now (by the digest's worker, once the digest covers
  // exactly the blocks sent). Every acknowledgement point sends first, so at most
  // kAcksInFlight are outstanding here.
  int ExpectAck(uint64_t records_now, const uint8_t* chain) {
    PendingAck& p = pending_[(pending_first_ + pending_count_) % kAcksInFlight];
    ++pending_count_;
    if (t_->bKeepResumeData != 0 && save_resume_) {
      p.records = records_now;
      std::memcpy(p.chain, chain, block_size_);
      // The copy is taken by the digest's worker once it has the blocks sent so far.
      p.work = worker_->CopyTo(&p.hash);
      const int rc = worker_->started() ? 0 : worker_->WaitAll();
      if (rc != 0) {
        return TransferCryptoFailure(&run_, rc, kStepSaveState);
      }
    }
    // Over HTTP/1.0 every request has a connection of its own, which the next one replaces:
    // its answer is read before the next goes.
    return Tunnelling(&run_) && block_->bHttp10Only != 0 ? WaitForAcks(0) : 0;
  }

  // Reads acknowledgements, oldest first, until at most |left| are outstanding, and keeps the
  // state each one confirms.
  int WaitForAcks(size_t left) {
    while (pending_count_ > left) {
      int rc = TakeAck();
      if (rc == 0) {
        rc = ReadPendingStatusMessages(&run_);
        if (rc != 0) {
          // The vault answered before the data was through: the acknowledgements it sent
          // before it stopped are here, and the resume state goes as far as they do.
          TakeArrivedAcks();
        }
      }
      if (rc != 0) {
        return rc;
      }
      if (GetProtocolRandomGenerator() != nullptr) {
        tscrypto_rng_add_time_seed(GetProtocolRandomGenerator());
      }
    }
    return 0;
  }

  // Reads the oldest outstanding acknowledgement and keeps the resume state it confirms.
  int TakeAck() {
    PendingAck& p = pending_[pending_first_];
    pending_first_ = (pending_first_ + 1) % kAcksInFlight;
    --pending_count_;
    int rc = ReadTransferAck(&run_);
    if (rc == 0 && t_->bKeepResumeData != 0 && save_resume_ &&
        (rc = worker_->Wait(p.work)) != 0) {
      return TransferCryptoFailure(&run_, rc, kStepSaveState);
    }
    if (rc == 0 && t_->bKeepResumeData != 0 && save_resume_) {
      t_->u64RecordsDone = p.records;
      std::memcpy(t_->KeyBlob, key_field_, sizeof t_->KeyBlob);
      std::memcpy(t_->ChainingValue, p.chain, block_size_);
      tscrypto_hash_free(&t_->pSavedHash);
      t_->pSavedHash = p.hash;
      p.hash = nullptr;
      t_->iHashAlgorithmId = static_cast<int32_t>(digest_.hash_id());
    }
    return rc;
  }

  // The outstanding acknowledgements that are already here, without waiting for more; the
  // error text stays the one of the failure being reported.
  void TakeArrivedAcks() {
    std::string text(block_->szErrorText);
    while (pending_count_ > 0 && block_->hDataSocket != 0 &&
           WaitSocketReady(block_->hDataSocket, kSocketWaitRead, 0) == 1 && TakeAck() == 0) {
    }
    std::snprintf(block_->szErrorText, kQelErrorTextSize, "%s", text.c_str());
  }

  int SendData() {
    // |start| numbers the blocks (resume state, acknowledgements); |skip| is where the source's
    // blocks begin to be sent.
    const uint64_t start = t_->bResume != 0 ? t_->u64RecordsDone : 0;
    const uint64_t skip = t_->bSourceAtResumePoint != 0 ? 0 : start;
    if (skip > records_ || (skip > 0 && !source_.Skip(skip * kTransferBlockSize)) ||
        (skip == 0 && !source_.Skip(0))) {
      ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
      return TransferFailure(&run_, QelMsg::QELCM039S);
    }
    if (t_->bResume == 0 && TransferCancelled(&run_)) {
      return -1;
    }
    run_.StartProgress(static_cast<int64_t>(send_total_ + table_bytes_));
    const size_t per_send = static_cast<size_t>(std::max(1, block_->iRecordsPerSend));
    const size_t per_buffer =
        run_.old_vault ? kOldVaultRecords : static_cast<size_t>(std::max(1, block_->iRecordsCount4));
    // The source is read in slices of several runs through a ring of buffers: the digest of a
    // slice goes on on the worker's thread while the next slices are read, encrypted and sent,
    // and a buffer is used again only once the digest is done with it. Each slice goes out in
    // pieces that end at the acknowledgement points and at the slice's end: with one chaining
    // value the blocks go straight from the slice, else as 508-byte records built beside it.
    WipedBytes plain_ring(kRingSlices * kSliceBytes);
    std::vector<uint8_t> cipher_ring(kRingSlices * kSliceBytes);
    std::vector<uint8_t> records(vector_once_ ? 0 : kSliceBlocks * kTransferRecordSize);
    uint64_t ring_work[kRingSlices] = {};
    static constexpr uint8_t kZeros[kTransferRecordChainRoom] = {};
    tscrypto_rng* rng = GetProtocolRandomGenerator();
    // (After the buffers it reads: it ends before them.)
    DigestWorker worker(&digest_);
    // A file of one slice gains nothing from a second thread; without one the work runs at once.
    if (records_ - skip > kSliceBlocks) {
      worker.Start();
    }
    worker_ = &worker;
    struct Unset {
      DigestWorker** slot;
      ~Unset() { *slot = nullptr; }
    } unset{&worker_};
    sent_records_ = 0;
    to_send_ = records_ - skip;
    run_left_ = 0;
    for (uint64_t r = skip, slice = 0; r < records_; ++slice) {
      const size_t slot = static_cast<size_t>(slice % kRingSlices);
      if (worker.Wait(ring_work[slot]) != 0) {
        return TransferCryptoFailure(&run_, worker.WaitAll(), kStepDigest);
      }
      uint8_t* const plain = plain_ring.data() + slot * kSliceBytes;
      uint8_t* const cipher = cipher_ring.data() + slot * kSliceBytes;
      const size_t blocks = static_cast<size_t>(std::min<uint64_t>(kSliceBlocks, records_ - r));
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(blocks * kTransferBlockSize, send_total_ - r * kTransferBlockSize));
      if (!source_.Read(plain, want)) {
        ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
        return TransferFailure(&run_, QelMsg::ReadFileError);
      }
      const size_t padded = blocks * kTransferBlockSize;
      if (want < padded && t_->bPreEncrypted != 0) {
        // Checked when the source was opened: the tail holds at least what is missing.
        std::memcpy(plain + want, t_->TailBlock, padded - want);
      } else if (want < padded) {
        if (t_->bVirusFree != 0 || rng == nullptr) {
          std::memset(plain + want, 0, padded - want);
        } else if (int rc = tscrypto_rng_generate(rng, padded - want, plain + want);
                   rc != 0) {
          return TransferCryptoFailure(&run_, rc, kStepRandom);
        }
      }
      uint8_t chain_before[kTransferVectorSize];
      int rc = 0;
      if (t_->bPreEncrypted != 0 && !reencrypt_) {
        // Already encrypted: the blocks go as they are, chained from the one before.
        std::memcpy(chain_before, chain_, block_size_);
        std::memcpy(cipher, plain, padded);
        std::memcpy(chain_, cipher + padded - block_size_, block_size_);
      } else {
        if (reencrypt_) {
          rc = old_cipher_.Run(plain, padded, cipher);
          if (rc == 0) std::memcpy(plain, cipher, padded);
        }
        if (rc == 0) rc = cipher_.GetChain(chain_before);
        if (rc == 0) rc = cipher_.Run(plain, padded, cipher);
      }
      if (rc != 0) {
        ClientCloseSocket(kCommDataSocket, &run_.ctx, 1);
        return TransferFailure(&run_, QelMsg::EncryptionFailed);
      }
      // A copy of the digest kept at an acknowledgement must cover exactly the blocks sent: the
      // slice is then digested piece by piece; else in one piece (one hand-over to the worker).
      const bool copies = t_->bKeepResumeData != 0 && save_resume_;
      auto digest_blocks = [&](size_t i, size_t n) {
        const uint8_t* first = cipher + i * kTransferBlockSize;
        ring_work[slot] =
            PlainDigest()
                ? worker.AddBytes(plain + i * kTransferBlockSize, n * kTransferBlockSize)
                : worker.AddRecords(i == 0 ? chain_before : first - block_size_, first, n,
                                    block_size_);
        return worker.started() ? 0 : worker.WaitAll();
      };
      if (!copies && (rc = digest_blocks(0, blocks)) != 0) {
        return TransferCryptoFailure(&run_, rc, kStepDigest);
      }
      for (size_t i = 0; i < blocks;) {
        // Up to the next acknowledgement point, the slice's end, or the records one send
        // holds (iRecordsCount4, for which the socket's send buffer is sized).
        const size_t n = static_cast<size_t>(std::min<uint64_t>(
            std::min<uint64_t>(blocks - i, per_send - sent_records_ % per_send), per_buffer));
        const uint8_t* first = cipher + i * kTransferBlockSize;
        const uint8_t* chain = i == 0 ? chain_before : first - block_size_;
        if (copies && (rc = digest_blocks(i, n)) != 0) {
          return TransferCryptoFailure(&run_, rc, kStepDigest);
        }
        if (vector_once_) {
          if (sent_records_ == 0 && (rc = Send(chain, block_size_)) != 0) {
            return rc;
          }
          rc = Send(first, n * kTransferBlockSize);
        } else {
          uint8_t* out = records.data();
          for (size_t k = 0; k < n; ++k) {
            const uint8_t* block = first + k * kTransferBlockSize;
            std::memcpy(out, k == 0 ? chain : block - block_size_, block_size_);
            std::memcpy(out + block_size_, block, kTransferBlockSize);
            std::memcpy(out + block_size_ + kTransferBlockSize, kZeros,
                        kTransferRecordChainRoom - block_size_);
            out += kTransferRecordSize;
          }
          rc = Send(records.data(), n * kTransferRecordSize);
        }
        if (rc != 0) {
          return rc;
        }
        i += n;
        sent_records_ += n;
        if (sent_records_ % per_send == 0 &&
            (rc = ExpectAck(start + sent_records_,
                            cipher + i * kTransferBlockSize - block_size_)) != 0) {
          return rc;
        }
      }
      r += blocks;
      run_.Progress(static_cast<int64_t>(std::min<uint64_t>(r * kTransferBlockSize, send_total_)),
                    false);
      if (TransferCancelled(&run_)) {
        return -1;
      }
    }
    // The data is out, and what follows (the trailer, the offset table) the vault answers: the
    // socket must not hold the last blocks back until the vault acknowledges the segment before
    // them, which a vault that waits for the rest of the file does only after its delayed
    // acknowledgement (40 ms here, 200 ms on Windows), at the end of every store.
    if (block_->bTcpNoDelayForFiles == 0 && block_->hDataSocket != 0) {
      // A refusal changes nothing but the timing: the bytes go as before, only later.
      pushed_ = SetDataSocketNoDelay(&run_, 1);
    }
    if (int rc = WaitForAcks(0); rc != 0) {
      return rc;
    }
    if (int rc = worker.WaitAll(); rc != 0) {
      return TransferCryptoFailure(&run_, rc, kStepDigest);
    }
    if (Tunnelling(&run_)) {
      // A last run that ends before an acknowledgement point is answered with 4 bytes; after a
      // last acknowledgement nothing is owed (an older vault is told the data ended).
      const uint64_t per_send = static_cast<uint64_t>(std::max(1, block_->iRecordsPerSend));
      int rc = 0;
      if (sent_records_ % per_send != 0) {
        rc = ReadTunnelAnswer(&run_);
      } else if (run_.old_vault) {
        rc = SendTunnelMarker(&run_, kMarkerEndOfFile);
      }
      if (rc != 0) {
        return rc;
      }
    }
    if (run_.old_vault) {
      // A vault older than 1.60 acknowledges the end of the data once more.
      if (int rc = ReadTransferAck(&run_); rc != 0) {
        return rc;
      }
    }
    if (tail_len_ > 0) {
      if (!source_.Read(t_->TailBlock, tail_len_)) {
        return TransferFailure(&run_, QelMsg::ReadFileError);
      }
      t_->uTailLength = static_cast<uint32_t>(tail_len_);
    }
    // The resume state stays at the last acknowledgement: the blocks after it may not have
    // reached the vault. A caller that asks for the trailer continues from the end.
    if (t_->pTrailer != nullptr) {
      uint8_t chain[kTransferVectorSize] = {};
      int rc = 0;
      if (t_->bPreEncrypted != 0 && !reencrypt_) {
        std::memcpy(chain, chain_, block_size_);
      } else {
        rc = cipher_.GetChain(chain);
      }
      if (rc != 0) {
        return TransferCryptoFailure(&run_, rc, kStepChain);
      }
      return SaveResumeState(start + sent_records_, chain);
    }
    return 0;
  }

  int SendTrailer() {
    uint8_t digest[kTransferDigestSize];
    size_t digest_len = 0;
    int rc = digest_.Final(digest, &digest_len);
    if (rc != 0) {
      return TransferCryptoFailure(&run_, rc, kStepDigest);
    }
    if (!run_.signs) {
      return 0;
    }
    WireFileTrailer trailer{};
    std::memcpy(trailer.FileDigest, digest, sizeof digest);
    rc = MakeFileSignature(digest, static_cast<uint32_t>(trailer_hash_id()), key_.get(),
                           trailer.FileSignature);
    if (rc != 0) {
      return TransferFailure(&run_, QelMsg::CannotCreateFileSignature, rc);
    }
    tscrypto_rng* rng = GetProtocolRandomGenerator();
    if (rng == nullptr ||
        (rc = tscrypto_rng_generate(rng, sizeof trailer.KeyMaterial, trailer.KeyMaterial)) != 0) {
      return TransferCryptoFailure(&run_, rc == 0 ? TSCRYPTO_E_BAD_ARGUMENT : rc, kStepRandom);
    }
    const bool table = (flags_ & kFileFlagOffsetTableSent) != 0 && table_ != nullptr;
    trailer.iOffsetEntries = table ? static_cast<int32_t>(table_entries_) : 0;
    int sent = 0;
    rc = run_.SendData(kWireTypeFileTrailer, 0, &trailer, sizeof trailer, &sent);
    if (rc != 0) {
      return rc;
    }
    uint8_t confirmation[kTransferKeyMaterialSize] = {};
    int received = 0;
    rc = ReceiveSealed(block_->hDataSocket, sizeof confirmation, block_->pSeal, kQelErrorTextSize,
                       confirmation, block_->szErrorText, &received, &run_.ctx);
    if (rc != 0) {
      return rc;
    }
    if (CRYPTO_memcmp(confirmation, trailer.KeyMaterial, sizeof confirmation) != 0) {
      return TransferFailure(&run_, QelMsg::WrongFileSignatureReceived);
    }
    if (t_->pTrailer != nullptr) {
      t_->pTrailer->Trailer = trailer;
      t_->pTrailer->iOffsetEntries = trailer.iOffsetEntries;
    }
    return 0;
  }

  int trailer_hash_id() const { return static_cast<int>(digest_.hash_id()); }

  // Whether the digest covers the plain blocks (their 480 bytes each) instead of the records:
  // in key mode 4, and for a "VirusFree" store from memory.
  bool PlainDigest() const {
    return t_->iKeyMode == kTransferKeySession ||
           (t_->bVirusFree != 0 && t_->iKind == kTransferMemory);
  }

  int SendOffsetTable() {
    if ((flags_ & kFileFlagOffsetTableSent) == 0 || table_ == nullptr || table_entries_ == 0) {
      return 0;
    }
    const size_t per_chunk =
        static_cast<size_t>(std::max(1, block_->iRecordsPerSend)) * kOffsetEntriesPerRecord;
    std::vector<uint8_t> chunk(sizeof(WireOffsetTableChunkHead) +
                               per_chunk * sizeof(WireOffsetPair));
    uint32_t left = table_entries_;
    int64_t index = 0;
    uint64_t done = send_total_;
    while (left > 0) {
      const size_t count = std::min<size_t>(left, per_chunk);
      const size_t bytes = count * sizeof(WireOffsetPair);
      const int64_t got = ReadUpTo(table_, chunk.data() + sizeof(WireOffsetTableChunkHead), bytes);
      if (got <= 0 || static_cast<size_t>(got) != bytes) {
        return TransferFailure(&run_, QelMsg::ReadOffsetTableError);
      }
      WireOffsetTableChunkHead head{index};
      std::memcpy(chunk.data(), &head, sizeof head);
      int sent = 0;
      int rc = run_.SendData(kWireTypeOffsetTableChunk, static_cast<int>(count), chunk.data(),
                             sizeof head + bytes, &sent);
      if (rc == 0) rc = ReadTransferAck(&run_);
      if (rc == 0 && Tunnelling(&run_) && block_->hControlSocket != 0) {
        PeekSocketInput(block_->hControlSocket, 0);
      }
      // After the last chunk's acknowledgement the vault may already have answered on the
      // control socket: that answer is the call's reply, not a status message.
      if (rc == 0 && left > count) rc = ReadPendingStatusMessages(&run_);
      if (rc != 0) {
        return rc;
      }
      if (GetProtocolRandomGenerator() != nullptr) {
        tscrypto_rng_add_time_seed(GetProtocolRandomGenerator());
      }
      left -= static_cast<uint32_t>(count);
      ++index;
      done += bytes;
      run_.Progress(static_cast<int64_t>(done), left == 0);
    }
    return 0;
  }

  Comm_server_block* block_;
  LocalTransferFileInfo* t_;
  TransferRun run_;
  StoreSource source_;
  FILE* table_ = nullptr;
  uint32_t table_entries_ = 0;
  uint64_t table_bytes_ = 0;
  uint64_t original_size_ = 0;
  uint64_t send_total_ = 0;
  uint64_t records_ = 0;
  size_t tail_len_ = 0;
  size_t block_size_ = 0;
  uint32_t flags_ = 0;
  bool vector_once_ = true;
  bool pushed_ = false;  // TCP_NODELAY turned on for the end of the data, off again in Run
  TransferKey key_;
  ChainedBlockCipher cipher_;
  // A file already encrypted under another algorithm than the session's: decrypted with its
  // own key before it is encrypted again.
  TransferKey old_key_;
  ChainedBlockCipher old_cipher_;
  bool reencrypt_ = false;
  bool save_resume_ = true;
  TransferDigest digest_;
  uint8_t key_field_[kTransferKeyBlobSize] = {};
  uint8_t key_digest_[kTransferDigestSize] = {};
  uint8_t chain_[kTransferVectorSize] = {};
  // The acknowledgements still to be read, oldest first, and the resume state each confirms.
  struct PendingAck {
    uint64_t records = 0;
    uint8_t chain[kTransferVectorSize] = {};
    tscrypto_hash_ctx* hash = nullptr;
    uint64_t work = 0;  // the digest worker's copy into |hash|
  };
  PendingAck pending_[kAcksInFlight];
  // The digest's worker while the data goes (SendData).
  DigestWorker* worker_ = nullptr;
  size_t pending_first_ = 0;
  size_t pending_count_ = 0;
  // The data's blocks of this call, those sent, and (tunnelled) the bytes of the announced run
  // still to go.
  uint64_t to_send_ = 0;
  uint64_t sent_records_ = 0;
  uint64_t run_left_ = 0;

 public:
  ~StoreCall() {
    for (PendingAck& p : pending_) {
      tscrypto_hash_free(&p.hash);
      OPENSSL_cleanse(p.chain, sizeof p.chain);
    }
    OPENSSL_cleanse(key_field_, sizeof key_field_);
    OPENSSL_cleanse(chain_, sizeof chain_);
  }
};

}  // namespace

int SendFileCallback(Comm_server_block* block, void* callbackData, BUNDLEREQUEST*) {
  auto* transfer = static_cast<LocalTransferFileInfo*>(callbackData);
  if (block == nullptr || transfer == nullptr) {
    return -1;
  }
  StoreCall call(block, transfer);
  return call.Run();
}

int PrepareResumedStore(const char* path, const StoreResumeDetails& details, int measureFile,
                        LocalTransferFileInfo* transfer, const BINVERSIONINFO* vaultVersion,
                        uint32_t symmetricAlgorithm, char* errorText) {
  auto invalid = [&]() {
    QelFormat(errorText, kQelErrorTextSize, QelMsg::QELPE279E);
    return 1;
  };
  auto crypto = [&](int code, int step, int result) {
    QelFormat(errorText, kQelErrorTextSize, QelMsg::QELCM027S, code, step);
    return result;
  };
  if (path == nullptr || transfer == nullptr || details.pKeyBlob == nullptr ||
      details.pInitialVector == nullptr) {
    return invalid();
  }
  // Only the same upload may be continued: an interrupted store of another file (even one of
  // the same size) would give a file whose first part is someone else's.
  const char* name = TransferHeaderName(transfer);
  if (details.pszFileName == nullptr || name == nullptr ||
      std::strcmp(details.pszFileName, name) != 0) {
    return invalid();
  }
  CNBGI18NString source;
  source.AssignAscii(path);
  const int64_t length = source.GetFileSize();
  const uint64_t local_size = transfer->u64LocalFileSize != 0
                                  ? transfer->u64LocalFileSize
                                  : (length > 0 ? static_cast<uint64_t>(length) : 0);
  if (length < 0 || details.u64FileSize != local_size) {
    return invalid();
  }
  // Only whole blocks of the local data can be replayed (a short file fails the read below).
  if (details.u64RecordsDone > static_cast<uint64_t>(length) / kTransferBlockSize) {
    return invalid();
  }
  const uint64_t replay = details.u64RecordsDone * kTransferBlockSize;
  const BINVERSIONINFO k2_00 = {2, 0, 0xFFFF, 0xFFFF};
  const bool newer_than_2_0 =
      vaultVersion != nullptr && BinVersionCompare(*vaultVersion, k2_00) > 0;
  TransferKey key;
  const int mode =
      transfer->iKeyMode == kTransferKeySession ? kTransferKeyExported : transfer->iKeyMode;
  int rc = key.FromHeaderField(mode, details.pKeyBlob, transfer->WrappingKeyBlob, nullptr,
                               symmetricAlgorithm, newer_than_2_0);
  if (rc != 0) {
    return crypto(rc, kStepResumeKey, -1);
  }
  TransferDigest digest;
  if ((rc = digest.Init(static_cast<uint32_t>(details.iHashAlgorithmId))) != 0) {
    return crypto(rc, kStepHashInit, 1);
  }
  ChainedBlockCipher cipher;
  if ((rc = cipher.Start(key.get(), true, details.pInitialVector)) != 0) {
    return crypto(rc, kStepCipherInit, 1);
  }
  const size_t block_size = cipher.block_size();
  FILE* file = source.FOpen("rb");
  if (file == nullptr) {
    return invalid();
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, &std::fclose);
  const int64_t total = measureFile != 0 ? length : static_cast<int64_t>(replay);
  WipedBytes plain(kRunBytes);
  std::vector<uint8_t> out(kRunBytes);
  // A file already encrypted is replayed as it is: only the digest and the chain go on.
  const bool as_is = transfer->bPreEncrypted != 0;
  uint8_t running[kTransferVectorSize] = {};
  std::memcpy(running, details.pInitialVector, block_size);
  uint64_t done_records = 0;
  int last_percent = -1;
  while (done_records < details.u64RecordsDone) {
    const size_t blocks = static_cast<size_t>(
        std::min<uint64_t>(kTransferReadBlocks, details.u64RecordsDone - done_records));
    const size_t want = blocks * kTransferBlockSize;
    if (ReadUpTo(file, plain.data(), want) != static_cast<int64_t>(want)) {
      return invalid();
    }
    uint8_t chain_before[kTransferVectorSize];
    if (as_is) {
      std::memcpy(chain_before, running, block_size);
      std::memcpy(out.data(), plain.data(), want);
      std::memcpy(running, out.data() + want - block_size, block_size);
    } else if (cipher.GetChain(chain_before) != 0 ||
               cipher.Run(plain.data(), want, out.data()) != 0) {
      return invalid();
    }
    rc = transfer->iKeyMode == kTransferKeySession
             ? digest.AddBytes(plain.data(), want)
             : digest.AddRecords(chain_before, out.data(), blocks, block_size);
    if (rc != 0) {
      return crypto(rc, kStepDigest, 1);
    }
    done_records += blocks;
    const int percent =
        total > 0 ? static_cast<int>(std::min<int64_t>(
                        100, static_cast<int64_t>(done_records * kTransferBlockSize) * 100 / total))
                  : 100;
    if (percent != last_percent) {
      last_percent = percent;
      if (UIFileProgress(percent) == 2) {
        QelFormat(errorText, kQelErrorTextSize, QelMsg::CanceledByUser);
        return 2;
      }
    }
  }
  uint8_t chain[kTransferVectorSize] = {};
  if (as_is) {
    std::memcpy(chain, running, block_size);
  } else if ((rc = cipher.GetChain(chain)) != 0) {
    return crypto(rc, kStepChain, 1);
  }
  // The vault's digest state and chaining value prove that it holds these very blocks.
  if (details.pSavedHashState != nullptr) {
    std::vector<uint8_t> mine(kResumeHashStateSize, 0);
    if (details.uSavedHashStateLength == 0 || details.uSavedHashStateLength > mine.size() ||
        digest.Save(mine.data(), mine.size()) != 0 ||
        CRYPTO_memcmp(mine.data(), details.pSavedHashState, details.uSavedHashStateLength) != 0) {
      return invalid();
    }
  }
  if (details.pLastVector != nullptr &&
      CRYPTO_memcmp(chain, details.pLastVector, block_size) != 0) {
    return invalid();
  }
  tscrypto_hash_free(&transfer->pSavedHash);
  if ((rc = digest.Copy(&transfer->pSavedHash)) != 0) {
    return crypto(rc, kStepSaveState, 1);
  }
  transfer->iHashAlgorithmId = details.iHashAlgorithmId;
  std::memcpy(transfer->ChainingValue, chain, block_size);
  std::memcpy(transfer->InitialVector, details.pInitialVector, block_size);
  std::memcpy(transfer->KeyBlob, details.pKeyBlob, kTransferKeyBlobSize);
  transfer->u64RecordsDone = details.u64RecordsDone;
  transfer->bResume = 1;
  OPENSSL_cleanse(chain, sizeof chain);
  return 0;
}
