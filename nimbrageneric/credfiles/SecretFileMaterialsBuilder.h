// SecretFileMaterialsBuilder: the materials of a secret file, chosen by its verification
// flags, from its stored values.
//
//   SecretFileMaterialsBuilder builder;
//   builder.SetValues(app_id, app_path, salt, os_user, file_path);   // empty: keep / default
//   if (builder.BuildMaterials(flags) == 0 && builder.ComputeKeyMaterial(key) == 0) {
//     builder.GetAdditionalInformation(salt);   // a new salt when none was given
//   }
//
// The materials always come in one fixed order, whatever the order of the bits: the salt, the
// application id (0x002), the disk identity (0x040), the OS user (0x008), the executable path
// (0x004), the machine identity (0x200), the client address (0x010), the host name (0x020) and
// the entropy file beside the secret file (0x400). Bits 0x080 and 0x100 have no material and
// always fail the build.
#ifndef NIMBRAGENERIC_SECRETFILEMATERIALSBUILDER_H_
#define NIMBRAGENERIC_SECRETFILEMATERIALSBUILDER_H_

#include <cstdint>

#include "nimbrageneric/credfiles/MaterialsBuilder.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/destructablestring.h"

// Material bits of a version-3 file's verifications flag.
enum : uint32_t {
  kSecretMaterialAppID = 0x002,
  kSecretMaterialAppPath = 0x004,
  kSecretMaterialOSUser = 0x008,
  kSecretMaterialClientIP = 0x010,
  kSecretMaterialHostname = 0x020,
  kSecretMaterialDisk = 0x040,
  kSecretMaterialUnsupported1 = 0x080,
  kSecretMaterialUnsupported2 = 0x100,
  kSecretMaterialMachine = 0x200,
  kSecretMaterialEntropyFile = 0x400,
};

class SecretFileMaterialsBuilder : public MaterialsBuilder {
 public:
  // Why a build failed (the caller sees -1 for all).
  enum InternalRet : int {
    kMaterialNotAdded = 1,
    kAppIdMissing = 2,
    kSaltFailed = 3,
  };

  SecretFileMaterialsBuilder() = default;
  // Wipes the five values, then deletes the materials.
  ~SecretFileMaterialsBuilder() override;

  // Clears the list and adds the materials of |flags|, drawing a new salt first when none is
  // held. 0, or -1 with the list empty.
  virtual int BuildMaterials(uint32_t flags);
  // The first four are copied only when not empty (an empty one keeps the current value);
  // |file_material_path| whenever it is not null (the entropy file is it + ".entropy"). 0, or
  // -1 when memory fails.
  virtual int SetValues(const MuscleString& app_id, const MuscleString& app_path,
                        const MuscleString& additional_information, const MuscleString& user_name,
                        const char* file_material_path);
  // The salt, possibly drawn by the last build.
  virtual void GetAdditionalInformation(MuscleString& out) const;

  // The cause of the last failed build.
  InternalRet GetLastFailure() const { return m_lastFailure; }

 private:
  int Fail(InternalRet why);

  destructablestring m_appId;
  destructablestring m_appPath;
  destructablestring m_additionalInformation;
  destructablestring m_userName;
  destructablestring m_fileMaterialPath;
  InternalRet m_lastFailure = kMaterialNotAdded;
};

#endif  // NIMBRAGENERIC_SECRETFILEMATERIALSBUILDER_H_
