// CompressedBlockWrite: the block writes into a file kept compressed. The positioning enters the
// file at the gzip member its offset falls in: the blocks that hold the member come back, the
// bytes of its first block before it wait as the write state's pending bytes, and what the
// member holds before the offset is inflated into the accumulated file (named by the state).
// Each write compresses the accumulated file (the first write after the positioning) and its own
// bytes into new gzip members in a temporary file, which is sent after the pending bytes: the
// members continue the compressed data where the state stands.
//
//   if (compressed block) rc = PositionInCompressedFile(block, in, reply, direct, seek, ws);
//   CompressedBlockFiles packed;                 // wiped when it goes
//   rc = CompressWrite(block, in, *ws, AccumulatedFileOf(*ws, &foreign), &packed);
//   ... send packed.data ...; DropAccumulated(*ws);   (services/FileBlockSupport.h)
//
// An accumulated file is read and wiped only when it lies in the transfers' folder: a seek handle
// that a caller hands back names no other file.
#ifndef SERVICES_COMPRESSEDBLOCKWRITE_H_
#define SERVICES_COMPRESSEDBLOCKWRITE_H_

#include <string>

#include "keywords/WireMessages.h"
#include "services/BlockWriteState.h"
#include "services/VaultServiceStubs.h"

// The temporary files of one compressed write: the gzip members and their offset table, wiped
// when the object goes.
struct CompressedBlockFiles {
  CompressedBlockFiles() = default;
  CompressedBlockFiles(const CompressedBlockFiles&) = delete;
  CompressedBlockFiles& operator=(const CompressedBlockFiles&) = delete;
  ~CompressedBlockFiles();
  std::string data;
  std::string table;
};

// The accumulated file of |ws| when it lies in the transfers' folder ("" when the state names
// none); a path elsewhere sets |*out_foreign| and gives "".
[[nodiscard]] std::string AccumulatedFileOf(BlockWriteState& ws, bool* out_foreign);

// Takes the positioning reply of a compressed file (|dr| with its compressed-member values, the
// blocks in |reply|'s legacy output) into |ws|: its pending bytes and its accumulated file.
// 0, or the stub's failure (QELCM039S for values that do not add up, QELCM030S for a member
// that does not inflate, 2 when the accumulated file cannot be written).
[[nodiscard]] int PositionInCompressedFile(Comm_server_block& block,
                                           const FileSeekWriteInput& in,
                                           const UXRSServiceOutput& reply,
                                           const WireDirectReadBlock& dr,
                                           const WireSeekWriteBlock& sw, BlockWriteState* ws);

// Compresses |accumulated| (when not empty) and then the write's bytes into new gzip members in
// |out|'s temporary files; the members continue the file at |ws|'s position. 0, or the stub's
// failure.
[[nodiscard]] int CompressWrite(Comm_server_block& block, const FileWriteInput& in,
                                const BlockWriteState& ws, const std::string& accumulated,
                                CompressedBlockFiles* out);

// Fails the stub with |message| over |path| and the system's reason (|error|) after it.
int FailOnLocalFile(Comm_server_block& block, int result, QelMsg message, const char* path,
                    int error);

#endif  // SERVICES_COMPRESSEDBLOCKWRITE_H_
