// CNBGBuffer: an owned block of binary data (file blocks, reply fields, other binary values).
//
// The block always holds one zero byte after the data, so the data can also be read as a
// zero-terminated text:
//
//   CNBGBuffer block;
//   block.Assign(bytes, bytes_len);
//   const uint8_t* data = block.GetData();     // throws when there is no block
//
// GetData and GetAsString on a buffer without a block record "NBSGG004E" in the thread's
// CNBGError and throw CNBGExceptionAssertion. Allocation failures raise std::bad_alloc. The bytes
// are not wiped: secrets belong in CNBGDestructableBuffer.
#ifndef NIMBRAGENERIC_CNBGBUFFER_H_
#define NIMBRAGENERIC_CNBGBUFFER_H_

#include <cstdint>

class CNBGBuffer {
 public:
  // Empty, no block.
  CNBGBuffer() = default;
  // |size| 0: empty, no block; otherwise |size| data bytes (not initialised) and a zero after.
  explicit CNBGBuffer(uint32_t size);
  // A copy of |other|'s bytes in a block of its own.
  CNBGBuffer(const CNBGBuffer& other);
  virtual ~CNBGBuffer();

  CNBGBuffer& operator=(const CNBGBuffer& other) { return Assign(other); }
  // SetSize(other's length), then other's bytes; returns the buffer.
  CNBGBuffer& Assign(const CNBGBuffer& other);
  // SetSize(|data_len|), then |data_len| bytes from |data|.
  void Assign(const void* data, uint32_t data_len);

  // Without a block, or growing past the current length: a new block of |size| + 1 bytes (the
  // old bytes are not kept). Otherwise the block stays and a smaller length keeps the leading
  // bytes. Then the length is |size| and a zero is written after it.
  void SetSize(uint32_t size);
  // Throws std::bad_array_new_length for a negative size.
  void SetSize(int size);

  uint32_t GetLength() const { return length_; }
  // True when the lengths are equal and either both are 0 or the bytes are equal.
  bool Equals(const CNBGBuffer& other) const;
  // The data; valid until the buffer next changes or dies.
  const uint8_t* GetData() const;
  uint8_t* GetData();
  // Writes the zero after the data and returns the data as text.
  const char* GetAsString();

 private:
  // Records "NBSGG004E" and throws when there is no block.
  void RequireData() const;

  uint32_t length_ = 0;
  uint8_t* data_ = nullptr;
};

#endif  // NIMBRAGENERIC_CNBGBUFFER_H_
