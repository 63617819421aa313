// PasswordSecretFile: a secret file holding a vault user's password ("Secret"), the password
// about to replace it during a change ("NewSecret"), and the user's external authentication.
//
//   PasswordSecretFile file(stream);
//   file.SetPassword(password);
//   file.SetExternalAuthentication(kExternalAuthNone);
//   file.Serialize();
//   ...
//   file.SetNewPassword(next);  ...change on the vault...  file.CommitNewPassword();
//
// The new password moves to "Secret" in its protected form: nothing is decrypted.
#ifndef NIMBRAGENERIC_PASSWORDSECRETFILE_H_
#define NIMBRAGENERIC_PASSWORDSECRETFILE_H_

#include "nimbrageneric/credfiles/SecretFile.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"

// Codes of the external authentication names ("None", "Radius", "LDAP").
enum : int {
  kExternalAuthNone = 0,
  kExternalAuthRadius = 1,
  kExternalAuthLDAP = 2,
};

class PasswordSecretFile : public SecretFile {
 public:
  // |unused| is accepted for the factory's common constructor form.
  explicit PasswordSecretFile(CNBGParmsStreamFile* stream, int unused = 0);

  // True with an external authentication; otherwise the stored flag.
  bool GetDisableSyncSecretToDR() override;

  // The code of "ExternalAuthentication" (any letter case); None when unreadable or unknown.
  virtual int GetExternalAuthentication(int& out_code);
  // An unknown name stores "None".
  virtual int SetExternalAuthenticationByName(const char* name);
  // Codes outside the table store "None".
  virtual int SetExternalAuthentication(int code);
  virtual int GetPassword(CNBGI18NDestructibleString& out_password);
  virtual int GetNewPassword(CNBGI18NDestructibleString& out_password);
  virtual int SetPassword(CNBGI18NDestructibleString& password);
  // An empty password removes "NewSecret".
  virtual int SetNewPassword(CNBGI18NDestructibleString& password);
  // Moves the stored "NewSecret" into "Secret". 0, or -1 after "NBSCF003E".
  virtual int CommitNewPassword();
  virtual int DeleteNewPassword() { return DeleteNewSecret(); }

 private:
  int GetPasswordOf(bool new_password, CNBGI18NDestructibleString& out_password);
};

#endif  // NIMBRAGENERIC_PASSWORDSECRETFILE_H_
