#include "dorix/executors/ExecutorParameters.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "dorix/ParameterBlock.h"
#include "nimbrageneric/core/CNBGError.h"
#include "platform/nbos_file.h"

const char* param_text(const ExecutionContext& context, const char* name) {
  return context.parameters == nullptr ? nullptr : parameter_text(*context.parameters, name);
}

const char* param_text_or_empty(const ExecutionContext& context, const char* name) {
  const char* text = param_text(context, name);
  return text == nullptr ? "" : text;
}

bool has_param(const ExecutionContext& context, const char* name) {
  return param_text(context, name) != nullptr;
}

int32_t param_int(const ExecutionContext& context, const char* name, int32_t fallback) {
  if (context.parameters == nullptr) {
    return fallback;
  }
  const StatementParameter* param = find_parameter(*context.parameters, name);
  return param == nullptr ? fallback : param->int_value;
}

int64_t param_int64(const ExecutionContext& context, const char* name, int64_t fallback) {
  if (context.parameters == nullptr) {
    return fallback;
  }
  const StatementParameter* param = find_parameter(*context.parameters, name);
  return param == nullptr ? fallback : param->int64_value;
}

bool param_yes(const ExecutionContext& context, const char* name, bool fallback) {
  if (context.parameters == nullptr) {
    return fallback;
  }
  const StatementParameter* param = find_parameter(*context.parameters, name);
  return param == nullptr ? fallback : param->int_value != 0;
}

const CommandTableEntry& statement_entry(const ExecutionContext& context) {
  return kCommandTable[context.command_index];
}

int executor_failure(const std::string& text) {
  CNBGError::Current().AddError("", -1, MuscleString(text.c_str()), "DORX", true);
  return -1;
}

std::string replaced_file_refusal(const char* path) {
  switch (nbos_path_kind(path)) {
    case NBOS_PATH_REGULAR:
      return "";
    case NBOS_PATH_LINK:
      return "it is a symbolic link";
    case NBOS_PATH_FOLDER:
      return "it is a folder";
    case NBOS_PATH_MISSING:
      break;
    default:
      return "it is not a regular file";
  }
  return nbos_folder_problem(path, /*writable=*/true);
}

int check_param_length(const ExecutionContext& context, const char* name, size_t max_chars) {
  const char* text = param_text(context, name);
  if (text == nullptr) {
    return 0;
  }
  size_t chars = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
      ++chars;
    }
  }
  if (chars <= max_chars) {
    return 0;
  }
  return executor_failure(std::string("The value of the parameter ") + name +
                          " is too long. The maximum allowed length is " +
                          std::to_string(max_chars) + ".");
}

int check_param_range(const ExecutionContext& context, const char* name, int32_t low,
                      int32_t high) {
  if (!has_param(context, name)) {
    return 0;
  }
  const int32_t value = param_int(context, name, low);
  if (value >= low && value <= high) {
    return 0;
  }
  return executor_failure(std::string("The value of the parameter ") + name + " must be from " +
                          std::to_string(low) + " to " + std::to_string(high) + ".");
}

int check_hours(const ExecutionContext& context) {
  constexpr int32_t kLastHour = 24;
  for (const char* name : {"FROMHOUR", "TOHOUR"}) {
    if (const int rc = check_param_range(context, name, 0, kLastHour); rc != 0) {
      return rc;
    }
  }
  return 0;
}

int64_t param_date(const ExecutionContext& context, const char* name) {
  const char* text = param_text(context, name);
  if (text == nullptr) {
    return 0;
  }
  std::tm day{};
  day.tm_mday = (text[0] - '0') * 10 + (text[1] - '0');
  day.tm_mon = (text[3] - '0') * 10 + (text[4] - '0') - 1;
  day.tm_year = (text[6] - '0') * 1000 + (text[7] - '0') * 100 + (text[8] - '0') * 10 +
                (text[9] - '0') - 1900;
  day.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&day));
}
