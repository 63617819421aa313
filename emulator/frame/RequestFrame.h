// RequestFrame: the vault's reading of one request frame. After the 86 value, a frame is the
// request header (message 87) and the packed request list entries (message 90), each with its
// body (16 bytes of ticket, the request text, its NUL, one spare byte), in the layouts of one
// protocol version: the version whose layouts the client packed with.
//
//   size_t header_len = 0;
//   RequestHeaderWireSize(layout, &header_len);
//   ...read header_len bytes (or its sealed size) and unseal...
//   WireRequestHeader header;
//   if (!ParseRequestHeader(layout, header_bytes, &header, &why)) { ... }
//   size_t entries_len = 0;
//   RequestEntriesWireSize(layout, header, &entries_len, &why);
//   ...read entries_len bytes (or their sealed size) and unseal...
//   std::vector<RequestEntry> entries;
//   ParseRequestEntries(layout, header, entry_bytes, &entries, &why);
//
// Every parser is bounded by its span and refuses a frame whose lengths do not add up.
#ifndef EMULATOR_REQUESTFRAME_H_
#define EMULATOR_REQUESTFRAME_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keywords/WireMessages.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

// One request of a request list.
struct RequestEntry {
  int32_t user_index = -1;
  uint16_t request_flags = 0;
  int32_t body_length = 0;  // text length + 17
  uint8_t request_ids[14] = {};
  uint8_t ticket[16] = {};
  std::string text;  // the keyword request, up to its NUL
};

// The oldest layouts: what a client that has not learned the vault's version packs with.
inline constexpr BINVERSIONINFO kOldestLayoutVersion = {1, 41, 0, 0};
// Bytes of a 1.41 frame after its 86 value that decide whether a plain frame is in that layout.
inline constexpr size_t kLayoutProbeSize = 131;
// The largest frame the vault reads (the client's lists stay far below).
inline constexpr size_t kMaxFrameFlatSize = 1 << 20;

// The wire size of the request header in the layouts of |layout|.
bool RequestHeaderWireSize(const BINVERSIONINFO& layout, size_t* out_len);
// Unpacks exactly one request header (code 317 required).
bool ParseRequestHeader(const BINVERSIONINFO& layout, std::span<const uint8_t> wire,
                        WireRequestHeader* out_header, std::string* out_why);
// The number of entries a header announces: its count from 2.50, else one.
int32_t AnnouncedEntryCount(const BINVERSIONINFO& layout, const WireRequestHeader& header);
// The wire size of the packed entries behind |header|, from its flat total length and count.
bool RequestEntriesWireSize(const BINVERSIONINFO& layout, const WireRequestHeader& header,
                            size_t* out_len, std::string* out_why);
// Unpacks the entries and their bodies; |wire| must hold exactly the announced entries.
bool ParseRequestEntries(const BINVERSIONINFO& layout, const WireRequestHeader& header,
                         std::span<const uint8_t> wire, std::vector<RequestEntry>* out_entries,
                         std::string* out_why);
// True when the first kLayoutProbeSize bytes of a plain frame (after its 86 value) hold the
// 1.41 layout's entry filler where that layout puts it.
bool LooksLikeOldestLayout(std::span<const uint8_t> probe);

#endif  // EMULATOR_REQUESTFRAME_H_
