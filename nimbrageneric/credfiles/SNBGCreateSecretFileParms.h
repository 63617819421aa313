// The request and result records of secret-file creation (CNBGCryptoSvcs::CreateSecretFile):
// which kind to write where, the kind's values, and the restrictions and protections.
//
//   SNBGCreateSecretFileParms parms;
//   parms.SecretFileName = CNBGWinFSFileName("/etc/dorix/app.cred");
//   parms.SecretFileType = kCredFileTypePassword;            // SecretFileVersion stays 3
//   parms.PasswordParms.UserName = CNBGI18NString(2, "alice");
//   parms.PasswordParms.Password.AssignUTF8(secret);
//   SNBGSecretFileData result;
//   int rc = CNBGCryptoSvcs::GetInstance()->CreateSecretFile(parms, result);
//
// All built with their defaults. Secrets sit in wiping strings. Each is a request record:
// GetStructVersion 1, IsEqual and IsEqualTo (the same) comparing every member (user
// names and the PIN by collation ignoring case, the certificate's names and the domain ignoring
// case, the file path as a path, every other text byte for byte), and Reset, which wipes the
// secrets and restores the defaults ("ES256", version 3). SNBGSecretFileData is a result
// record: GetStructVersion 0, its text compared byte for byte, Reset wipes it.
#ifndef NIMBRAGENERIC_SNBGCREATESECRETFILEPARMS_H_
#define NIMBRAGENERIC_SNBGCREATESECRETFILEPARMS_H_

#include <cstdint>

#include "nimbrageneric/credfiles/SNBGCreateSecretFileRecords.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/strings/destructablestring.h"

struct SNBGCreateSecretFilePasswordParms {
  int GetStructVersion() const { return 1; }
  bool IsEqual(const SNBGCreateSecretFilePasswordParms& other) const;
  bool IsEqualTo(const SNBGCreateSecretFilePasswordParms& other) const { return IsEqual(other); }
  void Reset();

  CNBGI18NString UserName;
  CNBGI18NDestructibleString Password;
  unsigned char DisableSyncPasswordToDR = 0;
  int32_t ExternalAuth = 0;  // 0 None, 1 Radius, 2 LDAP
};

struct SNBGCreateSecretFilePKIParms {
  int GetStructVersion() const { return 1; }
  bool IsEqual(const SNBGCreateSecretFilePKIParms& other) const;
  bool IsEqualTo(const SNBGCreateSecretFilePKIParms& other) const { return IsEqual(other); }
  void Reset();

  Stringic CertIssuer;  // "CN=Issuing CA,O=Corp"
  Stringic CertSerial;  // hexadecimal
  destructablestring Pin;
};

struct SNBGCreateSecretFileProxyParms {
  int GetStructVersion() const { return 1; }
  bool IsEqual(const SNBGCreateSecretFileProxyParms& other) const;
  bool IsEqualTo(const SNBGCreateSecretFileProxyParms& other) const { return IsEqual(other); }
  void Reset();

  CNBGI18NString ProxyUser;
  destructablestring ProxyPassword;
  Stringic ProxyAuthDomain;
};

struct SNBGCreateSecretFileKeyPairParms {
  int GetStructVersion() const { return 1; }
  bool IsEqual(const SNBGCreateSecretFileKeyPairParms& other) const;
  bool IsEqualTo(const SNBGCreateSecretFileKeyPairParms& other) const { return IsEqual(other); }
  void Reset();

  CNBGI18NString UserName;
  unsigned char DisableSyncKeyToDR = 0;
  MuscleString KeyAlgorithm{"ES256"};
};

struct SNBGCreateSecretFileParms {
  int GetStructVersion() const { return 1; }
  bool IsEqual(const SNBGCreateSecretFileParms& other) const;
  bool IsEqualTo(const SNBGCreateSecretFileParms& other) const { return IsEqual(other); }
  void Reset();

  CNBGWinFSFileName SecretFileName;
  int32_t SecretFileType = 0;   // a credential-file type code
  int32_t SecretFileVersion = 3;  // 3 for password and key pair, 2 for PKI and proxy
  unsigned char DisplayRestrictions = 0;
  unsigned char ReturnFileData = 0;  // the text goes to SNBGSecretFileData; no file is written
  SNBGCreateSecretFilePasswordParms PasswordParms;
  SNBGCreateSecretFilePKIParms PKIParms;
  SNBGCreateSecretFileProxyParms ProxyParms;
  SNBGCreateSecretFileKeyPairParms KeyPairParms;
  SNBGCreateSecretFileVerifiesParms VerifiesParms;
  SNBGCreateSecretFileHSMProtectionParms HSMProtectionParms;
};

struct SNBGSecretFileData {
  int GetStructVersion() const { return 0; }
  bool IsEqual(const SNBGSecretFileData& other) const;
  bool IsEqualTo(const SNBGSecretFileData& other) const { return IsEqual(other); }
  void Reset();

  destructablestring SecretFile;  // the file's text when ReturnFileData was set
};

#endif  // NIMBRAGENERIC_SNBGCREATESECRETFILEPARMS_H_
