#include "records/CNBGI18NSplitProperty.h"

CNBGI18NSplitProperty::CNBGI18NSplitProperty() { separator_.AssignUTF8(","); }

CNBGI18NSplitProperty& CNBGI18NSplitProperty::Assign(const CNBGI18NString& text) {
  CNBGI18NString::Assign(text);
  full_value_.Assign(text);
  next_part_ = 0;
  parts_.clear();
  full_value_.Split(separator_, parts_, /*keepEmpty=*/false);
  return *this;
}

CNBGI18NSplitProperty& CNBGI18NSplitProperty::NextChunk(uint32_t max_length, uint32_t group_size) {
  CNBGI18NString group;
  Clear();
  bool first = true;
  const uint32_t part_count = static_cast<uint32_t>(parts_.size());
  while (next_part_ < part_count) {
    // One more group of the length of the last one would not fit: stop before building it.
    if (static_cast<uint32_t>(GetLength()) + static_cast<uint32_t>(group.GetLength()) + 1 >=
        max_length) {
      break;
    }
    group.Clear();
    for (uint32_t i = 0; i < group_size && next_part_ + i < part_count; ++i) {
      if (i != 0) {
        group.Append(separator_);
      }
      group.Append(parts_[next_part_ + i]);
    }
    if (static_cast<uint32_t>(GetLength()) + static_cast<uint32_t>(group.GetLength()) + 1 >=
        max_length) {
      break;
    }
    if (!first) {
      Append(separator_);
    }
    Append(group);
    first = false;
    next_part_ += group_size;
  }
  return *this;
}
