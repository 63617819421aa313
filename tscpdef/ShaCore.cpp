#include "tscpdef/ShaCore.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t LoadBe64(const unsigned char* p) {
  return (uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4);
}
inline void StoreBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline void StoreBe64(unsigned char* p, uint64_t v) {
  StoreBe32(p, static_cast<uint32_t>(v >> 32));
  StoreBe32(p + 4, static_cast<uint32_t>(v));
}
// A block word of the saved state is the group's bytes read least significant first and then
// written most significant first: the group's bytes reversed.
inline void StoreBlockWords(unsigned char* out, const unsigned char* block, size_t len,
                            size_t word) {
  for (size_t i = 0; i < len; i += word) {
    for (size_t j = 0; j < word; ++j) {
      out[i + j] = block[i + word - 1 - j];
    }
  }
}

// Feeds `data` through the block buffer, compressing every full block.
template <size_t kBlock, typename Compress>
void Absorb(unsigned char* block, uint32_t& num, const unsigned char* data, size_t len,
            Compress compress) {
  if (num != 0) {
    size_t take = kBlock - num < len ? kBlock - num : len;
    std::memcpy(block + num, data, take);
    num += static_cast<uint32_t>(take);
    data += take;
    len -= take;
    if (num < kBlock) {
      return;
    }
    compress(block);
    num = 0;
  }
  for (; len >= kBlock; data += kBlock, len -= kBlock) {
    compress(data);
  }
  if (len != 0) {
    std::memcpy(block, data, len);
    num = static_cast<uint32_t>(len);
  }
}

// Appends the 0x80 marker and zeros up to `length_at`, compressing an overflowing block.
template <size_t kBlock, typename Compress>
void Pad(unsigned char* block, uint32_t num, size_t length_at, Compress compress) {
  block[num++] = 0x80;
  if (num > length_at) {
    std::memset(block + num, 0, kBlock - num);
    compress(block);
    num = 0;
  }
  std::memset(block + num, 0, length_at - num);
}

// The schedule lives in a ring of 16 words; each round group is its own loop so that the
// round function carries no branch.
inline uint32_t Sha1Schedule(uint32_t* w, int i) {
  uint32_t v = Rotl32(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
  w[i & 15] = v;
  return v;
}

template <typename F>
inline void Sha1Rounds(uint32_t* w, int from, uint32_t k, F f, uint32_t& a, uint32_t& b,
                       uint32_t& c, uint32_t& d, uint32_t& e) {
  for (int i = from; i < from + 20; ++i) {
    uint32_t wi = i < 16 ? w[i] : Sha1Schedule(w, i);
    uint32_t t = Rotl32(a, 5) + f(b, c, d) + e + k + wi;
    e = d;
    d = c;
    c = Rotl32(b, 30);
    b = a;
    a = t;
  }
}

void Sha1Compress(uint32_t* h, const unsigned char* p) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) {
    w[i] = LoadBe32(p + 4 * i);
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  Sha1Rounds(
      w, 0, 0x5A827999, [](uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }, a, b,
      c, d, e);
  Sha1Rounds(
      w, 20, 0x6ED9EBA1, [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }, a, b, c, d,
      e);
  Sha1Rounds(
      w, 40, 0x8F1BBCDC, [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); },
      a, b, c, d, e);
  Sha1Rounds(
      w, 60, 0xCA62C1D6, [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }, a, b, c, d,
      e);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// SHA-256 and SHA-512 differ only in the word, the round count, the constants and the
// rotation amounts.
struct Sha256Params {
  using Word = uint32_t;
  static constexpr int kRounds = 64;
  static constexpr const Word* kK = kSha256K;
  static constexpr int kBigSigma0[3] = {2, 13, 22};
  static constexpr int kBigSigma1[3] = {6, 11, 25};
  static constexpr int kSmallSigma0[3] = {7, 18, 3};  // two rotations, then a shift
  static constexpr int kSmallSigma1[3] = {17, 19, 10};
  static Word Load(const unsigned char* p) { return LoadBe32(p); }
};

struct Sha512Params {
  using Word = uint64_t;
  static constexpr int kRounds = 80;
  static constexpr const Word* kK = kSha512K;
  static constexpr int kBigSigma0[3] = {28, 34, 39};
  static constexpr int kBigSigma1[3] = {14, 18, 41};
  static constexpr int kSmallSigma0[3] = {1, 8, 7};
  static constexpr int kSmallSigma1[3] = {19, 61, 6};
  static Word Load(const unsigned char* p) { return LoadBe64(p); }
};

template <typename Word>
inline Word Rotr(Word x, int n) {
  return (x >> n) | (x << (8 * sizeof(Word) - n));
}

template <typename Word>
inline Word BigSigma(Word x, const int (&r)[3]) {
  return Rotr(x, r[0]) ^ Rotr(x, r[1]) ^ Rotr(x, r[2]);
}

template <typename Word>
inline Word SmallSigma(Word x, const int (&r)[3]) {
  return Rotr(x, r[0]) ^ Rotr(x, r[1]) ^ (x >> r[2]);
}

// One round with the working variables renamed by the caller instead of moved.
template <typename P, typename Word = typename P::Word>
inline void Sha2Round(Word a, Word b, Word c, Word& d, Word e, Word f, Word g, Word& h,
                      const Word* w, int i) {
  Word t1 = h + BigSigma(e, P::kBigSigma1) + ((e & f) ^ (~e & g)) + P::kK[i] + w[i & 15];
  d += t1;
  h = t1 + BigSigma(a, P::kBigSigma0) + ((a & b) ^ (a & c) ^ (b & c));
}

// Eight rounds per loop pass, and the message schedule kept in a ring of 16 words.
template <typename P>
void Sha2Compress(typename P::Word* h, const unsigned char* p) {
  using Word = typename P::Word;
  Word w[16];
  for (int i = 0; i < 16; ++i) {
    w[i] = P::Load(p + sizeof(Word) * i);
  }
  Word a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < P::kRounds; i += 8) {
    if (i >= 16) {
      for (int j = i; j < i + 8; ++j) {
        w[j & 15] += SmallSigma(w[(j - 15) & 15], P::kSmallSigma0) + w[(j - 7) & 15] +
                     SmallSigma(w[(j - 2) & 15], P::kSmallSigma1);
      }
    }
    Sha2Round<P>(a, b, c, d, e, f, g, hh, w, i);
    Sha2Round<P>(hh, a, b, c, d, e, f, g, w, i + 1);
    Sha2Round<P>(g, hh, a, b, c, d, e, f, w, i + 2);
    Sha2Round<P>(f, g, hh, a, b, c, d, e, w, i + 3);
    Sha2Round<P>(e, f, g, hh, a, b, c, d, w, i + 4);
    Sha2Round<P>(d, e, f, g, hh, a, b, c, w, i + 5);
    Sha2Round<P>(c, d, e, f, g, hh, a, b, w, i + 6);
    Sha2Round<P>(b, c, d, e, f, g, hh, a, w, i + 7);
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

void Sha256Compress(uint32_t* h, const unsigned char* p) { Sha2Compress<Sha256Params>(h, p); }
void Sha512Compress(uint64_t* h, const unsigned char* p) { Sha2Compress<Sha512Params>(h, p); }

// Adds len bytes to a 64-bit bit count kept as two 32-bit halves.
void AddBits32(uint32_t& lo, uint32_t& hi, size_t len) {
  uint64_t bits = (uint64_t{hi} << 32 | lo) + (uint64_t{len} << 3);
  lo = static_cast<uint32_t>(bits);
  hi = static_cast<uint32_t>(bits >> 32);
}

inline void StoreWord(unsigned char* p, uint32_t v) { StoreBe32(p, v); }
inline void StoreWord(unsigned char* p, uint64_t v) { StoreBe64(p, v); }
template <typename Word>
inline Word LoadWord(const unsigned char* p) {
  if constexpr (sizeof(Word) == 8) {
    return LoadBe64(p);
  } else {
    return LoadBe32(p);
  }
}

// The three digests share one shape: kWords chaining words of type Word, a bit count of two
// Words (low, high) and a buffer of kBlock bytes. The saved state follows that shape: the
// chaining words, the count low then high, the block words, then the buffered count.
template <typename Word, size_t kWords, size_t kBlock>
struct ShaState {
  static constexpr size_t kCountAt = kWords * sizeof(Word);
  static constexpr size_t kBlockAt = kCountAt + 2 * sizeof(Word);
  static constexpr size_t kNumAt = kBlockAt + kBlock;

  template <typename Compress>
  static void Finish(Word* h, Word lo, Word hi, unsigned char* block, uint32_t num,
                     Compress compress, unsigned char* out) {
    constexpr size_t kLengthAt = kBlock - 2 * sizeof(Word);
    Pad<kBlock>(block, num, kLengthAt, compress);
    StoreWord(block + kLengthAt, hi);
    StoreWord(block + kLengthAt + sizeof(Word), lo);
    compress(block);
    for (size_t i = 0; i < kWords; ++i) {
      StoreWord(out + sizeof(Word) * i, h[i]);
    }
  }

  static void Save(unsigned char* out, const Word* h, Word lo, Word hi, const unsigned char* block,
                   uint32_t num) {
    for (size_t i = 0; i < kWords; ++i) {
      StoreWord(out + sizeof(Word) * i, h[i]);
    }
    StoreWord(out + kCountAt, lo);
    StoreWord(out + kCountAt + sizeof(Word), hi);
    StoreBlockWords(out + kBlockAt, block, kBlock, sizeof(Word));
    StoreBe32(out + kNumAt, num);
  }

  static bool Restore(const unsigned char* in, Word* h, Word& lo, Word& hi, unsigned char* block,
                      uint32_t& num) {
    uint32_t saved_num = LoadBe32(in + kNumAt);
    if (saved_num >= kBlock) {
      return false;
    }
    for (size_t i = 0; i < kWords; ++i) {
      h[i] = LoadWord<Word>(in + sizeof(Word) * i);
    }
    lo = LoadWord<Word>(in + kCountAt);
    hi = LoadWord<Word>(in + kCountAt + sizeof(Word));
    StoreBlockWords(block, in + kBlockAt, kBlock, sizeof(Word));
    num = saved_num;
    return true;
  }
};

using Sha1State = ShaState<uint32_t, 5, Sha1Core::kBlockSize>;
using Sha256State = ShaState<uint32_t, 8, Sha256Core::kBlockSize>;
using Sha512State = ShaState<uint64_t, 8, Sha512Core::kBlockSize>;

static_assert(Sha1State::kNumAt + 4 == Sha1Core::kStateSize);
// The SHA-2 states end with the digest length.
static_assert(Sha256State::kNumAt + 8 == Sha256Core::kStateSize);
static_assert(Sha512State::kNumAt + 8 == Sha512Core::kStateSize);

}  // namespace

// --- SHA-1 ---

void Sha1Core::Init() {
  static constexpr uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memcpy(h_, kInit, sizeof(h_));
  bits_lo_ = bits_hi_ = 0;
  std::memset(block_, 0, sizeof(block_));
  num_ = 0;
}

void Sha1Core::Update(const unsigned char* data, size_t len) {
  if (len == 0) {
    return;
  }
  AddBits32(bits_lo_, bits_hi_, len);
  Absorb<kBlockSize>(block_, num_, data, len,
                     [this](const unsigned char* p) { Sha1Compress(h_, p); });
}

void Sha1Core::Final(unsigned char* out) {
  Sha1State::Finish(
      h_, bits_lo_, bits_hi_, block_, num_, [this](const unsigned char* p) { Sha1Compress(h_, p); },
      out);
  Wipe();
}

void Sha1Core::Save(unsigned char* out) const {
  Sha1State::Save(out, h_, bits_lo_, bits_hi_, block_, num_);
}

bool Sha1Core::Restore(const unsigned char* in) {
  return Sha1State::Restore(in, h_, bits_lo_, bits_hi_, block_, num_);
}

void Sha1Core::Wipe() { OPENSSL_cleanse(this, sizeof(*this)); }

// --- SHA-256 ---

void Sha256Core::Init() {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(h_, kInit, sizeof(h_));
  bits_lo_ = bits_hi_ = 0;
  std::memset(block_, 0, sizeof(block_));
  num_ = 0;
}

void Sha256Core::Update(const unsigned char* data, size_t len) {
  if (len == 0) {
    return;
  }
  AddBits32(bits_lo_, bits_hi_, len);
  Absorb<kBlockSize>(block_, num_, data, len,
                     [this](const unsigned char* p) { Sha256Compress(h_, p); });
}

void Sha256Core::Final(unsigned char* out) {
  Sha256State::Finish(
      h_, bits_lo_, bits_hi_, block_, num_,
      [this](const unsigned char* p) { Sha256Compress(h_, p); }, out);
  Wipe();
}

void Sha256Core::Save(unsigned char* out) const {
  Sha256State::Save(out, h_, bits_lo_, bits_hi_, block_, num_);
  StoreBe32(out + Sha256State::kNumAt + 4, static_cast<uint32_t>(kDigestSize));
}

bool Sha256Core::Restore(const unsigned char* in) {
  return Sha256State::Restore(in, h_, bits_lo_, bits_hi_, block_, num_);
}

void Sha256Core::Wipe() { OPENSSL_cleanse(this, sizeof(*this)); }

// --- SHA-512 ---

void Sha512Core::Init() {
  static constexpr uint64_t kInit[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                        0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                        0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  std::memcpy(h_, kInit, sizeof(h_));
  bits_lo_ = bits_hi_ = 0;
  std::memset(block_, 0, sizeof(block_));
  num_ = 0;
}

void Sha512Core::Update(const unsigned char* data, size_t len) {
  if (len == 0) {
    return;
  }
  uint64_t add = uint64_t{len} << 3;
  bits_lo_ += add;
  if (bits_lo_ < add) {
    ++bits_hi_;
  }
  bits_hi_ += uint64_t{len} >> 61;
  Absorb<kBlockSize>(block_, num_, data, len,
                     [this](const unsigned char* p) { Sha512Compress(h_, p); });
}

void Sha512Core::Final(unsigned char* out) {
  Sha512State::Finish(
      h_, bits_lo_, bits_hi_, block_, num_,
      [this](const unsigned char* p) { Sha512Compress(h_, p); }, out);
  Wipe();
}

void Sha512Core::Save(unsigned char* out) const {
  Sha512State::Save(out, h_, bits_lo_, bits_hi_, block_, num_);
  StoreBe32(out + Sha512State::kNumAt + 4, static_cast<uint32_t>(kDigestSize));
}

bool Sha512Core::Restore(const unsigned char* in) {
  return Sha512State::Restore(in, h_, bits_lo_, bits_hi_, block_, num_);
}

void Sha512Core::Wipe() { OPENSSL_cleanse(this, sizeof(*this)); }
