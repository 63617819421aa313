// ScopedString: a text that may hold a secret or an identity value. Its storage
// is overwritten with zeros before it is released, also when it has to grow.
//
//   ScopedString value;
//   value.Append(line);           // grows without leaving copies behind
//   UseIt(value.str());
//   value.Wipe();                 // or let the destructor do it
//
// The text is reachable read-only through str()/c_str(); every change goes
// through the members below so that no unwiped buffer is freed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class ScopedString {
 public:
  ScopedString() = default;
  explicit ScopedString(std::string_view text);
  ScopedString(const ScopedString& other);
  // Leaves `other` wiped and empty.
  ScopedString(ScopedString&& other) noexcept;
  ScopedString& operator=(const ScopedString& other);
  ScopedString& operator=(ScopedString&& other) noexcept;
  virtual ~ScopedString();

  // Overwrites the whole storage with zeros, then empties the text.
  void Wipe() noexcept;

  void Assign(std::string_view text);
  void Append(std::string_view text);
  void Append(char c);
  // Makes room for `capacity` bytes; the old storage is wiped before release.
  void Reserve(size_t capacity);

  const std::string& str() const { return m_value; }
  const char* c_str() const { return m_value.c_str(); }
  size_t size() const { return m_value.size(); }
  bool empty() const { return m_value.empty(); }

 private:
  std::string m_value;
};
