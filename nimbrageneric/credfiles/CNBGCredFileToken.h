// CNBGCredFileToken: the version-2 credential file of kind "Token": a vault user's password
// protected by the RSA key pair of a PKCS#11 token. The file names the module ("DllPath"), the
// token's serial number ("TokenSerial") and its user PIN ("Pin", sealed under the file key of
// its restrictions). Each password operation opens the module, finds the token with the
// "orvane-authfile" object, logs in, checks the serial number, does one seal or open, and
// closes again.
//
//   CNBGCredFileToken file(stream, /*quiet=*/false);
//   file.SetVerificationAttributes(client);
//   file.LoadVerificationAttributes();
//   CNBGI18NDestructibleString password;
//   int rc = file.GetPassword(password);   // NBSGN003E / NBSGN004E for token failures
//
// Results as CNBGCredFilePassword's.
#ifndef NIMBRAGENERIC_CNBGCREDFILETOKEN_H_
#define NIMBRAGENERIC_CNBGCREDFILETOKEN_H_

#include <memory>

#include "nimbrageneric/credfiles/CNBGCredFilePassword.h"
#include "nimbrageneric/credfiles/INBGAuthFileToken.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

class CNBGCredFileToken : public CNBGCredFilePassword {
 public:
  // Room for a decrypted PIN or password, with its zero.
  static constexpr size_t kSecretBufferSize = 10000;

  // Takes ownership of |stream|; attaches the schema, loads and validates.
  CNBGCredFileToken(CNBGParmsStreamFile* stream, bool quiet);
  ~CNBGCredFileToken() override;

  int GetPassword(CNBGI18NDestructibleString& out) override;
  int GetNewPassword(CNBGI18NDestructibleString& out) override;
  // An empty value is protected like any other (the token kind never removes the key here).
  int SetPassword(CNBGI18NDestructibleString& value) override;
  int SetNewPassword(CNBGI18NDestructibleString& value) override;

  // "\DllPath" without surrounding double quotes; empty when absent.
  CNBGWinFSFileName GetDllPath();
  // "\TokenSerial"; empty when absent.
  Stringic GetTokenSerial();
  // The decrypted PIN. 0 (empty for an empty value); the stream's status (-8 absent);
  // NBSCF006E / NBSCF034E numbers.
  int GetPin(MuscleString& out);
  // Opens the token and logs in (see the top). 0, -1 (no PIN, module path or serial in the
  // file), or the number of NBSCF006E, NBSCF034E, NBSGN003E or NBSGN004E. On failure nothing
  // stays open.
  int OpenToken();
  int CloseToken();

  static const CNBGParmsDescriptor& GetDescriptor();
  // Replaces the maker of the token objects (null restores the crypto library's).
  static void SetTokenFactory(NBGAuthFileTokenFactory factory);

 private:
  int LoadTokenPassword(CNBGI18NDestructibleString& out, bool is_new);
  int StoreTokenPassword(CNBGI18NDestructibleString& value, bool is_new);

  std::unique_ptr<INBGAuthFileToken> m_token;
};

// The crypto library's token (CNBGHSMAuthFileToken).
std::unique_ptr<INBGAuthFileToken> NBGNewAuthFileToken();

#endif  // NIMBRAGENERIC_CNBGCREDFILETOKEN_H_
