#include "nimbrageneric/credfiles/MaterialsBuilder.h"

#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/SNBGBase64Records.h"
#include "nimbrageneric/strings/destructablestring.h"

namespace {

thread_local std::string t_material_failure_reason;
thread_local std::string t_material_content_reason;

}  // namespace

const char* NBGMaterialFailureReason() { return t_material_failure_reason.c_str(); }

void NBGSetMaterialFailureReason(const std::string& reason) { t_material_failure_reason = reason; }

void NBGClearMaterialFailureReason() {
  t_material_failure_reason.clear();
  t_material_content_reason.clear();
}

const char* NBGMaterialContentReason() { return t_material_content_reason.c_str(); }

void NBGSetMaterialContentReason(const std::string& reason) { t_material_content_reason = reason; }

MaterialsBuilder::~MaterialsBuilder() { Clear(); }

int MaterialsBuilder::AddMaterial(IMaterial* material) {
  if (material == nullptr || m_materials.size() >= kMaxMaterials) {
    return -1;
  }
  m_materials.push_back(material);
  return 0;
}

void MaterialsBuilder::Clear() {
  for (IMaterial* material : m_materials) {
    delete material;
  }
  m_materials.clear();
}

std::vector<destructablestring> MaterialsBuilder::GetNames() const {
  std::vector<destructablestring> names;
  for (const IMaterial* material : m_materials) {
    names.push_back(material != nullptr ? material->GetName() : destructablestring());
  }
  return names;
}

int MaterialsBuilder::ComputeKeyMaterial(CNBGDestructableBuffer& out) {
  out.Clear();
  if (m_materials.empty()) {
    return -1;
  }
  destructablestring joined;
  destructablestring value;
  for (IMaterial* material : m_materials) {
    if (material == nullptr) {
      return -1;
    }
    value.Wipe();
    const int status = material->GetValue(value);
    if (status != 0) {
      return status;
    }
    joined.Append(value);
  }
  if (joined.Length() == 0) {
    return 0;
  }
  CNBGDestructableBuffer plain(joined.Cstr(), joined.Length());
  CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
  if (svcs == nullptr) {
    return -1;
  }
  SNBGBase64EncodeParms parms;
  int status = svcs->Mask(plain, parms.DataToEncode, static_cast<int>(plain.GetSize()));
  if (status != 0) {
    return status;
  }
  SNBGBase64EncodeResult encoded;
  status = svcs->Base64Encode(parms, encoded);
  if (status == 0) {
    // The protections take the Base64 text itself, without a terminating zero.
    out.Assign(encoded.Base64EncodedData.Cstr(), encoded.Base64EncodedData.Length());
  }
  return status;
}
