#include "crypto/tscrypto_asymkey.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "crypto/TscryptoNoThrow.h"
#include "crypto/tscrypto_core.h"

namespace {

constexpr char kPemPrivateMarker[] = "-----BEGIN RSA PRIVATE KEY-----";
constexpr char kPemPublicMarker[] = "-----BEGIN RSA PUBLIC KEY-----";
static_assert(sizeof(kPemPrivateMarker) - 1 == 31, "the private marker has 31 characters");
static_assert(sizeof(kPemPublicMarker) - 1 == 30, "the public marker has 30 characters");

// OAEP with SHA-1 takes at most the modulus size minus 42 bytes.
constexpr uint32_t kOaepOverhead = 42;

// The block the pair test encrypts; any fixed bytes do.
constexpr unsigned char kTestBlock[10] = {'T', 's', 'P', 'a', 'i', 'r', 'T', 'e', 's', 't'};
constexpr size_t kTestCipherSize = 512;

const tscrypto_asymmetric_ops& Ops(const tscrypto_asymkey* key) { return key->alg->asymmetric; }

tscrypto_asymkey* NewKey(const tscrypto_alg_descriptor* alg, uint32_t is_private) {
  auto* key = new (std::nothrow) tscrypto_asymkey{};
  if (key != nullptr) {
    key->alg = alg;
    key->is_private = is_private;
    key->key_size = alg->asymmetric.key_size;
    key->max_data = alg->asymmetric.max_data_size;
  }
  return key;
}

bool StartsWith(size_t len, const unsigned char* data, const char* marker, size_t marker_len) {
  return len >= marker_len && std::memcmp(data, marker, marker_len) == 0;
}

// A PEM key of any size lands on the 1024-bit algorithm: take the limits from its modulus so
// that the size checks fit the key (and no 1024-bit buffer receives a larger result).
void SizeFromModulus(tscrypto_asymkey* key) {
  tscrypto_asym_components* components = nullptr;
  if (Ops(key).get_components == nullptr ||
      Ops(key).get_components(Ops(key).provider_context, key->key, &components) != 0 ||
      components == nullptr) {
    return;
  }
  if (components->n.len > kOaepOverhead) {
    key->key_size = components->n.len;
    key->max_data = components->n.len - kOaepOverhead;
  }
  Ops(key).free_components(Ops(key).provider_context, &components);
}

}  // namespace

int tscrypto_asymalg_get_max_data(uint32_t alg_id, uint32_t* out_size) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_asymmetric_alg(alg_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = alg->asymmetric.max_data_size;
  return TSCRYPTO_OK;
}

int tscrypto_asymalg_get_key_size(uint32_t alg_id, uint32_t* out_size) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_asymmetric_alg(alg_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = alg->asymmetric.key_size;
  return TSCRYPTO_OK;
}

int tscrypto_asymkey_get_size(const tscrypto_asymkey* key, uint32_t* out_size) {
  if (key == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = key->key_size;
  return TSCRYPTO_OK;
}

void tscrypto_keygen_progress(int stage, int /*n*/, void* /*arg*/) {
  char c = '*';
  switch (stage) {
    case 0:
      c = '.';
      break;
    case 1:
      c = '+';
      break;
    case 3:
      c = '\n';
      break;
    default:
      break;
  }
  std::fputc(c, stdout);
  std::fflush(stdout);
}

int tscrypto_asymkey_generate(uint32_t alg_id, uint32_t rng_alg_id,
                              tscrypto_keygen_callback callback, void* callback_arg,
                              tscrypto_asymkey** out_key) {
  if (out_key == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (tscrypto_find_rng_alg(rng_alg_id) == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  const tscrypto_alg_descriptor* alg = tscrypto_find_asymmetric_alg(alg_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  tscrypto_asymkey* key = NewKey(alg, 1);
  if (key == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  int rc =
      Ops(key).generate(Ops(key).provider_context, rng_alg_id, callback, callback_arg, &key->key);
  if (rc != TSCRYPTO_OK) {
    delete key;
    return rc;
  }
  *out_key = key;
  return TSCRYPTO_OK;
}

int tscrypto_asymkey_get_public(const tscrypto_asymkey* key, tscrypto_asymkey** out_key) {
  if (key == nullptr || out_key == nullptr || key->is_private == 0) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  tscrypto_asymkey* pub = NewKey(key->alg, 0);
  if (pub == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  pub->key_size = key->key_size;
  pub->max_data = key->max_data;
  int rc = Ops(key).get_public(Ops(key).provider_context, key->key, &pub->key);
  if (rc != TSCRYPTO_OK) {
    delete pub;
    return rc;
  }
  *out_key = pub;
  return TSCRYPTO_OK;
}

namespace {

enum class PairTest { kMatch, kNoMatch, kNotOffered };

PairTest RunPairTest(const tscrypto_asymkey* private_key, const tscrypto_asymkey* public_key) {
  std::vector<unsigned char> cipher(std::max<size_t>(kTestCipherSize, public_key->key_size));
  size_t cipher_len = 0;
  int rc = tscrypto_asym_public_encrypt(public_key, TSCRYPTO_PAD_OAEP, sizeof(kTestBlock),
                                        kTestBlock, cipher.size(), &cipher_len, cipher.data());
  if (rc == TSCRYPTO_E_ASYM_NOT_OFFERED) {
    return PairTest::kNotOffered;
  }
  if (rc != TSCRYPTO_OK) {
    return PairTest::kNoMatch;
  }
  unsigned char plain[sizeof(kTestBlock)] = {};
  size_t plain_len = 0;
  if (tscrypto_asym_private_decrypt(private_key, TSCRYPTO_PAD_OAEP, cipher_len, cipher.data(),
                                    sizeof(plain), &plain_len, plain) != TSCRYPTO_OK) {
    return PairTest::kNoMatch;
  }
  return plain_len == sizeof(kTestBlock) && std::memcmp(plain, kTestBlock, plain_len) == 0
             ? PairTest::kMatch
             : PairTest::kNoMatch;
}

}  // namespace

bool tscrypto_asymkey_test_pair(const tscrypto_asymkey* private_key,
                                const tscrypto_asymkey* public_key) {
  if (private_key == nullptr || public_key == nullptr) {
    return false;
  }
  try {
    return RunPairTest(private_key, public_key) == PairTest::kMatch;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int tscrypto_asymkey_check_pair(const tscrypto_asymkey* private_key,
                                const tscrypto_asymkey* public_key, int* out_match) {
  return tscrypto_no_throw([&]() -> int {
    if (private_key == nullptr || public_key == nullptr || out_match == nullptr) {
      return TSCRYPTO_E_BAD_ARGUMENT;
    }
    *out_match = 0;
    int match = 0;
    int rc = Ops(private_key)
                 .check_pair(Ops(private_key).provider_context, private_key->key, public_key->key,
                             &match);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    if (match != 0) {
      // A signature algorithm cannot run the test encryption; its provider's check stands alone.
      PairTest test = RunPairTest(private_key, public_key);
      *out_match = test == PairTest::kNoMatch ? 0 : 1;
    }
    return TSCRYPTO_OK;
  });
}

int tscrypto_asymkey_free(tscrypto_asymkey** key) {
  if (key == nullptr || *key == nullptr) {
    return TSCRYPTO_OK;
  }
  if ((*key)->key != nullptr) {
    Ops(*key).free_key(Ops(*key).provider_context, &(*key)->key);
  }
  delete *key;
  *key = nullptr;
  return TSCRYPTO_OK;
}

int tscrypto_asymkey_is_private(const tscrypto_asymkey* key, uint32_t* out_is_private) {
  if (key == nullptr || out_is_private == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_is_private = key->is_private;
  return TSCRYPTO_OK;
}

int tscrypto_asymkey_export_size(const tscrypto_asymkey* key, uint32_t* out_size) {
  if (key == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  uint32_t blob_size = 0;
  int rc = Ops(key).export_size(Ops(key).provider_context, key->key, key->is_private, &blob_size);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  *out_size = blob_size + 4;
  return TSCRYPTO_OK;
}

int tscrypto_asymkey_export(const tscrypto_asymkey* key, size_t size, unsigned char* out) {
  if (out == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  uint32_t export_size = 0;
  int rc = tscrypto_asymkey_export_size(key, &export_size);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (size < export_size) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  std::memset(out, 0, size);
  const uint32_t id = key->alg->alg_id;
  out[0] = static_cast<unsigned char>(id >> 24);
  out[1] = static_cast<unsigned char>(id >> 16);
  out[2] = static_cast<unsigned char>(id >> 8);
  out[3] = static_cast<unsigned char>(id);
  return Ops(key).export_key(Ops(key).provider_context, key->key, key->is_private, out + 4);
}

int tscrypto_asymkey_import(size_t len, const unsigned char* data, tscrypto_asymkey** out_key) {
  if (out_key == nullptr || (data == nullptr && len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const bool pem = StartsWith(len, data, kPemPrivateMarker, sizeof(kPemPrivateMarker) - 1) ||
                   StartsWith(len, data, kPemPublicMarker, sizeof(kPemPublicMarker) - 1);
  uint32_t alg_id = TSCRYPTO_ASYM_RSA1024_TS160;
  const unsigned char* body = data;
  size_t body_len = len;
  if (!pem) {
    if (len < 4) {
      return TSCRYPTO_E_BAD_KEY_DATA;
    }
    alg_id = (static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
             (static_cast<uint32_t>(data[2]) << 8) | static_cast<uint32_t>(data[3]);
    body = data + 4;
    body_len = len - 4;
  }
  const tscrypto_alg_descriptor* alg = tscrypto_find_asymmetric_alg(alg_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  tscrypto_asymkey* key = NewKey(alg, 0);
  if (key == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  int rc =
      Ops(key).import_key(Ops(key).provider_context, body_len, body, &key->key, &key->is_private);
  if (rc != TSCRYPTO_OK) {
    delete key;
    return rc;
  }
  if (pem) {
    SizeFromModulus(key);
  }
  *out_key = key;
  return TSCRYPTO_OK;
}

namespace {

// One of the four encrypt and decrypt operations of the key's provider.
using AsymOp = decltype(&tscrypto_asymmetric_ops::private_encrypt);

int Encrypt(AsymOp op, const tscrypto_asymkey* key, int padding, size_t in_len,
            const unsigned char* in, size_t out_size, size_t* out_len, unsigned char* out) {
  if (key == nullptr || out_len == nullptr || out == nullptr || (in == nullptr && in_len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (in_len > key->max_data || out_size < key->key_size) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return (Ops(key).*op)(Ops(key).provider_context, key->key, padding, in_len, in, out_size, out_len,
                        out);
}

int Decrypt(AsymOp op, const tscrypto_asymkey* key, int padding, size_t in_len,
            const unsigned char* in, size_t out_size, size_t* out_len, unsigned char* out) {
  if (key == nullptr || out_len == nullptr || out == nullptr || in == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (in_len != key->key_size) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return (Ops(key).*op)(Ops(key).provider_context, key->key, padding, in_len, in, out_size, out_len,
                        out);
}

}  // namespace

int tscrypto_asym_private_encrypt(const tscrypto_asymkey* key, int padding, size_t in_len,
                                  const unsigned char* in, size_t out_size, size_t* out_len,
                                  unsigned char* out) {
  return Encrypt(&tscrypto_asymmetric_ops::private_encrypt, key, padding, in_len, in, out_size,
                 out_len, out);
}

int tscrypto_asym_public_encrypt(const tscrypto_asymkey* key, int padding, size_t in_len,
                                 const unsigned char* in, size_t out_size, size_t* out_len,
                                 unsigned char* out) {
  return Encrypt(&tscrypto_asymmetric_ops::public_encrypt, key, padding, in_len, in, out_size,
                 out_len, out);
}

int tscrypto_asym_private_decrypt(const tscrypto_asymkey* key, int padding, size_t in_len,
                                  const unsigned char* in, size_t out_size, size_t* out_len,
                                  unsigned char* out) {
  return Decrypt(&tscrypto_asymmetric_ops::private_decrypt, key, padding, in_len, in, out_size,
                 out_len, out);
}

int tscrypto_asym_public_decrypt(const tscrypto_asymkey* key, int padding, size_t in_len,
                                 const unsigned char* in, size_t out_size, size_t* out_len,
                                 unsigned char* out) {
  return Decrypt(&tscrypto_asymmetric_ops::public_decrypt, key, padding, in_len, in, out_size,
                 out_len, out);
}

int tscrypto_asymkey_from_components(uint32_t alg_id, const tscrypto_asym_components* components,
                                     tscrypto_asymkey** out_key) {
  if (components == nullptr || out_key == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_alg_descriptor* alg = tscrypto_find_asymmetric_alg(alg_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  tscrypto_asymkey* key = NewKey(alg, 0);
  if (key == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  int rc = Ops(key).from_components(Ops(key).provider_context, components, &key->key);
  if (rc != TSCRYPTO_OK) {
    delete key;
    return rc;
  }
  *out_key = key;
  return TSCRYPTO_OK;
}

int tscrypto_asymkey_get_components(const tscrypto_asymkey* key,
                                    tscrypto_asym_components** out_components) {
  if (key == nullptr || out_components == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return Ops(key).get_components(Ops(key).provider_context, key->key, out_components);
}

int tscrypto_asym_components_free(uint32_t alg_id, tscrypto_asym_components** components) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_asymmetric_alg(alg_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (components == nullptr || *components == nullptr) {
    return TSCRYPTO_OK;
  }
  return alg->asymmetric.free_components(alg->asymmetric.provider_context, components);
}
