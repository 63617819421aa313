#include "tscpdef/ShaCore.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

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
// OpenSSL's 64-bit word is unsigned long long, not uint64_t: chosen by size, not by type.
template <typename Word>
inline void StoreWord(unsigned char* p, Word v) {
  if constexpr (sizeof(Word) == 8) {
    StoreBe64(p, v);
  } else {
    StoreBe32(p, static_cast<uint32_t>(v));
  }
}
template <typename Word>
inline Word LoadWord(const unsigned char* p) {
  if constexpr (sizeof(Word) == 8) {
    return LoadBe64(p);
  } else {
    return LoadBe32(p);
  }
}

// A block word of the saved state is the group's bytes read least significant first and then
// written most significant first: the group's bytes reversed. OpenSSL keeps the buffered
// bytes as they came, so the same reversal maps both ways.
inline void ReverseGroups(unsigned char* out, const unsigned char* block, size_t len,
                          size_t word) {
  for (size_t i = 0; i < len; i += word) {
    for (size_t j = 0; j < word; ++j) {
      out[i + j] = block[i + word - 1 - j];
    }
  }
}

// The three contexts share one shape: kWords chaining words of type Word, a bit count of two
// Words (low, high), a buffer of kBlock bytes and the count of buffered bytes. The saved
// state follows that shape.
template <typename Word, size_t kWords, size_t kBlock>
struct ShaState {
  static constexpr size_t kCountAt = kWords * sizeof(Word);
  static constexpr size_t kBlockAt = kCountAt + 2 * sizeof(Word);
  static constexpr size_t kNumAt = kBlockAt + kBlock;

  static void Save(unsigned char* out, const Word* h, Word lo, Word hi, const void* block,
                   uint32_t num) {
    for (size_t i = 0; i < kWords; ++i) {
      StoreWord(out + sizeof(Word) * i, h[i]);
    }
    StoreWord(out + kCountAt, lo);
    StoreWord(out + kCountAt + sizeof(Word), hi);
    // Only the buffered bytes count; what lies beyond them depends on how the input was
    // split, so it is saved as zeros and a state depends on the input alone.
    unsigned char buffered[kBlock] = {};
    std::memcpy(buffered, block, num < kBlock ? num : kBlock);
    ReverseGroups(out + kBlockAt, buffered, kBlock, sizeof(Word));
    OPENSSL_cleanse(buffered, sizeof(buffered));
    StoreBe32(out + kNumAt, num);
  }

  static bool Restore(const unsigned char* in, Word* h, Word& lo, Word& hi, void* block,
                      unsigned int& num) {
    uint32_t saved_num = LoadBe32(in + kNumAt);
    if (saved_num >= kBlock) {
      return false;
    }
    for (size_t i = 0; i < kWords; ++i) {
      h[i] = LoadWord<Word>(in + sizeof(Word) * i);
    }
    lo = LoadWord<Word>(in + kCountAt);
    hi = LoadWord<Word>(in + kCountAt + sizeof(Word));
    ReverseGroups(static_cast<unsigned char*>(block), in + kBlockAt, kBlock, sizeof(Word));
    num = saved_num;
    return true;
  }
};

using Sha1State = ShaState<SHA_LONG, 5, Sha1Core::kBlockSize>;
using Sha256State = ShaState<SHA_LONG, 8, Sha256Core::kBlockSize>;
using Sha512State = ShaState<SHA_LONG64, 8, Sha512Core::kBlockSize>;

static_assert(sizeof(SHA_LONG) == 4 && sizeof(SHA_LONG64) == 8);
static_assert(Sha1State::kNumAt + 4 == Sha1Core::kStateSize);
// The SHA-2 states end with the digest length.
static_assert(Sha256State::kNumAt + 8 == Sha256Core::kStateSize);
static_assert(Sha512State::kNumAt + 8 == Sha512Core::kStateSize);
static_assert(sizeof(SHA_CTX::data) == Sha1Core::kBlockSize);
static_assert(sizeof(SHA256_CTX::data) == Sha256Core::kBlockSize);
static_assert(sizeof(SHA512_CTX::u) == Sha512Core::kBlockSize);

// What differs between the three contexts: their functions, and where SHA-1 keeps its
// chaining words and SHA-512 its block.

void ContextInit(SHA_CTX& ctx) { SHA1_Init(&ctx); }
void ContextInit(SHA256_CTX& ctx) { SHA256_Init(&ctx); }
// OpenSSL leaves SHA-512's block buffer as it was; it starts zeroed like the other two.
void ContextInit(SHA512_CTX& ctx) {
  std::memset(&ctx, 0, sizeof(ctx));
  SHA512_Init(&ctx);
}

void ContextUpdate(SHA_CTX& ctx, const unsigned char* data, size_t len) {
  SHA1_Update(&ctx, data, len);
}
void ContextUpdate(SHA256_CTX& ctx, const unsigned char* data, size_t len) {
  SHA256_Update(&ctx, data, len);
}
void ContextUpdate(SHA512_CTX& ctx, const unsigned char* data, size_t len) {
  SHA512_Update(&ctx, data, len);
}

void ContextFinal(SHA_CTX& ctx, unsigned char* out) { SHA1_Final(out, &ctx); }
void ContextFinal(SHA256_CTX& ctx, unsigned char* out) { SHA256_Final(out, &ctx); }
void ContextFinal(SHA512_CTX& ctx, unsigned char* out) { SHA512_Final(out, &ctx); }

void ContextSave(const SHA_CTX& ctx, unsigned char* out) {
  const SHA_LONG h[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
  Sha1State::Save(out, h, ctx.Nl, ctx.Nh, ctx.data, ctx.num);
}
// The SHA-2 states end with the digest length.
void ContextSave(const SHA256_CTX& ctx, unsigned char* out) {
  Sha256State::Save(out, ctx.h, ctx.Nl, ctx.Nh, ctx.data, ctx.num);
  StoreBe32(out + Sha256State::kNumAt + 4, static_cast<uint32_t>(Sha256Core::kDigestSize));
}
void ContextSave(const SHA512_CTX& ctx, unsigned char* out) {
  Sha512State::Save(out, ctx.h, ctx.Nl, ctx.Nh, ctx.u.p, ctx.num);
  StoreBe32(out + Sha512State::kNumAt + 4, static_cast<uint32_t>(Sha512Core::kDigestSize));
}

// Into a freshly initialised context (the SHA-2 digest length is ours, whatever the state says).
bool ContextRestore(SHA_CTX& ctx, const unsigned char* in) {
  SHA_LONG h[5];
  if (!Sha1State::Restore(in, h, ctx.Nl, ctx.Nh, ctx.data, ctx.num)) {
    return false;
  }
  ctx.h0 = h[0];
  ctx.h1 = h[1];
  ctx.h2 = h[2];
  ctx.h3 = h[3];
  ctx.h4 = h[4];
  OPENSSL_cleanse(h, sizeof(h));
  return true;
}
bool ContextRestore(SHA256_CTX& ctx, const unsigned char* in) {
  return Sha256State::Restore(in, ctx.h, ctx.Nl, ctx.Nh, ctx.data, ctx.num);
}
bool ContextRestore(SHA512_CTX& ctx, const unsigned char* in) {
  return Sha512State::Restore(in, ctx.h, ctx.Nl, ctx.Nh, ctx.u.p, ctx.num);
}

}  // namespace

template <typename Ctx, size_t kDigest, size_t kBlock, size_t kState>
void ShaCore<Ctx, kDigest, kBlock, kState>::Init() {
  ContextInit(ctx_);
}

template <typename Ctx, size_t kDigest, size_t kBlock, size_t kState>
void ShaCore<Ctx, kDigest, kBlock, kState>::Update(const unsigned char* data, size_t len) {
  ContextUpdate(ctx_, data, len);
}

template <typename Ctx, size_t kDigest, size_t kBlock, size_t kState>
void ShaCore<Ctx, kDigest, kBlock, kState>::Final(unsigned char* out) {
  ContextFinal(ctx_, out);
  Wipe();
}

template <typename Ctx, size_t kDigest, size_t kBlock, size_t kState>
void ShaCore<Ctx, kDigest, kBlock, kState>::Save(unsigned char* out) const {
  ContextSave(ctx_, out);
}

template <typename Ctx, size_t kDigest, size_t kBlock, size_t kState>
bool ShaCore<Ctx, kDigest, kBlock, kState>::Restore(const unsigned char* in) {
  Ctx restored;
  ContextInit(restored);
  const bool taken = ContextRestore(restored, in);
  if (taken) {
    ctx_ = restored;
  }
  OPENSSL_cleanse(&restored, sizeof(restored));
  return taken;
}

template <typename Ctx, size_t kDigest, size_t kBlock, size_t kState>
void ShaCore<Ctx, kDigest, kBlock, kState>::Wipe() {
  OPENSSL_cleanse(&ctx_, sizeof(ctx_));
}

template class ShaCore<SHA_CTX, 20, 64, 96>;
template class ShaCore<SHA256_CTX, 32, 64, 112>;
template class ShaCore<SHA512_CTX, 64, 128, 216>;
