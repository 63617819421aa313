// TransferCompression: files compressed for a transfer, and compressed reply blocks.
//
// Files: before a store the local file is compressed into a temporary gzip file, and an offset
// table beside it records where compressed output was produced (u32 entry count, then entries of
// two host-order 64-bit values: uncompressed offset, compressed offset; the first entry is
// written when the file is created, the count last). After a retrieve the received file is
// decompressed into the target, whole or from a given position. A TransferCompressor appends to
// a compressed file and starts a new gzip member at every point it records.
//
// Reply blocks: a compressed-block header (message 105) names the uncompressed length and the
// method (1 zlib, else the run-length code; vaults before 2.50 send no method: zlib), then the
// coded data follows. Run-length data: u32 host-order stated length, then runs; a run's count
// byte c is odd: one byte follows, repeated c / 2 times; even: c / 2 literal bytes follow.
//
//   std::vector<uint8_t> out(header_size);      // decoded bytes go after these
//   uint32_t decoded = 0;
//   if (DecodeCompressedBlockGrowing(data, data_len, vault_version,
//                                    ReadFrameHeaderValue(body, body_len), header_size, out,
//                                    &decoded) != 0) { ... }
//
// Every decoder is bounded by its input and its output: a length past the data, a run past the
// stated length or past the output's room fails and writes nothing beyond the output. A stated
// length is the peer's word only: the growing decoder allocates as bytes are decoded.
// Diagnostics go to the log (LogCMLT) and to the thread's CNBGError, never to stdout or stderr.
//
// Results of the file routines: 0, 1 (system error kept in errno), 2 cancelled through the
// progress callbacks, or zlib's (negative) error number. Progress goes to UIProgressStart,
// UIProgressUpdate (thousandths, when the value changes) and UIProgressEnd.
#ifndef QELGLBL_TRANSFERCOMPRESSION_H_
#define QELGLBL_TRANSFERCOMPRESSION_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

// Size of the pieces read, written and staged.
inline constexpr size_t kTransferPieceSize = 4096;

// Opens the file as a gzip stream with |mode| "r", "w" or "a" (binary); null when it cannot be
// opened.
gzFile OpenGzipStream(CNBGI18NString& path, const char* mode);
// 1 unless zlib reads the file as plain (uncompressed) data; a file that cannot be opened gives 1.
int IsCompressedFile(CNBGI18NString& path);
// Compresses |source| into |compressedPath| and writes its offset table to |tablePath|.
int CompressTransferFile(CNBGI18NString& compressedPath, CNBGI18NString& tablePath,
                         CNBGI18NString& source);

// The error text (at most kQelErrorTextSize) of a compression or expansion of a transferred
// file that failed with |result| (1 a system error, 2 cancelled by the user, another value
// zlib's or a step's code), |system_error| the system's error number then: "Operation was
// canceled by user" for a cancel; otherwise QELCM030S with the system error and the code (a
// system error shows its number as the code unless |keep_code|), followed by a line that names
// the folder of |file| when the disk is full (ENOSPC).
void FormatCompressionFailure(char* error, int result, int system_error, const char* file,
                              bool keep_code = false);

class TransferCompressor {
 public:
  // Adds the file's bytes (pieces of 4096). 1 on an open or read failure (the stream and table
  // are closed then).
  int AddFile(CNBGI18NString& path);
  // Stages and compresses |length| bytes; null |bytes| writes the staged bytes out.
  int Write(size_t length, const uint8_t* bytes);
  // Flushes, writes the entry count, closes both files and deletes the object.
  int Close();

 private:
  friend TransferCompressor* CreateTransferCompressor(CNBGI18NString&, CNBGI18NString&, uint64_t,
                                                      uint64_t);
  TransferCompressor() = default;
  ~TransferCompressor();
  int WritePiece(const uint8_t* bytes, size_t length);
  int AppendTableValue(uint64_t value);
  void CloseFiles();

  gzFile stream_ = nullptr;
  FILE* table_ = nullptr;
  CNBGI18NString compressedPath_;
  CNBGI18NString tablePath_;
  uint64_t uncompressedOffset_ = 0;
  uint64_t compressedOffset_ = 0;
  uint64_t sizeAtOpening_ = 0;
  int entries_ = 1;
  uint8_t staging_[kTransferPieceSize] = {};
  size_t staged_ = 0;
};

// A compressor whose table starts with the entry (uncompressedOffset, compressedOffset); null on
// failure.
TransferCompressor* CreateTransferCompressor(CNBGI18NString& compressedPath,
                                             CNBGI18NString& tablePath, uint64_t uncompressedOffset,
                                             uint64_t compressedOffset);

// Decompresses |compressedPath| into |target| from uncompressed position |skip| (0: the start)
// for at most |limit| bytes (negative: no limit). With |tolerateTruncatedEnd| a data error right
// where the gzip trailer would start is the normal end (a range that stops before the trailer).
int DecompressTransferFileToStream(CNBGI18NString& compressedPath, FILE* target,
                                   int tolerateTruncatedEnd, int64_t skip, int64_t limit);
int DecompressTransferFileWithProgress(CNBGI18NString& compressedPath, FILE* target, int64_t skip,
                                       int64_t limit);
int DecompressTransferFilePlain(CNBGI18NString& compressedPath, FILE* target);
// The same into |buffer| (|*length| bytes of room on entry, the bytes written on return); data
// beyond the room fails with 1.
int DecompressTransferFile(CNBGI18NString& compressedPath, uint8_t* buffer,
                           int tolerateTruncatedEnd, int64_t skip, int64_t limit, size_t* length);

// Decodes a compressed reply block (header, then data) into |output|, whose room is
// |*outputLength| on entry; the decoded length is stored on success. 0, a layout code of the
// header, zlib's error (method 1), or 1 (run-length data refused).
int DecodeCompressedBlock(uint8_t* output, uint32_t* outputLength, const uint8_t* data,
                          uint32_t dataLength, const BINVERSIONINFO* peerVersion);
// Decodes a compressed reply block (header, then data) after the first |prefix| bytes of |out|,
// which keep what they hold: |out| grows as bytes are decoded, never beyond |prefix| +
// |statedLength|, and storage it leaves is wiped. |*out_decoded| receives the decoded length,
// which may be below |statedLength|. 0, a layout code of the header, zlib's error (method 1:
// Z_BUF_ERROR when the data decodes to more than |statedLength|, Z_DATA_ERROR when it is cut or
// corrupt), Z_MEM_ERROR when memory is short, or 1 (run-length data refused, also when its own
// stated length exceeds |statedLength|).
int DecodeCompressedBlockGrowing(const uint8_t* data, uint32_t dataLength,
                                 const BINVERSIONINFO* peerVersion, uint32_t statedLength,
                                 size_t prefix, std::vector<uint8_t>& out, uint32_t* out_decoded);
// Decodes |length| bytes of run-length data into |output| (|outputRoom| bytes). The stated
// length, or -1 for a run past the stated length ("Uncompressed length invalid.\n" goes to the
// log and to the thread's error), a literal run past the data, a stated length beyond the room,
// or data shorter than its length field.
int DecodeRLEBlock(const uint8_t* data, uint8_t* output, uint32_t length, uint32_t outputRoom);
// Encodes |length| bytes as run-length data (the stated length first); used by the vault side
// and the tests.
std::vector<uint8_t> EncodeRLEBlock(const uint8_t* data, uint32_t length);
// The host-order u32 at the start of |bytes| (read through message 86); 0 when |size| is below 4,
// when it cannot be read, or when it is above INT32_MAX.
int ReadFrameHeaderValue(const uint8_t* bytes, size_t size);

#endif  // QELGLBL_TRANSFERCOMPRESSION_H_
