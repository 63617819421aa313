// ProtectionMechanism: one reversible step of a secret file's protection chain. A step turns
// its input into a protected form under the key material, optionally as upper-case
// hexadecimal text (the chain's last step, whose output is what the file stores).
//
//   MaterialedProtection seal(/*hex=*/true);
//   CNBGDestructableBuffer stored, back;
//   if (seal.Protect(secret, key_material, stored) == 0 &&
//       seal.Unprotect(stored, key_material, back) == 0) { ... back equals secret ... }
//
// Every operation returns 0 or a non-zero status and leaves |out| empty on failure.
#ifndef NIMBRAGENERIC_PROTECTIONMECHANISM_H_
#define NIMBRAGENERIC_PROTECTIONMECHANISM_H_

#include "nimbrageneric/util/CNBGDestructableBuffer.h"

class ProtectionMechanism {
 public:
  explicit ProtectionMechanism(bool hex) : m_hex(hex) {}
  ProtectionMechanism(const ProtectionMechanism&) = delete;
  ProtectionMechanism& operator=(const ProtectionMechanism&) = delete;
  virtual ~ProtectionMechanism() = default;

  // ProtectRaw, then the hexadecimal text of the result when the hex flag is set.
  virtual int Protect(const CNBGDestructableBuffer& input,
                      const CNBGDestructableBuffer& key_material, CNBGDestructableBuffer& out);
  // The inverse; -1 for an empty input; with the hex flag, a character that is not a
  // hexadecimal digit fails (an odd last character is ignored).
  virtual int Unprotect(const CNBGDestructableBuffer& input,
                        const CNBGDestructableBuffer& key_material, CNBGDestructableBuffer& out);
  virtual int ProtectRaw(const CNBGDestructableBuffer& input,
                         const CNBGDestructableBuffer& key_material,
                         CNBGDestructableBuffer& out) = 0;
  virtual int UnprotectRaw(const CNBGDestructableBuffer& input,
                           const CNBGDestructableBuffer& key_material,
                           CNBGDestructableBuffer& out) = 0;

  bool IsHex() const { return m_hex; }

 private:
  bool m_hex;
};

// The seal under a key derived from the key material (AES-256, hash-then-encrypt).
class MaterialedProtection : public ProtectionMechanism {
 public:
  explicit MaterialedProtection(bool hex) : ProtectionMechanism(hex) {}
  int ProtectRaw(const CNBGDestructableBuffer& input, const CNBGDestructableBuffer& key_material,
                 CNBGDestructableBuffer& out) override;
  int UnprotectRaw(const CNBGDestructableBuffer& input, const CNBGDestructableBuffer& key_material,
                   CNBGDestructableBuffer& out) override;
};

// The operating system's data protection with the key material as additional entropy: user
// scope opens only for the user who protected, machine scope for any user of the machine.
// Failures return the system's error number.
class OSProtection : public ProtectionMechanism {
 public:
  // |user_scope|: 1 user scope, 0 machine scope.
  explicit OSProtection(int user_scope) : ProtectionMechanism(false), m_userScope(user_scope) {}
  int ProtectRaw(const CNBGDestructableBuffer& input, const CNBGDestructableBuffer& key_material,
                 CNBGDestructableBuffer& out) override;
  int UnprotectRaw(const CNBGDestructableBuffer& input, const CNBGDestructableBuffer& key_material,
                   CNBGDestructableBuffer& out) override;
  int GetUserScope() const { return m_userScope; }

 private:
  int m_userScope;
};

#endif  // NIMBRAGENERIC_PROTECTIONMECHANISM_H_
