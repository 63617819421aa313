#include "nimbrageneric/credfiles/PasswordSecretFile.h"

#include <strings.h>

#include <cstring>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"

namespace {

constexpr char kClassName[] = "class PasswordSecretFile";
constexpr char kSourceName[] = "PasswordSecretFile";

// The stored names of the external authentication codes 0, 1, 2.
constexpr const char* kExternalAuthNames[] = {kNBGExternalAuthNameNone, kNBGExternalAuthNameRadius,
                                              kNBGExternalAuthNameLDAP};
static_assert(sizeof(kExternalAuthNames) / sizeof(kExternalAuthNames[0]) == kExternalAuthLDAP + 1,
              "one name for each code: the codes index the table");

int CodeOfName(const char* name) {
  for (int code = 0; code <= kExternalAuthLDAP; ++code) {
    if (name != nullptr && ::strcasecmp(name, kExternalAuthNames[code]) == 0) {
      return code;
    }
  }
  return kExternalAuthNone;
}

// The password's UTF-8 bytes, up to the first zero, in a wiping buffer.
void PasswordBytes(CNBGI18NDestructibleString& password, CNBGDestructableBuffer& out) {
  const char* utf8 = password.GetUTF8();
  out.Assign(utf8, static_cast<uint32_t>(std::strlen(utf8)));
}

}  // namespace

PasswordSecretFile::PasswordSecretFile(CNBGParmsStreamFile* stream, int /*unused*/)
    : SecretFile(stream, kCredFileTypePassword) {}

bool PasswordSecretFile::GetDisableSyncSecretToDR() {
  int code = kExternalAuthNone;
  GetExternalAuthentication(code);
  return code != kExternalAuthNone || SecretFile::GetDisableSyncSecretToDR();
}

int PasswordSecretFile::GetExternalAuthentication(int& out_code) {
  MuscleString name;
  out_code = GetAttribute(kNBGKeyExternalAuthentication, name) == 0 ? CodeOfName(name.Cstr())
                                                                    : kExternalAuthNone;
  return 0;
}

int PasswordSecretFile::SetExternalAuthenticationByName(const char* name) {
  return SetExternalAuthentication(CodeOfName(name));
}

int PasswordSecretFile::SetExternalAuthentication(int code) {
  if (code < kExternalAuthNone || code > kExternalAuthLDAP) {
    code = kExternalAuthNone;
  }
  return SetAttribute(kNBGKeyExternalAuthentication, kExternalAuthNames[code]);
}

int PasswordSecretFile::GetPasswordOf(bool new_password, CNBGI18NDestructibleString& out_password) {
  out_password.Clear();
  CNBGDestructableBuffer plain;
  const int status = new_password ? GetNewSecret(plain) : GetSecret(plain);
  if (status == 0) {
    destructablestring text;
    if (plain.GetSize() != 0) {
      text.AssignChars(reinterpret_cast<const char*>(plain.GetData()), plain.GetSize());
    }
    try {
      out_password.AssignUTF8(text.Cstr());
    } catch (...) {
      out_password.Clear();
      return NBGCatchToStatus();
    }
  }
  return status;
}

int PasswordSecretFile::GetPassword(CNBGI18NDestructibleString& out_password) {
  return GetPasswordOf(false, out_password);
}

int PasswordSecretFile::GetNewPassword(CNBGI18NDestructibleString& out_password) {
  return GetPasswordOf(true, out_password);
}

int PasswordSecretFile::SetPassword(CNBGI18NDestructibleString& password) {
  CNBGDestructableBuffer bytes;
  PasswordBytes(password, bytes);
  return SetSecret(bytes);
}

int PasswordSecretFile::SetNewPassword(CNBGI18NDestructibleString& password) {
  CNBGDestructableBuffer bytes;
  PasswordBytes(password, bytes);
  return SetNewSecret(bytes);
}

int PasswordSecretFile::CommitNewPassword() {
  destructablestring text;
  int status = GetAttribute(kNBGKeyNewSecret, text);
  if (status == 0) {
    // Moved in its protected form: the same key material still opens it.
    status = SetSecretText(text);
  }
  if (status == 0) {
    status = DeleteNewSecret();
  }
  if (status == 0) {
    return 0;
  }
  CNBGI18NString user;
  GetUsernameValue(user);
  const MuscleString reason = CNBGError::Current().GetLastErrorText();
  NBGRecordError("Nimb", kClassName, kSourceName, __LINE__, "NBSCF003E", user.GetAscii(),
                 reason.Cstr());
  return -1;
}
