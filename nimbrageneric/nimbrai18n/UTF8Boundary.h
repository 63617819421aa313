// NBGUTF8CutPoint: where a UTF-8 text may be cut so that no character is split.
#ifndef NIMBRAGENERIC_NIMBRAI18N_UTF8BOUNDARY_H_
#define NIMBRAGENERIC_NIMBRAI18N_UTF8BOUNDARY_H_

#include <cstdint>

// The largest cut <= |cut| such that text[0, cut) ends on a whole character. |text| must hold at
// least |cut| bytes. Bytes that are not valid UTF-8 count as characters of one byte.
inline int32_t NBGUTF8CutPoint(const char* text, int32_t cut) {
  if (cut <= 0) {
    return 0;
  }
  int32_t lead = cut - 1;
  // At most three continuation bytes stand before a lead byte.
  while (lead > 0 && cut - lead < 4 && (static_cast<uint8_t>(text[lead]) & 0xC0) == 0x80) {
    --lead;
  }
  uint8_t byte = static_cast<uint8_t>(text[lead]);
  int32_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  return lead + needed > cut ? lead : cut;
}

#endif  // NIMBRAGENERIC_NIMBRAI18N_UTF8BOUNDARY_H_
