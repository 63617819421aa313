// Fuzzes the pack side of the message layouts as a round trip: received bytes of any message
// type and layout version are unpacked (UnpackWireMessage), the structure packed again
// (GetWireMessagePackSizes, PackWireMessage) into a buffer of exactly the size the size pass
// gave, and the packed bytes unpacked and packed once more.
//
// Properties: the packed message unpacks to a structure
// of the same size from exactly the packed bytes, and that structure packs to the same bytes
// and unpacks to itself (one pass gives the canonical form: a text's bytes after its terminator,
// which unpacking copies, are packed as zeros); a pack into a buffer one byte short is refused,
// never overrun.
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
  const auto unpack = [&](const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out) {
    out.assign(written, 0);
    size_t again_used = 0;
    size_t again_written = 0;
    FUZZ_CHECK(UnpackWireMessage(descriptor, bytes, count, out, &again_used, &again_written) == 0);
    FUZZ_CHECK(again_used == bytes.size() && again_written == written);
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
  std::vector<uint8_t> canonical;
  unpack(packed, canonical);
  std::vector<uint8_t> packed_again;
  pack(canonical, packed_again);
  FUZZ_CHECK(packed_again == packed);
  std::vector<uint8_t> canonical_again;
  unpack(packed_again, canonical_again);
  FUZZ_CHECK(canonical_again == canonical);
  return 0;
}
