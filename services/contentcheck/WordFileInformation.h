// WordFileInformation: what the Word 95 and Word 97 scanners read alike -- the file information
// block at the start of the "WordDocument" stream, and the command table it points at.
//
//   std::shared_ptr<CompoundStream> word;
//   uint8_t fib[288];
//   int32_t rc = wordfile::ReadFileInformation(storage, 0xA5DC, kScanWord95InvalidFormat, fib,
//                                              sizeof fib, &word);
//   if (rc != kStgOk) return rc;
#ifndef SERVICES_CONTENTCHECK_WORDFILEINFORMATION_H_
#define SERVICES_CONTENTCHECK_WORDFILEINFORMATION_H_

#include <cstdint>
#include <memory>

#include "services/contentcheck/ScanVBSupportedDocument.h"

namespace wordfile {

// An empty command table, and the length that says so.
inline constexpr uint8_t kEmptyCommands[2] = {0xFF, 0x40};
inline constexpr uint8_t kEmptyCommandsLength[4] = {0x02, 0x00, 0x00, 0x00};

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Opens "WordDocument" into |out_word| and reads its first |fib_size| bytes into |out_fib|:
// kStgOk; the storage's status; -1 when the stream is shorter; |invalid_format| when the block
// does not begin with |ident|.
inline int32_t ReadFileInformation(CompoundStorage& storage, uint16_t ident,
                                   int32_t invalid_format, uint8_t* out_fib, uint32_t fib_size,
                                   std::shared_ptr<CompoundStream>* out_word) {
  int32_t rc = storage.OpenStream(u"WordDocument", out_word);
  if (rc != kStgOk) {
    return rc;
  }
  uint32_t got = 0;
  if ((rc = (*out_word)->Read(out_fib, fib_size, &got)) != kStgOk) {
    return rc;
  }
  if (got < fib_size) {
    return -1;
  }
  return Le16(out_fib) == ident ? kStgOk : invalid_format;
}

// True when a command table of |length| bytes at |position| lies inside |stream|.
inline bool CommandTableFits(CompoundStream& stream, uint32_t position, uint32_t length) {
  return position <= stream.Size() && length <= stream.Size() - position;
}

}  // namespace wordfile

#endif  // SERVICES_CONTENTCHECK_WORDFILEINFORMATION_H_
