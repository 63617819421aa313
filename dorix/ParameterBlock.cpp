#include "dorix/ParameterBlock.h"

#include <string.h>

#include <cctype>
#include <cstring>

void wipe_parameter_block(ParameterBlock& block) noexcept {
  // Every value lies inside the used text room (add_parameter and replace_parameter_text write
  // nowhere else), so the used entries and the used room are all there is to wipe. A block
  // whose counts are out of range (received from outside) is wiped whole.
  if (block.count < 0 || block.count > kMaxStatementParameters ||
      block.text_used > kParameterTextSize) {
    explicit_bzero(&block, sizeof block);
    return;
  }
  explicit_bzero(block.params, sizeof block.params[0] * static_cast<size_t>(block.count));
  explicit_bzero(block.text, block.text_used);
  block.count = 0;
  block.text_used = 0;
}

void copy_parameter_block(const ParameterBlock& from, ParameterBlock& to) noexcept {
  wipe_parameter_block(to);
  if (from.count < 0 || from.count > kMaxStatementParameters ||
      from.text_used > kParameterTextSize) {
    to = from;  // no used part to go by: every byte
    return;
  }
  to.count = from.count;
  std::memcpy(to.params, from.params, sizeof from.params[0] * static_cast<size_t>(from.count));
  to.text_used = from.text_used;
  std::memcpy(to.text, from.text, from.text_used);
}

AddParameterResult add_parameter(ParameterBlock& block, const char* name, const char* value,
                                 uint32_t value_len, bool secret) {
  const size_t name_len = std::strlen(name);
  if (name_len > static_cast<size_t>(kMaxParameterNameLength)) {
    return AddParameterResult::kNameTooLong;
  }
  char upper[40] = {};
  for (size_t i = 0; i < name_len; ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  if (find_parameter(block, upper) != nullptr) {
    return AddParameterResult::kRepeated;
  }
  if (block.count >= kMaxStatementParameters) {
    return AddParameterResult::kTooMany;
  }
  // The value and its zero must fit behind the texts already held.
  if (block.text_used > kParameterTextSize || value_len >= kParameterTextSize - block.text_used) {
    return AddParameterResult::kNoRoom;
  }
  StatementParameter& param = block.params[block.count];
  std::memcpy(param.name, upper, sizeof upper);
  param.type = ParameterType::kString;
  param.secret = secret ? 1 : 0;
  param.int_value = 0;
  param.int64_value = 0;
  param.text_offset = block.text_used;
  param.text_len = value_len;
  if (value_len > 0) {
    std::memcpy(block.text + block.text_used, value, value_len);
  }
  block.text[block.text_used + value_len] = '\0';
  block.text_used += value_len + 1;
  ++block.count;
  return AddParameterResult::kAdded;
}

bool replace_parameter_text(ParameterBlock& block, StatementParameter& param, const char* value,
                            uint32_t value_len) {
  if (block.text_used > kParameterTextSize || value_len >= kParameterTextSize - block.text_used) {
    return false;
  }
  if (value_len > 0) {
    std::memcpy(block.text + block.text_used, value, value_len);
  }
  block.text[block.text_used + value_len] = '\0';
  param.text_offset = block.text_used;
  param.text_len = value_len;
  block.text_used += value_len + 1;
  return true;
}

const StatementParameter* find_parameter(const ParameterBlock& block, const char* name) {
  const int count = block.count < kMaxStatementParameters ? block.count : kMaxStatementParameters;
  for (int i = 0; i < count; ++i) {
    if (std::strncmp(block.params[i].name, name, sizeof block.params[i].name) == 0) {
      return &block.params[i];
    }
  }
  return nullptr;
}

StatementParameter* find_parameter(ParameterBlock& block, const char* name) {
  return const_cast<StatementParameter*>(
      find_parameter(static_cast<const ParameterBlock&>(block), name));
}

const char* parameter_text(const ParameterBlock& block, const StatementParameter& param) {
  if (param.text_offset >= kParameterTextSize ||
      param.text_len >= kParameterTextSize - param.text_offset) {
    return "";  // a damaged block: never read past the text room
  }
  return block.text + param.text_offset;
}

const char* parameter_text(const ParameterBlock& block, const char* name) {
  const StatementParameter* param = find_parameter(block, name);
  return param == nullptr ? nullptr : parameter_text(block, *param);
}

const void* lookup_parameter(const ParameterBlock& block, const char* name) {
  const StatementParameter* param = find_parameter(block, name);
  if (param == nullptr) {
    return nullptr;
  }
  switch (param->type) {
    case ParameterType::kInt:
    case ParameterType::kYesNo:
      return &param->int_value;
    case ParameterType::kInt64:
      return &param->int64_value;
    case ParameterType::kString:
    case ParameterType::kDate:
    case ParameterType::kEnum:
      return parameter_text(block, *param);
  }
  return parameter_text(block, *param);
}
