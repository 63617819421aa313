// FileTransferWire: what the emulator's file services share of the data connection
// (emulator/services/FileTransferService.cpp, emulator/services/FileBlockWriteService.cpp): the
// context of one data phase, the sealed messages and acknowledgements, the chaining value before a
// stored block, the reply records, the catalogue's entry of a new version, and the file key of an
// empty file.
#ifndef EMULATOR_FILETRANSFERWIRE_H_
#define EMULATOR_FILETRANSFERWIRE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "emulator/faults/EmuFaults.h"
#include "emulator/frame/EmuMessages.h"
#include "emulator/frame/EmuStream.h"
#include "emulator/process/FileContentStore.h"
#include "emulator/frame/ReplyWriter.h"
#include "emulator/services/ServiceRegistry.h"
#include "emulator/frame/ServiceRequest.h"
#include "emulator/process/VaultSession.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

class VaultEmulator;

namespace emufile {

inline constexpr size_t kDefaultRecordsPerSend = 15;

// What a data phase needs of its request, copied out of the call.
struct TransferContext {
  StoredFileKey key;
  VaultSession* session = nullptr;
  BINVERSIONINFO version = {};
  VaultEmulator* emulator = nullptr;
  size_t per_send = kDefaultRecordsPerSend;
  uint64_t resume_from = 0;
  bool resume = false;
  bool want_table = false;
  int64_t object_type = 0;  // of a store: 0 a file, 1 a text (password) object
  uint64_t range_offset = 0;
  uint64_t range_size = 0;
  FaultSwitches faults;
  std::shared_ptr<DataPhaseOutcome> outcome;

  ISymmetricSeal* seal() const { return session->seal(); }
  // Fails the entry with the message; false, so that the data connection ends here too.
  bool Fail(EmuMessageId id, const char* why) const {
    char text[512];
    std::snprintf(text, sizeof text, kEmuMessages[id].format, why);
    outcome->rc = -1;
    outcome->code = kEmuMessages[id].code;
    outcome->text = text;
    return false;
  }
};


// A number keyword of the request (digits only); none when absent, empty or not a number.
std::optional<uint64_t> Number(const ServiceRequest& request, const char* keyword);
// The request's file: SafeName, and FileName as "folder\name".
bool ReadFileKey(const ServiceRequest& request, StoredFileKey* out);
// Message |type| of the session's layouts, sealed, on the data connection; and back.
bool SendSealed(EmuStream& data, const TransferContext& c, int type, std::span<const uint8_t> flat,
                uint32_t count = 0);
bool ReadSealedBytes(EmuStream& data, const TransferContext& c, size_t plain_len,
                     std::vector<uint8_t>* out);
bool ReceiveSealed(EmuStream& data, const TransferContext& c, int type, std::span<uint8_t> flat,
                   uint32_t count = 0);
// The acknowledgement of a run: 20 bytes of 0xAB.
bool SendAck(EmuStream& data);
bool ReadAck(EmuStream& data);
// The block size of a cipher that chains 480-byte blocks; 0 for any other.
size_t BlockSizeOf(int32_t sym_id);
// The chaining value in front of block |index| of the stored version in |file|.
bool ChainBefore(FILE* file, const StoredFileMeta& meta, uint64_t index, uint8_t* out);
// Appends reply record |type| packed from |flat| for |version|.
bool AppendRecord(int type, const BINVERSIONINFO& version, std::span<const uint8_t> flat,
                  EntryReply* reply);
// The catalogue's entry of a stored version (raises CatalogueError).
void CatalogueStoredVersion(const TransferContext& c, uint32_t version, uint64_t size);
// The transfer of |call|'s request (its SafeName and FileName, pacing, resume point and object
// type); false with the reply's error set when the request names no file or the vault is older
// than 1.60.
bool StartContext(const ServiceCall& call, ServiceResult& result, TransferContext* c);
// The data phases of a store of c.key (a new version, checked before it is kept) and of a
// retrieve of |version| of c.key from |files|, from c.resume_from on.
bool StorePhase(EmuStream& data, const TransferContext& c);
bool RetrievePhase(EmuStream& data, const TransferContext& c, FileContentStore& files,
                   uint32_t version, const StoredFileMeta& meta);
// The header values of an empty version of c.key: a new file key of the session's cipher as an
// exported blob, a random chaining value, the digest of the version's hash over no blocks and
// its signature. False when a key cannot be made.
bool MakeEmptyFileMeta(const TransferContext& c, StoredFileMeta* meta);
// Stores |content| as the next version of |key| in |vault|'s file store as a client's store
// would have left it: encrypted under a new file key (kept as an exported blob), chained from a
// random value, with its digest and signature for |vault|'s version. The seed's files go in
// this way, so that what the catalogue lists can be retrieved. False with the reason.
bool StorePlainVersion(VaultEmulator& vault, const StoredFileKey& key, std::string_view content,
                       uint32_t* out_version, std::string* out_why);

}  // namespace emufile

#endif  // EMULATOR_FILETRANSFERWIRE_H_
