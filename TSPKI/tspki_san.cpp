// Subject alternative names and the host-name match.
#include <openssl/err.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "TSPKI/tspki_cert.h"

namespace {

// The longest common name compared with a host name.
constexpr int kCommonNameChars = 250;

void CopyText(char* buf, int size, const char* text, size_t len) {
  if (buf == nullptr || size < 1) {
    return;
  }
  const size_t copied = len < static_cast<size_t>(size - 1) ? len : static_cast<size_t>(size - 1);
  std::memcpy(buf, text, copied);
  buf[copied] = '\0';
}

void CopyString(char* buf, int size, const ASN1_STRING* text) {
  const unsigned char* data = ASN1_STRING_get0_data(text);
  CopyText(buf, size, data != nullptr ? reinterpret_cast<const char*>(data) : "",
           data != nullptr ? static_cast<size_t>(ASN1_STRING_length(text)) : 0);
}

// Whether the text of a name would compare as something it is not: a zero byte inside it (the
// "good.example\0.evil.example" trick) or more characters than the comparison looks at.
bool Unfit(const ASN1_STRING* text, int max_len) {
  const unsigned char* data = ASN1_STRING_get0_data(text);
  const int len = ASN1_STRING_length(text);
  return data == nullptr || len > max_len ||
         std::memchr(data, 0, static_cast<size_t>(len)) != nullptr;
}

bool CommonNameUnfit(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  return index < 0 ||
         Unfit(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)), kCommonNameChars);
}

}  // namespace

int TSPKI_CertGetSubjectAltNames(X509* cert, int* out_count, GENERAL_NAMES** out_list) {
  if (cert == nullptr || out_count == nullptr || out_list == nullptr) {
    return TSPKI_E_INVALID;
  }
  *out_count = 0;
  *out_list = nullptr;
  int critical = -1;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, &critical, nullptr));
  if (names == nullptr) {
    ERR_clear_error();
    // -1: no such extension. Anything else: present but undecodable, or given twice.
    return critical == -1 ? TSPKI_OK : TSPKI_E_OPENSSL;
  }
  *out_count = sk_GENERAL_NAME_num(names);
  *out_list = names;
  return TSPKI_OK;
}

int TSPKI_SubjectAltNameGetText(GENERAL_NAMES* list, int index, char* buf, int size,
                                int* out_kind) {
  if (list == nullptr || index < 0) {
    return TSPKI_E_INVALID;
  }
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, index);
  if (name == nullptr) {
    return TSPKI_E_OPENSSL;
  }
  auto set_kind = [out_kind](int kind) {
    if (out_kind != nullptr) {
      *out_kind = kind;
    }
  };
  auto put = [buf, size](const char* text) { CopyText(buf, size, text, std::strlen(text)); };
  switch (name->type) {
    case GEN_OTHERNAME:
      set_kind(TSPKI_SAN_OTHER_NAME);
      put("OtherName: <Not supported>");
      return TSPKI_OK;
    case GEN_X400:
      set_kind(TSPKI_SAN_X400);
      put("X400: <Not supported>");
      return TSPKI_OK;
    case GEN_EMAIL:
      set_kind(TSPKI_SAN_EMAIL);
      CopyString(buf, size, name->d.rfc822Name);
      return TSPKI_OK;
    case GEN_EDIPARTY:
      set_kind(TSPKI_SAN_EMAIL);
      put("EdiPartyName: <Not supported>");
      return TSPKI_OK;
    case GEN_DNS:
      set_kind(TSPKI_SAN_DNS);
      CopyString(buf, size, name->d.dNSName);
      return TSPKI_OK;
    case GEN_URI:
      set_kind(TSPKI_SAN_URI);
      CopyString(buf, size, name->d.uniformResourceIdentifier);
      return TSPKI_OK;
    case GEN_DIRNAME:
      set_kind(TSPKI_SAN_DIRECTORY);
      return TSPKI_OK;
    case GEN_IPADD: {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      if (ASN1_STRING_length(ip) != 4) {
        put("IP Address:<invalid>");
        return TSPKI_OK;
      }
      const unsigned char* b = ASN1_STRING_get0_data(ip);
      char text[16];
      std::snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
      set_kind(TSPKI_SAN_IP);
      put(text);
      return TSPKI_OK;
    }
    case GEN_RID:
      set_kind(TSPKI_SAN_REGISTERED_ID);
      return TSPKI_OK;
    default:
      put("Unknown subject alternative");
      return TSPKI_E_OPENSSL;
  }
}

int TSPKI_FreeSubjectAltNames(GENERAL_NAMES** list) {
  if (list != nullptr) {
    GENERAL_NAMES_free(*list);
    *list = nullptr;
  }
  return TSPKI_OK;
}

int TSPKI_CertMatchHostName(X509* cert, const char* host, const char* address, int* out_match) {
  if (cert == nullptr || host == nullptr || address == nullptr || out_match == nullptr) {
    return TSPKI_E_INVALID;
  }
  *out_match = 0;
  char common_name[kCommonNameChars + 1];
  int rc = TSPKI_CertGetCommonName(cert, common_name, sizeof(common_name));
  if (rc != TSPKI_OK) {
    return rc;
  }
  if (!CommonNameUnfit(cert) &&
      (strcasecmp(common_name, host) == 0 || strcasecmp(common_name, address) == 0)) {
    *out_match = 1;
    return TSPKI_OK;
  }
  int count = 0;
  GENERAL_NAMES* list = nullptr;
  rc = TSPKI_CertGetSubjectAltNames(cert, &count, &list);
  for (int i = 0; rc == TSPKI_OK && i < count; ++i) {
    char text[1024] = {};
    int kind = 0;
    rc = TSPKI_SubjectAltNameGetText(list, i, text, sizeof(text), &kind);
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(list, i);
    if (rc == TSPKI_OK && kind == TSPKI_SAN_DNS &&
        Unfit(entry->d.dNSName, static_cast<int>(sizeof(text)) - 1)) {
      continue;
    }
    if (rc == TSPKI_OK && ((kind == TSPKI_SAN_DNS && strcasecmp(text, host) == 0) ||
                           (kind == TSPKI_SAN_IP && strcasecmp(text, address) == 0))) {
      *out_match = 1;
      break;
    }
  }
  TSPKI_FreeSubjectAltNames(&list);
  return rc;
}
