#include "nimbrageneric/credfiles/KeyPairSecretFile.h"

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCryptoSvcsOSProtection.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"

namespace {

constexpr char kClassName[] = "class KeyPairSecretFile";
constexpr char kSourceName[] = "KeyPairSecretFile";

}  // namespace

KeyPairSecretFile::KeyPairSecretFile(CNBGParmsStreamFile* stream)
    : SecretFile(stream, kCredFileTypeKeyPair) {}

int KeyPairSecretFile::PromoteNewKey() {
  destructablestring text;
  int status = GetAttribute(kNBGKeyNewSecret, text) == 0 ? 0 : -1;
  if (status == 0) {
    status = SetSecretText(text);
  }
  if (status == 0) {
    status = DeleteTempSecret();
  }
  if (status == 0) {
    return 0;
  }
  CNBGI18NString user;
  GetUsernameValue(user);
  const MuscleString reason = CNBGError::Current().GetLastErrorText();
  NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF003E", user.GetAscii(),
                 reason.Cstr());
  return status;
}

int KeyPairSecretFile::GenerateTempKey(int asym_alg) {
  CNBGDestructableBuffer key;
  const int status = NBGCreateExportedPrivateKey(asym_alg, key);
  if (status != 0) {
    const MuscleString reason = CNBGError::Current().GetLastErrorText();
    return NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF006E",
                          "Failed to generate private key", status, reason.Cstr());
  }
  return SetTempSecret(key);
}

int KeyPairSecretFile::CommitTempKey() {
  destructablestring temp;
  destructablestring current;
  destructablestring next;
  // A key that cannot be read counts as empty.
  if (GetAttribute(kNBGKeyTempSecret, temp) != 0) {
    temp.Wipe();
  }
  if (GetAttribute(kNBGKeySecret, current) != 0) {
    current.Wipe();
  }
  if (GetAttribute(kNBGKeyNewSecret, next) != 0) {
    next.Wipe();
  }
  int status = 0;
  if (temp.Length() == 0) {
    NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSPR001E", GetFilePath().Cstr(), 0,
                   "Unsupported secret file configuration");
    status = -1;
  } else if (next.Length() != 0) {
    status = PromoteNewKey();
    if (status == 0) {
      status = SetNewSecretText(temp);
    }
  } else if (current.Length() == 0) {
    status = SetSecretText(temp);
  } else {
    status = SetNewSecretText(temp);
  }
  const int delete_status = DeleteTempSecret();
  return status != 0 ? status : delete_status;
}
