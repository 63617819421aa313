// The comparisons and resets of the secret-file creation records.
#include "nimbrageneric/credfiles/SNBGCreateSecretFileParms.h"

namespace {

// The Unicode texts compare by collation, ignoring case; the compare of the string classes is
// not const, and comparing changes no value.
bool SameUnicode(const CNBGI18NString& a, const CNBGI18NString& b) {
  return const_cast<CNBGI18NString&>(a).Compare(b, /*ignoreCase=*/true, -1, 0) == 0;
}
bool SameUnicode(const CNBGI18NDestructibleString& a, const CNBGI18NDestructibleString& b) {
  return const_cast<CNBGI18NDestructibleString&>(a).Compare(b, /*ignoreCase=*/true, -1, 0) == 0;
}

}  // namespace

bool SNBGCreateSecretFileVerifiesParms::IsEqual(
    const SNBGCreateSecretFileVerifiesParms& other) const {
  return AppType.Equals(other.AppType) && ReservedText.Equals(other.ReservedText) &&
         ExePath.Equals(other.ExePath) && OSUsername.Equals(other.OSUsername) &&
         IPAddress == other.IPAddress && Hostname == other.Hostname &&
         MachineGUID == other.MachineGUID && ReservedFlag1 == other.ReservedFlag1 &&
         DiskSignature == other.DiskSignature && ReservedFlag2 == other.ReservedFlag2 &&
         EntropyFile == other.EntropyFile && HSMProtection == other.HSMProtection &&
         UserDataProtection == other.UserDataProtection &&
         MachineDataProtection == other.MachineDataProtection &&
         ReservedFlag3 == other.ReservedFlag3 && ReservedFlag4 == other.ReservedFlag4;
}

void SNBGCreateSecretFileVerifiesParms::Reset() {
  AppType.Wipe();
  ReservedText.Wipe();
  ExePath.Wipe();
  OSUsername.Wipe();
  IPAddress = Hostname = MachineGUID = ReservedFlag1 = DiskSignature = ReservedFlag2 = 0;
  EntropyFile = HSMProtection = UserDataProtection = MachineDataProtection = 0;
  ReservedFlag3 = ReservedFlag4 = 0;
}

bool SNBGCreateSecretFileHSMProtectionParms::IsEqual(
    const SNBGCreateSecretFileHSMProtectionParms& other) const {
  return DllPath.IsSamePath(other.DllPath) && SameUnicode(Pin, other.Pin) &&
         InitToken == other.InitToken;
}

void SNBGCreateSecretFileHSMProtectionParms::Reset() {
  DllPath = CNBGWinFSFileName();
  Pin.Clear();
  InitToken = 0;
}

bool SNBGCreateSecretFilePasswordParms::IsEqual(
    const SNBGCreateSecretFilePasswordParms& other) const {
  return SameUnicode(UserName, other.UserName) && SameUnicode(Password, other.Password) &&
         DisableSyncPasswordToDR == other.DisableSyncPasswordToDR &&
         ExternalAuth == other.ExternalAuth;
}

void SNBGCreateSecretFilePasswordParms::Reset() {
  UserName.Clear();
  Password.Clear();
  DisableSyncPasswordToDR = 0;
  ExternalAuth = 0;
}

bool SNBGCreateSecretFilePKIParms::IsEqual(const SNBGCreateSecretFilePKIParms& other) const {
  return CertIssuer.EqualsNoCase(other.CertIssuer) && CertSerial.EqualsNoCase(other.CertSerial) &&
         Pin.Equals(other.Pin);
}

void SNBGCreateSecretFilePKIParms::Reset() {
  CertIssuer = Stringic();
  CertSerial = Stringic();
  Pin.Wipe();
}

bool SNBGCreateSecretFileProxyParms::IsEqual(const SNBGCreateSecretFileProxyParms& other) const {
  return SameUnicode(ProxyUser, other.ProxyUser) && ProxyPassword.Equals(other.ProxyPassword) &&
         ProxyAuthDomain.EqualsNoCase(other.ProxyAuthDomain);
}

void SNBGCreateSecretFileProxyParms::Reset() {
  ProxyUser.Clear();
  ProxyPassword.Wipe();
  ProxyAuthDomain = Stringic();
}

bool SNBGCreateSecretFileKeyPairParms::IsEqual(
    const SNBGCreateSecretFileKeyPairParms& other) const {
  return SameUnicode(UserName, other.UserName) && DisableSyncKeyToDR == other.DisableSyncKeyToDR &&
         KeyAlgorithm.Equals(other.KeyAlgorithm);
}

void SNBGCreateSecretFileKeyPairParms::Reset() {
  UserName.Clear();
  DisableSyncKeyToDR = 0;
  KeyAlgorithm = MuscleString("ES256");
}

bool SNBGCreateSecretFileParms::IsEqual(const SNBGCreateSecretFileParms& other) const {
  return SecretFileName.IsSamePath(other.SecretFileName) &&
         SecretFileType == other.SecretFileType &&
         DisplayRestrictions == other.DisplayRestrictions &&
         PasswordParms.IsEqualTo(other.PasswordParms) && PKIParms.IsEqualTo(other.PKIParms) &&
         ProxyParms.IsEqualTo(other.ProxyParms) && KeyPairParms.IsEqualTo(other.KeyPairParms) &&
         VerifiesParms.IsEqualTo(other.VerifiesParms) &&
         HSMProtectionParms.IsEqualTo(other.HSMProtectionParms) &&
         ReturnFileData == other.ReturnFileData && SecretFileVersion == other.SecretFileVersion;
}

void SNBGCreateSecretFileParms::Reset() {
  SecretFileName = CNBGWinFSFileName();
  SecretFileType = 0;
  SecretFileVersion = 3;
  DisplayRestrictions = 0;
  ReturnFileData = 0;
  PasswordParms.Reset();
  PKIParms.Reset();
  ProxyParms.Reset();
  KeyPairParms.Reset();
  VerifiesParms.Reset();
  HSMProtectionParms.Reset();
}

bool SNBGSecretFileData::IsEqual(const SNBGSecretFileData& other) const {
  return SecretFile.Equals(other.SecretFile);
}

void SNBGSecretFileData::Reset() { SecretFile.Wipe(); }
