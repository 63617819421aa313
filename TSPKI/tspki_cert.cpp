// Certificate functions of the PKI library.
#include "TSPKI/tspki_cert.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/OsslPtr.h"
#include "platform/nbos_text.h"

namespace {

// OAEP with SHA-1 takes 2 * 20 + 2 bytes of every block.
constexpr int kOaepOverhead = 42;

int ReadTwoDigits(const unsigned char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

bool AllDigits(const unsigned char* p, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') {
      return false;
    }
  }
  return true;
}

// The time text read at fixed positions: YYMMDDhhmmss (UTCTime) or YYYYMMDDhhmmss. A text too
// short for those positions, or with a non-digit in them, is refused rather than read past.
int TimeToTm(const ASN1_TIME* time, struct tm* out_tm) {
  if (out_tm == nullptr) {
    return TSPKI_E_INVALID;
  }
  if (time == nullptr) {
    return TSPKI_E_OPENSSL;
  }
  const unsigned char* text = ASN1_STRING_get0_data(time);
  const int len = ASN1_STRING_length(time);
  const bool utc = ASN1_STRING_type(time) == V_ASN1_UTCTIME;
  const int year_digits = utc ? 2 : 4;
  if (text == nullptr || len < year_digits + 10 || !AllDigits(text, year_digits + 10)) {
    return TSPKI_E_OPENSSL;
  }
  int year = 0;
  if (utc) {
    year = ReadTwoDigits(text);
    year += year < 50 ? 2000 : 1900;
  } else {
    year = ReadTwoDigits(text) * 100 + ReadTwoDigits(text + 2);
  }
  const unsigned char* p = text + year_digits;
  std::memset(out_tm, 0, sizeof(*out_tm));
  out_tm->tm_year = year - 1900;
  out_tm->tm_mon = ReadTwoDigits(p) - 1;
  out_tm->tm_mday = ReadTwoDigits(p + 2);
  out_tm->tm_hour = ReadTwoDigits(p + 4);
  out_tm->tm_min = ReadTwoDigits(p + 6);
  out_tm->tm_sec = ReadTwoDigits(p + 8);
  return TSPKI_OK;
}

}  // namespace

int TSPKI_CertReadFile(const char* path, X509** out_cert) {
  if (path == nullptr || out_cert == nullptr) {
    return TSPKI_E_INVALID;
  }
  *out_cert = nullptr;
  {
    BioPtr bio(BIO_new_file(path, "r"));
    if (!bio) {
      ERR_clear_error();
      return TSPKI_E_OPENSSL;
    }
    *out_cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  }
  if (*out_cert != nullptr) {
    return TSPKI_OK;
  }
  ERR_clear_error();
  BioPtr bio(BIO_new_file(path, "rb"));
  if (bio) {
    *out_cert = d2i_X509_bio(bio.get(), nullptr);
  }
  if (*out_cert == nullptr) {
    ERR_clear_error();
    return TSPKI_E_OPENSSL;
  }
  return TSPKI_OK;
}

int TSPKI_CertFromDer(const unsigned char* der, size_t der_len, X509** out_cert) {
  if (der == nullptr || out_cert == nullptr) {
    return TSPKI_E_INVALID;
  }
  const unsigned char* cursor = der;
  *out_cert =
      der_len > 0x7FFFFFFF ? nullptr : d2i_X509(nullptr, &cursor, static_cast<long>(der_len));
  if (*out_cert == nullptr) {
    ERR_clear_error();
    return TSPKI_E_OPENSSL;
  }
  return TSPKI_OK;
}

int TSPKI_CertFree(X509* cert) {
  X509_free(cert);
  return TSPKI_OK;
}

int TSPKI_CertCompare(const X509* a, const X509* b) { return X509_cmp(a, b); }

int TSPKI_CertGetCommonName(X509* cert, char* buf, int size) {
  if (cert == nullptr || buf == nullptr || size < 1) {
    return TSPKI_E_INVALID;
  }
  X509_NAME* subject = X509_get_subject_name(cert);
  const int index =
      subject == nullptr ? -1 : X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) {
    return TSPKI_E_OPENSSL;
  }
  unsigned char* utf8 = nullptr;
  const int len =
      ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (len < 0) {
    ERR_clear_error();
    return TSPKI_E_OPENSSL;
  }
  const int copied = len < size - 1 ? len : size - 1;
  std::memcpy(buf, utf8, static_cast<size_t>(copied));
  buf[copied] = '\0';
  OPENSSL_free(utf8);
  return TSPKI_OK;
}

int TSPKI_CertCheckPurpose(X509* cert, const char* purpose, int ca, int* out_result) {
  if (cert == nullptr || purpose == nullptr || out_result == nullptr) {
    return TSPKI_E_INVALID;
  }
  const int index = X509_PURPOSE_get_by_sname(purpose);
  if (index < 0) {
    return TSPKI_E_OPENSSL;
  }
  *out_result = X509_check_purpose(cert, X509_PURPOSE_get_id(X509_PURPOSE_get0(index)), ca);
  return TSPKI_OK;
}

int TSPKI_CertGetFingerprint(X509* cert, int type, int size, unsigned char* buf) {
  if (cert == nullptr || buf == nullptr) {
    return TSPKI_E_INVALID;
  }
  if (type != TSPKI_FINGERPRINT_SHA1) {
    return TSPKI_E_FINGERPRINT_TYPE;
  }
  if (size < 20) {
    return TSPKI_E_BUFFER_SMALL;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha1(), digest, &len) != 1 || len != 20) {
    ERR_clear_error();
    return TSPKI_E_OPENSSL;
  }
  std::memcpy(buf, digest, 20);
  return TSPKI_OK;
}

char* TSPKI_NameToText(X509_NAME* name, unsigned long flags) {
  if (name == nullptr || (flags & XN_FLAG_SEP_COMMA_PLUS) == 0) {
    return nullptr;
  }
  // One entry per line, so that the lines can be joined by unescaped commas after the values'
  // own commas have been escaped.
  const unsigned long print_flags =
      ((flags | ASN1_STRFLGS_UTF8_CONVERT) ^ XN_FLAG_SEP_COMMA_PLUS) | XN_FLAG_SEP_MULTILINE;
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, print_flags) < 0) {
    ERR_clear_error();
    return nullptr;
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  std::string printed(data != nullptr ? data : "", len > 0 ? static_cast<size_t>(len) : 0);
  size_t size = 0;
  if (nbos_escape_list_value(printed.c_str(), nullptr, &size, nullptr, 0) != 0) {
    return nullptr;
  }
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr || nbos_escape_list_value(printed.c_str(), text, &size, nullptr, 0) != 0) {
    std::free(text);
    return nullptr;
  }
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      *p = ',';
    }
  }
  return text;
}

char* TSPKI_CertGetSubjectText(X509* cert, unsigned long flags) {
  return cert == nullptr ? nullptr : TSPKI_NameToText(X509_get_subject_name(cert), flags);
}

char* TSPKI_CertGetIssuerText(X509* cert, unsigned long flags) {
  return cert == nullptr ? nullptr : TSPKI_NameToText(X509_get_issuer_name(cert), flags);
}

int TSPKI_CertGetNotBefore(X509* cert, struct tm* out_tm) {
  if (out_tm == nullptr) {
    return TSPKI_E_INVALID;
  }
  return TimeToTm(cert == nullptr ? nullptr : X509_get0_notBefore(cert), out_tm);
}

int TSPKI_CertGetNotAfter(X509* cert, struct tm* out_tm) {
  if (out_tm == nullptr) {
    return TSPKI_E_INVALID;
  }
  return TimeToTm(cert == nullptr ? nullptr : X509_get0_notAfter(cert), out_tm);
}

int TSPKI_CertGetKeyBits(X509* cert) {
  EVP_PKEY* key = cert == nullptr ? nullptr : X509_get0_pubkey(cert);
  if (key == nullptr) {
    ERR_clear_error();
    return TSPKI_E_OPENSSL;
  }
  return EVP_PKEY_get_bits(key);
}

int TSPKI_CertPublicEncrypt(X509* cert, const unsigned char* data, int data_len, unsigned char* out,
                            int out_size, int* out_len) {
  if (cert == nullptr || data == nullptr || out == nullptr || out_len == nullptr || data_len < 0) {
    return TSPKI_E_INVALID;
  }
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) {
    ERR_clear_error();
    return TSPKI_E_OPENSSL;
  }
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    return TSPKI_E_NOT_RSA;
  }
  const int key_size = EVP_PKEY_get_size(key);
  if (data_len > key_size - kOaepOverhead || out_size < key_size) {
    return TSPKI_E_INVALID;
  }
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) != 1) {
    ERR_clear_error();
    return TSPKI_E_OPENSSL;
  }
  size_t len = static_cast<size_t>(out_size);
  if (EVP_PKEY_encrypt(ctx.get(), out, &len, data, static_cast<size_t>(data_len)) != 1) {
    ERR_clear_error();
    return TSPKI_E_ENCRYPT;
  }
  *out_len = static_cast<int>(len);
  return TSPKI_OK;
}
