// CNBGCredFileProxy: the version-2 credential file of kind "Proxy": the user, password and
// authentication domain with which a vault's proxy server is passed. The password is sealed
// under the file key of its restrictions, like the regular password kind. Proxy files are
// never converted to version 3.
//
//   CNBGCredFileProxy file(stream, /*quiet=*/false);
//   file.SetVerificationAttributes(CNBGCredFileValidationAttributes());
//   file.LoadVerificationAttributes();
//   destructablestring password;
//   if (file.GetProxyPassword(password) == 0) { domain = file.GetProxyAuthDomain(); }
//
// Results as CNBGCredFilePassword's.
#ifndef NIMBRAGENERIC_CNBGCREDFILEPROXY_H_
#define NIMBRAGENERIC_CNBGCREDFILEPROXY_H_

#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"

inline constexpr char kNBGKeyProxyUser[] = "ProxyUser";
inline constexpr char kNBGKeyProxyPassword[] = "ProxyPassword";
inline constexpr char kNBGKeyProxyAuthDomain[] = "ProxyAuthDomain";

class CNBGCredFileProxy : public CNBGCredFile {
 public:
  // Takes ownership of |stream|; attaches the schema, loads (also without a file name) and
  // validates. Throws CNBGExceptionAssertion on failure unless |quiet|.
  CNBGCredFileProxy(CNBGParmsStreamFile* stream, bool quiet);
  ~CNBGCredFileProxy() override;

  int GetUserName(Stringic& out_name) override;
  int GetUserNameI18N(CNBGI18NString& out_name) override;

  // The plain password. 0; the stream's status (-8 absent); NBSCF006E / NBSCF034E numbers.
  // |out| is a wiping string in practice (destructablestring); empty on failure.
  virtual int GetProxyPassword(MuscleString& out);
  // Seals |text| (its bytes as held) and writes it. 0; -1 (NBSPR001E); NBSCF006E / NBSCF005E.
  virtual int SetProxyPassword(const MuscleString& text);
  virtual CNBGI18NString GetProxyUser();
  virtual int SetProxyUser(const CNBGI18NString& user);
  virtual Stringic GetProxyAuthDomain();
  virtual int SetProxyAuthDomain(const Stringic& domain);

  static const CNBGParmsDescriptor& GetDescriptor();
};

#endif  // NIMBRAGENERIC_CNBGCREDFILEPROXY_H_
