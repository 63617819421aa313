#include "platform/ScopedString.h"

#include <string.h>

#include <utility>

namespace {

// Zeros every byte the string owns, not only its current length: a text that
// shrank still has the old bytes behind its end.
void WipeStorage(std::string& value) noexcept {
  value.resize(value.capacity());  // never reallocates
  explicit_bzero(value.data(), value.size());
  value.clear();
}

}  // namespace

ScopedString::ScopedString(std::string_view text) { Assign(text); }

ScopedString::ScopedString(const ScopedString& other) { Assign(other.m_value); }

ScopedString::ScopedString(ScopedString&& other) noexcept {
  // A moved std::string may leave its bytes in the source's small buffer, so
  // copy and wipe instead of moving.
  try {
    Assign(other.m_value);
  } catch (...) {
    Wipe();
  }
  other.Wipe();
}

ScopedString& ScopedString::operator=(const ScopedString& other) {
  if (this != &other) {
    Assign(other.m_value);
  }
  return *this;
}

ScopedString& ScopedString::operator=(ScopedString&& other) noexcept {
  if (this != &other) {
    try {
      Assign(other.m_value);
    } catch (...) {
      Wipe();
    }
    other.Wipe();
  }
  return *this;
}

ScopedString::~ScopedString() { Wipe(); }

void ScopedString::Wipe() noexcept { WipeStorage(m_value); }

void ScopedString::Reserve(size_t capacity) {
  if (capacity <= m_value.capacity()) {
    return;
  }
  std::string grown;
  grown.reserve(capacity);
  grown.assign(m_value);
  WipeStorage(m_value);
  m_value.swap(grown);
}

void ScopedString::Assign(std::string_view text) {
  const char* own = m_value.data();
  if (text.data() >= own && text.data() < own + m_value.capacity()) {
    // A part of our own text: keep it while the storage is wiped.
    ScopedString copy(text);
    copy.m_value.swap(m_value);
    return;
  }
  WipeStorage(m_value);
  Reserve(text.size());
  m_value.assign(text);
}

void ScopedString::Append(std::string_view text) {
  const size_t needed = m_value.size() + text.size();
  if (needed > m_value.capacity()) {
    Reserve(needed < 2 * m_value.capacity() ? 2 * m_value.capacity() : needed);
  }
  m_value.append(text);
}

void ScopedString::Append(char c) { Append(std::string_view(&c, 1)); }
