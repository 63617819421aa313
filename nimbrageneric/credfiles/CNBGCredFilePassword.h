// CNBGCredFilePassword: the base of the version-2 kinds that hold a vault user's password
// (CNBGCredFileRegularPwd, CNBGCredFileEnhancedPwd and its machine and user variants,
// CNBGCredFileToken). It owns the keys that do not depend on how the password is protected:
// the user name, the external authentication, the Radius and disaster-recovery switches, and
// the pending new password.
//
//   CNBGCredFilePassword* file = ...;                  // from the factory
//   CNBGI18NDestructibleString password;
//   if (file->GetPassword(password) == 0) { ... }      // wiped when it goes
//   file->SetNewPassword(next);                        // protected at once, in memory
//   file->CommitNewPassword();                         // "\NewPassword" -> "\Password"
//   file->Serialize();                                 // writes the file
//
// Results: 0 on success; a key that cannot be read passes the stream's status (-8 when absent);
// setters return -1 after "NBSPR001E"; other failures return the negative number of the coded
// message they recorded. An object is used by one thread at a time.
#ifndef NIMBRAGENERIC_CNBGCREDFILEPASSWORD_H_
#define NIMBRAGENERIC_CNBGCREDFILEPASSWORD_H_

#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"
#include "nimbrageneric/strings/Stringic.h"

// Keys of the password kinds.
inline constexpr char kNBGKeyPassword[] = "Password";
inline constexpr char kNBGKeyNewPassword[] = "NewPassword";
inline constexpr char kNBGKeyRadius[] = "Radius";
inline constexpr char kNBGKeyDisableSyncPasswordToDR[] = "DisableSyncPasswordToDR";

class CNBGCredFilePassword : public CNBGCredFile {
 public:
  // Takes ownership of |stream|; neither loads nor validates it (the kinds do).
  explicit CNBGCredFilePassword(CNBGParmsStreamFile* stream);
  ~CNBGCredFilePassword() override;

  // The user name in the local code page / as Unicode. 0, or -8 when "\Username" is absent.
  int GetUserName(Stringic& out_name) override;
  int GetUserNameI18N(CNBGI18NString& out_name) override;
  // "\Radius"; false when absent.
  bool IsRadius() override;

  // The plain password of "\Password" / "\NewPassword". 0; the stream's status (-8 absent) with
  // |out| empty; or a coded failure.
  virtual int GetPassword(CNBGI18NDestructibleString& out) = 0;
  virtual int GetNewPassword(CNBGI18NDestructibleString& out) = 0;
  // Protects and writes the password (in memory). An empty new password removes
  // "\NewPassword" (except in token files, which protect it like any other).
  virtual int SetPassword(CNBGI18NDestructibleString& value) = 0;
  virtual int SetNewPassword(CNBGI18NDestructibleString& value) = 0;
  // Removes "\NewPassword"; 0 also when it was absent.
  virtual int RemoveNewPassword();
  // Moves the stored "\NewPassword" text unchanged into "\Password". 0; -1 after "NBSCF003E",
  // also when there is no pending password ("\Password" is then left alone).
  virtual int CommitNewPassword();
  // "\ExternalAuthentication" as stored ("LDAP", "Radius", "No"); empty when absent.
  virtual Stringic GetExternalAuthentication();
  virtual int SetExternalAuthentication(const Stringic& value);
  virtual int SetRadius(bool flag);
  // True writes "Yes"; false removes the key (it reads as "No" again).
  virtual int SetDisableSyncPasswordToDR(bool flag);
  virtual bool GetDisableSyncPasswordToDR();
  // "\Username" decoded by the file's version; empty when absent.
  virtual CNBGI18NString ReadUserName();
  virtual int SetUserName(const CNBGI18NString& name);

  // Adds the six password keys, in their fixed order, to a kind's schema.
  static void AddPasswordParms(CNBGParmsDescriptor& descriptor);
  // Loads the stream when it has a file name, then validates it. Failures record "NBSPR001E";
  // unless |quiet|, they throw CNBGExceptionAssertion.
  static void LoadAndValidate(CNBGParmsStreamFile* stream, bool quiet);
};

#endif  // NIMBRAGENERIC_CNBGCREDFILEPASSWORD_H_
