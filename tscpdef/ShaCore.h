// SHA-1, SHA-256 and SHA-512 whose running state can be saved and restored, digesting at
// OpenSSL's speed at every length.
//
//   Sha256Core sha;
//   sha.Update(data, len);
//   unsigned char saved[Sha256Core::kStateSize];
//   sha.Save(saved);                      // ... later, maybe in another process:
//   Sha256Core resumed;
//   if (resumed.Restore(saved)) { resumed.Update(rest, rest_len); resumed.Final(digest); }
//
// OpenSSL 3's EVP interface cannot export a digest's running state, and callers keep such
// states (a file transfer resumes its digest from one). OpenSSL's own SHA contexts can: they
// hold the chaining words, the bit count and the block buffer in the open, and their update
// runs the same assembler as EVP. So each core is one of those contexts. The byte layout of a
// saved state is fixed: a sequence of words, most significant byte first:
//   SHA-1   (96 bytes): H0..H4; bit length low then high (32-bit); the 64-byte block as 16
//           32-bit words; the count of buffered bytes.
//   SHA-256 (112 bytes): H0..H7; bit length low, high; the block as 16 words; the count;
//           the digest length (32).
//   SHA-512 (216 bytes): H0..H7 and the bit length low, high as 64-bit words; the 128-byte
//           block as 16 64-bit words; the count and the digest length (64) as 32-bit words.
// Block words are formed from the block's bytes least significant byte first (bytes 4i..4i+3
// make word i; 8i..8i+7 for SHA-512), so each group stands reversed within the state.
#ifndef TSCPDEF_SHACORE_H
#define TSCPDEF_SHACORE_H

// The SHA contexts' functions are marked deprecated in OpenSSL 3 in favour of EVP, which
// cannot save a state; they stay part of its 3.x interface.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>

// One core over OpenSSL's context |Ctx|, with the sizes of its digest, its block and its saved
// state.
template <typename Ctx, size_t kDigest, size_t kBlock, size_t kState>
class ShaCore {
 public:
  static constexpr size_t kDigestSize = kDigest;
  static constexpr size_t kBlockSize = kBlock;
  static constexpr size_t kStateSize = kState;

  ShaCore() { Init(); }
  void Init();
  void Update(const unsigned char* data, size_t len);
  // Writes kDigestSize bytes; the object must be initialised again before reuse.
  void Final(unsigned char* out);
  void Save(unsigned char* out) const;
  // False (state unchanged) when the buffered count is not below the block size.
  bool Restore(const unsigned char* in);
  // Wipes the running state.
  void Wipe();

 private:
  Ctx ctx_;
};

using Sha1Core = ShaCore<SHA_CTX, 20, 64, 96>;
using Sha256Core = ShaCore<SHA256_CTX, 32, 64, 112>;
using Sha512Core = ShaCore<SHA512_CTX, 64, 128, 216>;
// Their members are defined once, in ShaCore.cpp.
extern template class ShaCore<SHA_CTX, 20, 64, 96>;
extern template class ShaCore<SHA256_CTX, 32, 64, 112>;
extern template class ShaCore<SHA512_CTX, 64, 128, 216>;

#endif  // TSCPDEF_SHACORE_H
