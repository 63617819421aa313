#include "services/contentcheck/ScanFileContent.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "services/contentcheck/CheckTextEncoding.h"
#include "services/contentcheck/DetectEmbeddedExecutable.h"
#include "services/contentcheck/LocalFile.h"
#include "services/contentcheck/MagicTable.h"
#include "services/contentcheck/ScanOleDocument.h"
#include "services/contentcheck/TextFileScanners.h"

namespace {

// Only the first 16 KB decide a file's type.
constexpr size_t kTypeCheckBytes = 16384;
// Files this short are not searched for an executable.
constexpr size_t kExecutableSearchAbove = 64;
constexpr const char* kInternalCodeText =
    "\n\nAn error occured while scanning the file.\nInternal code: %s";
constexpr const char* kBinaryFoundText =
    "\nBinary character found at offset %" PRId64 " in the file, character hex value is 0x%X.";
// Names this long or longer are shown as their first 10 characters, "..." and their last 56.
constexpr size_t kLongName = 70;
constexpr size_t kNameHead = 10;
constexpr size_t kNameTail = 56;

struct ResultText {
  int32_t code;
  const char* storing;
  const char* retrieving;
};
constexpr ResultText kResultTexts[] = {
#define NB_SCAN_RESULT(NAME, CODE, STORING, RETRIEVING) \
  {static_cast<int32_t>(CODE), STORING, RETRIEVING},
#include "services/contentcheck/ScanResults.def"
};

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// |name| in characters (UTF-8), shortened when it is long.
std::string ShownName(const char* name) {
  const std::string_view text(name != nullptr ? name : "");
  std::vector<size_t> starts;  // the byte offset of each character
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsUtf8Continuation(text[i])) {
      starts.push_back(i);
    }
  }
  if (starts.size() < kLongName) {
    return std::string(text);
  }
  return std::string(text.substr(0, starts[kNameHead])) + "..." +
         std::string(text.substr(starts[starts.size() - kNameTail]));
}

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

std::string CatalogueText(const char* code, ...) {
  char text[CNBGError::kMaxTextLength + 1] = "";
  va_list args;
  va_start(args, code);
  CNBGMessages::GetInstance().FormatV(text, sizeof text, code, args);
  va_end(args);
  return text;
}

// The NBSVM023E text: the one the vault manager recorded on this thread when it has, else the
// catalogue's with |vault_name|.
std::string SuffixFailureText(const char* vault_name) {
  constexpr const char* kCode = "NBSVM023E";
  const CNBGError& error = CNBGError::Current();
  if (error.GetLastErrorNumber() == CNBGMessages::CodeToNumber(kCode)) {
    return error.GetLastErrorText().Cstr();
  }
  return CatalogueText(kCode, vault_name != nullptr ? vault_name : "");
}

// Copies |text| into |buffer|, cut at a character boundary; 1 when it had to be cut.
int CopyOut(const std::string& text, char* buffer, size_t size) {
  size_t n = text.size();
  int rc = 0;
  if (n >= size) {
    n = size - 1;
    while (n > 0 && IsUtf8Continuation(text[n])) {
      --n;
    }
    rc = 1;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return rc;
}

const SafeFileType* AsFileTypes(const char* list) {
  return reinterpret_cast<const SafeFileType*>(list);
}

}  // namespace

int32_t RunTypeCheck(const ContentCheckRequest& request, bool text_only_rule,
                     std::string* out_type_text, bool* out_is_text,
                     ContentCheckFinding* out_finding) {
  *out_type_text = "~";
  *out_is_text = false;
  if ((request.path == nullptr && request.data == nullptr) || request.block_offset < -1 ||
      request.block_size < -1 || (request.data != nullptr && request.data_len < 0)) {
    return kScanBadArguments;
  }
  std::vector<uint8_t> bytes;
  LocalFile file;
  uint64_t next = 0;  // the file offset after the bytes read
  uint64_t end = 0;   // where the examined part of the file ends
  bool last_part = false;
  if (request.data != nullptr) {
    const auto* data = static_cast<const uint8_t*>(request.data);
    const size_t len = static_cast<size_t>(request.data_len);
    bytes.assign(data, data + (len < kTypeCheckBytes ? len : kTypeCheckBytes));
    last_part = len <= kTypeCheckBytes;
  } else {
    if (!file.Open(request.path)) {
      return kScanOpenFailed;
    }
    uint64_t start = 0;
    end = file.Size();
    if (request.block_offset >= 0) {
      if (static_cast<uint64_t>(request.block_offset) > end) {
        return kScanBlockUnreachable;
      }
      start = static_cast<uint64_t>(request.block_offset);
      if (request.block_size >= 0 && static_cast<uint64_t>(request.block_size) < end - start) {
        end = start + static_cast<uint64_t>(request.block_size);
      }
    }
    const uint64_t left = end - start;
    bytes.resize(left < kTypeCheckBytes ? static_cast<size_t>(left) : kTypeCheckBytes);
    bytes.resize(file.ReadAt(start, bytes.data(), bytes.size()));
    next = start + bytes.size();
    last_part = next >= end;
  }
  if (bytes.empty()) {
    return kScanEmptyFile;
  }
  // The bytes examined end with a zero byte, which replaces the last of a full 16 KB.
  std::vector<uint8_t> examined = bytes;
  if (examined.size() == kTypeCheckBytes) {
    examined.back() = 0;
  }
  std::string type = "~";
  const bool matched = MatchMagicTable(examined, &type);
  // MP3 frame marks occur in text; a text-only rule does not take them for a type.
  const bool counts = matched && !(text_only_rule && type.starts_with("~MP3"));
  if (!counts) {
    type = "~";
    TextCheckOptions options;
    options.last_part = last_part;
    const TextCheckResult text = CheckTextEncoding(examined, options);
    if (text.is_text) {
      type += text.description;
      *out_is_text = true;
    } else {
      type += "data";
    }
    if (type.size() > kMaxTypeTextLength) {
      type.resize(kMaxTypeTextLength);
    }
    if (out_finding != nullptr) {
      out_finding->value = text.first_bad_value;
      out_finding->position = text.first_bad_position;
    }
  }
  *out_type_text = type;
  if (request.data == nullptr && bytes.size() > kExecutableSearchAbove &&
      DetectEmbeddedExecutable(bytes, &file, next, end)) {
    return kScanEmbeddedExecutable;
  }
  return 0;
}

int32_t CheckFileContent(const ContentCheckRequest& request, const SafeFileType* types,
                         int32_t type_count, ContentCheckFinding* out_finding) {
  ContentCheckFinding ignored;
  ContentCheckFinding& finding = out_finding != nullptr ? *out_finding : ignored;
  finding = ContentCheckFinding{};
  if (request.policy == 0) {
    return 0;
  }
  if (types == nullptr && type_count != 0) {
    return kScanNoFileTypeList;
  }
  std::vector<FileTypeRule> rules;
  int32_t office = 0;
  int32_t content = 0;
  int32_t index = -1;
  const char* rule_name = request.rule_name != nullptr ? request.rule_name : request.path;
  if (!FindFileTypeRule(&rules, types, type_count, request.policy, rule_name, &office, &content,
                        &index)) {
    return kScanTypeNotAllowed;
  }
  if (office == 0 && content == 0) {
    return 0;
  }
  const FileTypeRule& rule = rules[static_cast<size_t>(index)];
  const bool text_only = std::string_view(rule.description) == kTextOnlyPattern;
  // Data in memory and blocks are checked as text only; any other rule, the Office scan
  // included, needs the whole file.
  const bool partial = request.data != nullptr || request.block_size != -1;
  if (partial && !text_only) {
    return kScanBlockNotTextRule;
  }
  if (content == 0) {
    return ScanOleDocument(request.path, request.repair ? 1 : 0);
  }
  std::string type;
  bool is_text = false;
  ContentCheckFinding found;
  int32_t rc = RunTypeCheck(request, text_only, &type, &is_text, &found);
  if (rc == kScanEmptyFile) {
    return 0;
  }
  if (rc != 0) {
    return rc;
  }
  const bool fits = text_only ? is_text : MatchTypeDescription(type, rule.description);
  if (!fits) {
    finding = found;
    return kScanContentMismatch;
  }
  if (rule.scanner != nullptr) {
    rc = rule.scanner(request.path, type.c_str(), request.repair ? 1 : 0, request.data,
                      request.data_len, rule.description, &finding.value, &finding.position,
                      request.block_offset, request.block_size);
    if (rc != 0) {
      return rc;
    }
  }
  return office != 0 ? ScanOleDocument(request.path, request.repair ? 1 : 0) : 0;
}

int32_t ScanFileContent(const char* path, const void* data, int64_t data_len, uint32_t policy,
                        int repair, int32_t* value_out, int64_t* position_out, void* ui_context,
                        Comm_server_block* block, int64_t block_offset, int64_t block_size) {
  ContentCheckFinding finding;
  int32_t rc = 0;
  if (policy != 0) {
    ContentCheckRequest request;
    request.path = path;
    request.data = data;
    request.data_len = data_len;
    request.policy = policy;
    request.repair = repair != 0;
    request.block_offset = block_offset;
    request.block_size = block_size;
    int count = 0;
    char* list = UIGetSafeFileTypes(ui_context, block, &count);
    rc = CheckFileContent(request, AsFileTypes(list), count, &finding);
    if (list != nullptr) {
      UIFreeText(list);
    }
  }
  if (value_out != nullptr) {
    *value_out = finding.value;
  }
  if (position_out != nullptr) {
    *position_out = finding.position;
  }
  return rc;
}

int IsFileTypeAllowed(uint32_t policy, const char* path, void* ui_context,
                      Comm_server_block* block) {
  int count = 0;
  char* list = UIGetSafeFileTypes(ui_context, block, &count);
  int allowed = 0;
  if (list != nullptr || count == 0) {
    std::vector<FileTypeRule> rules;
    int32_t office = 0;
    int32_t content = 0;
    int32_t index = -1;
    allowed = FindFileTypeRule(&rules, AsFileTypes(list), count, policy, path, &office, &content,
                               &index)
                  ? 1
                  : 0;
  }
  if (list != nullptr) {
    UIFreeText(list);
  }
  return allowed;
}

int ScanResultToMessage(int32_t code, int storing, uint32_t policy, int32_t value,
                        int64_t position, char* buffer, size_t size, const char* object_name,
                        const char* vault_name) {
  if (buffer == nullptr || size == 0) {
    return 1;
  }
  const ResultText* row = nullptr;
  for (const ResultText& r : kResultTexts) {
    if (r.code == code) {
      row = &r;
    }
  }
  const char* own =
      row == nullptr ? nullptr
                     : (storing == 0 && row->retrieving != nullptr ? row->retrieving : row->storing);
  if (code == kScanExcel97Advisory || code == kScanExcel2000Advisory) {
    return CopyOut(own, buffer, size);  // their text alone
  }
  char header[kQelErrorTextSize + 256];
  const std::string name = ShownName(object_name);
  const char* safe_kind = (policy & kPolicyVirusFree) != 0 ? "Virus Free" : "Text Only";
  QelFormat(header, sizeof header, storing != 0 ? QelMsg::QELCM069S : QelMsg::QELCM070S,
            name.c_str(), safe_kind);
  std::string text = header;
  if (code == kScanNoFileTypeList) {
    text += "\n" + SuffixFailureText(vault_name);
  } else if (own != nullptr) {
    text += own;
  } else {
    const std::string hex = Printf("0x%8lx", static_cast<unsigned long>(static_cast<uint32_t>(code)));
    text += Printf(kInternalCodeText, hex.c_str());
  }
  if ((code == kScanContentMismatch || code == kScanEmbeddedExecutable) && value != -1) {
    text += Printf(kBinaryFoundText, position, static_cast<unsigned>(value));
  }
  return CopyOut(text, buffer, size);
}

void RegisterContentScanners() {
  RegisterFileTypeScanner("TXT", &CheckTextOnlyFile);
  RegisterFileTypeScanner("LOG", &CheckTextOnlyFile);
  RegisterFileTypeScanner("", &CheckTextOnlyFile);
  RegisterFileTypeScanner("TSL", &CheckLinkFile);
}

void InstallContentCheckHooks() {
  SetFileTypeScannerHooks(&RegisterContentScanners, &ReleaseOfficeScanners);
}
