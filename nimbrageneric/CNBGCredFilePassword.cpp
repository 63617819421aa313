#include "nimbrageneric/CNBGCredFilePassword.h"

#include "nimbrageneric/CNBGError.h"
#include "nimbrageneric/CNBGParmsException.h"
#include "nimbrageneric/NBGCredFileKeyNames.h"
#include "nimbrageneric/NBGCredFileV2Support.h"

namespace {

constexpr char kClassName[] = "class CNBGCredFilePassword";

}  // namespace

CNBGCredFilePassword::CNBGCredFilePassword(CNBGParmsStreamFile* stream) : CNBGCredFile(stream) {}

CNBGCredFilePassword::~CNBGCredFilePassword() = default;

void CNBGCredFilePassword::AddPasswordParms(CNBGParmsDescriptor& descriptor) {
  descriptor.AddChoiceParm(kNBGKeyExternalAuthentication, false, "LDAP,Radius,No");
  descriptor.AddStringParm(kNBGKeyUsername, true)->AllowBlanks();
  descriptor.AddStringParm(kNBGKeyPassword, true);
  descriptor.AddStringParm(kNBGKeyNewPassword, false);
  descriptor.AddYesNoParm(kNBGKeyRadius, false, false);
  descriptor.AddYesNoParm(kNBGKeyDisableSyncPasswordToDR, false, false);
}

void CNBGCredFilePassword::LoadAndValidate(CNBGParmsStreamFile* stream, bool quiet) {
  if (stream == nullptr) {
    return;
  }
  NBGCredLoadAndValidate(*stream, quiet, /*always_load=*/false, kClassName);
}

int CNBGCredFilePassword::GetUserName(Stringic& out_name) {
  MuscleString stored;
  const int rc = NBGCredReadKey(*GetStream(), kNBGKeyUsername, stored);
  CNBGI18NString name = NBGCredDecodeText(*this, stored);
  out_name = Stringic(name.IsEmpty() ? "" : name.GetAscii());
  return rc;
}

int CNBGCredFilePassword::GetUserNameI18N(CNBGI18NString& out_name) {
  MuscleString stored;
  const int rc = NBGCredReadKey(*GetStream(), kNBGKeyUsername, stored);
  out_name = NBGCredDecodeText(*this, stored);
  return rc;
}

bool CNBGCredFilePassword::IsRadius() { return NBGCredReadYesNo(*GetStream(), kNBGKeyRadius); }

int CNBGCredFilePassword::RemoveNewPassword() {
  NBGCredRemoveKey(*GetStream(), kNBGKeyNewPassword);
  return 0;
}

int CNBGCredFilePassword::CommitNewPassword() {
  MuscleString sealed;
  int rc = NBGCredReadKey(*GetStream(), kNBGKeyNewPassword, sealed);
  if (rc == 0 && sealed.Length() == 0) {
    rc = -1;
  }
  if (rc != 0) {
    // Without a pending password the current one stays: committing nothing must not leave the
    // file without a password.
    CNBGI18NString user = ReadUserName();
    NBGRecordError("Nimb", kClassName, "CNBGCredFilePassword", __LINE__, "NBSCF003E",
                   user.IsEmpty() ? "" : user.GetAscii(), "No new password to commit");
    return -1;
  }
  rc = NBGCredWriteKey(*GetStream(), kNBGKeyPassword, sealed);
  if (rc == 0) {
    rc = NBGCredRemoveKey(*GetStream(), kNBGKeyNewPassword);
  }
  if (rc != 0) {
    CNBGI18NString user = ReadUserName();
    const MuscleString reason = CNBGError::Current().GetLastErrorText();
    NBGRecordError("Nimb", kClassName, "CNBGCredFilePassword", __LINE__, "NBSCF003E",
                   user.IsEmpty() ? "" : user.GetAscii(), reason.Cstr());
    return -1;
  }
  return 0;
}

Stringic CNBGCredFilePassword::GetExternalAuthentication() {
  MuscleString value;
  NBGCredReadKey(*GetStream(), kNBGKeyExternalAuthentication, value);
  return Stringic(value);
}

int CNBGCredFilePassword::SetExternalAuthentication(const Stringic& value) {
  return NBGCredWriteKey(*GetStream(), kNBGKeyExternalAuthentication, value);
}

int CNBGCredFilePassword::SetRadius(bool flag) {
  return NBGCredWriteYesNo(*GetStream(), kNBGKeyRadius, flag);
}

int CNBGCredFilePassword::SetDisableSyncPasswordToDR(bool flag) {
  if (flag) {
    return NBGCredWriteYesNo(*GetStream(), kNBGKeyDisableSyncPasswordToDR, true);
  }
  try {
    GetStream()->RemoveParm(NBGCredKeyPath(kNBGKeyDisableSyncPasswordToDR));
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/true);
    return -1;
  }
  return 0;
}

bool CNBGCredFilePassword::GetDisableSyncPasswordToDR() {
  return NBGCredReadYesNo(*GetStream(), kNBGKeyDisableSyncPasswordToDR);
}

CNBGI18NString CNBGCredFilePassword::ReadUserName() {
  MuscleString stored;
  NBGCredReadKey(*GetStream(), kNBGKeyUsername, stored);
  return NBGCredDecodeText(*this, stored);
}

int CNBGCredFilePassword::SetUserName(const CNBGI18NString& name) {
  return NBGCredWriteKey(*GetStream(), kNBGKeyUsername, NBGCredEncodeText(*this, name));
}
