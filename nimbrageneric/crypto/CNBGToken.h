// CNBGToken: the random bytes by which a framework session is known (32 by default).
//
//   CNBGToken token(received);           // a copy of a buffer's bytes
//   if (token.IsZero()) { ... }
//
// A CNBGDestructableBuffer, so its bytes are wiped whenever they are freed.
#ifndef NIMBRAGENERIC_CNBGTOKEN_H_
#define NIMBRAGENERIC_CNBGTOKEN_H_

#include <cstdint>

#include "nimbrageneric/util/CNBGDestructableBuffer.h"

class CNBGToken : public CNBGDestructableBuffer {
 public:
  static constexpr uint32_t kDefaultSize = 32;

  // 32 zero bytes.
  CNBGToken() : CNBGDestructableBuffer(kDefaultSize) {}
  // |size| zero bytes.
  explicit CNBGToken(uint32_t size) : CNBGDestructableBuffer(size) {}
  // A copy of |bytes|' bytes.
  explicit CNBGToken(const CNBGDestructableBuffer& bytes) : CNBGDestructableBuffer(bytes) {}
  CNBGToken(const CNBGToken& other) = default;
  CNBGToken& operator=(const CNBGToken& other) = default;
  ~CNBGToken() override { Clear(); }
};

#endif  // NIMBRAGENERIC_CNBGTOKEN_H_
