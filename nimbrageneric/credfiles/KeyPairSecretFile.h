// KeyPairSecretFile: a secret file holding a vault user's private key ("Secret"), the key the
// vault is to accept next ("NewSecret") and a generated key not yet placed ("TempSecret").
//
//   KeyPairSecretFile file(stream);
//   file.GenerateTempKey(NBGFindSignatureAlgorithm("ES256"));
//   file.CommitTempKey();      // first key: current; second: waits as new; third: rotates
//   file.Serialize();
//
// Keys move between the keys in their protected form: nothing is decrypted.
#ifndef NIMBRAGENERIC_KEYPAIRSECRETFILE_H_
#define NIMBRAGENERIC_KEYPAIRSECRETFILE_H_

#include "nimbrageneric/credfiles/SecretFile.h"

class KeyPairSecretFile : public SecretFile {
 public:
  explicit KeyPairSecretFile(CNBGParmsStreamFile* stream);

  // "NewSecret" becomes "Secret"; "TempSecret" is removed. 0, or a failure after "NBSCF003E".
  virtual int PromoteNewKey();
  // A new private key of |asym_alg|, encrypted into "TempSecret". "NBSCF006E" on failure.
  virtual int GenerateTempKey(int asym_alg);
  // Places "TempSecret" (see the class comment) and removes it.
  virtual int CommitTempKey();
  virtual int DeleteTempKey() { return DeleteTempSecret(); }
};

#endif  // NIMBRAGENERIC_KEYPAIRSECRETFILE_H_
