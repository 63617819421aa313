// Fuzzes the decoding of a reply body as it arrives unsealed: message 86 (the decompressed
// length), the compressed block (message 105, then zlib or run-length data) and the plain
// tail; and the run-length decoder on its own with a room the input chooses.
//
// Property: run-length data that decodes, encoded again (EncodeRLEBlock), decodes to the same
// bytes.
//
// Input: a version selector, a tail length byte, then the body followed by the tail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "qelglbl/transport/TransferCompression.h"
#include "qelglbl/requests/uxrsProcessEndBlock.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzinput::StartLayers(NBVaultProtocol::kClientMode);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const BINVERSIONINFO version = fuzzinput::VersionOf(in.Byte());
  const size_t tail_len = in.Byte();
  const std::span<const uint8_t> rest = in.Rest();
  const size_t body_len = rest.size() > tail_len ? rest.size() - tail_len : 0;
  const std::span<const uint8_t> body = rest.first(body_len);
  const std::span<const uint8_t> tail = rest.subspan(body_len);

  // The decompressed length is the vault's word, taken as it comes: the decoder itself must
  // keep memory to what decodes and to the maximum reply size.
  WireRequestHeader header{};
  header.iCode = 304;
  header.iTailLength = static_cast<int32_t>(tail.size());
  std::vector<uint8_t> reply;
  char error[257] = "";
  (void)DecompressReplyBody(header, body, tail, &version, reply, error);

  // The run-length decoder alone, into exactly the room the block states (or less). That room
  // is the caller's buffer, allocated here, so it stays within 1 MiB.
  if (rest.size() >= 4) {
    const uint32_t stated = uint32_t{rest[0]} | uint32_t{rest[1]} << 8 | uint32_t{rest[2]} << 16 |
                            uint32_t{rest[3]} << 24;
    const uint32_t room = stated < (1u << 20) ? stated : static_cast<uint32_t>(tail_len);
    std::vector<uint8_t> output(room);
    const int decoded =
        DecodeRLEBlock(rest.data(), output.data(), static_cast<uint32_t>(rest.size()), room);
    if (decoded >= 0) {
      FUZZ_CHECK(static_cast<uint32_t>(decoded) <= room);
      const std::vector<uint8_t> encoded =
          EncodeRLEBlock(output.data(), static_cast<uint32_t>(decoded));
      std::vector<uint8_t> again(static_cast<size_t>(decoded));
      FUZZ_CHECK(DecodeRLEBlock(encoded.data(), again.data(),
                                static_cast<uint32_t>(encoded.size()),
                                static_cast<uint32_t>(decoded)) == decoded);
      FUZZ_CHECK(std::equal(again.begin(), again.end(), output.begin()));
    }
  }
  return 0;
}
