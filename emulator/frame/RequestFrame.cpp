#include "emulator/frame/RequestFrame.h"

#include <cstring>

#include "keywords/WireMessage.h"

namespace {

constexpr size_t kHeaderFlatSize = sizeof(WireRequestHeader);
constexpr size_t kEntryFlatSize = sizeof(WireRequestListEntry) + 1;  // with the spare byte
constexpr size_t kTicketSize = 16;
// A body holds the ticket and at least the text's NUL (the 1.41 form of some requests has no
// spare byte, so its length field counts the ticket and the text alone).
constexpr int32_t kMinBodyLength = 16;
// The 1.41 layout: a 109-byte header, then the entry whose filler sits at offsets 18 to 21.
constexpr size_t kOldestFillerOffset = 109 + 18;

bool Fail(std::string* out_why, const char* why) {
  if (out_why != nullptr) {
    *out_why = why;
  }
  return false;
}

bool IsOldLayout(const BINVERSIONINFO& layout) {
  static constexpr BINVERSIONINFO k2_50 = {2, 50, 0, 0};
  return BinVersionIsOlder(layout, k2_50);
}

// Wire bytes of an entry's fixed part in |layout| (22 or 36).
size_t EntryFixedWireSize(const BINVERSIONINFO& layout) { return IsOldLayout(layout) ? 22 : 36; }

}  // namespace

bool RequestHeaderWireSize(const BINVERSIONINFO& layout, size_t* out_len) {
  const WireMessageDescriptor* d = nullptr;
  if (FindWireMessageDescriptor(kWireTypeRequestHeader, &layout, &d) != kWireOk) {
    return false;
  }
  size_t flat = 0;
  return GetWireMessageUnpackSizes(d, {}, 0, out_len, &flat) == kWireOk;
}

bool ParseRequestHeader(const BINVERSIONINFO& layout, std::span<const uint8_t> wire,
                        WireRequestHeader* out_header, std::string* out_why) {
  const WireMessageDescriptor* d = nullptr;
  if (FindWireMessageDescriptor(kWireTypeRequestHeader, &layout, &d) != kWireOk) {
    return Fail(out_why, "no request header layout for the version");
  }
  *out_header = {};
  size_t used = 0, written = 0;
  if (UnpackWireMessageExact(d, wire, 0, WireAsBytes(*out_header), &used, &written) != kWireOk) {
    return Fail(out_why, "request header does not decode");
  }
  if (out_header->iCode != kWireRequestListCode) {
    return Fail(out_why, "request header code is not 317");
  }
  return true;
}

int32_t AnnouncedEntryCount(const BINVERSIONINFO& layout, const WireRequestHeader& header) {
  return IsOldLayout(layout) ? 1 : header.iEntryCount;
}

bool RequestEntriesWireSize(const BINVERSIONINFO& layout, const WireRequestHeader& header,
                            size_t* out_len, std::string* out_why) {
  const int32_t count = AnnouncedEntryCount(layout, header);
  if (header.iTotalLength < static_cast<int32_t>(kHeaderFlatSize) ||
      static_cast<size_t>(header.iTotalLength) > kMaxFrameFlatSize) {
    return Fail(out_why, "request header total length out of range");
  }
  const size_t flat_entries = static_cast<size_t>(header.iTotalLength) - kHeaderFlatSize;
  if (count < 1 || static_cast<size_t>(count) > flat_entries / (kEntryFlatSize + kMinBodyLength)) {
    return Fail(out_why, "entry count does not fit the total length");
  }
  // Each entry is 41 + body length bytes flat and fixed + body length + 1 on the wire.
  *out_len =
      flat_entries - static_cast<size_t>(count) * (kEntryFlatSize - 1 - EntryFixedWireSize(layout));
  return true;
}

bool ParseRequestEntries(const BINVERSIONINFO& layout, const WireRequestHeader& header,
                         std::span<const uint8_t> wire, std::vector<RequestEntry>* out_entries,
                         std::string* out_why) {
  const WireMessageDescriptor* d = nullptr;
  if (FindWireMessageDescriptor(kWireTypeRequestListEntry, &layout, &d) != kWireOk) {
    return Fail(out_why, "no request list entry layout for the version");
  }
  const int32_t count = AnnouncedEntryCount(layout, header);
  out_entries->clear();
  size_t at = 0;
  size_t flat_total = kHeaderFlatSize;
  for (int32_t i = 0; i < count; ++i) {
    WireRequestListEntry fixed{};
    size_t used = 0, written = 0;
    if (UnpackWireMessage(d, wire.subspan(at), 0, WireAsBytes(fixed), &used, &written) != kWireOk) {
      return Fail(out_why, "request list entry does not decode");
    }
    at += used;
    if (fixed.iBodyLength < kMinBodyLength ||
        static_cast<size_t>(fixed.iBodyLength) > kMaxFrameFlatSize) {
      return Fail(out_why, "entry body length out of range");
    }
    // The body on the wire is one byte longer than its length field (the spare byte).
    const size_t body_len = static_cast<size_t>(fixed.iBodyLength) + 1;
    if (body_len > wire.size() - at) {
      return Fail(out_why, "entry body runs past the frame");
    }
    const uint8_t* body = wire.data() + at;
    const void* nul = std::memchr(body + kTicketSize, 0, body_len - kTicketSize);
    if (nul == nullptr) {
      return Fail(out_why, "entry text has no terminator");
    }
    RequestEntry entry;
    entry.user_index = fixed.iUserIndex;
    entry.request_flags = fixed.uRequestFlags;
    entry.body_length = fixed.iBodyLength;
    std::memcpy(entry.request_ids, fixed.RequestIds, sizeof(entry.request_ids));
    std::memcpy(entry.ticket, body, kTicketSize);
    entry.text.assign(reinterpret_cast<const char*>(body) + kTicketSize,
                      static_cast<const uint8_t*>(nul) - (body + kTicketSize));
    out_entries->push_back(std::move(entry));
    at += body_len;
    flat_total += kEntryFlatSize + static_cast<size_t>(fixed.iBodyLength);
  }
  if (at != wire.size()) {
    return Fail(out_why, "bytes left after the last entry");
  }
  if (flat_total != static_cast<size_t>(header.iTotalLength)) {
    return Fail(out_why, "entries do not add up to the header's total length");
  }
  return true;
}

bool LooksLikeOldestLayout(std::span<const uint8_t> probe) {
  if (probe.size() < kLayoutProbeSize) {
    return false;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (probe[kOldestFillerOffset + i] != 0xCE) {
      return false;
    }
  }
  return true;
}
