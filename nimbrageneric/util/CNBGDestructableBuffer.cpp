#include "nimbrageneric/util/CNBGDestructableBuffer.h"

#include <string.h>

#include <algorithm>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"

namespace {

constexpr const char* kClassName = "class CNBGDestructableBuffer";
constexpr const char* kComponent = "Nimb";
constexpr const char* kSourceFile = "CNBGDestructableBuffer";
constexpr char kHexDigits[] = "0123456789ABCDEF";

[[noreturn]] void ThrowAssertion(const char* reason, int line) {
  throw CNBGExceptionAssertion(MuscleString(reason), 0, 0, MuscleString(kClassName),
                               MuscleString(kComponent), CNBGWinFSFileName(kSourceFile), line);
}

// The value of one hexadecimal character; other characters are not refused and give their
// lower-case code minus 87 like the letters do.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  const unsigned char u = static_cast<unsigned char>(c);
  const int lower = (u >= 'A' && u <= 'Z') ? u - 'A' + 'a' : u;
  return lower - 87;
}

}  // namespace

CNBGDestructableBuffer::CNBGDestructableBuffer(uint32_t size) {
  if (size > 0) {
    data_ = new uint8_t[size]();
    size_ = size;
    allocated_ = size;
  }
}

CNBGDestructableBuffer::CNBGDestructableBuffer(const void* data, uint32_t data_len) {
  Assign(data, data_len);
}

CNBGDestructableBuffer::CNBGDestructableBuffer(const CNBGDestructableBuffer& other)
    : CNBGDestructableBuffer() {
  Assign(other.data_, other.size_);
}

CNBGDestructableBuffer::CNBGDestructableBuffer(CNBGDestructableBuffer&& other) noexcept
    : size_(other.size_), data_(other.data_), allocated_(other.allocated_) {
  other.size_ = 0;
  other.data_ = nullptr;
  other.allocated_ = 0;
}

CNBGDestructableBuffer& CNBGDestructableBuffer::operator=(CNBGDestructableBuffer&& other) noexcept {
  if (this != &other) {
    Clear();
    size_ = other.size_;
    data_ = other.data_;
    allocated_ = other.allocated_;
    other.size_ = 0;
    other.data_ = nullptr;
    other.allocated_ = 0;
  }
  return *this;
}

CNBGDestructableBuffer::~CNBGDestructableBuffer() { Clear(); }

CNBGDestructableBuffer& CNBGDestructableBuffer::Assign(const CNBGDestructableBuffer& other) {
  Assign(other.data_, other.size_);
  return *this;
}

void CNBGDestructableBuffer::Assign(const void* data, uint32_t data_len) {
  if (data_ != nullptr && data == data_) {
    return;
  }
  // A source inside this block (but not at its start) would be wiped before it is read.
  const uint8_t* source = static_cast<const uint8_t*>(data);
  if (data_ != nullptr && source != nullptr && source > data_ && source < data_ + allocated_) {
    CNBGDestructableBuffer copy(data, data_len);
    Assign(copy);
    return;
  }
  if (source == nullptr) {
    data_len = 0;
  }
  if (allocated_ < data_len) {
    // Allocated before the old block is wiped, so a failure leaves the buffer as it was. Not
    // zeroed: the copy below fills every byte of it.
    uint8_t* block = new uint8_t[data_len];
    Clear();
    data_ = block;
    allocated_ = data_len;
  } else {
    Zeroize();
  }
  size_ = data_len;
  if (data_len > 0) {
    memcpy(data_, source, data_len);
  }
}

const uint8_t* CNBGDestructableBuffer::GetData() const { return size_ == 0 ? nullptr : data_; }

uint8_t* CNBGDestructableBuffer::GetData() { return size_ == 0 ? nullptr : data_; }

const uint8_t* CNBGDestructableBuffer::AddressAt(uint32_t offset, int line) const {
  if (size_ == 0) {
    ThrowAssertion("Destructable Buffer is 0 size.", line);
  }
  if (offset >= size_) {
    ThrowAssertion("Destructable Buffer offset is beyond its size.", line);
  }
  return data_ + offset;
}

uint8_t* CNBGDestructableBuffer::GetAt(uint32_t offset) {
  return const_cast<uint8_t*>(AddressAt(offset, __LINE__));
}

const uint8_t* CNBGDestructableBuffer::GetAt(uint32_t offset) const {
  return AddressAt(offset, __LINE__);
}

void CNBGDestructableBuffer::CheckSizes(int line) const {
  if (size_ > allocated_) {
    ThrowAssertion("Destructable Buffer logic size is mistakly bigger than actual buffer size.",
                   line);
  }
}

int CNBGDestructableBuffer::Resize(uint32_t size, bool exact_fit) {
  if (data_ == nullptr) {
    if (size > 0) {
      data_ = new uint8_t[size]();
      allocated_ = size;
    }
    size_ = size;
    return 0;
  }
  CheckSizes(__LINE__);
  if (size == allocated_) {
    memset(data_ + size_, 0, allocated_ - size_);
  } else if (size > allocated_ || exact_fit) {
    uint8_t* block = size > 0 ? new uint8_t[size]() : nullptr;
    if (block != nullptr) {
      memcpy(block, data_, std::min(size_, size));
    }
    explicit_bzero(data_, allocated_);
    delete[] data_;
    data_ = block;
    allocated_ = size;
  } else {
    memset(data_ + size, 0, allocated_ - size);
  }
  size_ = size;
  return 0;
}

void CNBGDestructableBuffer::Clear() {
  if (data_ != nullptr) {
    explicit_bzero(data_, allocated_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
  allocated_ = 0;
}

int CNBGDestructableBuffer::Zeroize() {
  if (data_ != nullptr) {
    explicit_bzero(data_, allocated_);
  }
  return 0;
}

int CNBGDestructableBuffer::ToHex(MuscleString& target, bool append) const {
  const uint64_t needed = (append ? target.Length() : 0) + static_cast<uint64_t>(size_) * 2 + 1;
  if (needed > MuscleString::kNoLimit) {
    return -1;
  }
  // Grown with wiping: the text it leaves behind may be an earlier secret.
  if (target.EnsureCapacity(static_cast<uint32_t>(needed), append, true) != 0) {
    return -1;
  }
  if (!append) {
    target.AssignChars(nullptr);
  }
  for (uint32_t i = 0; i < size_; ++i) {
    target.AppendChar(kHexDigits[data_[i] >> 4]);
    target.AppendChar(kHexDigits[data_[i] & 0x0F]);
  }
  return 0;
}

int CNBGDestructableBuffer::FromHex(const MuscleString& source, uint32_t start) {
  const uint32_t available = start < source.Length() ? source.Length() - start : 0;
  const uint32_t bytes = available / 2;
  if (data_ != nullptr && bytes != size_) {
    Resize(bytes, false);
  }
  Zeroize();
  const char* text = source.Cstr() + (start < source.Length() ? start : source.Length());
  // Without a block the size is 0, so nothing is read; otherwise size_ == bytes fit the text.
  for (uint32_t i = 0; i < size_; ++i) {
    const int value = HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]);
    data_[i] = static_cast<uint8_t>(value & 0xFF);
  }
  return 0;
}
