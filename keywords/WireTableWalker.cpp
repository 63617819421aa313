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
    // A default such as -1 or 1: an integer of the field's width, little-endian like every
    // flat integer (WireDescriptorTable.cpp keeps defaults to fields of at most 8 bytes).
    uint8_t* p = walk.destination + walk.destination_offset - field.flat;
    const uint64_t value = static_cast<uint64_t>(field.arg);
    for (size_t i = 0; i < field.flat && i < 8; ++i) {
      p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  return kWireOk;
}

uint64_t LoadLe(const uint8_t* p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    value |= static_cast<uint64_t>(p[i]) << (8 * i);
  }
  return value;
}

void StoreLe(uint8_t* p, size_t n, uint64_t value) {
  for (size_t i = 0; i < n; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Reads one integer in |from| form, rewrites it with |rewrite| and writes it in |to| form; the
// walk advances by the two widths. Nothing is rewritten when the walk does not copy.
template <typename Rewrite>
int RewriteInt(WireWalk& walk, WireIntForm from, WireIntForm to, Rewrite rewrite) {
  uint8_t word[8] = {};
  WireWalk in = walk;
  in.destination = word;
  in.destination_len = sizeof(word);
  in.destination_offset = 0;
  if (int rc = WalkInt(in, from, WireIntForm::kLe64); rc != kWireOk) {
    return rc;
  }
  StoreLe(word, sizeof(word), rewrite(LoadLe(word, sizeof(word))));
  WireWalk out = walk;
  out.source = walk.source != nullptr ? word : nullptr;
  out.source_len = sizeof(word);
  out.source_offset = 0;
  if (int rc = WalkInt(out, WireIntForm::kLe64, to); rc != kWireOk) {
    return rc;
  }
  walk.source_offset = in.source_offset;
  walk.destination_offset = out.destination_offset;
  return kWireOk;
}

int OptionFlags(WireWalk& walk, const WireFieldOp& field, bool pack) {
  const WireIntForm wire =
      (field.arg & kOptionFlagHostOrder) != 0 ? WireIntForm::kLe32 : WireIntForm::kBe32;
  const bool keep_400 = (field.arg & kOptionFlagKeep400) != 0;
  return RewriteInt(walk, pack ? WireIntForm::kLe32 : wire, pack ? wire : WireIntForm::kLe32,
                    [pack, keep_400](uint64_t word) {
                      uint32_t flags = static_cast<uint32_t>(word);
                      if (pack) {
                        MapOptionFlagsForPeer(kWireVersion4_60, flags, &flags, keep_400);
                      } else {
                        UnmapOptionFlagsFromPeer(kWireVersion4_60, flags, &flags);
                      }
                      return uint64_t{flags};
                    });
}

// A 64-bit flat value into 32 wire bits, capped at 0x7FFFFFFF when |cap| is set.
int NarrowInt64(WireWalk& walk, WireIntForm wire, bool cap) {
  return RewriteInt(walk, WireIntForm::kLe64, wire, [cap](uint64_t value) {
    return cap && static_cast<int64_t>(value) > INT32_MAX ? uint64_t{INT32_MAX} : value;
  });
}

// The flat record starts at |record|: the source offset when packing, the destination offset
// when unpacking, as the walk stood when the table began.
int CopyField(WireWalk& walk, const WireFieldOp& field, size_t record) {
  if (walk.source == nullptr || walk.destination == nullptr) {
    return WalkSkip(walk, 0, field.flat);
  }
  WireWalk from = walk;
  from.source = walk.destination;
  from.source_len = walk.destination_len;
  from.source_offset = record + static_cast<size_t>(field.arg);
  if (int rc = WalkBytes(from, field.flat); rc != kWireOk) {
    return rc == kWireErrTruncated ? kWireErrNoRoom : rc;
  }
  walk.destination_offset = from.destination_offset;
  return kWireOk;
}

int SecondsAsMicros(WireWalk& walk, const WireFieldOp& field, size_t record) {
  const size_t at = record + static_cast<size_t>(field.arg);
  if (walk.source == nullptr || walk.destination == nullptr) {
    return WalkSkip(walk, 0, 8);
  }
  if (at > walk.destination_len || walk.destination_len - at < 4) {
    return kWireErrNoRoom;
  }
  const auto seconds = static_cast<int32_t>(LoadLe(walk.destination + at, 4));
  if (int rc = WalkFill(walk, 8, 0); rc != kWireOk) {
    return rc;
  }
  StoreLe(walk.destination + walk.destination_offset - 8, 8,
          static_cast<uint64_t>(int64_t{seconds} * 1000000));
  return kWireOk;
}

// The flag travels where the old layouts kept it; the state stays at its flat place. Unpack:
// a nonzero flag is state 2, zero is state 1. Pack: the flag is bit 0x2 of the state.
int StateFlag(WireWalk& walk, const WireFieldOp& field, bool pack, size_t record) {
  WireWalk state = walk;
  if (pack) {
    state.source_offset = record + static_cast<size_t>(field.arg);
    if (int rc = RewriteInt(state, WireIntForm::kLe32, WireIntForm::kBe32,
                            [](uint64_t value) { return uint64_t{(value & 0x2) != 0 ? 1u : 0u}; });
        rc != kWireOk) {
      return rc;
    }
    walk.destination_offset = state.destination_offset;
    return kWireOk;
  }
  state.destination_offset = record + static_cast<size_t>(field.arg);
  if (int rc = RewriteInt(state, WireIntForm::kBe32, WireIntForm::kLe32,
                          [](uint64_t value) { return uint64_t{value != 0 ? 2u : 1u}; });
      rc != kWireOk) {
    return rc;
  }
  walk.source_offset = state.source_offset;
  return kWireOk;
}

int FieldTrailer(WireWalk& walk, const WireFieldOp& field, bool pack, size_t record) {
  if (!pack) {
    return WalkSkip(walk, field.wire, 0);
  }
  WireWalk from = walk;
  from.source_offset = record + static_cast<size_t>(field.arg);
  if (int rc = WalkFixedTextPack(from, field.wire); rc != kWireOk) {
    return rc;
  }
  walk.destination_offset = from.destination_offset;
  return kWireOk;
}

int RootPath(WireWalk& walk, const WireFieldOp& field) {
  if (walk.source == nullptr || field.flat < 2) {
    return WalkSkip(walk, 0, field.flat);
  }
  if (int rc = WalkFill(walk, 1, '\\'); rc != kWireOk) {
    return rc;
  }
  if (int rc = WalkFill(walk, 1, 0); rc != kWireOk) {
    return rc;
  }
  return WalkSkip(walk, 0, field.flat - 2u);
}

int RootedText(WireWalk& walk, const WireFieldOp& field, bool pack) {
  const size_t w = field.wire;
  const size_t f = field.flat;
  if (pack) {
    const size_t wire_start = walk.destination_offset;
    if (int rc = WalkFixedTextPack(walk, w); rc != kWireOk) {
      return rc;
    }
    if (walk.source != nullptr && walk.destination != nullptr && w > 0) {
      walk.destination[wire_start + w - 1] = 0;
    }
    return WalkSkip(walk, f - w, 0);
  }
  if (walk.source == nullptr) {
    return WalkSkip(walk, w, f);
  }
  if (int rc = WalkFill(walk, 1, '\\'); rc != kWireOk) {
    return rc;
  }
  if (int rc = WalkBytes(walk, w); rc != kWireOk) {
    return rc;
  }
  return WalkFill(walk, f - 1 - w, 0);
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
    case WireOp::kHost16In32:
      wire = WireIntForm::kLe16;
      flat = WireIntForm::kLe32;
      break;
    case WireOp::kHost16In32Signed:
      wire = WireIntForm::kLe16;
      flat = WireIntForm::kLe32;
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
  const size_t record = pack ? walk.source_offset : walk.destination_offset;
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
      case WireOp::kHost16In32:
      case WireOp::kHost16In32Signed:
        rc = Integer(walk, field->op, pack);
        break;
      case WireOp::kHost32In64Unsigned:
      case WireOp::kBe32In64: {
        const WireIntForm wire =
            field->op == WireOp::kBe32In64 ? WireIntForm::kBe32 : WireIntForm::kLe32;
        rc = pack ? NarrowInt64(walk, wire, field->arg == kCapInt32Max)
                  : WalkInt(walk, wire, WireIntForm::kLe64);
        break;
      }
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
      case WireOp::kRootPath:
        rc = pack ? WalkSkip(walk, field->flat, 0) : RootPath(walk, *field);
        break;
      case WireOp::kRootedText:
        rc = RootedText(walk, *field, pack);
        break;
      case WireOp::kCopyField:
        rc = pack ? WalkSkip(walk, field->flat, 0) : CopyField(walk, *field, record);
        break;
      case WireOp::kSecondsAsMicros:
        rc = pack ? WalkSkip(walk, 8, 0) : SecondsAsMicros(walk, *field, record);
        break;
      case WireOp::kStateFlag:
        rc = StateFlag(walk, *field, pack, record);
        break;
      case WireOp::kFieldTrailer:
        rc = FieldTrailer(walk, *field, pack, record);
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
