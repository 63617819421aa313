#include "qelglbl/requests/RequestText.h"

char RequestSeparatorOf(std::string_view text) {
  return text.find(kRequestSeparatorNew) != std::string_view::npos ? kRequestSeparatorNew
                                                                   : kRequestSeparatorOld;
}

RequestPairReader::RequestPairReader(const char* text)
    : RequestPairReader(text == nullptr ? std::string_view() : std::string_view(text)) {}

RequestPairReader::RequestPairReader(std::string_view text)
    : text_(text), separator_(RequestSeparatorOf(text)) {}

int RequestPairReader::Next(std::string_view& out_key, std::string_view& out_value) {
  if (failed_) {
    return -1;
  }
  if (position_ >= text_.size()) {
    return 0;
  }
  const size_t end = text_.find(separator_, position_);
  const size_t equals = text_.find('=', position_);
  if (end == std::string_view::npos || equals == std::string_view::npos || equals > end) {
    failed_ = true;
    return -1;
  }
  out_key = text_.substr(position_, equals - position_);
  out_value = text_.substr(equals + 1, end - equals - 1);
  position_ = end + 1;
  ++pair_index_;
  return 1;
}
