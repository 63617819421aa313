#include "nimbrageneric/NimbraSedes/NBVLogRecords.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"
#include "platform/nbos_text.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLogRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE

namespace {

// Vaults before 7.20.10 cut the data of the codes 105 to 107 at its "/N=" item.
constexpr BINVERSIONINFO kVersion7_20_10 = {7, 20, 10, kBinVersionAnyPart};
// The highest message code that vaults before 5.00 know.
constexpr int32_t kHighestCodeBefore5_00 = 299;
// The work areas of the adaptation: the data in the local code page, at most 3999 bytes.
constexpr size_t kWorkAreaSize = 4000;
// The separator and the item key, at most 260 characters.
constexpr size_t kDelimiterSize = 261;
// Bit 0 of iOptions: the items are separated by 0x1E instead of "/".
constexpr int32_t kRecordSeparatorOption = 1;
constexpr char kRecordSeparator = '\x1E';
constexpr char kSlashSeparator = '/';
constexpr const char kNameItem[] = "/N=";

// Appends to a zero-terminated area of a fixed size, cutting what does not fit.
class BoundedText {
 public:
  BoundedText(char* out, size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
  void Append(std::string_view text) {
    const size_t n = std::min(text.size(), size_ - 1 - len_);
    std::memcpy(out_ + len_, text.data(), n);
    len_ += n;
    out_[len_] = '\0';
  }

 private:
  char* out_;
  size_t size_;
  size_t len_ = 0;
};

bool IsOneOf(int32_t code, std::initializer_list<int32_t> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The text in the local code page; "" when the string has none.
const char* LocalText(CNBGI18NString& text) {
  const char* local = text.GetAscii();
  return local == nullptr ? "" : local;
}

}  // namespace

int ShortenItemValues(const char* source, char separator, const char* key, char* out,
                      size_t out_size) {
  if (source == nullptr || key == nullptr || out == nullptr || out_size == 0) {
    return -1;
  }
  char delimiter_area[kDelimiterSize];
  delimiter_area[0] = separator;
  nbos_strncpy(delimiter_area + 1, key, sizeof delimiter_area - 1);
  const std::string_view delimiter(delimiter_area);
  const std::string_view item_key = delimiter.substr(1);
  const std::string_view text(source);

  BoundedText result(out, out_size);
  size_t copy_from = 0;
  size_t match = 0;
  size_t matched = item_key.size();
  if (!text.starts_with(item_key)) {
    match = text.find(delimiter);
    matched = delimiter.size();
  }
  while (match != std::string_view::npos) {
    result.Append(text.substr(copy_from, match - copy_from));
    result.Append(text.substr(match, matched));
    const size_t value = match + matched;
    const size_t end = text.find(separator, value);
    if (end == std::string_view::npos) {
      result.Append(text.substr(value, kNBVShortItemValueLength));
      return 0;
    }
    result.Append(text.substr(value, std::min(end - value, kNBVShortItemValueLength)));
    copy_from = end;
    match = text.find(delimiter, copy_from);
    matched = delimiter.size();
  }
  result.Append(text.substr(copy_from));
  return 0;
}

void LogSumOutputNG::AdaptForPeer(const BINVERSIONINFO* peer) {
  const BINVERSIONINFO& version = NBVPeerOrAny(peer);
  CNBGI18NString& data = m_TsMsgData.Value();
  if (BinVersionIsOlder(version, kVersion7_20_10) &&
      IsOneOf(m_TsMsgCode.GetValue(), {105, 106, 107})) {
    const CNBGI18NString name_item(kI18NEncodingLocal, kNameItem);
    const int32_t at = data.IndexOf(name_item, -1, -1, true);
    if (at >= 0) {
      data.Truncate(at);
    }
  }
  std::array<char, kWorkAreaSize> first;
  std::array<char, kWorkAreaSize> second;
  if (BinVersionIsOlder(version, VERSION_5_00)) {
    if (m_TsMsgCode.GetValue() > kHighestCodeBefore5_00) {
      m_TsMsgCode.SetValue(kHighestCodeBefore5_00);
    }
    nbos_strncpy(first.data(), LocalText(data), first.size());
    const auto separator = [this] {
      return (m_iOptions.GetValue() & kRecordSeparatorOption) != 0 ? kRecordSeparator
                                                                   : kSlashSeparator;
    };
    if (ShortenItemValues(first.data(), separator(), "U=", second.data(), second.size()) != 0) {
      // Named as the record loops' own failures are.
      NBVThrow<NBVaultOutputSerializationException>(kClassName, kSourceFile, __LINE__, "GXRPT073E",
                                                    GetName(), "TsMsgData",
                                                    "Failed to handle U delimiter");
    }
    nbos_strncpy(first.data(), second.data(), first.size());
    if (ShortenItemValues(first.data(), separator(), "Ur=", second.data(), second.size()) != 0) {
      NBVThrow<NBVaultOutputSerializationException>(kClassName, kSourceFile, __LINE__, "GXRPT073E",
                                                    GetName(), "TsMsgData",
                                                    "Failed to handle Ur delimiter");
    }
    data.AssignAscii(second.data(), CNBGI18NString::kMaxSizeNotSet);
  }
  if (BinVersionIsOlder(version, VERSION_4_00)) {
    nbos_strncpy(first.data(), LocalText(data), first.size());
    if (IsOneOf(m_TsMsgCode.GetValue(), {51, 99, 295})) {
      if (char* at = std::strstr(first.data(), kNameItem); at != nullptr) {
        *at = '\0';
      }
    }
    data.AssignAscii(first.data(), CNBGI18NString::kMaxSizeNotSet);
  }
}
