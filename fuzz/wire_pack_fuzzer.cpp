// Fuzzes the pack side of the message layouts as a round trip: received bytes of any message
// type and layout version are unpacked (UnpackWireMessage), the structure is packed
// (GetWireMessagePackSizes, PackWireMessage) into a buffer of exactly the size the size pass
// gave, the packed bytes are unpacked again, and that structure is packed once more.
//
// Properties: a structure that unpacking accepts packs into exactly the size of the size pass,
// and a pack into a buffer one byte short is refused, never overrun. The packed bytes unpack
// from all of them into exactly the structure bytes the pack read, and that structure packs to
// the same bytes and unpacks to itself: one pass gives the canonical form. What one pass
// legitimately changes is checked field by field against the rule that changes it, then put
// back as the first structure had it before the bytes are compared:
// - a text's bytes after its terminator, which unpacking copies, are packed as zeros (the
//   canonical form has zeros there, so the comparisons start from it);
// - a text that a counted or terminated record text (type 30) carries up to an embedded NUL:
//   memory holds a C string, so the pack sends the characters before that NUL and reads no
//   further;
// - an option word for a vault before 5.0 (types 1, 2, 7 before 5.0, type 70 at 4.50) is
//   widened by the unpack (every current flag whose older bits share one with the word) and
//   narrowed again by the pack, which is not the identity: the second unpack must hold
//   exactly Unmap(Map(first word));
// - a location that the oldest vaults keep without its leading backslash (types 3 and 34 at
//   1.41): the unpack puts a backslash in front, the pack sends the field's first 28
//   characters as they are, backslash included, so the second unpack must hold a backslash
//   and those characters;
// - a log record's text (type 9) that the 1.41 to 3.51 layouts cut at a marker: the pack
//   writes a NUL there and the bytes after it keep their values, so the wire bytes after that
//   NUL are zeroed on both sides before they are compared;
// - a file or find-files record of the 1.41 to 1.60 layouts whose file or folder name is
//   longer than those vaults take (128 characters) is left out whole: it packs to nothing.
// A request list entry (type 90) packs its body from behind the entry, which an unpacked
// structure does not hold: what the size pass of packing refuses is not packed.
//
// Input: a message type byte, a version selector, a 32-bit count, then the received bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "keywords/WireLayoutTable.h"
#include "keywords/WireMessage.h"
#include "keywords/WireOptionFlags.h"

namespace {

uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

size_t TextLength(const uint8_t* text, size_t n) {
  const void* nul = std::memchr(text, 0, n);
  return nul == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(nul) - text);
}

// A field of the layout's own table that one pass changes on purpose, at its flat offset.
struct LossyField {
  const WireFieldOp* op;
  size_t offset;
};

// The option words and rooted texts of the descriptor's table. The flat offsets are the sums of
// the rows before; a nested layout or a record walker in front would move them, and none of
// these layouts has one.
std::vector<LossyField> LossyFields(const WireMessageDescriptor& descriptor) {
  std::vector<LossyField> found;
  if (descriptor.fields == nullptr) {
    return found;
  }
  size_t offset = 0;
  for (const WireFieldOp* op = descriptor.fields; op->op != WireOp::kEnd; ++op) {
    if (op->op == WireOp::kNested) {
      break;
    }
    if (op->op == WireOp::kOptionFlags || op->op == WireOp::kRootedText) {
      found.push_back({op, offset});
    }
    offset += op->flat;
  }
  return found;
}

// Checks each lossy field of |second| (unpacked from the pack of |first|) against its rule,
// then gives it |first|'s bytes.
void CheckAndRestore(const std::vector<LossyField>& fields, const std::vector<uint8_t>& first,
                     std::vector<uint8_t>& second) {
  for (const LossyField& field : fields) {
    FUZZ_CHECK(field.offset + field.op->flat <= first.size() &&
               field.offset + field.op->flat <= second.size());
    const uint8_t* was = first.data() + field.offset;
    uint8_t* now = second.data() + field.offset;
    if (field.op->op == WireOp::kOptionFlags) {
      uint32_t wire = 0;
      uint32_t expected = 0;
      MapOptionFlagsForPeer(kWireVersion4_60, GetLe32(was), &wire,
                            (field.op->arg & kOptionFlagKeep400) != 0);
      UnmapOptionFlagsFromPeer(kWireVersion4_60, wire, &expected);
      FUZZ_CHECK(GetLe32(now) == expected);
      PutLe32(now, GetLe32(was));
    } else {
      const size_t kept = TextLength(was, field.op->wire - 1u);
      std::vector<uint8_t> expected(field.op->flat, 0);
      expected[0] = '\\';
      std::copy(was, was + kept, expected.begin() + 1);
      FUZZ_CHECK(std::equal(expected.begin(), expected.end(), now));
      std::copy(was, was + field.op->flat, now);
    }
  }
}

// Zeroes the wire bytes after the NUL of a log text that the layout cuts at a marker (type 9
// at 1.41, 1.50, 3.50 and 3.51); the text's place on the wire is the sum of the rows before it.
void ZeroAfterCutLogText(const WireMessageDescriptor& descriptor, std::vector<uint8_t>& packed) {
  const int v = descriptor.version_index;
  if (descriptor.message_type != 9 || descriptor.fields == nullptr ||
      !(v == kWireV1_41 || v == kWireV1_50 || v == kWireV3_50 || v == kWireV3_51)) {
    return;
  }
  size_t offset = 0;
  for (const WireFieldOp* op = descriptor.fields; op->op != WireOp::kEnd; ++op) {
    if (op->op == WireOp::kTermText) {
      FUZZ_CHECK(offset + op->wire <= packed.size());
      uint8_t* text = packed.data() + offset;
      const size_t len = TextLength(text, op->wire);
      std::fill(text + len, text + op->wire, 0);
      return;
    }
    offset += op->wire;
  }
}

// The file records that the 1.41 to 1.60 layouts leave out: a file name (both types) or folder
// name (find-files) longer than 128 characters.
bool LeftOutForOldVault(const WireMessageDescriptor& descriptor,
                        const std::vector<uint8_t>& structure) {
  constexpr size_t kNameField = 171;
  constexpr size_t kFolderName = 2379 + 29;
  const bool file = descriptor.message_type == 12 || descriptor.message_type == 13;
  if (!file || descriptor.version_index > kWireV1_60 || structure.size() < kNameField) {
    return false;
  }
  if (TextLength(structure.data(), kNameField) > 128) {
    return true;
  }
  return descriptor.message_type == 13 && structure.size() >= kFolderName + kNameField &&
         TextLength(structure.data() + kFolderName, kNameField) > 128;
}

}  // namespace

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

  // Packs |flat| into |out| and returns the structure bytes read; the size pass and the pack
  // must agree.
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
    return structure_read;
  };
  // Unpacks all of |bytes| into exactly |expected_written| structure bytes.
  const auto unpack = [&](const std::vector<uint8_t>& bytes, size_t expected_written,
                          std::vector<uint8_t>& out) {
    out.assign(expected_written, 0);
    size_t again_used = 0;
    size_t again_written = 0;
    FUZZ_CHECK(UnpackWireMessage(descriptor, bytes, count, out, &again_used, &again_written) == 0);
    FUZZ_CHECK(again_used == bytes.size() && again_written == expected_written);
  };

  size_t structure_read = 0;
  size_t pack_size = 0;
  if (GetWireMessagePackSizes(descriptor, structure, count, &structure_read, &pack_size) != 0) {
    return 0;
  }
  std::vector<uint8_t> packed;
  const size_t read = pack(structure, packed);
  if (packed.empty() && LeftOutForOldVault(*descriptor, structure)) {
    return 0;
  }
  structure.resize(read);
  std::vector<uint8_t> canonical;
  unpack(packed, read, canonical);
  const std::vector<LossyField> lossy = LossyFields(*descriptor);
  std::vector<uint8_t> restored = canonical;
  CheckAndRestore(lossy, structure, restored);
  std::vector<uint8_t> packed_again;
  FUZZ_CHECK(pack(restored, packed_again) == read);
  std::vector<uint8_t> compared = packed;
  ZeroAfterCutLogText(*descriptor, compared);
  ZeroAfterCutLogText(*descriptor, packed_again);
  FUZZ_CHECK(packed_again == compared);
  if (!lossy.empty()) {
    return 0;
  }
  // From the second pack on the bytes are canonical: they unpack to a structure that packs to
  // them again and unpacks to itself.
  std::vector<uint8_t> second;
  pack(canonical, packed_again);
  unpack(packed_again, read, second);
  std::vector<uint8_t> packed_third;
  pack(second, packed_third);
  FUZZ_CHECK(packed_third == packed_again);
  std::vector<uint8_t> third;
  unpack(packed_third, read, third);
  FUZZ_CHECK(third == second);
  return 0;
}
