// The scanners of the text-only rules (FileTypeScanner): CheckTextOnlyFile for text and log files
// and files without an extension, CheckLinkFile for link files. Both read the data in memory
// when it is given, else the file, or the block of it at |block_offset| (-1: the whole file) of
// |block_size| bytes (-1: to the end).
#ifndef SERVICES_CONTENTCHECK_TEXTFILESCANNERS_H_
#define SERVICES_CONTENTCHECK_TEXTFILESCANNERS_H_

#include <cstdint>

// Every 2,000-byte piece must be text (trailing zero bytes count). 0, kScanContentMismatch with
// the first byte that is not text (its value, and its position counted from 1 from the start
// of the data or block), kScanOpenFailed or kScanBlockUnreachable.
int32_t CheckTextOnlyFile(const char* path, const char* type_text, int repair, const void* data,
                          int64_t data_len, const char* pattern, int32_t* value_out,
                          int64_t* position_out, int64_t block_offset, int64_t block_size);

// Exactly four lines, each read up to 510 characters, beginning "[Tessaly Link]", "VaultId=",
// "SafeName=" and "ObjectName=" in this order, and nothing after them: 0, otherwise (or when the
// file cannot be read) kScanContentMismatch.
int32_t CheckLinkFile(const char* path, const char* type_text, int repair, const void* data,
                      int64_t data_len, const char* pattern, int32_t* value_out,
                      int64_t* position_out, int64_t block_offset, int64_t block_size);

inline constexpr int64_t kTextChunkSize = 2000;

#endif  // SERVICES_CONTENTCHECK_TEXTFILESCANNERS_H_
