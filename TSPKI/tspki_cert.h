// Certificates, names and texts of the PKI library: plain functions over OpenSSL's X509 objects
// with integer statuses (tspki_status.h). Nothing is thrown or logged; texts go into caller
// buffers, or are allocated with malloc where a function says so.
//
//   X509* cert = nullptr;
//   if (TSPKI_CertReadFile("server.pem", &cert) == TSPKI_OK) {
//     char* subject = TSPKI_CertGetSubjectText(cert, 0x1110000);  // "CN=host,O=Corp\, Inc.,C=US"
//     free(subject);
//     TSPKI_CertFree(cert);
//   }
#ifndef TSPKI_TSPKI_CERT_H
#define TSPKI_TSPKI_CERT_H

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <ctime>

#include "TSPKI/tspki_status.h"

// Flags every caller passes to the subject and issuer texts: comma-plus separators, reversed
// order (most specific entry first), unknown fields dumped.
inline constexpr unsigned long TSPKI_NAME_TEXT_FLAGS = 0x1110000;
// The only fingerprint type: SHA-1.
inline constexpr int TSPKI_FINGERPRINT_SHA1 = 1;

// Kinds of subject alternative names reported by TSPKI_SubjectAltNameGetText.
enum : int {
  TSPKI_SAN_OTHER_NAME = 1,
  TSPKI_SAN_X400 = 2,
  TSPKI_SAN_EMAIL = 3,  // also an EDI party name
  TSPKI_SAN_DNS = 5,
  TSPKI_SAN_URI = 6,
  TSPKI_SAN_DIRECTORY = 7,
  TSPKI_SAN_IP = 8,
  TSPKI_SAN_REGISTERED_ID = 9,
};

// --- Certificates. A certificate handed out belongs to the caller (TSPKI_CertFree). ---
// Reads PEM, else DER. -24 when the file cannot be opened or holds neither.
int TSPKI_CertReadFile(const char* path, X509** out_cert);
int TSPKI_CertFromDer(const unsigned char* der, size_t der_len, X509** out_cert);
int TSPKI_CertFree(X509* cert);
// 0 when equal.
int TSPKI_CertCompare(const X509* a, const X509* b);
int TSPKI_CertGetCommonName(X509* cert, char* buf, int size);
// Stores OpenSSL's purpose check (1 = suitable) in *out_result; -24 for an unknown purpose.
int TSPKI_CertCheckPurpose(X509* cert, const char* purpose, int ca, int* out_result);
int TSPKI_CertGetFingerprint(X509* cert, int type, int size, unsigned char* buf);
// The subject or issuer as one line (see TSPKI_NameToText); malloc'ed, null on failure.
char* TSPKI_CertGetSubjectText(X509* cert, unsigned long flags);
char* TSPKI_CertGetIssuerText(X509* cert, unsigned long flags);
// The name printed with OpenSSL's printer, most specific entry first, backslash and comma
// escaped, entries joined by ","; |flags| must hold 0x10000. malloc'ed, null on failure.
char* TSPKI_NameToText(X509_NAME* name, unsigned long flags);
int TSPKI_CertGetNotBefore(X509* cert, struct tm* out_tm);
int TSPKI_CertGetNotAfter(X509* cert, struct tm* out_tm);
// Bits of the public key, or -24.
int TSPKI_CertGetKeyBits(X509* cert);
// RSAES-OAEP (SHA-1, MGF1) under the certificate's key. *out_len gets the key size in bytes.
int TSPKI_CertPublicEncrypt(X509* cert, const unsigned char* data, int data_len, unsigned char* out,
                            int out_size, int* out_len);

// --- Subject alternative names ---
// A certificate without the extension: count 0, no list, 1. Free the list with
// TSPKI_FreeSubjectAltNames.
int TSPKI_CertGetSubjectAltNames(X509* cert, int* out_count, GENERAL_NAMES** out_list);
// Text (cut to |size|, always terminated) and kind of entry |index|; see the kind table.
int TSPKI_SubjectAltNameGetText(GENERAL_NAMES* list, int index, char* buf, int size, int* out_kind);
int TSPKI_FreeSubjectAltNames(GENERAL_NAMES** list);
// *out_match 1 when the common name, a DNS name (against |host|) or an IPv4 address entry
// (against |address|) is equal, ignoring ASCII case; no wildcards. A subject without a
// common name fails with -24.
int TSPKI_CertMatchHostName(X509* cert, const char* host, const char* address, int* out_match);

// --- Names and serial numbers ---
int TSPKI_NameNew(X509_NAME** out_name);
int TSPKI_NameFree(X509_NAME** name);
// Adds the entries of a text such as "CN=Joe,O=Acme\, Inc.,C=US" to |name|, each in front of
// the ones before (so the text of TSPKI_NameToText parses back to the same name). Unknown types
// and empty values are skipped with a message in |msg|. -36 for a malformed text.
int TSPKI_NameFromText(const char* text, X509_NAME* name, char* msg, size_t msg_size);
// *in_out_len: on entry the room of |out| (when given), on return the DER length.
int TSPKI_NameToDer(X509_NAME* name, unsigned char* out, int* in_out_len, char* msg);
// Hexadecimal text (even, positive length) to bytes; flag bit 0 reverses the byte order. With
// |out| null only *out_len is set.
int TSPKI_HexToBytes(const char* text, int text_len, unsigned char* out, int* out_len, int flags,
                     char* msg, size_t msg_size);

// --- Other ---
// Decodes "\Uxxxx" escapes into UTF-8. Returns the length produced + 1, or -1 on overflow of
// |capacity| (when |out| is given) or a code unit that is no character.
int TSPKI_DecodeUnicodeEscapes(const char* text, char* out, size_t capacity, int* out_found);

#endif  // TSPKI_TSPKI_CERT_H
