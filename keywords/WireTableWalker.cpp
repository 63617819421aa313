// The one walker of the constant field tables: every layout of WireLayouts.def runs here, in
// both directions.
#include <cstring>

#include "keywords/WireFieldKinds.h"
#include "keywords/WireLayoutTable.h"
#include "keywords/WireOptionFlags.h"

namespace {

// Fixed text, bytes or terminated text narrower on the wire (w) than in the flat record (f).
int NarrowPack(WireWalk& walk, const WireFieldOp& field) {
  const size_t w = field.wire;
  const size_t f = field.flat;
  const size_t wire_start = walk.destination_offset;
  int rc = kWireOk;
  switch (field.op) {
    case WireOp::kFixedText:
      rc = WalkFixedTextPack(walk, w);
      break;
    case WireOp::kBytes:
      rc = WalkBytes(walk, w);
      break;
    case WireOp::kTermText:
      rc = WalkTerminatedTextPack(walk, w);
      break;
    case WireOp::kVarText:
      rc = WalkVarTextPack(walk, w);
      break;
    default:
      return kWireErrMalformed;
  }
  if (rc != kWireOk) {
    return rc;
  }
  // The kinds already end a terminated or variable-length text; a fixed text that fills its
  // narrow field needs the NUL forced.
  if ((field.arg & kNarrowTermWire) != 0 && walk.destination != nullptr && w > 0 &&
      walk.destination_offset == wire_start + w) {
    walk.destination[wire_start + w - 1] = 0;
  }
  return f > w ? WalkSkip(walk, f - w, 0) : kWireOk;
}

int NarrowUnpack(WireWalk& walk, const WireFieldOp& field) {
  const size_t w = field.wire;
  const size_t f = field.flat;
  const size_t flat_start = walk.destination_offset;
  int rc = kWireOk;
  switch (field.op) {
    case WireOp::kFixedText:
    case WireOp::kBytes:
      rc = WalkBytes(walk, w);
      break;
    case WireOp::kTermText:
      rc = WalkTerminatedTextUnpack(walk, w);
      break;
    case WireOp::kVarText:
      rc = WalkVarTextUnpack(walk, w);
      break;
    default:
      return kWireErrMalformed;
  }
  if (rc != kWireOk) {
    return rc;
  }
  const bool writes = walk.source != nullptr && walk.destination != nullptr;
  if ((field.arg & kNarrowTermFlat) != 0 && writes && w > 0) {
    walk.destination[flat_start + w - 1] = 0;
  }
  if (f <= w) {
    return kWireOk;
  }
  if ((field.arg & kNarrowZeroRest) != 0) {
    return walk.source != nullptr ? WalkFill(walk, f - w, 0) : WalkSkip(walk, 0, f - w);
  }
  return WalkSkip(walk, 0, f - w);
}

int AbsentUnpack(WireWalk& walk, const WireFieldOp& field) {
  if (walk.source == nullptr) {
    return WalkSkip(walk, 0, field.flat);
  }
  if (int rc = WalkFill(walk, field.flat, 0); rc != kWireOk) {
    return rc;
  }
  if (walk.destination != nullptr && field.arg != 0) {
    // A default such as -1 or 1, little-endian like every flat integer.
    uint8_t* p = walk.destination + walk.destination_offset - field.flat;
    const uint32_t value = static_cast<uint32_t>(field.arg);
    for (size_t i = 0; i < field.flat && i < 4; ++i) {
      p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  return kWireOk;
}

int OptionFlags(WireWalk& walk, const WireFieldOp& field, bool pack) {
  // Read the word in the source's form, rewrite it, and write it in the destination's.
  uint8_t word[4] = {};
  WireWalk in = walk;
  in.destination = word;
  in.destination_len = sizeof(word);
  in.destination_offset = 0;
  const WireIntForm src_form = pack ? WireIntForm::kLe32 : WireIntForm::kBe32;
  if (int rc = WalkInt(in, src_form, WireIntForm::kLe32); rc != kWireOk) {
    return rc;
  }
  uint32_t flags = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                   static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
  if (pack) {
    MapOptionFlagsForPeer(kWireVersion4_60, flags, &flags, field.arg != 0);
  } else {
    UnmapOptionFlagsFromPeer(kWireVersion4_60, flags, &flags);
  }
  for (size_t i = 0; i < 4; ++i) {
    word[i] = static_cast<uint8_t>(flags >> (8 * i));
  }
  WireWalk out = walk;
  out.source = walk.source != nullptr ? word : nullptr;
  out.source_len = sizeof(word);
  out.source_offset = 0;
  const WireIntForm dst_form = pack ? WireIntForm::kBe32 : WireIntForm::kLe32;
  if (int rc = WalkInt(out, WireIntForm::kLe32, dst_form); rc != kWireOk) {
    return rc;
  }
  walk.source_offset = in.source_offset;
  walk.destination_offset = out.destination_offset;
  return kWireOk;
}

int Nested(WireWalk& walk, const WireFieldOp& field, bool pack) {
  const WireMessageDescriptor* nested =
      WireDescriptorCell(field.arg / kWireVersionCount, field.arg % kWireVersionCount);
  if (nested == nullptr) {
    return kWireErrMalformed;
  }
  return RunWireRoutine(*nested, pack, walk);
}

int Integer(WireWalk& walk, WireOp op, bool pack) {
  WireIntForm wire;
  WireIntForm flat;
  bool sign_extend = false;
  switch (op) {
    case WireOp::kBe32:
      wire = WireIntForm::kBe32;
      flat = WireIntForm::kLe32;
      break;
    case WireOp::kBe16:
      wire = WireIntForm::kBe16;
      flat = WireIntForm::kLe16;
      break;
    case WireOp::kBe16In32:
      wire = WireIntForm::kBe16;
      flat = WireIntForm::kLe32;
      break;
    case WireOp::kBe64:
      wire = WireIntForm::kBe64;
      flat = WireIntForm::kLe64;
      break;
    case WireOp::kHost32:
      wire = WireIntForm::kLe32;
      flat = WireIntForm::kLe32;
      break;
    case WireOp::kHost16:
      wire = WireIntForm::kLe16;
      flat = WireIntForm::kLe16;
      break;
    case WireOp::kHost32In64:
      wire = WireIntForm::kLe32;
      flat = WireIntForm::kLe64;
      sign_extend = true;
      break;
    default:
      return kWireErrMalformed;
  }
  return pack ? WalkInt(walk, flat, wire) : WalkInt(walk, wire, flat, sign_extend);
}

int Walk(const WireMessageDescriptor& descriptor, WireWalk& walk, bool pack) {
  if (descriptor.fields == nullptr) {
    return kWireErrMalformed;
  }
  for (const WireFieldOp* field = descriptor.fields; field->op != WireOp::kEnd; ++field) {
    int rc = kWireOk;
    switch (field->op) {
      case WireOp::kEnd:
        break;
      case WireOp::kFixedText:
      case WireOp::kBytes:
      case WireOp::kTermText:
      case WireOp::kVarText:
        rc = pack ? NarrowPack(walk, *field) : NarrowUnpack(walk, *field);
        break;
      case WireOp::kBe32:
      case WireOp::kBe16:
      case WireOp::kBe16In32:
      case WireOp::kBe64:
      case WireOp::kHost32:
      case WireOp::kHost16:
      case WireOp::kHost32In64:
        rc = Integer(walk, field->op, pack);
        break;
      case WireOp::kOptionFlags:
        rc = OptionFlags(walk, *field, pack);
        break;
      case WireOp::kAbsent:
        rc = pack ? WalkSkip(walk, field->flat, 0) : AbsentUnpack(walk, *field);
        break;
      case WireOp::kKeep:
        rc = pack ? WalkSkip(walk, field->flat, 0) : WalkSkip(walk, 0, field->flat);
        break;
      case WireOp::kWireZeros:
        rc = pack ? WalkFill(walk, field->wire, 0) : WalkSkip(walk, field->wire, 0);
        break;
      case WireOp::kNested:
        rc = Nested(walk, *field, pack);
        break;
    }
    if (rc != kWireOk) {
      return rc;
    }
  }
  return kWireOk;
}

}  // namespace

int WireTableUnpack(const WireMessageDescriptor& descriptor, WireWalk& walk) {
  return Walk(descriptor, walk, false);
}

int WireTablePack(const WireMessageDescriptor& descriptor, WireWalk& walk) {
  return Walk(descriptor, walk, true);
}
