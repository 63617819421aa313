#include "services/StubRequestText.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "platform/nbos_file.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/requests/RequestText.h"

namespace {

std::string_view SeparatorOf(const Comm_server_block& block) {
  // The separator member holds up to five characters and need not be terminated.
  return std::string_view(block.szSeparator,
                          ::strnlen(block.szSeparator, sizeof block.szSeparator));
}

void AppendDecimal(int64_t value, std::string& text) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, static_cast<size_t>(end.ptr - digits));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

void StartRequestText(std::string& text, const char* first) {
  if (text.capacity() < kRequestTextReserve) {
    text.reserve(kRequestTextReserve);
  }
  if (first != nullptr) {
    text.assign(first);
  }
}

void AppendRequestText(std::string& text, const char* s) {
  if (s != nullptr) {
    text.append(s);
  }
}

int AppendRequestSeparator(std::string& text, const Comm_server_block& block, uint32_t& count) {
  text.append(SeparatorOf(block));
  ++count;
  return 0;
}

void AppendRequestInt(int value, std::string& text) { AppendDecimal(value, text); }
void AppendRequestLong(int32_t value, std::string& text) { AppendDecimal(value, text); }
void AppendRequestInt64(int64_t value, std::string& text) { AppendDecimal(value, text); }

int CheckRequestSeparators(const std::string& text, Comm_server_block& block, uint32_t count) {
  const std::string_view separator = SeparatorOf(block);
  if (separator.empty()) {
    return -2;
  }
  uint64_t found = 0;
  for (size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, at + separator.size())) {
    ++found;
  }
  if (found == count) {
    return 0;
  }
  QelFormat(block.szErrorText, sizeof block.szErrorText, QelMsg::QELCM068S);
  return -1;
}

int ReplaceRequestValue(const char* name, const char* value, std::string& text) {
  if (name == nullptr || value == nullptr) {
    return 0;
  }
  const char separator = RequestSeparatorOf(text);
  size_t item = 0;
  while (item < text.size()) {
    const size_t end = text.find(separator, item);
    const size_t item_end = end == std::string::npos ? text.size() : end;
    const size_t equals = text.find('=', item);
    if (equals != std::string::npos && equals < item_end &&
        EqualsIgnoreCase(std::string_view(text).substr(item, equals - item), name)) {
      const size_t value_len = std::strlen(value);
      const size_t new_size = text.size() - (item_end - equals - 1) + value_len;
      if (new_size > kReplaceWorkingSize) {
        return 0;
      }
      text.replace(equals + 1, item_end - equals - 1, value, value_len);
      return 1;
    }
    if (end == std::string::npos) {
      break;
    }
    item = end + 1;
  }
  return 0;
}

int GetWorkspaceFolder(char* out, size_t out_size) {
  std::string folder;
  if (CNBSVaultAgentMgr::IsInitialized()) {
    folder = CNBSVaultAgentMgr::GetInstance()->GetServerInfra().TempFolder.Cstr();
  }
  char name[kWorkspaceNameMax + 1];
  if (nbos_create_workspace_file(name, folder.empty() ? nullptr : folder.c_str(), sizeof name) ==
      0) {
    return -1;
  }
  if (std::strlen(name) >= out_size) {
    ::unlink(name);
    return -1;
  }
  std::memcpy(out, name, std::strlen(name) + 1);
  return 0;
}
