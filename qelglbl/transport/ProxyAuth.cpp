// Basic and NTLM proxy authentication texts.
#include "qelglbl/transport/ProxyAuth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cctype>
#include <cstring>

#include "crypto/OsslPtr.h"

namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
constexpr uint32_t kNegotiateFlags = 0x8000B207;
constexpr uint32_t kAuthenticateFlags = 0x00008201;
constexpr size_t kNegotiateHeaderSize = 32;
constexpr size_t kAuthenticateHeaderSize = 64;
constexpr size_t kChallengeOffset = 24;
constexpr size_t kResponseSize = 24;
// The eight characters the LM hash encrypts.
constexpr uint8_t kLmConstant[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

// DES and MD4 live in the legacy provider; they are fetched once into a context of their own so
// that nothing else in the process can reach them by accident.
struct LegacyAlgorithms {
  OsslLibCtxPtr context;
  OsslProviderPtr legacy;
  OsslProviderPtr base;
  EvpCipherPtr des;
  EvpMdPtr md4;
};

const LegacyAlgorithms& Legacy() {
  static LegacyAlgorithms* algorithms = [] {
    auto* a = new LegacyAlgorithms();
    a->context.reset(OSSL_LIB_CTX_new());
    if (a->context) {
      a->legacy.reset(OSSL_PROVIDER_load(a->context.get(), "legacy"));
      a->base.reset(OSSL_PROVIDER_load(a->context.get(), "default"));
      if (a->legacy) {
        a->des.reset(EVP_CIPHER_fetch(a->context.get(), "DES-ECB", nullptr));
        a->md4.reset(EVP_MD_fetch(a->context.get(), "MD4", nullptr));
      }
    }
    return a;
  }();
  return *algorithms;
}

bool DesEncrypt(const uint8_t key7[7], const uint8_t in[8], uint8_t out[8]) {
  const EVP_CIPHER* des = Legacy().des.get();
  if (des == nullptr) {
    return false;
  }
  uint8_t key[8];
  ntlm::DesKeyFrom7(key7, key);
  EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), des, nullptr, key, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), out, &len, in, 8) == 1 &&
                  EVP_EncryptFinal_ex(ctx.get(), out + len, &tail) == 1 && len + tail == 8;
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}

void PutU16(std::vector<uint8_t>& m, size_t at, uint16_t v) {
  m[at] = static_cast<uint8_t>(v);
  m[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    m[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// A security buffer at |at|: length, allocated length, offset.
void PutBuffer(std::vector<uint8_t>& m, size_t at, size_t length, size_t offset) {
  PutU16(m, at, static_cast<uint16_t>(length));
  PutU16(m, at + 2, static_cast<uint16_t>(length));
  PutU32(m, at + 4, static_cast<uint32_t>(offset));
}

// UTF-16 little-endian of UTF-8 |text| (a malformed byte is taken as one Latin-1 character).
std::vector<uint8_t> Utf16Le(const char* text) {
  std::vector<uint8_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  for (size_t i = 0; i < n;) {
    uint32_t cp = p[i];
    size_t len = 1;
    if (cp >= 0xC0 && cp < 0xE0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      cp = ((cp & 0x1F) << 6) | (p[i + 1] & 0x3F);
      len = 2;
    } else if (cp >= 0xE0 && cp < 0xF0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
               (p[i + 2] & 0xC0) == 0x80) {
      cp = ((cp & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      len = 3;
    } else if (cp >= 0xF0 && cp < 0xF8 && i + 3 < n && (p[i + 1] & 0xC0) == 0x80 &&
               (p[i + 2] & 0xC0) == 0x80 && (p[i + 3] & 0xC0) == 0x80) {
      cp = ((cp & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) |
           (p[i + 3] & 0x3F);
      len = 4;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      const uint32_t high = 0xD800 + (cp >> 10);
      const uint32_t low = 0xDC00 + (cp & 0x3FF);
      out.push_back(static_cast<uint8_t>(high));
      out.push_back(static_cast<uint8_t>(high >> 8));
      out.push_back(static_cast<uint8_t>(low));
      out.push_back(static_cast<uint8_t>(low >> 8));
    } else {
      out.push_back(static_cast<uint8_t>(cp));
      out.push_back(static_cast<uint8_t>(cp >> 8));
    }
  }
  return out;
}

int WriteText(const std::string& text, char* out, size_t capacity) {
  if (out == nullptr || text.size() + 1 > capacity) {
    if (out != nullptr && capacity > 0) {
      out[0] = '\0';
    }
    return 0;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

}  // namespace

namespace ntlm {

void DesKeyFrom7(const uint8_t in[7], uint8_t out[8]) {
  out[0] = in[0];
  out[1] = static_cast<uint8_t>((in[0] << 7) | (in[1] >> 1));
  out[2] = static_cast<uint8_t>((in[1] << 6) | (in[2] >> 2));
  out[3] = static_cast<uint8_t>((in[2] << 5) | (in[3] >> 3));
  out[4] = static_cast<uint8_t>((in[3] << 4) | (in[4] >> 4));
  out[5] = static_cast<uint8_t>((in[4] << 3) | (in[5] >> 5));
  out[6] = static_cast<uint8_t>((in[5] << 2) | (in[6] >> 6));
  out[7] = static_cast<uint8_t>(in[6] << 1);
  for (int i = 0; i < 8; ++i) {
    uint8_t b = static_cast<uint8_t>(out[i] & 0xFE);
    int ones = 0;
    for (int bit = 1; bit < 8; ++bit) {
      ones += (b >> bit) & 1;
    }
    out[i] = static_cast<uint8_t>(b | ((ones % 2 == 0) ? 1 : 0));
  }
}

bool LmHash(const char* password, uint8_t out[16]) {
  uint8_t key[14] = {};
  for (size_t i = 0; i < sizeof key && password[i] != '\0'; ++i) {
    key[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(password[i])));
  }
  const bool ok = DesEncrypt(key, kLmConstant, out) && DesEncrypt(key + 7, kLmConstant, out + 8);
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}

bool NtHash(const char* password, uint8_t out[16]) {
  const EVP_MD* md4 = Legacy().md4.get();
  if (md4 == nullptr) {
    return false;
  }
  const size_t n = std::strlen(password);
  CleansedBytes wide(2 * n + 1);
  for (size_t i = 0; i < n; ++i) {
    wide.data()[2 * i] = static_cast<unsigned char>(password[i]);
    wide.data()[2 * i + 1] = 0;
  }
  unsigned int len = 0;
  return EVP_Digest(wide.data(), 2 * n, out, &len, md4, nullptr) == 1 && len == 16;
}

bool Response(const uint8_t hash[16], const uint8_t challenge[8], uint8_t out[24]) {
  uint8_t padded[21] = {};
  std::memcpy(padded, hash, 16);
  const bool ok = DesEncrypt(padded, challenge, out) &&
                  DesEncrypt(padded + 7, challenge, out + 8) &&
                  DesEncrypt(padded + 14, challenge, out + 16);
  OPENSSL_cleanse(padded, sizeof padded);
  return ok;
}

std::string Base64Encode(const uint8_t* data, size_t size) {
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data,
                                static_cast<int>(size));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

bool Base64Decode(const char* text, size_t limit, std::vector<uint8_t>* out) {
  const size_t n = std::strlen(text);
  if (n == 0 || n % 4 != 0 || n / 4 * 3 > limit + 2) {
    return false;
  }
  std::vector<uint8_t> bytes(n / 4 * 3);
  const int got = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text),
                                  static_cast<int>(n));
  if (got < 0) {
    return false;
  }
  size_t size = static_cast<size_t>(got);
  // The block decoder counts the padding as zero bytes.
  if (text[n - 1] == '=') {
    --size;
  }
  if (n >= 2 && text[n - 2] == '=') {
    --size;
  }
  if (size > limit) {
    return false;
  }
  bytes.resize(size);
  *out = std::move(bytes);
  return true;
}

}  // namespace ntlm

int BuildBasicAuthHeader(const char* user, const char* password, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) {
    return -1;
  }
  out[0] = '\0';
  const size_t userLength = std::strlen(user);
  const size_t passwordLength = std::strlen(password);
  CleansedBytes pair(userLength + 1 + passwordLength);
  std::memcpy(pair.data(), user, userLength);
  pair.data()[userLength] = ':';
  std::memcpy(pair.data() + userLength + 1, password, passwordLength);
  std::string encoded = ntlm::Base64Encode(pair.data(), pair.size());
  static constexpr char kPrefix[] = "Proxy-Authorization: Basic ";
  const size_t needed = sizeof kPrefix - 1 + encoded.size() + 2 + 1;
  int rc = -1;
  if (needed <= capacity) {
    std::memcpy(out, kPrefix, sizeof kPrefix - 1);
    std::memcpy(out + sizeof kPrefix - 1, encoded.data(), encoded.size());
    std::memcpy(out + sizeof kPrefix - 1 + encoded.size(), "\r\n", 3);
    rc = 0;
  }
  OPENSSL_cleanse(encoded.data(), encoded.size());
  return rc;
}

int BuildNTLMNegotiate(const char* domain, const char* workstation, char* out, size_t capacity) {
  const size_t domainLength = std::strlen(domain);
  const size_t stationLength = std::strlen(workstation);
  std::vector<uint8_t> m(kNegotiateHeaderSize + stationLength + domainLength);
  std::memcpy(m.data(), kSignature, sizeof kSignature);
  PutU32(m, 8, 1);
  PutU32(m, 12, kNegotiateFlags);
  PutBuffer(m, 16, domainLength, kNegotiateHeaderSize + stationLength);
  PutBuffer(m, 24, stationLength, kNegotiateHeaderSize);
  std::memcpy(m.data() + kNegotiateHeaderSize, workstation, stationLength);
  std::memcpy(m.data() + kNegotiateHeaderSize + stationLength, domain, domainLength);
  return WriteText(ntlm::Base64Encode(m.data(), m.size()), out, capacity);
}

int BuildNTLMAuthenticate(const char* user, const char* password, const char* domain,
                          const char* workstation, const char* challengeBase64, char* out,
                          size_t capacity) {
  if (out != nullptr && capacity > 0) {
    out[0] = '\0';
  }
  std::vector<uint8_t> challenge;
  if (!ntlm::Base64Decode(challengeBase64, kNtlmMaxChallengeSize, &challenge) ||
      challenge.size() < kChallengeOffset + 8) {
    return 0;
  }
  const uint8_t* serverChallenge = challenge.data() + kChallengeOffset;
  uint8_t hash[16];
  uint8_t lm[kResponseSize];
  uint8_t nt[kResponseSize];
  bool ok = ntlm::LmHash(password, hash) && ntlm::Response(hash, serverChallenge, lm);
  ok = ok && ntlm::NtHash(password, hash) && ntlm::Response(hash, serverChallenge, nt);
  OPENSSL_cleanse(hash, sizeof hash);
  if (!ok) {
    return 0;
  }
  const std::vector<uint8_t> d = Utf16Le(domain);
  const std::vector<uint8_t> u = Utf16Le(user);
  const std::vector<uint8_t> w = Utf16Le(workstation);
  size_t at = kAuthenticateHeaderSize;
  const size_t domainAt = at;
  const size_t userAt = domainAt + d.size();
  const size_t stationAt = userAt + u.size();
  const size_t lmAt = stationAt + w.size();
  const size_t ntAt = lmAt + kResponseSize;
  const size_t end = ntAt + kResponseSize;
  std::vector<uint8_t> m(end);
  std::memcpy(m.data(), kSignature, sizeof kSignature);
  PutU32(m, 8, 3);
  PutBuffer(m, 12, kResponseSize, lmAt);
  PutBuffer(m, 20, kResponseSize, ntAt);
  PutBuffer(m, 28, d.size(), domainAt);
  PutBuffer(m, 36, u.size(), userAt);
  PutBuffer(m, 44, w.size(), stationAt);
  PutBuffer(m, 52, 0, end);
  PutU32(m, 60, kAuthenticateFlags);
  std::memcpy(m.data() + domainAt, d.data(), d.size());
  std::memcpy(m.data() + userAt, u.data(), u.size());
  std::memcpy(m.data() + stationAt, w.data(), w.size());
  std::memcpy(m.data() + lmAt, lm, kResponseSize);
  std::memcpy(m.data() + ntAt, nt, kResponseSize);
  OPENSSL_cleanse(lm, sizeof lm);
  OPENSSL_cleanse(nt, sizeof nt);
  std::string text = ntlm::Base64Encode(m.data(), m.size());
  OPENSSL_cleanse(m.data(), m.size());
  const int rc = WriteText(text, out, capacity);
  OPENSSL_cleanse(text.data(), text.size());
  return rc;
}
