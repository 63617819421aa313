// SecretFile: a version-3 credential file. It keeps one protected secret (a password or a
// private key), the protected PIN of a hardware token when one protects it, a random salt, the
// verifications flag that binds the secret to its conditions, and a few plain settings.
// PasswordSecretFile and KeyPairSecretFile give the secret its meaning.
//
//   // Writing (the factory does this for quillset and dorix):
//   file->SetUsernameValue(user);
//   file->SetVerifiesParms(restrictions);     // flag and material inputs, before any secret
//   file->SetSecret(secret);                  // encrypted now: salt, materials, chain
//   file->Serialize();                        // temporary file renamed over the old one
//
//   // Reading:
//   file->Deserialize();
//   file->SetMaterialInputs(app_id, app_path, os_user, "");
//   file->LoadVerificationAttributes();       // flag and salt
//   file->GetSecret(plain);                   // NBSCF034E when a condition does not hold
//
// The stored values ("Secret", "NewSecret", "TempSecret", "Pin") are upper-case hexadecimal
// text of the protection chain. Results: 0, -1, a stream status (-8: key missing) or the
// negative number of the coded message recorded in the thread's CNBGError. No log line or
// message carries a secret, a PIN or a key material; every buffer that held one is wiped.
// One thread uses an object at a time; the file lock is the caller's.
#ifndef NIMBRAGENERIC_SECRETFILE_H_
#define NIMBRAGENERIC_SECRETFILE_H_

#include <cstdint>

#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/credfiles/SNBGCreateSecretFileRecords.h"
#include "nimbrageneric/credfiles/SecretFileMaterialsBuilder.h"
#include "nimbrageneric/credfiles/SecretFileProtectionBuilder.h"
#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

// Verifications-flag bits of a version-3 file besides the material and protection bits.
enum : uint32_t {
  kSecretFlagSalt = 0x1,
  kSecretFlagAlwaysSet = 0x30000,  // set at creation; nothing tests them
  kSecretFlagInitial = kSecretFlagSalt | kSecretFlagAlwaysSet,
  kSecretFlagMax = 0x1F07FF,  // every bit the system uses
};

class SecretFile : public CNBGCredFile {
 public:
  // The schema name of version-3 files.
  static constexpr char kDescriptorName[] = "InternalSecretFileDesc";
  static constexpr int kDefaultSecretFileVersion = 3;

  // Takes ownership of |stream|. |type_code|: kCredFileTypePassword or kCredFileTypeKeyPair.
  SecretFile(CNBGParmsStreamFile* stream, int type_code);
  ~SecretFile() override;

  // Adds the version-3 parameters, in their fixed order, to |descriptor|.
  static void AddSchemaParms(CNBGParmsDescriptor& descriptor);
  // The process-wide version-3 schema, built on first use.
  static const CNBGParmsDescriptor& GetDescriptor();

  // --- CNBGCredFile ---
  // Writes the salt and flag keys (warning when either is missing), validates and saves.
  // 0, or the number of "NBSCF001E".
  int Serialize() override;
  // Loads and validates. 0, or the number of "NBSCF002E".
  int Deserialize() override;
  int GetConversionClass(int& out_class) override;
  int GetVersion() override { return GetSecretFileVersion(); }
  int GetUserName(Stringic& out_name) override;
  int GetUserNameI18N(CNBGI18NString& out_name) override;
  // -1 above kSecretFlagMax; writes "VerificationsFlag" when the value changes.
  int SetVerificationsFlag(unsigned int flag) override;
  void SetVerificationAttributes(CNBGCredFileValidationAttributes attributes) override;
  // Reads the salt and the flag (warning when either is missing). The flag read's status.
  int LoadVerificationAttributes() override;
  void SetAlternateVerificationAttributes(CNBGCredFileValidationAttributes attributes) override;

  // --- Creation ---
  virtual int SetHSMProtectionParms(const SNBGCreateSecretFileHSMProtectionParms& parms);
  // The flag (from 0x30001) and the material inputs of a new file; the salt is emptied so that
  // the first encryption draws one.
  virtual int SetVerifiesParms(const SNBGCreateSecretFileVerifiesParms& parms);

  // --- Plain values ---
  virtual MuscleString GetFilePath() const { return GetStreamFilePath(); }
  // "SecretFileVersion", read once; 3 when it cannot be read.
  virtual int GetSecretFileVersion();
  virtual void SetMaterialInputs(const MuscleString& app_id, const MuscleString& app_path,
                                 const MuscleString& os_user, const MuscleString& salt);
  virtual void SetAlternateInformation(const MuscleString& alternate) {
    SetAlternateAppId(alternate);
  }
  virtual void SetAlternateAppId(const MuscleString& alternate);
  virtual int DeleteNewSecret();
  virtual int DeleteTempSecret();
  // "Username" as UTF-8; empty when it cannot be read. Returns 0.
  virtual int GetUsernameValue(CNBGI18NString& out_name);
  virtual int SetUsernameValue(const CNBGI18NString& name);
  virtual int SetDisableSyncSecretToDR(bool disable);
  virtual bool GetDisableSyncSecretToDR();
  virtual int SetTokenSerial(const MuscleString& serial);
  virtual void SetInitToken(unsigned char init_token) { m_initToken = init_token; }
  // -1 for an empty path; a path with a blank is stored quoted.
  virtual int SetDllPath(const CNBGWinFSFileName& path);
  virtual int GetDllPath(CNBGWinFSFileName& out_path);

  // --- Protected values ---
  virtual int GetPin(CNBGI18NDestructibleString& out_pin);
  virtual int SetPin(const CNBGI18NDestructibleString& pin);
  virtual int GetSecret(CNBGDestructableBuffer& out);
  virtual int GetNewSecret(CNBGDestructableBuffer& out);
  virtual int GetTempSecret(CNBGDestructableBuffer& out);
  virtual int SetSecret(const CNBGDestructableBuffer& secret);
  // An empty buffer removes the key.
  virtual int SetNewSecret(const CNBGDestructableBuffer& secret);
  virtual int SetTempSecret(const CNBGDestructableBuffer& secret);
  // Store an already protected text unchanged.
  virtual int SetSecretText(const MuscleString& text);
  virtual int SetNewSecretText(const MuscleString& text);
  virtual int SetTempSecretText(const MuscleString& text);

  // --- Encryption ---
  // 0, or the number of "NBSCF005E".
  virtual int Encrypt(const CNBGDestructableBuffer& in, CNBGDestructableBuffer& out);
  // 0, or the number of "NBSCF034E" (after one retry with the alternate application id), or of
  // "NBSCF002E" naming the missing machine id.
  virtual int Decrypt(const CNBGDestructableBuffer& in, CNBGDestructableBuffer& out);
  virtual int LoadMaterials(CNBGDestructableBuffer& out_key_material);
  virtual int GenerateAlternateEntropy(CNBGDestructableBuffer& out_key_material);
  virtual int LoadProtections();
  virtual int LoadHSMProtections();

  virtual void WarnInsufficientProtection();
  virtual void WarnNoSalt();
  // Removing an absent key succeeds.
  virtual int DeleteAttribute(const char* key);

  virtual int EncryptPin(const CNBGDestructableBuffer& in, CNBGDestructableBuffer& out);
  virtual int DecryptPin(const CNBGDestructableBuffer& in, CNBGDestructableBuffer& out);
  virtual int SetValue(const CNBGDestructableBuffer& in, const char* key);
  virtual int GetValue(CNBGDestructableBuffer& out, const char* key);
  virtual int GetTokenSerial(MuscleString& out_serial);
  virtual int StoreTokenSerial();
  virtual bool IsHSMProtected() { return (Flag() & kSecretProtectHSM) != 0; }

  // The stored text of |key|; -1 without a stream or name, else the stream's status (logged
  // when not 0).
  int GetAttribute(const char* key, MuscleString& out_text);
  // 0, or the number of "NBSPR001E".
  int SetAttribute(const char* key, const MuscleString& value);
  int SetAttribute(const char* key, const char* value);
  int SetYesNoAttribute(const char* key, bool value);

 protected:
  uint32_t Flag() const { return static_cast<uint32_t>(GetVerificationsFlag()); }
  // Log lines at mask 8 under the class's line information.
  void LogTrace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Records a parameter exception as "NBSPR001E"; returns its number.
  static int RecordParmsException(const class CNBGParmsException& e);

 private:
  destructablestring m_appId;
  destructablestring m_appPath;
  destructablestring m_osUser;
  destructablestring m_salt;
  destructablestring m_alternateAppId;
  int m_secretFileVersion = -1;
  SecretFileProtectionBuilder m_secretProtections;
  SecretFileProtectionBuilder m_pinProtections;
  unsigned char m_initToken = 0;
  Stringic m_tokenSerial;
};

#endif  // NIMBRAGENERIC_SECRETFILE_H_
