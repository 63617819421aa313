// Fuzzes the pack side of the message layouts: received bytes of any message type and layout
// version are unpacked (UnpackWireMessage) and the structure packed again
// (GetWireMessagePackSizes, PackWireMessage) into a buffer of exactly the size the size pass
// gave.
//
// Properties: a structure that unpacking accepts and the size pass of packing sizes packs into
// exactly that size, reading what the size pass said; a pack into a buffer one byte short is
// refused, never overrun. The packed bytes are not unpacked again: a text's bytes after its
// terminator are packed as zeros, some layouts keep addresses in their structures, and for one
// layout the packed bytes do not unpack (see the corpus input request-list-entries-count).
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

  // Packs |flat| into |out|; the size pass and the pack must agree.
  const auto pack = [&](const std::vector<uint8_t>& flat, std::vector<uint8_t>& out) {
    size_t structure_read = 0;
    size_t pack_size = 0;
    FUZZ_CHECK(GetWireMessagePackSizes(descriptor, flat, count, &structure_read, &pack_size) ==
               0);
    FUZZ_CHECK(structure_read <= flat.size());
    out.assign(pack_size, 0);
    size_t read = 0;
    size_t packed_len = 0;
    FUZZ_CHECK(PackWireMessage(descriptor, flat, count, out, &read, &packed_len) == 0);
    FUZZ_CHECK(packed_len == pack_size && read == structure_read);
    if (!out.empty()) {
      std::vector<uint8_t> short_wire(out.size() - 1);
      FUZZ_CHECK(PackWireMessage(descriptor, flat, count, short_wire, &read, &packed_len) != 0);
    }
  };
  // A request list entry packs its body from behind the entry, which an unpacked structure
  // does not hold: what the size pass of packing refuses is not packed.
  size_t structure_read = 0;
  size_t pack_size = 0;
  if (GetWireMessagePackSizes(descriptor, structure, count, &structure_read, &pack_size) != 0) {
    return 0;
  }
  std::vector<uint8_t> packed;
  pack(structure, packed);
  return 0;
}
