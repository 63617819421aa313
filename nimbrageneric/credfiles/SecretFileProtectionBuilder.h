// SecretFileProtectionBuilder: the protection chain of a secret file, from its verification
// flags: the seal under the key material, the RSA key pair of a PKCS#11 token (0x100000), the
// operating system's data protection at user scope (0x040000) and at machine scope (0x080000),
// then a second seal written as hexadecimal.
//
//   SecretFileProtectionBuilder chain;
//   chain.Clear();
//   if (chain.BuildProtections(flags) == 0) { chain.Protect(secret, key_material, stored); }
//
// The token step needs SetHSMParameters first: without token settings a flag that asks for it
// fails the build, so a token-protected file is never written or read without its token.
#ifndef NIMBRAGENERIC_SECRETFILEPROTECTIONBUILDER_H_
#define NIMBRAGENERIC_SECRETFILEPROTECTIONBUILDER_H_

#include <cstdint>

#include "nimbrageneric/credfiles/ProtectionBuilder.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"

// Protection bits of a version-3 file's verifications flag.
enum : uint32_t {
  kSecretProtectOSUser = 0x040000,
  kSecretProtectOSMachine = 0x080000,
  kSecretProtectHSM = 0x100000,
};

class SecretFileProtectionBuilder : public ProtectionBuilder {
 public:
  SecretFileProtectionBuilder() = default;
  // Wipes the PIN, then deletes the chain.
  ~SecretFileProtectionBuilder() override;

  // Clears the chain and builds it for |flags|. 0, or -1 with the chain empty.
  virtual int BuildProtections(uint32_t flags);
  // Keeps the token settings for the token step. An empty |module_path| marks them absent and
  // returns -1; else 0. |token_serial| (not owned) must outlive the builder.
  virtual int SetHSMParameters(const CNBGI18NDestructibleString& pin, MuscleString* token_serial,
                               const CNBGWinFSFileName& module_path, unsigned char init_token);

 private:
  CNBGI18NDestructibleString m_pin;
  MuscleString* m_tokenSerial = nullptr;
  CNBGWinFSFileName m_modulePath;
  unsigned char m_initToken = 0;
  unsigned char m_hsmSettingsPresent = 0;
};

#endif  // NIMBRAGENERIC_SECRETFILEPROTECTIONBUILDER_H_
