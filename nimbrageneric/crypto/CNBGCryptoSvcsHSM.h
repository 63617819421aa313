// The crypto services' operations on the PKCS#11 token of a hardware-security-module
// protection: opening and logging on to it (preparing it when allowed), and closing it.
//
//   tscrypto_hsm* token = nullptr;
//   tscrypto_hsm_token_info info;
//   if (NBGLoginAuthFileToken(allow_init, pin, module_path, &info, &token) == 0) {
//     ... tscrypto_hsm_encrypt(token, ...) or tscrypto_hsm_seal_secret(token, ...) ...
//   }
//   NBGCloseHSMToken(&token);   // also after a failure: the module may be open
//
// Failures are recorded in the thread's CNBGError (NBSGN003E with the library's code and the
// last PKCS#11 return value, NBSGN004E for a token without our marker) and returned.
#ifndef NIMBRAGENERIC_CNBGCRYPTOSVCSHSM_H_
#define NIMBRAGENERIC_CNBGCRYPTOSVCSHSM_H_

#include <string>

#include "crypto/tscrypto_hsm.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"

// The label of the marker object and of the key objects on our tokens.
inline constexpr char kNBGAuthFileTokenLabel[] = "orvane-authfile";
// How long an open waits for another process that uses the same module.
inline constexpr unsigned kNBGHSMOpenTimeoutMs = 30000;

// Closes the token in *token (see tscrypto_hsm_close) and clears it; nothing for null. Always 0.
int NBGCloseHSMToken(tscrypto_hsm** token);
// Opens the module at |module_path|, finds the token with our marker and logs on with |pin|;
// a token without the marker is prepared with |pin| when |allow_init| is set. |out_info| gets
// the token's description. *token receives the open record (a record it held is closed first)
// and keeps it after a failure past the open; the caller closes it. 0; the library's code
// (1100 to 1116, NBSGN003E); -1 for a token without the marker when preparing is not allowed
// (NBSGN004E with its label, model and serial number).
int NBGLoginAuthFileToken(bool allow_init, CNBGI18NDestructibleString& pin,
                          const CNBGWinFSFileName& module_path, tscrypto_hsm_token_info* out_info,
                          tscrypto_hsm** token);

// Why the module at |module_path| cannot be loaded, naming it ("the HSM module /x.so cannot be
// loaded: it is a FIFO"), when something else than a regular file is there (the load refuses
// those: a FIFO would hold dlopen for ever); "" otherwise, also for a module that is not there.
std::string NBGHSMModuleProblem(const char* module_path);

#endif  // NIMBRAGENERIC_CNBGCRYPTOSVCSHSM_H_
