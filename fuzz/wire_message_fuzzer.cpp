// Fuzzes the unpacking of typed binary messages as the transport receives them: for any
// message type and layout version, the size pass over the received bytes, then the unpack into
// a structure of exactly the size that pass reported (and the exact form of the unpack).
//
// Input: a message type byte, a version selector, a 32-bit count, then the received bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "keywords/WireMessage.h"
#include "qelglbl/transport/TransferCompression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const int type = in.Byte() % kWireMessageTypeCount;
  const BINVERSIONINFO version = fuzzinput::VersionOf(in.Byte());
  const uint32_t count = in.Le32() % (1u << 16);
  // A copy of exactly the received bytes, so that a read past them shows.
  const std::vector<uint8_t> wire(in.Rest().begin(), in.Rest().end());

  (void)ReadFrameHeaderValue(wire.data(), wire.size());

  const WireMessageDescriptor* descriptor = nullptr;
  if (FindWireMessageDescriptor(type, &version, &descriptor) != 0) {
    return 0;
  }
  size_t wire_size = 0;
  size_t flat_size = 0;
  if (GetWireMessageUnpackSizes(descriptor, wire, count, &wire_size, &flat_size) != 0 ||
      flat_size > (1u << 22)) {
    return 0;
  }
  std::vector<uint8_t> structure(flat_size);
  size_t used = 0;
  size_t written = 0;
  (void)UnpackWireMessage(descriptor, wire, count, structure, &used, &written);
  (void)UnpackWireMessageExact(descriptor, wire, count, structure, &used, &written);
  // A structure one byte short must be refused, not overrun.
  if (!structure.empty()) {
    std::vector<uint8_t> short_structure(structure.size() - 1);
    (void)UnpackWireMessage(descriptor, wire, count, short_structure, &used, &written);
  }
  return 0;
}
