#include "nimbrageneric/accesscontrol/NBRegExp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/nbos_text.h"

namespace {

constexpr int kInvalidArgument = -1;
constexpr int kNoMemory = -2;
constexpr int kLibraryFailure = -3;

// Records a failure found at |line| of this file.
void SetFailure(NBRegExpData* data, int32_t result_code, const char* message, int code,
                int internal_code, int line) {
  data->result_code = result_code;
  nbos_strncpy(data->message, message, sizeof data->message);
  nbos_sized_sprintf(sizeof data->detailed_message, data->detailed_message,
                     "%s. (Code: %d, Internal code: %d, File: %s, Line: %d)", data->message, code,
                     internal_code, __FILE_NAME__, line);
}

struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* match_data) const { pcre2_match_data_free(match_data); }
};

// The limits of every match; made once, only read afterwards. Null when memory failed.
pcre2_match_context* Limits() {
  static const std::unique_ptr<pcre2_match_context, MatchContextDeleter> context([] {
    pcre2_match_context* made = pcre2_match_context_create(nullptr);
    if (made != nullptr) {
      pcre2_set_match_limit(made, kNBRegExpMatchLimit);
      pcre2_set_depth_limit(made, kNBRegExpDepthLimit);
    }
    return made;
  }());
  return context.get();
}

}  // namespace

int NBRegExpCompile(const char* pattern, uint32_t options, NBRegExpData** out) {
  if (pattern == nullptr || out == nullptr) {
    return kInvalidArgument;
  }
  *out = new (std::nothrow) NBRegExpData();
  if (*out == nullptr) {
    return kNoMemory;
  }
  return NBRegExpSetPattern(*out, pattern, options);
}

int NBRegExpSetPattern(NBRegExpData* data, const char* pattern, uint32_t options) {
  if (data == nullptr || pattern == nullptr) {
    return kInvalidArgument;
  }
  pcre2_code_free(data->compiled);
  data->compiled = nullptr;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  data->compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                 options, &error_code, &error_offset, nullptr);
  if (data->compiled == nullptr) {
    PCRE2_UCHAR text[kNBRegExpTextSize];
    if (pcre2_get_error_message(error_code, text, sizeof text) < 0) {
      nbos_strncpy(reinterpret_cast<char*>(text), "unknown compile error", sizeof text);
    }
    SetFailure(data, kLibraryFailure, reinterpret_cast<const char*>(text), kLibraryFailure,
               kLibraryFailure, __LINE__);
    return kLibraryFailure;
  }
  return 0;
}

int NBRegExpMatch(NBRegExpData* data, const char* subject, int* out_found) {
  if (data == nullptr || subject == nullptr || out_found == nullptr) {
    return kInvalidArgument;
  }
  *out_found = 0;
  uint32_t groups = 0;
  const int info = data->compiled == nullptr
                       ? PCRE2_ERROR_NULL
                       : pcre2_pattern_info(data->compiled, PCRE2_INFO_CAPTURECOUNT, &groups);
  if (info < 0) {
    SetFailure(data, info, "Could not obtain regexp info", kLibraryFailure, kLibraryFailure,
               __LINE__);
    return kLibraryFailure;
  }
  // Room for the whole match and each group, at least three pairs.
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
      pcre2_match_data_create(std::max<uint32_t>(3, groups + 1), nullptr));
  pcre2_match_context* limits = Limits();
  if (match == nullptr || limits == nullptr) {
    SetFailure(data, 0, "Memory allocation failed", kNoMemory, 0, __LINE__);
    return kNoMemory;
  }
  const int result = pcre2_match(data->compiled, reinterpret_cast<PCRE2_SPTR>(subject),
                                 strlen(subject), 0, 0, match.get(), limits);
  if (result < 0 && result != PCRE2_ERROR_NOMATCH) {
    // Among them the match and depth limits (PCRE2_ERROR_MATCHLIMIT, PCRE2_ERROR_DEPTHLIMIT).
    SetFailure(data, result, "pcre_exec internal error", kLibraryFailure, result, __LINE__);
    return kLibraryFailure;
  }
  // 0 means found with more groups than the vector holds, which cannot happen as it is sized.
  if (result >= 0) {
    *out_found = 1;
  }
  return 0;
}

int NBRegExpFree(NBRegExpData** holder) {
  if (holder == nullptr || *holder == nullptr) {
    return kInvalidArgument;
  }
  pcre2_code_free((*holder)->compiled);
  delete *holder;
  *holder = nullptr;
  return 0;
}
