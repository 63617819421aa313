// Certificate identifiers: a certificate named by its issuer (the DER encoding of the issuer's
// distinguished name) and its serial number (least significant byte first), held as the two
// blobs of a CERT_INFO, and their stored form in PKI credential files:
//
//   offset 0: issuer length L1 (4 bytes, little-endian), offset 4: serial length L2 (4 bytes),
//   offset 8: L1 issuer bytes, then L2 serial bytes.
//
//   uint8_t issuer[500], serial[500];
//   CERT_INFO info{0, {sizeof(serial), serial}, {sizeof(issuer), issuer}};
//   if (NBGReadCertificateId(blob, blob_len, &info) == 1) { ... }
//
// The reader never reads past |blob_len| nor writes past the capacities the caller gives.
#ifndef NIMBRAGENERIC_NBGCERTIFICATEID_H_
#define NIMBRAGENERIC_NBGCERTIFICATEID_H_

#include <cstddef>
#include <cstdint>

#include "TSPKI/tspki_certinfo.h"

// The stored form's header: two 4-byte lengths.
inline constexpr uint32_t kNBGCertIdHeaderSize = 8;

// Copies the identifier of |blob| into |out| (whose blob lengths are the capacities on entry).
// 1 when read; 0 for a null or short blob, lengths beyond the blob, or a length beyond a
// capacity (|out| then unchanged).
int NBGReadCertificateId(const uint8_t* blob, uint32_t blob_len, CERT_INFO* out);
// Sets *in_out_size to 8 + L1 + L2; 1 when |out_blob| was given and *in_out_size (on entry) held
// it, 0 for a null identifier, no blob or a short one.
int NBGWriteCertificateId(const CERT_INFO* info, uint8_t* out_blob, uint32_t* in_out_size);

// Fills |in_out| from a serial number in hexadecimal text (even, non-zero length; the last two
// characters give the first byte) and an issuer distinguished name written most specific entry
// first, as certificates show it ("CN=Issuing CA,O=Corp,C=US"; a backslash takes the next
// character literally; unknown attribute types and empty values are skipped). 0, or -1 with a
// one-line reason written into |error| (cut to |error_size|).
int NBGBuildCertificateId(const char* serial_text, const char* issuer_text, CERT_INFO* in_out,
                          char* error, size_t error_size);

#endif  // NIMBRAGENERIC_NBGCERTIFICATEID_H_
