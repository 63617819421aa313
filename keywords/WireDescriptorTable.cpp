// The descriptor table: every row of WireLayouts.def becomes a descriptor, and the table of
// 120 message types by 16 versions points at them. Everything here is built by the compiler.
#include "keywords/WireDescriptorTable.h"

#include <array>
#include <cstddef>

#include "keywords/WireLayoutTable.h"

namespace {

// The field tables, one array per WIRE_LAYOUT row.
#define WIRE_LAYOUT(TYPE, VER) constexpr WireFieldOp kOps_##TYPE##_##VER[] = {
#define WIRE_FIELD(OP, WIRE, FLAT, ARG) {WireOp::k##OP, WIRE, FLAT, ARG},
#define WIRE_LAYOUT_END()   \
  { WireOp::kEnd, 0, 0, 0 } \
  }                         \
  ;
#include "keywords/WireLayouts.def"

constexpr WireMessageDescriptor kDescriptors[] = {
#define WIRE_LAYOUT(TYPE, VER)          \
  {kWireV##VER,         TYPE,           \
   &WireTableUnpack,    &WireTablePack, \
   kOps_##TYPE##_##VER, WireTableIsFixed(kOps_##TYPE##_##VER)},
#define WIRE_FIELD(OP, WIRE, FLAT, ARG)
#define WIRE_LAYOUT_END()
#define WIRE_SPECIAL(TYPE, VER, NAME, FIXED) \
  {kWireV##VER, TYPE, &WireUnpack##NAME, &WirePack##NAME, nullptr, FIXED},
#define WIRE_HOOKED_LAYOUT(TYPE, VER, NAME, FIXED)      \
  {kWireV##VER,         TYPE,                           \
   &WireUnpack##NAME,   &WirePack##NAME,                \
   kOps_##TYPE##_##VER, (FIXED) && WireTableIsFixed(kOps_##TYPE##_##VER)},
#define WIRE_NO_ROUTINES(TYPE, VER) {kWireV##VER, TYPE, nullptr, nullptr, nullptr, false},
#include "keywords/WireLayouts.def"
};

struct AliasRow {
  int type;
  int version;
  int owner_type;
  int owner_version;
};
constexpr AliasRow kAliases[] = {
#define WIRE_LAYOUT(TYPE, VER)
#define WIRE_FIELD(OP, WIRE, FLAT, ARG)
#define WIRE_LAYOUT_END()
#define WIRE_ALIAS(TYPE, VER, OWNER, OWNER_VER) {TYPE, kWireV##VER, OWNER, kWireV##OWNER_VER},
#include "keywords/WireLayouts.def"
};

using CellTable =
    std::array<std::array<const WireMessageDescriptor*, kWireVersionCount>, kWireMessageTypeCount>;

// Null when two rows claim one cell or an alias names an empty cell, so the static_assert
// below catches a bad row at compile time.
constexpr CellTable BuildCells(bool* out_ok) {
  CellTable cells{};
  *out_ok = true;
  for (const WireMessageDescriptor& d : kDescriptors) {
    if (d.message_type < 0 || d.message_type >= kWireMessageTypeCount ||
        cells[d.message_type][d.version_index] != nullptr) {
      *out_ok = false;
      return cells;
    }
    cells[d.message_type][d.version_index] = &d;
  }
  for (const AliasRow& a : kAliases) {
    const WireMessageDescriptor* owner = cells[a.owner_type][a.owner_version];
    if (owner == nullptr || cells[a.type][a.version] != nullptr) {
      *out_ok = false;
      return cells;
    }
    cells[a.type][a.version] = owner;
  }
  return cells;
}

constexpr bool CellsAreConsistent() {
  bool ok = false;
  BuildCells(&ok);
  return ok;
}
static_assert(CellsAreConsistent(),
              "WireLayouts.def: a cell is claimed twice or an alias names an empty cell");

constexpr CellTable kCells = [] {
  bool ok = false;
  return BuildCells(&ok);
}();

// A table counts as fixed-size when it has no variable-length text; that holds only while
// every layout it nests is fixed-size too.
constexpr bool NestedLayoutsKeepSizesFixed() {
  for (const WireMessageDescriptor& d : kDescriptors) {
    if (d.fields == nullptr || !d.remembers_sizes) {
      continue;
    }
    for (const WireFieldOp* f = d.fields; f->op != WireOp::kEnd; ++f) {
      if (f->op != WireOp::kNested) {
        continue;
      }
      const WireMessageDescriptor* nested =
          kCells[f->arg / kWireVersionCount][f->arg % kWireVersionCount];
      if (nested == nullptr || !nested->remembers_sizes) {
        return false;
      }
    }
  }
  return true;
}
static_assert(NestedLayoutsKeepSizesFixed(),
              "WireLayouts.def: a fixed-size table nests an empty cell or a variable layout");

// The rows that name a field of their own record by its offset must name bytes inside it, and
// the defaults of absent fields are integers of at most 8 bytes. Nested fields count 0 bytes
// here, which only makes the record look shorter.
constexpr bool RecordOffsetsStayInsideTheirRecords() {
  for (const WireMessageDescriptor& d : kDescriptors) {
    if (d.fields == nullptr) {
      continue;
    }
    int64_t total = 0;
    for (const WireFieldOp* f = d.fields; f->op != WireOp::kEnd; ++f) {
      total += f->flat;
    }
    int64_t at = 0;
    for (const WireFieldOp* f = d.fields; f->op != WireOp::kEnd; at += f->flat, ++f) {
      switch (f->op) {
        case WireOp::kCopyField:  // reads a field that the walk has already written
          if (f->arg < 0 || f->arg + f->flat > at) {
            return false;
          }
          break;
        case WireOp::kSecondsAsMicros:
          if (f->arg < 0 || f->arg + 4 > at || f->flat != 8) {
            return false;
          }
          break;
        case WireOp::kStateFlag:
          if (f->arg < 0 || f->arg + 4 > total || f->wire != 4) {
            return false;
          }
          break;
        case WireOp::kFieldTrailer:
          if (f->arg < 0 || f->arg + f->wire > total) {
            return false;
          }
          break;
        case WireOp::kRootedText:
          if (f->flat < f->wire + 1) {
            return false;
          }
          break;
        case WireOp::kAbsent:
          if (f->flat > 8 && f->arg != 0) {
            return false;
          }
          break;
        default:
          break;
      }
    }
  }
  return true;
}
static_assert(RecordOffsetsStayInsideTheirRecords(),
              "WireLayouts.def: a row names bytes outside its record, or a wide default");

}  // namespace

const BINVERSIONINFO kWireVersions[kWireVersionCount] = {
    {1, 41, 0, 0}, {1, 50, 0, 0},  {1, 60, 0, 0}, {2, 0, 0, 0},  {2, 50, 0, 0}, {3, 0, 0, 0},
    {3, 10, 0, 0}, {3, 10, 87, 0}, {3, 50, 0, 0}, {3, 51, 0, 0}, {4, 0, 0, 0},  {4, 50, 0, 0},
    {4, 60, 0, 0}, {5, 0, 0, 0},   {5, 50, 0, 0}, {5, 90, 0, 0},
};

const WireMessageDescriptor* WireDescriptorCell(int message_type, int version_index) {
  if (message_type < 0 || message_type >= kWireMessageTypeCount || version_index < 0 ||
      version_index >= kWireVersionCount) {
    return nullptr;
  }
  return kCells[message_type][version_index];
}

namespace {

WireRememberedSizes g_remembered[std::size(kDescriptors)][2];

}  // namespace

WireRememberedSizes& WireRememberedSizesOf(const WireMessageDescriptor& descriptor, bool pack) {
  return g_remembered[WireDescriptorSlot(descriptor)][pack ? 1 : 0];
}

size_t WireDescriptorCount() { return std::size(kDescriptors); }

size_t WireDescriptorSlot(const WireMessageDescriptor& descriptor) {
  return static_cast<size_t>(&descriptor - kDescriptors);
}
