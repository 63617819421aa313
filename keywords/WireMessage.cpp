#include "keywords/WireMessage.h"

#include "keywords/WireDescriptorTable.h"
#include "keywords/WireFieldKinds.h"
#include "keywords/WireLayoutTable.h"

namespace {

int VersionIndexFor(const BINVERSIONINFO* peer_version) {
  if (peer_version == nullptr) {
    return kWireV1_41;
  }
  for (int i = kWireVersionCount - 1; i > 0; --i) {
    if (BinVersionCompare(*peer_version, kWireVersions[i]) >= 0) {
      return i;
    }
  }
  return kWireV1_41;
}

template <typename T>
void Store(T* out, T value) {
  if (out != nullptr) {
    *out = value;
  }
}

// The walks proper always have a source and a destination: an empty span (whose data() may be
// null) is zero bytes of it, never "no buffer", so an empty message fails as truncated instead
// of walking as a size pass.
uint8_t g_empty_buffer[1];

WireWalk MakeWholeWalk(std::span<const uint8_t> source, std::span<uint8_t> destination,
                       uint32_t count) {
  WireWalk walk = MakeWireWalk(source, destination, count);
  if (walk.source == nullptr) {
    walk.source = g_empty_buffer;
    walk.source_len = 0;
  }
  if (walk.destination == nullptr) {
    walk.destination = g_empty_buffer;
    walk.destination_len = 0;
  }
  return walk;
}

int Run(const WireMessageDescriptor* descriptor, bool pack, WireWalk& walk) {
  return descriptor == nullptr ? kWireErrMalformed : RunWireRoutine(*descriptor, pack, walk);
}

}  // namespace

int RunWireRoutine(const WireMessageDescriptor& descriptor, bool pack, WireWalk& walk) {
  const WireRoutine routine = pack ? descriptor.pack : descriptor.unpack;
  if (routine == nullptr) {
    return kWireErrMalformed;
  }
  if (!descriptor.remembers_sizes) {
    return routine(descriptor, walk);
  }
  WireRememberedSizes& sizes = WireRememberedSizesOf(descriptor, pack);
  const uint32_t source = sizes.source_plus_one.load(std::memory_order_relaxed);
  const uint32_t destination = sizes.destination_plus_one.load(std::memory_order_relaxed);
  const bool known = source != 0 && destination != 0;
  if (known && walk.destination == nullptr) {
    walk.source_offset += source - 1;
    walk.destination_offset += destination - 1;
    return kWireOk;
  }
  const size_t source_start = walk.source_offset;
  const size_t destination_start = walk.destination_offset;
  const int rc = routine(descriptor, walk);
  if (rc == kWireOk && !known) {
    sizes.source_plus_one.store(static_cast<uint32_t>(walk.source_offset - source_start + 1),
                                std::memory_order_relaxed);
    sizes.destination_plus_one.store(
        static_cast<uint32_t>(walk.destination_offset - destination_start + 1),
        std::memory_order_relaxed);
  }
  return rc;
}

int FindWireMessageDescriptor(int message_type, const BINVERSIONINFO* peer_version,
                              const WireMessageDescriptor** out_descriptor) {
  Store<const WireMessageDescriptor*>(out_descriptor, nullptr);
  if (static_cast<unsigned>(message_type) >= static_cast<unsigned>(kWireMessageTypeCount)) {
    return kWireErrMalformed;
  }
  for (int i = VersionIndexFor(peer_version); i >= 0; --i) {
    if (const WireMessageDescriptor* d = WireDescriptorCell(message_type, i); d != nullptr) {
      Store(out_descriptor, d);
      return kWireOk;
    }
  }
  return kWireErrMalformed;
}

int FindReplyListDescriptor(int code, const BINVERSIONINFO* peer_version,
                            const WireMessageDescriptor** out_descriptor) {
  if (code != kWireRequestListCode) {
    Store<const WireMessageDescriptor*>(out_descriptor, nullptr);
    return kWireErrMalformed;
  }
  return FindWireMessageDescriptor(kWireTypeRequestListEntry, peer_version, out_descriptor);
}

int UnpackWireMessage(const WireMessageDescriptor* descriptor, std::span<const uint8_t> wire,
                      uint32_t count, std::span<uint8_t> structure, size_t* out_wire_used,
                      size_t* out_structure_written) {
  WireWalk walk = MakeWholeWalk(wire, structure, count);
  const int rc = Run(descriptor, false, walk);
  Store(out_wire_used, walk.source_offset);
  Store(out_structure_written, walk.destination_offset);
  return rc;
}

int UnpackWireMessageExact(const WireMessageDescriptor* descriptor, std::span<const uint8_t> wire,
                           uint32_t count, std::span<uint8_t> structure, size_t* out_wire_used,
                           size_t* out_structure_written) {
  size_t used = 0;
  int rc = UnpackWireMessage(descriptor, wire, count, structure, &used, out_structure_written);
  Store(out_wire_used, used);
  if (rc == kWireOk && used != wire.size()) {
    rc = kWireErrTrailing;
  }
  return rc;
}

int UnpackWireMessageLimited(const WireMessageDescriptor* descriptor, std::span<const uint8_t> wire,
                             uint32_t count, std::span<uint8_t> flat_buffer, size_t* out_wire_used,
                             size_t* in_out_structure_offset) {
  WireWalk walk = MakeWholeWalk(wire, flat_buffer, count);
  walk.destination_offset = in_out_structure_offset != nullptr ? *in_out_structure_offset : 0;
  const int rc = Run(descriptor, false, walk);
  Store(out_wire_used, walk.source_offset);
  Store(in_out_structure_offset, walk.destination_offset);
  return rc;
}

int PackWireMessage(const WireMessageDescriptor* descriptor, std::span<const uint8_t> structure,
                    uint32_t count, std::span<uint8_t> wire, size_t* out_structure_read,
                    size_t* out_wire_written) {
  WireWalk walk = MakeWholeWalk(structure, wire, count);
  const int rc = Run(descriptor, true, walk);
  Store(out_structure_read, walk.source_offset);
  Store(out_wire_written, walk.destination_offset);
  return rc;
}

int GetWireMessageUnpackSizes(const WireMessageDescriptor* descriptor,
                              std::span<const uint8_t> wire, uint32_t count, size_t* out_wire_size,
                              size_t* out_structure_size) {
  WireWalk walk = MakeWireWalk(wire, {}, count);
  const int rc = Run(descriptor, false, walk);
  Store(out_wire_size, walk.source_offset);
  Store(out_structure_size, walk.destination_offset);
  return rc;
}

int GetWireMessageUnpackSize(const WireMessageDescriptor* descriptor, std::span<const uint8_t> wire,
                             uint32_t count, size_t* out_wire_size,
                             size_t* in_out_structure_offset) {
  WireWalk walk = MakeWireWalk(wire, {}, count);
  walk.destination_offset = in_out_structure_offset != nullptr ? *in_out_structure_offset : 0;
  const int rc = Run(descriptor, false, walk);
  Store(out_wire_size, walk.source_offset);
  Store(in_out_structure_offset, walk.destination_offset);
  return rc;
}

int GetWireMessagePackSizes(const WireMessageDescriptor* descriptor,
                            std::span<const uint8_t> structure, uint32_t count,
                            size_t* out_structure_size, size_t* out_wire_size) {
  WireWalk walk = MakeWireWalk(structure, {}, count);
  const int rc = Run(descriptor, true, walk);
  Store(out_structure_size, walk.source_offset);
  Store(out_wire_size, walk.destination_offset);
  return rc;
}

bool GetRememberedWireSizes(const WireMessageDescriptor* descriptor, bool pack,
                            size_t* out_source_size, size_t* out_destination_size) {
  if (descriptor == nullptr || !descriptor->remembers_sizes) {
    return false;
  }
  WireRememberedSizes& sizes = WireRememberedSizesOf(*descriptor, pack);
  const uint32_t source = sizes.source_plus_one.load(std::memory_order_relaxed);
  const uint32_t destination = sizes.destination_plus_one.load(std::memory_order_relaxed);
  if (source == 0 || destination == 0) {
    return false;
  }
  Store<size_t>(out_source_size, source - 1);
  Store<size_t>(out_destination_size, destination - 1);
  return true;
}
