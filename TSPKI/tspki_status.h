// Status codes of the PKI library. Functions return TSPKI_OK (1) for success and one of the
// negative codes below on failure; the certificate selection also uses -1 to -5.
#ifndef TSPKI_TSPKI_STATUS_H
#define TSPKI_TSPKI_STATUS_H

enum : int {
  TSPKI_OK = 1,
  // Certificate selection.
  TSPKI_E_MY_STORE = -1,        // the "MY" store cannot be opened
  TSPKI_E_CERT_NOT_FOUND = -2,  // no certificate with the identity
  TSPKI_E_NO_KEY = -3,          // the private key is not available
  TSPKI_E_PIN = -4,             // the PIN was refused
  TSPKI_E_KEY_MEMORY = -5,      // no memory for the key record
  TSPKI_E_NOT_SUPPORTED = -16,  // unknown store type, operation not supported
  TSPKI_E_CANCELLED = -17,
  TSPKI_E_NO_CERTIFICATE = -18,  // nothing to offer, or nothing accepted
  TSPKI_E_BUFFER_SMALL = -19,
  TSPKI_E_MEMORY = -20,
  TSPKI_E_OPENSSL = -24,       // OpenSSL failure, data in no recognised form
  TSPKI_E_SYSTEM_STORE = -25,  // system store unusable
  TSPKI_E_NOT_RSA = -27,
  TSPKI_E_FINGERPRINT_TYPE = -28,
  TSPKI_E_FILE = -29,
  TSPKI_E_STORE_EMPTY = -30,
  TSPKI_E_STORE_EOF = -31,
  TSPKI_E_CERT_EXISTS = -32,
  TSPKI_E_CERT_ABSENT = -33,
  TSPKI_E_INVALID = -34,
  TSPKI_E_ENCRYPT = -35,
  TSPKI_E_SUBJECT_TEXT = -36,
  TSPKI_E_ANSWER_REFUSED = -37,  // a choice read from no terminal was refused: not asked again
};

#endif  // TSPKI_TSPKI_STATUS_H
