#include "nimbrageneric/credfiles/ProtectionBuilder.h"

namespace {

// An empty buffer that still owns a one-byte block, so that steps which read the data address
// of an empty value get a valid one.
void MakeEmptyWithBlock(CNBGDestructableBuffer& buffer) {
  buffer.Clear();
  buffer.Resize(1, false);
  buffer.Resize(0, false);
}

}  // namespace

ProtectionBuilder::~ProtectionBuilder() { Clear(); }

int ProtectionBuilder::AddProtection(ProtectionMechanism* protection) {
  if (protection == nullptr || m_protections.size() >= kMaxProtections) {
    return -1;
  }
  m_protections.push_back(protection);
  return 0;
}

void ProtectionBuilder::Clear() {
  for (ProtectionMechanism* protection : m_protections) {
    delete protection;
  }
  m_protections.clear();
}

int ProtectionBuilder::Protect(const CNBGDestructableBuffer& input,
                               const CNBGDestructableBuffer& key_material,
                               CNBGDestructableBuffer& out) {
  out.Clear();
  if (m_protections.empty()) {
    return -1;
  }
  CNBGDestructableBuffer work;
  if (input.GetSize() == 0) {
    MakeEmptyWithBlock(work);
  } else {
    work.Assign(input);
  }
  CNBGDestructableBuffer step;
  for (ProtectionMechanism* protection : m_protections) {
    if (protection == nullptr) {
      return -1;
    }
    const int status = protection->Protect(work, key_material, step);
    if (status != 0) {
      return status;
    }
    work.Assign(step);
    step.Clear();
  }
  out.Assign(work);
  return 0;
}

int ProtectionBuilder::Unprotect(const CNBGDestructableBuffer& input,
                                 const CNBGDestructableBuffer& key_material,
                                 CNBGDestructableBuffer& out) {
  out.Clear();
  if (input.GetSize() == 0 || m_protections.empty()) {
    return -1;
  }
  CNBGDestructableBuffer work(input);
  CNBGDestructableBuffer step;
  for (auto it = m_protections.rbegin(); it != m_protections.rend(); ++it) {
    if (*it == nullptr) {
      return -1;
    }
    const int status = (*it)->Unprotect(work, key_material, step);
    if (status != 0) {
      return status;
    }
    work.Assign(step);
    step.Clear();
  }
  if (work.GetSize() == 0) {
    MakeEmptyWithBlock(out);
  } else {
    out.Assign(work);
  }
  return 0;
}
