// Cipher contexts over a symmetric key: block by block (ECB) or chained (CBC), with optional
// PKCS#7 padding, fed by updates.
//
//   tscrypto_cipher_ctx* enc = nullptr;
//   tscrypto_cipher_init_encrypt_iv(key, /*padding=*/1, iv, &enc);
//   size_t cap = 0;
//   tscrypto_cipher_get_output_size(enc, plain_len, &cap);    // one allocation suffices
//   size_t n = 0;
//   tscrypto_cipher_encrypt_update(enc, /*final=*/1, plain_len, plain, cap, &n, out);
//   tscrypto_cipher_free(&enc);
//
// A chained encryption stream is the IV (one block), then the CBC ciphertext of the data and
// its padding: p bytes of value p, 1 <= p <= block size (whole blocks get a whole block).
// Chained decryption reads the IV from the first block. A context works on its own copy of the
// key; the caller may free the key at once. After a failed update free the context.
#ifndef CRYPTO_TSCRYPTO_CIPHER_H
#define CRYPTO_TSCRYPTO_CIPHER_H

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_symkey.h"

// Block size of the widest cipher we hold (AES).
inline constexpr size_t kTscryptoMaxBlockSize = 16;

enum tscrypto_cipher_direction : int {
  TSCRYPTO_CIPHER_ENCRYPT = 0,
  TSCRYPTO_CIPHER_DECRYPT = 1,
};

struct tscrypto_cipher_ctx {
  tscrypto_symkey* key;  // the context's own copy
  bool chained;
  bool padding;
  tscrypto_cipher_direction direction;
  bool started;       // chained: the IV of this stream has been written or read
  uint32_t buffered;  // bytes of a partial block held in block_b
  tscrypto_cipher_state state;
  unsigned char block_a[kTscryptoMaxBlockSize];
  unsigned char block_b[kTscryptoMaxBlockSize];
  unsigned char chain[kTscryptoMaxBlockSize];
};

// Block-by-block contexts. 10 no memory, the key copy's status, the provider's init status.
int tscrypto_cipher_init_encrypt(const tscrypto_symkey* key, int padding,
                                 tscrypto_cipher_ctx** out_ctx);
int tscrypto_cipher_init_decrypt(const tscrypto_symkey* key, int padding,
                                 tscrypto_cipher_ctx** out_ctx);
// Chained encryption with `iv` (block size bytes), written in front of the first ciphertext.
int tscrypto_cipher_init_encrypt_iv(const tscrypto_symkey* key, int padding,
                                    const unsigned char* iv, tscrypto_cipher_ctx** out_ctx);
// Chained decryption taking the IV from the first input block.
int tscrypto_cipher_init_decrypt_iv(const tscrypto_symkey* key, int padding,
                                    tscrypto_cipher_ctx** out_ctx);

// Encrypts `in_len` bytes; `final` non-zero ends the stream (padding added, or 16 when
// unpadded bytes are left). Writes at most out_size bytes (8 when they do not fit) and sets
// *out_len to the bytes written by this call.
int tscrypto_cipher_encrypt_update(tscrypto_cipher_ctx* ctx, int final, size_t in_len,
                                   const unsigned char* in, size_t out_size, size_t* out_len,
                                   unsigned char* out);
// Decrypts whole blocks (16 otherwise); with `final` and padding the last block's padding is
// removed (7 when its value is 0 or above the block size, or when the final call of a padded
// stream brings no block). 24 when a chained context's input
// and output overlap; block-by-block contexts may decrypt in place.
int tscrypto_cipher_decrypt_update(tscrypto_cipher_ctx* ctx, int final, size_t in_len,
                                   const unsigned char* in, size_t out_size, size_t* out_len,
                                   unsigned char* out);
// The chaining block (the IV, then the last ciphertext block): 11 not chained, 23 while a
// partial block is buffered, 8 buffer below a block.
int tscrypto_cipher_get_iv(const tscrypto_cipher_ctx* ctx, size_t size, unsigned char* out);
// Replaces the chaining block: 11 not chained, 23 partial block buffered, 14 wrong length.
int tscrypto_cipher_set_iv(tscrypto_cipher_ctx* ctx, size_t len, const unsigned char* iv);
// Begins a new stream on a chained context and keeps its key set-up, so that a caller who
// sends many messages under one key keys the context once: encryption starts over with `iv`
// (block size bytes), decryption (iv null) reads its IV from the next input again. Whatever
// the last stream left (a buffered partial block, a failed update) is dropped. 11 not chained,
// or an IV missing for encryption or given for decryption.
int tscrypto_cipher_restart(tscrypto_cipher_ctx* ctx, const unsigned char* iv);
// An upper bound of what one update of `in_len` bytes writes: in_len + 2 blocks (+1 chained).
int tscrypto_cipher_get_output_size(const tscrypto_cipher_ctx* ctx, size_t in_len,
                                    size_t* out_size);
// Wipes the work blocks, releases the provider state and the key copy, clears *ctx; 0.
int tscrypto_cipher_free(tscrypto_cipher_ctx** ctx);

// One-shot block-by-block encryption/decryption: padding and the final flag are both `pad`.
// With pad 0 a trailing partial block is dropped without an error. `in` and `out` may be the
// same buffer.
int tscrypto_encrypt(const tscrypto_symkey* key, int pad, size_t in_len, const unsigned char* in,
                     size_t out_size, size_t* out_len, unsigned char* out);
int tscrypto_decrypt(const tscrypto_symkey* key, int pad, size_t in_len, const unsigned char* in,
                     size_t out_size, size_t* out_len, unsigned char* out);

#endif  // CRYPTO_TSCRYPTO_CIPHER_H
