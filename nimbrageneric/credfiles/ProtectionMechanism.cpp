#include "nimbrageneric/credfiles/ProtectionMechanism.h"

#include <cctype>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/credfiles/CNBGCryptoSvcsOSProtection.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"

namespace {

constexpr int kSymmetricAes256 = 2;

// The status of a failed data protection: the system's error number, never 0 (a failure
// without an error number must not read as success).
int ProtectionStatus(const CNBGExceptionAssertion& e) {
  return e.GetCode() != 0 ? e.GetCode() : -1;
}

}  // namespace

int ProtectionMechanism::Protect(const CNBGDestructableBuffer& input,
                                 const CNBGDestructableBuffer& key_material,
                                 CNBGDestructableBuffer& out) {
  out.Clear();
  CNBGDestructableBuffer raw;
  const int status = ProtectRaw(input, key_material, raw);
  if (status != 0) {
    return status;
  }
  if (!m_hex) {
    out.Assign(raw);
    return 0;
  }
  CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
  if (svcs == nullptr) {
    return -1;
  }
  CNBGDestructableBuffer text(2 * raw.GetSize() + 1);
  int text_len = static_cast<int>(text.GetSize());
  const int hex_status = svcs->HexEncode(raw.GetData(), static_cast<int>(raw.GetSize()),
                                         reinterpret_cast<char*>(text.GetData()), &text_len);
  if (hex_status != 0) {
    return hex_status;
  }
  out.Assign(text.GetData(), 2 * raw.GetSize());
  return 0;
}

int ProtectionMechanism::Unprotect(const CNBGDestructableBuffer& input,
                                   const CNBGDestructableBuffer& key_material,
                                   CNBGDestructableBuffer& out) {
  out.Clear();
  if (input.GetSize() == 0) {
    return -1;
  }
  if (!m_hex) {
    return UnprotectRaw(input, key_material, out);
  }
  for (uint32_t i = 0; i < input.GetSize(); ++i) {
    if (std::isxdigit(input.GetData()[i]) == 0) {
      return -1;
    }
  }
  CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
  if (svcs == nullptr) {
    return -1;
  }
  // HexDecode reads a zero-terminated text; an odd last digit is ignored.
  CNBGDestructableBuffer text(input.GetSize() + 1);
  text.Assign(input.GetData(), input.GetSize());
  text.Resize(input.GetSize() + 1, false);
  CNBGDestructableBuffer raw(input.GetSize() / 2);
  int raw_len = static_cast<int>(raw.GetSize());
  if (raw_len == 0) {
    return -1;
  }
  const int status =
      svcs->HexDecode(reinterpret_cast<const char*>(text.GetData()),
                      static_cast<int>(input.GetSize()) + 1, raw.GetData(), &raw_len);
  if (status != 0) {
    return status;
  }
  raw.Resize(static_cast<uint32_t>(raw_len), false);
  return UnprotectRaw(raw, key_material, out);
}

int MaterialedProtection::ProtectRaw(const CNBGDestructableBuffer& input,
                                     const CNBGDestructableBuffer& key_material,
                                     CNBGDestructableBuffer& out) {
  CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
  return svcs == nullptr ? -1
                         : svcs->EncryptWithEntropy(input, key_material, out, kSymmetricAes256);
}

int MaterialedProtection::UnprotectRaw(const CNBGDestructableBuffer& input,
                                       const CNBGDestructableBuffer& key_material,
                                       CNBGDestructableBuffer& out) {
  CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
  return svcs == nullptr ? -1
                         : svcs->DecryptWithEntropy(input, key_material, out, kSymmetricAes256);
}

int OSProtection::ProtectRaw(const CNBGDestructableBuffer& input,
                             const CNBGDestructableBuffer& key_material,
                             CNBGDestructableBuffer& out) {
  if (input.GetSize() == 0) {
    return -1;
  }
  try {
    NBGProtectBuffer(input, key_material, out, m_userScope == 0);
  } catch (const CNBGExceptionAssertion& e) {
    out.Clear();
    return ProtectionStatus(e);
  }
  return out.GetSize() == 0 ? -1 : 0;
}

int OSProtection::UnprotectRaw(const CNBGDestructableBuffer& input,
                               const CNBGDestructableBuffer& key_material,
                               CNBGDestructableBuffer& out) {
  try {
    NBGUnprotectBuffer(input, key_material, out, m_userScope == 0);
  } catch (const CNBGExceptionAssertion& e) {
    out.Clear();
    return ProtectionStatus(e);
  }
  return 0;
}
