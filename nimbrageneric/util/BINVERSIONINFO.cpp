#include "nimbrageneric/util/BINVERSIONINFO.h"

#include <cstdio>

namespace {

constexpr uint32_t kPartCount = 4;

uint16_t PartOf(const BINVERSIONINFO& v, uint32_t index) {
  switch (index) {
    case 0:
      return v.major;
    case 1:
      return v.minor;
    case 2:
      return v.build;
    default:
      return v.revision;
  }
}

// Parts that take part in the comparison: selected by the mask and "any" on neither side.
bool Compared(const BINVERSIONINFO& a, const BINVERSIONINFO& b, uint32_t mask, uint32_t index) {
  return (mask & (1u << index)) != 0 && PartOf(a, index) != kBinVersionAnyPart &&
         PartOf(b, index) != kBinVersionAnyPart;
}

uint16_t ToPart(int value) {
  return value == -1 ? kBinVersionAnyPart : static_cast<uint16_t>(value);
}

}  // namespace

BINVERSIONINFO& BinVersionInit(BINVERSIONINFO& record, int major, int minor, int build,
                               int revision) {
  record.major = ToPart(major);
  record.minor = ToPart(minor);
  record.build = ToPart(build);
  record.revision = ToPart(revision);
  return record;
}

bool BinVersionIsNewer(const BINVERSIONINFO& first, const BINVERSIONINFO& second, uint32_t mask) {
  for (uint32_t i = 0; i < kPartCount; ++i) {
    if (Compared(first, second, mask, i) && PartOf(first, i) != PartOf(second, i)) {
      return PartOf(first, i) > PartOf(second, i);
    }
  }
  return false;
}

bool BinVersionIsOlder(const BINVERSIONINFO& first, const BINVERSIONINFO& second, uint32_t mask) {
  return BinVersionIsNewer(second, first, mask);
}

int BinVersionCompare(const BINVERSIONINFO& first, const BINVERSIONINFO& second, uint32_t mask) {
  if (BinVersionIsNewer(first, second, mask)) {
    return 1;
  }
  return BinVersionIsNewer(second, first, mask) ? -1 : 0;
}

bool BinVersionEquals(const BINVERSIONINFO& first, const BINVERSIONINFO& second, uint32_t mask) {
  for (uint32_t i = 0; i < kPartCount; ++i) {
    if (Compared(first, second, mask, i) && PartOf(first, i) != PartOf(second, i)) {
      return false;
    }
  }
  return true;
}

const char* BinVersionToString(const BINVERSIONINFO& version, char* out_text, size_t out_size) {
  if (out_text == nullptr || out_size == 0) {
    return out_text;
  }
  snprintf(out_text, out_size, "%u.%u.%u.%u", static_cast<unsigned>(version.major),
           static_cast<unsigned>(version.minor), static_cast<unsigned>(version.build),
           static_cast<unsigned>(version.revision));
  return out_text;
}
