#include "emulator/ServiceRequest.h"

#include "keywords/KeywordRegistry.h"
#include "qelglbl/RequestText.h"

bool ServiceRequest::Parse(std::string text, const BINVERSIONINFO& vault_version) {
  text_ = std::move(text);
  version_ = vault_version;
  pairs_.clear();
  RequestPairReader reader{std::string_view(text_)};
  std::string_view key, value;
  int rc = 0;
  while ((rc = reader.Next(key, value)) > 0) {
    pairs_.emplace_back(key, value);
  }
  if (rc < 0 || pairs_.empty()) {
    return false;
  }
  // Only a client that takes the vault for 1.41 writes the service name's key as "S".
  static constexpr BINVERSIONINFO k2_00 = {2, 0, 0, 0};
  const std::string_view first_key = pairs_.front().first;
  return first_key == "0" || (first_key == "S" && BinVersionIsOlder(version_, k2_00));
}

std::optional<std::string_view> ServiceRequest::Value(const char* keyword_name) const {
  char number[kKeywordNumberTextMinSize] = "";
  KeywordExactNameToNumberTextForVault(keyword_name, version_, number, sizeof(number));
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
