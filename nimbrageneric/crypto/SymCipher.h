// SymCipher: one symmetric key object and the chained (CBC) cipher steps over it. The cipher
// context is the caller's and is passed to every step, so clones of a seal share nothing.
//
//   SymCipher cipher;
//   cipher.SetKey(TSCRYPTO_SYM_AES256, key_bytes);
//   tscrypto_cipher_ctx* ctx = nullptr;
//   cipher.InitEncrypt(iv, ctx);
//   uint32_t n = 0;
//   cipher.EncryptUpdate(ctx, len, data, &n, out_size, out, /*final=*/true);  // frees ctx
//
// Every step throws SymCipherException with the crypto library's status; a failed update
// frees the context first.
#ifndef NIMBRAGENERIC_SYMCIPHER_H_
#define NIMBRAGENERIC_SYMCIPHER_H_

#include <cstdint>
#include <vector>

#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_symkey.h"

class SymCipher {
 public:
  SymCipher() = default;
  SymCipher(const SymCipher& other);
  SymCipher& operator=(const SymCipher& other);
  virtual ~SymCipher();

  // Keys the cipher from the first key-size bytes of `key`: 8 when it is shorter, 9 all zero,
  // 12 unknown algorithm. The cipher must hold no key.
  void SetKey(uint32_t alg_id, const std::vector<unsigned char>& key);
  // Replaces `ctx` by a chained encryption context with `iv`; the first output begins with it.
  void InitEncrypt(const std::vector<unsigned char>& iv, tscrypto_cipher_ctx*& ctx);
  // Replaces `ctx` by a chained decryption context that reads its IV from the first block.
  void InitDecrypt(tscrypto_cipher_ctx*& ctx);
  void EncryptUpdate(tscrypto_cipher_ctx*& ctx, uint32_t in_len, const unsigned char* in,
                     uint32_t* out_len, uint32_t out_size, unsigned char* out, bool final);
  void DecryptUpdate(tscrypto_cipher_ctx*& ctx, uint32_t in_len, const unsigned char* in,
                     uint32_t* out_len, uint32_t out_size, unsigned char* out, bool final);
  // Decrypts all of `in` into `out` (its size is the room), then resizes `out` to the output.
  void DecryptToVector(tscrypto_cipher_ctx*& ctx, const std::vector<unsigned char>& in,
                       std::vector<unsigned char>& out, uint32_t* out_len, bool final);
  static void FreeContext(tscrypto_cipher_ctx*& ctx);
  // A new copy of the key object (status returned, nothing thrown).
  int GetKey(tscrypto_symkey** out_key) const;
  // Frees the key object, which wipes its bytes.
  void ReleaseKey();
  bool HasKey() const { return key_ != nullptr; }

 private:
  void Update(bool encrypt, tscrypto_cipher_ctx*& ctx, uint32_t in_len, const unsigned char* in,
              uint32_t* out_len, uint32_t out_size, unsigned char* out, bool final);

  tscrypto_symkey* key_ = nullptr;
};

#endif  // NIMBRAGENERIC_SYMCIPHER_H_
