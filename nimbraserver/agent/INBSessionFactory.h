// INBSessionFactory: the session-less transactions of the session layer: create a vault
// session (or join one), attach to one, end one. The client session bridge reaches it through
// the agent (CNBSVaultAgentMgr::GetVaultTransactionsMgr) when the session server logs a user on
// and when it ends a logged-on session.
//
//   INBSessionFactory* factory = CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr();
//   SNBGCreateSessionParms parms;   // vault, user, characteristics, session id
//   SNBGSessionFactoryResult result;
//   if (factory->CreateSession(parms, result) == 0) { ...result.Token names the instance... }
//
// Every operation returns 0, or the negative number of the coded message it leaves in the
// calling thread's CNBGError.
#ifndef NIMBRASERVER_AGENT_INBSESSIONFACTORY_H_
#define NIMBRASERVER_AGENT_INBSESSIONFACTORY_H_

#include <cstdint>

#include "nimbrageneric/crypto/CNBGToken.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "records/SNBGSessionRecords.h"

// A new session of another user under the agent session of a caller's instance.
struct SNBGCreateChildSessionParms {
  CNBGToken AgentToken;
  CNBGI18NString UserIdentifier;
  SNBGSessionInstanceCharacters InstanceCharacters;
  bool bUseSessionCharacters = false;
  SNBGSessionCharacters SessionCharacters;
  int32_t SessionId = 0;
  bool bAdopt = false;
};

class INBSessionFactory {
 public:
  virtual int CreateSession(const SNBGCreateSessionParms& parms,
                            SNBGSessionFactoryResult& result) = 0;
  // Not offered by this system: -1.
  virtual int Reserved() = 0;
  virtual int CreateSessionFromFile(const SNBGCreateSessionFromFileParms& parms,
                                    SNBGSessionFactoryResult& result) = 0;
  virtual int CreateAgentSessionFromFile(const SNBGCreateSessionFromFileParms& parms,
                                         SNBGSessionFactoryResult& result) = 0;
  virtual int CreateChildSession(const SNBGCreateChildSessionParms& parms,
                                 SNBGSessionFactoryResult& result) = 0;
  virtual int AttachSession(const SNBGExistingSession& parms, SNBGSessionFactoryResult& result) = 0;
  // Ends the session of |parms|'s token (its last instance logs it off).
  virtual int EndSession(const SNBGExistingSession& parms, SNBGSessionFactoryResult& result) = 0;

 protected:
  // Not deleted through the interface.
  ~INBSessionFactory() = default;
};

#endif  // NIMBRASERVER_AGENT_INBSESSIONFACTORY_H_
