// Our own SHA-1, SHA-256 and SHA-512, whose running state can be saved and restored.
//
//   Sha256Core sha;
//   sha.Update(data, len);
//   unsigned char saved[Sha256Core::kStateSize];
//   sha.Save(saved);                      // ... later, maybe in another process:
//   Sha256Core resumed;
//   if (resumed.Restore(saved)) { resumed.Update(rest, rest_len); resumed.Final(digest); }
//
// OpenSSL 3's EVP interface cannot export a digest's running state, and callers keep such
// states (a file transfer resumes its digest from one). The byte layout of a state is fixed:
// a sequence of words, most significant byte first:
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

#include <cstddef>
#include <cstdint>

class Sha1Core {
 public:
  static constexpr size_t kDigestSize = 20;
  static constexpr size_t kBlockSize = 64;
  static constexpr size_t kStateSize = 96;

  Sha1Core() { Init(); }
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
  uint32_t h_[5];
  uint32_t bits_lo_;
  uint32_t bits_hi_;
  unsigned char block_[kBlockSize];
  uint32_t num_;
};

class Sha256Core {
 public:
  static constexpr size_t kDigestSize = 32;
  static constexpr size_t kBlockSize = 64;
  static constexpr size_t kStateSize = 112;

  Sha256Core() { Init(); }
  void Init();
  void Update(const unsigned char* data, size_t len);
  void Final(unsigned char* out);
  void Save(unsigned char* out) const;
  bool Restore(const unsigned char* in);
  void Wipe();

 private:
  uint32_t h_[8];
  uint32_t bits_lo_;
  uint32_t bits_hi_;
  unsigned char block_[kBlockSize];
  uint32_t num_;
};

class Sha512Core {
 public:
  static constexpr size_t kDigestSize = 64;
  static constexpr size_t kBlockSize = 128;
  static constexpr size_t kStateSize = 216;

  Sha512Core() { Init(); }
  void Init();
  void Update(const unsigned char* data, size_t len);
  void Final(unsigned char* out);
  void Save(unsigned char* out) const;
  bool Restore(const unsigned char* in);
  void Wipe();

 private:
  uint64_t h_[8];
  uint64_t bits_lo_;
  uint64_t bits_hi_;
  unsigned char block_[kBlockSize];
  uint32_t num_;
};

#endif  // TSCPDEF_SHACORE_H
