#include "nimbrageneric/credfiles/HSMProtection.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <cstdlib>

#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/IMaterial.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcsHSM.h"

namespace {

constexpr char kClassName[] = "class HSMProtection";

// Wipes and frees a result of the token layer.
void FreeTokenOutput(unsigned char* data, size_t len) {
  if (data != nullptr) {
    OPENSSL_cleanse(data, len);
    std::free(data);
  }
}

}  // namespace

HSMProtection::HSMProtection(const CNBGI18NDestructibleString& pin, MuscleString& token_serial,
                             const CNBGWinFSFileName& module_path, int init_token)
    : ProtectionMechanism(false),
      m_pin(pin),
      m_tokenSerial(token_serial),
      m_initToken(init_token),
      m_modulePath(module_path) {}

HSMProtection::~HSMProtection() {
  Close();
  m_pin.Clear();
}

void HSMProtection::Close() { NBGCloseHSMToken(&m_session); }

int HSMProtection::Login(int init_token) {
  // A module that is no regular file is refused with its name and what lies there, the reason
  // the secret file's message gives.
  if (const std::string problem = NBGHSMModuleProblem(m_modulePath.Cstr()); !problem.empty()) {
    Close();
    NBGSetMaterialFailureReason(problem);
    NBG_RECORD(kClassName, "NBSGN003E", TSCRYPTO_E_HSM_LOAD, 0);
    return TSCRYPTO_E_HSM_LOAD;
  }
  tscrypto_hsm_token_info info{};
  const int rc = NBGLoginAuthFileToken(init_token != 0, m_pin, m_modulePath, &info, &m_session);
  if (rc != 0) {
    Close();
    return rc;
  }
  if (m_tokenSerial.Length() == 0) {
    // The first use binds the file to this token.
    m_tokenSerial.AssignChars(info.token_serial);
    return 0;
  }
  if (::strcasecmp(m_tokenSerial.Cstr(), info.token_serial) == 0) {
    return 0;
  }
  const int status =
      NBG_RECORD(kClassName, "NBSGN004E", info.token_label, info.token_model, info.token_serial);
  Close();
  return status;
}

int HSMProtection::ProtectRaw(const CNBGDestructableBuffer& input,
                              const CNBGDestructableBuffer& key_material,
                              CNBGDestructableBuffer& out) {
  (void)key_material;  // the token's key pair is the key
  out.Clear();
  int rc = Login(m_initToken);
  if (rc != 0) {
    return rc;
  }
  unsigned char* encrypted = nullptr;
  size_t encrypted_len = 0;
  rc =
      tscrypto_hsm_encrypt(m_session, input.GetSize(), input.GetData(), &encrypted_len, &encrypted);
  if (rc != 0 || encrypted == nullptr || encrypted_len == 0) {
    const int status = rc != 0 ? rc : -1;
    rc = NBG_RECORD(kClassName, "NBSGN003E", status,
                    static_cast<int>(tscrypto_hsm_last_result(m_session)));
  } else {
    out.Assign(encrypted, static_cast<uint32_t>(encrypted_len));
  }
  FreeTokenOutput(encrypted, encrypted_len);
  Close();
  return rc;
}

int HSMProtection::UnprotectRaw(const CNBGDestructableBuffer& input,
                                const CNBGDestructableBuffer& key_material,
                                CNBGDestructableBuffer& out) {
  (void)key_material;
  out.Clear();
  // Reading never prepares a token.
  int rc = Login(0);
  if (rc != 0) {
    return rc;
  }
  unsigned char* plain = nullptr;
  size_t plain_len = 0;
  rc = tscrypto_hsm_decrypt(m_session, input.GetSize(), input.GetData(), &plain_len, &plain);
  if (rc != 0) {
    rc = NBG_RECORD(kClassName, "NBSGN003E", rc,
                    static_cast<int>(tscrypto_hsm_last_result(m_session)));
  } else if (plain_len != 0) {
    out.Assign(plain, static_cast<uint32_t>(plain_len));
  }
  FreeTokenOutput(plain, plain_len);
  Close();
  return rc;
}
