#include "keywords/WireFieldKinds.h"

#include <cstring>

namespace {

size_t WidthOf(WireIntForm form) {
  switch (form) {
    case WireIntForm::kBe16:
    case WireIntForm::kLe16:
      return 2;
    case WireIntForm::kBe32:
    case WireIntForm::kLe32:
      return 4;
    case WireIntForm::kBe64:
    case WireIntForm::kLe64:
      return 8;
  }
  return 0;
}

bool IsBigEndian(WireIntForm form) {
  return form == WireIntForm::kBe16 || form == WireIntForm::kBe32 || form == WireIntForm::kBe64;
}

uint64_t ReadInt(const uint8_t* p, size_t width, bool big_endian) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    const size_t shift = 8 * (big_endian ? width - 1 - i : i);
    value |= static_cast<uint64_t>(p[i]) << shift;
  }
  return value;
}

void WriteInt(uint8_t* p, size_t width, bool big_endian, uint64_t value) {
  for (size_t i = 0; i < width; ++i) {
    const size_t shift = 8 * (big_endian ? width - 1 - i : i);
    p[i] = static_cast<uint8_t>(value >> shift);
  }
}

// The bytes [source_offset, source_offset + n) lie inside the source (or there is none).
bool CanRead(const WireWalk& walk, size_t n) {
  return walk.source == nullptr ||
         (walk.source_offset <= walk.source_len && n <= walk.source_len - walk.source_offset);
}

bool CanWrite(const WireWalk& walk, size_t n) {
  return walk.destination == nullptr || (walk.destination_offset <= walk.destination_len &&
                                         n <= walk.destination_len - walk.destination_offset);
}

int Check(const WireWalk& walk, size_t source_n, size_t destination_n) {
  if (!CanRead(walk, source_n)) {
    return kWireErrTruncated;
  }
  if (!CanWrite(walk, destination_n)) {
    return kWireErrNoRoom;
  }
  return kWireOk;
}

bool Copies(const WireWalk& walk) { return walk.source != nullptr && walk.destination != nullptr; }

const uint8_t* Src(const WireWalk& walk) { return walk.source + walk.source_offset; }
uint8_t* Dst(WireWalk& walk) { return walk.destination + walk.destination_offset; }

void Advance(WireWalk& walk, size_t source_n, size_t destination_n) {
  walk.source_offset += source_n;
  walk.destination_offset += destination_n;
}

// Position of the first NUL in |p|[0, n), or n.
size_t TextLength(const uint8_t* p, size_t n) {
  const void* nul = std::memchr(p, 0, n);
  return nul == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
}

}  // namespace

WireWalk MakeWireWalk(std::span<const uint8_t> source, std::span<uint8_t> destination,
                      uint32_t count) {
  WireWalk walk;
  walk.source = source.data();
  walk.source_len = source.size();
  walk.destination = destination.data();
  walk.destination_len = destination.size();
  walk.count = count;
  return walk;
}

int WalkInt(WireWalk& walk, WireIntForm from, WireIntForm to, bool sign_extend) {
  const size_t from_n = WidthOf(from);
  const size_t to_n = WidthOf(to);
  if (int rc = Check(walk, from_n, to_n); rc != kWireOk) {
    return rc;
  }
  if (Copies(walk)) {
    uint64_t value = ReadInt(Src(walk), from_n, IsBigEndian(from));
    if (sign_extend && to_n > from_n && (value >> (8 * from_n - 1)) != 0) {
      value |= ~uint64_t{0} << (8 * from_n);
    }
    WriteInt(Dst(walk), to_n, IsBigEndian(to), value);
  }
  Advance(walk, from_n, to_n);
  return kWireOk;
}

int WalkBytes(WireWalk& walk, size_t n) {
  if (int rc = Check(walk, n, n); rc != kWireOk) {
    return rc;
  }
  if (Copies(walk) && n > 0) {
    std::memmove(Dst(walk), Src(walk), n);
  }
  Advance(walk, n, n);
  return kWireOk;
}

int WalkSkip(WireWalk& walk, size_t source_n, size_t destination_n) {
  if (int rc = Check(walk, source_n, destination_n); rc != kWireOk) {
    return rc;
  }
  Advance(walk, source_n, destination_n);
  return kWireOk;
}

int WalkFill(WireWalk& walk, size_t n, uint8_t value) {
  if (int rc = Check(walk, 0, n); rc != kWireOk) {
    return rc;
  }
  if (walk.destination != nullptr && n > 0) {
    std::memset(Dst(walk), value, n);
  }
  Advance(walk, 0, n);
  return kWireOk;
}

int WalkFixedTextPack(WireWalk& walk, size_t n) {
  if (int rc = Check(walk, n, n); rc != kWireOk) {
    return rc;
  }
  if (Copies(walk) && n > 0) {
    const size_t len = TextLength(Src(walk), n);
    std::memmove(Dst(walk), Src(walk), len);
    std::memset(Dst(walk) + len, 0, n - len);
  }
  Advance(walk, n, n);
  return kWireOk;
}

int WalkTerminatedTextPack(WireWalk& walk, size_t n) {
  if (int rc = Check(walk, n, n); rc != kWireOk) {
    return rc;
  }
  if (Copies(walk) && n > 0) {
    const size_t len = TextLength(Src(walk), n - 1);
    std::memmove(Dst(walk), Src(walk), len);
    std::memset(Dst(walk) + len, 0, n - len);
  }
  Advance(walk, n, n);
  return kWireOk;
}

int WalkTerminatedTextUnpack(WireWalk& walk, size_t n) {
  if (int rc = Check(walk, n, n); rc != kWireOk) {
    return rc;
  }
  if (Copies(walk) && n > 0) {
    std::memmove(Dst(walk), Src(walk), n - 1);
    Dst(walk)[n - 1] = 0;
  }
  Advance(walk, n, n);
  return kWireOk;
}

int WalkVarTextPack(WireWalk& walk, size_t n) {
  // Memory is always |n| bytes; the wire carries the text and its NUL.
  if (!CanRead(walk, n)) {
    return kWireErrTruncated;
  }
  size_t k = 0;
  if (walk.source != nullptr && n > 0) {
    const size_t len = TextLength(Src(walk), n);
    k = len < n ? len + 1 : n;
  }
  if (!CanWrite(walk, k)) {
    return kWireErrNoRoom;
  }
  if (Copies(walk) && k > 0) {
    std::memmove(Dst(walk), Src(walk), k - 1);
    Dst(walk)[k - 1] = 0;
  }
  Advance(walk, n, k);
  return kWireOk;
}

int WalkVarTextUnpack(WireWalk& walk, size_t n) {
  size_t k = 0;
  if (walk.source != nullptr && n > 0) {
    // Look for the NUL only among the bytes that were received: a text whose terminator would
    // lie beyond them is a message cut short, not an invitation to read on.
    const size_t available =
        walk.source_offset <= walk.source_len ? walk.source_len - walk.source_offset : 0;
    const size_t window = available < n ? available : n;
    const size_t len = TextLength(Src(walk), window);
    if (len < window) {
      k = len + 1;
    } else if (window == n) {
      k = n;
    } else {
      return kWireErrTruncated;
    }
  }
  if (!CanWrite(walk, n)) {
    return kWireErrNoRoom;
  }
  if (Copies(walk) && n > 0) {
    const size_t chars = k > 0 ? k - 1 : 0;
    std::memmove(Dst(walk), Src(walk), chars);
    std::memset(Dst(walk) + chars, 0, n - chars);
  }
  Advance(walk, k, n);
  return kWireOk;
}

int CopyWireBytes(WireWalk& walk) { return WalkBytes(walk, walk.count); }
int PackWireFixedText(WireWalk& walk) { return WalkFixedTextPack(walk, walk.count); }
int PackWireInt32(WireWalk& walk) { return WalkInt(walk, WireIntForm::kLe32, WireIntForm::kBe32); }
int UnpackWireInt32(WireWalk& walk) {
  return WalkInt(walk, WireIntForm::kBe32, WireIntForm::kLe32);
}
int PackWireInt16(WireWalk& walk) { return WalkInt(walk, WireIntForm::kLe16, WireIntForm::kBe16); }
int UnpackWireInt16(WireWalk& walk) {
  return WalkInt(walk, WireIntForm::kBe16, WireIntForm::kLe16);
}
int PackWireInt16From32(WireWalk& walk) {
  return WalkInt(walk, WireIntForm::kLe32, WireIntForm::kBe16);
}
int UnpackWireInt16To32(WireWalk& walk) {
  return WalkInt(walk, WireIntForm::kBe16, WireIntForm::kLe32);
}
int SwapWireInt64(WireWalk& walk) { return WalkInt(walk, WireIntForm::kLe64, WireIntForm::kBe64); }
int CopyHostInt32(WireWalk& walk) { return WalkInt(walk, WireIntForm::kLe32, WireIntForm::kLe32); }
int CopyHostInt16(WireWalk& walk) { return WalkInt(walk, WireIntForm::kLe16, WireIntForm::kLe16); }
int PackWireTerminatedText(WireWalk& walk) { return WalkTerminatedTextPack(walk, walk.count); }
int UnpackWireTerminatedText(WireWalk& walk) { return WalkTerminatedTextUnpack(walk, walk.count); }
int PackWireVarText(WireWalk& walk) { return WalkVarTextPack(walk, walk.count); }
int UnpackWireVarText(WireWalk& walk) { return WalkVarTextUnpack(walk, walk.count); }
