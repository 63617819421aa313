// CNBGHSMAuthFileToken: INBGAuthFileToken over the crypto library's PKCS#11 functions
// (tscrypto_hsm.h) and its token seal (tscrypto_hsm_seal.h). Made by NBGNewAuthFileToken.
#ifndef NIMBRAGENERIC_CNBGHSMAUTHFILETOKEN_H_
#define NIMBRAGENERIC_CNBGHSMAUTHFILETOKEN_H_

#include "nimbrageneric/credfiles/INBGAuthFileToken.h"

class CNBGHSMAuthFileToken : public INBGAuthFileToken {
 public:
  CNBGHSMAuthFileToken() = default;
  CNBGHSMAuthFileToken(const CNBGHSMAuthFileToken&) = delete;
  CNBGHSMAuthFileToken& operator=(const CNBGHSMAuthFileToken&) = delete;
  ~CNBGHSMAuthFileToken() override;

  int Open(const char* module_path, uint32_t timeout_ms) override;
  int FindToken(const char* label, tscrypto_hsm_token_info* out_info) override;
  int Login(const char* pin) override;
  int SealHex(size_t len, const unsigned char* data, size_t capacity, size_t* out_len,
              char* out_text) override;
  int OpenHex(size_t text_len, const char* text, size_t capacity, size_t* out_len,
              unsigned char* out) override;
  unsigned long LastResult() const override;
  void Close() override;

 private:
  tscrypto_hsm* m_hsm = nullptr;
};

#endif  // NIMBRAGENERIC_CNBGHSMAUTHFILETOKEN_H_
