// CNBGDestructableBuffer: an owned buffer for secrets (keys, protected blobs, binary passwords).
//
// Its bytes are overwritten with zeros before its block is resized, replaced or released, and
// every byte between the logical size and the end of the block is zero, so no operation shows
// bytes of an earlier content. It converts to and from upper-case hexadecimal text:
//
//   CNBGDestructableBuffer key(32);            // 32 zero bytes
//   destructablestring hex;
//   key.ToHex(hex, /*append=*/false);          // "0000...", grown with wiping
//   key.FromHex(hex, 0);
//
// GetAt on an empty buffer, an offset outside the data, and inconsistent sizes throw
// CNBGExceptionAssertion (logged when built; nothing recorded in CNBGError). Allocation failures
// raise std::bad_alloc.
#ifndef NIMBRAGENERIC_CNBGDESTRUCTABLEBUFFER_H_
#define NIMBRAGENERIC_CNBGDESTRUCTABLEBUFFER_H_

#include <cstdint>
#include <vector>

#include "nimbrageneric/strings/MuscleString.h"

class CNBGDestructableBuffer {
 public:
  CNBGDestructableBuffer() = default;
  // |size| zero bytes (none for 0).
  explicit CNBGDestructableBuffer(uint32_t size);
  // A copy of |data_len| bytes from |data|.
  CNBGDestructableBuffer(const void* data, uint32_t data_len);
  CNBGDestructableBuffer(const CNBGDestructableBuffer& other);
  CNBGDestructableBuffer& operator=(const CNBGDestructableBuffer& other) { return Assign(other); }
  // Takes |other|'s block, leaving it empty: the secret is not copied, so there is no second
  // block to wipe.
  CNBGDestructableBuffer(CNBGDestructableBuffer&& other) noexcept;
  // Wipes and releases this buffer's block, then takes |other|'s.
  CNBGDestructableBuffer& operator=(CNBGDestructableBuffer&& other) noexcept;

  // Writes each byte as two upper-case hexadecimal digits (high half first) into |target|,
  // emptied first unless |append|; |target| grows with the wiping growth of destructablestring.
  // Returns 0, or -1 when the text would not fit a string or memory fails (target unchanged).
  virtual int ToHex(MuscleString& target, bool append) const;
  // Reads two characters per byte from |start| on. A buffer that owns a block is first resized
  // to half the characters left (rounded down); one without a block receives nothing. The
  // characters are not validated: a non-digit counts its lower-case code minus 87. Returns 0.
  virtual int FromHex(const MuscleString& source, uint32_t start);
  // Clear.
  virtual ~CNBGDestructableBuffer();

  // Wipes the current block and copies |other|'s data; assigning the buffer to itself changes
  // nothing. Returns the buffer.
  CNBGDestructableBuffer& Assign(const CNBGDestructableBuffer& other);
  // The same for |data_len| bytes from |data|, which may be this buffer's own data.
  void Assign(const void* data, uint32_t data_len);

  // Null when the logical size is 0 (even if a block exists).
  const uint8_t* GetData() const;
  uint8_t* GetData();
  // The address of the byte at |offset|, which must lie below the size.
  uint8_t* GetAt(uint32_t offset);
  const uint8_t* GetAt(uint32_t offset) const;
  uint32_t GetSize() const { return size_; }
  uint32_t GetAllocatedSize() const { return allocated_; }

  // Sets the logical size to |size|, keeping the contents up to the smaller of the two sizes.
  // Growing past the block, or shrinking with |exact_fit|, moves to a new block of exactly
  // |size| zero bytes (no block for 0), wiping the old one; shrinking without |exact_fit| zeroes
  // the tail and keeps the block. Returns 0.
  int Resize(uint32_t size, bool exact_fit);
  // Wipes and releases the block; both sizes become 0.
  void Clear();
  // Wipes the whole block; sizes and block kept. Returns 0.
  int Zeroize();
  // True when the buffer is empty or every byte is zero.
  bool IsZero() const {
    for (uint32_t i = 0; i < size_; ++i) {
      if (data_[i] != 0) {
        return false;
      }
    }
    return true;
  }
  // A copy of the bytes (a plain vector: it does not wipe).
  std::vector<unsigned char> ToVector() const {
    return size_ == 0 ? std::vector<unsigned char>()
                      : std::vector<unsigned char>(data_, data_ + size_);
  }

 private:
  // Throws when the logical size exceeds the block (an internal fault).
  void CheckSizes(int line) const;
  const uint8_t* AddressAt(uint32_t offset, int line) const;

  uint32_t size_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t allocated_ = 0;
};

#endif  // NIMBRAGENERIC_CNBGDESTRUCTABLEBUFFER_H_
