// LogLineText: the bytes of one log line while it is being built. A line is appended in place,
// piece by piece, in a buffer inside the object (on the caller's stack) and moves to the heap
// only when it outgrows that buffer; nothing is formatted twice or copied between strings.
//
//   LogLineText line;
//   line.Append("{pid=");
//   line.AppendNumber(pid, 5, ' ');   // as printf's "%5d"
//   line.Append('}');
//   write(fd, line.Data(), line.Size());
//
// Not synchronised; log lines carry no secrets, so the storage is not wiped.
#ifndef NIMBRAGENERIC_LOGLINETEXT_H
#define NIMBRAGENERIC_LOGLINETEXT_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

class LogLineText {
 public:
  // Room for a usual line (head, message, context) without a heap block.
  static constexpr size_t kInlineSize = 1536;

  LogLineText() = default;
  LogLineText(const LogLineText&) = delete;
  LogLineText& operator=(const LogLineText&) = delete;

  void Append(std::string_view text) {
    Reserve(text.size());
    if (!text.empty()) {
      std::memcpy(m_data + m_size, text.data(), text.size());
      m_size += text.size();
    }
  }
  void Append(char c) {
    Reserve(1);
    m_data[m_size++] = c;
  }
  // |count| copies of |c|.
  void AppendFill(char c, size_t count) {
    Reserve(count);
    std::memset(m_data + m_size, c, count);
    m_size += count;
  }
  // |text| followed by blanks up to |width| characters; a longer text is appended whole.
  void AppendPadded(std::string_view text, size_t width) {
    Append(text);
    if (text.size() < width) {
      AppendFill(' ', width - text.size());
    }
  }
  // |value| in decimal, right-aligned in at least |width| characters filled with |fill| on
  // the left: printf's "%5d" with ' ', its "%02d" with '0'. A wider value is written whole.
  void AppendNumber(uint64_t value, size_t width, char fill) {
    char digits[20];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto count = static_cast<size_t>(end - digits);
    if (count < width) {
      AppendFill(fill, width - count);
    }
    Append(std::string_view(digits, count));
  }

  const char* Data() const { return m_data; }
  char* MutableData() { return m_data; }
  size_t Size() const { return m_size; }
  std::string_view View() const { return std::string_view(m_data, m_size); }
  // The bytes [begin, end) of the line.
  std::string_view View(size_t begin, size_t end) const {
    return std::string_view(m_data + begin, end - begin);
  }
  // Drops everything after the first |size| bytes.
  void Truncate(size_t size) {
    if (size < m_size) {
      m_size = size;
    }
  }

 private:
  void Reserve(size_t more) {
    if (more <= m_capacity - m_size) {
      return;
    }
    size_t capacity = m_capacity * 2;
    if (capacity - m_size < more) {
      capacity = m_size + more;
    }
    std::unique_ptr<char[]> block(new char[capacity]);
    std::memcpy(block.get(), m_data, m_size);
    m_heap = std::move(block);
    m_data = m_heap.get();
    m_capacity = capacity;
  }

  char m_inline[kInlineSize];
  std::unique_ptr<char[]> m_heap;
  char* m_data = m_inline;
  size_t m_size = 0;
  size_t m_capacity = kInlineSize;
};

#endif  // NIMBRAGENERIC_LOGLINETEXT_H
