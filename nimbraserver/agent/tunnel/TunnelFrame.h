// The framed encrypted tunnel frame: each message is a sealed 48-byte header followed by the
// sealed data it describes. The header, big-endian throughout:
//
//   offset size field
//        0    4 data length: bytes of sealed data after the sealed header
//        4    8 the crypto library's interface version 0x2000C and provider version 0x460000,
//               each written as its low 16 bits, then its high 16 bits: 12, 2, 0, 70
//       12    4 reserved, zero
//       16    8 message counter: 0 for the first message in each direction, then one more each
//       24   20 SHA-1 of the sealed data
//       44    4 reserved, zero
//
//   TunnelFrameHeader header{.data_len = n, .counter = next++};
//   EncodeTunnelFrameHeader(header, digest, out);         // 48 bytes
//   int rc = DecodeTunnelFrameHeader(bytes, len, &header); // 0, or kTunnelFrameBadHeader...
#ifndef NIMBRASERVER_AGENT_TUNNEL_TUNNELFRAME_H_
#define NIMBRASERVER_AGENT_TUNNEL_TUNNELFRAME_H_

#include <cstddef>
#include <cstdint>

#include "nimbrageneric/crypto/ICryptoManager.h"

inline constexpr size_t kTunnelFrameHeaderSize = 48;
inline constexpr size_t kTunnelFrameDigestSize = 20;
// Hash algorithm 1 of the crypto library: SHA-1.
inline constexpr uint32_t kTunnelFrameHashId = 1;
// The largest sealed data a header may announce: one transfer is at most 16 MiB of plain text
// (or one receive buffer), so twice that leaves room for any seal's overhead.
inline constexpr uint32_t kTunnelFrameMaxData = 32u << 20;
static_assert(4 + 2 * 4 + 4 + 8 + kTunnelFrameDigestSize + 4 == kTunnelFrameHeaderSize,
              "the header's fields must fill its 48 bytes");

// The codes a framed receiver raises, beside the crypto library's.
enum : int32_t {
  kTunnelFrameBadCounter = 100,
  kTunnelFrameBadDigest = 101,
  // Added by us: a header of other than 48 bytes, or one announcing more than
  // kTunnelFrameMaxData.
  kTunnelFrameBadHeader = 102,
  kTunnelFrameTooLong = 103,
};

struct TunnelFrameHeader {
  uint32_t data_len = 0;
  uint64_t counter = 0;
  unsigned char digest[kTunnelFrameDigestSize] = {};
};

// Writes the 48 header bytes into |out|.
void EncodeTunnelFrameHeader(const TunnelFrameHeader& header,
                             unsigned char out[kTunnelFrameHeaderSize]);
// Reads a header from exactly |len| unsealed bytes: 0, kTunnelFrameBadHeader when |len| is not
// 48, kTunnelFrameTooLong when the data length exceeds kTunnelFrameMaxData. The version values
// and reserved bytes are not checked.
int32_t DecodeTunnelFrameHeader(const unsigned char* bytes, size_t len,
                                TunnelFrameHeader* out_header);

// Unseals |sealed| (|sealed_len| bytes) with |crypto| and decodes the header in it: 0, the crypto
// library's code, or a code of DecodeTunnelFrameHeader.
int32_t OpenTunnelFrameHeader(ICryptoManager& crypto, const unsigned char* sealed,
                              size_t sealed_len, TunnelFrameHeader* out_header);

#endif  // NIMBRASERVER_AGENT_TUNNEL_TUNNELFRAME_H_
