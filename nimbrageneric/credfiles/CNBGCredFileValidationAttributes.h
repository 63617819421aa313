// CNBGCredFileValidationAttributes: the identity a client presents when it opens a credential
// file. The fields whose bits are set in the file's verifications flag become the file's key
// material (CNBGCredFile::GenerateKeyFromAttributes), so a client with another identity cannot
// open the secret.
//
//   CNBGCredFileValidationAttributes attributes;
//   attributes.ClientApp = "dorix";
//   attributes.OSUser = "corp\\alice";        // empty: the running user is used
//   cred_file->SetVerificationAttributes(attributes);
//   cred_file->LoadVerificationAttributes();
//
// A plain copyable value; the default one is empty throughout (an empty address, not a
// wildcard).
#ifndef NIMBRAGENERIC_CNBGCREDFILEVALIDATIONATTRIBUTES_H_
#define NIMBRAGENERIC_CNBGCREDFILEVALIDATIONATTRIBUTES_H_

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/util/CNBGIP.h"

// Bits of a version-2 file's verifications flag, the field each one binds, in the order the
// materials are made: 0x01, 0x02, 0x04, 0x20, 0x08, 0x10.
enum : int {
  kCredVerifyClientApp = 0x01,
  kCredVerifyAppPath = 0x02,
  kCredVerifyClientIP = 0x04,
  kCredVerifyOSUser = 0x08,
  kCredVerifyAdditionalInfo = 0x10,
  kCredVerifyHostname = 0x20,
  kCredVerifyAll = 0x3F,
};

struct CNBGCredFileValidationAttributes {
  MuscleString ClientApp;              // 0x01
  MuscleString AppPath;                // 0x02
  CNBGIP ClientIP;                     // 0x04
  CNBGI18NString ClientHostname;       // 0x20
  MuscleString OSUser;                 // 0x08
  MuscleString AdditionalInformation;  // 0x10
};

#endif  // NIMBRAGENERIC_CNBGCREDFILEVALIDATIONATTRIBUTES_H_
