// CNBGCredFileRegularPwd: the version-2 credential file of kind "Password". The password is
// sealed by the crypto services under the file key (the key materials of the file's
// restrictions, or the built-in key when none is selected) and stored as hexadecimal text.
//
//   auto* file = new CNBGCredFileRegularPwd(stream, /*quiet=*/false);  // loads, validates
//   file->SetVerificationAttributes(client);
//   file->LoadVerificationAttributes();
//   CNBGI18NDestructibleString password;
//   int rc = file->GetPassword(password);   // NBSCF034E: another client identity
//   delete file;                            // deletes the stream
//
// The constructor throws CNBGExceptionAssertion when the file cannot be loaded or validated,
// unless |quiet| (then "NBSPR001E" stays recorded and the object is usable for writing).
#ifndef NIMBRAGENERIC_CNBGCREDFILEREGULARPWD_H_
#define NIMBRAGENERIC_CNBGCREDFILEREGULARPWD_H_

#include "nimbrageneric/credfiles/CNBGCredFilePassword.h"
#include "nimbrageneric/strings/MuscleString.h"

class CNBGCredFileRegularPwd : public CNBGCredFilePassword {
 public:
  // Takes ownership of |stream|; attaches the schema, loads and validates.
  CNBGCredFileRegularPwd(CNBGParmsStreamFile* stream, bool quiet);
  ~CNBGCredFileRegularPwd() override;

  int GetPassword(CNBGI18NDestructibleString& out) override;
  int GetNewPassword(CNBGI18NDestructibleString& out) override;
  int SetPassword(CNBGI18NDestructibleString& value) override;
  int SetNewPassword(CNBGI18NDestructibleString& value) override;

  // A value of |key_path| sealed under the built-in key alone (old files): the legacy
  // algorithm first, then the preferred one. Empty when absent or unreadable ("NBSCF004E").
  CNBGI18NDestructibleString GetConstKeyPassword(const MuscleString& key_path);
  int StorePassword(CNBGI18NDestructibleString& value, bool is_new);
  int LoadPassword(CNBGI18NDestructibleString& out, bool is_new);
  // Write an already sealed text unchanged. 0, or -1 after "NBSPR001E".
  int SetEncryptedPassword(const MuscleString& sealed);
  int SetEncryptedNewPassword(const MuscleString& sealed);

  // The process-wide schema of this kind.
  static const CNBGParmsDescriptor& GetDescriptor();
};

#endif  // NIMBRAGENERIC_CNBGCREDFILEREGULARPWD_H_
