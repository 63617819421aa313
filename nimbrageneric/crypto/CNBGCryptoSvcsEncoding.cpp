// CNBGCryptoSvcs: hexadecimal and Base64, digests, random bytes and passwords.
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crypto/tscrypto_encoding.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_password.h"
#include "crypto/tscrypto_rng.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcsInternal.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/destructablestring.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kPasswordMinLength = 1;
constexpr int kPasswordMaxLength = kTscryptoPasswordMaxLength;
// The generator's output area: the longest password, its zero and one spare byte.
constexpr size_t kPasswordAreaSize = 172;
static_assert(kPasswordAreaSize >= kPasswordMaxLength + 1, "the longest password must fit");
constexpr int kRandomPasswordLength = 39;

// A heap area that is wiped before it is freed.
class WipedArea {
 public:
  explicit WipedArea(size_t size)
      : size_(size), data_(static_cast<unsigned char*>(calloc(size, 1))) {}
  WipedArea(const WipedArea&) = delete;
  WipedArea& operator=(const WipedArea&) = delete;
  ~WipedArea() {
    if (data_ != nullptr) {
      OPENSSL_cleanse(data_, size_);
      free(data_);
    }
  }
  unsigned char* data() { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  unsigned char* data_;
};

}  // namespace

int CNBGCryptoSvcs::HexEncode(const unsigned char* data, int count, char* out_text,
                              int* in_out_len) {
  if (count < 0 || in_out_len == nullptr || out_text == nullptr ||
      static_cast<int64_t>(*in_out_len) < 2 * static_cast<int64_t>(count) + 1 ||
      (count > 0 && data == nullptr)) {
    NBG_CRYPTO_RECORD("NBSGE011E", 1);
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    out_text[2 * i] = kHexDigits[data[i] >> 4];
    out_text[2 * i + 1] = kHexDigits[data[i] & 0x0F];
  }
  out_text[2 * count] = '\0';
  *in_out_len = 2 * count + 1;
  return 0;
}

int CNBGCryptoSvcs::HexDecode(const char* text, int count_plus_one, unsigned char* out,
                              int* in_out_len) {
  const int chars = count_plus_one > 0 ? count_plus_one - 1 : 0;
  const int n = chars / 2;
  if (in_out_len == nullptr || *in_out_len < n || (n > 0 && out == nullptr)) {
    NBG_CRYPTO_RECORD("NBSGE012E", 1);
    return -1;
  }
  // The copy stops at a terminating zero, so a count longer than the text reads nothing past
  // it; the copy may hold key material and wipes itself.
  destructablestring copy(text, static_cast<uint32_t>(chars));
  if (copy.Length() < static_cast<uint32_t>(2 * n) ||
      !copy.ConsistsOf(MuscleString("0123456789ABCDEFabcdef"))) {
    NBG_CRYPTO_RECORD("NBSGE012E", 2);
    return -1;
  }
  *in_out_len = n;
  tscrypto_hex_decode(copy.Cstr(), out, static_cast<size_t>(n));
  return 0;
}

int CNBGCryptoSvcs::Base64Encode(const SNBGBase64EncodeParms& parms,
                                 SNBGBase64EncodeResult& result) {
  const CNBGDestructableBuffer& in = parms.DataToEncode;
  int need = tscrypto_base64_encode(in.GetData(), in.GetSize(), nullptr, 0);
  if (need <= 0) {
    return 0;
  }
  WipedArea area(static_cast<size_t>(need));
  if (area.data() == nullptr) {
    return 0;
  }
  // An empty buffer gives no characters and so fails, as callers expect.
  int written = in.GetSize() == 0
                    ? 0
                    : tscrypto_base64_encode(in.GetData(), in.GetSize(),
                                             reinterpret_cast<char*>(area.data()), area.size());
  if (written <= 0) {
    return -1;
  }
  result.Base64EncodedData.AssignChars(reinterpret_cast<const char*>(area.data()),
                                       static_cast<uint32_t>(written));
  return 0;
}

int CNBGCryptoSvcs::Base64Decode(const SNBGBase64DecodeParms& parms,
                                 SNBGBase64DecodeResult& result) {
  const destructablestring& text = parms.Base64Data;
  int need = tscrypto_base64_decode_raw(text.Cstr(), text.Length(), nullptr, 0);
  if (need <= 0) {
    return 0;
  }
  WipedArea area(static_cast<size_t>(need));
  if (area.data() == nullptr) {
    return 0;
  }
  int decoded = text.Length() == 0 ? 0
                                   : tscrypto_base64_decode_raw(text.Cstr(), text.Length(),
                                                                area.data(), area.size());
  if (decoded <= 0) {
    return -1;
  }
  // The decoded bytes only: the "=" of the padding stand for no byte of the data.
  result.DecodedBuffer.Assign(area.data(), static_cast<uint32_t>(decoded));
  return 0;
}

void CNBGCryptoSvcs::DecodeBase64(std::vector<unsigned char>& out, const std::string& text) {
  out.resize(text.size() / 4 * 3 + 4);
  int decoded =
      text.empty() ? 0 : tscrypto_base64_decode(text.data(), text.size(), out.data(), out.size());
  if (decoded <= 0) {
    OPENSSL_cleanse(out.data(), out.size());
    out.clear();
    throw CNBGExceptionAssertion(MuscleString("Failed converting buffer to base64"), errno, decoded,
                                 MuscleString("static CNBGCryptoSvcs"), MuscleString("Nimb"),
                                 CNBGWinFSFileName("CNBGCryptoSvcs"), __LINE__);
  }
  // The room beyond the decoded bytes is wiped before the vector forgets it.
  OPENSSL_cleanse(out.data() + decoded, out.size() - static_cast<size_t>(decoded));
  out.resize(static_cast<size_t>(decoded));
}

int CNBGCryptoSvcs::HashBuffer(const CNBGBuffer& data, CNBGBuffer& out_digest, int* out_len,
                               int hash_id) {
  unsigned char digest[kTscryptoMaxDigestSize] = {};
  size_t digest_len = 0;
  const unsigned char* bytes = data.GetLength() == 0 ? nullptr : data.GetData();
  int rc = tscrypto_hash(static_cast<uint32_t>(hash_id), data.GetLength(), bytes, sizeof(digest),
                         &digest_len, digest);
  if (rc != 0) {
    return rc;
  }
  if (out_len != nullptr) {
    *out_len = static_cast<int>(digest_len);
  }
  out_digest.Assign(digest, static_cast<uint32_t>(digest_len));
  return 0;
}

int CNBGCryptoSvcs::GetRandomBytes(unsigned char* out, const int* count) {
  if (count == nullptr || *count < 0) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return tscrypto_rng_generate(GetRandomGenerator(), static_cast<size_t>(*count), out);
}

int CNBGCryptoSvcs::GeneratePassword(const SNBGPasswordPolicy& policy, MuscleString& out_password) {
  if (policy.PasswordLength < kPasswordMinLength || policy.PasswordLength > kPasswordMaxLength) {
    return NBG_CRYPTO_RECORD("NBSGP001E", kPasswordMinLength, kPasswordMaxLength);
  }
  tscrypto_password_policy p{};
  p.length = policy.PasswordLength;
  p.min_upper = policy.UpperCaseChars;
  p.min_lower = policy.LowerCaseChars;
  p.min_digits = policy.DigitChars;
  p.min_special = policy.SpecialChars;
  p.effective_length = policy.EffectiveLength;
  p.forbidden = policy.ForbiddenChars.Cstr();
  p.flags = policy.PolicyFlags;
  // The generator reads the reference text only with its flag, and the text needs the Unicode
  // layer's converters, so it is converted only then.
  CNBGI18NDestructibleString reference;
  if ((policy.PolicyFlags & TSCRYPTO_PWFLAG_DIFFER_FROM_REFERENCE) != 0) {
    const int status = NBGBoundary([&] {
      reference = policy.ReferenceText;
      p.reference = reference.GetAscii();
    });
    if (status != 0) {
      return status;
    }
  }

  char area[kPasswordAreaSize] = {};
  int rc = tscrypto_generate_password(GetRandomGenerator(), &p,
                                      static_cast<size_t>(policy.PasswordLength) + 1, area);
  int result = 0;
  if (rc == 0) {
    out_password.AssignChars(area);
  } else if (rc == TSCRYPTO_E_PWPOLICY_UNMET) {
    result = NBG_CRYPTO_RECORD(
        "NBSGP007E", policy.EffectiveLength,
        policy.UpperCaseChars + policy.SpecialChars + policy.DigitChars + policy.LowerCaseChars);
  } else if (rc == TSCRYPTO_E_PWPOLICY_EFFECTIVE_LENGTH) {
    result = NBG_CRYPTO_RECORD("NBSGP008E", policy.EffectiveLength, policy.PasswordLength);
  } else if (rc == TSCRYPTO_E_PWPOLICY_DIGITS) {
    result = NBG_CRYPTO_RECORD("NBSGP009E", policy.EffectiveLength, policy.PasswordLength,
                               policy.PolicyFlags);
  } else if (rc == TSCRYPTO_E_PWPOLICY_BUFFER) {
    result = NBG_CRYPTO_RECORD("NBSGP010E", policy.PasswordLength + 1);
  } else {
    result = NBG_CRYPTO_RECORD("NBSGP011E", rc);
  }
  OPENSSL_cleanse(area, sizeof(area));
  return result;
}

int CNBGCryptoSvcs::GenerateRandomPassword(MuscleString& out_password,
                                           const MuscleString& exclude) {
  SNBGPasswordPolicy policy;
  policy.PasswordLength = kRandomPasswordLength;
  policy.ForbiddenChars = exclude;
  return GeneratePassword(policy, out_password);
}
