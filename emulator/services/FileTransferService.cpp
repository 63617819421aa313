// The vault's side of file store and retrieve: "PutFile" (a new version, or the upload in
// progress continued), "GetFile" (whole, or from a resume point), "GetFileBlockServ" (a byte
// range) and "GetTransferFileDetailsServ" (where an interrupted store stands). The data moves
// on the data connection; the vault checks the digest and, where it can know the file key, the
// signature of what it receives, as a vault would, and keeps the blocks encrypted as they came.
// README.md beside this file tells the choices made where the client leaves the vault open.
#include <openssl/crypto.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_rng.h"
#include "crypto/tscrypto_symkey.h"
#include "emulator/process/AuditTrail.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/CompressedContentCheck.h"
#include "emulator/frame/EmuMessages.h"
#include "emulator/process/FileContentStore.h"
#include "emulator/services/FileHandleService.h"
#include "emulator/services/FileTransferWire.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "emulator/services/ReplicationJournal.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "qelglbl/transfer/FileTransferCipher.h"
#include "qelglbl/transfer/FileTransferRecord.h"

namespace emufile {

constexpr BINVERSIONINFO k1_60 = {1, 60, 0xFFFF, 0xFFFF};
constexpr BINVERSIONINFO k2_00 = {2, 0, 0xFFFF, 0xFFFF};
constexpr BINVERSIONINFO k9_70 = {9, 70, 0xFFFF, 0xFFFF};
constexpr int kTransferDetailsRecord = 48;
constexpr int kDirectReadRecord = 49;
// Options of a direct-read block: compressed data; records without a chaining value of their own.
constexpr int32_t kDirectReadCompressed = 0x01;
constexpr int32_t kDirectReadNoOwnVector = 0x04;
constexpr int kSeekWriteRecord = 51;

std::optional<uint64_t> Number(const ServiceRequest& request, const char* keyword) {
  const std::optional<std::string_view> value = request.Value(keyword);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9' || n > UINT64_MAX / 10) {
      return std::nullopt;
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The request's file: SafeName, and FileName as "folder\name".
bool ReadFileKey(const ServiceRequest& request, StoredFileKey* out) {
  const std::optional<std::string_view> safe = request.Value("SafeName");
  const std::optional<std::string_view> name = request.Value("FileName");
  if (!safe || !name || safe->empty()) {
    return false;
  }
  const size_t slash = name->rfind('\\');
  out->safe = std::string(*safe);
  out->folder = slash == std::string_view::npos ? "Root" : std::string(name->substr(0, slash));
  out->file = std::string(slash == std::string_view::npos ? *name : name->substr(slash + 1));
  return !out->file.empty();
}

bool StartContext(const ServiceCall& call, ServiceResult& result, TransferContext* c) {
  if (!ReadFileKey(call.request, &c->key)) {
    SetEntryError(&result.reply, kEmuMalformedRequest, "no SafeName or FileName");
    return false;
  }
  if (BinVersionCompare(call.version, k1_60) < 0) {
    SetEntryError(&result.reply, kEmuRangeRefused, "file transfers need a vault from 1.60 on");
    return false;
  }
  c->session = call.session;
  c->version = call.version;
  c->emulator = call.emulator;
  c->faults = call.emulator->faults();
  const uint64_t per_send = Number(call.request, "RecordsPerSend").value_or(0) & 0xFFFF;
  c->per_send = per_send > 0 ? static_cast<size_t>(per_send) : kDefaultRecordsPerSend;
  c->resume_from = Number(call.request, "ResumeFromRecord").value_or(0);
  c->want_table = call.request.Value("GetOffstTable").value_or("N") == "Y";
  c->object_type = static_cast<int64_t>(Number(call.request, "ObjectType").value_or(0) & 0xFFFF);
  c->outcome = std::make_shared<DataPhaseOutcome>();
  result.outcome = c->outcome;
  return true;
}

// ---- sealed messages on the data connection ----

bool Pack(int type, const BINVERSIONINFO& version, std::span<const uint8_t> flat, uint32_t count,
          std::vector<uint8_t>* out) {
  const WireMessageDescriptor* d = nullptr;
  size_t read = 0, wire_len = 0, written = 0;
  if (FindWireMessageDescriptor(type, &version, &d) != kWireOk ||
      GetWireMessagePackSizes(d, flat, count, &read, &wire_len) != kWireOk) {
    return false;
  }
  out->assign(wire_len, 0);
  return PackWireMessage(d, flat, count, *out, &read, &written) == kWireOk;
}

bool SendSealed(EmuStream& data, const TransferContext& c, int type, std::span<const uint8_t> flat,
                uint32_t count) {
  std::vector<uint8_t> wire, sealed;
  const bool ok = Pack(type, c.version, flat, count, &wire) && c.seal()->Seal(wire, sealed) == 0 &&
                  data.WriteAll(sealed);
  OPENSSL_cleanse(wire.data(), wire.size());
  return ok;
}

bool ReadSealedBytes(EmuStream& data, const TransferContext& c, size_t plain_len,
                     std::vector<uint8_t>* out) {
  std::vector<uint8_t> sealed(c.seal()->GetSealedSize(plain_len));
  return data.ReadExact(sealed.data(), sealed.size()) && c.seal()->Unseal(sealed, *out) == 0 &&
         out->size() == plain_len;
}

bool ReceiveSealed(EmuStream& data, const TransferContext& c, int type, std::span<uint8_t> flat,
                   uint32_t count) {
  const WireMessageDescriptor* d = nullptr;
  size_t wire_len = 0, flat_len = 0, used = 0, written = 0;
  if (FindWireMessageDescriptor(type, &c.version, &d) != kWireOk ||
      GetWireMessageUnpackSizes(d, {}, count, &wire_len, &flat_len) != kWireOk) {
    return false;
  }
  std::vector<uint8_t> wire;
  const bool ok = ReadSealedBytes(data, c, wire_len, &wire) &&
                  UnpackWireMessage(d, wire, count, flat, &used, &written) == kWireOk;
  OPENSSL_cleanse(wire.data(), wire.size());
  return ok;
}

bool SendAck(EmuStream& data) {
  uint8_t ack[kTransferAckSize];
  std::memset(ack, kTransferAckByte, sizeof ack);
  return data.WriteAll(ack, sizeof ack);
}

bool ReadAck(EmuStream& data) {
  uint8_t ack[kTransferAckSize] = {};
  if (!data.ReadExact(ack, sizeof ack)) {
    return false;
  }
  return std::all_of(ack, ack + sizeof ack, [](uint8_t b) { return b == kTransferAckByte; });
}

size_t BlockSizeOf(int32_t sym_id) {
  uint32_t n = 0;
  return sym_id > 0 && tscrypto_symalg_get_block_size(static_cast<uint32_t>(sym_id), &n) == 0 &&
                 n > 0 && n <= kTransferVectorSize && kTransferBlockSize % n == 0
             ? n
             : 0;
}

bool DigestKnown(int32_t hash_id) {
  uint32_t n = 0;
  return hash_id > 0 && tscrypto_hashalg_get_size(static_cast<uint32_t>(hash_id), &n) == 0 &&
         n <= kTransferDigestSize;
}

// The file key as far as the vault can know it: an exported blob in the key field; in key
// mode 4 the session's own key (the seal's key), whose digest covers the plain blocks. A
// wrapped key (its digest beside it) stays unknown to the vault.
struct VaultKeyView {
  TransferKey key;
  bool known = false;
  bool session_key = false;
};

void LearnKey(const TransferContext& c, const WireFileHeader& h, VaultKeyView* out) {
  const bool wrapped =
      std::any_of(h.KeyDigest, h.KeyDigest + sizeof h.KeyDigest, [](uint8_t b) { return b != 0; });
  if (wrapped) {
    return;
  }
  const bool newer = BinVersionCompare(c.version, k2_00) > 0;
  if (out->key.FromHeaderField(kTransferKeyExported, h.FileKey, nullptr, nullptr,
                               static_cast<uint32_t>(h.iSymAlgId), newer) != 0) {
    return;
  }
  out->known = true;
  tscrypto_symkey* seal_key = nullptr;
  if (c.seal()->GetKey(&seal_key) == 0 && seal_key != nullptr) {
    out->session_key = seal_key->key_len == out->key.get()->key_len &&
                       CRYPTO_memcmp(seal_key->key, out->key.get()->key, seal_key->key_len) == 0;
    tscrypto_symkey_free(&seal_key);
  }
}

// ---- PutFile ----

constexpr char kNotItsCompressedData[] = "the compressed data does not inflate to the file's size";

// The first |records| blocks of the upload in progress at |path|, through |check|.
bool ReplayUploadedBlocks(const std::string& path, uint64_t records, uint64_t data_len,
                          CompressedContentCheck& check) {
  if (records == 0) {
    return true;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) {
    return false;
  }
  std::vector<uint8_t> run(kTransferReadBlocks * kTransferBlockSize);
  for (uint64_t r = 0; r < records;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kTransferReadBlocks, records - r));
    if (std::fread(run.data(), 1, n * kTransferBlockSize, in.get()) != n * kTransferBlockSize ||
        !check.Add(run.data(), n,
                   std::min<uint64_t>(n * kTransferBlockSize, data_len - r * kTransferBlockSize))) {
      return false;
    }
    r += n;
  }
  return true;
}

void CatalogueStoredVersion(const TransferContext& c, uint32_t version, uint64_t size);

// Keeps the upload at |path| as a vault that encrypts only the first four blocks of a file:
// the blocks from the fifth on are decrypted in place with |key|, and the digest and signature
// are made again over the blocks as they will travel (each record's chaining part the last
// bytes of the block before it, as kept); the flags get 0x10.
bool KeepFirstBlocksOnly(const std::string& path, const tscrypto_symkey* key,
                         StoredFileMeta* meta) {
  constexpr uint64_t kEncrypted = 4;
  const size_t b = meta->vector_len;
  const uint64_t records = (meta->data_length + kTransferBlockSize - 1) / kTransferBlockSize;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r+b"), &std::fclose);
  ChainedBlockCipher cipher;
  TransferDigest digest;
  if (!file || cipher.Start(key, false, meta->initial_vector) != 0 ||
      digest.Init(static_cast<uint32_t>(meta->hash_id)) != 0) {
    return false;
  }
  std::vector<uint8_t> stored(kTransferReadBlocks * kTransferBlockSize);
  std::vector<uint8_t> plain(stored.size());
  uint8_t chain[kTransferVectorSize] = {};
  std::memcpy(chain, meta->initial_vector, b);
  bool ok = true;
  for (uint64_t r = 0; ok && r < records;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kTransferReadBlocks, records - r));
    const size_t len = n * kTransferBlockSize;
    ok = ::fseeko(file.get(), static_cast<off_t>(r * kTransferBlockSize), SEEK_SET) == 0 &&
         std::fread(stored.data(), 1, len, file.get()) == len &&
         cipher.Run(stored.data(), len, plain.data()) == 0;
    for (size_t i = 0; ok && i < n; ++i) {
      if (r + i >= kEncrypted) {
        std::memcpy(stored.data() + i * kTransferBlockSize, plain.data() + i * kTransferBlockSize,
                    kTransferBlockSize);
      }
    }
    ok = ok && digest.AddRecords(chain, stored.data(), n, b) == 0 &&
         ::fseeko(file.get(), static_cast<off_t>(r * kTransferBlockSize), SEEK_SET) == 0 &&
         std::fwrite(stored.data(), 1, len, file.get()) == len;
    std::memcpy(chain, stored.data() + len - b, b);
    r += n;
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  size_t digest_len = 0;
  ok = ok && std::fflush(file.get()) == 0 && digest.Final(meta->digest, &digest_len) == 0 &&
       MakeFileSignature(meta->digest, static_cast<uint32_t>(meta->hash_id), key,
                         meta->signature) == 0;
  if (ok) {
    meta->flags |= kFileFlagFirstBlocksOnly;
  }
  return ok;
}

bool StorePhase(EmuStream& data, const TransferContext& c) {
  WireFileHeader h{};
  if (!ReceiveSealed(data, c, kWireTypeFileHeader, WireAsBytes(h))) {
    return false;
  }
  const size_t b = BlockSizeOf(h.iSymAlgId);
  if (h.i64DataLength < 0 || b == 0 || !DigestKnown(h.iHashAlgId)) {
    return c.Fail(kEmuFileCorrupted, "the file header is malformed");
  }
  const uint64_t data_len = static_cast<uint64_t>(h.i64DataLength);
  const uint64_t records = (data_len + kTransferBlockSize - 1) / kTransferBlockSize;
  const uint32_t flags = static_cast<uint32_t>(h.iFlags);
  FileContentStore& files = c.emulator->files();
  StoredFileMeta meta;
  TransferDigest digest;
  uint8_t chain[kTransferVectorSize] = {};
  const uint64_t start = c.resume ? c.resume_from : 0;
  if (c.resume) {
    // Continued only where it stopped, and only the same upload.
    if (!files.LoadUploadState(c.key, &meta)) {
      return c.Fail(kEmuResumeRefused, "no store of this file is in progress");
    }
    if (meta.records_done != start || meta.data_length != data_len ||
        meta.local_size != static_cast<uint64_t>(h.i64LocalFileSize) || meta.flags != flags ||
        std::strncmp(meta.file_name, h.szFileName, sizeof meta.file_name) != 0 ||
        CRYPTO_memcmp(meta.key_field, h.FileKey, sizeof meta.key_field) != 0 ||
        digest.Restore(meta.hash_state, sizeof meta.hash_state) != 0) {
      return c.Fail(kEmuResumeRefused, "the store in progress is another one");
    }
    std::memcpy(chain, meta.last_vector, b);
  } else {
    meta.data_length = data_len;
    meta.local_size = static_cast<uint64_t>(h.i64LocalFileSize);
    meta.flags = flags;
    meta.sym_id = h.iSymAlgId;
    meta.hash_id = h.iHashAlgId;
    std::memcpy(meta.key_field, h.FileKey, sizeof meta.key_field);
    std::memcpy(meta.key_digest, h.KeyDigest, sizeof meta.key_digest);
    std::memcpy(meta.file_name, h.szFileName, sizeof meta.file_name);
    meta.file_name[sizeof meta.file_name - 1] = '\0';
    meta.vector_len = static_cast<uint32_t>(b);
    if (digest.Init(static_cast<uint32_t>(h.iHashAlgId)) != 0) {
      return c.Fail(kEmuFileCorrupted, "the digest cannot be made");
    }
  }
  VaultKeyView key;
  LearnKey(c, h, &key);
  ChainedBlockCipher plain_view;  // key mode 4: the digest covers the plain blocks
  // A "VirusFree" store (flag 0x40) from memory has its digest over the plain blocks, one from
  // a file over the records, and the header does not say which: where the vault knows the key
  // it takes either (a resumed one only the records': the plain digest of the blocks held is
  // not kept), and keeps the records' digest, which a retrieve checks.
  const bool plain_digest_too = (flags & kFileFlagVirusFree) != 0 && key.known &&
                                !key.session_key && !c.resume;
  TransferDigest plain_digest;
  if (plain_digest_too && plain_digest.Init(static_cast<uint32_t>(h.iHashAlgId)) != 0) {
    return c.Fail(kEmuFileCorrupted, "the digest cannot be made");
  }
  std::string why, path;
  if (!files.BeginUpload(c.key, meta, c.resume, &path, &why)) {
    return c.Fail(kEmuFileStoreFailed, why.c_str());
  }
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "ab"), &std::fclose);
  if (!out) {
    return c.Fail(kEmuFileStoreFailed, "the upload cannot be opened");
  }
  // The held runs go to the file in one write of their own (below), and the upload's state
  // written after it must find its blocks there: no stream buffer between.
  std::setvbuf(out.get(), nullptr, _IONBF, 0);
  const bool vector_once = (flags & kFileFlagVectorOnce) != 0;
  if (vector_once && start < records) {
    uint8_t sent[kTransferVectorSize] = {};
    if (!data.ReadExact(sent, b)) {
      return false;
    }
    if (c.resume && CRYPTO_memcmp(sent, chain, b) != 0) {
      return c.Fail(kEmuResumeRefused, "the chaining value is not where the store stopped");
    }
    std::memcpy(chain, sent, b);
    if (!c.resume) {
      std::memcpy(meta.initial_vector, sent, b);
    }
  }
  if ((key.session_key || plain_digest_too) && plain_view.Start(key.key.get(), false, chain) != 0) {
    return c.Fail(kEmuFileCorrupted, "the session key cannot decrypt");
  }
  // A compressed file whose key the vault knows must be the gzip stream it claims to be; a
  // resumed store first replays the blocks the upload holds.
  std::unique_ptr<CompressedContentCheck> content;
  if ((flags & kFileFlagCompressed) != 0 && key.known && !key.session_key && records > 0) {
    content = std::make_unique<CompressedContentCheck>();
    if (!content->Start(key.key.get(), meta.initial_vector) ||
        !ReplayUploadedBlocks(path, start, data_len, *content)) {
      files.DropUpload(c.key);
      return c.Fail(kEmuFileCorrupted, kNotItsCompressedData);
    }
  }
  const size_t wire_record = vector_once ? kTransferBlockSize : kTransferRecordSize;
  // With one chaining value for the whole file a run on the wire is its blocks back to back:
  // it is digested (in key mode 4 decrypted in one pass and its plain text digested) and
  // written as it came. Records that carry their own chaining values are taken one by one and
  // their blocks gathered for the write. Small runs are held until about 256 KiB of blocks is
  // there (still in the processor's cache when they are written: a larger batch cost more CPU
  // than the writes it saved), then written in one write, and the upload's state follows that
  // write; a cut or the last, shorter run writes what is held first, so the state is always at
  // the last whole run.
  //
  // In the common form (one chaining value, the digest over the ciphertext) the digest runs on
  // a thread of its own, so that it goes on while the next runs are received and written: the
  // held runs then fill two buffers in turn, one taking runs while the digest reads the other,
  // and the upload's state of a batch, saved by that thread once it has digested the batch, is
  // written with the next batch (or at the end, or at a cut, after all the digest is done). A
  // resume cuts the upload back to its state, so a state one batch behind the blocks written is
  // still a place to resume from.
  constexpr size_t kHeldBytes = 256 << 10;
  const size_t whole_run_bytes = c.per_send * kTransferBlockSize;
  const size_t held_runs = std::max<size_t>(1, kHeldBytes / whole_run_bytes);
  const size_t batch_bytes = held_runs * c.per_send * wire_record;
  const bool pipelined = vector_once && !key.session_key && !plain_digest_too && start < records &&
                         records - start > held_runs * c.per_send;
  std::vector<uint8_t> wire(vector_once ? (pipelined ? 2 : 1) * batch_bytes
                                        : c.per_send * wire_record);
  std::vector<uint8_t> blocks(vector_once ? 0 : held_runs * whole_run_bytes);
  std::vector<uint8_t> plain(key.session_key || plain_digest_too
                                 ? (vector_once ? c.per_send : 1) * kTransferBlockSize
                                 : 0);
  struct WipedOnExit {
    std::vector<uint8_t>& bytes;
    ~WipedOnExit() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe_plain{plain};
  uint8_t* held_from = vector_once ? wire.data() : blocks.data();
  size_t held = 0;  // bytes of blocks taken and not yet written
  size_t batch = 0;  // the buffer |held_from| is, when pipelined
  uint64_t batch_work[2] = {};
  uint64_t last_work = 0;
  // The state of the batch written last, being saved by the digest's thread.
  struct PendingState {
    bool due = false;
    uint64_t work = 0;
    uint64_t records_done = 0;
    uint8_t last_vector[kTransferVectorSize] = {};
    uint8_t hash_state[sizeof meta.hash_state] = {};
  } pending;
  // (After the buffers it reads and writes: it ends before them.)
  DigestWorker worker(&digest);
  if (pipelined) {
    worker.Start();  // without a thread the same work runs at once
  }
  auto write_pending = [&]() {
    if (!pending.due) {
      return true;
    }
    pending.due = false;
    if (worker.Wait(pending.work) != 0) {
      return false;
    }
    meta.records_done = pending.records_done;
    std::memcpy(meta.last_vector, pending.last_vector, b);
    std::memcpy(meta.hash_state, pending.hash_state, sizeof meta.hash_state);
    return files.SaveUploadState(c.key, meta);
  };
  // Writes the held blocks, if any; with |save|, the upload's state after them (|done|
  // records).
  auto write_held = [&](uint64_t done, bool save) {
    if (held == 0) {
      return true;
    }
    if (std::fwrite(held_from, 1, held, out.get()) != held) {
      return false;
    }
    held = 0;
    if (pipelined) {
      if (!write_pending()) {
        return false;
      }
      if (save) {
        pending.due = true;
        pending.records_done = done;
        std::memcpy(pending.last_vector, chain, b);
        pending.work = last_work = worker.SaveTo(pending.hash_state, sizeof pending.hash_state);
      }
      batch_work[batch] = last_work;
      batch ^= 1;
      held_from = wire.data() + batch * batch_bytes;
      return worker.Wait(batch_work[batch]) == 0;
    }
    if (!save) {
      return true;
    }
    meta.records_done = done;
    std::memcpy(meta.last_vector, chain, b);
    return digest.Save(meta.hash_state, sizeof meta.hash_state) == 0 &&
           files.SaveUploadState(c.key, meta);
  };
  uint64_t phase_blocks = 0;
  for (uint64_t r = start; r < records;) {
    const size_t group = static_cast<size_t>(std::min<uint64_t>(c.per_send, records - r));
    if (group < c.per_send && !write_held(r, true)) {
      return c.Fail(kEmuFileStoreFailed, "the upload state cannot be written");
    }
    // The run arrives in one read, or up to the cut when the test switch asks for one.
    size_t arriving = group;
    bool cut = false;
    if (c.faults.cut_transfer_after_blocks >= 0 &&
        phase_blocks + group >= static_cast<uint64_t>(c.faults.cut_transfer_after_blocks)) {
      arriving = static_cast<size_t>(static_cast<uint64_t>(c.faults.cut_transfer_after_blocks) -
                                     phase_blocks);
      cut = true;
    }
    uint8_t* const run = vector_once ? held_from + held : wire.data();
    if (!data.ReadExact(run, arriving * wire_record) || (cut && arriving < group)) {
      // A cut: what was acknowledged stays for a resume, and the answer says so.
      write_held(r, true);
      if (pipelined) {
        write_pending();
      }
      std::fflush(out.get());
      return c.Fail(kEmuStoreInterrupted, std::to_string(r).c_str());
    }
    phase_blocks += group;
    // The run is acknowledged as soon as it is here, so that the client prepares the next one
    // while the vault digests and keeps this one.
    if (group == c.per_send && !SendAck(data)) {
      return false;
    }
    if (c.faults.corrupt_block >= 0 && static_cast<uint64_t>(c.faults.corrupt_block) >= r &&
        static_cast<uint64_t>(c.faults.corrupt_block) < r + group) {
      run[(static_cast<size_t>(c.faults.corrupt_block - r)) * wire_record + wire_record / 2] ^=
          0x5A;
    }
    const size_t run_bytes = group * kTransferBlockSize;
    if (vector_once) {
      int rc = 0;
      if (key.session_key) {
        // The cipher goes on from the run before: its chaining value is this run's.
        rc = plain_view.Run(run, run_bytes, plain.data());
        if (rc == 0) rc = digest.AddBytes(plain.data(), run_bytes);
      } else if (plain_digest_too) {
        rc = plain_view.Run(run, run_bytes, plain.data());
        if (rc == 0) rc = plain_digest.AddBytes(plain.data(), run_bytes);
        if (rc == 0) rc = digest.AddRecords(chain, run, group, b);
      } else if (pipelined) {
        last_work = worker.AddRecords(chain, run, group, b);
      } else {
        rc = digest.AddRecords(chain, run, group, b);
      }
      if (rc != 0) {
        return c.Fail(kEmuFileCorrupted, "the digest cannot be made");
      }
      std::memcpy(chain, run + run_bytes - b, b);
    }
    // The run's 480-byte blocks back to back.
    uint8_t* const kept = held_from + held;
    for (size_t i = 0; i < group && !vector_once; ++i) {
      uint8_t* record = run + i * wire_record;
      const uint8_t* ct = record + b;
      const uint8_t* record_chain = record;
      if (r + i == 0) {
        // The chaining value the file starts from, which a retrieve sends in front of block 0.
        std::memcpy(meta.initial_vector, record_chain, b);
      }
      int rc = 0;
      if (key.session_key || plain_digest_too) {
        rc = plain_view.SetChain(record_chain);
        if (rc == 0) rc = plain_view.Run(ct, kTransferBlockSize, plain.data());
      }
      if (rc == 0 && key.session_key) {
        rc = digest.AddBytes(plain.data(), kTransferBlockSize);
      } else if (rc == 0) {
        rc = digest.AddRecords(record_chain, ct, 1, b);
        if (rc == 0 && plain_digest_too) rc = plain_digest.AddBytes(plain.data(), kTransferBlockSize);
      }
      if (rc != 0) {
        return c.Fail(kEmuFileCorrupted, "the digest cannot be made");
      }
      std::memcpy(kept + i * kTransferBlockSize, ct, kTransferBlockSize);
      std::memcpy(chain, ct + kTransferBlockSize - b, b);
    }
    held += run_bytes;
    if (content != nullptr &&
        !content->Add(kept, group,
                      std::min<uint64_t>(run_bytes, data_len - r * kTransferBlockSize))) {
      files.DropUpload(c.key);
      return c.Fail(kEmuFileCorrupted, kNotItsCompressedData);
    }
    r += group;
    // The last, shorter run goes without a state: the trailer follows it.
    const bool whole = group == c.per_send;
    const bool full = held + whole_run_bytes > held_runs * whole_run_bytes;
    if ((!whole || full) && !write_held(r, whole)) {
      return c.Fail(kEmuFileStoreFailed, "the upload state cannot be written");
    }
  }
  if (!write_held(records, true) || (pipelined && !write_pending())) {
    return c.Fail(kEmuFileStoreFailed, "the upload state cannot be written");
  }
  if (worker.WaitAll() != 0) {
    return c.Fail(kEmuFileCorrupted, "the digest cannot be made");
  }
  if (std::fflush(out.get()) != 0) {
    return c.Fail(kEmuFileStoreFailed, "the blocks cannot be written");
  }
  WireFileTrailer trailer{};
  if (!ReceiveSealed(data, c, kWireTypeFileTrailer, WireAsBytes(trailer))) {
    return false;
  }
  c.emulator->NoteStoreTrailer(data);
  uint8_t ours[kTransferDigestSize];
  uint8_t ours_plain[kTransferDigestSize] = {};
  size_t digest_len = 0;
  const bool records_match = digest.Final(ours, &digest_len) == 0 &&
                             CRYPTO_memcmp(ours, trailer.FileDigest, sizeof ours) == 0;
  const bool plain_match = !records_match && plain_digest_too &&
                           plain_digest.Final(ours_plain, &digest_len) == 0 &&
                           CRYPTO_memcmp(ours_plain, trailer.FileDigest, sizeof ours_plain) == 0;
  if (!records_match && !plain_match) {
    files.DropUpload(c.key);
    return c.Fail(kEmuFileCorrupted, "the file digest does not match its blocks");
  }
  if (content != nullptr && !content->Finish(meta.local_size)) {
    files.DropUpload(c.key);
    return c.Fail(kEmuFileCorrupted, kNotItsCompressedData);
  }
  if ((flags & kFileFlagSigned) != 0 && key.known && !key.session_key) {
    uint8_t signature[kTransferDigestSize];
    if (MakeFileSignature(ours, static_cast<uint32_t>(h.iHashAlgId), key.key.get(), signature) !=
            0 ||
        CRYPTO_memcmp(signature, trailer.FileSignature, sizeof signature) != 0) {
      files.DropUpload(c.key);
      return c.Fail(kEmuFileCorrupted, "the file signature does not match");
    }
  }
  std::vector<uint8_t> confirmation(trailer.KeyMaterial,
                                    trailer.KeyMaterial + sizeof trailer.KeyMaterial);
  std::vector<uint8_t> sealed;
  if (c.seal()->Seal(confirmation, sealed) != 0 || !data.WriteAll(sealed)) {
    return false;
  }
  std::string table_path;
  if ((flags & kFileFlagOffsetTableSent) != 0 && trailer.iOffsetEntries > 0) {
    table_path = path + ".ot";
    std::unique_ptr<FILE, int (*)(FILE*)> table(std::fopen(table_path.c_str(), "wb"), &std::fclose);
    const uint32_t entries = static_cast<uint32_t>(trailer.iOffsetEntries);
    const uint8_t count[4] = {static_cast<uint8_t>(entries), static_cast<uint8_t>(entries >> 8),
                              static_cast<uint8_t>(entries >> 16),
                              static_cast<uint8_t>(entries >> 24)};
    if (!table || std::fwrite(count, 1, 4, table.get()) != 4) {
      return c.Fail(kEmuFileStoreFailed, "the offset table cannot be written");
    }
    const size_t per_chunk = c.per_send * kOffsetEntriesPerRecord;
    std::vector<uint8_t> chunk(sizeof(WireOffsetTableChunkHead) +
                               per_chunk * sizeof(WireOffsetPair));
    uint32_t left = entries;
    for (int64_t index = 0; left > 0; ++index) {
      const size_t n = std::min<size_t>(left, per_chunk);
      const size_t flat = sizeof(WireOffsetTableChunkHead) + n * sizeof(WireOffsetPair);
      if (!ReceiveSealed(data, c, kWireTypeOffsetTableChunk, std::span<uint8_t>(chunk.data(), flat),
                         static_cast<uint32_t>(n))) {
        return false;
      }
      int64_t got_index = 0;
      std::memcpy(&got_index, chunk.data(), sizeof got_index);
      if (got_index != index) {
        return c.Fail(kEmuFileCorrupted, "the offset table chunks are out of order");
      }
      if (std::fwrite(chunk.data() + sizeof(WireOffsetTableChunkHead), 1, flat - 8, table.get()) !=
              flat - 8 ||
          !SendAck(data)) {
        return false;
      }
      left -= static_cast<uint32_t>(n);
    }
    meta.offset_entries = entries;
  }
  std::memcpy(meta.digest, ours, sizeof meta.digest);
  std::memcpy(meta.signature, trailer.FileSignature, sizeof meta.signature);
  if (plain_match && MakeFileSignature(ours, static_cast<uint32_t>(h.iHashAlgId), key.key.get(),
                                       meta.signature) != 0) {
    return c.Fail(kEmuFileCorrupted, "the file signature cannot be made");
  }
  meta.records_done = records;
  uint32_t version = 0;
  out.reset();
  if (c.faults.first_blocks_only && key.known && !key.session_key &&
      !KeepFirstBlocksOnly(path, key.key.get(), &meta)) {
    files.DropUpload(c.key);
    return c.Fail(kEmuFileStoreFailed, "the blocks cannot be kept");
  }
  if (!files.CommitUpload(c.key, meta, table_path, &version, &why)) {
    return c.Fail(kEmuFileStoreFailed, why.c_str());
  }
  try {
    CatalogueStoredVersion(c, version, meta.local_size);
  } catch (const CatalogueError& e) {
    return c.Fail(kEmuFileStoreFailed, e.what());
  }
  AppendStoredFileRecord(c.key, meta.local_size, c.version, &c.outcome->records);
  return true;
}

// The stored version in the catalogue, so that the lists and the searches see the file: its
// folders, its row (a deleted one restored) and the version with its size and author. A safe
// the catalogue does not know keeps the file in the store only.
void CatalogueStoredVersion(const TransferContext& c, uint32_t version, uint64_t size) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const std::string by = c.session != nullptr ? c.session->user_name() : std::string();
  c.emulator->catalogue().Transact([&](CatalogueTransaction& t) {
    const std::optional<CatalogueSafe> safe = FindSafe(t, c.key.safe);
    if (!safe) {
      return;
    }
    const std::string folder = FolderPath(c.key.folder);
    MakeFolders(t, safe->id, folder, by, now);
    CatalogueStatement f = t.Prepare("SELECT id FROM folders WHERE safe_id = ?1 AND path = ?2");
    f.Bind(1, safe->id).Bind(2, folder);
    if (!f.Step()) {
      return;
    }
    const int64_t folder_id = f.Int(0);
    t.Prepare(
         "INSERT INTO files (safe_id, folder_id, name, object_type) VALUES (?1, ?2, ?3, ?4) "
         "ON CONFLICT (folder_id, name) DO UPDATE SET deleted = 0, deleted_by = '', "
         "object_type = ?4")
        .Bind(1, safe->id)
        .Bind(2, folder_id)
        .Bind(3, c.key.file)
        .Bind(4, c.object_type)
        .Run();
    CatalogueStatement id =
        t.Prepare("SELECT id FROM files WHERE folder_id = ?1 AND name = ?2");
    id.Bind(1, folder_id).Bind(2, c.key.file);
    if (!id.Step()) {
      return;
    }
    // The content stays in the file store; the catalogue's own content name is empty.
    t.Prepare(
         "INSERT INTO file_versions (file_id, version, size, created, created_by, content) "
         "VALUES (?1, ?2, ?3, ?4, ?5, '') ON CONFLICT (file_id, version) DO UPDATE SET "
         "size = ?3, created = ?4, created_by = ?5")
        .Bind(1, id.Int(0))
        .Bind(2, static_cast<int64_t>(version))
        .Bind(3, static_cast<int64_t>(size))
        .Bind(4, now)
        .Bind(5, by)
        .Run();
    RecordAuditAction(t, by, kAuditActionStore, safe->name, folder + "\\" + c.key.file);
    JournalChange(t, kJournalFile, safe->name, folder + "\\" + c.key.file);
  });
}

// ---- GetFile and GetFileBlockServ ----

// The chaining value in front of block |index| of a stored version: the initial one, or the
// last bytes of the block before it.
bool ChainBefore(FILE* file, const StoredFileMeta& meta, uint64_t index, uint8_t* out) {
  const size_t b = meta.vector_len;
  if (index == 0) {
    std::memcpy(out, meta.initial_vector, b);
    return true;
  }
  return ::fseeko(file, static_cast<off_t>(index * kTransferBlockSize - b), SEEK_SET) == 0 &&
         std::fread(out, 1, b, file) == b;
}

// Sends blocks [first, first + count) of the version in |file|, 480 bytes each after the
// chaining value, or as 508-byte records; waits for the acknowledgement of every full run.
// |digest| (when started) gets the records as the client will digest them.
bool SendBlocks(EmuStream& data, const TransferContext& c, FILE* file, const StoredFileMeta& meta,
                uint64_t first, uint64_t count, bool vector_once, TransferDigest* digest) {
  const size_t b = meta.vector_len;
  uint8_t chain[kTransferVectorSize] = {};
  if (!ChainBefore(file, meta, first, chain)) {
    return false;
  }
  if (vector_once && count > 0 && !data.WriteAll(chain, b)) {
    return false;
  }
  if (::fseeko(file, static_cast<off_t>(first * kTransferBlockSize), SEEK_SET) != 0) {
    return false;
  }
  const size_t wire_record = vector_once ? kTransferBlockSize : kTransferRecordSize;
  std::vector<uint8_t> blocks(c.per_send * kTransferBlockSize);
  std::vector<uint8_t> wire(c.per_send * wire_record);
  uint64_t sent = 0;
  // The acknowledgement of a full run is read once the next run is ready to go, so that the
  // vault reads and prepares it while the client takes the one before.
  bool ack_due = false;
  while (sent < count) {
    const size_t group = static_cast<size_t>(std::min<uint64_t>(c.per_send, count - sent));
    if (std::fread(blocks.data(), 1, group * kTransferBlockSize, file) !=
        group * kTransferBlockSize) {
      return c.Fail(kEmuFileStoreFailed, "the stored blocks are short");
    }
    size_t wire_len = 0;
    for (size_t i = 0; i < group; ++i) {
      const uint64_t index = first + sent + i;
      if (c.faults.cut_transfer_after_blocks >= 0 &&
          (c.faults.cut_at_file_block ? index : sent + i) >=
              static_cast<uint64_t>(c.faults.cut_transfer_after_blocks)) {
        if (!ack_due || ReadAck(data)) {
          data.WriteAll(wire.data(), wire_len);
        }
        return false;
      }
      uint8_t* block = blocks.data() + i * kTransferBlockSize;
      if (digest != nullptr && digest->started() && digest->AddRecords(chain, block, 1, b) != 0) {
        return false;
      }
      uint8_t* to = wire.data() + wire_len;
      if (!vector_once) {
        std::memcpy(to, chain, b);
        std::memset(to + b + kTransferBlockSize, 0, kTransferRecordChainRoom - b);
        to += b;
      }
      std::memcpy(to, block, kTransferBlockSize);
      std::memcpy(chain, block + kTransferBlockSize - b, b);
      if (c.faults.corrupt_block >= 0 && index == static_cast<uint64_t>(c.faults.corrupt_block)) {
        to[kTransferBlockSize / 2] ^= 0x5A;
      }
      wire_len += wire_record;
    }
    if ((ack_due && !ReadAck(data)) || !data.WriteAll(wire.data(), wire_len)) {
      return false;
    }
    sent += group;
    ack_due = group == c.per_send;
  }
  return !ack_due || ReadAck(data);
}

bool SendTrailerAndConfirm(EmuStream& data, const TransferContext& c, const uint8_t* digest,
                           const uint8_t* signature, int32_t entries) {
  WireFileTrailer trailer{};
  std::memcpy(trailer.FileDigest, digest, sizeof trailer.FileDigest);
  if (signature != nullptr) {
    std::memcpy(trailer.FileSignature, signature, sizeof trailer.FileSignature);
  }
  if (tscrypto_rng_generate(c.emulator->rng(), sizeof trailer.KeyMaterial, trailer.KeyMaterial) !=
      0) {
    return false;
  }
  trailer.iOffsetEntries = entries;
  if (!SendSealed(data, c, kWireTypeFileTrailer, WireAsBytes(trailer))) {
    return false;
  }
  std::vector<uint8_t> back;
  const bool read = ReadSealedBytes(data, c, sizeof trailer.KeyMaterial, &back);
  if (read && c.emulator->TakeCountedFault(&FaultSwitches::flip_confirmation_times)) {
    back[0] ^= 0x01;
  }
  // The file went out; what failed is the client's word that it got it.
  if (!read || CRYPTO_memcmp(back.data(), trailer.KeyMaterial, sizeof trailer.KeyMaterial) != 0) {
    return c.Fail(kEmuRetrieveNotConfirmed, "the key confirmation the client sent back is wrong");
  }
  return true;
}

bool SendOffsetTable(EmuStream& data, const TransferContext& c, const std::string& table_path,
                     uint32_t entries) {
  std::unique_ptr<FILE, int (*)(FILE*)> table(std::fopen(table_path.c_str(), "rb"), &std::fclose);
  if (!table || std::fseek(table.get(), 4, SEEK_SET) != 0) {
    return false;
  }
  const size_t per_chunk = c.per_send * kOffsetEntriesPerRecord;
  std::vector<uint8_t> chunk(sizeof(WireOffsetTableChunkHead) + per_chunk * sizeof(WireOffsetPair));
  uint32_t left = entries;
  for (int64_t index = 0; left > 0; ++index) {
    const size_t n = std::min<size_t>(left, per_chunk);
    std::memcpy(chunk.data(), &index, sizeof index);
    if (std::fread(chunk.data() + 8, 1, n * sizeof(WireOffsetPair), table.get()) !=
            n * sizeof(WireOffsetPair) ||
        !SendSealed(data, c, kWireTypeOffsetTableChunk,
                    std::span<const uint8_t>(chunk.data(), 8 + n * sizeof(WireOffsetPair)),
                    static_cast<uint32_t>(n)) ||
        !ReadAck(data)) {
      return false;
    }
    left -= static_cast<uint32_t>(n);
  }
  return true;
}

bool RetrievePhase(EmuStream& data, const TransferContext& c, FileContentStore& files,
                   uint32_t version, const StoredFileMeta& meta) {
  const uint64_t records = (meta.data_length + kTransferBlockSize - 1) / kTransferBlockSize;
  const bool table = c.want_table && meta.offset_entries > 0;
  WireFileHeader h{};
  h.i64DataLength = static_cast<int64_t>(meta.data_length);
  std::memcpy(h.FileKey, meta.key_field, sizeof h.FileKey);
  std::memcpy(h.KeyDigest, meta.key_digest, sizeof h.KeyDigest);
  h.i64LocalFileSize = static_cast<int64_t>(meta.local_size);
  const uint32_t kept =
      kFileFlagCompressed | kFileFlagSigned | kFileFlagVectorOnce | kFileFlagFirstBlocksOnly;
  h.iFlags = static_cast<int32_t>((meta.flags & kept) | (table ? kFileFlagOffsetTableBack : 0));
  std::memcpy(h.szFileName, meta.file_name, sizeof h.szFileName);
  h.iSymAlgId = meta.sym_id;
  h.iHashAlgId = meta.hash_id;
  const bool sent = SendSealed(data, c, kWireTypeFileHeader, WireAsBytes(h));
  OPENSSL_cleanse(&h, sizeof h);
  if (!sent) {
    return false;
  }
  // Tunnelled, the client's "recv" asks for the blocks.
  data.EndAnswer();
  if (c.resume_from > records) {
    return c.Fail(kEmuRangeRefused, "the resume point lies beyond the file");
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(
      std::fopen(files.DataPath(c.key, version).c_str(), "rb"), &std::fclose);
  if (!file) {
    return c.Fail(kEmuFileStoreFailed, "the stored blocks cannot be read");
  }
  const bool vector_once = (meta.flags & kFileFlagVectorOnce) != 0;
  if (!SendBlocks(data, c, file.get(), meta, c.resume_from, records - c.resume_from, vector_once,
                  nullptr) ||
      !SendTrailerAndConfirm(data, c, meta.digest, meta.signature,
                             table ? static_cast<int32_t>(meta.offset_entries) : 0)) {
    return false;
  }
  return !table || SendOffsetTable(data, c, files.TablePath(c.key, version), meta.offset_entries);
}

// The blocks a byte range goes in. Of a file kept plain: those that hold [offset, offset + size),
// cut at the end of the file. Of a file kept compressed the range is one of the inflated file,
// and a deflate stream cannot be entered in its middle: the compressed data goes from its first
// block, whole, for the client to inflate from the offset on.
struct RangeBlocks {
  uint64_t first = 0;
  uint64_t count = 0;
  uint64_t leading = 0;  // bytes of the first block before the data the client takes
  uint64_t held = 0;     // bytes the client takes from there (compressed ones for such a file)
  bool compressed = false;
};

RangeBlocks RangeOf(const TransferContext& c, const StoredFileMeta& meta) {
  RangeBlocks r;
  r.compressed = (meta.flags & kFileFlagCompressed) != 0;
  if (r.compressed) {
    r.count = c.range_size > 0 ? (meta.data_length + kTransferBlockSize - 1) / kTransferBlockSize
                               : 0;
    r.held = r.count > 0 ? meta.data_length : 0;
    return r;
  }
  const uint64_t end = std::min(meta.data_length, c.range_offset + c.range_size);
  r.first = c.range_offset / kTransferBlockSize;
  const uint64_t last = (end + kTransferBlockSize - 1) / kTransferBlockSize;
  r.count = end > c.range_offset ? last - r.first : 0;
  r.leading = r.count > 0 ? c.range_offset - r.first * kTransferBlockSize : 0;
  r.held = r.count > 0 ? end - c.range_offset : 0;
  return r;
}

uint32_t RangeDigestOf(const BINVERSIONINFO& version) {
  return BinVersionCompare(version, k9_70) < 0 ? TSCRYPTO_HASH_SHA1 : TSCRYPTO_HASH_SHA2_512;
}

bool RangePhase(EmuStream& data, const TransferContext& c, uint32_t version,
                const StoredFileMeta& meta) {
  const RangeBlocks r = RangeOf(c, meta);
  const bool vector_once = (meta.flags & kFileFlagVectorOnce) != 0;
  const size_t wire_record = vector_once ? kTransferBlockSize : kTransferRecordSize;
  WireFileBlockHeader h{};
  h.i64DataLength = static_cast<int64_t>(r.count * wire_record);
  h.iLeadingBytes = static_cast<int32_t>(r.leading);
  h.iValue2 = static_cast<int32_t>(std::min<uint64_t>(r.held, INT32_MAX));
  h.i64Value3 = static_cast<int64_t>(r.first * kTransferBlockSize);
  std::memcpy(h.FileKey, meta.key_field, sizeof h.FileKey);
  std::memcpy(h.KeyDigest, meta.key_digest, sizeof h.KeyDigest);
  h.iFlags = static_cast<int32_t>(
      meta.flags & (kFileFlagVectorOnce | kFileFlagCompressed | kFileFlagFirstBlocksOnly));
  std::memcpy(h.szFileName, meta.file_name, sizeof h.szFileName);
  const bool sent = SendSealed(data, c, kWireTypeFileBlockHeader, WireAsBytes(h));
  OPENSSL_cleanse(&h, sizeof h);
  if (!sent) {
    return false;
  }
  // Tunnelled, the client's "recv" asks for the blocks.
  data.EndAnswer();
  std::unique_ptr<FILE, int (*)(FILE*)> file(
      std::fopen(c.emulator->files().DataPath(c.key, version).c_str(), "rb"), &std::fclose);
  TransferDigest digest;
  if (!file || digest.Init(RangeDigestOf(c.version)) != 0) {
    return c.Fail(kEmuFileStoreFailed, "the stored blocks cannot be read");
  }
  if (!SendBlocks(data, c, file.get(), meta, r.first, r.count, vector_once, &digest)) {
    return false;
  }
  uint8_t ours[kTransferDigestSize];
  size_t len = 0;
  return digest.Final(ours, &len) == 0 && SendTrailerAndConfirm(data, c, ours, nullptr, 0);
}

// A direct read: the range's blocks in the reply itself (its legacy output, after the
// records), with record 49 to read them by: the key field, the chaining value in front of the
// first block, the digest of the records as they are sent (each its chaining value and its 480
// bytes, or the bytes alone with one chaining value for the file) and where the data lies
// in them. Of a plain file: InitialDataOffset is the first block's offset in the file,
// CompBlockOffset the bytes of it before the range, DataLength the range's bytes. Of a compressed
// one: the compressed data from its start (InitialDataOffset 0, CompBlockOffset 0), its length in
// CompBlockLength, and DataLength the bytes of the inflated file the range holds.
void AnswerDirectRead(const ServiceCall& call, const TransferContext& c, uint32_t version,
                      const StoredFileMeta& meta, ServiceResult& result) {
  const RangeBlocks r = RangeOf(c, meta);
  const bool vector_once = (meta.flags & kFileFlagVectorOnce) != 0;
  const size_t b = meta.vector_len;
  const uint64_t in_file = r.compressed ? meta.local_size - std::min(meta.local_size, c.range_offset)
                                        : r.held;
  if (r.held > INT32_MAX || in_file > INT32_MAX ||
      r.count > (INT32_MAX / (kTransferBlockSize + kTransferVectorSize))) {
    SetEntryError(&result.reply, kEmuRangeRefused, "the block is too large to go in the reply");
    return;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(
      std::fopen(c.emulator->files().DataPath(c.key, version).c_str(), "rb"), &std::fclose);
  WireDirectReadBlock d{};
  TransferDigest digest;
  uint8_t chain[kTransferVectorSize] = {};
  std::vector<uint8_t> blocks(static_cast<size_t>(r.count) * kTransferBlockSize);
  if (!file || digest.Init(RangeDigestOf(c.version)) != 0 ||
      !ChainBefore(file.get(), meta, r.first, chain) ||
      ::fseeko(file.get(), static_cast<off_t>(r.first * kTransferBlockSize), SEEK_SET) != 0 ||
      std::fread(blocks.data(), 1, blocks.size(), file.get()) != blocks.size()) {
    SetEntryError(&result.reply, kEmuFileStoreFailed, "the stored blocks cannot be read");
    return;
  }
  std::memcpy(d.IV, chain, b);
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(r.count) * (kTransferBlockSize + (vector_once ? 0 : b)));
  for (uint64_t i = 0; i < r.count; ++i) {
    const uint8_t* block = blocks.data() + i * kTransferBlockSize;
    if (!vector_once) {
      raw.insert(raw.end(), chain, chain + b);
    }
    raw.insert(raw.end(), block, block + kTransferBlockSize);
    std::memcpy(chain, block + kTransferBlockSize - b, b);
  }
  // The digest covers the records as they go: each its chaining value (when it carries one)
  // and its 480 bytes.
  size_t len = 0;
  if (digest.AddBytes(raw.data(), raw.size()) != 0 || digest.Final(d.mdFileHash, &len) != 0) {
    SetEntryError(&result.reply, kEmuFileStoreFailed, "the digest cannot be made");
    return;
  }
  d.i64TotalTransferSize = static_cast<int64_t>(raw.size());
  d.i64InitialDataOffset = static_cast<int64_t>(r.first * kTransferBlockSize);
  d.iCompBlockOffset = static_cast<int32_t>(r.leading);
  d.iCompBlockLength = r.compressed ? static_cast<int32_t>(r.held) : 0;
  d.iDataLength = static_cast<int32_t>(std::min<uint64_t>(in_file, r.compressed ? c.range_size
                                                                                 : r.held));
  std::memcpy(d.FileKey, meta.key_field, sizeof d.FileKey);
  std::memcpy(d.SafeKeyHash, meta.key_digest, std::min(sizeof d.SafeKeyHash, sizeof meta.key_digest));
  d.iOptions = (vector_once ? kDirectReadNoOwnVector : 0) | (r.compressed ? kDirectReadCompressed : 0);
  const bool appended = AppendRecord(kDirectReadRecord, call.version, WireAsBytes(d), &result.reply);
  OPENSSL_cleanse(&d, sizeof d);
  if (!appended) {
    result.reply.records.clear();
    result.reply.record_count = 0;
    SetEntryError(&result.reply, kEmuRangeRefused, "this vault version has no layout for it");
    return;
  }
  if (c.faults.corrupt_block >= 0 && static_cast<uint64_t>(c.faults.corrupt_block) >= r.first &&
      static_cast<uint64_t>(c.faults.corrupt_block) < r.first + r.count) {
    // Changed on its way, after its digest was made.
    const size_t record = kTransferBlockSize + (vector_once ? 0 : b);
    raw[static_cast<size_t>(c.faults.corrupt_block - r.first) * record + record - 1] ^= 0x5A;
  }
  result.reply.raw = std::move(raw);
}

// Whether the catalogue lets |key| be read: in a safe it knows, only a file it lists (one that
// is deleted is not); a safe it does not know keeps its files in the store only.
bool CatalogueListsFile(VaultCatalogue& catalogue, const StoredFileKey& key) {
  bool listed = true;
  try {
    catalogue.Transact([&](CatalogueTransaction& t) {
      const std::optional<CatalogueSafe> safe = FindSafe(t, key.safe);
      if (!safe) {
        return;
      }
      CatalogueStatement q = t.Prepare(
          "SELECT f.id FROM files f JOIN folders d ON d.id = f.folder_id WHERE f.safe_id = ?1 "
          "AND d.path = ?2 AND f.name = ?3 AND f.deleted = 0 AND d.deleted = 0");
      q.Bind(1, safe->id).Bind(2, FolderPath(key.folder)).Bind(3, key.file);
      listed = q.Step();
    });
  } catch (const CatalogueError&) {
    listed = false;
  }
  return listed;
}

bool FindLatest(const ServiceCall& call, ServiceResult& result, const TransferContext& c,
                uint32_t* version, StoredFileMeta* meta) {
  VaultCatalogue& catalogue = call.emulator->catalogue();
  VaultCatalogue& master = call.emulator->master_catalogue();
  if (&catalogue != &master && !CatalogueListsFile(catalogue, c.key) &&
      CatalogueListsFile(master, c.key)) {
    // A lagging satellite: the master has the file, the satellite has not replicated it yet.
    SetEntryErrorCode(&result.reply, -1, "QELTS372E",
                      ("File " + c.key.folder + "\\" + c.key.file +
                       " is not replicated to this satellite yet.")
                          .c_str());
    return false;
  }
  if (!CatalogueListsFile(catalogue, c.key) ||
      !call.emulator->files().Latest(c.key, version, meta)) {
    SetEntryError(&result.reply, kEmuFileNotFound, (c.key.folder + "\\" + c.key.file).c_str());
    return false;
  }
  return true;
}

// Appends the record type (big-endian) and the packed |flat| of |type| for |version|.
bool AppendRecord(int type, const BINVERSIONINFO& version, std::span<const uint8_t> flat,
                  EntryReply* reply) {
  std::vector<uint8_t> wire;
  if (!Pack(type, version, flat, 0, &wire)) {
    return false;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    reply->records.push_back(static_cast<uint8_t>(static_cast<uint32_t>(type) >> shift));
  }
  reply->records.insert(reply->records.end(), wire.begin(), wire.end());
  ++reply->record_count;
  return true;
}

// A store without data: an empty version of the file, at once. The reply carries the file and,
// when the store asks to keep the file open, the token of the open file (FileHandleService.cpp).
void StoreEmptyFile(const ServiceCall& call, const TransferContext& c, ServiceResult& result) {
  FileContentStore& files = call.emulator->files();
  StoredFileMeta meta;
  std::snprintf(meta.file_name, sizeof meta.file_name, "%s", c.key.file.c_str());
  std::string data_path, why;
  // The empty version gets a file key, a chaining value and the digest and signature of no
  // blocks, so that it is retrieved as any other file and can be written into block by block.
  if (!MakeEmptyFileMeta(c, &meta)) {
    SetEntryError(&result.reply, kEmuFileStoreFailed, "no file key could be made");
    return;
  }
  uint32_t version = 0;
  if (!files.BeginUpload(c.key, meta, false, &data_path, &why) ||
      !files.CommitUpload(c.key, meta, std::string(), &version, &why)) {
    SetEntryError(&result.reply, kEmuFileStoreFailed, why.c_str());
    return;
  }
  try {
    CatalogueStoredVersion(c, version, 0);
  } catch (const CatalogueError& e) {
    SetEntryError(&result.reply, kEmuFileStoreFailed, e.what());
    return;
  }
  AnswerCreatedFile(call, c.key, call.request.Value("OpenFile").value_or("N") == "Y",
                    &result.reply);
}

}  // namespace emufile

using namespace emufile;

void HandlePutFile(const ServiceCall& call, ServiceResult& result) {
  TransferContext c;
  if (!StartContext(call, result, &c)) {
    return;
  }
  c.resume = call.request.Value("ResumeType").value_or("N") == "Y" && c.resume_from > 0;
  // An empty ResumeType leaves the choice to the vault: a store of a file whose earlier upload
  // was cut is answered with "resume possible" (README.md).
  StoredFileMeta upload;
  if (call.request.Value("ResumeType").value_or("N").empty() && c.resume_from == 0 &&
      call.emulator->files().LoadUploadState(c.key, &upload) && upload.records_done > 0) {
    SetEntryError(&result.reply, kEmuStoreResumable, c.key.file.c_str());
    return;
  }
  if (call.request.Value("CreateEmptyFile").value_or("N") == "Y") {
    StoreEmptyFile(call, c, result);
    return;
  }
  result.data_phase = [c](EmuStream& data) { return StorePhase(data, c); };
}

void HandleGetFile(const ServiceCall& call, ServiceResult& result) {
  TransferContext c;
  uint32_t version = 0;
  StoredFileMeta meta;
  if (!StartContext(call, result, &c) || !FindLatest(call, result, c, &version, &meta)) {
    return;
  }
  LockFileOnFetch(call);
  result.data_phase = [c, version, meta](EmuStream& data) {
    if (!RetrievePhase(data, c, c.emulator->files(), version, meta)) {
      return false;
    }
    AppendStoredFileRecord(c.key, meta.local_size, c.version, &c.outcome->records);
    if (c.session != nullptr) {
      RecordAuditAction(*c.emulator, c.session->user_name(), kAuditActionRetrieve, c.key.safe,
                        FolderPath(c.key.folder) + "\\" + c.key.file);
    }
    return true;
  };
}

void HandleGetFileBlock(const ServiceCall& call, ServiceResult& result) {
  TransferContext c;
  uint32_t version = 0;
  StoredFileMeta meta;
  if (!StartContext(call, result, &c) || !FindLatest(call, result, c, &version, &meta)) {
    return;
  }
  const std::optional<uint64_t> offset = Number(call.request, "DataBlockOffset");
  const std::optional<uint64_t> size = Number(call.request, "DataBlockSize");
  // The range is one of the file as it was stored: of a compressed file, of the inflated file.
  const uint64_t file_size =
      (meta.flags & kFileFlagCompressed) != 0 ? meta.local_size : meta.data_length;
  if (!offset || !size || *offset > file_size || *size > UINT32_MAX) {
    SetEntryError(&result.reply, kEmuRangeRefused, "the range lies outside the file");
    return;
  }
  c.range_offset = *offset;
  c.range_size = *size;
  if (call.request.Value("UseDirectRead").value_or("N") == "Y") {
    if (BinVersionCompare(call.version, k2_00) < 0) {
      SetEntryError(&result.reply, kEmuRangeRefused, "direct reads need a vault from 2.0 on");
      return;
    }
    if ((meta.flags & kFileFlagFirstBlocksOnly) != 0) {
      // Record 49 has no flag that says the later blocks are not encrypted.
      SetEntryError(&result.reply, kEmuRangeRefused,
                    "a file encrypted in its first blocks only is not read directly");
      return;
    }
    AnswerDirectRead(call, c, version, meta, result);
    return;
  }
  result.data_phase = [c, version, meta](EmuStream& data) {
    return RangePhase(data, c, version, meta);
  };
}

void HandleGetTransferFileDetails(const ServiceCall& call, ServiceResult& result) {
  StoredFileKey key;
  if (!ReadFileKey(call.request, &key)) {
    SetEntryError(&result.reply, kEmuMalformedRequest, "no SafeName or FileName");
    return;
  }
  StoredFileMeta meta;
  if (!call.emulator->files().LoadUploadState(key, &meta) || meta.records_done == 0) {
    SetEntryError(&result.reply, kEmuResumeRefused, "no store of this file is in progress");
    return;
  }
  WireTransferDetails details{};
  details.i64FileSize = static_cast<int64_t>(meta.local_size);
  std::memcpy(details.KeyBlob, meta.key_field, sizeof details.KeyBlob);
  details.iHashAlgId = meta.hash_id;
  details.i64RecordsDone = static_cast<int64_t>(meta.records_done);
  std::memcpy(details.InitialVector, meta.initial_vector, sizeof details.InitialVector);
  std::memcpy(details.szFileName, meta.file_name, sizeof details.szFileName);
  WireSeekWriteBlock state{};
  state.i64CurrentRecord = static_cast<int64_t>(meta.records_done);
  std::memcpy(state.StoredMdCtx, meta.hash_state, sizeof state.StoredMdCtx);
  std::memcpy(state.LastIV, meta.last_vector, sizeof state.LastIV);
  TransferFileDetailsOutputNG summary;
  summary.m_OriginalFileSize.SetValue(static_cast<int64_t>(meta.local_size));
  summary.m_nRecordsCount.SetValue(static_cast<int64_t>(meta.records_done));
  summary.m_Options.SetValue(static_cast<int32_t>(meta.flags));
  summary.m_FileName.SetElement(meta.file_name, 0);
  AppendReplyRecord(summary, call.version, &result.reply);
  if (!AppendRecord(kTransferDetailsRecord, call.version, WireAsBytes(details), &result.reply) ||
      !AppendRecord(kSeekWriteRecord, call.version, WireAsBytes(state), &result.reply)) {
    result.reply.records.clear();
    result.reply.record_count = 0;
    SetEntryError(&result.reply, kEmuRangeRefused,
                  "this vault version has no layout for the details");
  }
  OPENSSL_cleanse(&details, sizeof details);
}
