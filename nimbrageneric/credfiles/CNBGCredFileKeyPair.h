// CNBGCredFileKeyPair: the version-2 credential file of kind "KeyPair": a vault user's current
// private key, the key that becomes current next, and a generated key not yet placed, each
// sealed under the file key of its restrictions.
//
//   CNBGCredFileKeyPair file(stream);                    // loads and validates; throws
//   CNBGDestructableBuffer key;
//   file.GetPrivateKey(key);                             // the key bytes and one zero byte
//   file.GenerateTempPrivateKey(NBGFindSignatureAlgorithm("ES256"));
//   file.CommitTempPrivateKey();                         // placed as current or next key
//   file.Serialize();
//
// Results as CNBGCredFilePassword's.
#ifndef NIMBRAGENERIC_CNBGCREDFILEKEYPAIR_H_
#define NIMBRAGENERIC_CNBGCREDFILEKEYPAIR_H_

#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"

inline constexpr char kNBGKeyPrivateKey[] = "PrivateKey";
inline constexpr char kNBGKeyNewPrivateKey[] = "NewPrivateKey";
inline constexpr char kNBGKeyTempPrivateKey[] = "TempPrivateKey";

class CNBGCredFileKeyPair : public CNBGCredFile {
 public:
  // Takes ownership of |stream|; attaches the schema, loads and validates. Throws
  // CNBGExceptionAssertion on failure.
  explicit CNBGCredFileKeyPair(CNBGParmsStreamFile* stream);
  ~CNBGCredFileKeyPair() override;

  int GetUserName(Stringic& out_name) override;
  int GetUserNameI18N(CNBGI18NString& out_name) override;

  virtual int GetPrivateKey(CNBGDestructableBuffer& out);
  virtual int GetNewPrivateKey(CNBGDestructableBuffer& out);
  virtual int GetTempPrivateKey(CNBGDestructableBuffer& out);
  virtual int SetPrivateKey(const CNBGDestructableBuffer& key);
  // An empty key removes "\NewPrivateKey".
  virtual int SetNewPrivateKey(const CNBGDestructableBuffer& key);
  virtual int SetTempPrivateKey(const CNBGDestructableBuffer& key);
  // 0, or -1 when the key was absent.
  virtual int RemoveNewPrivateKey();
  virtual int RemovePrivateKey();
  virtual int RemoveTempPrivateKey();
  // "\NewPrivateKey" moved unchanged to "\PrivateKey". -1 after "NBSCF003E" (also without a
  // waiting key: the current key is then left alone).
  virtual int CommitNewPrivateKey();
  virtual int SetDisableSyncPasswordToDR(bool flag);
  virtual bool GetDisableSyncPasswordToDR();
  virtual CNBGI18NString ReadUserName();
  virtual int SetUserName(const CNBGI18NString& name);
  // A new private key of |asym_alg| stored as the temporary key.
  virtual int GenerateTempPrivateKey(int asym_alg);
  // Places the temporary key: current when there is none, else next (a waiting key becoming
  // current first); the temporary key is removed in every case.
  virtual int CommitTempPrivateKey();
  // Removes "\TempPrivateKey"; 0 also when absent.
  virtual int DiscardTempPrivateKey();
  virtual int StorePrivateKey(const CNBGDestructableBuffer& key, const char* key_path);
  virtual int LoadPrivateKey(CNBGDestructableBuffer& out, const char* key_path);
  virtual int SetEncryptedPrivateKey(const destructablestring& sealed);
  virtual int SetEncryptedNewPrivateKey(const destructablestring& sealed);
  virtual int SetEncryptedTempPrivateKey(const destructablestring& sealed);

  static const CNBGParmsDescriptor& GetDescriptor();
};

#endif  // NIMBRAGENERIC_CNBGCREDFILEKEYPAIR_H_
