// Reply processing: the vault's answer to a request frame, from the unsealed body to the
// results of each request of the bundle.
//
// A reply as it arrives: the 153-byte header (message 87, code 304: total length L, tail length
// T, entry count N), L - T - 153 sealed bytes, then T plain bytes (the legacy binary structures,
// message 50, of all entries one after the other). The unsealed body is message 86 (the
// decompressed length D, host order) followed by a compressed block (message 105 header, then
// zlib or run-length data). Decompressed, the body holds per entry one end block
// (Db_process_end_block_NG) followed by that entry's reply records.
//
//   std::vector<uint8_t> reply;
//   int rc = DecompressReplyBody(header, body, tail, version, reply, block->szErrorText);
//   bool index_mode = false;
//   if (rc == 0) rc = UXRSProcessEndBlock(reply, version, code, block->szErrorText, &index_mode,
//                                         owner, target, bundle->iEntryCount);
//   if (rc == 0) rc = DistributeReplyResults(*bundle, reply, version, index_mode, &reply_code,
//                                            user_name, block->szErrorText);
//
// Every length the vault sent (the entry count, the tail length, the decompressed length, each
// end block's record count and sizes, every text and run inside them) is checked against the
// bytes actually received before it is used: a bad reply fails with a coded message in the
// error text (257 bytes) and a non-zero result, and nothing is read or written outside the
// buffers. Nothing here throws.
#ifndef QELGLBL_UXRSPROCESSENDBLOCK_H_
#define QELGLBL_UXRSPROCESSENDBLOCK_H_

#include <cstdint>
#include <span>
#include <vector>

#include "keywords/WireMessages.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "qelglbl/transport/Comm_server_block.h"

class BUNDLEINFO;
class NBVOutputRecordBase;

inline constexpr uint32_t kReplyHeaderSize = 153;

// Builds the decompressed reply (header with its total length set to 153 + decoded length + T,
// the decoded body, the tail) from the header, the unsealed |body| and the plain |tail|. The
// decompressed length D of the body's message 86 is an upper bound only: the reply grows as the
// block decodes and takes the bytes it decoded (fewer than D is no fault). 0; 521 with
// QELCM100E when D + T exceeds |maxReplySize|; 521 with QELCM023S when the body is shorter than
// its length field, the lengths do not fit or memory is short; 528 with QELCM028S and the
// decoder's code when the block does not decode within D.
int DecompressReplyBody(const WireRequestHeader& header, std::span<const uint8_t> body,
                        std::span<const uint8_t> tail, const BINVERSIONINFO* vaultVersion,
                        std::vector<uint8_t>& out_reply, char* errorText,
                        uint32_t maxReplySize = kDefaultMaxReplySize);

// Replaces the decompressed |reply| by the flat reply buffer: the header, then per entry its
// end block serialised again (Output_size, Raw_output_size and Length describing the region),
// the entry's reply records in flat form (index first) and its legacy structures. In record-by-
// record mode (the owner's UIOutputFinalizeOneItem answers 0) the records go to that callback
// and the regions hold the end blocks alone. |*out_indexMode| tells which. On failure |reply|
// is left as it was. |expectedEntries| is the bundle's entry count: a reply with another entry
// count is refused. 0, -1, 521, a layout code or a protocol exception's code, with the text in
// |errorText|. |vaultVersion| is the same on return.
int UXRSProcessEndBlock(std::vector<uint8_t>& reply, BINVERSIONINFO* vaultVersion, int requestCode,
                        char* errorText, bool* out_indexMode, void* owner,
                        NBVOutputRecordBase* targetRecord, int expectedEntries);

// While record-by-record mode hands a record to UIOutputFinalizeOneItem (whose second argument
// is the entry's record count), the record's type id, on the calling thread; -1 otherwise. A
// receiver that mixes record types reads it to tell them apart.
int32_t UXRSFinalizingRecordType();

// Hands each entry of |bundle| its result from the flat reply buffer: result, message, global
// transaction id, satellite flag, vault state, master start-up time, transaction id and, in
// index mode, a "DBPRCEND" buffer with its records and legacy output. Sets the bundle's success
// count, |*out_code| (the header's code) and the 129-byte |userNameBuffer| (when given).
// 0, 513 when memory is short, or a protocol exception's code, with the text in |errorText|;
// entries already given a buffer keep it.
int DistributeReplyResults(BUNDLEINFO& bundle, const std::vector<uint8_t>& flatReply,
                           const BINVERSIONINFO* vaultVersion, bool indexMode, int* out_code,
                           char* userNameBuffer, char* errorText);

#endif  // QELGLBL_UXRSPROCESSENDBLOCK_H_
