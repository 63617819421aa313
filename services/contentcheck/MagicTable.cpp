#include "services/contentcheck/MagicTable.h"

namespace {

bool IsBlank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool MatchString(const MagicEntry& row, std::span<const uint8_t> data) {
  if (row.offset > data.size()) {
    return false;
  }
  size_t at = row.offset;
  for (char ch : row.string) {
    const auto v = static_cast<uint8_t>(ch);
    if (at >= data.size()) {
      return false;
    }
    const uint8_t d = data[at];
    if ((row.string_flags & kMagicCompactBlank) != 0 && v == ' ') {
      if (!IsBlank(d)) {
        return false;
      }
      while (at < data.size() && IsBlank(data[at])) {
        ++at;
      }
      continue;
    }
    if ((row.string_flags & kMagicCaseFold) != 0 && v >= 'a' && v <= 'z') {
      if (d != v && d != v - ('a' - 'A')) {
        return false;
      }
    } else if (d != v) {
      return false;
    }
    ++at;
  }
  return true;
}

bool MatchNumber(const MagicEntry& row, std::span<const uint8_t> data) {
  const size_t width = row.type == MagicType::kByte ? 1
                       : row.type == MagicType::kBeLong ? 4
                                                         : 2;
  if (row.offset > data.size() || width > data.size() - row.offset) {
    return false;
  }
  const uint8_t* p = data.data() + row.offset;
  uint32_t v = 0;
  switch (row.type) {
    case MagicType::kByte:
      v = p[0];
      break;
    case MagicType::kBeShort:
      v = (uint32_t{p[0]} << 8) | p[1];
      break;
    case MagicType::kLeShort:
      v = (uint32_t{p[1]} << 8) | p[0];
      break;
    case MagicType::kBeLong:
      v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
      break;
    case MagicType::kString:
      return false;
  }
  v &= row.mask;
  switch (row.relation) {
    case '=':
      return v == row.value;
    case '&':
      return (v & row.value) == row.value;
    case '!':
      return v != row.value;
    default:
      return false;
  }
}

bool Matches(const MagicEntry& row, std::span<const uint8_t> data) {
  return row.type == MagicType::kString ? MatchString(row, data) : MatchNumber(row, data);
}

void Append(std::string* type, const MagicEntry& row, bool first) {
  if (row.description.empty()) {
    return;
  }
  const size_t extra = row.description.size() + ((first || row.no_space) ? 0 : 1);
  if (type->size() + extra > kMaxTypeTextLength) {
    return;
  }
  if (!first && !row.no_space) {
    *type += ' ';
  }
  *type += row.description;
}

}  // namespace

bool MatchMagicTable(std::span<const uint8_t> data, std::string* inout_type) {
  for (size_t i = 0; i < kMagicTable.size(); ++i) {
    if (kMagicTable[i].level != 0 || !Matches(kMagicTable[i], data)) {
      continue;
    }
    Append(inout_type, kMagicTable[i], true);
    // A refinement is tried only while the row above it matched: |depth| is the deepest level
    // that may be tried next.
    int depth = 1;
    for (size_t j = i + 1; j < kMagicTable.size() && kMagicTable[j].level > 0; ++j) {
      const MagicEntry& row = kMagicTable[j];
      if (row.level > depth) {
        continue;
      }
      depth = row.level;
      if (Matches(row, data)) {
        Append(inout_type, row, false);
        depth = row.level + 1;
      }
    }
    return true;
  }
  return false;
}
