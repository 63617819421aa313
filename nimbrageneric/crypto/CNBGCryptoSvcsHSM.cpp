// CNBGCryptoSvcs: the PKCS#11 token of a hardware-security-module protection.
#include "nimbrageneric/crypto/CNBGCryptoSvcsHSM.h"

#include <sys/stat.h>

#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcsInternal.h"
#include "platform/nbos_file.h"

std::string NBGHSMModuleProblem(const char* module_path) {
  // A name without a folder, and a module that is not there, are the load's own failures.
  struct stat st {};
  if (module_path == nullptr || module_path[0] != '/' || ::stat(module_path, &st) != 0) {
    return "";
  }
  const std::string problem = nbos_regular_file_problem(module_path);
  return problem.empty() ? ""
                         : "the HSM module " + std::string(module_path) + " cannot be loaded: " +
                               problem;
}

int NBGCloseHSMToken(tscrypto_hsm** token) {
  if (token != nullptr && *token != nullptr) {
    tscrypto_hsm_close(token);
  }
  return 0;
}

int NBGLoginAuthFileToken(bool allow_init, CNBGI18NDestructibleString& pin,
                          const CNBGWinFSFileName& module_path, tscrypto_hsm_token_info* out_info,
                          tscrypto_hsm** token) {
  if (out_info == nullptr || token == nullptr) {
    NBG_CRYPTO_RECORD("NBSGN003E", TSCRYPTO_E_HSM_MISSING_ARGUMENT, 0);
    return TSCRYPTO_E_HSM_MISSING_ARGUMENT;
  }
  // A record left open would keep the module's lock, and the open below would wait for it.
  NBGCloseHSMToken(token);
  int rc = tscrypto_hsm_open(module_path.Cstr(), kNBGHSMOpenTimeoutMs, token);
  if (rc != TSCRYPTO_OK) {
    NBG_CRYPTO_RECORD("NBSGN003E", rc, 0);
    return rc;
  }
  rc = tscrypto_hsm_find_token(*token, kNBGAuthFileTokenLabel, out_info);
  if (rc == TSCRYPTO_OK) {
    if (out_info->found != 0) {
      rc = tscrypto_hsm_login(*token, pin.GetUTF8());
    } else if (allow_init) {
      rc = tscrypto_hsm_init_token(*token, pin.GetUTF8());
    } else {
      NBG_CRYPTO_RECORD("NBSGN004E", out_info->token_label, out_info->token_model,
                        out_info->token_serial);
      return -1;
    }
  }
  if (rc != TSCRYPTO_OK) {
    NBG_CRYPTO_RECORD("NBSGN003E", rc, static_cast<int>(tscrypto_hsm_last_result(*token)));
  }
  return rc;
}
