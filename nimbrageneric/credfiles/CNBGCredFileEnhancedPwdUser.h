// CNBGCredFileEnhancedPwdUser: the enhanced-password file bound to the user who wrote it
// ("EnhancedPasswordUser", type code 2). See CNBGCredFileEnhancedPwd.
#ifndef NIMBRAGENERIC_CNBGCREDFILEENHANCEDPWDUSER_H_
#define NIMBRAGENERIC_CNBGCREDFILEENHANCEDPWDUSER_H_

#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwd.h"

class CNBGCredFileEnhancedPwdUser : public CNBGCredFileEnhancedPwd {
 public:
  CNBGCredFileEnhancedPwdUser(CNBGParmsStreamFile* stream, bool quiet)
      : CNBGCredFileEnhancedPwd(stream, quiet) {
    SetCredFileType(kCredFileTypeEnhancedPasswordUser);
  }
};

#endif  // NIMBRAGENERIC_CNBGCREDFILEENHANCEDPWDUSER_H_
