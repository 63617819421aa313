#include "keywords/WireOptionFlags.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "keywords/WireMessage.h"

namespace {

uint32_t Map(const BINVERSIONINFO& v, uint32_t flags, bool keep = false) {
  uint32_t out = 0xDEADBEEF;
  MapOptionFlagsForPeer(v, flags, &out, keep);
  return out;
}

uint32_t Unmap(const BINVERSIONINFO& v, uint32_t flags) {
  uint32_t out = 0xDEADBEEF;
  UnmapOptionFlagsFromPeer(v, flags, &out);
  return out;
}

TEST(WireOptionFlagsTest, TablesHaveTheirRows) {
  EXPECT_EQ(OptionFlagVersionTable().size(), 26u);
  ASSERT_EQ(OptionFlagMappingTable().size(), 18u);
  EXPECT_EQ(OptionFlagMappingTable()[1].current_bits, 0x7000u);
  EXPECT_EQ(OptionFlagMappingTable()[17].older_bits, 0x10u);
}

TEST(WireOptionFlagsTest, MapForAnOlderPeer) {
  struct {
    uint32_t flags;
    bool keep;
    uint32_t wire;
  } const kCases[] = {
      {0x400, false, 0x1},   {0x400, true, 0x401},  {0x400000, false, 0x0},
      {0x800, false, 0x2},   {0x8000, false, 0x14}, {0x2000000, false, 0x4},
      {0x3FF, false, 0x3FF}, {0x0, false, 0x0},     {0x800 | 0x1, false, 0x3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << (c.keep ? " keep" : ""));
    EXPECT_EQ(Map(kWireVersion4_60, c.flags, c.keep), c.wire);
  }
}

TEST(WireOptionFlagsTest, KeepSwitchOnlyAt460) {
  const BINVERSIONINFO v450 = {4, 50, 0, 0};
  EXPECT_EQ(Map(v450, 0x400, true), 0x1u);
}

TEST(WireOptionFlagsTest, MapForACurrentPeerSetsWholeRows) {
  EXPECT_EQ(Map(kWireVersion5_00, 0x1000), 0x7000u);
  EXPECT_EQ(Map(kWireVersion5_00, 0x3FF), 0x3FFu);
}

TEST(WireOptionFlagsTest, UnmapFromAnOlderPeer) {
  EXPECT_EQ(Unmap(kWireVersion4_60, 0x2), 0x2u | 0x800u | 0x400u | 0x400000u);
  EXPECT_EQ(Unmap(kWireVersion4_60, 0x1), 0x1u | 0x400u | 0x80000u | 0x100000u | 0x200000u);
  EXPECT_EQ(Unmap(kWireVersion4_60, 0x0), 0x0u);
  for (uint32_t flags : {0x1u, 0x2u, 0x8000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Unmap(kWireVersion5_00, flags), flags);
  }
}

// A null out pointer means the result is not wanted: both calls return normally for flags that
// take every mapping row, at versions on both sides of the rows, and never write through it.
// A write through null would end the process, so the calls run in a child that must exit 0.
TEST(WireOptionFlagsTest, NullOutIsAllowed) {
  const BINVERSIONINFO kVersions[] = {kWireVersion4_60, kWireVersion5_00, {4, 50, 0, 0}};
  EXPECT_EXIT(
      {
        for (const BINVERSIONINFO& version : kVersions) {
          for (const uint32_t flags : {0x0u, 0x2u, 0x400u, 0x800u, 0xFFFFFFFFu}) {
            MapOptionFlagsForPeer(version, flags, nullptr, false);
            MapOptionFlagsForPeer(version, flags, nullptr, true);
            UnmapOptionFlagsFromPeer(version, flags, nullptr);
          }
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
