// Helpers of the fuzzers only: the input read front to back (a byte or a 32-bit value taken
// off the front, the rest as the data under test), the peer versions the decoders are run
// with, the start of the layers the decoders need, a scratch folder for the decoders that read
// files, and the check of a property (a broken one aborts, so libFuzzer keeps the input).
#ifndef FUZZ_FUZZINPUT_H_
#define FUZZ_FUZZINPUT_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  std::string_view RestText() const {
    return {reinterpret_cast<const char*>(rest_.data()), rest_.size()};
  }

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

// A property of the decoder under test does not hold: says which and aborts, so that libFuzzer
// writes the input as a crash-<hash> file.
[[noreturn]] inline void PropertyBroken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n*** property broken at %s:%d: %s\n", file, line, what);
  std::abort();
}

// A folder of this process (under TMPDIR, else /tmp), made on first use and removed at exit.
inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/nbfuzz." + std::to_string(::getpid()) + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      PropertyBroken("no scratch folder", __FILE__, __LINE__);
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchFolder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// Empties the scratch folder (what a decoder left there last time).
inline void ClearScratchFolder() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input cut at its zero bytes, as a program receives its arguments (an empty piece is an
// empty argument; a trailing zero ends the last one).
inline std::vector<std::string> SplitAtZeros(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t zero = text.find('\0', start);
    if (zero == std::string_view::npos) {
      if (start < text.size()) {
        pieces.emplace_back(text.substr(start));
      }
      break;
    }
    pieces.emplace_back(text.substr(start, zero - start));
    start = zero + 1;
  }
  return pieces;
}

}  // namespace fuzzinput

// Aborts with the condition's text when |condition| is false.
#define FUZZ_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) {                                                    \
      ::fuzzinput::PropertyBroken(#condition, __FILE__, __LINE__);         \
    }                                                                      \
  } while (false)

#endif  // FUZZ_FUZZINPUT_H_
