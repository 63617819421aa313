// CNBGCryptoKey: a session key in its exported form (40 bytes by default): the algorithm id
// as 4 bytes most significant first, the 32 key bytes of AES-256, 4 zero bytes.
//
//   CNBGCryptoKey key(blob);             // a copy of a buffer's bytes
//
// A CNBGDestructableBuffer, so its bytes are wiped whenever they are freed.
#ifndef NIMBRAGENERIC_CNBGCRYPTOKEY_H_
#define NIMBRAGENERIC_CNBGCRYPTOKEY_H_

#include <cstdint>

#include "nimbrageneric/util/CNBGDestructableBuffer.h"

class CNBGCryptoKey : public CNBGDestructableBuffer {
 public:
  // The exported form of a key of the preferred symmetric algorithm; start-up checks it.
  static constexpr uint32_t kDefaultSize = 40;

  // 40 zero bytes.
  CNBGCryptoKey() : CNBGDestructableBuffer(kDefaultSize) {}
  // A copy of |bytes|' bytes.
  explicit CNBGCryptoKey(const CNBGDestructableBuffer& bytes) : CNBGDestructableBuffer(bytes) {}
  CNBGCryptoKey(const CNBGCryptoKey& other) = default;
  CNBGCryptoKey& operator=(const CNBGCryptoKey& other) = default;
  ~CNBGCryptoKey() override = default;
};

#endif  // NIMBRAGENERIC_CNBGCRYPTOKEY_H_
