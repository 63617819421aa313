// Test support only: writes small compound files (the container of the older Office documents)
// from a tree of storages and streams, laid out as the format describes it: the header, the FAT
// sectors, the DIFAT sectors, the directory, the mini FAT, the mini stream and then the large
// streams, each chain in consecutive sectors. The layout it returns tells a test where every
// part landed, so that it can break one byte of it on purpose.
//
//   using cfbwriter::Node;
//   Node root = Node::Storage("Root Entry", kWordClsid,
//                             {Node::Stream("WordDocument", fib), Node::Stream("1Table", table)});
//   cfbwriter::Layout layout;
//   std::vector<uint8_t> file = cfbwriter::Write(root, &layout);
#ifndef SERVICES_CONTENTCHECK_COMPOUNDFILEWRITER_H_
#define SERVICES_CONTENTCHECK_COMPOUNDFILEWRITER_H_

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "services/contentcheck/CompoundFile.h"

namespace cfbwriter {

struct Node {
  std::string name;  // ASCII
  bool storage = false;
  CompoundClsid clsid;
  std::vector<uint8_t> data;
  std::vector<Node> children;

  static Node Storage(std::string name, CompoundClsid clsid, std::vector<Node> children) {
    Node n;
    n.name = std::move(name);
    n.storage = true;
    n.clsid = clsid;
    n.children = std::move(children);
    return n;
  }
  static Node Stream(std::string name, std::vector<uint8_t> data) {
    Node n;
    n.name = std::move(name);
    n.data = std::move(data);
    return n;
  }
};

struct Options {
  int version = 3;  // 3: 512-byte sectors, 4: 4096-byte sectors
};

// The header holds the first 109 FAT sector numbers; DIFAT sectors hold the rest.
inline constexpr uint64_t kHeaderFatEntries = 109;

inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr uint32_t kDifSect = 0xFFFFFFFC;
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;

struct Layout {
  uint32_t sector_size = 512;
  std::vector<uint32_t> fat_sectors;
  std::vector<uint32_t> difat_sectors;
  std::vector<uint32_t> directory_sectors;
  std::vector<uint32_t> mini_fat_sectors;
  std::vector<uint32_t> mini_stream_sectors;
  // "Root Entry" is entry 0; other paths are names joined with "/" ("Macros/VBA").
  std::map<std::string, uint32_t> entries;
  // The sectors (large streams) or mini sectors (small streams) of each stream path.
  std::map<std::string, std::vector<uint32_t>> chains;
  std::map<std::string, bool> in_mini_stream;

  uint64_t SectorOffset(uint32_t sector) const { return uint64_t{sector + 1} * sector_size; }
  uint64_t EntryOffset(uint32_t id) const {
    const uint32_t per = sector_size / 128;
    return SectorOffset(directory_sectors[id / per]) + uint64_t{id % per} * 128;
  }
  uint64_t FatEntryOffset(uint32_t sector) const {
    const uint32_t per = sector_size / 4;
    return SectorOffset(fat_sectors[sector / per]) + 4 * uint64_t{sector % per};
  }
  uint64_t MiniFatEntryOffset(uint32_t mini_sector) const {
    const uint32_t per = sector_size / 4;
    return SectorOffset(mini_fat_sectors[mini_sector / per]) + 4 * uint64_t{mini_sector % per};
  }
  // The file offset of byte |at| of the stream |path|.
  uint64_t StreamByteOffset(const std::string& path, uint64_t at) const {
    const std::vector<uint32_t>& chain = chains.at(path);
    if (!in_mini_stream.at(path)) {
      return SectorOffset(chain[at / sector_size]) + at % sector_size;
    }
    const uint64_t mini = uint64_t{chain[at / 64]} * 64 + at % 64;
    return SectorOffset(mini_stream_sectors[mini / sector_size]) + mini % sector_size;
  }
};

inline void PutLe16(std::vector<uint8_t>& out, uint64_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(std::vector<uint8_t>& out, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
inline uint32_t GetLe32(const std::vector<uint8_t>& in, uint64_t at) {
  return uint32_t{in[at]} | (uint32_t{in[at + 1]} << 8) | (uint32_t{in[at + 2]} << 16) |
         (uint32_t{in[at + 3]} << 24);
}

namespace detail {

struct FlatEntry {
  const Node* node = nullptr;
  std::string path;
  uint8_t type = 0;
  uint32_t left = kNoStream;
  uint32_t right = kNoStream;
  uint32_t child = kNoStream;
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
};

// The format's order of names: shorter first, then by upper-case code units.
inline bool NameLess(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return a.size() < b.size();
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const int ca = std::toupper(static_cast<unsigned char>(a[i]));
    const int cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb) {
      return ca < cb;
    }
  }
  return false;
}

// Links the sorted ids[lo, hi) into a balanced tree and returns its top.
inline uint32_t Balance(std::vector<FlatEntry>& entries, const std::vector<uint32_t>& ids,
                        size_t lo, size_t hi) {
  if (lo >= hi) {
    return kNoStream;
  }
  const size_t mid = lo + (hi - lo) / 2;
  const uint32_t top = ids[mid];
  entries[top].left = Balance(entries, ids, lo, mid);
  entries[top].right = Balance(entries, ids, mid + 1, hi);
  return top;
}

inline void Flatten(std::vector<FlatEntry>& entries, uint32_t self) {
  const Node& node = *entries[self].node;
  std::vector<const Node*> sorted;
  for (const Node& child : node.children) {
    sorted.push_back(&child);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Node* a, const Node* b) { return NameLess(a->name, b->name); });
  std::vector<uint32_t> ids;
  for (const Node* child : sorted) {
    FlatEntry e;
    e.node = child;
    e.path = self == 0 ? child->name : entries[self].path + "/" + child->name;
    e.type = child->storage ? 1 : 2;
    e.size = child->storage ? 0 : child->data.size();
    ids.push_back(static_cast<uint32_t>(entries.size()));
    entries.push_back(e);
  }
  entries[self].child = Balance(entries, ids, 0, ids.size());
  for (uint32_t id : ids) {
    if (entries[id].type == 1) {
      Flatten(entries, id);
    }
  }
}

inline uint64_t CeilDiv(uint64_t v, uint64_t unit) { return v / unit + (v % unit != 0); }

}  // namespace detail

inline std::vector<uint8_t> Write(const Node& root, Layout* out_layout = nullptr,
                                  Options options = {}) {
  using detail::CeilDiv;
  Layout layout;
  const uint32_t ss = options.version == 4 ? 4096 : 512;
  layout.sector_size = ss;
  const uint32_t per_fat = ss / 4;

  std::vector<detail::FlatEntry> entries(1);
  entries[0].node = &root;
  entries[0].path = "Root Entry";
  entries[0].type = 5;
  detail::Flatten(entries, 0);

  // Small streams go to the mini stream, large ones to sectors of their own.
  uint64_t mini_count = 0;
  uint64_t large_sectors = 0;
  for (detail::FlatEntry& e : entries) {
    if (e.type != 2 || e.size == 0) {
      continue;
    }
    if (e.size < 4096) {
      mini_count += CeilDiv(e.size, 64);
    } else {
      large_sectors += CeilDiv(e.size, ss);
    }
  }
  const uint64_t mini_stream_sectors = CeilDiv(mini_count * 64, ss);
  const uint64_t mini_fat_sectors = CeilDiv(mini_count, per_fat);
  const uint64_t directory_sectors = CeilDiv(entries.size(), ss / 128);
  uint64_t fat = 1;
  uint64_t difat = 0;
  for (;;) {
    difat = fat > kHeaderFatEntries
                ? CeilDiv(fat - kHeaderFatEntries, per_fat - 1)
                : 0;
    const uint64_t total =
        fat + difat + directory_sectors + mini_fat_sectors + mini_stream_sectors + large_sectors;
    if (fat * per_fat >= total) {
      break;
    }
    ++fat;
  }
  uint32_t next = 0;
  auto take = [&next](uint64_t count, std::vector<uint32_t>& into) {
    for (uint64_t i = 0; i < count; ++i) {
      into.push_back(next++);
    }
  };
  take(fat, layout.fat_sectors);
  take(difat, layout.difat_sectors);
  take(directory_sectors, layout.directory_sectors);
  take(mini_fat_sectors, layout.mini_fat_sectors);
  take(mini_stream_sectors, layout.mini_stream_sectors);

  std::vector<uint32_t> fat_table(fat * per_fat, kFreeSect);
  std::vector<uint32_t> mini_fat_table(mini_fat_sectors * per_fat, kFreeSect);
  auto chain_up = [](std::vector<uint32_t>& table, const std::vector<uint32_t>& chain) {
    for (size_t i = 0; i < chain.size(); ++i) {
      table[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : kEndOfChain;
    }
  };
  for (uint32_t s : layout.fat_sectors) {
    fat_table[s] = kFatSect;
  }
  for (uint32_t s : layout.difat_sectors) {
    fat_table[s] = kDifSect;
  }
  chain_up(fat_table, layout.directory_sectors);
  chain_up(fat_table, layout.mini_fat_sectors);
  chain_up(fat_table, layout.mini_stream_sectors);

  uint32_t next_mini = 0;
  for (detail::FlatEntry& e : entries) {
    if (e.type != 2 || e.size == 0) {
      continue;
    }
    std::vector<uint32_t> chain;
    if (e.size < 4096) {
      for (uint64_t i = 0; i < CeilDiv(e.size, 64); ++i) {
        chain.push_back(next_mini++);
      }
      chain_up(mini_fat_table, chain);
      layout.in_mini_stream[e.path] = true;
    } else {
      take(CeilDiv(e.size, ss), chain);
      chain_up(fat_table, chain);
      layout.in_mini_stream[e.path] = false;
    }
    e.start = chain.front();
    layout.chains[e.path] = chain;
  }
  for (detail::FlatEntry& e : entries) {
    if (e.type == 2 && e.size == 0) {
      layout.chains[e.path] = {};
      layout.in_mini_stream[e.path] = true;
    }
  }
  entries[0].start = layout.mini_stream_sectors.empty() ? kEndOfChain
                                                        : layout.mini_stream_sectors.front();
  entries[0].size = mini_count * 64;

  std::vector<uint8_t> out(uint64_t{ss} * (next + 1), 0);
  // Header.
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(out.data(), signature, 8);
  PutLe16(out, 24, 0x003E);
  PutLe16(out, 26, static_cast<uint16_t>(options.version));
  PutLe16(out, 28, 0xFFFE);
  PutLe16(out, 30, options.version == 4 ? 12 : 9);
  PutLe16(out, 32, 6);
  PutLe32(out, 40, options.version == 4 ? static_cast<uint32_t>(directory_sectors) : 0);
  PutLe32(out, 44, static_cast<uint32_t>(fat));
  PutLe32(out, 48, layout.directory_sectors.front());
  PutLe32(out, 56, 4096);
  PutLe32(out, 60, layout.mini_fat_sectors.empty() ? kEndOfChain : layout.mini_fat_sectors[0]);
  PutLe32(out, 64, static_cast<uint32_t>(mini_fat_sectors));
  PutLe32(out, 68, layout.difat_sectors.empty() ? kEndOfChain : layout.difat_sectors[0]);
  PutLe32(out, 72, static_cast<uint32_t>(difat));
  for (uint32_t i = 0; i < 109; ++i) {
    const bool here = i < fat && i < kHeaderFatEntries;
    PutLe32(out, 76 + 4 * i, here ? layout.fat_sectors[i] : kFreeSect);
  }
  // DIFAT sectors: the FAT sector numbers beyond the header's, the next DIFAT sector last.
  size_t fat_index = std::min<uint64_t>(fat, kHeaderFatEntries);
  for (size_t d = 0; d < layout.difat_sectors.size(); ++d) {
    const uint64_t at = layout.SectorOffset(layout.difat_sectors[d]);
    for (uint32_t i = 0; i < per_fat - 1; ++i) {
      PutLe32(out, at + 4 * i, fat_index < fat ? layout.fat_sectors[fat_index++] : kFreeSect);
    }
    PutLe32(out, at + 4 * (per_fat - 1),
            d + 1 < layout.difat_sectors.size() ? layout.difat_sectors[d + 1] : kEndOfChain);
  }
  for (size_t i = 0; i < fat_table.size(); ++i) {
    PutLe32(out, layout.SectorOffset(layout.fat_sectors[i / per_fat]) + 4 * (i % per_fat),
            fat_table[i]);
  }
  for (size_t i = 0; i < mini_fat_table.size(); ++i) {
    PutLe32(out, layout.SectorOffset(layout.mini_fat_sectors[i / per_fat]) + 4 * (i % per_fat),
            mini_fat_table[i]);
  }
  // Directory: every slot first unused, then the entries.
  const uint64_t slots = directory_sectors * (ss / 128);
  for (uint64_t id = 0; id < slots; ++id) {
    const uint64_t at = layout.EntryOffset(static_cast<uint32_t>(id));
    PutLe32(out, at + 68, kNoStream);
    PutLe32(out, at + 72, kNoStream);
    PutLe32(out, at + 76, kNoStream);
  }
  for (size_t id = 0; id < entries.size(); ++id) {
    const detail::FlatEntry& e = entries[id];
    const uint64_t at = layout.EntryOffset(static_cast<uint32_t>(id));
    const std::string& name = id == 0 ? std::string("Root Entry") : e.node->name;
    const size_t chars = std::min<size_t>(name.size(), 31);
    for (size_t i = 0; i < chars; ++i) {
      PutLe16(out, at + 2 * i, static_cast<unsigned char>(name[i]));
    }
    PutLe16(out, at + 64, static_cast<uint16_t>(2 * (chars + 1)));
    out[at + 66] = e.type;
    out[at + 67] = 1;  // black
    PutLe32(out, at + 68, e.left);
    PutLe32(out, at + 72, e.right);
    PutLe32(out, at + 76, e.child);
    std::memcpy(out.data() + at + 80, e.node->clsid.bytes.data(), 16);
    PutLe32(out, at + 116, e.type == 1 ? 0 : e.start);
    PutLe32(out, at + 120, static_cast<uint32_t>(e.size));
    PutLe32(out, at + 124, static_cast<uint32_t>(e.size >> 32));
    layout.entries[e.path] = static_cast<uint32_t>(id);
  }
  // Stream contents.
  for (const detail::FlatEntry& e : entries) {
    if (e.type != 2) {
      continue;
    }
    const uint64_t unit = layout.in_mini_stream.at(e.path) ? 64 : ss;
    for (uint64_t i = 0; i < e.size; i += unit) {
      const uint64_t n = std::min<uint64_t>(unit, e.size - i);
      std::memcpy(out.data() + layout.StreamByteOffset(e.path, i), e.node->data.data() + i, n);
    }
  }
  if (out_layout != nullptr) {
    *out_layout = std::move(layout);
  }
  return out;
}

}  // namespace cfbwriter

#endif  // SERVICES_CONTENTCHECK_COMPOUNDFILEWRITER_H_
