#include "nimbrageneric/crypto/tscrypto_secretseal.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_encoding.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_kdf.h"
#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/crypto/tscrypto_sealctx.h"

// The built-in constants, as upper-case hexadecimal build settings (nimbrageneric/
// CMakeLists.txt). They are part of the format of every secret sealed without caller entropy
// or materials: every program that reads such files must be built with the same values.
#ifndef NB_CRYPTO_CONST_ENTROPY_SEED
#error "NB_CRYPTO_CONST_ENTROPY_SEED (128 hexadecimal digits) must be set by the build"
#endif
#ifndef NB_CRYPTO_CONST_KEY_PART1
#error "NB_CRYPTO_CONST_KEY_PART1 (64 hexadecimal digits) must be set by the build"
#endif
#ifndef NB_CRYPTO_CONST_KEY_PART2
#error "NB_CRYPTO_CONST_KEY_PART2 (64 hexadecimal digits) must be set by the build"
#endif

namespace {

constexpr size_t kEntropySeedSize = 64;
constexpr size_t kKeyPartSize = 32;
constexpr size_t kConstEntropySize = 64;
constexpr size_t kKeyBufferSize = 64;
constexpr size_t kSha1Size = 20;
constexpr size_t kConstKeySize = 2 * kSha1Size;
constexpr uint32_t kMaterialSymId = TSCRYPTO_SYM_AES256;

constexpr bool IsHexText(const char* text, size_t chars) {
  for (size_t i = 0; i < chars; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[chars] == '\0';
}
static_assert(IsHexText(NB_CRYPTO_CONST_ENTROPY_SEED, 2 * kEntropySeedSize),
              "NB_CRYPTO_CONST_ENTROPY_SEED must be 128 hexadecimal digits");
static_assert(IsHexText(NB_CRYPTO_CONST_KEY_PART1, 2 * kKeyPartSize),
              "NB_CRYPTO_CONST_KEY_PART1 must be 64 hexadecimal digits");
static_assert(IsHexText(NB_CRYPTO_CONST_KEY_PART2, 2 * kKeyPartSize),
              "NB_CRYPTO_CONST_KEY_PART2 must be 64 hexadecimal digits");

void Message(size_t size, char* message, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Message(size_t size, char* message, const char* format, ...) {
  if (message == nullptr || size == 0) {
    return;
  }
  va_list args;
  va_start(args, format);
  tscrypto_vformat_message(message, size, format, args);
  va_end(args);
}

void WipeAndFree(unsigned char* data, size_t len) {
  if (data != nullptr) {
    OPENSSL_cleanse(data, len);
    free(data);
  }
}

// The digest of a built-in constant, its decoded bytes wiped afterwards.
int DigestOfConstant(const char* hex, size_t len, uint32_t hash_id, size_t out_size,
                     unsigned char* out) {
  unsigned char bytes[kEntropySeedSize];
  tscrypto_hex_decode(hex, bytes, len);
  size_t out_len = 0;
  int rc = tscrypto_hash(hash_id, len, bytes, out_size, &out_len, out);
  OPENSSL_cleanse(bytes, sizeof(bytes));
  return rc;
}

size_t SlotTextLength(const char* slot) { return strnlen(slot, kTscryptoMaterialSlotSize - 1); }

// The key buffer of the hexadecimal routines: the material's bytes, or the constant key.
// |length_diagnostic| is the first number of the too-long message (2 sealing, 1 unsealing).
int FillKeyBuffer(const char* slots, int slot_count, int length_diagnostic,
                  unsigned char key_buffer[kKeyBufferSize], size_t message_size, char* message) {
  if (slots != nullptr && slot_count > 0) {
    unsigned int material_len = 0;
    unsigned char* material = nullptr;
    int rc = tscrypto_derive_key_material(slots, slot_count, &material_len, &material, message_size,
                                          message);
    if (rc != 0) {
      return rc;
    }
    if (material_len > kKeyBufferSize) {
      WipeAndFree(material, material_len);
      Message(message_size, message, "Failed to generate key material, diagnostics: %d, %d",
              length_diagnostic, static_cast<int>(material_len));
      return -1;
    }
    if (material_len > 0) {
      std::memcpy(key_buffer, material, material_len);
    }
    WipeAndFree(material, material_len);
    return 0;
  }
  int rc = tscrypto_get_const_key(key_buffer, kKeyBufferSize);
  if (rc != 0) {
    Message(message_size, message, "Failed to get const key, diagnostics: %ld",
            static_cast<long>(rc));
  }
  return rc;
}

// The sealing context of the hexadecimal routines over the first k bytes of the key buffer.
int CreateMaterialContext(uint32_t sym_id, const char* slots, int slot_count, int length_diagnostic,
                          tscrypto_sealctx** out_ctx, size_t message_size, char* message) {
  uint32_t key_size = 0;
  int rc = tscrypto_symalg_get_key_size(sym_id, &key_size);
  if (rc != 0) {
    Message(message_size, message, "Failed get alg key size, diagnostics: %ld",
            static_cast<long>(rc));
    return rc;
  }
  unsigned char key_buffer[kKeyBufferSize] = {};
  rc = FillKeyBuffer(slots, slot_count, length_diagnostic, key_buffer, message_size, message);
  if (rc == 0) {
    rc = tscrypto_sealctx_create_from_bytes(sym_id, std::min<size_t>(key_size, kKeyBufferSize),
                                            key_buffer, TSCRYPTO_RNG_OPENSSL, TSCRYPTO_HASH_SHA1,
                                            out_ctx);
    if (rc != 0) {
      Message(message_size, message, "Failed to create handle from key material, diagnostics: %ld",
              static_cast<long>(rc));
    }
  }
  OPENSSL_cleanse(key_buffer, sizeof(key_buffer));
  return rc;
}

// The sealing context of the entropy routines: SHA-512 counter KDF over the entropy.
int CreateEntropyContext(uint32_t sym_id, const unsigned char* entropy, size_t entropy_len,
                         tscrypto_sealctx** out_ctx, size_t message_size, char* message) {
  uint32_t key_size = 0;
  int rc = tscrypto_symalg_get_key_size(sym_id, &key_size);
  if (rc != 0) {
    Message(message_size, message, "Failed get alg key size, diagnostics: %d", rc);
    return rc;
  }
  unsigned char* key = static_cast<unsigned char*>(calloc(key_size, 1));
  if (key == nullptr) {
    Message(message_size, message, "Failed to allocate memory for key material, diagnostics: %d",
            1);
    return -1;
  }
  rc = tscrypto_kdf_counter(TSCRYPTO_HASH_SHA2_512, entropy_len, entropy, key_size, key);
  if (rc != 0) {
    Message(message_size, message, "Failed to generate key material, diagnostics: %d", rc);
  } else {
    rc = tscrypto_sealctx_create_from_bytes(sym_id, key_size, key, TSCRYPTO_RNG_OPENSSL,
                                            TSCRYPTO_HASH_SHA2_512, out_ctx);
    if (rc != 0) {
      Message(message_size, message, "Failed to create handle from key material, diagnostics: %d",
              rc);
    }
  }
  WipeAndFree(key, key_size);
  return rc;
}

// Frees the context; its failure replaces a success.
int FreeContext(tscrypto_sealctx** ctx, int rc) {
  int free_rc = tscrypto_sealctx_free(ctx);
  return rc == 0 ? free_rc : rc;
}

// Runs |op| (a seal or unseal into a buffer of |room| bytes) and frees the context on every
// path. On success the caller owns the buffer; on failure it is wiped and freed and |failure|
// names the step in the message.
template <typename Op>
int RunIntoNewBuffer(tscrypto_sealctx** ctx, size_t room, const char* failure, Op op,
                     unsigned char** out, size_t* out_len, size_t message_size, char* message) {
  unsigned char* buffer = static_cast<unsigned char*>(malloc(room));
  if (buffer == nullptr) {
    Message(message_size, message, "Failed to allocate memory, diagnostics: %d", 2);
    return FreeContext(ctx, -2);
  }
  size_t len = 0;
  int rc = op(room, &len, buffer);
  if (rc != 0) {
    Message(message_size, message, "%s, diagnostics: %d", failure, rc);
    WipeAndFree(buffer, room);
    return FreeContext(ctx, rc);
  }
  rc = FreeContext(ctx, 0);
  if (rc != 0) {
    WipeAndFree(buffer, room);
    return rc;
  }
  *out = buffer;
  *out_len = len;
  return 0;
}

// The sealed size of |len| bytes and the room the seal writes into (never below the sealed
// size); 0, or the failure with the message written.
int SealedSizeAndRoom(tscrypto_sealctx* ctx, size_t len, size_t* sealed_size, size_t* room,
                      size_t message_size, char* message) {
  *sealed_size = 0;
  *room = 0;
  int rc = tscrypto_sealctx_get_sealed_size(ctx, len, sealed_size);
  if (rc == 0) {
    rc = tscrypto_sealctx_get_seal_buffer_size(ctx, len, room);
  }
  if (rc != 0) {
    Message(message_size, message, "Failed to get sealed size, diagnostics: %d", rc);
    return rc;
  }
  *room = std::max(*room, *sealed_size);
  return 0;
}

// The texts of the argument checks of an entropy routine.
struct EntropyArgumentTexts {
  const char* no_input;
  const char* no_entropy;
  const char* no_output;
};

// The common start of the entropy routines: the arguments are checked (|input_given| for the
// data), the outputs cleared and the context made. 0 with |*out_ctx| set, or the failure.
int BeginEntropyRoutine(bool input_given, uint32_t sym_id, const unsigned char* entropy,
                        size_t entropy_len, unsigned char** out, size_t* out_len,
                        const EntropyArgumentTexts& texts, tscrypto_sealctx** out_ctx,
                        size_t message_size, char* message) {
  if (!input_given) {
    Message(message_size, message, "%s", texts.no_input);
    return -1;
  }
  if (entropy == nullptr) {
    Message(message_size, message, "%s", texts.no_entropy);
    return -1;
  }
  if (out == nullptr || out_len == nullptr) {
    Message(message_size, message, "%s", texts.no_output);
    return -1;
  }
  *out = nullptr;
  *out_len = 0;
  return CreateEntropyContext(sym_id, entropy, entropy_len, out_ctx, message_size, message);
}

// Runs |routine| (one of the entropy routines) with the process's constant entropy.
template <typename Routine>
int WithConstEntropy(Routine routine, size_t message_size, char* message) {
  unsigned char* entropy = nullptr;
  size_t entropy_len = 0;
  int rc = tscrypto_get_const_entropy(&entropy, &entropy_len);
  if (rc != 0) {
    Message(message_size, message, "Failed to get const entropy, diagnostics: %d", rc);
    return rc;
  }
  rc = routine(entropy, entropy_len);
  WipeAndFree(entropy, entropy_len);
  return rc;
}

int UnsealHex(const char* text, size_t text_len, size_t out_size, uint32_t sym_id,
              const char* slots, int slot_count, unsigned char* out, size_t* out_len,
              size_t message_size, char* message) {
  if (text == nullptr || out == nullptr || out_len == nullptr) {
    Message(message_size, message, "Cipher text or output can't be NULL");
    return -1;
  }
  *out_len = 0;
  // The decoder does not validate, so the text is checked here: it must hold text_len
  // hexadecimal characters and nothing may be read beyond them.
  bool is_hex = strnlen(text, text_len) == text_len;
  for (size_t i = 0; is_hex && i < text_len; ++i) {
    is_hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  if (!is_hex) {
    Message(message_size, message, "Cipher text is not hexadecimal, diagnostics: %d", 1);
    return -1;
  }
  const size_t sealed_len = text_len / 2;
  unsigned char* sealed = static_cast<unsigned char*>(malloc(sealed_len == 0 ? 1 : sealed_len));
  if (sealed == nullptr) {
    Message(message_size, message, "Failed to allocate memory, diagnostics: %d", 1);
    return -2;
  }
  tscrypto_hex_decode(text, sealed, sealed_len);

  tscrypto_sealctx* ctx = nullptr;
  int rc = CreateMaterialContext(sym_id, slots, slot_count, 1, &ctx, message_size, message);
  if (rc == 0) {
    size_t max_size = 0;
    rc = tscrypto_sealctx_get_max_unsealed_size(ctx, sealed_len, &max_size);
    if (rc != 0) {
      Message(message_size, message, "Failed to get maximum unsealed size, diagnostics: %ld",
              static_cast<long>(rc));
    } else if (out_size < max_size) {
      Message(message_size, message, "Maximum unsealed size too large, diagnostics: %d", 1);
      rc = -1;
    } else {
      rc = tscrypto_sealctx_unseal(ctx, sealed_len, sealed, out_size, out_len, out);
      if (rc != 0) {
        Message(message_size, message, "Failed to unseal data, diagnostics: %ld",
                static_cast<long>(rc));
        // A failed unseal may leave decrypted bytes behind (always so for a wrong digest).
        OPENSSL_cleanse(out, out_size);
        *out_len = 0;
      }
    }
    rc = FreeContext(&ctx, rc);
  }
  WipeAndFree(sealed, sealed_len == 0 ? 1 : sealed_len);
  return rc;
}

}  // namespace

int tscrypto_get_const_entropy(unsigned char** out_buffer, size_t* out_len) {
  if (out_buffer == nullptr || out_len == nullptr) {
    return -1;
  }
  *out_buffer = nullptr;
  *out_len = 0;
  unsigned char* buffer = static_cast<unsigned char*>(calloc(kConstEntropySize, 1));
  if (buffer == nullptr) {
    return -2;
  }
  int rc = DigestOfConstant(NB_CRYPTO_CONST_ENTROPY_SEED, kEntropySeedSize, TSCRYPTO_HASH_SHA2_512,
                            kConstEntropySize, buffer);
  if (rc != 0) {
    WipeAndFree(buffer, kConstEntropySize);
    return rc;
  }
  *out_buffer = buffer;
  *out_len = kConstEntropySize;
  return 0;
}

int tscrypto_get_const_key(unsigned char* buffer, size_t size) {
  if (buffer == nullptr || size < kKeyBufferSize) {
    return -1;
  }
  std::memset(buffer, 0, size);
  if (DigestOfConstant(NB_CRYPTO_CONST_KEY_PART1, kKeyPartSize, TSCRYPTO_HASH_SHA1, kSha1Size,
                       buffer) != 0 ||
      DigestOfConstant(NB_CRYPTO_CONST_KEY_PART2, kKeyPartSize, TSCRYPTO_HASH_SHA1, kSha1Size,
                       buffer + kSha1Size) != 0) {
    OPENSSL_cleanse(buffer, size);
    return -1;
  }
  static_assert(kConstKeySize <= kKeyBufferSize, "the constant key fills the key buffer's start");
  return 0;
}

int tscrypto_derive_key_material(const char* slots, int slot_count, unsigned int* out_len,
                                 unsigned char** out_material, size_t message_size, char* message) {
  if (out_len == nullptr || out_material == nullptr) {
    Message(message_size, message, "Out key material or size can't be NULL");
    return -1;
  }
  *out_len = 0;
  *out_material = nullptr;
  if (slot_count <= 0 || slots == nullptr) {
    return 0;
  }
  size_t total = 0;
  for (int i = 0; i < slot_count; ++i) {
    total += SlotTextLength(slots + static_cast<size_t>(i) * kTscryptoMaterialSlotSize);
  }
  if (total == 0) {
    return 0;
  }
  unsigned char* joined = static_cast<unsigned char*>(malloc(total));
  if (joined == nullptr) {
    Message(message_size, message, "Cannot allocate memory for encryption key");
    return -1;
  }
  size_t at = 0;
  for (int i = 0; i < slot_count; ++i) {
    const char* slot = slots + static_cast<size_t>(i) * kTscryptoMaterialSlotSize;
    const size_t len = SlotTextLength(slot);
    std::memcpy(joined + at, slot, len);
    at += len;
  }

  uint32_t key_size = 0;
  uint32_t digest_size = 0;
  unsigned char* material = nullptr;
  size_t material_len = 0;
  int rc = tscrypto_symalg_get_key_size(kMaterialSymId, &key_size);
  if (rc != 0) {
    Message(message_size, message,
            "Failed to get key size for symmetric algorythm, diagnostics: %d,%d", rc,
            static_cast<int>(kMaterialSymId));
  } else if ((rc = tscrypto_hashalg_get_size(TSCRYPTO_HASH_SHA1, &digest_size)) != 0) {
    Message(message_size, message, "Failed to get key size for hash algorythm, diagnostics: %d,%d",
            rc, static_cast<int>(TSCRYPTO_HASH_SHA1));
  } else {
    material_len = std::max(key_size, digest_size);
    material = static_cast<unsigned char*>(calloc(material_len, 1));
    if (material == nullptr) {
      Message(message_size, message, "Failed to allocate memory for key material, diagnostics: %d",
              1);
      rc = -1;
    } else if ((rc = tscrypto_kdf_counter(TSCRYPTO_HASH_SHA1, total, joined, key_size, material)) !=
               0) {
      Message(message_size, message, "Failed to generate key material, diagnostics: %d", rc);
    }
  }
  WipeAndFree(joined, total);
  if (rc != 0) {
    WipeAndFree(material, material_len);
    return -1;
  }
  // The material is the key of the preferred algorithm; a longer digest adds only zeros.
  *out_material = material;
  *out_len = key_size;
  return 0;
}

int tscrypto_seal_with_entropy(const unsigned char* secret, size_t secret_len, uint32_t sym_id,
                               const unsigned char* entropy, size_t entropy_len,
                               unsigned char** out_sealed, size_t* out_sealed_len,
                               size_t message_size, char* message) {
  static constexpr EntropyArgumentTexts kTexts = {"Secret buffer can't be NULL",
                                                   "Entropy buffer can't be NULL",
                                                   "Out cipher buffer or size can't be NULL"};
  tscrypto_sealctx* ctx = nullptr;
  int rc = BeginEntropyRoutine(secret != nullptr, sym_id, entropy, entropy_len, out_sealed,
                               out_sealed_len, kTexts, &ctx, message_size, message);
  if (rc != 0) {
    return rc;
  }
  size_t sealed_size = 0;
  size_t room = 0;
  if ((rc = SealedSizeAndRoom(ctx, secret_len, &sealed_size, &room, message_size, message)) != 0) {
    return FreeContext(&ctx, rc);
  }
  return RunIntoNewBuffer(
      &ctx, room, "Failed to seal data",
      [&](size_t size, size_t* len, unsigned char* out) {
        return tscrypto_sealctx_seal(ctx, secret_len, secret, size, len, out);
      },
      out_sealed, out_sealed_len, message_size, message);
}

int tscrypto_unseal_with_entropy(const unsigned char* sealed, size_t sealed_len, uint32_t sym_id,
                                 const unsigned char* entropy, size_t entropy_len,
                                 unsigned char** out_secret, size_t* out_secret_len,
                                 size_t message_size, char* message) {
  static constexpr EntropyArgumentTexts kTexts = {"Cipher buffer buffer can't be NULL or zero",
                                                   "Entropy buffer buffer can't be NULL",
                                                   "Out secret buffer or size can't be NULL"};
  tscrypto_sealctx* ctx = nullptr;
  int rc = BeginEntropyRoutine(sealed != nullptr && sealed_len != 0, sym_id, entropy,
                               entropy_len, out_secret, out_secret_len, kTexts, &ctx,
                               message_size, message);
  if (rc != 0) {
    return rc;
  }
  size_t max_size = 0;
  rc = tscrypto_sealctx_get_max_unsealed_size(ctx, sealed_len, &max_size);
  if (rc != 0) {
    Message(message_size, message, "Failed to get maximum unsealed size, diagnostics: %d", rc);
    return FreeContext(&ctx, rc);
  }
  return RunIntoNewBuffer(
      &ctx, max_size, "Failed to unseal data",
      [&](size_t size, size_t* len, unsigned char* out) {
        return tscrypto_sealctx_unseal(ctx, sealed_len, sealed, size, len, out);
      },
      out_secret, out_secret_len, message_size, message);
}

int tscrypto_seal_with_const_entropy(const unsigned char* secret, size_t secret_len,
                                     uint32_t sym_id, unsigned char** out_sealed,
                                     size_t* out_sealed_len, size_t message_size, char* message) {
  return WithConstEntropy(
      [&](const unsigned char* entropy, size_t entropy_len) {
        return tscrypto_seal_with_entropy(secret, secret_len, sym_id, entropy, entropy_len,
                                          out_sealed, out_sealed_len, message_size, message);
      },
      message_size, message);
}

int tscrypto_unseal_with_const_entropy(const unsigned char* sealed, size_t sealed_len,
                                       uint32_t sym_id, unsigned char** out_secret,
                                       size_t* out_secret_len, size_t message_size, char* message) {
  return WithConstEntropy(
      [&](const unsigned char* entropy, size_t entropy_len) {
        return tscrypto_unseal_with_entropy(sealed, sealed_len, sym_id, entropy, entropy_len,
                                            out_secret, out_secret_len, message_size, message);
      },
      message_size, message);
}

int tscrypto_seal_hex_with_material(const unsigned char* data, size_t len, size_t text_size,
                                    uint32_t sym_id, const char* slots, int slot_count,
                                    char* out_text, size_t* out_text_len, size_t message_size,
                                    char* message) {
  if ((data == nullptr && len > 0) || out_text == nullptr || out_text_len == nullptr) {
    Message(message_size, message, "Data or output can't be NULL");
    return -1;
  }
  *out_text_len = 0;
  tscrypto_sealctx* ctx = nullptr;
  int rc = CreateMaterialContext(sym_id, slots, slot_count, 2, &ctx, message_size, message);
  if (rc != 0) {
    return rc;
  }
  size_t sealed_size = 0;
  size_t room = 0;
  if ((rc = SealedSizeAndRoom(ctx, len, &sealed_size, &room, message_size, message)) != 0) {
    return FreeContext(&ctx, rc);
  }
  if (text_size < 2 * sealed_size + 1) {
    Message(message_size, message, "Sealed size too large, diagnostics: %d", 1);
    return FreeContext(&ctx, -1);
  }
  unsigned char* sealed = static_cast<unsigned char*>(malloc(room));
  if (sealed == nullptr) {
    Message(message_size, message, "Failed to allocate memory, diagnostics: %d", 2);
    return FreeContext(&ctx, -2);
  }
  static const unsigned char kEmpty[1] = {0};
  size_t sealed_len = 0;
  rc = tscrypto_sealctx_seal(ctx, len, data != nullptr ? data : kEmpty, room, &sealed_len, sealed);
  if (rc != 0) {
    Message(message_size, message, "Failed to seal data, diagnostics: %ld", static_cast<long>(rc));
  } else if (2 * sealed_len + 1 > text_size) {
    Message(message_size, message, "Sealed size too large, diagnostics: %d", 1);
    rc = -1;
  } else {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < sealed_len; ++i) {
      out_text[2 * i] = kHex[sealed[i] >> 4];
      out_text[2 * i + 1] = kHex[sealed[i] & 0x0F];
    }
    out_text[2 * sealed_len] = '\0';
    *out_text_len = 2 * sealed_len + 1;
  }
  rc = FreeContext(&ctx, rc);
  WipeAndFree(sealed, room);
  return rc;
}

int tscrypto_unseal_hex_with_material(const char* text, size_t text_len, size_t out_size,
                                      uint32_t sym_id, const char* slots, int slot_count,
                                      unsigned char* out, size_t* out_len, size_t message_size,
                                      char* message) {
  return UnsealHex(text, text_len, out_size, sym_id, slots, slot_count, out, out_len, message_size,
                   message);
}

int tscrypto_unseal_hex_with_const_key(const char* text, size_t text_len, size_t out_size,
                                       uint32_t sym_id, unsigned char* out, size_t* out_len) {
  return UnsealHex(text, text_len, out_size, sym_id, nullptr, 0, out, out_len, 0, nullptr);
}
