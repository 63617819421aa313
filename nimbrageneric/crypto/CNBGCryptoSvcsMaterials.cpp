// CNBGCryptoSvcs: key materials and the encryption of stored secrets under derived keys.
#include <openssl/crypto.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_encoding.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_kdf.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcsInternal.h"
#include "nimbrageneric/crypto/tscrypto_secretseal.h"
#include "platform/nbos_system.h"

namespace {

static_assert(kNBGMaterialTextSize == static_cast<int>(kTscryptoMaterialSlotSize),
              "the facade's material texts are the library's slots");

// The library writes its reasons into a buffer of this size.
constexpr size_t kReasonSize = 257;
// Room for the values read from the machine, as the callers size them.
constexpr int kMachineValueCapacity = 2049;
constexpr size_t kMaxMaterialText = kNBGMaterialTextSize - 1;

// The materials in the order in which they are always built (not the order of the bits).
constexpr int kMaterialOrder[] = {kNBGVerifyClientApp, kNBGVerifyExePath, kNBGVerifyIpAddress,
                                  kNBGVerifyHostName,  kNBGVerifyOsUser,  kNBGVerifyAdditionalInfo};
constexpr int kMaterialKinds = sizeof(kMaterialOrder) / sizeof(kMaterialOrder[0]);

void LowerCase(char* text) {
  for (; *text != '\0'; ++text) {
    *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
  }
}

void WipeAndFree(void* data, size_t len) {
  if (data != nullptr) {
    OPENSSL_cleanse(data, len);
    free(data);
  }
}

// The first given record of |type| with a text, or null.
const char* GivenText(const SNBGKeyMaterial* given, int given_count, int type) {
  for (int i = 0; given != nullptr && i < given_count; ++i) {
    if (given[i].type == type) {
      return given[i].text[0] != '\0' ? given[i].text : nullptr;
    }
  }
  return nullptr;
}

// Copies a given text into a record's text: false when it does not fit.
bool CopyText(char* out, const char* text) {
  const size_t len = strnlen(text, kMaxMaterialText + 1);
  if (len > kMaxMaterialText) {
    return false;
  }
  std::memcpy(out, text, len);
  out[len] = '\0';
  return true;
}

// Fills |record| for the material |type|; on failure returns false with |reason| written.
bool FillMaterial(int type, SNBGKeyMaterial* given, int given_count, SNBGKeyMaterial& record,
                  char* reason) {
  record.type = type;
  const char* value = GivenText(given, given_count, type);
  auto give = [&](const char* why) {
    std::snprintf(reason, kReasonSize, "%s", why);
    return false;
  };
  if (value != nullptr && strnlen(value, kMaxMaterialText + 1) > kMaxMaterialText) {
    return give("Material text is too long");
  }
  switch (type) {
    case kNBGVerifyClientApp: {
      if (value == nullptr) {
        return give("Cannot find client application name to generate material from");
      }
      // The caller's record is lower-cased in place, so MyApp and myapp are one application.
      for (int i = 0; i < given_count; ++i) {
        if (given[i].text == value) {
          LowerCase(given[i].text);
        }
      }
      return CNBGCryptoSvcs::GetApplicationId(value, kMachineValueCapacity, record.text,
                                              static_cast<int>(kReasonSize), reason) == 0;
    }
    case kNBGVerifyExePath:
      if (value != nullptr) {
        CopyText(record.text, value);
      } else if (!nbos_get_exe_path(record.text, kMachineValueCapacity)) {
        return give("Cannot find current executable path");
      }
      LowerCase(record.text);
      return true;
    case kNBGVerifyIpAddress:
      if (value != nullptr) {
        CopyText(record.text, value);
      } else if (!nbos_get_local_ip(record.text, kMachineValueCapacity)) {
        return give("Cannot find current machine IP Address");
      }
      return true;
    case kNBGVerifyHostName:
      if (value != nullptr) {
        CopyText(record.text, value);
      } else if (!nbos_get_host_name(record.text, kMachineValueCapacity) ||
                 record.text[0] == '\0') {
        return give("Cannot find current machine hostname");
      }
      LowerCase(record.text);
      return true;
    case kNBGVerifyOsUser:
      if (value != nullptr) {
        CopyText(record.text, value);
      } else if (!nbos_get_user_name(1, record.text, kMachineValueCapacity)) {
        return give("Cannot find current user name");
      }
      LowerCase(record.text);
      return true;
    case kNBGVerifyAdditionalInfo:
      if (value == nullptr) {
        return give("Cannot find additional info to generate material from");
      }
      CopyText(record.text, value);
      return true;
    default:
      return give("Unknown material type");
  }
}

int CountMaterials(int flags) {
  int count = 0;
  for (int bit : kMaterialOrder) {
    count += (flags & bit) != 0 ? 1 : 0;
  }
  return count;
}

}  // namespace

int CNBGCryptoSvcs::GetKeyMaterials(int flags, SNBGKeyMaterial* given, int given_count,
                                    SNBGKeyMaterial** out_materials, int* out_count) {
  const int count = CountMaterials(flags);
  if (count == 0) {
    return 0;
  }
  const size_t area_size = static_cast<size_t>(count) * sizeof(SNBGKeyMaterial);
  char reason[kReasonSize] = {};
  SNBGKeyMaterial* records = static_cast<SNBGKeyMaterial*>(calloc(1, area_size));
  bool ok = records != nullptr;
  if (!ok) {
    std::snprintf(reason, sizeof(reason), "Cannot allocate memory for key materials data");
  }
  int next = 0;
  for (int i = 0; ok && i < kMaterialKinds; ++i) {
    if ((flags & kMaterialOrder[i]) != 0) {
      ok = FillMaterial(kMaterialOrder[i], given, given_count, records[next++], reason);
    }
  }
  if (!ok) {
    WipeAndFree(records, area_size);
    if (out_materials != nullptr) {
      *out_materials = nullptr;
    }
    NBG_CRYPTO_RECORD("NBSGE013E", -1, reason);
    return -1;
  }
  *out_materials = records;
  *out_count = count;
  return 0;
}

int CNBGCryptoSvcs::GetMaterialTexts(int flags, const char* client_app, const char* exe_path,
                                     const char* ip_address, const char* host_name,
                                     const char* os_user, const char* additional_info,
                                     char** out_texts, int* out_count) {
  const char* texts[kMaterialKinds] = {client_app, exe_path, ip_address,
                                       host_name,  os_user,  additional_info};
  SNBGKeyMaterial given[kMaterialKinds];
  std::memset(given, 0, sizeof(given));
  int given_count = 0;
  int rc = 0;
  const char* reason = nullptr;
  for (int i = 0; i < kMaterialKinds; ++i) {
    if ((flags & kMaterialOrder[i]) == 0) {
      continue;
    }
    SNBGKeyMaterial& record = given[given_count++];
    record.type = kMaterialOrder[i];
    if (texts[i] != nullptr && !CopyText(record.text, texts[i])) {
      rc = -1;
      reason = "Material text is too long";
    }
  }
  SNBGKeyMaterial* materials = nullptr;
  int count = 0;
  if (rc == 0) {
    rc = GetKeyMaterials(flags, given, given_count, &materials, &count);
    if (rc != 0) {
      reason = "Failed getting materials for key generation";
    }
  }
  OPENSSL_cleanse(given, sizeof(given));
  if (rc == 0 && count == 0) {
    return 0;
  }
  char* slots = nullptr;
  const size_t slots_size = static_cast<size_t>(count) * kNBGMaterialTextSize;
  if (rc == 0) {
    slots = static_cast<char*>(calloc(1, slots_size));
    if (slots == nullptr) {
      rc = -1;
      reason = "Could not allocate memory for encryption key materials";
    }
  }
  if (rc == 0) {
    for (int i = 0; i < count; ++i) {
      std::memcpy(slots + static_cast<size_t>(i) * kNBGMaterialTextSize, materials[i].text,
                  kNBGMaterialTextSize);
    }
  }
  WipeAndFree(materials, static_cast<size_t>(count) * sizeof(SNBGKeyMaterial));
  if (rc != 0) {
    WipeAndFree(slots, slots_size);
    if (out_texts != nullptr) {
      *out_texts = nullptr;
    }
    NBG_CRYPTO_RECORD("NBSGE013E", rc, reason);
    return rc;
  }
  *out_texts = slots;
  *out_count = count;
  return 0;
}

int CNBGCryptoSvcs::DeriveKeyMaterial(const char* texts, int count, unsigned int* out_len,
                                      unsigned char** out_material) {
  char reason[kReasonSize] = {};
  int rc =
      tscrypto_derive_key_material(texts, count, out_len, out_material, sizeof(reason), reason);
  if (rc != 0) {
    NBG_CRYPTO_RECORD("NBSGE009E", rc, reason);
  }
  return rc;
}

int CNBGCryptoSvcs::GetApplicationId(const char* name, int capacity, char* out_text,
                                     int reason_capacity, char* out_reason) {
  unsigned char digest[kTscryptoMaxDigestSize] = {};
  size_t digest_len = 0;
  int rc = 0;
  int step = 0;
  tscrypto_hash_ctx* ctx = nullptr;
  if (name == nullptr || out_text == nullptr || capacity <= 0) {
    rc = TSCRYPTO_E_BAD_ARGUMENT;
    step = 1;
  } else if ((rc = tscrypto_hash_init(TSCRYPTO_HASH_SHA1, &ctx)) != 0) {
    step = 1;
  } else if ((rc = tscrypto_hash_update(ctx, std::strlen(name),
                                        reinterpret_cast<const unsigned char*>(name))) != 0) {
    step = 2;
  } else if ((rc = tscrypto_hash_final(&ctx, sizeof(digest), &digest_len, digest)) != 0) {
    step = 3;
  } else if (tscrypto_base64_encode(digest, digest_len, out_text, static_cast<size_t>(capacity)) <=
             0) {
    rc = -1;
    step = 4;
  }
  tscrypto_hash_free(&ctx);
  if (step == 0) {
    return 0;
  }
  if (out_reason != nullptr && reason_capacity > 0) {
    std::snprintf(out_reason, static_cast<size_t>(reason_capacity),
                  "Failed to get application ID (diagnostics: %d, %d)", rc, step);
  }
  return -1;
}

int CNBGCryptoSvcs::Mask(const CNBGDestructableBuffer& in, CNBGDestructableBuffer& out, int len) {
  out.Clear();
  if (len <= 0 || in.GetSize() == 0) {
    return -1;
  }
  CNBGDestructableBuffer area(static_cast<uint32_t>(len));
  int rc = tscrypto_kdf_counter(TSCRYPTO_HASH_SHA2_512, in.GetSize(), in.GetData(), area.GetSize(),
                                area.GetData());
  if (rc != 0) {
    NBG_CRYPTO_RECORD("NBSGE013E", rc, "Failed to generate mask");
    return rc;
  }
  out.Assign(area);
  return 0;
}

int CNBGCryptoSvcs::EncryptBufferWithAlg(const unsigned char* data, int len, int sym_alg,
                                         const char* texts, int count,
                                         CNBGDestructableBuffer& out) {
  char reason[kReasonSize] = {};
  if (len < 0 || static_cast<uint64_t>(len) * 3 + 108 > std::numeric_limits<uint32_t>::max()) {
    NBG_CRYPTO_RECORD("NBSGE008E", -1, "Buffer length out of range");
    return -1;
  }
  const uint32_t text_size = static_cast<uint32_t>(len) * 3 + 108;
  out.Clear();
  out.Resize(text_size, false);
  size_t text_len = 0;
  int rc = tscrypto_seal_hex_with_material(
      data, static_cast<size_t>(len), text_size, static_cast<uint32_t>(sym_alg), texts, count,
      reinterpret_cast<char*>(out.GetData()), &text_len, sizeof(reason), reason);
  if (rc != 0) {
    NBG_CRYPTO_RECORD("NBSGE008E", rc, reason);
    return rc;
  }
  if (text_len < text_size) {
    out.GetData()[text_len] = 0;
  }
  return 0;
}

int CNBGCryptoSvcs::EncryptBuffer(const unsigned char* data, int len, const char* texts, int count,
                                  CNBGDestructableBuffer& out) {
  return EncryptBufferWithAlg(data, len, GetPreferredSymmetricAlg(), texts, count, out);
}

int CNBGCryptoSvcs::DecryptBufferWithAlg(const char* hex, int len, int sym_alg, const char* texts,
                                         int count, CNBGDestructableBuffer& out, bool add_zero) {
  char reason[kReasonSize] = {};
  CNBGDestructableBuffer work(len > 0 ? static_cast<uint32_t>(len) : 0);
  size_t plain_len = 0;
  int rc = len <= 0
               ? -1
               : tscrypto_unseal_hex_with_material(
                     hex, static_cast<size_t>(len), work.GetSize(), static_cast<uint32_t>(sym_alg),
                     texts, count, work.GetData(), &plain_len, sizeof(reason), reason);
  if (len <= 0) {
    std::snprintf(reason, sizeof(reason), "Cipher size can't be zero");
  }
  if (rc != 0) {
    NBG_CRYPTO_RECORD("NBSGE007E", rc, reason);
    return rc;
  }
  // Shrinking keeps the plain bytes and zeroes what follows, so the asked-for zero is there.
  work.Resize(static_cast<uint32_t>(plain_len) + (add_zero ? 1 : 0), false);
  out.Assign(work);
  return 0;
}

int CNBGCryptoSvcs::DecryptBuffer(const char* hex, int len, const char* texts, int count,
                                  CNBGDestructableBuffer& out, bool add_zero) {
  return DecryptBufferWithAlg(hex, len, GetPreferredSymmetricAlg(), texts, count, out, add_zero);
}

int CNBGCryptoSvcs::DecryptWithConstKeyAlg(const char* hex, int len, int sym_alg,
                                           CNBGDestructableBuffer& out) {
  if (len <= 0) {
    return -1;
  }
  out.Resize(static_cast<uint32_t>(len), false);
  size_t plain_len = 0;
  int rc =
      tscrypto_unseal_hex_with_const_key(hex, static_cast<size_t>(len), out.GetSize(),
                                         static_cast<uint32_t>(sym_alg), out.GetData(), &plain_len);
  if (rc == 0 && plain_len < out.GetSize()) {
    out.GetData()[plain_len] = 0;
  }
  return rc;
}

int CNBGCryptoSvcs::DecryptWithConstKey(const char* hex, int len, CNBGDestructableBuffer& out) {
  return DecryptWithConstKeyAlg(hex, len, GetPreferredSymmetricAlg(), out);
}

int CNBGCryptoSvcs::DecryptWithLegacyConstKey(const char* hex, int len,
                                              CNBGDestructableBuffer& out) {
  return DecryptWithConstKeyAlg(hex, len, TSCRYPTO_SYM_3DES112, out);
}

int CNBGCryptoSvcs::EncryptWithEntropy(const CNBGDestructableBuffer& in,
                                       const CNBGDestructableBuffer& entropy,
                                       CNBGDestructableBuffer& out, int sym_alg) {
  out.Clear();
  char reason[kReasonSize] = {};
  // An empty secret is sealed as zero bytes; the routine only needs a pointer.
  static const unsigned char kNothing[1] = {0};
  const unsigned char* secret = in.GetSize() != 0 ? in.GetData() : kNothing;
  unsigned char* sealed = nullptr;
  size_t sealed_len = 0;
  int rc =
      entropy.GetSize() != 0
          ? tscrypto_seal_with_entropy(secret, in.GetSize(), static_cast<uint32_t>(sym_alg),
                                       entropy.GetData(), entropy.GetSize(), &sealed, &sealed_len,
                                       sizeof(reason), reason)
          : tscrypto_seal_with_const_entropy(secret, in.GetSize(), static_cast<uint32_t>(sym_alg),
                                             &sealed, &sealed_len, sizeof(reason), reason);
  int result = 0;
  if (rc != 0 || sealed == nullptr) {
    result = NBG_CRYPTO_RECORD("NBSGE008E", -1, reason);
  } else {
    out.Assign(sealed, static_cast<uint32_t>(sealed_len));
  }
  WipeAndFree(sealed, sealed_len);
  return result;
}

int CNBGCryptoSvcs::DecryptWithEntropy(const CNBGDestructableBuffer& in,
                                       const CNBGDestructableBuffer& entropy,
                                       CNBGDestructableBuffer& out, int sym_alg) {
  out.Clear();
  if (in.GetSize() == 0) {
    return NBG_CRYPTO_RECORD("NBSGE007E", -1, "Cipher size can't be zero");
  }
  char reason[kReasonSize] = {};
  unsigned char* plain = nullptr;
  size_t plain_len = 0;
  int rc = entropy.GetSize() != 0
               ? tscrypto_unseal_with_entropy(
                     in.GetData(), in.GetSize(), static_cast<uint32_t>(sym_alg), entropy.GetData(),
                     entropy.GetSize(), &plain, &plain_len, sizeof(reason), reason)
               : tscrypto_unseal_with_const_entropy(in.GetData(), in.GetSize(),
                                                    static_cast<uint32_t>(sym_alg), &plain,
                                                    &plain_len, sizeof(reason), reason);
  int result = 0;
  if (rc != 0 || plain == nullptr) {
    result = NBG_CRYPTO_RECORD("NBSGE007E", -1, reason);
  } else {
    out.Assign(plain, static_cast<uint32_t>(plain_len));
  }
  WipeAndFree(plain, plain_len);
  return result;
}
