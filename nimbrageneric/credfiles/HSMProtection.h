// HSMProtection: the step of a secret file's protection chain that encrypts with the RSA key
// pair of a PKCS#11 token. Each Protect or Unprotect opens the module, logs on to the token with
// the file's PIN, checks (or, on first use, binds) the token's serial number, runs one RSA
// PKCS#1 v1.5 operation and closes the token again.
//
//   Stringic serial;                               // the file's; empty binds on first use
//   HSMProtection step(pin, serial, module_path, /*init_token=*/0);
//   step.Protect(sealed, key_material, encrypted);  // key material unused by this step
//
// Failures record NBSGN003E (the library's code, the module's return value) or NBSGN004E
// (a token without the key pair, or another token than the file's) and return a non-zero
// status. Reading never prepares a token.
#ifndef NIMBRAGENERIC_HSMPROTECTION_H_
#define NIMBRAGENERIC_HSMPROTECTION_H_

#include "crypto/tscrypto_hsm.h"
#include "nimbrageneric/credfiles/ProtectionMechanism.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"

class HSMProtection : public ProtectionMechanism {
 public:
  // Copies |pin| and |module_path|; |token_serial| (not owned) must outlive the step.
  HSMProtection(const CNBGI18NDestructibleString& pin, MuscleString& token_serial,
                const CNBGWinFSFileName& module_path, int init_token);
  // Wipes the PIN; closes a token left open.
  ~HSMProtection() override;

  int ProtectRaw(const CNBGDestructableBuffer& input, const CNBGDestructableBuffer& key_material,
                 CNBGDestructableBuffer& out) override;
  int UnprotectRaw(const CNBGDestructableBuffer& input, const CNBGDestructableBuffer& key_material,
                   CNBGDestructableBuffer& out) override;

  // Opens and logs on to the token (preparing it when |init_token| and it lacks the key pair)
  // and checks its serial number. 0, or a non-zero status with the token closed.
  int Login(int init_token);
  // Closes the token; never fails.
  void Close();

 private:
  CNBGI18NDestructibleString m_pin;
  MuscleString& m_tokenSerial;
  int m_initToken;
  CNBGWinFSFileName m_modulePath;
  tscrypto_hsm* m_session = nullptr;
};

#endif  // NIMBRAGENERIC_HSMPROTECTION_H_
