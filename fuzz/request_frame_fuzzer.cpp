// Fuzzes the emulator's reading of a request frame as the client sends it (after its 86
// value): the header, the packed request list entries with their bodies, the layout probe,
// and the keyword request of each entry read pair by pair.
//
// Input: a version selector (the layout), then the frame after its 86 value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/frame/RequestFrame.h"
#include "emulator/frame/ServiceRequest.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzinput::StartLayers(NBVaultProtocol::kServerMode);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const BINVERSIONINFO layout = fuzzinput::VersionOf(in.Byte());
  const std::vector<uint8_t> frame(in.Rest().begin(), in.Rest().end());
  const std::span<const uint8_t> all(frame);

  if (all.size() >= kLayoutProbeSize) {
    (void)LooksLikeOldestLayout(all.first(kLayoutProbeSize));
  }
  size_t header_len = 0;
  if (!RequestHeaderWireSize(layout, &header_len) || header_len > all.size()) {
    return 0;
  }
  WireRequestHeader header{};
  std::string why;
  if (!ParseRequestHeader(layout, all.first(header_len), &header, &why)) {
    return 0;
  }
  (void)AnnouncedEntryCount(layout, header);
  size_t entries_len = 0;
  if (!RequestEntriesWireSize(layout, header, &entries_len, &why)) {
    return 0;
  }
  // The entries as they would be read: exactly the announced size when that many arrived, else
  // whatever did arrive (which must be refused).
  const std::span<const uint8_t> after = all.subspan(header_len);
  const std::vector<uint8_t> entry_bytes(
      after.begin(), after.begin() + static_cast<std::ptrdiff_t>(std::min(entries_len, after.size())));
  std::vector<RequestEntry> entries;
  if (!ParseRequestEntries(layout, header, entry_bytes, &entries, &why)) {
    return 0;
  }
  for (const RequestEntry& entry : entries) {
    ServiceRequest request;
    if (request.Parse(entry.text, layout)) {
      (void)request.ServiceName();
      (void)request.Value("SafeName");
    }
  }
  return 0;
}
