// Finding the user's certificate in the system stores by its identity, or letting the user
// choose it, with the private key handed out as an external key (tspki_extkey.h).
//
// The choice is a numbered list on the console: the certificates of the user's "MY" store
// and, when no private key is wanted, those of "AddressBook" and the end-entity certificates
// of "CA"; the user types the number of one (an empty line or the end of input cancels).
//
//   struct { CERT_INFO info; uint8_t data[500 - sizeof(CERT_INFO)]; } id = {};
//   X509* cert = nullptr;
//   TSPKI_CertSelectRequest request = {sizeof(request), TSPKI_SELECT_DIALOG, sizeof(id), &id,
//                                      &cert};
//   if (TSPKI_SelectCertificate(nullptr, nullptr, &request) == TSPKI_OK) { ...; X509_free(cert); }
#ifndef TSPKI_TSPKI_SELECT_H
#define TSPKI_TSPKI_SELECT_H

#include <openssl/x509.h>

#include <cstdint>

#include "TSPKI/tspki_certinfo.h"
#include "TSPKI/tspki_extkey.h"
#include "TSPKI/tspki_status.h"

enum : uint32_t {
  TSPKI_SELECT_DIALOG = 1,  // the user may be asked to choose
  TSPKI_SELECT_LOOKUP = 2,  // look the given identity up first
};

// The request of a selection. The identity buffer holds a CERT_INFO whose two data pointers
// hold offsets counted from the end of the CERT_INFO, to the issuer's DER name and the serial
// number (least significant byte first) that follow it in the buffer, before and after the
// call. A certificate chosen by the user is written back there when it fits the capacity; else
// the buffer comes back zeroed.
struct TSPKI_CertSelectRequest {
  uint32_t size;  // sizeof(TSPKI_CertSelectRequest)
  uint32_t flags;
  uint32_t identity_capacity;
  void* identity;           // or null
  X509** out_cert;          // the chosen certificate, the caller's afterwards
  TSPKI_ExtKey** out_key;   // null when no private key is wanted
  const char* pin;          // the key's PIN, or null
  int32_t default_checked;  // out: the user made the certificate the default one
  int32_t default_enabled;  // whether the user is asked to make it the default one
};
static_assert(sizeof(TSPKI_CertSelectRequest) == 56, "the request block is 56 bytes");

// Runs a selection. |module| and |owner| are accepted for the callers' sake and unused. 1 with
// the certificate (and key) in the request's slots; -1 "MY" unusable, -2 not found, -3 no
// private key, -4 PIN refused, -5 no memory for the key, -16 nothing asked for, -17 cancelled,
// -18 nothing to choose from, -25 a store that cannot be read, -34 a malformed request.
int TSPKI_SelectCertificate(void* module, void* owner, TSPKI_CertSelectRequest* request);

// Which certificate store folders the calling thread's last TSPKI_SelectCertificate could not
// use and why, a sentence each ("The certificate store folder [...] is not used: ..."): a
// refused machine "MY" store that the look-up went past, the user's that ended it, or the
// store of the console choice. Empty when every folder it read was used.
const char* TSPKI_LastStoreRefusal();

// Calls |callback| with each certificate of the user's "CA" and then "ROOT" stores (the
// certificate is valid during the call). 1 when any call answered non-zero, -18 when none did,
// -25 when a store cannot be read.
using TSPKI_CertCallback = int (*)(X509* cert, void* user_data);
int TSPKI_EnumWindowsAuthorityCerts(TSPKI_CertCallback callback, void* user_data);

#endif  // TSPKI_TSPKI_SELECT_H
