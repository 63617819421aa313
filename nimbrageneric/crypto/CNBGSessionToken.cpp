#include "nimbrageneric/crypto/CNBGSessionToken.h"

#include <openssl/crypto.h>

namespace {

// Tokens and keys are secrets: the compare takes the same time wherever the bytes differ, so
// its duration tells nothing about how much of a guess was right. Only the lengths, which are
// not secret, end it early.
bool SameBytes(const CNBGDestructableBuffer* a, const CNBGDestructableBuffer* b) {
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  if (a->GetSize() != b->GetSize()) {
    return false;
  }
  return a->GetSize() == 0 || CRYPTO_memcmp(a->GetData(), b->GetData(), a->GetSize()) == 0;
}

}  // namespace

CNBGSessionToken::CNBGSessionToken() : key_(new CNBGCryptoKey()) {}

CNBGSessionToken::CNBGSessionToken(const CNBGDestructableBuffer& token)
    : key_(new CNBGCryptoKey()), token_(new CNBGToken(token)) {}

CNBGSessionToken::CNBGSessionToken(const CNBGDestructableBuffer& token,
                                   const CNBGDestructableBuffer* key)
    : key_(key != nullptr ? new CNBGCryptoKey(*key) : new CNBGCryptoKey()),
      token_(new CNBGToken(token)) {}

CNBGSessionToken::CNBGSessionToken(const CNBGSessionToken& other)
    : key_(new CNBGCryptoKey(*other.key_)),
      token_(other.token_ != nullptr ? new CNBGToken(*other.token_) : nullptr) {}

CNBGSessionToken& CNBGSessionToken::operator=(const CNBGSessionToken& other) {
  if (this == &other) {
    return *this;
  }
  // Copies first, so that a failed allocation leaves this object whole.
  CNBGToken* token = other.token_ != nullptr ? new CNBGToken(*other.token_) : nullptr;
  CNBGCryptoKey* key = nullptr;
  try {
    key = other.key_ != nullptr ? new CNBGCryptoKey(*other.key_) : new CNBGCryptoKey();
  } catch (...) {
    delete token;
    throw;
  }
  Release();
  token_ = token;
  key_ = key;
  return *this;
}

CNBGSessionToken::~CNBGSessionToken() { Release(); }

bool CNBGSessionToken::operator==(const CNBGSessionToken& other) const {
  // Both parts are always compared, so the time does not tell which of them differed.
  const bool same_token = SameBytes(token_, other.token_);
  const bool same_key = SameBytes(key_, other.key_);
  return same_token && same_key;
}

int CNBGSessionToken::GetKey(CNBGDestructableBuffer& out_key) const {
  if (key_ == nullptr) {
    return -1;
  }
  out_key.Assign(*key_);
  return 0;
}

void CNBGSessionToken::SetKey(CNBGCryptoKey* key) {
  if (key == key_) {
    return;
  }
  delete key_;
  key_ = key;
}

void CNBGSessionToken::Release() {
  delete token_;
  token_ = nullptr;
  delete key_;
  key_ = nullptr;
}
