#include "nimbrageneric/util/CNBGBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nimbrageneric/core/CNBGError.h"

namespace {

constexpr const char* kClassName = "class CNBGBuffer";

}  // namespace

CNBGBuffer::CNBGBuffer(uint32_t size) {
  if (size > 0) {
    SetSize(size);
  }
}

CNBGBuffer::CNBGBuffer(const CNBGBuffer& other) {
  if (other.data_ != nullptr) {
    SetSize(other.length_);
    memcpy(data_, other.data_, other.length_);
  }
}

CNBGBuffer::~CNBGBuffer() { delete[] data_; }

CNBGBuffer& CNBGBuffer::Assign(const CNBGBuffer& other) {
  if (&other != this) {
    Assign(other.data_, other.length_);
  }
  return *this;
}

void CNBGBuffer::Assign(const void* data, uint32_t data_len) {
  const uint8_t* source = static_cast<const uint8_t*>(data);
  if (source == nullptr) {
    data_len = 0;
  }
  // Bytes of this buffer's own block would be released by a growing SetSize before the copy.
  if (data_ != nullptr && source >= data_ && source <= data_ + length_) {
    const CNBGBuffer copy(*this);
    const uint32_t offset = static_cast<uint32_t>(source - data_);
    Assign(copy.data_ + offset, std::min(data_len, length_ - offset));
    return;
  }
  SetSize(data_len);
  if (data_len > 0) {
    memcpy(data_, source, data_len);
  }
}

void CNBGBuffer::SetSize(uint32_t size) {
  if (data_ == nullptr || size > length_) {
    // Allocated before the old block goes, so a failure leaves the buffer as it was.
    uint8_t* block = new uint8_t[static_cast<size_t>(size) + 1];
    delete[] data_;
    data_ = block;
  }
  length_ = size;
  data_[size] = 0;
}

void CNBGBuffer::SetSize(int size) {
  if (size < 0) {
    throw std::bad_array_new_length();
  }
  SetSize(static_cast<uint32_t>(size));
}

bool CNBGBuffer::Equals(const CNBGBuffer& other) const {
  if (length_ != other.length_) {
    return false;
  }
  return length_ == 0 || memcmp(data_, other.data_, length_) == 0;
}

void CNBGBuffer::RequireData() const {
  if (data_ == nullptr) {
    NBG_THROW(kClassName, "NBSGG004E");
  }
}

const uint8_t* CNBGBuffer::GetData() const {
  RequireData();
  return data_;
}

uint8_t* CNBGBuffer::GetData() {
  RequireData();
  return data_;
}

const char* CNBGBuffer::GetAsString() {
  RequireData();
  data_[length_] = 0;
  return reinterpret_cast<const char*>(data_);
}
