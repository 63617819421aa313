// Fuzzes the pack side of the message layouts as a round trip: received bytes of any message
// type and layout version are unpacked (UnpackWireMessage), the structure packed again
// (GetWireMessagePackSizes, PackWireMessage) into a buffer of exactly the size the size pass
// gave, and the packed bytes unpacked once more.
//
// Properties: the structure that comes back is the one that was packed, and so are the bytes
// used and written; a pack into a buffer one byte short is refused, never overrun.
//
// Input: a message type byte, a version selector, a 32-bit count, then the received bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "keywords/WireMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const int type = in.Byte() % kWireMessageTypeCount;
  const BINVERSIONINFO version = fuzzinput::VersionOf(in.Byte());
  const uint32_t count = in.Le32() % (1u << 16);
  const std::vector<uint8_t> wire(in.Rest().begin(), in.Rest().end());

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
  if (UnpackWireMessage(descriptor, wire, count, structure, &used, &written) != 0) {
    return 0;
  }
  FUZZ_CHECK(used <= wire.size() && written <= structure.size());
  structure.resize(written);

  size_t structure_read = 0;
  size_t pack_size = 0;
  if (GetWireMessagePackSizes(descriptor, structure, count, &structure_read, &pack_size) != 0) {
    return 0;  // a structure that unpacking accepts but packing cannot write
  }
  FUZZ_CHECK(structure_read <= structure.size());
  std::vector<uint8_t> packed(pack_size);
  size_t read = 0;
  size_t packed_len = 0;
  FUZZ_CHECK(PackWireMessage(descriptor, structure, count, packed, &read, &packed_len) == 0);
  FUZZ_CHECK(packed_len == pack_size && read == structure_read);
  if (!packed.empty()) {
    std::vector<uint8_t> short_wire(packed.size() - 1);
    FUZZ_CHECK(PackWireMessage(descriptor, structure, count, short_wire, &read, &packed_len) != 0);
  }

  std::vector<uint8_t> again(structure.size());
  size_t again_used = 0;
  size_t again_written = 0;
  FUZZ_CHECK(UnpackWireMessage(descriptor, packed, count, again, &again_used, &again_written) ==
             0);
  FUZZ_CHECK(again_used == packed.size() && again_written == written);
  FUZZ_CHECK(again == structure);
  return 0;
}
