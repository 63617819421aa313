// CNBGCredFileEnhancedPwdMachine: the enhanced-password file bound to the machine
// ("EnhancedPasswordMachine", type code 1). See CNBGCredFileEnhancedPwd.
#ifndef NIMBRAGENERIC_CNBGCREDFILEENHANCEDPWDMACHINE_H_
#define NIMBRAGENERIC_CNBGCREDFILEENHANCEDPWDMACHINE_H_

#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwd.h"

class CNBGCredFileEnhancedPwdMachine : public CNBGCredFileEnhancedPwd {
 public:
  CNBGCredFileEnhancedPwdMachine(CNBGParmsStreamFile* stream, bool quiet)
      : CNBGCredFileEnhancedPwd(stream, quiet) {
    SetCredFileType(kCredFileTypeEnhancedPasswordMachine);
  }
};

#endif  // NIMBRAGENERIC_CNBGCREDFILEENHANCEDPWDMACHINE_H_
