#include "nimbrageneric/credfiles/SecretFile.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/parms/CNBGParmsException.h"

namespace {

constexpr char kClassName[] = "class SecretFile";
constexpr char kSourceName[] = "SecretFile";
constexpr uint32_t kTraceMask = 8;

int StatusOf(const CNBGParmsException& e) { return e.GetCode() != 0 ? e.GetCode() : -1; }

// Records |code| ("NBSCF001E" / "NBSCF002E") for |path| with the newest error's text as the
// reason; returns its message number.
int RecordFileError(const char* code, const MuscleString& path, int line) {
  const MuscleString reason = CNBGError::Current().GetLastErrorText();
  return NBGRecordError("Nimb", kClassName, kSourceName, line, code, path.Cstr(), reason.Cstr());
}

// The keys of a version-3 file in the order the schema lists them.
constexpr const char* kKeysInOrder[] = {
    kNBGKeySecretFileVersion,
    kNBGKeySecretFileType,
    kNBGKeyUsername,
    kNBGKeyVerificationsFlag,
    kNBGKeyDisableSyncSecretToDR,
    kNBGKeyExternalAuthentication,
    kNBGKeyDllPath,
    kNBGKeyPin,
    kNBGKeyTokenSerial,
    kNBGKeyAdditionalInformation,
    kNBGKeySecret,
    kNBGKeyNewSecret,
    kNBGKeyTempSecret,
};

// Moves the known keys behind any other lines, in schema order, so that every file we write has
// one layout whatever order its values were set in; writes the default "No" of
// "DisableSyncSecretToDR" explicitly, since the stream leaves defaulted entries out. Raises
// CNBGParmsException.
void PutKeysInSchemaOrder(CNBGParmsStreamFile& stream) {
  for (const char* key : kKeysInOrder) {
    const MuscleString path = NBGCredKeyPath(key);
    destructablestring value;
    if (stream.GetStringValue(path, value) != 0) {
      if (std::string(key) != kNBGKeyDisableSyncSecretToDR) {
        continue;
      }
      value.AssignChars("No");
    }
    stream.RemoveParm(path);
    stream.SetStringValue(path, 1, value, /*create=*/true);
  }
}

// The keys without which a file never loads again. The stream leaves a key with an empty value
// out of the file it writes, so an empty one is as missing as an absent one. Raises
// CNBGParmsException.
void CheckMandatoryKeys(CNBGParmsStreamFile& stream, const MuscleString& file) {
  for (const char* key :
       {kNBGKeySecretFileVersion, kNBGKeySecretFileType, kNBGKeyUsername, kNBGKeySecret}) {
    destructablestring value;
    if (stream.GetStringValue(NBGCredKeyPath(key), value) != 0 || value.Length() == 0) {
      NBG_PARMS_RAISE(kClassName, kParmsErrMandatoryParmMissing, 0, {file, 0, "", key});
    }
  }
}

}  // namespace

SecretFile::SecretFile(CNBGParmsStreamFile* stream, int type_code) : CNBGCredFile(stream) {
  SetCredFileType(type_code);
  StoreVerificationsFlag(0);
}

SecretFile::~SecretFile() {
  m_appId.Wipe();
  m_appPath.Wipe();
  m_osUser.Wipe();
  m_salt.Wipe();
  m_alternateAppId.Wipe();
}

void SecretFile::AddSchemaParms(CNBGParmsDescriptor& descriptor) {
  descriptor.AddNumericParm(kNBGKeySecretFileVersion, true, 2, 3, kDefaultSecretFileVersion);
  descriptor.AddChoiceParm(
      kNBGKeySecretFileType, true,
      MuscleString(
          (std::string(kNBGCredTypeNamePassword) + "," + kNBGCredTypeNameKeyPair).c_str()));
  descriptor.AddStringParm(kNBGKeyUsername, true)->AllowBlanks();
  descriptor.AddNumericParm(kNBGKeyVerificationsFlag, false, 0, static_cast<int>(kSecretFlagMax));
  descriptor.AddYesNoParm(kNBGKeyDisableSyncSecretToDR, false, false);
  descriptor.AddChoiceParm(kNBGKeyExternalAuthentication, false, "LDAP,Radius,None");
  descriptor.AddStringParm(kNBGKeyDllPath, false)->AllowBlanks();
  descriptor.AddStringParm(kNBGKeyPin, false);
  descriptor.AddStringParm(kNBGKeyTokenSerial, false);
  descriptor.AddStringParm(kNBGKeyAdditionalInformation, false);
  descriptor.AddStringParm(kNBGKeySecret, true);
  descriptor.AddStringParm(kNBGKeyNewSecret, false);
  descriptor.AddStringParm(kNBGKeyTempSecret, false);
}

const CNBGParmsDescriptor& SecretFile::GetDescriptor() {
  static const CNBGParmsDescriptor* const descriptor = [] {
    auto* built = new CNBGParmsDescriptor(kDescriptorName);
    AddSchemaParms(*built);
    return built;
  }();
  return *descriptor;
}

void SecretFile::LogTrace(const char* format, ...) const {
  char text[1000];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", kClassName, kSourceName, __LINE__);
  logs->Log(kTraceMask, "%s", text);
}

int SecretFile::RecordParmsException(const CNBGParmsException& e) {
  return e.RecordError(/*log_it=*/true);
}

int SecretFile::Serialize() {
  CNBGParmsStreamFile* stream = GetStream();
  const MuscleString path = GetFilePath();
  LogTrace("Serializing secret file [%s]", path.Cstr());
  if (stream == nullptr) {
    return -1;
  }
  try {
    // The salt that the file's secrets are sealed with stays, whatever the flag says: the reader
    // takes it wherever it stands, and a file written without it could not open them again.
    if (m_salt.Length() != 0) {
      stream->SetStringValue(NBGCredKeyPath(kNBGKeyAdditionalInformation), 1, m_salt, true);
    } else {
      WarnNoSalt();
      stream->RemoveParm(NBGCredKeyPath(kNBGKeyAdditionalInformation));
    }
    if (Flag() == 0) {
      WarnInsufficientProtection();
      stream->RemoveParm(NBGCredKeyPath(kNBGKeyVerificationsFlag));
    }
    PutKeysInSchemaOrder(*stream);
    CheckMandatoryKeys(*stream, path);
    stream->Validate();
    stream->SetOutputText(GetOutputText());
    return stream->Save();
  } catch (const CNBGParmsException& e) {
    RecordParmsException(e);
    return RecordFileError("NBSCF001E", path, __LINE__);
  }
}

int SecretFile::Deserialize() {
  CNBGParmsStreamFile* stream = GetStream();
  const MuscleString path = GetFilePath();
  LogTrace("Deserializing secret file [%s]", path.Cstr());
  if (stream == nullptr) {
    return -1;
  }
  int status = 0;
  try {
    status = stream->Load();
  } catch (const CNBGParmsException& e) {
    RecordParmsException(e);
    status = StatusOf(e);
  }
  if (status != 0) {
    return RecordFileError("NBSCF002E", path, __LINE__);
  }
  try {
    status = stream->Validate();
  } catch (const CNBGParmsException& e) {
    RecordParmsException(e);
    status = -1;
  }
  if (status < 0) {
    return RecordFileError("NBSCF002E", path, __LINE__);
  }
  return 0;
}

int SecretFile::GetConversionClass(int& out_class) {
  int type = 0;
  GetCredFileType(type);
  out_class = type == kCredFileTypePassword ? kCredLogonClassPassword : kCredLogonClassNone;
  return 0;
}

int SecretFile::GetUserName(Stringic& out_name) {
  CNBGI18NString name;
  GetUsernameValue(name);
  out_name = Stringic(name.GetAscii());
  return 0;
}

int SecretFile::GetUserNameI18N(CNBGI18NString& out_name) { return GetUsernameValue(out_name); }

int SecretFile::SetVerificationsFlag(unsigned int flag) {
  if (flag > kSecretFlagMax) {
    return -1;
  }
  if (flag != Flag()) {
    const int status = SetAttribute(kNBGKeyVerificationsFlag, std::to_string(flag).c_str());
    if (status != 0) {
      return status;
    }
    StoreVerificationsFlag(static_cast<int>(flag));
  }
  if (Flag() == 0) {
    WarnInsufficientProtection();
  }
  return 0;
}

void SecretFile::SetVerificationAttributes(CNBGCredFileValidationAttributes attributes) {
  m_appId.AssignRange(attributes.ClientApp);
  m_appPath.AssignRange(attributes.AppPath);
  m_osUser.AssignRange(attributes.OSUser);
  m_salt.AssignRange(attributes.AdditionalInformation);
}

int SecretFile::LoadVerificationAttributes() {
  destructablestring salt;
  if (GetAttribute(kNBGKeyAdditionalInformation, salt) != 0) {
    WarnNoSalt();
    salt.Wipe();
  }
  m_salt = salt;
  int32_t flag = 0;
  const int status = GetStream() == nullptr ? -1
                                            : GetStream()->GetNumericValue(
                                                  NBGCredKeyPath(kNBGKeyVerificationsFlag), flag);
  if (status != 0 || flag <= 0) {
    WarnInsufficientProtection();
    flag = 0;
  }
  StoreVerificationsFlag(flag);
  return status;
}

void SecretFile::SetAlternateVerificationAttributes(CNBGCredFileValidationAttributes attributes) {
  m_alternateAppId.AssignRange(attributes.ClientApp);
}

int SecretFile::SetHSMProtectionParms(const SNBGCreateSecretFileHSMProtectionParms& parms) {
  int status = SetDllPath(parms.DllPath);
  if (status == 0) {
    status = SetTokenSerial(MuscleString());
  }
  if (status == 0) {
    status = SetPin(parms.Pin);
  }
  if (status == 0) {
    SetInitToken(parms.InitToken);
  }
  return status;
}

int SecretFile::SetVerifiesParms(const SNBGCreateSecretFileVerifiesParms& parms) {
  uint32_t flag = kSecretFlagInitial;
  if (parms.AppType.Length() != 0) {
    flag |= kSecretMaterialAppID;
  }
  if (parms.ExePath.Length() != 0) {
    flag |= kSecretMaterialAppPath;
  }
  if (parms.OSUsername.Length() != 0) {
    flag |= kSecretMaterialOSUser;
  }
  const struct {
    unsigned char set;
    uint32_t bit;
  } kBits[] = {
      {parms.IPAddress, kSecretMaterialClientIP},
      {parms.Hostname, kSecretMaterialHostname},
      {parms.DiskSignature, kSecretMaterialDisk},
      {parms.ReservedFlag1, kSecretMaterialUnsupported1},
      {parms.ReservedFlag2, kSecretMaterialUnsupported2},
      {parms.MachineGUID, kSecretMaterialMachine},
      {parms.EntropyFile, kSecretMaterialEntropyFile},
      {parms.HSMProtection, kSecretProtectHSM},
      {parms.MachineDataProtection, kSecretProtectOSMachine},
      {parms.UserDataProtection, kSecretProtectOSUser},
  };
  for (const auto& bit : kBits) {
    if (bit.set != 0) {
      flag |= bit.bit;
    }
  }
  const int status = SetVerificationsFlag(flag);
  if (status != 0) {
    LogTrace("Error: Failed to build attributes.");
    return status;
  }
  // The empty salt makes this file's first encryption draw a new one.
  SetMaterialInputs(parms.AppType, parms.ExePath, parms.OSUsername, MuscleString());
  return 0;
}

int SecretFile::GetSecretFileVersion() {
  if (m_secretFileVersion == -1) {
    int32_t version = kDefaultSecretFileVersion;
    if (GetStream() == nullptr ||
        GetStream()->GetNumericValue(NBGCredKeyPath(kNBGKeySecretFileVersion), version) != 0) {
      version = kDefaultSecretFileVersion;
    }
    m_secretFileVersion = version;
  }
  return m_secretFileVersion;
}

void SecretFile::SetMaterialInputs(const MuscleString& app_id, const MuscleString& app_path,
                                   const MuscleString& os_user, const MuscleString& salt) {
  m_appId.AssignRange(app_id);
  m_appPath.AssignRange(app_path);
  m_osUser.AssignRange(os_user);
  m_salt.AssignRange(salt);
}

void SecretFile::SetAlternateAppId(const MuscleString& alternate) {
  m_alternateAppId.AssignRange(alternate);
}

int SecretFile::DeleteNewSecret() { return DeleteAttribute(kNBGKeyNewSecret); }

int SecretFile::DeleteTempSecret() { return DeleteAttribute(kNBGKeyTempSecret); }

int SecretFile::GetUsernameValue(CNBGI18NString& out_name) {
  MuscleString text;
  if (GetAttribute(kNBGKeyUsername, text) != 0) {
    out_name = CNBGI18NString();
    return 0;
  }
  try {
    out_name = CNBGI18NString(2, text.Cstr());
  } catch (...) {
    // Text that is not UTF-8 (a damaged file) reads as no name rather than escaping.
    out_name = CNBGI18NString();
  }
  return 0;
}

int SecretFile::SetUsernameValue(const CNBGI18NString& name) {
  CNBGI18NString copy(name);
  return SetAttribute(kNBGKeyUsername, copy.GetUTF8());
}

int SecretFile::SetDisableSyncSecretToDR(bool disable) {
  return disable ? SetYesNoAttribute(kNBGKeyDisableSyncSecretToDR, true)
                 : DeleteAttribute(kNBGKeyDisableSyncSecretToDR);
}

bool SecretFile::GetDisableSyncSecretToDR() {
  bool flag = false;
  if (GetStream() == nullptr ||
      GetStream()->GetYesNoValue(NBGCredKeyPath(kNBGKeyDisableSyncSecretToDR), flag) != 0) {
    return false;
  }
  return flag;
}

int SecretFile::SetTokenSerial(const MuscleString& serial) {
  return SetAttribute(kNBGKeyTokenSerial, serial);
}

int SecretFile::SetDllPath(const CNBGWinFSFileName& path) {
  if (path.Length() == 0) {
    return -1;
  }
  // Stored without quotes of our own: the parameter file quotes a value with blanks when it
  // saves it, and a value holding a quote character could not be saved at all.
  return SetAttribute(kNBGKeyDllPath, path);
}

int SecretFile::GetDllPath(CNBGWinFSFileName& out_path) {
  MuscleString text;
  if (GetAttribute(kNBGKeyDllPath, text) != 0) {
    out_path = CNBGWinFSFileName();
    return 0;
  }
  uint32_t start = 0;
  uint32_t end = text.Length();
  if (end > 0 && text.Cstr()[0] == '"') {
    start = 1;
    if (end > 1 && text.Cstr()[end - 1] == '"') {
      --end;
    }
  }
  out_path = CNBGWinFSFileName(MuscleString(text, start, end));
  return 0;
}

int SecretFile::GetSecret(CNBGDestructableBuffer& out) { return GetValue(out, kNBGKeySecret); }

int SecretFile::GetNewSecret(CNBGDestructableBuffer& out) {
  return GetValue(out, kNBGKeyNewSecret);
}

int SecretFile::GetTempSecret(CNBGDestructableBuffer& out) {
  return GetValue(out, kNBGKeyTempSecret);
}

int SecretFile::SetSecret(const CNBGDestructableBuffer& secret) {
  return SetValue(secret, kNBGKeySecret);
}

int SecretFile::SetNewSecret(const CNBGDestructableBuffer& secret) {
  return secret.GetSize() == 0 ? DeleteNewSecret() : SetValue(secret, kNBGKeyNewSecret);
}

int SecretFile::SetTempSecret(const CNBGDestructableBuffer& secret) {
  return secret.GetSize() == 0 ? DeleteTempSecret() : SetValue(secret, kNBGKeyTempSecret);
}

int SecretFile::SetSecretText(const MuscleString& text) {
  return SetAttribute(kNBGKeySecret, text);
}

int SecretFile::SetNewSecretText(const MuscleString& text) {
  return SetAttribute(kNBGKeyNewSecret, text);
}

int SecretFile::SetTempSecretText(const MuscleString& text) {
  return SetAttribute(kNBGKeyTempSecret, text);
}

void SecretFile::WarnInsufficientProtection() {
  LogTrace("Security Warning: Using a secret file without sufficient protection is unsecured.");
}

void SecretFile::WarnNoSalt() {
  LogTrace("Security Warning: Using a secret file without Salt is unsecured.");
}

int SecretFile::DeleteAttribute(const char* key) {
  if (GetStream() == nullptr) {
    return -1;
  }
  try {
    GetStream()->RemoveParm(NBGCredKeyPath(key));
    return 0;
  } catch (const CNBGParmsException& e) {
    const int status = StatusOf(e);
    LogTrace("Error: Failed to delete [%s] attribute. Rc=%d", key, status);
    return status;
  }
}

int SecretFile::GetAttribute(const char* key, MuscleString& out_text) {
  if (GetStream() == nullptr || key == nullptr || key[0] == '\0') {
    return -1;
  }
  out_text.AssignChars("");
  const int status = GetStream()->GetStringValue(NBGCredKeyPath(key), out_text);
  if (status != 0) {
    LogTrace("Error: Failed to get [%s] attribute. Rc=%ld", key, static_cast<long>(status));
  }
  return status;
}

int SecretFile::SetAttribute(const char* key, const MuscleString& value) {
  if (GetStream() == nullptr) {
    return -1;
  }
  try {
    GetStream()->SetStringValue(NBGCredKeyPath(key), 1, value, /*create=*/true);
    return 0;
  } catch (const CNBGParmsException& e) {
    return RecordParmsException(e);
  }
}

int SecretFile::SetAttribute(const char* key, const char* value) {
  return SetAttribute(key, MuscleString(value));
}

int SecretFile::SetYesNoAttribute(const char* key, bool value) {
  if (GetStream() == nullptr) {
    return -1;
  }
  try {
    GetStream()->SetYesNoValue(NBGCredKeyPath(key), 1, value, /*create=*/true);
    return 0;
  } catch (const CNBGParmsException& e) {
    return RecordParmsException(e);
  }
}
