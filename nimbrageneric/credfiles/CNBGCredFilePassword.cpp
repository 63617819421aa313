#include "nimbrageneric/credfiles/CNBGCredFilePassword.h"

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/credfiles/NBGCredFileV2Support.h"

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
  return NBGCredCommitPending(*GetStream(), kClassName, kNBGKeyNewPassword, kNBGKeyPassword,
                              "No new password to commit", [this] { return ReadUserName(); });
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
  return NBGCredWriteYesOrRemove(*GetStream(), kNBGKeyDisableSyncPasswordToDR, flag);
}

bool CNBGCredFilePassword::GetDisableSyncPasswordToDR() {
  return NBGCredReadYesNo(*GetStream(), kNBGKeyDisableSyncPasswordToDR);
}

CNBGI18NString CNBGCredFilePassword::ReadUserName() { return NBGCredReadUserName(*this); }

int CNBGCredFilePassword::SetUserName(const CNBGI18NString& name) {
  return NBGCredWriteUserName(*this, name);
}
