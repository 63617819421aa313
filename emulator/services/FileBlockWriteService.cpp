// The vault's side of the block writes of an open file: "SeekWriteFileBlockServ" starts an upload
// of the file under the open file's token -- the stored blocks before the offset, their digest
// state and the chaining value after them -- and answers with the partial block at the offset
// (a direct-read block), "WriteFileBlockServ" takes the blocks of one write on the data
// connection and checks their chaining value, digest and signature as a store's, and the close
// of the token (FileHandleService.cpp) turns the upload into the file's next version when its
// size is the bytes written. A file kept compressed is entered at the gzip member the offset
// falls in (the member goes back whole) and its new version must inflate to the size written.
// README.md beside this file tells the choices.
#include "emulator/services/FileBlockWriteService.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_rng.h"
#include "crypto/tscrypto_symkey.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/CompressedContentCheck.h"
#include "emulator/services/FileHandleService.h"
#include "emulator/services/FileTransferWire.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "qelglbl/transfer/FileTransferCipher.h"
#include "qelglbl/transfer/FileTransferRecord.h"

using namespace emufile;

namespace {

constexpr BINVERSIONINFO k2_00 = {2, 0, 0xFFFF, 0xFFFF};
constexpr BINVERSIONINFO k2_50 = {2, 50, 0xFFFF, 0xFFFF};
constexpr BINVERSIONINFO k9_70 = {9, 70, 0xFFFF, 0xFFFF};
constexpr int kDirectReadRecord = 49;
constexpr int kSeekWriteRecord = 51;
constexpr int32_t kNoOwnVector = 0x04;
constexpr int32_t kDirectReadCompressedBlock = 0x01;
constexpr size_t kCopyBlocks = 64;

// The upload of one open file's block writes.
struct BlockUpload {
  StoredFileKey key;
  const VaultSession* session = nullptr;
  StoredFileMeta meta;  // the new version's header values; data_length: the bytes held
  uint64_t records = 0;  // blocks held (the last may be partial after a last write)
  uint8_t hash_state[720] = {};
  uint8_t last_vector[16] = {};
  std::string data_path;
  bool last_written = false;
  uint32_t writes = 0;  // writes taken since the positioning
  bool compressed = false;  // the file is kept compressed: the blocks carry gzip members
};

struct BlockUploads {
  std::mutex mutex;
  std::map<std::string, BlockUpload> by_token;  // upper-case hexadecimal token -> upload
};

BlockUploads& Uploads() {
  static BlockUploads uploads;
  return uploads;
}

uint32_t TransferVariant(const BINVERSIONINFO& version) {
  return BinVersionCompare(version, k9_70) < 0 ? TSCRYPTO_HASH_SHA1 : TSCRYPTO_HASH_SHA2_512;
}

// The file key the vault keeps in the key field (an exported blob).
bool KeyOf(const StoredFileMeta& meta, const BINVERSIONINFO& version, TransferKey* out) {
  return out->FromHeaderField(kTransferKeyExported, meta.key_field, nullptr, nullptr,
                              static_cast<uint32_t>(meta.sym_id),
                              BinVersionCompare(version, k2_00) > 0) == 0;
}

TransferContext ContextOf(const ServiceCall& call, const StoredFileKey& key) {
  TransferContext c;
  c.key = key;
  c.session = call.session;
  c.version = call.version;
  c.emulator = call.emulator;
  c.faults = call.emulator->faults();
  const uint64_t per_send = Number(call.request, "RecordsPerSend").value_or(0) & 0xFFFF;
  c.per_send = per_send > 0 ? static_cast<size_t>(per_send) : kDefaultRecordsPerSend;
  c.outcome = std::make_shared<DataPhaseOutcome>();
  return c;
}

// The open file of the request's token and the token itself; false with the entry failed.
bool OpenFileOfRequest(const ServiceCall& call, EntryReply* reply, std::string* token,
                       StoredFileKey* key) {
  *token = std::string(call.request.Value("OpenFileToken").value_or(""));
  if (!EmulatorOpenFileOf(*token, key)) {
    SetEntryError(reply, kEmuFileNotOpen, "no file is open under this token");
    return false;
  }
  if (BinVersionCompare(call.version, k2_50) < 0) {
    SetEntryError(reply, kEmuRangeRefused, "block writes need a vault from 2.50 on");
    return false;
  }
  return true;
}

// Copies blocks [0, count) of the version in |from| to |to| and digests them as the client does;
// the digest state and the chaining value after them go into |upload|.
bool CopyLeadingBlocks(FILE* from, FILE* to, uint64_t count, BlockUpload* upload) {
  const StoredFileMeta& meta = upload->meta;
  const size_t b = meta.vector_len;
  TransferDigest digest;
  uint8_t chain[kTransferVectorSize] = {};
  std::memcpy(chain, meta.initial_vector, b);
  if (digest.Init(static_cast<uint32_t>(meta.hash_id)) != 0) {
    return false;
  }
  std::vector<uint8_t> blocks(kCopyBlocks * kTransferBlockSize);
  for (uint64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyBlocks, count - done));
    const size_t len = n * kTransferBlockSize;
    if (std::fread(blocks.data(), 1, len, from) != len || std::fwrite(blocks.data(), 1, len, to) != len ||
        digest.AddRecords(chain, blocks.data(), n, b) != 0) {
      return false;
    }
    std::memcpy(chain, blocks.data() + len - b, b);
    done += n;
  }
  std::memcpy(upload->last_vector, chain, b);
  return digest.Save(upload->hash_state, sizeof upload->hash_state) == 0;
}

// The members of the |data_length| bytes of blocks in |from| under |meta|'s key (see
// CompressedMembers).
bool MembersOf(FILE* from, const StoredFileMeta& meta, const BINVERSIONINFO& version,
               uint64_t data_length, uint64_t expected,
               std::vector<CompressedContentCheck::MemberStart>* out) {
  TransferKey key;
  return KeyOf(meta, version, &key) &&
         CompressedMembers(from, key.get(), meta.initial_vector, data_length, expected, out);
}

// The content policy a write into |safe| must name in CheckVirus: 1 for a virus-free safe
// (option 0x2), else 2 for a text-only one (0x1000), else 0 (also for a safe the catalogue does
// not know). False when the catalogue cannot be read.
bool SafeContentPolicy(VaultCatalogue& catalogue, const std::string& safe, int64_t* out) {
  constexpr int64_t kVirusFreeOption = 0x0002;
  constexpr int64_t kTextOnlyOption = 0x1000;
  *out = 0;
  try {
    catalogue.Transact([&](CatalogueTransaction& t) {
      const std::optional<CatalogueSafe> found = FindSafe(t, safe);
      if (!found) {
        return;
      }
      CatalogueStatement q = t.Prepare("SELECT options FROM safes WHERE id = ?1");
      q.Bind(1, found->id);
      const int64_t options = q.Step() ? q.Int(0) : 0;
      *out = (options & kVirusFreeOption) != 0  ? 1
             : (options & kTextOnlyOption) != 0 ? 2
                                                : 0;
    });
  } catch (const CatalogueError&) {
    return false;
  }
  return true;
}

// Receives one write on the data connection into the upload of |token|.
bool WritePhase(EmuStream& data, const TransferContext& c, const std::string& token,
                bool last) {
  BlockUpload upload;
  {
    BlockUploads& all = Uploads();
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.by_token.find(token);
    if (found == all.by_token.end()) {
      return c.Fail(kEmuFileNotOpen, "no write was positioned under this token");
    }
    upload = found->second;
  }
  WireFileHeader h{};
  if (!ReceiveSealed(data, c, kWireTypeFileHeader, WireAsBytes(h))) {
    return false;
  }
  StoredFileMeta& meta = upload.meta;
  const size_t b = meta.vector_len;
  const uint32_t flags = static_cast<uint32_t>(h.iFlags);
  const bool key_same = CRYPTO_memcmp(h.FileKey, meta.key_field, sizeof h.FileKey) == 0;
  OPENSSL_cleanse(h.FileKey, sizeof h.FileKey);
  if (h.i64DataLength < 0 || h.iSymAlgId != meta.sym_id || h.iHashAlgId != meta.hash_id ||
      !key_same || (flags & kFileFlagVectorOnce) == 0 ||
      ((flags & kFileFlagCompressed) != 0) != upload.compressed ||
      (!last && h.i64DataLength % static_cast<int64_t>(kTransferBlockSize) != 0)) {
    return c.Fail(kEmuFileCorrupted, "the header does not continue the file");
  }
  const uint64_t len = static_cast<uint64_t>(h.i64DataLength);
  const uint64_t records = (len + kTransferBlockSize - 1) / kTransferBlockSize;
  TransferDigest digest;
  TransferKey key;
  if (digest.Restore(upload.hash_state, sizeof upload.hash_state) != 0 ||
      !KeyOf(meta, c.version, &key)) {
    return c.Fail(kEmuFileCorrupted, "the write state cannot be continued");
  }
  uint8_t chain[kTransferVectorSize] = {};
  std::memcpy(chain, upload.last_vector, b);
  if (records > 0) {
    uint8_t sent[kTransferVectorSize] = {};
    if (!data.ReadExact(sent, b)) {
      return false;
    }
    if (CRYPTO_memcmp(sent, chain, b) != 0) {
      return c.Fail(kEmuFileCorrupted, "the chaining value is not where the file stands");
    }
  }
  // Whatever a failed write left behind goes: the file holds exactly the blocks taken.
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(upload.data_path.c_str(), "r+b"),
                                            &std::fclose);
  if (!out || ::ftruncate(::fileno(out.get()),
                          static_cast<off_t>(upload.records * kTransferBlockSize)) != 0 ||
      ::fseeko(out.get(), 0, SEEK_END) != 0) {
    return c.Fail(kEmuFileStoreFailed, "the upload cannot be opened");
  }
  std::vector<uint8_t> wire(c.per_send * kTransferBlockSize);
  for (uint64_t r = 0; r < records;) {
    const size_t group = static_cast<size_t>(std::min<uint64_t>(c.per_send, records - r));
    const size_t bytes = group * kTransferBlockSize;
    if (!data.ReadExact(wire.data(), bytes)) {
      return false;
    }
    if (group == c.per_send && !SendAck(data)) {
      return false;
    }
    const uint64_t first = upload.records + r;
    if (c.faults.corrupt_block >= 0 && static_cast<uint64_t>(c.faults.corrupt_block) >= first &&
        static_cast<uint64_t>(c.faults.corrupt_block) < first + group) {
      wire[static_cast<size_t>(static_cast<uint64_t>(c.faults.corrupt_block) - first) *
               kTransferBlockSize +
           kTransferBlockSize / 2] ^= 0x5A;
    }
    if (digest.AddRecords(chain, wire.data(), group, b) != 0 ||
        std::fwrite(wire.data(), 1, bytes, out.get()) != bytes) {
      return c.Fail(kEmuFileStoreFailed, "the blocks cannot be kept");
    }
    std::memcpy(chain, wire.data() + bytes - b, b);
    r += group;
  }
  if (std::fflush(out.get()) != 0) {
    return c.Fail(kEmuFileStoreFailed, "the blocks cannot be kept");
  }
  WireFileTrailer trailer{};
  if (!ReceiveSealed(data, c, kWireTypeFileTrailer, WireAsBytes(trailer))) {
    return false;
  }
  uint8_t state[sizeof upload.hash_state] = {};
  uint8_t ours[kTransferDigestSize] = {};
  uint8_t signature[kTransferDigestSize] = {};
  size_t digest_len = 0;
  if (digest.Save(state, sizeof state) != 0 || digest.Final(ours, &digest_len) != 0 ||
      CRYPTO_memcmp(ours, trailer.FileDigest, sizeof ours) != 0) {
    return c.Fail(kEmuFileCorrupted, "the file digest does not match its blocks");
  }
  if (MakeFileSignature(ours, static_cast<uint32_t>(meta.hash_id), key.get(), signature) != 0 ||
      CRYPTO_memcmp(signature, trailer.FileSignature, sizeof signature) != 0) {
    return c.Fail(kEmuFileCorrupted, "the file signature does not match");
  }
  std::vector<uint8_t> confirmation(trailer.KeyMaterial,
                                    trailer.KeyMaterial + sizeof trailer.KeyMaterial);
  std::vector<uint8_t> sealed;
  OPENSSL_cleanse(&trailer, sizeof trailer);
  const bool confirmed = c.seal()->Seal(confirmation, sealed) == 0 && data.WriteAll(sealed);
  OPENSSL_cleanse(confirmation.data(), confirmation.size());
  if (!confirmed) {
    return false;
  }
  upload.records += records;
  meta.data_length += len;
  std::memcpy(upload.hash_state, state, sizeof state);
  std::memcpy(upload.last_vector, chain, b);
  upload.last_written = last;
  ++upload.writes;
  BlockUploads& all = Uploads();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.by_token[token] = upload;
  return true;
}

}  // namespace

bool emufile::MakeEmptyFileMeta(const TransferContext& c, StoredFileMeta* meta) {
  tscrypto_symkey* seal_key = nullptr;
  if (c.seal()->GetKey(&seal_key) != 0 || seal_key == nullptr) {
    return false;
  }
  const int32_t sym = static_cast<int32_t>(seal_key->alg->alg_id);
  tscrypto_symkey_free(&seal_key);
  const size_t b = BlockSizeOf(sym);
  uint32_t key_len = 0;
  if (b == 0 || tscrypto_symalg_get_key_size(static_cast<uint32_t>(sym), &key_len) != 0 ||
      key_len > 64) {
    return false;
  }
  uint8_t bytes[64] = {};
  tscrypto_symkey* made = nullptr;
  bool ok = tscrypto_rng_generate(c.emulator->rng(), key_len, bytes) == 0 &&
            tscrypto_rng_generate(c.emulator->rng(), b, meta->initial_vector) == 0 &&
            tscrypto_symkey_create(static_cast<uint32_t>(sym), key_len, bytes, &made) == 0;
  OPENSSL_cleanse(bytes, sizeof bytes);
  TransferKey key;
  key.Reset(made);
  meta->sym_id = sym;
  meta->hash_id = static_cast<int32_t>(TransferVariant(c.version));
  meta->vector_len = static_cast<uint32_t>(b);
  meta->flags = kFileFlagVectorOnce | kFileFlagSigned;
  meta->data_length = 0;
  meta->local_size = 0;
  TransferDigest digest;
  size_t digest_len = 0;
  ok = ok &&
       key.ToHeaderField(kTransferKeyExported, nullptr, static_cast<uint32_t>(meta->hash_id),
                         BinVersionCompare(c.version, k2_00) > 0, meta->key_field,
                         meta->key_digest) == 0 &&
       digest.Init(static_cast<uint32_t>(meta->hash_id)) == 0 &&
       digest.Final(meta->digest, &digest_len) == 0 &&
       MakeFileSignature(meta->digest, static_cast<uint32_t>(meta->hash_id), key.get(),
                         meta->signature) == 0;
  return ok;
}

bool emufile::StorePlainVersion(VaultEmulator& vault, const StoredFileKey& key,
                                std::string_view content, uint32_t* out_version,
                                std::string* out_why) {
  const BINVERSIONINFO& version = vault.identity().version;
  constexpr int32_t kSym = TSCRYPTO_SYM_AES256;
  const size_t b = BlockSizeOf(kSym);
  uint32_t key_len = 0;
  if (b == 0 || tscrypto_symalg_get_key_size(static_cast<uint32_t>(kSym), &key_len) != 0 ||
      key_len > 64) {
    *out_why = "no file key can be made";
    return false;
  }
  StoredFileMeta meta;
  std::snprintf(meta.file_name, sizeof meta.file_name, "%s", key.file.c_str());
  uint8_t bytes[64] = {};
  tscrypto_symkey* made = nullptr;
  const bool keyed = tscrypto_rng_generate(vault.rng(), key_len, bytes) == 0 &&
                     tscrypto_rng_generate(vault.rng(), b, meta.initial_vector) == 0 &&
                     tscrypto_symkey_create(static_cast<uint32_t>(kSym), key_len, bytes, &made) == 0;
  OPENSSL_cleanse(bytes, sizeof bytes);
  TransferKey file_key;
  file_key.Reset(made);
  meta.sym_id = kSym;
  meta.hash_id = static_cast<int32_t>(TransferVariant(version));
  meta.vector_len = static_cast<uint32_t>(b);
  meta.flags = kFileFlagVectorOnce | kFileFlagSigned;
  meta.data_length = content.size();
  meta.local_size = content.size();
  TransferDigest digest;
  ChainedBlockCipher cipher;
  if (!keyed ||
      file_key.ToHeaderField(kTransferKeyExported, nullptr, static_cast<uint32_t>(meta.hash_id),
                             BinVersionCompare(version, k2_00) > 0, meta.key_field,
                             meta.key_digest) != 0 ||
      digest.Init(static_cast<uint32_t>(meta.hash_id)) != 0 ||
      cipher.Start(file_key.get(), true, meta.initial_vector) != 0) {
    *out_why = "no file key can be made";
    return false;
  }
  std::string data_path;
  if (!vault.files().BeginUpload(key, meta, false, &data_path, out_why)) {
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(data_path.c_str(), "wb"), &std::fclose);
  // The last block is filled up with zeros, as a client's store pads it.
  std::vector<uint8_t> plain(kCopyBlocks * kTransferBlockSize);
  std::vector<uint8_t> sealed(plain.size());
  uint8_t chain[kTransferVectorSize] = {};
  std::memcpy(chain, meta.initial_vector, b);
  bool ok = out != nullptr;
  uint64_t records = 0;
  for (size_t at = 0; ok && at < content.size();) {
    const size_t take = std::min(plain.size(), content.size() - at);
    const size_t blocks = (take + kTransferBlockSize - 1) / kTransferBlockSize;
    std::fill(plain.begin(), plain.end(), uint8_t{0});
    std::memcpy(plain.data(), content.data() + at, take);
    const size_t len = blocks * kTransferBlockSize;
    ok = cipher.Run(plain.data(), len, sealed.data()) == 0 &&
         digest.AddRecords(chain, sealed.data(), blocks, b) == 0 &&
         std::fwrite(sealed.data(), 1, len, out.get()) == len;
    std::memcpy(chain, sealed.data() + len - b, b);
    records += blocks;
    at += take;
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  size_t digest_len = 0;
  ok = ok && std::fflush(out.get()) == 0 && digest.Final(meta.digest, &digest_len) == 0 &&
       MakeFileSignature(meta.digest, static_cast<uint32_t>(meta.hash_id), file_key.get(),
                         meta.signature) == 0;
  out.reset();
  if (!ok) {
    vault.files().DropUpload(key);
    *out_why = "the content cannot be stored";
    return false;
  }
  meta.records_done = records;
  return vault.files().CommitUpload(key, meta, std::string(), out_version, out_why);
}

void HandleSeekWriteFileBlock(const ServiceCall& call, ServiceResult& result) {
  std::string token;
  StoredFileKey key;
  if (!OpenFileOfRequest(call, &result.reply, &token, &key)) {
    return;
  }
  const std::string offset_text(call.request.Value("DataBlockOffset").value_or(""));
  const std::optional<uint64_t> offset = Number(call.request, "DataBlockOffset");
  if (offset_text != "-1" && !offset) {
    SetEntryError(&result.reply, kEmuMalformedRequest, "no DataBlockOffset");
    return;
  }
  uint32_t version = 0;
  StoredFileMeta stored;
  if (!call.emulator->files().Latest(key, &version, &stored)) {
    SetEntryError(&result.reply, kEmuFileNotFound, (key.folder + "\\" + key.file).c_str());
    return;
  }
  TransferContext c = ContextOf(call, key);
  BlockUpload upload;
  upload.key = key;
  upload.session = call.session;
  upload.meta = stored;
  if (stored.sym_id == 0 && stored.data_length == 0) {
    // An empty version kept without a key (made before empty files got one).
    if (!MakeEmptyFileMeta(c, &upload.meta)) {
      SetEntryError(&result.reply, kEmuFileStoreFailed, "no file key could be made");
      return;
    }
  }
  StoredFileMeta& meta = upload.meta;
  TransferKey file_key;
  const bool wrapped = std::any_of(meta.key_digest, meta.key_digest + sizeof meta.key_digest,
                                   [](uint8_t v) { return v != 0; });
  // A file whose later blocks are kept plain (flag 0x10) would take encrypted blocks after them.
  if ((meta.flags & kFileFlagVectorOnce) == 0 || (meta.flags & kFileFlagFirstBlocksOnly) != 0 ||
      wrapped || BlockSizeOf(meta.sym_id) == 0 || !KeyOf(meta, call.version, &file_key)) {
    SetEntryError(&result.reply, kEmuRangeRefused, "this file cannot be written block by block");
    return;
  }
  upload.compressed = (meta.flags & kFileFlagCompressed) != 0;
  const uint64_t file_size = upload.compressed ? meta.local_size : meta.data_length;
  const uint64_t at = offset_text == "-1" ? file_size : *offset;
  if (at > file_size) {
    SetEntryError(&result.reply, kEmuRangeRefused, "the offset lies beyond the end of the file");
    return;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> from(
      std::fopen(call.emulator->files().DataPath(key, version).c_str(), "rb"), &std::fclose);
  // Where the write starts in the blocks: at the offset itself, or in a compressed file at the
  // gzip member the offset falls in (a new one after the last at the end of the file). The
  // member goes back whole, for the client to inflate what lies before the offset and compress
  // it again with what it writes.
  uint64_t start = at;
  uint64_t end = at;
  uint64_t kept_inflated = 0;  // bytes of the member before the offset
  if (upload.compressed) {
    std::vector<CompressedContentCheck::MemberStart> members;
    if (meta.data_length > 0 && !MembersOf(from.get(), meta, call.version, meta.data_length,
                                                   meta.local_size, &members)) {
      SetEntryError(&result.reply, kEmuFileCorrupted, "the compressed file does not inflate");
      return;
    }
    start = end = meta.data_length;
    for (size_t m = 0; at < meta.local_size && m < members.size(); ++m) {
      if (members[m].inflated <= at) {
        start = members[m].compressed;
        end = m + 1 < members.size() ? members[m + 1].compressed : meta.data_length;
        kept_inflated = at - members[m].inflated;
      }
    }
  }
  const uint64_t current = start / kTransferBlockSize;
  const size_t partial = static_cast<size_t>(start - current * kTransferBlockSize);
  const uint64_t sent_records =
      (end + kTransferBlockSize - 1) / kTransferBlockSize - current;
  std::string why;
  StoredFileMeta begun;
  std::snprintf(begun.file_name, sizeof begun.file_name, "%s", meta.file_name);
  if (!call.emulator->files().BeginUpload(key, begun, false, &upload.data_path, &why)) {
    SetEntryError(&result.reply, kEmuFileStoreFailed, why.c_str());
    return;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> to(std::fopen(upload.data_path.c_str(), "wb"),
                                           &std::fclose);
  const size_t b = meta.vector_len;
  uint8_t chain[kTransferVectorSize] = {};
  // The blocks that go back: the partial one at the offset, or those of a compressed member.
  const uint64_t back = upload.compressed ? sent_records : (partial > 0 ? 1 : 0);
  std::vector<uint8_t> block(static_cast<size_t>(back) * kTransferBlockSize);
  if (!to || (meta.data_length > 0 && !from) ||
      (from && ::fseeko(from.get(), 0, SEEK_SET) != 0) ||
      (current > 0 && !CopyLeadingBlocks(from.get(), to.get(), current, &upload)) ||
      (current == 0 && !CopyLeadingBlocks(nullptr, to.get(), 0, &upload)) ||
      !ChainBefore(from ? from.get() : nullptr, meta, current, chain) ||
      (back > 0 && (::fseeko(from.get(), static_cast<off_t>(current * kTransferBlockSize),
                             SEEK_SET) != 0 ||
                    std::fread(block.data(), 1, block.size(), from.get()) != block.size()))) {
    SetEntryError(&result.reply, kEmuFileStoreFailed, "the stored blocks cannot be read");
    return;
  }
  to.reset();
  meta.data_length = current * kTransferBlockSize;
  upload.records = current;
  // The partial block at the offset travels as a direct-read block: the digest of its bytes as
  // they are sent (no chaining value of their own), the chaining value in front of it, and after
  // the reply records its 480 bytes.
  WireDirectReadBlock direct{};
  direct.i64TotalTransferSize = static_cast<int64_t>(block.size());
  // Of a compressed member: where it starts in the inflated file, and how much of it lies
  // before the offset.
  direct.i64InitialDataOffset = static_cast<int64_t>(
      upload.compressed ? at - kept_inflated : current * kTransferBlockSize);
  direct.iDataLength = static_cast<int32_t>(upload.compressed ? kept_inflated : partial);
  std::memcpy(direct.FileKey, meta.key_field, sizeof direct.FileKey);
  std::memcpy(direct.IV, chain, b);
  direct.iOptions = kNoOwnVector;
  if (upload.compressed) {
    if (end - start > INT32_MAX || kept_inflated > INT32_MAX) {
      SetEntryError(&result.reply, kEmuRangeRefused, "the member is too large to go back");
      return;
    }
    direct.iOptions |= kDirectReadCompressedBlock;
    direct.iCompBlockOffset = static_cast<int32_t>(partial);
    direct.iCompBlockLength = static_cast<int32_t>(end - start);
  }
  TransferDigest range;
  size_t len = 0;
  if (range.Init(TransferVariant(call.version)) != 0 ||
      (back > 0 && range.AddBytes(block.data(), block.size()) != 0) ||
      range.Final(direct.mdFileHash, &len) != 0) {
    SetEntryError(&result.reply, kEmuFileStoreFailed, "the digest cannot be made");
    return;
  }
  WireSeekWriteBlock seek{};
  seek.i64CurrentRecord = static_cast<int64_t>(current);
  std::memcpy(seek.StoredMdCtx, upload.hash_state, sizeof seek.StoredMdCtx);
  std::memcpy(seek.LastIV, upload.last_vector, sizeof seek.LastIV);
  AppendStoredFileRecord(key, stored.local_size, call.version, &result.reply);
  const bool appended =
      AppendRecord(kDirectReadRecord, call.version, WireAsBytes(direct), &result.reply) &&
      AppendRecord(kSeekWriteRecord, call.version, WireAsBytes(seek), &result.reply);
  OPENSSL_cleanse(&direct, sizeof direct);
  if (!appended) {
    SetEntryError(&result.reply, kEmuRangeRefused, "this vault version has no layout for it");
    return;
  }
  if (back > 0) {
    if (c.faults.corrupt_block >= 0 && static_cast<uint64_t>(c.faults.corrupt_block) == current) {
      block[kTransferBlockSize / 2] ^= 0x5A;  // changed on its way, after its digest was made
    }
    result.reply.raw = block;
  }
  BlockUploads& all = Uploads();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.by_token[token] = upload;  // a second positioning starts the write again
}

void HandleWriteFileBlock(const ServiceCall& call, ServiceResult& result) {
  std::string token;
  StoredFileKey key;
  if (!OpenFileOfRequest(call, &result.reply, &token, &key)) {
    return;
  }
  {
    BlockUploads& all = Uploads();
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.by_token.find(token);
    if (found == all.by_token.end() || found->second.session != call.session) {
      SetEntryError(&result.reply, kEmuFileNotOpen, "no write was positioned under this token");
      return;
    }
    if (found->second.last_written) {
      SetEntryError(&result.reply, kEmuRangeRefused, "the last write was made");
      return;
    }
  }
  // A safe that keeps out content of other kinds takes blocks only from a client that checked
  // them under its policy, and says so.
  int64_t policy = 0;
  if (!SafeContentPolicy(call.emulator->catalogue(), key.safe, &policy)) {
    SetEntryError(&result.reply, kEmuFileStoreFailed, "the safe cannot be read");
    return;
  }
  const std::string sent_policy(call.request.Value("CheckVirus").value_or("0"));
  if (sent_policy != std::to_string(policy)) {
    SetEntryError(&result.reply, kEmuFileCorrupted,
                  "the write was not checked under the safe's content policy");
    return;
  }
  const bool last = call.request.Value("LastWrite").value_or("N") == "Y";
  TransferContext c = ContextOf(call, key);
  result.outcome = c.outcome;
  result.data_phase = [c, token, last](EmuStream& data) { return WritePhase(data, c, token, last); };
}

bool FinishBlockWrite(const ServiceCall& call, const std::string& token, EntryReply* reply) {
  BlockUpload upload;
  {
    BlockUploads& all = Uploads();
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.by_token.find(token);
    if (found == all.by_token.end()) {
      return true;
    }
    if (found->second.session != call.session) {
      SetEntryError(reply, kEmuFileNotOpen, "the write belongs to another session");
      return false;
    }
    upload = found->second;
  }
  StoredFileMeta& meta = upload.meta;
  const std::optional<uint64_t> size = Number(call.request, "Size");
  if (upload.writes == 0 && (!size || *size != meta.data_length)) {
    // A positioning the client did not keep (it failed on the client's side) and no write
    // after it: nothing was written, the file closes as it is.
    call.emulator->files().DropUpload(upload.key);
    BlockUploads& all = Uploads();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.by_token.erase(token);
    return true;
  }
  std::string table_path;
  if (upload.compressed) {
    // The blocks must be gzip members that inflate to exactly the size written; where the
    // members start is the version's offset table.
    std::vector<CompressedContentCheck::MemberStart> members;
    std::unique_ptr<FILE, int (*)(FILE*)> data(std::fopen(upload.data_path.c_str(), "rb"),
                                               &std::fclose);
    if (!size || !MembersOf(data.get(), meta, call.version, meta.data_length, *size,
                                    &members)) {
      SetEntryError(reply, kEmuFileCorrupted, "the written blocks do not inflate to the size");
      return false;
    }
    table_path = upload.data_path + ".ot";
    if (!members.empty() && !WriteMemberTable(table_path, members)) {
      SetEntryError(reply, kEmuFileStoreFailed, "the offset table cannot be written");
      return false;
    }
    if (members.empty()) {
      table_path.clear();
    }
    meta.offset_entries = static_cast<uint32_t>(members.size());
    meta.local_size = *size;
  } else if (!size || *size != meta.data_length) {
    SetEntryError(reply, kEmuFileCorrupted, "the size is not the bytes written");
    return false;
  }
  TransferDigest digest;
  TransferKey key;
  size_t len = 0;
  if (digest.Restore(upload.hash_state, sizeof upload.hash_state) != 0 ||
      digest.Final(meta.digest, &len) != 0 || !KeyOf(meta, call.version, &key) ||
      MakeFileSignature(meta.digest, static_cast<uint32_t>(meta.hash_id), key.get(),
                        meta.signature) != 0) {
    SetEntryError(reply, kEmuFileCorrupted, "the written file cannot be sealed");
    return false;
  }
  if (!upload.compressed) {
    meta.local_size = meta.data_length;
    meta.offset_entries = 0;
  }
  meta.records_done = upload.records;
  uint32_t version = 0;
  std::string why;
  TransferContext c = ContextOf(call, upload.key);
  if (!call.emulator->files().CommitUpload(upload.key, meta, table_path, &version, &why)) {
    SetEntryError(reply, kEmuFileStoreFailed, why.c_str());
    return false;
  }
  try {
    CatalogueStoredVersion(c, version, meta.local_size);
  } catch (const CatalogueError& e) {
    SetEntryError(reply, kEmuFileStoreFailed, e.what());
    return false;
  }
  BlockUploads& all = Uploads();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.by_token.erase(token);
  return true;
}
