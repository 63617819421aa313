#include "nimbrageneric/credfiles/NBGCertificateId.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "TSPKI/tspki_cert.h"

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

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void SetError(char* error, size_t error_size, const char* format, const char* detail) {
  if (error != nullptr && error_size > 0) {
    std::snprintf(error, error_size, format, detail);
  }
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
  char reason[256] = {};
  const size_t serial_chars = serial_text != nullptr ? std::strlen(serial_text) : 0;
  // The library converts the digits without checking them; a typed serial number is checked.
  for (size_t i = 0; i < serial_chars; ++i) {
    if (!IsHexDigit(serial_text[i])) {
      SetError(error, error_size, kSerialFailure, "the text is not hexadecimal");
      return -1;
    }
  }
  int serial_len = 0;
  if (serial_chars > INT32_MAX ||
      TSPKI_HexToBytes(serial_text, static_cast<int>(serial_chars), nullptr, &serial_len, 1, reason,
                       sizeof(reason)) != TSPKI_OK) {
    SetError(error, error_size, kSerialFailure, "the text must have an even, non-zero length");
    return -1;
  }
  std::vector<uint8_t> serial(static_cast<size_t>(serial_len));
  // Least significant byte first: the last two characters give the first byte.
  if (TSPKI_HexToBytes(serial_text, static_cast<int>(serial_chars), serial.data(), &serial_len, 1,
                       reason, sizeof(reason)) != TSPKI_OK) {
    SetError(error, error_size, "%sUnable to allocate space for certificate serial number\n", "");
    return -1;
  }
  if (serial.size() > in_out->SerialNumber.cbData || in_out->SerialNumber.pbData == nullptr) {
    SetError(error, error_size, kSerialFailure, "the serial number is too long");
    return -1;
  }
  X509_NAME* name = nullptr;
  if (TSPKI_NameNew(&name) != TSPKI_OK) {
    SetError(error, error_size, "%sUnable to allocate space for certificate issuer\n", "");
    return -1;
  }
  std::vector<uint8_t> issuer;
  int rc =
      TSPKI_NameFromText(issuer_text != nullptr ? issuer_text : "", name, reason, sizeof(reason));
  // Skipped entries leave their note in |reason|; only a failure reports it.
  if (rc == TSPKI_OK) {
    reason[0] = '\0';
    int der_len = 0;
    rc = TSPKI_NameToDer(name, nullptr, &der_len, reason);
    if (rc == TSPKI_OK) {
      issuer.resize(static_cast<size_t>(der_len));
      rc = TSPKI_NameToDer(name, issuer.data(), &der_len, reason);
    }
    if (rc != TSPKI_OK && reason[0] == '\0') {
      std::snprintf(reason, sizeof(reason), "%s", "the name has no DER encoding");
    }
  }
  TSPKI_NameFree(&name);
  if (rc != TSPKI_OK) {
    // The library's texts end with a line break; the reason sits inside one line.
    reason[std::strcspn(reason, "\n")] = '\0';
    SetError(error, error_size, kIssuerFailure, reason);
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
