#include "emulator/RequestText.h"

#include "keywords/KeywordRegistry.h"

namespace {

constexpr char kUnitSeparator = '\x1F';
constexpr char kLegacySeparator = '\xFD';

}  // namespace

bool RequestText::Parse(std::string text, const BINVERSIONINFO& vault_version) {
  text_ = std::move(text);
  version_ = vault_version;
  pairs_.clear();
  const char separator =
      text_.find(kUnitSeparator) != std::string::npos ? kUnitSeparator : kLegacySeparator;
  const std::string_view all(text_);
  size_t at = 0;
  while (at < all.size()) {
    const size_t end = all.find(separator, at);
    if (end == std::string_view::npos) {
      return false;
    }
    const std::string_view pair = all.substr(at, end - at);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      return false;
    }
    pairs_.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    at = end + 1;
  }
  if (pairs_.empty()) {
    return false;
  }
  // Only a client that takes the vault for 1.41 writes the service name's key as "S".
  static constexpr BINVERSIONINFO k2_00 = {2, 0, 0, 0};
  const std::string_view first_key = pairs_.front().first;
  return first_key == "0" || (first_key == "S" && BinVersionIsOlder(version_, k2_00));
}

std::optional<std::string_view> RequestText::Value(const char* keyword_name) const {
  char number[kKeywordNumberTextMinSize] = "";
  KeywordNameToNumberTextForVault(keyword_name, version_, number, sizeof(number));
  if (number[0] == '\0') {
    return std::nullopt;
  }
  for (const auto& [key, value] : pairs_) {
    if (key == number) {
      return value;
    }
  }
  return std::nullopt;
}
