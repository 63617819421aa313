#include "nimbrageneric/core/NBGUserText.h"

#include <cctype>

namespace {

constexpr std::string_view kOpen = "(Location:";

// Whether |place| ("File.cpp:228") is a source file and a line.
bool IsSourcePlace(std::string_view place) {
  const size_t colon = place.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == place.size()) {
    return false;
  }
  for (size_t i = colon + 1; i < place.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(place[i]))) {
      return false;
    }
  }
  const std::string_view file = place.substr(0, colon);
  for (std::string_view suffix : {".cpp", ".cc", ".c", ".h"}) {
    if (file.size() > suffix.size() && file.substr(file.size() - suffix.size()) == suffix) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string NBGUserText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (from < text.size()) {
    const size_t open = text.find(kOpen, from);
    if (open == std::string_view::npos) {
      break;
    }
    const size_t close = text.find(')', open + kOpen.size());
    if (close == std::string_view::npos) {
      break;
    }
    const std::string_view place = text.substr(open + kOpen.size(), close - open - kOpen.size());
    if (!IsSourcePlace(place)) {
      out.append(text.substr(from, close + 1 - from));
      from = close + 1;
      continue;
    }
    // The blank before the location goes with it: "file (Location:X.cpp:1), Reason" reads
    // "file, Reason".
    size_t keep_until = open;
    if (keep_until > from && text[keep_until - 1] == ' ') {
      --keep_until;
    }
    out.append(text.substr(from, keep_until - from));
    from = close + 1;
  }
  out.append(text.substr(from));
  return out;
}
