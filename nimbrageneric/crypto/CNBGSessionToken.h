// CNBGSessionToken: a session's token and its session key, as the client session and the
// session records carry them.
//
//   CNBGSessionToken current(token_bytes, &key_bytes);
//   CNBGDestructableBuffer key;
//   if (current.GetKey(key) == 0) { ... }
//   if (current == other) { ... }        // tokens and keys equal (two missing tokens too)
//
// The key is always present (40 zero bytes unless given); the token may be missing. Both wipe
// their bytes when freed. Not locked: one owner thread.
#ifndef NIMBRAGENERIC_CNBGSESSIONTOKEN_H_
#define NIMBRAGENERIC_CNBGSESSIONTOKEN_H_

#include "nimbrageneric/crypto/CNBGCryptoKey.h"
#include "nimbrageneric/crypto/CNBGToken.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

class CNBGSessionToken {
 public:
  // A 40-byte zero key, no token.
  CNBGSessionToken();
  // A copy of |token| and a 40-byte zero key.
  explicit CNBGSessionToken(const CNBGDestructableBuffer& token);
  // A copy of |token| and of |key| (a 40-byte zero key when null).
  CNBGSessionToken(const CNBGDestructableBuffer& token, const CNBGDestructableBuffer* key);
  CNBGSessionToken(const CNBGSessionToken& other);
  CNBGSessionToken& operator=(const CNBGSessionToken& other);
  virtual ~CNBGSessionToken();

  bool operator==(const CNBGSessionToken& other) const;
  bool operator!=(const CNBGSessionToken& other) const { return !(*this == other); }

  // Copies the key's bytes into |out_key|: 0, or -1 when there is no key.
  int GetKey(CNBGDestructableBuffer& out_key) const;
  // Frees the current key and takes ownership of |key|.
  void SetKey(CNBGCryptoKey* key);
  // The token, or null when there is none. Owned by this object.
  const CNBGToken* GetToken() const { return token_; }
  // Frees the token and the key; both become missing.
  void Release();

 private:
  CNBGCryptoKey* key_ = nullptr;
  CNBGToken* token_ = nullptr;
};

#endif  // NIMBRAGENERIC_CNBGSESSIONTOKEN_H_
