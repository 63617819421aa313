// CNBGCredFileEnhancedPwd: a version-2 password credential file whose password is protected
// by the operating system's data protection, with the file key of its restrictions as the
// entropy. The variants CNBGCredFileEnhancedPwdMachine ("EnhancedPasswordMachine": any user of
// the machine can open it) and CNBGCredFileEnhancedPwdUser ("EnhancedPasswordUser": only the
// user who wrote it) differ only in their type code.
//
//   CNBGCredFileEnhancedPwdUser file(stream, /*quiet=*/false);
//   file.SetVerificationAttributes(client);
//   file.LoadVerificationAttributes();
//   CNBGI18NDestructibleString password;
//   file.GetPassword(password);   // another user: NBSCF034E with the system's code
//
// The password is stored as UTF-8 with its terminating zero, whatever the file's version.
#ifndef NIMBRAGENERIC_CNBGCREDFILEENHANCEDPWD_H_
#define NIMBRAGENERIC_CNBGCREDFILEENHANCEDPWD_H_

#include "nimbrageneric/credfiles/CNBGCredFilePassword.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

class CNBGCredFileEnhancedPwd : public CNBGCredFilePassword {
 public:
  // Takes ownership of |stream|; attaches the schema, loads and validates (type code 0 until a
  // variant sets its own).
  CNBGCredFileEnhancedPwd(CNBGParmsStreamFile* stream, bool quiet);
  ~CNBGCredFileEnhancedPwd() override;

  int GetPassword(CNBGI18NDestructibleString& out) override;
  int GetNewPassword(CNBGI18NDestructibleString& out) override;
  int SetPassword(CNBGI18NDestructibleString& value) override;
  int SetNewPassword(CNBGI18NDestructibleString& value) override;

  int LoadPassword(CNBGI18NDestructibleString& out, bool is_new);
  int StorePassword(CNBGI18NDestructibleString& value, bool is_new);
  // Decodes |hex| and removes the protection with the entropy of |materials|. 0, or the code
  // of the failing step (never positive).
  int UnprotectHexPassword(const MuscleString& hex, CNBGDestructableBuffer& out,
                           const char* materials, int count);
  // Protects |text| with its zero and puts the blob's hexadecimal text with a zero into |out|.
  // 0, or the code of the failing step (never positive).
  int ProtectPasswordToHex(const char* text, CNBGDestructableBuffer& out, const char* materials,
                           int count);

  static const CNBGParmsDescriptor& GetDescriptor();

 private:
  bool IsMachineScope() const;
};

#endif  // NIMBRAGENERIC_CNBGCREDFILEENHANCEDPWD_H_
