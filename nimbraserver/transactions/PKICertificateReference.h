// PKICertificateReference: the logon certificate named by its issuer and serial number (as a
// PKI credential file or a certificate logon's request gives them), and the lookup of that
// certificate with its private key in the user's "MY" store.
//
//   PKICertificateReference reference(*certificate_info);    // the identifier's blobs copied
//   X509* cert = nullptr;
//   TSPKI_ExtKey* key = nullptr;
//   if (reference.GetCertificateAndKey(pin, &cert, &key) == 1) { ...; }   // the caller's both
//
// The identifier's copy is wiped when the object goes.
#ifndef NIMBRASERVER_TRANSACTIONS_PKICERTIFICATEREFERENCE_H_
#define NIMBRASERVER_TRANSACTIONS_PKICERTIFICATEREFERENCE_H_

#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "TSPKI/tspki_certinfo.h"
#include "TSPKI/tspki_extkey.h"

class PKICertificateReference {
 public:
  // Copies the issuer and serial blobs of |info| (its pointers are those of the blobs).
  explicit PKICertificateReference(const CERT_INFO& info);
  ~PKICertificateReference();
  PKICertificateReference(const PKICertificateReference&) = delete;
  PKICertificateReference& operator=(const PKICertificateReference&) = delete;

  // The certificate selection's lookup, never a dialog; |pin| null or empty: no PIN. 1 with
  // the certificate (TSPKI_CertFree) and its key (TSPKI_ExtKeyRelease), else the selection's
  // code (-1 "MY" unusable, -2 not found, -3 no key, -4 PIN refused, ...).
  int GetCertificateAndKey(const char* pin, X509** out_cert, TSPKI_ExtKey** out_key) const;

 private:
  // The selection's form: a CERT_INFO whose blob pointers are offsets behind it, then the
  // issuer and the serial number.
  std::vector<uint8_t> m_identity;
};

#endif  // NIMBRASERVER_TRANSACTIONS_PKICERTIFICATEREFERENCE_H_
