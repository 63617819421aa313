#include "platform/tsos_exception.h"

#include <cinttypes>
#include <cstdio>

tsos_exception::tsos_exception(const std::string& text) : m_message(text) {}

tsos_exception::tsos_exception(const std::string& text, const std::string& detail)
    : m_message(text + " [" + detail + "]") {}

tsos_exception::tsos_exception(const std::string& text, int64_t number) : m_message(text) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), " [%" PRId64 "]", number);
  m_message += buffer;
}

tsos_exception::tsos_exception(const std::string& text, int64_t first, int64_t second)
    : m_message(text) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), " [%" PRId64 ",%" PRId64 "]", first, second);
  m_message += buffer;
}

tsos_exception::~tsos_exception() = default;

const char* tsos_exception::what() const noexcept { return m_message.c_str(); }
