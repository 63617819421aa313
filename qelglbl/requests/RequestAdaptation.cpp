#include "qelglbl/requests/RequestAdaptation.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "keywords/KeywordRegistry.h"
#include "qelglbl/requests/RequestText.h"

namespace {

constexpr BINVERSIONINFO kVersion1_41 = {1, 41, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion3_50 = {3, 50, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr BINVERSIONINFO kVersion4_00 = {4, 0, kBinVersionAnyPart, kBinVersionAnyPart};

constexpr int kCodeAddUser = 3;
constexpr int kCodeUpdUser = 5;
constexpr int kCodeConfirmReq = 50;
constexpr int kCodeGroupServices = 96;  // AddGroupServ and the other services of that code
constexpr int kCodeUpdGroupServ = 97;
// Codes that can carry a rule of the refusal table.
constexpr int kFirstCheckedCode = 3;
constexpr int kLastCheckedCode = 247;
// The pair of a confirmation request that tells whether it is confirmed.
constexpr size_t kConfirmationPair = 3;

// An unknown version (all zero) compares as older than every fixed version.
const BINVERSIONINFO& VersionOf(const BINVERSIONINFO* version) {
  static constexpr BINVERSIONINFO kUnknown = {0, 0, 0, 0};
  return version != nullptr ? *version : kUnknown;
}

bool IsOlder(const BINVERSIONINFO* vault, const BINVERSIONINFO& than) {
  return BinVersionIsOlder(VersionOf(vault), than);
}

bool IsVersion1_41(const BINVERSIONINFO* vault) {
  return BinVersionEquals(VersionOf(vault), kVersion1_41);
}

// The request text after the ticket, up to its NUL; nothing when the body has no NUL.
std::optional<std::string_view> TextOf(std::span<const uint8_t> body) {
  if (body.size() <= kRequestTicketSize) {
    return std::nullopt;
  }
  const char* text = reinterpret_cast<const char*>(body.data() + kRequestTicketSize);
  const size_t room = body.size() - kRequestTicketSize;
  const void* nul = std::memchr(text, '\0', room);
  if (nul == nullptr) {
    return std::nullopt;
  }
  return std::string_view(text, static_cast<size_t>(static_cast<const char*>(nul) - text));
}

// The value of the first pair whose key is the number text of keyword |name| for the vault.
std::optional<std::string_view> FindValue(std::string_view text, const char* name,
                                          const BINVERSIONINFO* vault) {
  char number[kKeywordNumberTextMinSize] = "";
  KeywordNameToNumberTextForVault(name, VersionOf(vault), number, sizeof(number));
  if (number[0] == '\0') {
    return std::nullopt;
  }
  RequestPairReader reader(text);
  std::string_view key;
  std::string_view value;
  while (reader.Next(key, value) > 0) {
    if (key == number) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> ValueOfPair(std::string_view text, size_t index) {
  RequestPairReader reader(text);
  std::string_view key;
  std::string_view value;
  while (reader.Next(key, value) > 0) {
    if (reader.PairIndex() == index + 1) {
      return value;
    }
  }
  return std::nullopt;
}

// The refusal table: 0 when the request may go to the vault.
int CheckRefusal(int code, std::string_view text, const BINVERSIONINFO* vault) {
  if (code < kFirstCheckedCode || code > kLastCheckedCode) {
    return 0;
  }
  switch (code) {
    case kCodeAddUser:
    case kCodeUpdUser:
      if (IsOlder(vault, kVersion4_00)) {
        const auto value = FindValue(text, "TemplateUser", vault);
        if (value.has_value() && !value->empty() && value->front() == 'Y') {
          return kAdaptRefused;
        }
      }
      return 0;
    case kCodeGroupServices:
    case kCodeUpdGroupServ:
      if (IsOlder(vault, kVersion4_00)) {
        const auto value = FindValue(text, "ExternalGroupName", vault);
        if (value.has_value() && !value->empty()) {
          return kAdaptRefused;
        }
      }
      return 0;
    case kCodeConfirmReq:
      if (IsOlder(vault, kVersion3_50)) {
        const auto value = ValueOfPair(text, kConfirmationPair);
        if (value.has_value() && value->size() == 1 &&
            std::toupper(static_cast<unsigned char>(value->front())) == 'N') {
          return kAdaptRefusedConfirmation;
        }
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

int AdaptRequestToVaultVersion(int request_code, std::span<uint8_t> source,
                               const BINVERSIONINFO* /*client_version*/,
                               const BINVERSIONINFO* vault_version,
                               std::span<uint8_t> destination) {
  const auto text = TextOf(source);
  if (!text.has_value()) {
    return kAdaptMalformed;
  }
  const size_t body_len = kRequestTicketSize + text->size() + 1;
  if (destination.size() < body_len) {
    return kAdaptMalformed;
  }
  if (IsVersion1_41(vault_version) && !text->empty() && text->front() == '0') {
    source[kRequestTicketSize] = 'S';
  }
  std::copy_n(source.begin(), body_len, destination.begin());
  std::fill(destination.begin() + static_cast<std::ptrdiff_t>(body_len), destination.end(), 0);
  const std::string_view adapted(
      reinterpret_cast<const char*>(destination.data()) + kRequestTicketSize, text->size());
  return CheckRefusal(request_code, adapted, vault_version);
}

int RequestNeedsAdaptation(int request_code, const BINVERSIONINFO* /*client_version*/,
                           const BINVERSIONINFO* vault_version) {
  switch (request_code) {
    case kCodeAddUser:
    case kCodeUpdUser:
      return IsOlder(vault_version, kVersion3_50) ? 1 : 0;
    case kCodeGroupServices:
    case kCodeUpdGroupServ:
      return IsVersion1_41(vault_version) ? 1 : 0;
    default:
      return 0;
  }
}

int AdaptedRequestSize(int request_code, std::span<const uint8_t> source,
                       const BINVERSIONINFO* /*client_version*/,
                       const BINVERSIONINFO* vault_version, uint32_t* out_size) {
  const auto text = TextOf(source);
  if (!text.has_value() || out_size == nullptr) {
    return -1;
  }
  const uint32_t text_len = static_cast<uint32_t>(text->size());
  uint32_t body = text_len + 1;
  if ((request_code == kCodeAddUser || request_code == kCodeUpdUser) &&
      IsOlder(vault_version, kVersion3_50)) {
    // Those vaults read the text of a user request in a field three times its length.
    body = 3 * text_len + 1;
  } else if ((request_code == kCodeGroupServices || request_code == kCodeUpdGroupServ) &&
             IsVersion1_41(vault_version)) {
    // A 1.41 vault takes a group request without the spare byte.
    body = text_len;
  }
  *out_size = body + kRequestElementOverhead + kRequestTicketSize;
  return 0;
}
