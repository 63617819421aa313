#include "nimbrageneric/NBGCertificateId.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

void SetError(char* error, size_t error_size, const char* format, const char* detail) {
  if (error != nullptr && error_size > 0) {
    std::snprintf(error, error_size, format, detail);
  }
}

std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "malformed name";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return std::string();
  }
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Adds the entries of |text| to |name| in their order. False with |reason| on a failure of the
// library (an unknown type or an empty value is skipped, not a failure).
bool ParseName(const char* text, X509_NAME* name, std::string& reason) {
  std::vector<std::string> entries(1);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\') {
      if (p[1] == '\0') {
        reason = "a backslash ends the name";
        return false;
      }
      // Kept escaped until the entry is split at its "=".
      entries.back() += *p;
      entries.back() += *++p;
    } else if (*p == ',') {
      entries.emplace_back();
    } else {
      entries.back() += *p;
    }
  }
  for (const std::string& entry : entries) {
    std::string type;
    std::string value;
    bool in_value = false;
    for (size_t i = 0; i < entry.size(); ++i) {
      char c = entry[i];
      const bool escaped = c == '\\';
      if (escaped) {
        c = entry[++i];
      }
      if (!in_value && !escaped && c == '=') {
        in_value = true;
      } else {
        (in_value ? value : type) += c;
      }
    }
    type = Trim(type);
    const size_t lead = value.find_first_not_of(" \t");
    value = lead == std::string::npos ? std::string() : value.substr(lead);
    if (!in_value || value.empty() || OBJ_txt2nid(type.c_str()) == NID_undef) {
      continue;
    }
    if (X509_NAME_add_entry_by_txt(name, type.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      reason = OpenSslReason();
      return false;
    }
  }
  return true;
}

}  // namespace

int NBGReadCertificateId(const uint8_t* blob, uint32_t blob_len, CERT_INFO* out) {
  if (blob == nullptr || out == nullptr || blob_len < kNBGCertIdHeaderSize) {
    return 0;
  }
  const uint64_t issuer_len = ReadLe32(blob);
  const uint64_t serial_len = ReadLe32(blob + 4);
  // 64-bit sums: two 32-bit lengths cannot wrap around the blob's size.
  if (kNBGCertIdHeaderSize + issuer_len + serial_len > blob_len) {
    return 0;
  }
  if (issuer_len > out->Issuer.cbData || serial_len > out->SerialNumber.cbData ||
      (issuer_len > 0 && out->Issuer.pbData == nullptr) ||
      (serial_len > 0 && out->SerialNumber.pbData == nullptr)) {
    return 0;
  }
  if (issuer_len > 0) {
    std::memcpy(out->Issuer.pbData, blob + kNBGCertIdHeaderSize, issuer_len);
  }
  if (serial_len > 0) {
    std::memcpy(out->SerialNumber.pbData, blob + kNBGCertIdHeaderSize + issuer_len, serial_len);
  }
  out->Issuer.cbData = static_cast<uint32_t>(issuer_len);
  out->SerialNumber.cbData = static_cast<uint32_t>(serial_len);
  return 1;
}

int NBGWriteCertificateId(const CERT_INFO* info, uint8_t* out_blob, uint32_t* in_out_size) {
  if (info == nullptr || in_out_size == nullptr) {
    return 0;
  }
  const uint64_t needed =
      uint64_t{kNBGCertIdHeaderSize} + info->Issuer.cbData + info->SerialNumber.cbData;
  if (needed > UINT32_MAX) {
    return 0;
  }
  const uint32_t capacity = *in_out_size;
  *in_out_size = static_cast<uint32_t>(needed);
  if (out_blob == nullptr || capacity < needed) {
    return 0;
  }
  WriteLe32(out_blob, info->Issuer.cbData);
  WriteLe32(out_blob + 4, info->SerialNumber.cbData);
  if (info->Issuer.cbData > 0) {
    std::memcpy(out_blob + kNBGCertIdHeaderSize, info->Issuer.pbData, info->Issuer.cbData);
  }
  if (info->SerialNumber.cbData > 0) {
    std::memcpy(out_blob + kNBGCertIdHeaderSize + info->Issuer.cbData, info->SerialNumber.pbData,
                info->SerialNumber.cbData);
  }
  return 1;
}

int NBGBuildCertificateId(const char* serial_text, const char* issuer_text, CERT_INFO* in_out,
                          char* error, size_t error_size) {
  constexpr char kSerialFailure[] = "Unable to encode certificate serial number (Error: %s)\n";
  constexpr char kIssuerFailure[] = "Unable to encode certificate issuer (Error: %s)\n";
  if (in_out == nullptr) {
    SetError(error, error_size, kSerialFailure, "no certificate information");
    return -1;
  }
  const size_t serial_chars = serial_text != nullptr ? std::strlen(serial_text) : 0;
  if (serial_chars == 0 || serial_chars % 2 != 0) {
    SetError(error, error_size, kSerialFailure, "the text must have an even, non-zero length");
    return -1;
  }
  std::vector<uint8_t> serial(serial_chars / 2);
  for (size_t i = 0; i < serial.size(); ++i) {
    const int high = HexDigit(serial_text[2 * i]);
    const int low = HexDigit(serial_text[2 * i + 1]);
    if (high < 0 || low < 0) {
      SetError(error, error_size, kSerialFailure, "the text is not hexadecimal");
      return -1;
    }
    // Least significant byte first: the last two characters give the first byte.
    serial[serial.size() - 1 - i] = static_cast<uint8_t>(high * 16 + low);
  }
  if (serial.size() > in_out->SerialNumber.cbData || in_out->SerialNumber.pbData == nullptr) {
    SetError(error, error_size, kSerialFailure, "the serial number is too long");
    return -1;
  }
  X509_NAME* name = X509_NAME_new();
  if (name == nullptr) {
    SetError(error, error_size, "%sUnable to allocate space for certificate issuer\n", "");
    return -1;
  }
  std::string reason;
  bool ok = ParseName(issuer_text != nullptr ? issuer_text : "", name, reason);
  std::vector<uint8_t> issuer;
  if (ok) {
    const int der_len = i2d_X509_NAME(name, nullptr);
    if (der_len <= 0) {
      reason = OpenSslReason();
      ok = false;
    } else {
      issuer.resize(static_cast<size_t>(der_len));
      uint8_t* cursor = issuer.data();
      ok = i2d_X509_NAME(name, &cursor) == der_len;
      if (!ok) {
        reason = OpenSslReason();
      }
    }
  }
  X509_NAME_free(name);
  if (!ok) {
    SetError(error, error_size, kIssuerFailure, reason.c_str());
    return -1;
  }
  if (issuer.size() > in_out->Issuer.cbData || in_out->Issuer.pbData == nullptr) {
    SetError(error, error_size, kIssuerFailure, "the issuer name is too long");
    return -1;
  }
  in_out->dwVersion = 0;
  std::memcpy(in_out->Issuer.pbData, issuer.data(), issuer.size());
  in_out->Issuer.cbData = static_cast<uint32_t>(issuer.size());
  std::memcpy(in_out->SerialNumber.pbData, serial.data(), serial.size());
  in_out->SerialNumber.cbData = static_cast<uint32_t>(serial.size());
  return 0;
}
