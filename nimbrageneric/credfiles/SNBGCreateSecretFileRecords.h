// The parts of the secret-file creation request that the secret file itself reads: the
// restrictions and protections of a new file, and the hardware-token settings.
//
//   SNBGCreateSecretFileVerifiesParms verifies;
//   verifies.AppType = "dorix";
//   verifies.Hostname = 1;
//   verifies.UserDataProtection = 1;
//   secret_file->SetVerifiesParms(verifies);
//
// All built empty / 0. The texts are wiping strings: restrictions are material inputs.
// As request records: GetStructVersion 1; IsEqual compares every member (texts byte for byte,
// the module path as a path, the PIN by collation ignoring case), IsEqualTo is the same, and
// Reset wipes the texts and restores the defaults.
#ifndef NIMBRAGENERIC_SNBGCREATESECRETFILERECORDS_H_
#define NIMBRAGENERIC_SNBGCREATESECRETFILERECORDS_H_

#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/destructablestring.h"

struct SNBGCreateSecretFileVerifiesParms {
  int GetStructVersion() const { return 1; }
  bool IsEqual(const SNBGCreateSecretFileVerifiesParms& other) const;
  bool IsEqualTo(const SNBGCreateSecretFileVerifiesParms& other) const { return IsEqual(other); }
  void Reset();

  destructablestring AppType;
  destructablestring ReservedText;  // carried by the request; no restriction reads it
  destructablestring ExePath;
  destructablestring OSUsername;
  unsigned char IPAddress = 0;
  unsigned char Hostname = 0;
  unsigned char MachineGUID = 0;
  unsigned char ReservedFlag1 = 0;  // sets 0x080, which no material provides
  unsigned char DiskSignature = 0;
  unsigned char ReservedFlag2 = 0;  // sets 0x100, which no material provides
  unsigned char EntropyFile = 0;
  unsigned char HSMProtection = 0;
  unsigned char UserDataProtection = 0;
  unsigned char MachineDataProtection = 0;
  unsigned char ReservedFlag3 = 0;
  unsigned char ReservedFlag4 = 0;
};

struct SNBGCreateSecretFileHSMProtectionParms {
  int GetStructVersion() const { return 1; }
  bool IsEqual(const SNBGCreateSecretFileHSMProtectionParms& other) const;
  bool IsEqualTo(const SNBGCreateSecretFileHSMProtectionParms& other) const {
    return IsEqual(other);
  }
  void Reset();

  CNBGWinFSFileName DllPath;  // the token module
  CNBGI18NDestructibleString Pin;
  unsigned char InitToken = 0;
};

#endif  // NIMBRAGENERIC_SNBGCREATESECRETFILERECORDS_H_
