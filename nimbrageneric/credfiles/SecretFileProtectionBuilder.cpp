#include "nimbrageneric/credfiles/SecretFileProtectionBuilder.h"

#include "nimbrageneric/credfiles/HSMProtection.h"

SecretFileProtectionBuilder::~SecretFileProtectionBuilder() { m_pin.Clear(); }

int SecretFileProtectionBuilder::SetHSMParameters(const CNBGI18NDestructibleString& pin,
                                                  MuscleString* token_serial,
                                                  const CNBGWinFSFileName& module_path,
                                                  unsigned char init_token) {
  if (module_path.Length() == 0) {
    m_hsmSettingsPresent = 0;
    return -1;
  }
  m_tokenSerial = token_serial;
  m_modulePath = module_path;
  m_initToken = init_token;
  m_pin.Assign(pin);
  m_hsmSettingsPresent = 1;
  return 0;
}

int SecretFileProtectionBuilder::BuildProtections(uint32_t flags) {
  Clear();
  // Adds |protection| or frees it; false when the chain is full.
  auto add = [this](ProtectionMechanism* protection) {
    if (AddProtection(protection) != 0) {
      delete protection;
      return false;
    }
    return true;
  };
  bool ok = add(new MaterialedProtection(false));
  if (ok && (flags & kSecretProtectHSM) != 0) {
    // Without its settings the token step cannot run: the chain is refused rather than built
    // without it, so a token-protected secret is never stored or read without its token.
    ok = m_hsmSettingsPresent != 0 && m_tokenSerial != nullptr &&
         add(new HSMProtection(m_pin, *m_tokenSerial, m_modulePath, m_initToken));
  }
  if (ok && (flags & kSecretProtectOSUser) != 0) {
    ok = add(new OSProtection(1));
  }
  if (ok && (flags & kSecretProtectOSMachine) != 0) {
    ok = add(new OSProtection(0));
  }
  ok = ok && add(new MaterialedProtection(true));
  if (!ok) {
    Clear();
    return -1;
  }
  return 0;
}
