#include "dorix/OutputNameList.h"

#include <cctype>
#include <cstring>

bool add_output_name(OutputNameList& list, const char* name) {
  const size_t len = std::strlen(name);
  if (list.count < 0 || list.count >= kMaxOutputNames ||
      len > static_cast<size_t>(kMaxOutputNameLength)) {
    return false;
  }
  char* dest = list.names[list.count];
  for (size_t i = 0; i < len; ++i) {
    dest[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  std::memset(dest + len, 0, sizeof list.names[0] - len);
  ++list.count;
  return true;
}

bool expand_all_outputs(OutputNameList& list, const CommandTableEntry& entry) {
  for (int i = 0; i < entry.output_count; ++i) {
    if (!add_output_name(list, entry.outputs[i].output_name)) {
      return false;
    }
  }
  return true;
}
