// Key names of credential and secret files, and the type names they store. A key's path in the
// file's parameter stream is "\" followed by its name:
//
//   stream.GetStringValue(NBGCredKeyPath(kNBGKeySecret), secret_text);   // "\Secret"
//
// The texts are part of the stored format: never change one.
#ifndef NIMBRAGENERIC_NBGCREDFILEKEYNAMES_H_
#define NIMBRAGENERIC_NBGCREDFILEKEYNAMES_H_

#include "nimbrageneric/strings/MuscleString.h"

// Keys shared by every version-2 kind, in the order their schema lists them.
inline constexpr char kNBGKeyCredFileType[] = "CredFileType";
inline constexpr char kNBGKeyClientApp[] = "ClientApp";
inline constexpr char kNBGKeyOSUser[] = "OSUser";
inline constexpr char kNBGKeyCredFileVersion[] = "CredFileVersion";

// Keys of the version-3 code (some are also version-2 keys).
inline constexpr char kNBGKeyAppID[] = "AppID";
inline constexpr char kNBGKeyAppPath[] = "AppPath";
inline constexpr char kNBGKeyClientHostname[] = "ClientHostname";
inline constexpr char kNBGKeyClientIP[] = "ClientIP";
inline constexpr char kNBGKeyDisableSyncSecretToDR[] = "DisableSyncSecretToDR";
inline constexpr char kNBGKeyDiskSignature[] = "DiskSignature";
inline constexpr char kNBGKeyDllPath[] = "DllPath";
inline constexpr char kNBGKeyExternalAuthentication[] = "ExternalAuthentication";
inline constexpr char kNBGKeyFileMaterial[] = "FileMaterial";
inline constexpr char kNBGKeySecretFileVersion[] = "SecretFileVersion";
inline constexpr char kNBGKeyVerificationsFlag[] = "VerificationsFlag";
inline constexpr char kNBGKeyMachineGUID[] = "MachineGUID";
inline constexpr char kNBGKeyNewSecret[] = "NewSecret";
inline constexpr char kNBGKeyOSUsername[] = "OSUsername";
inline constexpr char kNBGKeyPin[] = "Pin";
inline constexpr char kNBGKeyAdditionalInformation[] = "AdditionalInformation";
inline constexpr char kNBGKeySecret[] = "Secret";
inline constexpr char kNBGKeySecretFileType[] = "SecretFileType";
inline constexpr char kNBGKeyTempSecret[] = "TempSecret";
inline constexpr char kNBGKeyTokenSerial[] = "TokenSerial";
inline constexpr char kNBGKeyUsername[] = "Username";

// Stored type names: credential-file type codes 0 and 6, external authentication 0, 1, 2.
inline constexpr char kNBGCredTypeNamePassword[] = "Password";
inline constexpr char kNBGCredTypeNameKeyPair[] = "KeyPair";
inline constexpr char kNBGExternalAuthNameNone[] = "None";
inline constexpr char kNBGExternalAuthNameRadius[] = "Radius";
inline constexpr char kNBGExternalAuthNameLDAP[] = "LDAP";

// "\" + |name|: the key's path in the root section.
MuscleString NBGCredKeyPath(const char* name);

#endif  // NIMBRAGENERIC_NBGCREDFILEKEYNAMES_H_
