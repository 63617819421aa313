// The PKCS#11 layer: module loading under the per-module lock and the token search.
#include "crypto/tscrypto_hsm.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hsm_internal.h"
#include "platform/nbos_file.h"
#include "platform/nbos_process.h"

using tscrypto_hsm_detail::Attr;
using tscrypto_hsm_detail::Bool;
using tscrypto_hsm_detail::kApplication;
using tscrypto_hsm_detail::kDataClass;
using tscrypto_hsm_detail::kMarkerFound;
using tscrypto_hsm_detail::kMaxSlots;
using tscrypto_hsm_detail::kMinimumKeyBits;
using tscrypto_hsm_detail::kNoSlot;
using tscrypto_hsm_detail::kPreferredKeyBits;
using tscrypto_hsm_detail::kSlotWithoutMarker;

namespace {

// The lock file of a module: named after the part of the path behind its last "/", in the
// user's private runtime folder. Two modules of the same file name share one lock.
bool LockFilePath(const char* module_path, std::string* out_path) {
  char dir[4096];
  if (!nbos_get_pipe_dir(dir, sizeof dir)) {
    return false;
  }
  const char* slash = strrchr(module_path, '/');
  std::string name = slash != nullptr ? slash + 1 : module_path;
  *out_path = std::string(dir) + "pkcs11-" + name + ".lock";
  return true;
}

// Takes the module's lock, polling until `timeout_ms` has passed (flock has no timed wait).
int TakeLock(tscrypto_hsm* hsm, const char* module_path, uint32_t timeout_ms) {
  std::string path;
  if (!LockFilePath(module_path, &path)) {
    return hsm->Fail(static_cast<CK_RV>(errno), TSCRYPTO_E_HSM_SEMAPHORE);
  }
  hsm->lock_fd = nbos_open_lock_file(path.c_str());
  if (hsm->lock_fd < 0) {
    return hsm->Fail(static_cast<CK_RV>(errno), TSCRYPTO_E_HSM_SEMAPHORE);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (flock(hsm->lock_fd, LOCK_EX | LOCK_NB) == 0) {
      return TSCRYPTO_OK;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return hsm->Fail(static_cast<CK_RV>(errno), TSCRYPTO_E_HSM_SEMAPHORE);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return TSCRYPTO_E_HSM_TIMEOUT;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int LoadModule(tscrypto_hsm* hsm, const char* module_path) {
  // A name without a folder would make dlopen search the library path: a module is loaded
  // from the file the credential names and nowhere else.
  if (module_path[0] != '/') {
    return TSCRYPTO_E_HSM_LOAD;
  }
  // Only a regular file is loaded: dlopen of a FIFO waits for a writer for ever, and of a device
  // reads whatever it gives.
  if (!nbos_regular_file_problem(module_path).empty()) {
    return TSCRYPTO_E_HSM_LOAD;
  }
  hsm->module = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
  if (hsm->module == nullptr) {
    return TSCRYPTO_E_HSM_LOAD;
  }
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(hsm->module, "C_GetFunctionList"));
  if (get_list == nullptr) {
    return TSCRYPTO_E_HSM_FUNCTION_LIST;
  }
  CK_RV rv = get_list(&hsm->functions);
  if (rv != CKR_OK || hsm->functions == nullptr) {
    hsm->functions = nullptr;
    return hsm->Fail(rv, TSCRYPTO_E_HSM_FUNCTION_LIST);
  }
  // No mutex callbacks and no flags: a record is used by one thread at a time.
  CK_C_INITIALIZE_ARGS args;
  memset(&args, 0, sizeof args);
  rv = hsm->functions->C_Initialize(&args);
  if (rv != CKR_OK) {
    return hsm->Fail(rv, TSCRYPTO_E_HSM_INITIALIZE);
  }
  hsm->initialised = true;
  return TSCRYPTO_OK;
}

// A blank-padded text field of the module as a zero-terminated text without trailing blanks.
void CopyField(const unsigned char* field, size_t size, char* out) {
  while (size > 0 && (field[size - 1] == ' ' || field[size - 1] == '\0')) {
    --size;
  }
  memcpy(out, field, size);
  out[size] = '\0';
}

// Looks for the marker object on the token of `slot`, in a session of its own. A token pulled
// out meanwhile simply does not carry it.
int FindMarker(tscrypto_hsm* hsm, CK_SLOT_ID slot, bool* out_found) {
  *out_found = false;
  CK_FUNCTION_LIST* f = hsm->functions;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) {
    return rv == CKR_DEVICE_REMOVED ? TSCRYPTO_OK : hsm->Fail(rv);
  }
  CK_ATTRIBUTE templ[] = {
      Attr(CKA_CLASS, &kDataClass, sizeof kDataClass),
      Bool(CKA_TOKEN, true),
      hsm->LabelAttr(),
      Attr(CKA_APPLICATION, const_cast<char*>(kApplication), strlen(kApplication)),
      Bool(CKA_PRIVATE, false),
      Bool(CKA_MODIFIABLE, false),
  };
  CK_OBJECT_HANDLE found[2];
  CK_ULONG count = 0;
  rv = f->C_FindObjectsInit(session, templ, sizeof templ / sizeof templ[0]);
  if (rv == CKR_OK) {
    rv = f->C_FindObjects(session, found, 2, &count);
    CK_RV final_rv = f->C_FindObjectsFinal(session);
    if (rv == CKR_OK) {
      rv = final_rv;
    }
  }
  f->C_CloseSession(session);
  if (rv == CKR_DEVICE_REMOVED) {
    return TSCRYPTO_OK;
  }
  if (rv != CKR_OK) {
    return hsm->Fail(rv);
  }
  if (count > 1) {
    return TSCRYPTO_E_HSM_NOT_ONE_OBJECT;
  }
  *out_found = count == 1;
  return TSCRYPTO_OK;
}

// Whether the slot is a hardware slot whose token has a random generator and hardware RSA of
// at least 1024 bits; the largest RSA key size goes to *out_max_bits.
bool Qualifies(CK_FUNCTION_LIST* f, CK_SLOT_ID slot, const CK_SLOT_INFO& slot_info,
               CK_TOKEN_INFO* out_token, CK_ULONG* out_max_bits) {
  if ((slot_info.flags & CKF_HW_SLOT) == 0) {
    return false;
  }
  if (f->C_GetTokenInfo(slot, out_token) != CKR_OK || (out_token->flags & CKF_RNG) == 0) {
    return false;
  }
  CK_MECHANISM_INFO keygen;
  CK_MECHANISM_INFO rsa;
  if (f->C_GetMechanismInfo(slot, CKM_RSA_PKCS_KEY_PAIR_GEN, &keygen) != CKR_OK ||
      f->C_GetMechanismInfo(slot, CKM_RSA_PKCS, &rsa) != CKR_OK) {
    return false;
  }
  const CK_FLAGS needed = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT;
  if ((rsa.flags & needed) != needed || rsa.ulMaxKeySize < kMinimumKeyBits) {
    return false;
  }
  *out_max_bits = rsa.ulMaxKeySize;
  return true;
}

}  // namespace

int tscrypto_hsm_open(const char* module_path, uint32_t timeout_ms, tscrypto_hsm** out_hsm) {
  if (module_path == nullptr || out_hsm == nullptr) {
    return TSCRYPTO_E_HSM_MISSING_ARGUMENT;
  }
  tscrypto_hsm* hsm = new (std::nothrow) tscrypto_hsm();
  if (hsm == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  int rc = TakeLock(hsm, module_path, timeout_ms);
  if (rc == TSCRYPTO_OK) {
    rc = LoadModule(hsm, module_path);
  }
  if (rc != TSCRYPTO_OK) {
    tscrypto_hsm_close(&hsm);
    return rc;
  }
  *out_hsm = hsm;
  return TSCRYPTO_OK;
}

int tscrypto_hsm_close(tscrypto_hsm** cell) {
  if (cell == nullptr || *cell == nullptr) {
    return TSCRYPTO_OK;
  }
  tscrypto_hsm* hsm = *cell;
  if (hsm->functions != nullptr) {
    hsm->EndSession();
    if (hsm->initialised) {
      hsm->functions->C_Finalize(nullptr);
    }
  }
  if (hsm->module != nullptr) {
    dlclose(hsm->module);
  }
  if (hsm->lock_fd >= 0) {
    flock(hsm->lock_fd, LOCK_UN);
    close(hsm->lock_fd);
  }
  delete hsm;
  *cell = nullptr;
  return TSCRYPTO_OK;
}

int tscrypto_hsm_find_token(tscrypto_hsm* hsm, const char* label,
                            tscrypto_hsm_token_info* out_info) {
  if (hsm == nullptr || label == nullptr || out_info == nullptr) {
    return TSCRYPTO_E_HSM_MISSING_ARGUMENT;
  }
  if (hsm->Busy()) {
    return TSCRYPTO_E_HSM_BUSY;
  }
  const size_t label_len = strlen(label);
  if (label_len > kTscryptoHsmMaxLabel) {
    return TSCRYPTO_E_HSM_TOO_SMALL;
  }
  hsm->search_state = kNoSlot;
  hsm->key_bits = 0;
  hsm->encryption_mechanism = CKM_RSA_PKCS;
  hsm->keygen_mechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;
  memset(out_info, 0, sizeof *out_info);

  CK_FUNCTION_LIST* f = hsm->functions;
  CK_SLOT_ID slots[kMaxSlots];
  CK_ULONG slot_count = kMaxSlots;
  CK_RV rv = f->C_GetSlotList(CK_TRUE, slots, &slot_count);
  if (rv == CKR_BUFFER_TOO_SMALL) {
    return hsm->Fail(rv, TSCRYPTO_E_HSM_TOO_MANY_SLOTS);
  }
  if (rv != CKR_OK) {
    return hsm->Fail(rv);
  }
  for (CK_ULONG i = 0; i < slot_count && hsm->search_state != kMarkerFound; ++i) {
    CK_SLOT_INFO slot_info;
    rv = f->C_GetSlotInfo(slots[i], &slot_info);
    if (rv != CKR_OK) {
      return hsm->Fail(rv);
    }
    CK_TOKEN_INFO token_info;
    CK_ULONG max_bits = 0;
    if (!Qualifies(f, slots[i], slot_info, &token_info, &max_bits)) {
      continue;
    }
    hsm->key_bits = max_bits < kPreferredKeyBits ? max_bits : kPreferredKeyBits;
    if (hsm->search_state == kNoSlot) {
      hsm->search_state = kSlotWithoutMarker;
      hsm->first_candidate = slots[i];
    }
    CopyField(slot_info.slotDescription, sizeof slot_info.slotDescription,
              out_info->slot_description);
    CopyField(slot_info.manufacturerID, sizeof slot_info.manufacturerID,
              out_info->slot_manufacturer);
    CopyField(token_info.label, sizeof token_info.label, out_info->token_label);
    CopyField(token_info.manufacturerID, sizeof token_info.manufacturerID,
              out_info->token_manufacturer);
    CopyField(token_info.model, sizeof token_info.model, out_info->token_model);
    CopyField(token_info.serialNumber, sizeof token_info.serialNumber, out_info->token_serial);
    memcpy(hsm->label, label, label_len + 1);
    hsm->label_len = label_len;
    bool found = false;
    int rc = FindMarker(hsm, slots[i], &found);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    if (found) {
      hsm->search_state = kMarkerFound;
      hsm->found_slot = slots[i];
      out_info->found = 1;
    }
  }
  return hsm->search_state == kNoSlot ? TSCRYPTO_E_HSM_NO_SLOT : TSCRYPTO_OK;
}

unsigned long tscrypto_hsm_last_result(const tscrypto_hsm* hsm) {
  return hsm == nullptr ? 0 : hsm->last_result;
}

bool tscrypto_hsm_is_logged_in(const tscrypto_hsm* hsm) { return hsm != nullptr && hsm->logged_in; }

uint32_t tscrypto_hsm_key_bits(const tscrypto_hsm* hsm) {
  return hsm == nullptr ? 0 : static_cast<uint32_t>(hsm->key_bits);
}
