#include "services/contentcheck/FileTypeRules.h"

#include <atomic>
#include <span>
#include <cstring>

namespace {

struct BuiltInRow {
  const char* extension;
  int32_t office_scan;
  int32_t content_check;
  uint32_t policies;
  const char* description;
};

constexpr BuiltInRow kBuiltIn[] = {
#define NB_FILE_TYPE_RULE(EXT, OFFICE, CONTENT, POLICIES, PATTERN) \
  {EXT, OFFICE, CONTENT, POLICIES, PATTERN},
#include "services/contentcheck/FileTypeRules.def"
};
static_assert(sizeof kBuiltIn / sizeof kBuiltIn[0] == kBuiltInRuleCount, "14 built-in rules");

constexpr bool RowsFit() {
  for (const BuiltInRow& row : kBuiltIn) {
    if (std::string_view(row.extension).size() >= sizeof(FileTypeRule::extension) ||
        std::string_view(row.description).size() >= sizeof(FileTypeRule::description)) {
      return false;
    }
  }
  return true;
}
static_assert(RowsFit(), "every extension and pattern fits its field");

// Set at start-up, read by every check.
std::atomic<FileTypeScanner> g_scanners[kBuiltInRuleCount] = {};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) {
      return false;
    }
  }
  return true;
}

// A name field of a list entry: up to its terminator, never past its 10 bytes.
std::string_view Field(const char (&field)[10]) {
  return std::string_view(field, ::strnlen(field, sizeof field));
}

void SetExtension(FileTypeRule& rule, std::string_view name) {
  const size_t n = name.size() < sizeof rule.extension - 1 ? name.size() : sizeof rule.extension - 1;
  std::memcpy(rule.extension, name.data(), n);
  rule.extension[n] = '\0';
}

FileTypeRule MakeRule(int i) {
  FileTypeRule rule{};
  SetExtension(rule, kBuiltIn[i].extension);
  rule.office_scan = kBuiltIn[i].office_scan;
  rule.content_check = kBuiltIn[i].content_check;
  rule.policies = kBuiltIn[i].policies;
  rule.scanner = g_scanners[i].load(std::memory_order_acquire);
  std::strncpy(rule.description, kBuiltIn[i].description, sizeof rule.description - 1);
  return rule;
}

}  // namespace

std::vector<FileTypeRule> BuiltInFileTypeRules() {
  std::vector<FileTypeRule> rules;
  for (int i = 0; i < kBuiltInRuleCount; ++i) {
    rules.push_back(MakeRule(i));
  }
  return rules;
}

void RegisterFileTypeScanner(const char* extension, FileTypeScanner scanner) {
  if (extension == nullptr) {
    return;
  }
  for (int i = 0; i < kBuiltInRuleCount; ++i) {
    if (std::strcmp(kBuiltIn[i].extension, extension) == 0) {
      g_scanners[i].store(scanner, std::memory_order_release);
    }
  }
}

std::vector<FileTypeRule> CopyFileTypeRules(const SafeFileType* list, int32_t count) {
  const std::span<const SafeFileType> entries =
      list != nullptr && count > 0 ? std::span<const SafeFileType>(list, static_cast<size_t>(count))
                                   : std::span<const SafeFileType>();
  bool any_built_in = false;
  for (const SafeFileType& e : entries) {
    any_built_in = any_built_in || e.kind == kSafeFileTypeBuiltIn;
  }
  std::vector<FileTypeRule> rules;
  if (!any_built_in) {
    rules = BuiltInFileTypeRules();
  } else {
    for (const SafeFileType& e : entries) {
      if (e.kind != kSafeFileTypeBuiltIn) {
        continue;
      }
      for (int i = 0; i < kBuiltInRuleCount; ++i) {
        if (SameText(kBuiltIn[i].extension, Field(e.name))) {
          FileTypeRule rule = MakeRule(i);
          SetExtension(rule, Field(e.name));
          rules.push_back(rule);
          break;
        }
      }
    }
  }
  for (const SafeFileType& e : entries) {
    if (e.kind != kSafeFileTypeAlias) {
      continue;
    }
    const size_t known = rules.size();
    for (size_t i = 0; i < known; ++i) {
      if (SameText(rules[i].extension, Field(e.name))) {
        FileTypeRule alias = rules[i];
        SetExtension(alias, Field(e.second));
        rules.push_back(alias);
        break;
      }
    }
  }
  return rules;
}

std::string FileExtensionOf(const char* path) {
  if (path == nullptr) {
    return {};
  }
  std::string_view p(path);
  const size_t slash = p.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    p.remove_prefix(slash + 1);
  }
  const size_t dot = p.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(p.substr(dot + 1));
}

bool FindFileTypeRule(std::vector<FileTypeRule>* out_rules, const SafeFileType* list,
                      int32_t count, uint32_t policy, const char* path, int32_t* out_office,
                      int32_t* out_content, int32_t* out_index) {
  *out_rules = CopyFileTypeRules(list, count);
  const std::string extension = FileExtensionOf(path);
  for (size_t i = 0; i < out_rules->size(); ++i) {
    const FileTypeRule& rule = (*out_rules)[i];
    if (!SameText(rule.extension, extension)) {
      continue;
    }
    if ((rule.policies & policy) == 0) {
      return false;
    }
    *out_office = rule.office_scan;
    *out_content = rule.content_check;
    *out_index = static_cast<int32_t>(i);
    return true;
  }
  return false;
}

bool MatchTypeDescription(std::string_view type_text, std::string_view pattern) {
  if (type_text.find("CORRUPTED") != std::string_view::npos || pattern.empty()) {
    return false;
  }
  const char op = pattern[0];
  if (op != '&' && op != '|') {
    return false;
  }
  std::string_view rest = pattern.substr(1);
  bool any = false;
  for (size_t end; (end = rest.find("##")) != std::string_view::npos; rest.remove_prefix(end + 2)) {
    bool holds = false;
    if (end > 0) {
      const std::string_view term = rest.substr(0, end - 1);
      switch (rest[end - 1]) {
        case '=':
          holds = type_text == term;
          break;
        case '|':
          holds = type_text.find(term) != std::string_view::npos;
          break;
        case '!':
          holds = type_text.find(term) == std::string_view::npos;
          break;
        default:
          break;
      }
    }
    if (op == '&' && !holds) {
      return false;
    }
    any = any || holds;
  }
  return op == '&' ? true : any;
}
