// NBGUTF8CutPoint: where a UTF-8 text may be cut so that no character is split.
#ifndef NIMBRAGENERIC_NIMBRAI18N_UTF8BOUNDARY_H_
#define NIMBRAGENERIC_NIMBRAI18N_UTF8BOUNDARY_H_

#include <cstdint>

// The largest cut <= |cut| such that text[0, cut) ends on a whole character. |text| holds at
// least max(|cut|, |available|) bytes; the bytes from |cut| to |available| (when known) tell a
// character that goes on past the cut from a lone lead byte. Bytes that are not valid UTF-8 (a
// byte that never leads, a lead without its continuation bytes) count as characters of one
// byte, so that cutting again at the returned point keeps it: a size measured by one cut is the
// size a later copy cut at it writes.
inline int32_t NBGUTF8CutPoint(const char* text, int32_t cut, int32_t available = -1) {
  if (cut <= 0) {
    return 0;
  }
  const auto at = [text](int32_t i) { return static_cast<uint8_t>(text[i]); };
  const auto continuation = [](uint8_t byte) { return (byte & 0xC0) == 0x80; };
  int32_t lead = cut - 1;
  // At most three continuation bytes stand after a lead byte.
  while (lead > 0 && cut - lead < 4 && continuation(at(lead))) {
    --lead;
  }
  const uint8_t byte = at(lead);
  const int32_t needed = byte >= 0xC2 && byte <= 0xDF   ? 2
                         : byte >= 0xE0 && byte <= 0xEF ? 3
                         : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                        : 1;
  if (lead + needed <= cut) {
    return cut;
  }
  // The character would go on past the cut: unless the bytes there are not its continuation.
  const int32_t known = available > cut ? available : cut;
  for (int32_t i = cut; i < lead + needed && i < known; ++i) {
    if (!continuation(at(i))) {
      return cut;
    }
  }
  return lead;
}

#endif  // NIMBRAGENERIC_NIMBRAI18N_UTF8BOUNDARY_H_
