#include "nimbraserver/agent/tunnel/TunnelFrame.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

namespace {

void PutBe16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
void PutBe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  }
}
void PutBe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  }
}
uint32_t GetBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t GetBe64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    v = (v << 8) | p[i];
  }
  return v;
}

// The interface version 0x2000C and the provider version 0x460000, low half first.
constexpr uint32_t kInterfaceVersion = 0x2000C;
constexpr uint32_t kProviderVersion = 0x460000;

}  // namespace

void EncodeTunnelFrameHeader(const TunnelFrameHeader& header,
                             unsigned char out[kTunnelFrameHeaderSize]) {
  std::memset(out, 0, kTunnelFrameHeaderSize);
  PutBe32(out, header.data_len);
  PutBe16(out + 4, static_cast<uint16_t>(kInterfaceVersion & 0xFFFF));
  PutBe16(out + 6, static_cast<uint16_t>(kInterfaceVersion >> 16));
  PutBe16(out + 8, static_cast<uint16_t>(kProviderVersion & 0xFFFF));
  PutBe16(out + 10, static_cast<uint16_t>(kProviderVersion >> 16));
  PutBe64(out + 16, header.counter);
  std::memcpy(out + 24, header.digest, kTunnelFrameDigestSize);
}

int32_t DecodeTunnelFrameHeader(const unsigned char* bytes, size_t len,
                                TunnelFrameHeader* out_header) {
  if (bytes == nullptr || len != kTunnelFrameHeaderSize) {
    return kTunnelFrameBadHeader;
  }
  TunnelFrameHeader header;
  header.data_len = GetBe32(bytes);
  header.counter = GetBe64(bytes + 16);
  std::memcpy(header.digest, bytes + 24, kTunnelFrameDigestSize);
  if (header.data_len > kTunnelFrameMaxData) {
    return kTunnelFrameTooLong;
  }
  *out_header = header;
  return 0;
}

int32_t OpenTunnelFrameHeader(ICryptoManager& crypto, const unsigned char* sealed,
                              size_t sealed_len, TunnelFrameHeader* out_header) {
  if (sealed_len > kTunnelFrameMaxData) {
    return kTunnelFrameBadHeader;
  }
  // Room for whatever the seal yields: a header that unseals to more than 48 bytes is refused
  // by the decoder, not cut to fit.
  std::vector<unsigned char> plain(sealed_len + kTunnelFrameHeaderSize);
  uint32_t plain_len = 0;
  int32_t rc = crypto.Unseal(static_cast<uint32_t>(sealed_len), sealed,
                             static_cast<uint32_t>(plain.size()), &plain_len, plain.data());
  if (rc == 0) {
    rc = plain_len <= plain.size() ? DecodeTunnelFrameHeader(plain.data(), plain_len, out_header)
                                   : kTunnelFrameBadHeader;
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return rc;
}
