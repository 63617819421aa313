// The logon certificate's reference and its lookup in the user's store.
#include "nimbraserver/transactions/PKICertificateReference.h"

#include <openssl/crypto.h>

#include <cstring>

#include "TSPKI/tspki_select.h"

PKICertificateReference::PKICertificateReference(const CERT_INFO& info) {
  const uint32_t issuer = info.Issuer.pbData != nullptr ? info.Issuer.cbData : 0;
  const uint32_t serial = info.SerialNumber.pbData != nullptr ? info.SerialNumber.cbData : 0;
  m_identity.assign(sizeof(CERT_INFO) + issuer + serial, 0);
  CERT_INFO header{};
  header.Issuer.cbData = issuer;
  header.SerialNumber.cbData = serial;
  header.SerialNumber.pbData = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(issuer));
  std::memcpy(m_identity.data(), &header, sizeof(header));
  if (issuer != 0) {
    std::memcpy(m_identity.data() + sizeof(CERT_INFO), info.Issuer.pbData, issuer);
  }
  if (serial != 0) {
    std::memcpy(m_identity.data() + sizeof(CERT_INFO) + issuer, info.SerialNumber.pbData, serial);
  }
}

PKICertificateReference::~PKICertificateReference() {
  OPENSSL_cleanse(m_identity.data(), m_identity.size());
}

int PKICertificateReference::GetCertificateAndKey(const char* pin, X509** out_cert,
                                                  TSPKI_ExtKey** out_key) const {
  *out_cert = nullptr;
  *out_key = nullptr;
  // The selection writes a chosen certificate's identity back: it works on a copy.
  std::vector<uint8_t> identity(m_identity);
  TSPKI_CertSelectRequest request{};
  request.size = sizeof(request);
  request.flags = TSPKI_SELECT_LOOKUP;
  request.identity_capacity = static_cast<uint32_t>(identity.size());
  request.identity = identity.data();
  request.out_cert = out_cert;
  request.out_key = out_key;
  request.pin = pin != nullptr && pin[0] != '\0' ? pin : nullptr;
  const int rc = TSPKI_SelectCertificate(nullptr, nullptr, &request);
  OPENSSL_cleanse(identity.data(), identity.size());
  if (rc != 1) {
    X509_free(*out_cert);
    *out_cert = nullptr;
    TSPKI_ExtKeyRelease(out_key);
  }
  return rc;
}
