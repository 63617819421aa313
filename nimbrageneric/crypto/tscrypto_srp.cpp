#include "nimbrageneric/crypto/tscrypto_srp.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <initializer_list>
#include <new>
#include <utility>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_kdf.h"
#include "crypto/tscrypto_symkey.h"

namespace {

// RFC 5054, Appendix A, the 2048-bit group.
constexpr unsigned char kModulus[kTscryptoSrpModulusSize] = {
    0xAC, 0x6B, 0xDB, 0x41, 0x32, 0x4A, 0x9A, 0x9B, 0xF1, 0x66, 0xDE, 0x5E, 0x13, 0x89, 0x58, 0x2F,
    0xAF, 0x72, 0xB6, 0x65, 0x19, 0x87, 0xEE, 0x07, 0xFC, 0x31, 0x92, 0x94, 0x3D, 0xB5, 0x60, 0x50,
    0xA3, 0x73, 0x29, 0xCB, 0xB4, 0xA0, 0x99, 0xED, 0x81, 0x93, 0xE0, 0x75, 0x77, 0x67, 0xA1, 0x3D,
    0xD5, 0x23, 0x12, 0xAB, 0x4B, 0x03, 0x31, 0x0D, 0xCD, 0x7F, 0x48, 0xA9, 0xDA, 0x04, 0xFD, 0x50,
    0xE8, 0x08, 0x39, 0x69, 0xED, 0xB7, 0x67, 0xB0, 0xCF, 0x60, 0x95, 0x17, 0x9A, 0x16, 0x3A, 0xB3,
    0x66, 0x1A, 0x05, 0xFB, 0xD5, 0xFA, 0xAA, 0xE8, 0x29, 0x18, 0xA9, 0x96, 0x2F, 0x0B, 0x93, 0xB8,
    0x55, 0xF9, 0x79, 0x93, 0xEC, 0x97, 0x5E, 0xEA, 0xA8, 0x0D, 0x74, 0x0A, 0xDB, 0xF4, 0xFF, 0x74,
    0x73, 0x59, 0xD0, 0x41, 0xD5, 0xC3, 0x3E, 0xA7, 0x1D, 0x28, 0x1E, 0x44, 0x6B, 0x14, 0x77, 0x3B,
    0xCA, 0x97, 0xB4, 0x3A, 0x23, 0xFB, 0x80, 0x16, 0x76, 0xBD, 0x20, 0x7A, 0x43, 0x6C, 0x64, 0x81,
    0xF1, 0xD2, 0xB9, 0x07, 0x87, 0x17, 0x46, 0x1A, 0x5B, 0x9D, 0x32, 0xE6, 0x88, 0xF8, 0x77, 0x48,
    0x54, 0x45, 0x23, 0xB5, 0x24, 0xB0, 0xD5, 0x7D, 0x5E, 0xA7, 0x7A, 0x27, 0x75, 0xD2, 0xEC, 0xFA,
    0x03, 0x2C, 0xFB, 0xDB, 0xF5, 0x2F, 0xB3, 0x78, 0x61, 0x60, 0x27, 0x90, 0x04, 0xE5, 0x7A, 0xE6,
    0xAF, 0x87, 0x4E, 0x73, 0x03, 0xCE, 0x53, 0x29, 0x9C, 0xCC, 0x04, 0x1C, 0x7B, 0xC3, 0x08, 0xD8,
    0x2A, 0x56, 0x98, 0xF3, 0xA8, 0xD0, 0xC3, 0x82, 0x71, 0xAE, 0x35, 0xF8, 0xE9, 0xDB, 0xFB, 0xB6,
    0x94, 0xB5, 0xC8, 0x03, 0xD8, 0x9F, 0x7A, 0xE4, 0x35, 0xDE, 0x23, 0x6D, 0x52, 0x5F, 0x54, 0x75,
    0x9B, 0x65, 0xE3, 0x72, 0xFC, 0xD6, 0x8E, 0xF2, 0x0F, 0xA7, 0x11, 0x1F, 0x9E, 0x4A, 0xFF, 0x73};
constexpr unsigned char kGenerator = 2;
constexpr unsigned long kMultiplier = 3;
constexpr size_t kSecretBytes = 256;

struct SrpGroup {
  BIGNUM* n = nullptr;
  BIGNUM* g = nullptr;
  int status = TSCRYPTO_E_SRP_GROUP;
};

// The groups whose moduli are known safe primes (tscrypto_srp_test proves it again): a modulus
// that is one of them byte for byte needs no primality test at run time, which would cost a
// process's first logon two 2048-bit tests (about a quarter of a second).
constexpr std::pair<const unsigned char*, size_t> kKnownGroups[] = {{kModulus, sizeof(kModulus)}};

// N must be a safe prime: N and (N - 1) / 2 both prime. `bytes` are N's big-endian bytes;
// `half` is scratch.
bool IsSafePrimeModulus(const BIGNUM* n, const unsigned char* bytes, size_t len, BIGNUM* half,
                        BN_CTX* ctx) {
  for (const auto& [known, known_len] : kKnownGroups) {
    if (len == known_len && std::equal(bytes, bytes + len, known)) {
      return true;
    }
  }
  return BN_check_prime(n, ctx, nullptr) == 1 && BN_rshift1(half, n) == 1 &&
         BN_check_prime(half, ctx, nullptr) == 1;
}

int SetUpGroup(SrpGroup& group) {
  if (OPENSSL_version_major() != 3) {
    return TSCRYPTO_E_OPENSSL_VERSION;
  }
  BnCtxPtr ctx(BN_CTX_new());
  BignumPtr n(BN_bin2bn(kModulus, sizeof(kModulus), nullptr));
  BignumPtr half(BN_new());
  BignumPtr g(BN_bin2bn(&kGenerator, 1, nullptr));
  if (!ctx || !n || !half || !g) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  if (!IsSafePrimeModulus(n.get(), kModulus, sizeof(kModulus), half.get(), ctx.get())) {
    return TSCRYPTO_E_SRP_NOT_SAFE_PRIME;
  }
  group.n = n.release();
  group.g = g.release();
  return TSCRYPTO_OK;
}

// Set up once per process and kept to the end.
const SrpGroup& Group() {
  static const SrpGroup group = [] {
    SrpGroup made;
    made.status = SetUpGroup(made);
    return made;
  }();
  return group;
}

}  // namespace

struct tscrypto_srp {
  tscrypto_rng* rng;
  uint32_t hash_id;
  BN_CTX* bn_ctx;
  BIGNUM* x;
  BIGNUM* v;
  BIGNUM* u;
  BIGNUM* a;
  unsigned char a_pub[kTscryptoSrpModulusSize];
  size_t a_pub_len;
  unsigned char b_pub[kTscryptoSrpModulusSize];
  size_t b_pub_len;
  unsigned char s[kTscryptoSrpModulusSize];
  size_t s_len;
  unsigned char m1[kTscryptoSrpMaxProofSize];
  size_t m1_len;
};

namespace {

// H(part1 | part2 | ...) into `out` (64 bytes).
int HashParts(uint32_t hash_id,
              std::initializer_list<std::pair<const unsigned char*, size_t>> parts,
              unsigned char* out, size_t* out_len) {
  tscrypto_hash_ctx* hash = nullptr;
  int rc = tscrypto_hash_init(hash_id, &hash);
  for (const auto& [data, len] : parts) {
    if (rc == TSCRYPTO_OK) {
      rc = tscrypto_hash_update(hash, len, data);
    }
  }
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_hash_final(&hash, kTscryptoSrpMaxProofSize, out_len, out);
  }
  tscrypto_hash_free(&hash);
  return rc;
}

// The minimal big-endian bytes of `value` into `out` (256 bytes).
size_t Minimal(const BIGNUM* value, unsigned char* out) {
  return static_cast<size_t>(BN_bn2bin(value, out));
}

int ComputeA(tscrypto_srp* srp) {
  const SrpGroup& group = Group();
  CleansedBytes random(kSecretBytes);
  int rc = tscrypto_rng_generate(srp->rng, random.size(), random.data());
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  BignumPtr a(BN_secure_new());
  BignumPtr a_pub(BN_new());
  if (!a || !a_pub ||
      BN_bin2bn(random.data(), static_cast<int>(random.size()), a.get()) == nullptr ||
      BN_add_word(a.get(), static_cast<BN_ULONG>(BN_num_bits(group.n))) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  BN_set_flags(a.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp(a_pub.get(), group.g, a.get(), group.n, srp->bn_ctx) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  srp->a = a.release();
  srp->a_pub_len = Minimal(a_pub.get(), srp->a_pub);
  return TSCRYPTO_OK;
}

}  // namespace

const unsigned char* tscrypto_srp_group_modulus() { return kModulus; }

int tscrypto_srp_create(tscrypto_rng* rng, uint32_t hash_id, tscrypto_srp** out_srp) {
  if (out_srp == nullptr || rng == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_srp = nullptr;
  if (Group().status != TSCRYPTO_OK) {
    return TSCRYPTO_E_SRP_GROUP;
  }
  uint32_t digest_size = 0;
  int rc = tscrypto_hashalg_get_size(hash_id, &digest_size);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  auto* srp = new (std::nothrow) tscrypto_srp{};
  if (srp == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  srp->rng = rng;
  srp->hash_id = hash_id;
  srp->bn_ctx = BN_CTX_secure_new();
  if (srp->bn_ctx == nullptr) {
    delete srp;
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  *out_srp = srp;
  return TSCRYPTO_OK;
}

int tscrypto_srp_set_password(tscrypto_srp* srp, size_t user_len, const unsigned char* user,
                              size_t password_len, const unsigned char* password, size_t salt_len,
                              const unsigned char* salt) {
  if (srp == nullptr || (user == nullptr && user_len != 0) ||
      (password == nullptr && password_len != 0) || (salt == nullptr && salt_len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (srp->x != nullptr || srp->v != nullptr) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  // The user name is not case-sensitive; the password is.
  CleansedBytes text(user_len + 1);
  for (size_t i = 0; i < user_len; ++i) {
    const unsigned char c = user[i];
    text.data()[i] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  }
  text.data()[user_len] = ':';
  unsigned char inner[kTscryptoSrpMaxProofSize];
  unsigned char outer[kTscryptoSrpMaxProofSize];
  size_t inner_len = 0;
  size_t outer_len = 0;
  int rc = HashParts(srp->hash_id, {{text.data(), text.size()}, {password, password_len}}, inner,
                     &inner_len);
  if (rc == TSCRYPTO_OK) {
    rc = HashParts(srp->hash_id, {{salt, salt_len}, {inner, inner_len}}, outer, &outer_len);
  }
  OPENSSL_cleanse(inner, sizeof(inner));
  if (rc != TSCRYPTO_OK) {
    OPENSSL_cleanse(outer, sizeof(outer));
    return rc;
  }
  BignumPtr x(BN_secure_new());
  BignumPtr v(BN_secure_new());
  const bool made = x && v && BN_bin2bn(outer, static_cast<int>(outer_len), x.get()) != nullptr;
  OPENSSL_cleanse(outer, sizeof(outer));
  if (!made) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp(v.get(), Group().g, x.get(), Group().n, srp->bn_ctx) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  srp->x = x.release();
  srp->v = v.release();
  return TSCRYPTO_OK;
}

int tscrypto_srp_get_public(tscrypto_srp* srp, size_t out_size, unsigned char* out) {
  if (srp == nullptr || (out == nullptr && out_size != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (srp->a != nullptr || srp->a_pub_len != 0 || srp->b_pub_len != 0) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  const int rc = ComputeA(srp);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (out_size < srp->a_pub_len) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  const size_t pad = out_size - srp->a_pub_len;
  std::fill(out, out + pad, 0);
  std::copy(srp->a_pub, srp->a_pub + srp->a_pub_len, out + pad);
  return TSCRYPTO_OK;
}

int tscrypto_srp_set_server_public(tscrypto_srp* srp, size_t len, const unsigned char* b_pub) {
  if (srp == nullptr || (b_pub == nullptr && len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (srp->a == nullptr || srp->a_pub_len == 0 || srp->v == nullptr || srp->b_pub_len != 0) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  if (len > kTscryptoSrpModulusSize) {
    return TSCRYPTO_E_LENGTH_RANGE;
  }
  const SrpGroup& group = Group();
  BignumPtr b(BN_bin2bn(b_pub, static_cast<int>(len), nullptr));
  if (!b) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  // B = 0 (mod N) would let anyone who knows nothing of the password predict S.
  if (BN_is_zero(b.get()) || BN_cmp(b.get(), group.n) >= 0) {
    return TSCRYPTO_E_SRP_SERVER_VALUE;
  }
  unsigned char b_min[kTscryptoSrpModulusSize];
  const size_t b_min_len = Minimal(b.get(), b_min);

  unsigned char digest[kTscryptoSrpMaxProofSize];
  size_t digest_len = 0;
  int rc = HashParts(srp->hash_id, {{srp->a_pub, srp->a_pub_len}, {b_min, b_min_len}}, digest,
                     &digest_len);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  BignumPtr u(BN_bin2bn(digest, static_cast<int>(digest_len), nullptr));
  OPENSSL_cleanse(digest, sizeof(digest));
  BignumPtr kv(BN_secure_new());
  BignumPtr base(BN_secure_new());
  BignumPtr e(BN_secure_new());
  BignumPtr premaster(BN_secure_new());
  BignumPtr k(BN_new());
  if (!u || !kv || !base || !e || !premaster || !k || BN_set_word(k.get(), kMultiplier) != 1 ||
      BN_mod_mul(kv.get(), k.get(), srp->v, group.n, srp->bn_ctx) != 1 ||
      BN_mod_sub(base.get(), b.get(), kv.get(), group.n, srp->bn_ctx) != 1 ||
      BN_mul(e.get(), u.get(), srp->x, srp->bn_ctx) != 1 || BN_add(e.get(), e.get(), srp->a) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  BN_set_flags(e.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp(premaster.get(), base.get(), e.get(), group.n, srp->bn_ctx) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  std::copy(b_min, b_min + b_min_len, srp->b_pub);
  srp->b_pub_len = b_min_len;
  srp->u = u.release();
  srp->s_len = Minimal(premaster.get(), srp->s);
  return TSCRYPTO_OK;
}

int tscrypto_srp_get_client_proof(tscrypto_srp* srp, size_t out_size, size_t* out_len,
                                  unsigned char* out) {
  if (srp == nullptr || out_len == nullptr || (out == nullptr && out_size != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (srp->a_pub_len == 0 || srp->b_pub_len == 0 || srp->s_len == 0) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  if (srp->m1_len == 0) {
    const int rc = HashParts(
        srp->hash_id,
        {{srp->a_pub, srp->a_pub_len}, {srp->b_pub, srp->b_pub_len}, {srp->s, srp->s_len}}, srp->m1,
        &srp->m1_len);
    if (rc != TSCRYPTO_OK) {
      srp->m1_len = 0;
      return rc;
    }
  }
  if (out_size < srp->m1_len) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  std::copy(srp->m1, srp->m1 + srp->m1_len, out);
  *out_len = srp->m1_len;
  return TSCRYPTO_OK;
}

int tscrypto_srp_get_server_proof(tscrypto_srp* srp, size_t out_size, size_t* out_len,
                                  unsigned char* out) {
  if (srp == nullptr || out_len == nullptr || (out == nullptr && out_size != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (srp->m1_len == 0 || srp->a_pub_len == 0 || srp->b_pub_len == 0 || srp->s_len == 0) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  unsigned char digest[kTscryptoSrpMaxProofSize];
  size_t digest_len = 0;
  const int rc = HashParts(
      srp->hash_id, {{srp->a_pub, srp->a_pub_len}, {srp->m1, srp->m1_len}, {srp->s, srp->s_len}},
      digest, &digest_len);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (out_size < digest_len) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  std::copy(digest, digest + digest_len, out);
  *out_len = digest_len;
  return TSCRYPTO_OK;
}

int tscrypto_srp_get_session_key(tscrypto_srp* srp, uint32_t sym_id, int kind, size_t out_size,
                                 unsigned char* out, size_t* out_len) {
  if (srp == nullptr || out_len == nullptr || (out == nullptr && out_size != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (srp->s_len == 0) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  if (out_size < srp->s_len) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  if (kind == TSCRYPTO_SRP_KEY_DERIVED) {
    uint32_t key_size = 0;
    int rc = tscrypto_symalg_get_key_size(sym_id, &key_size);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    *out_len = srp->s_len;
    return tscrypto_kdf_counter(srp->hash_id, srp->s_len, srp->s, key_size, out);
  }
  if (kind == TSCRYPTO_SRP_KEY_PREMASTER) {
    std::copy(srp->s, srp->s + srp->s_len, out);
    *out_len = srp->s_len;
  }
  return TSCRYPTO_OK;
}

int tscrypto_srp_free(tscrypto_srp** srp) {
  if (srp == nullptr || *srp == nullptr) {
    return TSCRYPTO_OK;
  }
  tscrypto_srp* state = *srp;
  BN_clear_free(state->x);
  BN_clear_free(state->v);
  BN_clear_free(state->u);
  BN_clear_free(state->a);
  BN_CTX_free(state->bn_ctx);
  OPENSSL_cleanse(state, sizeof(*state));
  delete state;
  *srp = nullptr;
  return TSCRYPTO_OK;
}
