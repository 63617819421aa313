#include "nimbrageneric/crypto/EncryptThenMacSymSeal.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <new>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_kdf.h"
#include "nimbrageneric/crypto/SequenceNumberHandlerPermissive.h"
#include "nimbrageneric/crypto/SymCipherException.h"
#include "nimbrageneric/crypto/SymSealException.h"

namespace {

void PutBigEndian64(int64_t value, unsigned char* out) {
  const auto v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  }
}

int64_t GetBigEndian64(const unsigned char* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    v = v << 8 | in[i];
  }
  return static_cast<int64_t>(v);
}

void Wipe(std::vector<unsigned char>& bytes) {
  if (!bytes.empty()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
}

}  // namespace

EncryptThenMacSymSeal::EncryptThenMacSymSeal(uint32_t sym_id, uint32_t key_len,
                                             const unsigned char* key, tscrypto_rng* rng, int role)
    : rng_(rng), role_(role), sym_id_(sym_id) {
  // The vault's side checks the numbers of what this system sends; this system's side takes
  // the vault's numbering as it comes, since a vault may number its replies in ways the strict
  // window would refuse.
  if (role == 1) {
    handler_ = new SequenceNumberHandlerPermissive();
  } else {
    handler_ = new SequenceNumberHandler();
  }
  try {
    const int rc = tscrypto_symalg_get_block_size(sym_id, &block_size_);
    if (rc != TSCRYPTO_OK) {
      throw SymSealException(rc);
    }
    Keying(key_len, key);
  } catch (...) {
    FreeContexts();
    WipeMacKeys();
    cipher_.ReleaseKey();
    delete handler_;
    throw;
  }
}

EncryptThenMacSymSeal::EncryptThenMacSymSeal(const EncryptThenMacSymSeal& other, int& out_status)
    : ISymmetricSeal(),
      handler_(nullptr),
      last_sent_(other.last_sent_),
      last_delivered_(other.last_delivered_),
      verify_key_(other.verify_key_),
      sign_key_(other.sign_key_),
      rng_(other.rng_),
      block_size_(other.block_size_),
      role_(other.role_),
      sym_id_(other.sym_id_) {
  out_status = TSCRYPTO_OK;
  try {
    cipher_ = other.cipher_;
    if (cipher_.HasKey()) {
      MakeContexts();
    }
  } catch (const SymCipherException& e) {
    out_status = e.Error();
    return;
  } catch (const SymSealException& e) {
    out_status = e.Error();
    return;
  }
  handler_ = other.handler_;
  handler_->AddRef();
}

EncryptThenMacSymSeal::~EncryptThenMacSymSeal() {
  FreeContexts();
  WipeMacKeys();
  if (handler_ != nullptr && handler_->Release() == 0) {
    delete handler_;
  }
  cipher_.ReleaseKey();
}

void EncryptThenMacSymSeal::WipeMacKeys() {
  Wipe(verify_key_);
  Wipe(sign_key_);
}

void EncryptThenMacSymSeal::MakeContexts() {
  FreeContexts();
  int rc = tscrypto_mac_init(TSCRYPTO_MAC_HMAC_SHA2_512, &sign_mac_, sign_key_.data(),
                             sign_key_.size());
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_mac_init(TSCRYPTO_MAC_HMAC_SHA2_512, &verify_mac_, verify_key_.data(),
                           verify_key_.size());
  }
  if (rc != TSCRYPTO_OK) {
    FreeContexts();
    throw SymSealException(rc);
  }
  // The contexts are keyed here; each message restarts them with its own IV.
  try {
    cipher_.InitEncrypt(std::vector<unsigned char>(block_size_, 0), encrypt_);
    cipher_.InitDecrypt(decrypt_);
  } catch (const SymCipherException& e) {
    FreeContexts();
    throw SymSealException(e.Error());
  }
}

void EncryptThenMacSymSeal::FreeContexts() {
  SymCipher::FreeContext(encrypt_);
  SymCipher::FreeContext(decrypt_);
  tscrypto_mac_free(&sign_mac_);
  tscrypto_mac_free(&verify_mac_);
}

int EncryptThenMacSymSeal::MacOf(tscrypto_mac_ctx* keyed, const unsigned char* data,
                                 uint32_t len, unsigned char* out) {
  // The keyed state is restarted before each message, so a message that failed half-way leaves
  // nothing behind; a provider that cannot restart one gives a copy a message (three times the
  // cost).
  tscrypto_mac_ctx* copy = nullptr;
  tscrypto_mac_ctx* mac = keyed;
  int rc = tscrypto_mac_restart(keyed);
  if (rc == TSCRYPTO_E_NOT_SUPPORTED) {
    rc = tscrypto_mac_copy(keyed, &copy);
    mac = copy;
  }
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_mac_update(mac, len, data);
  }
  size_t mac_len = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_mac_final_keep(mac, kMacSize, &mac_len, out);
  }
  tscrypto_mac_free(&copy);
  if (rc == TSCRYPTO_OK && mac_len != kMacSize) {
    rc = TSCRYPTO_E_FAILURE;
  }
  return rc;
}

void EncryptThenMacSymSeal::Keying(uint32_t key_len, const unsigned char* key) {
  if (key == nullptr || std::all_of(key, key + key_len, [](unsigned char c) { return c == 0; })) {
    throw SymSealException(TSCRYPTO_E_WEAK_KEY);
  }
  uint32_t ks = 0;
  int rc = tscrypto_symalg_get_key_size(sym_id_, &ks);
  if (rc != TSCRYPTO_OK) {
    throw SymSealException(rc);
  }
  if (key_len < ks) {
    throw SymSealException(TSCRYPTO_E_BUFFER_TOO_SMALL);
  }
  CleansedBytes derived(ks + 2 * kMacKeySize);
  rc = tscrypto_kdf_counter(TSCRYPTO_HASH_SHA2_512, key_len, key, derived.size(), derived.data());
  if (rc != TSCRYPTO_OK) {
    throw SymSealException(rc);
  }
  std::vector<unsigned char> cipher_key(derived.data(), derived.data() + ks);
  try {
    cipher_.SetKey(sym_id_, cipher_key);
  } catch (const SymCipherException& e) {
    Wipe(cipher_key);
    throw SymSealException(e.Error());
  }
  Wipe(cipher_key);
  const unsigned char* first = derived.data() + ks;
  const unsigned char* second = first + kMacKeySize;
  WipeMacKeys();
  if (role_ == 1) {
    verify_key_.assign(first, first + kMacKeySize);
    sign_key_.assign(second, second + kMacKeySize);
  } else {
    sign_key_.assign(first, first + kMacKeySize);
    verify_key_.assign(second, second + kMacKeySize);
  }
  MakeContexts();
}

uint64_t EncryptThenMacSymSeal::GetSealedSize(uint64_t plain_len) {
  const uint64_t bs = block_size_;
  return bs + ((plain_len + kHeaderSize) / bs + 1) * bs + kMacSize;
}

uint64_t EncryptThenMacSymSeal::GetMaxUnsealedSize(uint64_t sealed_len) {
  const uint64_t overhead = static_cast<uint64_t>(block_size_) + kHeaderSize + kMacSize;
  return sealed_len < overhead ? 0 : sealed_len - overhead;
}

int EncryptThenMacSymSeal::SealInto(uint32_t plain_len, const unsigned char* plain,
                                    uint64_t sealed_size, unsigned char* out) {
  if (encrypt_ == nullptr || sign_mac_ == nullptr || (plain == nullptr && plain_len)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  // The IV comes first so that a failing generator uses up no sequence number.
  unsigned char iv[kTscryptoMaxBlockSize];
  int rc = tscrypto_rng_generate(rng_, block_size_, iv);
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_cipher_restart(encrypt_, iv);
  }
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  const int64_t number = handler_->GetNextSequenceNumber();
  unsigned char header[kHeaderSize];
  PutBigEndian64(number, header);
  PutBigEndian64(last_sent_, header + 8);
  last_sent_ = number;

  const auto room = static_cast<uint32_t>(sealed_size - kMacSize);
  size_t first = 0;
  size_t second = 0;
  rc = tscrypto_cipher_encrypt_update(encrypt_, 0, kHeaderSize, header, room, &first, out);
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_cipher_encrypt_update(encrypt_, 1, plain_len, plain, room - first, &second,
                                        out + first);
  }
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (first + second != room) {
    return TSCRYPTO_E_FAILURE;
  }
  return MacOf(sign_mac_, out, room, out + room);
}

int EncryptThenMacSymSeal::Seal(uint32_t plain_len, const unsigned char* plain, uint32_t out_size,
                                uint32_t* out_len, unsigned char* out) {
  if (out_len == nullptr || out == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const uint64_t size = GetSealedSize(plain_len);
  if (out_size < size) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  const int rc = SealInto(plain_len, plain, size, out);
  if (rc == TSCRYPTO_OK) {
    *out_len = static_cast<uint32_t>(size);
  }
  return rc;
}

int EncryptThenMacSymSeal::Unseal(uint32_t sealed_len, const unsigned char* sealed,
                                  uint32_t out_size, uint32_t* out_len, unsigned char* out) {
  if (sealed_len < block_size_ + kHeaderSize + kMacSize) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  if (sealed == nullptr || out_len == nullptr || decrypt_ == nullptr || verify_mac_ == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const uint32_t body = sealed_len - kMacSize;
  unsigned char mac[kMacSize];
  int rc = MacOf(verify_mac_, sealed, body, mac);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (CRYPTO_memcmp(mac, sealed + body, kMacSize) != 0) {
    return TSCRYPTO_E_INTEGRITY;
  }
  rc = tscrypto_cipher_restart(decrypt_, nullptr);
  unsigned char header[kHeaderSize];
  size_t header_len = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_cipher_decrypt_update(decrypt_, 0, block_size_ + kHeaderSize, sealed,
                                        sizeof(header), &header_len, header);
  }
  if (rc == TSCRYPTO_OK && header_len != kHeaderSize) {
    rc = TSCRYPTO_E_FAILURE;
  }
  if (rc == TSCRYPTO_OK) {
    rc = handler_->AcceptSequenceNumber(GetBigEndian64(header), GetBigEndian64(header + 8));
  }
  OPENSSL_cleanse(header, sizeof(header));
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  const uint32_t start = block_size_ + kHeaderSize;
  size_t written = 0;
  rc = tscrypto_cipher_decrypt_update(decrypt_, 1, body - start, sealed + start, out_size,
                                      &written, out);
  if (rc == TSCRYPTO_OK) {
    *out_len = static_cast<uint32_t>(written);
  }
  return rc;
}

ISymmetricSeal* EncryptThenMacSymSeal::Clone(int& out_status) {
  auto* copy = new (std::nothrow) EncryptThenMacSymSeal(*this, out_status);
  if (copy == nullptr) {
    out_status = TSCRYPTO_E_NO_MEMORY;
    return nullptr;
  }
  if (out_status != TSCRYPTO_OK) {
    delete copy;
    return nullptr;
  }
  return copy;
}

bool EncryptThenMacSymSeal::TakeStateOf(const ISymmetricSeal& other) {
  const auto* same = dynamic_cast<const EncryptThenMacSymSeal*>(&other);
  if (same == nullptr || same == this) {
    return false;
  }
  // One handler means one lineage; equal MAC keys mean one key input (both come from it
  // through the KDF, as the cipher key does).
  if (same->handler_ != handler_ || handler_ == nullptr || same->role_ != role_ ||
      same->sym_id_ != sym_id_ || same->block_size_ != block_size_ ||
      !cipher_.HasKey() || !same->cipher_.HasKey() || encrypt_ == nullptr ||
      same->sign_key_.size() != sign_key_.size() ||
      same->verify_key_.size() != verify_key_.size() || sign_key_.empty() ||
      CRYPTO_memcmp(same->sign_key_.data(), sign_key_.data(), sign_key_.size()) != 0 ||
      CRYPTO_memcmp(same->verify_key_.data(), verify_key_.data(), verify_key_.size()) != 0) {
    return false;
  }
  last_sent_ = same->last_sent_;
  last_delivered_ = same->last_delivered_;
  rng_ = same->rng_;
  return true;
}

int EncryptThenMacSymSeal::GetKey(tscrypto_symkey** out_key) { return cipher_.GetKey(out_key); }

void EncryptThenMacSymSeal::ReleaseKey() {
  FreeContexts();
  WipeMacKeys();
  cipher_.ReleaseKey();
}

int EncryptThenMacSymSeal::Rekey(const unsigned char* key, uint32_t key_len) {
  ReleaseKey();
  try {
    Keying(key_len, key);
  } catch (const SymSealException& e) {
    return e.Error();
  }
  return TSCRYPTO_OK;
}
