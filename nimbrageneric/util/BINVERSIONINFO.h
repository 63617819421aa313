// BINVERSIONINFO: a vault protocol version of four unsigned 16-bit parts, and its comparisons.
//
// A part of 0xFFFF (kBinVersionAnyPart) means "any" and takes no part in a comparison. Before
// each newer field or operation the protocol asks whether the connected vault is older:
//
//   constexpr BINVERSIONINFO kNeeds = {6, 50, kBinVersionAnyPart, kBinVersionAnyPart};
//   if (BinVersionIsOlder(vault_version, kNeeds)) { ...leave the field out... }
//
// The masked forms compare only the parts whose bit is set (bit 0 major, bit 1 minor, bit 2
// build, bit 3 revision); the default mask 15 compares all four. Parts are compared as unsigned
// numbers, in the order major, minor, build, revision; a skipped part does not end the scan.
#ifndef NIMBRAGENERIC_BINVERSIONINFO_H_
#define NIMBRAGENERIC_BINVERSIONINFO_H_

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kBinVersionAnyPart = 0xFFFF;
inline constexpr uint32_t kBinVersionAllParts = 15;
// Four numbers of up to five digits, three dots and the terminating zero.
inline constexpr size_t kBinVersionTextSize = 24;

struct BINVERSIONINFO {
  uint16_t major;
  uint16_t minor;
  uint16_t build;
  uint16_t revision;
};
static_assert(sizeof(BINVERSIONINFO) == 8, "four 16-bit parts, no padding");

// The version whose four parts are all "any".
inline constexpr BINVERSIONINFO VERSION_ANY = {kBinVersionAnyPart, kBinVersionAnyPart,
                                               kBinVersionAnyPart, kBinVersionAnyPart};

// Fills the four parts (-1 gives "any") and returns |record|.
BINVERSIONINFO& BinVersionInit(BINVERSIONINFO& record, int major, int minor, int build,
                               int revision);
// 1 when |first| is newer, -1 when |second| is newer, 0 otherwise.
int BinVersionCompare(const BINVERSIONINFO& first, const BINVERSIONINFO& second,
                      uint32_t mask = kBinVersionAllParts);
// True when every compared part that is not "any" on either side is equal.
bool BinVersionEquals(const BINVERSIONINFO& first, const BINVERSIONINFO& second,
                      uint32_t mask = kBinVersionAllParts);
// True when, at the first compared part that differs, |first|'s part is the larger.
bool BinVersionIsNewer(const BINVERSIONINFO& first, const BINVERSIONINFO& second,
                       uint32_t mask = kBinVersionAllParts);
// True when, at the first compared part that differs, |first|'s part is the smaller.
bool BinVersionIsOlder(const BINVERSIONINFO& first, const BINVERSIONINFO& second,
                       uint32_t mask = kBinVersionAllParts);
// Writes "major.minor.build.revision" ("any" prints as 65535) into |out_text| (at most
// |out_size| - 1 characters, always terminated when |out_size| > 0; kBinVersionTextSize always
// suffices) and returns |out_text|.
const char* BinVersionToString(const BINVERSIONINFO& version, char* out_text, size_t out_size);

#endif  // NIMBRAGENERIC_BINVERSIONINFO_H_
