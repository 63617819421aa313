// The identity of a certificate by issuer and serial number, in the shape of the platform's
// certificate information record: only the serial number and the issuer are used.
//
//   uint8_t issuer[500], serial[500];
//   CERT_INFO info{0, {sizeof(serial), serial}, {sizeof(issuer), issuer}};
#ifndef TSPKI_TSPKI_CERTINFO_H
#define TSPKI_TSPKI_CERTINFO_H

#include <cstdint>

// A length and the bytes it counts. As an input of a fill, cbData is the capacity of pbData.
struct NBGCertBlob {
  uint32_t cbData;
  uint8_t* pbData;
};

// The issuer is the DER encoding of the issuer's name; the serial number is held least
// significant byte first.
struct CERT_INFO {
  uint32_t dwVersion;
  NBGCertBlob SerialNumber;
  NBGCertBlob Issuer;
};

#endif  // TSPKI_TSPKI_CERTINFO_H
