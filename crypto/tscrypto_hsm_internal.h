// Shared by the tscrypto_hsm*.cpp files only: the open-module record and the attribute
// helpers of the PKCS#11 templates.
#ifndef CRYPTO_TSCRYPTO_HSM_INTERNAL_H
#define CRYPTO_TSCRYPTO_HSM_INTERNAL_H

#include <p11-kit-1/p11-kit/pkcs11.h>

#include <cstddef>

#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hsm.h"

namespace tscrypto_hsm_detail {

enum SearchState : int { kNoSlot = 0, kSlotWithoutMarker = 1, kMarkerFound = 2 };

// The largest key we make on a token, and the smallest a token must offer to qualify.
inline constexpr CK_ULONG kPreferredKeyBits = 2048;
inline constexpr CK_ULONG kMinimumKeyBits = 1024;
inline constexpr CK_ULONG kMaxSlots = 64;

inline constexpr char kApplication[] = "Orvane";
inline CK_BBOOL kTrue = CK_TRUE;
inline CK_BBOOL kFalse = CK_FALSE;
inline CK_OBJECT_CLASS kDataClass = CKO_DATA;
inline CK_OBJECT_CLASS kPublicKeyClass = CKO_PUBLIC_KEY;
inline CK_OBJECT_CLASS kPrivateKeyClass = CKO_PRIVATE_KEY;
inline unsigned char kPublicExponent[] = {0x01, 0x00, 0x01};
// The marker's value: the 64-bit number 1, least significant byte first.
inline unsigned char kMarkerValue[8] = {1, 0, 0, 0, 0, 0, 0, 0};

inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, void* value, size_t len) {
  CK_ATTRIBUTE a;
  a.type = type;
  a.pValue = value;
  a.ulValueLen = len;
  return a;
}
inline CK_ATTRIBUTE Bool(CK_ATTRIBUTE_TYPE type, bool value) {
  return Attr(type, value ? &kTrue : &kFalse, sizeof(CK_BBOOL));
}

}  // namespace tscrypto_hsm_detail

struct tscrypto_hsm {
  void* module = nullptr;
  CK_FUNCTION_LIST* functions = nullptr;
  bool initialised = false;
  bool logged_in = false;
  unsigned long last_result = 0;
  CK_SLOT_ID found_slot = 0;
  CK_SLOT_ID first_candidate = 0;
  char label[kTscryptoHsmMaxLabel + 1] = {};
  size_t label_len = 0;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE public_key = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE private_key = CK_INVALID_HANDLE;
  CK_MECHANISM_TYPE encryption_mechanism = CKM_RSA_PKCS;
  CK_MECHANISM_TYPE keygen_mechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;
  CK_ULONG key_bits = 0;
  int lock_fd = -1;
  int search_state = tscrypto_hsm_detail::kNoSlot;

  CK_ATTRIBUTE LabelAttr() { return tscrypto_hsm_detail::Attr(CKA_LABEL, label, label_len); }
  // Records a failed call's return value and gives the layer's code for it.
  int Fail(CK_RV rv, int code = TSCRYPTO_E_HSM_CALL) {
    last_result = rv;
    return code;
  }
  bool Busy() const { return logged_in || session != CK_INVALID_HANDLE; }
  void EndSession() {
    if (session != CK_INVALID_HANDLE) {
      if (logged_in) {
        functions->C_Logout(session);
      }
      functions->C_CloseSession(session);
    }
    session = CK_INVALID_HANDLE;
    logged_in = false;
  }
};

#endif  // CRYPTO_TSCRYPTO_HSM_INTERNAL_H
