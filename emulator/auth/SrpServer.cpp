#include "emulator/auth/SrpServer.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_kdf.h"
#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/crypto/tscrypto_srp.h"

namespace {

constexpr unsigned long kGenerator = 2;
constexpr unsigned long kMultiplier = 3;
constexpr size_t kSecretBytes = 256;

using Part = std::pair<const unsigned char*, size_t>;

int Hash(uint32_t hash_id, std::initializer_list<Part> parts, std::vector<unsigned char>& out) {
  tscrypto_hash_ctx* hash = nullptr;
  int rc = tscrypto_hash_init(hash_id, &hash);
  for (const Part& p : parts) {
    if (rc == TSCRYPTO_OK) {
      rc = tscrypto_hash_update(hash, p.second, p.first);
    }
  }
  out.assign(kTscryptoMaxDigestSize, 0);
  size_t len = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_hash_final(&hash, out.size(), &len, out.data());
  }
  tscrypto_hash_free(&hash);
  out.resize(rc == TSCRYPTO_OK ? len : 0);
  return rc;
}

std::vector<unsigned char> Bytes(const BIGNUM* n) {
  std::vector<unsigned char> out(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  return out;
}

const BIGNUM* Modulus() {
  static BIGNUM* n =
      BN_bin2bn(tscrypto_srp_group_modulus(), static_cast<int>(kTscryptoSrpModulusSize), nullptr);
  return n;
}

void Wipe(std::vector<unsigned char>& bytes) {
  if (!bytes.empty()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
}

}  // namespace

int SrpServer::MakeVerifierWithSalt(uint32_t hash_id, std::string_view user,
                                    std::string_view password,
                                    const std::vector<unsigned char>& salt,
                                    SrpVerifier* out_record) {
  if (out_record == nullptr || Modulus() == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  // x = H(salt | H(lower(user) ":" password)); the user name is compared without case.
  std::vector<unsigned char> text(user.begin(), user.end());
  for (unsigned char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<unsigned char>(c - 'A' + 'a');
    }
  }
  text.push_back(':');
  text.insert(text.end(), password.begin(), password.end());
  std::vector<unsigned char> inner, outer;
  int rc = Hash(hash_id, {{text.data(), text.size()}}, inner);
  Wipe(text);
  if (rc == TSCRYPTO_OK) {
    rc = Hash(hash_id, {{salt.data(), salt.size()}, {inner.data(), inner.size()}}, outer);
  }
  Wipe(inner);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  BnCtxPtr ctx(BN_CTX_new());
  BignumPtr x(BN_bin2bn(outer.data(), static_cast<int>(outer.size()), BN_secure_new()));
  Wipe(outer);
  BignumPtr g(BN_new());
  BignumPtr v(BN_new());
  if (!ctx || !x || !g || !v || BN_set_word(g.get(), kGenerator) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp(v.get(), g.get(), x.get(), Modulus(), ctx.get()) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  out_record->salt = salt;
  out_record->verifier = Bytes(v.get());
  return TSCRYPTO_OK;
}

int SrpServer::MakeVerifier(uint32_t hash_id, tscrypto_rng* rng, std::string_view user,
                            std::string_view password, size_t salt_len, SrpVerifier* out_record) {
  std::vector<unsigned char> salt(salt_len);
  const int rc = tscrypto_rng_generate(rng, salt.size(), salt.data());
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  return MakeVerifierWithSalt(hash_id, user, password, salt, out_record);
}

SrpServer::SrpServer(tscrypto_rng* rng, uint32_t hash_id)
    : rng_(rng), hash_id_(hash_id), ctx_(BN_CTX_secure_new()) {}

SrpServer::~SrpServer() { Wipe(s_); }

int SrpServer::Begin(const SrpVerifier& record) {
  if (b_ || !ctx_ || Modulus() == nullptr) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  CleansedBytes random(kSecretBytes);
  int rc = tscrypto_rng_generate(rng_, random.size(), random.data());
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  BignumPtr b(BN_bin2bn(random.data(), static_cast<int>(random.size()), BN_secure_new()));
  BignumPtr v(BN_bin2bn(record.verifier.data(), static_cast<int>(record.verifier.size()), nullptr));
  BignumPtr g(BN_new());
  BignumPtr k(BN_new());
  BignumPtr gb(BN_new());
  BignumPtr kv(BN_new());
  BignumPtr b_pub(BN_new());
  // The same size of secret as the client's: 256 random bytes plus the bits of N.
  if (!b || !v || !g || !k || !gb || !kv || !b_pub || BN_set_word(g.get(), kGenerator) != 1 ||
      BN_set_word(k.get(), kMultiplier) != 1 ||
      BN_add_word(b.get(), static_cast<BN_ULONG>(BN_num_bits(Modulus()))) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp(gb.get(), g.get(), b.get(), Modulus(), ctx_.get()) != 1 ||
      BN_mod_mul(kv.get(), k.get(), v.get(), Modulus(), ctx_.get()) != 1 ||
      BN_mod_add(b_pub.get(), kv.get(), gb.get(), Modulus(), ctx_.get()) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  b_ = std::move(b);
  v_ = std::move(v);
  b_pub_ = Bytes(b_pub.get());
  return TSCRYPTO_OK;
}

int SrpServer::GetPublic(size_t out_size, unsigned char* out) const {
  if (b_pub_.empty()) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  if (out == nullptr || out_size < b_pub_.size()) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  const size_t pad = out_size - b_pub_.size();
  std::fill(out, out + pad, 0);
  std::copy(b_pub_.begin(), b_pub_.end(), out + pad);
  return TSCRYPTO_OK;
}

int SrpServer::SetClientPublic(size_t len, const unsigned char* a_pub) {
  if (b_pub_.empty() || !a_pub_.empty()) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  if (len > kTscryptoSrpModulusSize) {
    return TSCRYPTO_E_LENGTH_RANGE;
  }
  if (a_pub == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  BignumPtr a(BN_bin2bn(a_pub, static_cast<int>(len), nullptr));
  BignumPtr a_mod(BN_new());
  if (!a || !a_mod || BN_nnmod(a_mod.get(), a.get(), Modulus(), ctx_.get()) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  // A = 0 (mod N) makes S = 0 whatever the password: the classic forged logon.
  if (BN_is_zero(a_mod.get())) {
    return TSCRYPTO_E_SRP_SERVER_VALUE;
  }
  const std::vector<unsigned char> a_min = Bytes(a.get());
  std::vector<unsigned char> u_bytes;
  int rc = Hash(hash_id_, {{a_min.data(), a_min.size()}, {b_pub_.data(), b_pub_.size()}}, u_bytes);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  BignumPtr u(BN_bin2bn(u_bytes.data(), static_cast<int>(u_bytes.size()), nullptr));
  BignumPtr vu(BN_secure_new());
  BignumPtr base(BN_secure_new());
  BignumPtr s(BN_secure_new());
  if (!u || !vu || !base || !s ||
      BN_mod_exp(vu.get(), v_.get(), u.get(), Modulus(), ctx_.get()) != 1 ||
      BN_mod_mul(base.get(), a_mod.get(), vu.get(), Modulus(), ctx_.get()) != 1 ||
      BN_mod_exp(s.get(), base.get(), b_.get(), Modulus(), ctx_.get()) != 1) {
    return TSCRYPTO_E_SRP_BIGNUM;
  }
  a_pub_ = a_min;
  s_ = Bytes(s.get());
  rc =
      Hash(hash_id_,
           {{a_pub_.data(), a_pub_.size()}, {b_pub_.data(), b_pub_.size()}, {s_.data(), s_.size()}},
           m1_);
  return rc;
}

int SrpServer::VerifyClientProof(size_t len, const unsigned char* proof) {
  if (m1_.empty()) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  if (proof == nullptr || len != m1_.size() || CRYPTO_memcmp(proof, m1_.data(), len) != 0) {
    return TSCRYPTO_E_INTEGRITY;
  }
  verified_ = true;
  return TSCRYPTO_OK;
}

int SrpServer::GetServerProof(size_t out_size, size_t* out_len, unsigned char* out) const {
  if (!verified_) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  std::vector<unsigned char> m2;
  const int rc =
      Hash(hash_id_,
           {{a_pub_.data(), a_pub_.size()}, {m1_.data(), m1_.size()}, {s_.data(), s_.size()}}, m2);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (out == nullptr || out_len == nullptr || out_size < m2.size()) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  std::copy(m2.begin(), m2.end(), out);
  *out_len = m2.size();
  return TSCRYPTO_OK;
}

int SrpServer::GetSessionKey(uint32_t sym_id, int kind, size_t out_size, unsigned char* out,
                             size_t* out_len) const {
  if (!verified_) {
    return TSCRYPTO_E_SRP_ORDER;
  }
  if (out == nullptr || out_len == nullptr || out_size < s_.size()) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  if (kind == TSCRYPTO_SRP_KEY_DERIVED) {
    uint32_t key_size = 0;
    const int rc = tscrypto_symalg_get_key_size(sym_id, &key_size);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    *out_len = s_.size();
    return tscrypto_kdf_counter(hash_id_, s_.size(), s_.data(), key_size, out);
  }
  if (kind == TSCRYPTO_SRP_KEY_PREMASTER) {
    std::copy(s_.begin(), s_.end(), out);
    *out_len = s_.size();
  }
  return TSCRYPTO_OK;
}
