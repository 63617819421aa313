// The request and result records of secret-file creation (CNBGCryptoSvcs::CreateSecretFile):
// which kind to write where, the kind's values, and the restrictions and protections.
//
//   SNBGCreateSecretFileParms parms;
//   parms.FileName = CNBGWinFSFileName("/etc/dorix/app.cred");
//   parms.SecretFileType = kCredFileTypePassword;            // CredFileVersion stays 3
//   parms.PasswordParms.UserName = CNBGI18NString(2, "alice");
//   parms.PasswordParms.Password.AssignUTF8(secret);
//   SNBGSecretFileData result;
//   int rc = CNBGCryptoSvcs::GetInstance()->CreateSecretFile(parms, result);
//
// All built with their defaults. Secrets sit in wiping strings.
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
  CNBGI18NString UserName;
  CNBGI18NDestructibleString Password;
  unsigned char DisableSyncPasswordToDR = 0;
  int32_t ExternalAuthentication = 0;  // 0 None, 1 Radius, 2 LDAP
};

struct SNBGCreateSecretFilePKIParms {
  Stringic CertIssuer;  // "CN=Issuing CA,O=Corp"
  Stringic CertSerial;  // hexadecimal
  destructablestring Pin;
};

struct SNBGCreateSecretFileProxyParms {
  CNBGI18NString ProxyUser;
  destructablestring ProxyPassword;
  Stringic ProxyAuthDomain;
};

struct SNBGCreateSecretFileKeyPairParms {
  CNBGI18NString UserName;
  unsigned char DisableSyncKeyToDR = 0;
  MuscleString KeyAlgorithm{"ES256"};
};

struct SNBGCreateSecretFileParms {
  CNBGWinFSFileName FileName;
  int32_t SecretFileType = 0;   // a credential-file type code
  int32_t CredFileVersion = 3;  // 3 for password and key pair, 2 for PKI and proxy
  unsigned char DisplayRestrictions = 0;
  unsigned char ReturnFileText = 0;  // the text goes to SNBGSecretFileData; no file is written
  SNBGCreateSecretFilePasswordParms PasswordParms;
  SNBGCreateSecretFilePKIParms PKIParms;
  SNBGCreateSecretFileProxyParms ProxyParms;
  SNBGCreateSecretFileKeyPairParms KeyPairParms;
  SNBGCreateSecretFileVerifiesParms VerifiesParms;
  SNBGCreateSecretFileHSMProtectionParms HSMProtectionParms;
};

struct SNBGSecretFileData {
  destructablestring SecretFile;  // the file's text when ReturnFileText was set
};

#endif  // NIMBRAGENERIC_SNBGCREATESECRETFILEPARMS_H_
