// Helpers of the fuzzers only: the input read front to back (a byte or a 32-bit value taken
// off the front, the rest as the data under test), the peer versions the decoders are run
// with, and the start of the layers the decoders need.
#ifndef FUZZ_FUZZINPUT_H_
#define FUZZ_FUZZINPUT_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

namespace fuzzinput {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(data, size) {}

  // The next byte, or 0 once the input is used up.
  uint8_t Byte() {
    if (rest_.empty()) {
      return 0;
    }
    const uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  // The next four bytes, little-endian; missing bytes read as 0.
  uint32_t Le32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      v |= uint32_t{Byte()} << (8 * i);
    }
    return v;
  }
  // The next |n| bytes (fewer at the end of the input).
  std::span<const uint8_t> Take(size_t n) {
    const size_t k = n < rest_.size() ? n : rest_.size();
    const std::span<const uint8_t> taken = rest_.first(k);
    rest_ = rest_.subspan(k);
    return taken;
  }
  std::span<const uint8_t> Rest() const { return rest_; }

 private:
  std::span<const uint8_t> rest_;
};

// Vault versions on both sides of every layout change the decoders know of.
inline constexpr BINVERSIONINFO kVersions[] = {
    {1, 41, 0, 0}, {1, 60, 0, 0}, {2, 0, 0, 0},  {2, 50, 0, 0},  {3, 10, 0, 0},
    {3, 10, 87, 0}, {3, 50, 0, 0}, {4, 0, 0, 0},  {4, 60, 0, 0},  {5, 0, 0, 0},
    {5, 50, 0, 0}, {5, 90, 0, 0}, {10, 1, 0, 0}, {12, 2, 0, 70},
};
inline constexpr size_t kVersionCount = sizeof(kVersions) / sizeof(kVersions[0]);

inline BINVERSIONINFO VersionOf(uint8_t selector) { return kVersions[selector % kVersionCount]; }

// The selector byte that picks |version| (the seeds write it).
inline uint8_t SelectorOf(const BINVERSIONINFO& version) {
  for (size_t i = 0; i < kVersionCount; ++i) {
    if (BinVersionEquals(kVersions[i], version)) {
      return static_cast<uint8_t>(i);
    }
  }
  return 0;
}

// Once per process: the Unicode-string layer and the protocol value layer in |mode| (the
// client's or the vault's side).
inline void StartLayers(int mode) {
  SNBGI18NGlobal::Start(SNBGI18NGlobal());
  NBVaultProtocol::Init(mode);
}

}  // namespace fuzzinput

#endif  // FUZZ_FUZZINPUT_H_
