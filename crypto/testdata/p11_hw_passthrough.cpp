// A PKCS#11 module for the tests only: it forwards every call to a software module (SoftHSM by
// default, or the module named by NB_P11_PASSTHROUGH_TARGET) and reports its slots as hardware
// slots and its mechanisms as hardware mechanisms, which the token layer insists on. SoftHSM
// always offers one more slot with a blank token; like a machine whose readers hold only our
// tokens, the list of slots with a token leaves the blank ones out.
#include <dlfcn.h>
#include <p11-kit-1/p11-kit/pkcs11.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr char kDefaultTarget[] = "/usr/lib/softhsm/libsofthsm2.so";

CK_FUNCTION_LIST g_list;
CK_FUNCTION_LIST* g_target = nullptr;
std::once_flag g_once;
CK_RV g_load_rv = CKR_GENERAL_ERROR;

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  CK_RV rv = g_target->C_GetSlotInfo(slot, info);
  if (rv == CKR_OK) {
    info->flags |= CKF_HW_SLOT;
  }
  return rv;
}

CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
  CK_RV rv = g_target->C_GetMechanismInfo(slot, type, info);
  if (rv == CKR_OK) {
    info->flags |= CKF_HW;
  }
  return rv;
}

CK_RV GetSlotList(CK_BBOOL token_present, CK_SLOT_ID* slots, CK_ULONG* count) {
  if (!token_present || count == nullptr) {
    return g_target->C_GetSlotList(token_present, slots, count);
  }
  CK_ULONG all = 0;
  CK_RV rv = g_target->C_GetSlotList(CK_TRUE, nullptr, &all);
  if (rv != CKR_OK) {
    return rv;
  }
  std::vector<CK_SLOT_ID> ids(all);
  rv = g_target->C_GetSlotList(CK_TRUE, ids.data(), &all);
  if (rv != CKR_OK) {
    return rv;
  }
  std::vector<CK_SLOT_ID> kept;
  for (CK_ULONG i = 0; i < all; ++i) {
    CK_TOKEN_INFO info;
    if (g_target->C_GetTokenInfo(ids[i], &info) == CKR_OK &&
        (info.flags & CKF_TOKEN_INITIALIZED) != 0) {
      kept.push_back(ids[i]);
    }
  }
  const CK_ULONG room = *count;
  *count = kept.size();
  if (slots == nullptr) {
    return CKR_OK;
  }
  if (room < kept.size()) {
    return CKR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    slots[i] = kept[i];
  }
  return CKR_OK;
}

CK_RV GetFunctionList(CK_FUNCTION_LIST** out);

void Load() {
  const char* target = getenv("NB_P11_PASSTHROUGH_TARGET");
  // Kept loaded: the software module does not expect to be unloaded and loaded again.
  void* module =
      dlopen(target != nullptr ? target : kDefaultTarget, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) {
    return;
  }
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  if (get_list == nullptr || get_list(&g_target) != CKR_OK || g_target == nullptr) {
    return;
  }
  g_list = *g_target;
  g_list.C_GetFunctionList = GetFunctionList;
  g_list.C_GetSlotList = GetSlotList;
  g_list.C_GetSlotInfo = GetSlotInfo;
  g_list.C_GetMechanismInfo = GetMechanismInfo;
  g_load_rv = CKR_OK;
}

CK_RV GetFunctionList(CK_FUNCTION_LIST** out) {
  if (out == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  std::call_once(g_once, Load);
  if (g_load_rv != CKR_OK) {
    return g_load_rv;
  }
  *out = &g_list;
  return CKR_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** out) {
  return GetFunctionList(out);
}
