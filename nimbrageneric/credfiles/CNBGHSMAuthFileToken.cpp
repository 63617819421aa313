#include "nimbrageneric/credfiles/CNBGHSMAuthFileToken.h"

#include "nimbrageneric/credfiles/CNBGCredFileToken.h"
#include "nimbrageneric/crypto/tscrypto_hsm_seal.h"

namespace {

// tscrypto_errors.h: a missing argument.
constexpr int kMissingArgument = 1116;

}  // namespace

std::unique_ptr<INBGAuthFileToken> NBGNewAuthFileToken() {
  return std::make_unique<CNBGHSMAuthFileToken>();
}

CNBGHSMAuthFileToken::~CNBGHSMAuthFileToken() { Close(); }

int CNBGHSMAuthFileToken::Open(const char* module_path, uint32_t timeout_ms) {
  Close();
  return tscrypto_hsm_open(module_path, timeout_ms, &m_hsm);
}

int CNBGHSMAuthFileToken::FindToken(const char* label, tscrypto_hsm_token_info* out_info) {
  return m_hsm == nullptr ? kMissingArgument : tscrypto_hsm_find_token(m_hsm, label, out_info);
}

int CNBGHSMAuthFileToken::Login(const char* pin) {
  return m_hsm == nullptr ? kMissingArgument : tscrypto_hsm_login(m_hsm, pin);
}

int CNBGHSMAuthFileToken::SealHex(size_t len, const unsigned char* data, size_t capacity,
                                  size_t* out_len, char* out_text) {
  return m_hsm == nullptr ? kMissingArgument
                          : tscrypto_hsm_seal_secret(m_hsm, len, data, capacity, out_len, out_text);
}

int CNBGHSMAuthFileToken::OpenHex(size_t text_len, const char* text, size_t capacity,
                                  size_t* out_len, unsigned char* out) {
  return m_hsm == nullptr
             ? kMissingArgument
             : tscrypto_hsm_unseal_secret(m_hsm, text_len, text, capacity, out_len, out);
}

unsigned long CNBGHSMAuthFileToken::LastResult() const { return tscrypto_hsm_last_result(m_hsm); }

void CNBGHSMAuthFileToken::Close() { tscrypto_hsm_close(&m_hsm); }
