// PrintedText: the text type of the value fields and the result printers. Its storage is
// overwritten with zeros before it is released, also when the text grows into a new block,
// because a printed value may be a password (RETRIEVEPASSWORDOBJECT prints one):
//
//   PrintedText text = field.Print(display_type, raw, oem);
//   text += ' ';
//   put_output_text(context, text);   // or put_printed_output (dorix/printers/PrintableSNBG.h)
#ifndef DORIX_PRINTERS_PRINTEDTEXT_H_
#define DORIX_PRINTERS_PRINTEDTEXT_H_

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The standard allocator, except that a block is zeroed (explicit_bzero, which the compiler
// keeps) before it goes back.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit
  T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    explicit_bzero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A WipingString that also zeroes the characters kept inside the object itself (short texts
// never reach the allocator). Grow it with append and +=: operator+ makes a plain WipingString.
class PrintedText : public WipingString {
 public:
  using WipingString::WipingString;
  PrintedText() = default;
  PrintedText(const PrintedText&) = default;
  PrintedText(PrintedText&&) noexcept = default;
  PrintedText& operator=(const PrintedText&) = default;
  PrintedText& operator=(PrintedText&&) noexcept = default;
  ~PrintedText() {
    // A block of the allocator is zeroed whole as it goes back; what is left are the
    // characters kept in the object, which no allocator sees.
    if (InObject()) {
      explicit_bzero(data(), capacity());
    }
  }

 private:
  bool InObject() const noexcept {
    const auto chars = reinterpret_cast<uintptr_t>(data());
    const auto self = reinterpret_cast<uintptr_t>(this);
    return chars >= self && chars < self + sizeof(*this);
  }
};

// Zeroes the characters of a plain string that held printed text, before it is released.
inline void WipeString(std::string& text) noexcept {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

#endif  // DORIX_PRINTERS_PRINTEDTEXT_H_
