#include "nimbrageneric/credfiles/SecretFileMaterialsBuilder.h"

#include <cctype>

#include "nimbrageneric/credfiles/CustomMaterial.h"
#include "nimbrageneric/credfiles/FileMaterial.h"
#include "nimbrageneric/credfiles/InternalMaterials.h"

namespace {

// Copies |in| lower-cased into a wiping string (MuscleString::ToLowerCase returns a plain,
// non-wiping copy, and material inputs are secrets).
void LowerInto(const MuscleString& in, destructablestring& out) {
  out.Wipe();
  for (uint32_t i = 0; i < in.Length(); ++i) {
    out.AppendChar(static_cast<char>(std::tolower(static_cast<unsigned char>(in.Cstr()[i]))));
  }
}

}  // namespace

SecretFileMaterialsBuilder::~SecretFileMaterialsBuilder() {
  m_appId.Wipe();
  m_appPath.Wipe();
  m_additionalInformation.Wipe();
  m_userName.Wipe();
  m_fileMaterialPath.Wipe();
}

int SecretFileMaterialsBuilder::SetValues(const MuscleString& app_id, const MuscleString& app_path,
                                          const MuscleString& additional_information,
                                          const MuscleString& user_name,
                                          const char* file_material_path) {
  if (app_id.Length() != 0) {
    m_appId.AssignRange(app_id);
  }
  if (app_path.Length() != 0) {
    m_appPath.AssignRange(app_path);
  }
  if (additional_information.Length() != 0) {
    m_additionalInformation.AssignRange(additional_information);
  }
  int status = 0;
  if (user_name.Length() != 0) {
    status = m_userName.AssignRange(user_name);
  }
  if (file_material_path != nullptr) {
    status = m_fileMaterialPath.AssignChars(file_material_path);
  }
  return status;
}

void SecretFileMaterialsBuilder::GetAdditionalInformation(MuscleString& out) const {
  out.AssignRange(m_additionalInformation);
}

int SecretFileMaterialsBuilder::Fail(InternalRet why) {
  m_lastFailure = why;
  Clear();
  return -1;
}

int SecretFileMaterialsBuilder::BuildMaterials(uint32_t flags) {
  Clear();
  InternalMaterial::ClearFailureReason();
  // Adds |material| or fails the build; the rejected material is freed here.
  auto add = [this](IMaterial* material) {
    if (AddMaterial(material) != 0) {
      delete material;
      return false;
    }
    return true;
  };

  if (m_additionalInformation.Length() == 0) {
    RandomMaterial salt;
    if (salt.GetValue(m_additionalInformation) != 0 || m_additionalInformation.Length() == 0) {
      return Fail(kSaltFailed);
    }
  }
  if (!add(new CustomMaterial(m_additionalInformation, "AdditionalInformation"))) {
    return Fail(kMaterialNotAdded);
  }
  if ((flags & kSecretMaterialAppID) != 0) {
    if (m_appId.Length() == 0) {
      return Fail(kAppIdMissing);
    }
    destructablestring lower;
    LowerInto(m_appId, lower);
    if (!add(new CustomMaterial(lower, "AppID"))) {
      return Fail(kMaterialNotAdded);
    }
  }
  if ((flags & kSecretMaterialDisk) != 0 && !add(new DiskMaterial())) {
    return Fail(kMaterialNotAdded);
  }
  if ((flags & kSecretMaterialOSUser) != 0) {
    IMaterial* user = nullptr;
    if (m_userName.Length() != 0) {
      destructablestring lower;
      LowerInto(m_userName, lower);
      user = new CustomMaterial(lower, "OSUsername");
    } else {
      user = new OSUserMaterial();
    }
    if (!add(user)) {
      return Fail(kMaterialNotAdded);
    }
  }
  if ((flags & kSecretMaterialUnsupported1) != 0) {
    return Fail(kMaterialNotAdded);
  }
  if ((flags & kSecretMaterialAppPath) != 0) {
    IMaterial* path = nullptr;
    if (m_appPath.Length() != 0) {
      destructablestring lower;
      LowerInto(m_appPath, lower);
      m_appPath = lower;
      path = new CustomMaterial(m_appPath, "AppPath");
    } else {
      path = new AppPathMaterial();
    }
    if (!add(path)) {
      return Fail(kMaterialNotAdded);
    }
  }
  if ((flags & kSecretMaterialMachine) != 0 && !add(new MachineMaterial())) {
    return Fail(kMaterialNotAdded);
  }
  if ((flags & kSecretMaterialClientIP) != 0 && !add(new ClientIPMaterial())) {
    return Fail(kMaterialNotAdded);
  }
  if ((flags & kSecretMaterialUnsupported2) != 0) {
    return Fail(kMaterialNotAdded);
  }
  if ((flags & kSecretMaterialHostname) != 0 && !add(new ClientHostnameMaterial())) {
    return Fail(kMaterialNotAdded);
  }
  if ((flags & kSecretMaterialEntropyFile) != 0 &&
      !add(new FileMaterial(m_fileMaterialPath.Cstr()))) {
    return Fail(kMaterialNotAdded);
  }
  return 0;
}
