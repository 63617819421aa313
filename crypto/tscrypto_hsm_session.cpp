// The PKCS#11 layer: token preparation, login and the raw RSA operations.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hsm.h"
#include "crypto/tscrypto_hsm_internal.h"

using tscrypto_hsm_detail::Attr;
using tscrypto_hsm_detail::Bool;
using tscrypto_hsm_detail::kApplication;
using tscrypto_hsm_detail::kDataClass;
using tscrypto_hsm_detail::kMarkerFound;
using tscrypto_hsm_detail::kMarkerValue;
using tscrypto_hsm_detail::kPrivateKeyClass;
using tscrypto_hsm_detail::kPublicExponent;
using tscrypto_hsm_detail::kPublicKeyClass;

namespace {

// Finds the objects that match `templ`: 0 with exactly one (*out_object), 1108 with none or
// several, 1103 when a call fails.
int FindOne(tscrypto_hsm* hsm, CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE* out_object) {
  CK_FUNCTION_LIST* f = hsm->functions;
  CK_RV rv = f->C_FindObjectsInit(hsm->session, templ, count);
  if (rv != CKR_OK) {
    return hsm->Fail(rv);
  }
  // Room for two: a second match is as wrong as none.
  CK_OBJECT_HANDLE found[2];
  CK_ULONG found_count = 0;
  rv = f->C_FindObjects(hsm->session, found, 2, &found_count);
  CK_RV final_rv = f->C_FindObjectsFinal(hsm->session);
  if (rv != CKR_OK || final_rv != CKR_OK) {
    return hsm->Fail(rv != CKR_OK ? rv : final_rv);
  }
  if (found_count != 1) {
    return TSCRYPTO_E_HSM_NOT_ONE_OBJECT;
  }
  *out_object = found[0];
  return TSCRYPTO_OK;
}

// Destroys what a failed preparation made, then leaves the session.
void UndoPreparation(tscrypto_hsm* hsm, CK_OBJECT_HANDLE marker) {
  CK_FUNCTION_LIST* f = hsm->functions;
  for (CK_OBJECT_HANDLE object : {marker, hsm->public_key, hsm->private_key}) {
    if (object != CK_INVALID_HANDLE) {
      f->C_DestroyObject(hsm->session, object);
    }
  }
  hsm->public_key = CK_INVALID_HANDLE;
  hsm->private_key = CK_INVALID_HANDLE;
  hsm->EndSession();
}

int Login(tscrypto_hsm* hsm, CK_SLOT_ID slot, CK_FLAGS session_flags, const char* pin) {
  CK_FUNCTION_LIST* f = hsm->functions;
  CK_RV rv = f->C_OpenSession(slot, session_flags, nullptr, nullptr, &hsm->session);
  if (rv != CKR_OK) {
    hsm->session = CK_INVALID_HANDLE;
    return hsm->Fail(rv);
  }
  rv = f->C_Login(hsm->session, CKU_USER, reinterpret_cast<unsigned char*>(const_cast<char*>(pin)),
                  strlen(pin));
  if (rv != CKR_OK) {
    hsm->EndSession();
    return hsm->Fail(rv, TSCRYPTO_E_HSM_LOGIN);
  }
  hsm->logged_in = true;
  return TSCRYPTO_OK;
}

}  // namespace

int tscrypto_hsm_init_token(tscrypto_hsm* hsm, const char* pin) {
  if (hsm == nullptr || pin == nullptr) {
    return TSCRYPTO_E_HSM_MISSING_ARGUMENT;
  }
  if (hsm->Busy()) {
    return TSCRYPTO_E_HSM_BUSY;
  }
  if (hsm->label_len == 0) {
    return TSCRYPTO_E_HSM_NO_SEARCH;
  }
  if (hsm->search_state == kMarkerFound) {
    return TSCRYPTO_E_HSM_MARKER_EXISTS;
  }
  int rc = Login(hsm, hsm->first_candidate, CKF_SERIAL_SESSION | CKF_RW_SESSION, pin);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  CK_FUNCTION_LIST* f = hsm->functions;
  CK_ATTRIBUTE marker[] = {
      Attr(CKA_CLASS, &kDataClass, sizeof kDataClass),
      Bool(CKA_TOKEN, true),
      hsm->LabelAttr(),
      Attr(CKA_APPLICATION, const_cast<char*>(kApplication), strlen(kApplication)),
      Attr(CKA_VALUE, kMarkerValue, sizeof kMarkerValue),
      Bool(CKA_PRIVATE, false),
      Bool(CKA_MODIFIABLE, false),
  };
  CK_OBJECT_HANDLE marker_object = CK_INVALID_HANDLE;
  CK_RV rv =
      f->C_CreateObject(hsm->session, marker, sizeof marker / sizeof marker[0], &marker_object);
  if (rv != CKR_OK) {
    UndoPreparation(hsm, CK_INVALID_HANDLE);
    return hsm->Fail(rv);
  }
  CK_ULONG bits = hsm->key_bits;
  CK_ATTRIBUTE public_templ[] = {
      Bool(CKA_PRIVATE, true),
      Bool(CKA_TOKEN, true),
      hsm->LabelAttr(),
      Bool(CKA_MODIFIABLE, false),
      Bool(CKA_ENCRYPT, true),
      Bool(CKA_VERIFY, false),
      Bool(CKA_VERIFY_RECOVER, false),
      Bool(CKA_WRAP, true),
      Attr(CKA_PUBLIC_EXPONENT, kPublicExponent, sizeof kPublicExponent),
      Attr(CKA_MODULUS_BITS, &bits, sizeof bits),
  };
  CK_ATTRIBUTE private_templ[] = {
      Bool(CKA_PRIVATE, true),     Bool(CKA_TOKEN, true),        hsm->LabelAttr(),
      Bool(CKA_MODIFIABLE, false), Bool(CKA_EXTRACTABLE, false), Bool(CKA_SENSITIVE, true),
      Bool(CKA_DECRYPT, true),     Bool(CKA_SIGN, false),        Bool(CKA_SIGN_RECOVER, false),
      Bool(CKA_UNWRAP, true),
  };
  CK_MECHANISM mechanism = {hsm->keygen_mechanism, nullptr, 0};
  rv = f->C_GenerateKeyPair(hsm->session, &mechanism, public_templ,
                            sizeof public_templ / sizeof public_templ[0], private_templ,
                            sizeof private_templ / sizeof private_templ[0], &hsm->public_key,
                            &hsm->private_key);
  if (rv != CKR_OK) {
    UndoPreparation(hsm, marker_object);
    return hsm->Fail(rv);
  }
  hsm->search_state = kMarkerFound;
  hsm->found_slot = hsm->first_candidate;
  return TSCRYPTO_OK;
}

int tscrypto_hsm_login(tscrypto_hsm* hsm, const char* pin) {
  if (hsm == nullptr || pin == nullptr) {
    return TSCRYPTO_E_HSM_MISSING_ARGUMENT;
  }
  if (hsm->label_len == 0) {
    return TSCRYPTO_E_HSM_NO_SEARCH;
  }
  if (hsm->Busy()) {
    return TSCRYPTO_E_HSM_BUSY;
  }
  if (hsm->search_state != kMarkerFound) {
    return TSCRYPTO_E_HSM_NO_SLOT;
  }
  int rc = Login(hsm, hsm->found_slot, CKF_SERIAL_SESSION, pin);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  CK_ULONG bits = hsm->key_bits;
  CK_ATTRIBUTE public_templ[] = {
      Attr(CKA_CLASS, &kPublicKeyClass, sizeof kPublicKeyClass),
      Bool(CKA_TOKEN, true),
      hsm->LabelAttr(),
      Bool(CKA_PRIVATE, true),
      Bool(CKA_MODIFIABLE, false),
      Bool(CKA_LOCAL, true),
      Bool(CKA_ENCRYPT, true),
      Bool(CKA_VERIFY, false),
      Bool(CKA_VERIFY_RECOVER, false),
      Bool(CKA_WRAP, true),
      Attr(CKA_MODULUS_BITS, &bits, sizeof bits),
  };
  CK_ATTRIBUTE private_templ[] = {
      Attr(CKA_CLASS, &kPrivateKeyClass, sizeof kPrivateKeyClass),
      Bool(CKA_TOKEN, true),
      hsm->LabelAttr(),
      Bool(CKA_PRIVATE, true),
      Bool(CKA_MODIFIABLE, false),
      Bool(CKA_NEVER_EXTRACTABLE, true),
      Bool(CKA_ALWAYS_SENSITIVE, true),
      Bool(CKA_LOCAL, true),
      Bool(CKA_DECRYPT, true),
      Bool(CKA_SIGN, false),
      Bool(CKA_SIGN_RECOVER, false),
      Bool(CKA_UNWRAP, true),
  };
  rc = FindOne(hsm, public_templ, sizeof public_templ / sizeof public_templ[0], &hsm->public_key);
  if (rc == TSCRYPTO_OK) {
    rc = FindOne(hsm, private_templ, sizeof private_templ / sizeof private_templ[0],
                 &hsm->private_key);
  }
  if (rc != TSCRYPTO_OK) {
    hsm->public_key = CK_INVALID_HANDLE;
    hsm->private_key = CK_INVALID_HANDLE;
    hsm->EndSession();
  }
  return rc;
}

int tscrypto_hsm_encrypt(tscrypto_hsm* hsm, size_t len, const unsigned char* data, size_t* out_len,
                         unsigned char** out_buf) {
  if (hsm == nullptr || data == nullptr || out_len == nullptr || out_buf == nullptr) {
    return TSCRYPTO_E_HSM_MISSING_ARGUMENT;
  }
  if (!hsm->logged_in) {
    return TSCRYPTO_E_HSM_NOT_LOGGED_IN;
  }
  const size_t key_len = hsm->key_bits / 8;
  auto* buf = static_cast<unsigned char*>(malloc(key_len));
  if (buf == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  CK_FUNCTION_LIST* f = hsm->functions;
  CK_MECHANISM mechanism = {hsm->encryption_mechanism, nullptr, 0};
  CK_ULONG written = key_len;
  CK_RV rv = f->C_EncryptInit(hsm->session, &mechanism, hsm->public_key);
  if (rv == CKR_OK) {
    rv = f->C_Encrypt(hsm->session, const_cast<unsigned char*>(data), len, buf, &written);
  }
  if (rv != CKR_OK) {
    OPENSSL_cleanse(buf, key_len);
    free(buf);
    return hsm->Fail(rv);
  }
  *out_len = written;
  *out_buf = buf;
  return TSCRYPTO_OK;
}

int tscrypto_hsm_decrypt(tscrypto_hsm* hsm, size_t len, const unsigned char* data, size_t* out_len,
                         unsigned char** out_buf) {
  if (hsm == nullptr || data == nullptr || out_len == nullptr || out_buf == nullptr) {
    return TSCRYPTO_E_HSM_MISSING_ARGUMENT;
  }
  if (!hsm->logged_in) {
    return TSCRYPTO_E_HSM_NOT_LOGGED_IN;
  }
  if (len != hsm->key_bits / 8) {
    return TSCRYPTO_E_HSM_DATA_SIZE;
  }
  auto* buf = static_cast<unsigned char*>(malloc(len));
  if (buf == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  CK_FUNCTION_LIST* f = hsm->functions;
  CK_MECHANISM mechanism = {hsm->encryption_mechanism, nullptr, 0};
  CK_ULONG written = len;
  CK_RV rv = f->C_DecryptInit(hsm->session, &mechanism, hsm->private_key);
  if (rv == CKR_OK) {
    rv = f->C_Decrypt(hsm->session, const_cast<unsigned char*>(data), len, buf, &written);
  }
  if (rv != CKR_OK) {
    OPENSSL_cleanse(buf, len);
    free(buf);
    return hsm->Fail(rv);
  }
  *out_len = written;
  *out_buf = buf;
  return TSCRYPTO_OK;
}
