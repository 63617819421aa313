#include "services/contentcheck/DetectEmbeddedExecutable.h"

#include <cstring>
#include <vector>

#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "services/contentcheck/LocalFile.h"

namespace {

constexpr size_t kSearchAbove = 264;    // a window this small or smaller is not searched
constexpr size_t kHeaderAfter = 64;     // bytes an "MZ" header needs after its start
constexpr size_t kPeFieldAt = 0x3C;     // the offset of the PE header, 32-bit little-endian
constexpr uint32_t kPeWithin = 16384;   // the PE header lies no further after its "MZ"
constexpr size_t kStep = 16320;
constexpr size_t kKeep = 64;
constexpr uint64_t kCancelEvery = 100;  // candidates between two cancel checks
constexpr uint8_t kPeSignature[4] = {'P', 'E', 0, 0};
static_assert(kStep + kKeep == kPeWithin, "every window after the first is 16 KB");

bool IsMz(const uint8_t* p) { return (p[0] | 0x20) == 'm' && (p[1] | 0x20) == 'z'; }

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

bool DetectEmbeddedExecutable(std::span<const uint8_t> first, const LocalFile* file, uint64_t next,
                              uint64_t end) {
  std::vector<uint8_t> window(first.begin(), first.end());
  uint64_t window_at = next - first.size();  // the file offset of window[0]
  uint64_t candidates = 0;
  while (window.size() > kSearchAbove) {
    for (size_t p = 0; p + 1 < window.size(); ++p) {
      if (!IsMz(&window[p])) {
        continue;
      }
      if (++candidates % kCancelEvery == 0 && IsOperationCancelled() != 0) {
        return true;
      }
      if (window.size() - p < kHeaderAfter) {
        continue;  // seen again at the start of the next window
      }
      // The field is read as unsigned: a header points forward only, never before the window.
      // It is taken up to 16 KB after its "MZ", wherever that lies in the window; a signature
      // past the window's end is read from the file.
      const uint32_t field = Le32(&window[p + kPeFieldAt]);
      if (field > kPeWithin) {
        continue;
      }
      const uint64_t q = p + uint64_t{field};
      uint8_t signature[4];
      if (q + sizeof signature <= window.size()) {
        std::memcpy(signature, &window[q], sizeof signature);
      } else if (file == nullptr || window_at + q + sizeof signature > end ||
                 file->ReadAt(window_at + q, signature, sizeof signature) != sizeof signature) {
        continue;  // the file ends before the signature could be there
      }
      if (std::memcmp(signature, kPeSignature, sizeof signature) == 0) {
        return true;
      }
    }
    if (file == nullptr || next >= end) {
      break;
    }
    const int percent = static_cast<int>(end == 0 ? 100 : next * 100 / end);
    if (UIScanProgress(percent) == 2) {
      return false;
    }
    const size_t keep = window.size() < kKeep ? window.size() : kKeep;
    window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(keep));
    window_at = next - keep;
    const uint64_t left = end - next;
    const size_t want = left < kStep ? static_cast<size_t>(left) : kStep;
    window.resize(keep + want);
    const size_t got = file->ReadAt(next, window.data() + keep, want);
    window.resize(keep + got);
    if (got == 0) {
      break;
    }
    next += got;
  }
  return false;
}
