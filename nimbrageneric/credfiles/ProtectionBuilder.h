// ProtectionBuilder: an ordered chain of owned protection steps. Protect applies them first to
// last; Unprotect removes them last to first. Every step gets the same key material.
//
//   ProtectionBuilder chain;
//   chain.AddProtection(new MaterialedProtection(false));
//   chain.AddProtection(new MaterialedProtection(true));
//   chain.Protect(secret, key_material, stored);     // upper-case hexadecimal text
//   chain.Unprotect(stored, key_material, secret);
//
// A failing step aborts the chain: |out| stays empty and the step's status is returned. Every
// intermediate buffer is wiped.
#ifndef NIMBRAGENERIC_PROTECTIONBUILDER_H_
#define NIMBRAGENERIC_PROTECTIONBUILDER_H_

#include <cstddef>
#include <vector>

#include "nimbrageneric/credfiles/ProtectionMechanism.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

class ProtectionBuilder {
 public:
  static constexpr size_t kMaxProtections = 20;

  ProtectionBuilder() = default;
  ProtectionBuilder(const ProtectionBuilder&) = delete;
  ProtectionBuilder& operator=(const ProtectionBuilder&) = delete;
  virtual ~ProtectionBuilder();

  // Appends and takes ownership; -1 for null or a full chain (nothing added, the caller keeps
  // the protection).
  virtual int AddProtection(ProtectionMechanism* protection);
  // -1 for an empty chain, else 0 or the first failing status. An empty input is protected
  // like any other value.
  virtual int Protect(const CNBGDestructableBuffer& input,
                      const CNBGDestructableBuffer& key_material, CNBGDestructableBuffer& out);
  // -1 for an empty input or chain, else 0 or the first failing status.
  virtual int Unprotect(const CNBGDestructableBuffer& input,
                        const CNBGDestructableBuffer& key_material, CNBGDestructableBuffer& out);
  virtual void Clear();

  size_t GetCount() const { return m_protections.size(); }
  const ProtectionMechanism* GetAt(size_t index) const { return m_protections.at(index); }

 private:
  std::vector<ProtectionMechanism*> m_protections;
};

#endif  // NIMBRAGENERIC_PROTECTIONBUILDER_H_
