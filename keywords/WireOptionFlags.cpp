#include "keywords/WireOptionFlags.h"

#include <iterator>

namespace {

constexpr BINVERSIONINFO kSince1_50 = {1, 50, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kSince5_00 = {5, 0, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion4_60 = {4, 60, kBinVersionAnyPart, kBinVersionAnyPart};

constexpr OptionFlagVersionRow kVersionRows[] = {
    {0x1, kSince1_50},       {0x2, kSince1_50},       {0x4, kSince1_50},
    {0x8, kSince1_50},       {0x10, kSince1_50},      {0x20, kSince1_50},
    {0x40, kSince1_50},      {0x80, kSince1_50},      {0x100, kSince1_50},
    {0x200, kSince1_50},     {0x400, kSince5_00},     {0x800, kSince5_00},
    {0x1000, kSince5_00},    {0x2000, kSince5_00},    {0x4000, kSince5_00},
    {0x8000, kSince5_00},    {0x10000, kSince5_00},   {0x20000, kSince5_00},
    {0x40000, kSince5_00},   {0x80000, kSince5_00},   {0x100000, kSince5_00},
    {0x200000, kSince5_00},  {0x400000, kSince5_00},  {0x800000, kSince5_00},
    {0x1000000, kSince5_00}, {0x2000000, kSince5_00},
};
static_assert(std::size(kVersionRows) == 26, "one row per flag bit 0x1 to 0x2000000");

// Applied in this order; rows 4 and 6 repeat on purpose, as the vaults expect.
constexpr OptionFlagMappingRow kMappingRows[] = {
    {0x2, kSince5_00, 0x800},     {0x4, kSince5_00, 0x7000},    {0x4, kSince5_00, 0x4000},
    {0x14, kSince5_00, 0x8000},   {0x18, kSince5_00, 0x10000},  {0x14, kSince5_00, 0x8000},
    {0x14, kSince5_00, 0x60000},  {0x4, kSince5_00, 0x44000},   {0x8, kSince5_00, 0x20000},
    {0x4, kSince5_00, 0x2004000}, {0xF, kSince5_00, 0x400},     {0x1, kSince5_00, 0x80000},
    {0x1, kSince5_00, 0x100000},  {0x81, kSince5_00, 0x100000}, {0x1, kSince5_00, 0x200000},
    {0xFE, kSince5_00, 0x400000}, {0x4, kSince5_00, 0x800000},  {0x10, kSince5_00, 0x1000000},
};
static_assert(std::size(kMappingRows) == 18, "the eighteen mapping rows");

}  // namespace

std::span<const OptionFlagVersionRow> OptionFlagVersionTable() { return kVersionRows; }
std::span<const OptionFlagMappingRow> OptionFlagMappingTable() { return kMappingRows; }

void MapOptionFlagsForPeer(const BINVERSIONINFO& version, uint32_t flags, uint32_t* out_flags,
                           bool keep_0x400) {
  uint32_t too_new = 0;
  for (const OptionFlagVersionRow& row : kVersionRows) {
    if (BinVersionIsOlder(version, row.since)) {
      too_new |= row.flag;
    }
  }
  if (keep_0x400 && BinVersionEquals(version, kVersion4_60)) {
    too_new &= ~uint32_t{0x400};
  }
  uint32_t result = 0;
  if (flags != 0) {
    result = flags & ~too_new;
    for (const OptionFlagMappingRow& row : kMappingRows) {
      if ((row.current_bits & flags) == 0) {
        continue;
      }
      if (!BinVersionIsOlder(version, row.since)) {
        result |= row.current_bits;
      } else if (row.current_bits == 0x400) {
        result |= 0x1;
      } else if (row.current_bits != 0x400000) {
        result |= row.older_bits;
      }
    }
  }
  if (out_flags != nullptr) {
    *out_flags = result;
  }
}

void UnmapOptionFlagsFromPeer(const BINVERSIONINFO& version, uint32_t flags, uint32_t* out_flags) {
  uint32_t result = flags;
  if (flags != 0) {
    for (const OptionFlagMappingRow& row : kMappingRows) {
      if ((row.older_bits & flags) != 0 && BinVersionIsOlder(version, row.since)) {
        result |= row.current_bits;
      }
    }
  }
  if (out_flags != nullptr) {
    *out_flags = result;
  }
}
